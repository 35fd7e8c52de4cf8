// Fuzz target: the module parser on arbitrary bytes. Whatever the bytes, it accepts or
// refuses them without reading outside them, and the module is always releasable.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "module/module_loader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < static_cast<size_t>(zirpel::kModuleHeaderBytes) ||
        size > static_cast<size_t>(zirpel::kModuleReadBufferBytes))
        return 0;
    // A block of exactly the input's size, so that any read past it is caught.
    std::vector<uint8_t> bytes(data, data + size);
    zirpel::Module module;
    zirpel::parseModule(module, bytes.data(), static_cast<int32_t>(bytes.size()));
    zirpel::releaseModule(module);
    zirpel::releaseModule(module);
    return 0;
}
