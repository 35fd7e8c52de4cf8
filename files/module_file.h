// Reading a module file from disk, a pipe or a process substitution into memory, and the
// classic one-call load on top of it. The decoding itself is module/'s (parseModule): this
// is the only place a module's bytes come from a path.
#pragma once

#include <cstdint>
#include <vector>

#include "module/module.h"

namespace zirpel {

// Reads the file at `path` into `bytes`: a regular file in one go, a pipe (a named FIFO or
// a shell's process substitution) until its writer closes it; a pipe without a writer, or
// one whose writer stays silent for 10 s, ends the read instead of blocking forever. At
// most kModuleReadBufferBytes are read (a module is smaller: a file that fills them is too
// long). Returns false when the path cannot be opened or read, or names a folder.
bool readModuleFile(const char* path, std::vector<uint8_t>& bytes);

// Reads the file at `path` and decodes it into `module`, which must be empty. Returns 1 on
// success, 0 otherwise; after a failure the module may be partly filled and only
// releaseModule may follow.
int loadModuleFile(Module& module, const char* path);

}  // namespace zirpel
