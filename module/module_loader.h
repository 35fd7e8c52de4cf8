// Reading an AHX module file into the song records, and freeing them again.
//
// The loader decodes; it does not judge the music. Apart from the signature, the revision
// and the bounds of the data every value is stored as read. Operations report success
// as 1 and failure as 0 and print nothing.
#pragma once

#include <cstdint>

#include "module/module.h"

namespace zirpel {

// Largest number of bytes read from a file; a file that fills it is refused as too long.
constexpr int32_t kModuleReadBufferBytes = 65536;
// Smallest file that can hold a module header.
constexpr int32_t kModuleHeaderBytes = 14;

// Why a module was refused. The loader knows which test failed; a caller that talks to a
// person says so instead of a blanket "cannot handle".
enum class ModuleError {
    None,                 // loaded
    Unreadable,           // the file could not be opened or read (systemError says why)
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

struct ModuleLoadFailure {
    ModuleError error = ModuleError::None;
    int systemError = 0;  // errno of the failed open or read, with Unreadable
};

// Reads the file at `path` (opened "rb", one read of up to 65,536 bytes) and decodes it
// into `module`, which must be empty. Returns 1 on success, 0 otherwise, with the reason in
// *failure when it is given; after a failure the module may be partly filled and only
// releaseModule may follow.
int loadModuleFile(Module& module, const char* path, ModuleLoadFailure* failure = nullptr);

// Decodes `count` bytes into the empty `module`. Never reads outside bytes[0..count).
// Returns ModuleError::None on success, else the first test the data failed.
ModuleError decodeModule(Module& module, const uint8_t* bytes, int32_t count);

// decodeModule's result as 1 (loaded) or 0 (refused).
int parseModule(Module& module, const uint8_t* bytes, int32_t count);

// Frees every block `module` owns and leaves it empty. Safe on an empty or partly filled
// module and safe to call twice.
void releaseModule(Module& module);

}  // namespace zirpel
