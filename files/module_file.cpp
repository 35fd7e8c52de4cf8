#include "files/module_file.h"

#if !defined(_WIN32)
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdio>
#include <new>

#include "module/module_loader.h"

namespace zirpel {

namespace {

constexpr int kPipeQuietMilliseconds = 10000;

// Reads up to `capacity` bytes of the file at `path` into `buffer`; returns the count, or
// -1 when the file cannot be opened or read. Regular files are read in one go; a pipe
// (a named FIFO, or a shell's process substitution) is read until its writer closes it,
// and one without a writer reads as empty instead of blocking forever.
#if defined(_WIN32)
// On Windows a module comes from an ordinary file: one plain binary read.
int64_t readModuleBytes(const char* path, uint8_t* buffer, int64_t capacity) {
    FILE* file = std::fopen(path, "rb");
    if (file == nullptr) return -1;
    const size_t count = std::fread(buffer, 1, static_cast<size_t>(capacity), file);
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    return failed ? -1 : static_cast<int64_t>(count);
}
#else
int64_t readModuleBytes(const char* path, uint8_t* buffer, int64_t capacity) {
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat info;
    if (fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
        close(fd);
        return -1;
    }
    int64_t count = 0;
    while (count < capacity) {
        const ssize_t n = read(fd, buffer + count, static_cast<size_t>(capacity - count));
        if (n > 0) {
            count += n;
            continue;
        }
        if (n == 0) break;  // end of the file, or a pipe without a writer
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            pollfd wait = {fd, POLLIN, 0};
            const int ready = poll(&wait, 1, kPipeQuietMilliseconds);
            if (ready > 0 || (ready < 0 && errno == EINTR)) continue;
        }
        close(fd);
        return -1;
    }
    close(fd);
    return count;
}
#endif

}  // namespace

bool readModuleFile(const char* path, std::vector<uint8_t>& bytes) {
    try {
        bytes.resize(kModuleReadBufferBytes);
    } catch (const std::bad_alloc&) {
        return false;
    }
    const int64_t count = readModuleBytes(path, bytes.data(), kModuleReadBufferBytes);
    if (count < 0) {
        bytes.clear();
        return false;
    }
    bytes.resize(static_cast<size_t>(count));
    return true;
}

int loadModuleFile(Module& module, const char* path) {
    std::vector<uint8_t> bytes;
    if (!readModuleFile(path, bytes) || bytes.size() < static_cast<size_t>(kModuleHeaderBytes)) return 0;
    return parseModule(module, bytes.data(), static_cast<int32_t>(bytes.size()));
}

}  // namespace zirpel
