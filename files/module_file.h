// Reading a module file from disk, a pipe or a process substitution into memory, and the
// classic one-call load on top of it. The decoding itself is module/'s (parseModule): this
// is the only place a module's bytes come from a path.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "module/module.h"
#include "module/module_loader.h"

namespace zirpel {

// Reads the file at `path` into `bytes`: a regular file in one go, a pipe (a named FIFO or
// a shell's process substitution) until its writer closes it; a pipe without a writer, or
// one whose writer stays silent for 10 s, ends the read instead of blocking forever. At
// most kModuleReadBufferBytes are read (a module is smaller: a file that fills them is too
// long). Returns false when the path cannot be opened or read, or names a folder; `reason`,
// when given, then says why in the system's words (or that a pipe stayed silent).
bool readModuleFile(const char* path, std::vector<uint8_t>& bytes, std::string* reason = nullptr);

// Why loadModuleFile failed.
struct ModuleFileFailure {
    ModuleError refusal = ModuleError::None;  // the loader's refusal; None when the file could not be read
    std::string reason;                       // short English text: moduleErrorText or the system's reason
};

// Reads the file at `path` and decodes it into `module`, replacing what it held. Returns 1
// on success; 0 otherwise, and the module is then empty.
int loadModuleFile(Module& module, const char* path);
// The same, saying in `failure` why a load failed (left as it is on success).
int loadModuleFile(Module& module, const char* path, ModuleFileFailure& failure);

}  // namespace zirpel
