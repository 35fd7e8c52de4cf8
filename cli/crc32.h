// CRC-32 as zlib and PNG compute it (reflected polynomial 0xEDB88320, initial value and
// final XOR 0xFFFFFFFF), used to fingerprint wave buffers in the engine trace.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zirpel {

// The CRC-32 of `size` bytes at `data`. `crc32("123456789")` is 0xCBF43926.
uint32_t crc32(const void* data, size_t size);

}  // namespace zirpel
