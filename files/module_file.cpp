#include "files/module_file.h"

#if defined(_WIN32)
#include <sys/stat.h>
#include <sys/types.h>
#else
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "module/module_loader.h"

namespace zirpel {

namespace {

constexpr int kPipeQuietMilliseconds = 10000;
// The failure number readModuleBytes gives for a pipe whose writer stayed silent too long
// (no system error stands for it).
constexpr int kPipeSilent = -1;

// Reads up to `capacity` bytes of the file at `path` into `buffer`; returns the count, or
// -1 when the file cannot be opened or read, with the system's error number (or
// kPipeSilent) in `failure`. Regular files are read in one go; a pipe (a named FIFO, or a
// shell's process substitution) is read until its writer closes it, and one without a
// writer reads as empty instead of blocking forever.
#if defined(_WIN32)
// On Windows a module comes from an ordinary file: one plain binary read.
int64_t readModuleBytes(const char* path, uint8_t* buffer, int64_t capacity, int& failure) {
    // Windows refuses to open a folder with "Permission denied": say what it is instead.
    struct _stat64 info {};
    if (_stat64(path, &info) == 0 && (info.st_mode & _S_IFDIR) != 0) {
        failure = EISDIR;
        return -1;
    }
    FILE* file = std::fopen(path, "rb");
    if (file == nullptr) {
        failure = errno;
        return -1;
    }
    const size_t count = std::fread(buffer, 1, static_cast<size_t>(capacity), file);
    const bool failed = std::ferror(file) != 0;
    if (failed) failure = errno != 0 ? errno : EIO;
    std::fclose(file);
    return failed ? -1 : static_cast<int64_t>(count);
}
#else
int64_t readModuleBytes(const char* path, uint8_t* buffer, int64_t capacity, int& failure) {
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        failure = errno;
        return -1;
    }
    struct stat info;
    const bool statFailed = fstat(fd, &info) != 0;
    if (statFailed || S_ISDIR(info.st_mode)) {
        failure = statFailed ? errno : EISDIR;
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
        failure = errno;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            pollfd wait = {fd, POLLIN, 0};
            const int ready = poll(&wait, 1, kPipeQuietMilliseconds);
            if (ready > 0 || (ready < 0 && errno == EINTR)) continue;
            failure = ready == 0 ? kPipeSilent : errno;
        }
        close(fd);
        return -1;
    }
    close(fd);
    return count;
}
#endif

std::string failureText(int failure) {
    if (failure == kPipeSilent) return "no data from the pipe for 10 seconds";
    return std::strerror(failure);
}

}  // namespace

bool readModuleFile(const char* path, std::vector<uint8_t>& bytes, std::string* reason) {
    // Left uninitialised, so that only the pages the file fills become resident: a module
    // is a few kilobytes, and a player keeps every page it ever touched on its heap.
    std::unique_ptr<uint8_t[]> block(new (std::nothrow) uint8_t[kModuleReadBufferBytes]);
    bytes.clear();
    if (block == nullptr) {
        if (reason != nullptr) *reason = std::strerror(ENOMEM);
        return false;
    }
    int failure = 0;
    const int64_t count = readModuleBytes(path, block.get(), kModuleReadBufferBytes, failure);
    if (count < 0) {
        if (reason != nullptr) *reason = failureText(failure);
        return false;
    }
    try {
        bytes.assign(block.get(), block.get() + count);
    } catch (const std::bad_alloc&) {
        if (reason != nullptr) *reason = std::strerror(ENOMEM);
        return false;
    }
    return true;
}

int loadModuleFile(Module& module, const char* path, ModuleFileFailure& failure) {
    module = Module{};
    std::vector<uint8_t> bytes;
    std::string reason;
    if (!readModuleFile(path, bytes, &reason)) {
        failure = ModuleFileFailure{ModuleError::None, reason};
        return 0;
    }
    const ModuleError refusal = parseModule(module, bytes.data(), static_cast<int32_t>(bytes.size()));
    if (refusal == ModuleError::None) return 1;
    failure = ModuleFileFailure{refusal, moduleErrorText(refusal)};
    return 0;
}

int loadModuleFile(Module& module, const char* path) {
    ModuleFileFailure ignored;
    return loadModuleFile(module, path, ignored);
}

}  // namespace zirpel
