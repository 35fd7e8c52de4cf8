// Decoding the bytes of an AHX module into the song records, and freeing them again. No
// I/O: files/module_file.h reads a file's bytes.
//
// The loader decodes; it does not judge the music. Apart from the signature, the revision
// and the bounds of the data every value is stored as read. Operations report success
// as 1 and failure as 0 and print nothing.
#pragma once

#include <cstdint>

#include "module/module.h"

namespace zirpel {

// Largest number of bytes read from a file; data that fill it are refused as too long.
constexpr int32_t kModuleReadBufferBytes = 65536;
// Smallest file that can hold a module header.
constexpr int32_t kModuleHeaderBytes = 14;

// Why module data were refused. The loader knows which test failed; a caller that talks to
// a person says so instead of a blanket "cannot handle". (Unreadable and IsFolder are for
// the readers of files, which report them with the same type.)
enum class ModuleError {
    None,                 // loaded
    Unreadable,           // the file could not be opened or read (the reader says why)
    IsFolder,             // the path names a folder
    Empty,                // no bytes at all
    TooShort,             // fewer bytes than a module header
    TooLong,              // 65,536 bytes or more
    NoSignature,          // does not begin with "THX"
    UnsupportedRevision,  // a revision other than 0 or 1
    Truncated,            // a record runs past the end of the data
    OutOfMemory,          // a block could not be allocated
};

// A short phrase for people ("truncated module: the data end inside a record"); "" for None
// and for Unreadable, whose cause is the system's error.
const char* moduleErrorText(ModuleError error);

// Decodes `count` bytes into the empty `module`. Never reads outside bytes[0..count).
// Returns ModuleError::None on success, else the first test the data failed.
ModuleError decodeModule(Module& module, const uint8_t* bytes, int32_t count);

// decodeModule's result as 1 (loaded) or 0 (refused).
int parseModule(Module& module, const uint8_t* bytes, int32_t count);

// Frees every block `module` owns and leaves it empty. Safe on an empty or partly filled
// module and safe to call twice.
void releaseModule(Module& module);

}  // namespace zirpel
