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

// Decodes `count` bytes (14..65,536) into the empty `module`. Never reads outside
// bytes[0..count). Returns 1 on success, 0 when the data are refused.
int parseModule(Module& module, const uint8_t* bytes, int32_t count);

// Frees every block `module` owns and leaves it empty. Safe on an empty or partly filled
// module and safe to call twice.
void releaseModule(Module& module);

}  // namespace zirpel
