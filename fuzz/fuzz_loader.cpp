// Fuzz target: the module parser on arbitrary bytes. Whatever the bytes, it accepts or
// refuses them without reading outside them, and a refusal leaves the module empty.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "module/module_loader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < static_cast<size_t>(zirpel::kModuleHeaderBytes) ||
        size > static_cast<size_t>(zirpel::kModuleReadBufferBytes))
        return 0;
    // A block of exactly the input's size, so that any read past it is caught.
    std::vector<uint8_t> bytes(data, data + size);
    zirpel::Module module;
    if (zirpel::parseModule(module, bytes.data(), static_cast<int32_t>(bytes.size())) != zirpel::ModuleError::None &&
        (!module.positions.empty() || !module.tracks.empty() || !module.instruments.empty() ||
         !module.subsongs.empty() || !module.title.empty()))
        __builtin_trap();
    return 0;
}
