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

// Reads the file at `path` (opened "rb", one read of up to 65,536 bytes) and decodes it
// into `module`, which must be empty. Returns 1 on success, 0 otherwise; after a failure
// the module may be partly filled and only releaseModule may follow.
int loadModuleFile(Module& module, const char* path);

// Decodes `count` bytes (14..65,536) into the empty `module`. Never reads outside
// bytes[0..count). Returns 1 on success, 0 when the data are refused.
int parseModule(Module& module, const uint8_t* bytes, int32_t count);

// Frees every block `module` owns and leaves it empty. Safe on an empty or partly filled
// module and safe to call twice.
void releaseModule(Module& module);

}  // namespace zirpel
