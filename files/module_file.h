// Reading a module file from disk, a pipe or a process substitution into memory, and the
// classic one-call load on top of it. The decoding itself is module/'s (parseModule): this
// is the only place a module's bytes come from a path.
#pragma once

#include <cstdint>
#include <vector>

#include "module/module.h"
#include "module/module_loader.h"

namespace zirpel {

// Reads the file at `path` into `bytes`: a regular file in one go, a pipe (a named FIFO or
// a shell's process substitution) until its writer closes it; a pipe without a writer, or
// one whose writer stays silent for 10 s, ends the read instead of blocking forever. At
// most kModuleReadBufferBytes are read (a module is smaller: a file that fills them is too
// long). Returns false when the path cannot be opened or read, or names a folder, with the
// cause in errno (EISDIR for a folder).
bool readModuleFile(const char* path, std::vector<uint8_t>& bytes);

// Why a file gave no module: the loader's reason, or for a file that could not be read the
// system's (errno).
struct ModuleLoadFailure {
    ModuleError error = ModuleError::None;
    int systemError = 0;  // errno of the failed open or read, with ModuleError::Unreadable
};

// Reads the file at `path` and decodes it into `module`, which must be empty. Returns 1 on
// success, 0 otherwise, with the reason in *failure when it is given; after a failure the
// module may be partly filled and only releaseModule may follow.
int loadModuleFile(Module& module, const char* path, ModuleLoadFailure* failure = nullptr);

}  // namespace zirpel
