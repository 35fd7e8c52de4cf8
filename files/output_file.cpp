#include "files/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#if defined(_WIN32)
#include <io.h>
#include <process.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace zirpel {

namespace {

#if defined(_WIN32)
bool isSeparator(char c) { return c == '/' || c == '\\'; }
#else
bool isSeparator(char c) { return c == '/'; }
#endif

// The folder part of `path` with its separator ("" for a bare name).
std::string folderPrefix(const std::string& path) {
    size_t end = path.size();
    while (end > 0 && !isSeparator(path[end - 1])) --end;
    return path.substr(0, end);
}

std::string fail(std::string* error, int cause) {
    *error = std::strerror(cause);
    return *error;
}

}  // namespace

#if defined(_WIN32)

// Windows: no links, pipes or devices to honour; always a temporary file and a replacing move.
std::unique_ptr<OutputFile> OutputFile::open(const std::string& path, std::string* error) {
    struct stat info;
    if (path.empty() || isSeparator(path.back()) || (stat(path.c_str(), &info) == 0 && (info.st_mode & S_IFDIR))) {
        fail(error, EISDIR);
        return nullptr;
    }
    std::unique_ptr<OutputFile> file(new OutputFile);
    file->target_ = path;
    const std::string base = folderPrefix(path) + "." + path.substr(folderPrefix(path).size()) + ".";
    for (int attempt = 0; attempt < 100; ++attempt) {
        file->temporary_ = base + std::to_string(_getpid()) + "-" + std::to_string(attempt);
        file->fd_ = _open(file->temporary_.c_str(), _O_RDWR | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
        if (file->fd_ >= 0 || errno != EEXIST) break;
    }
    if (file->fd_ < 0) {
        fail(error, errno);
        file->temporary_.clear();
        return nullptr;
    }
    return file;
}

bool OutputFile::commit(std::string* error) {
    if (fd_ < 0) return false;
    const bool synced = _commit(fd_) == 0;
    const int cause = errno;
    const int fd = fd_;
    fd_ = -1;
    if (_close(fd) != 0 || !synced) {
        fail(error, synced ? errno : cause);
        discard();
        return false;
    }
    // The C library's rename refuses to replace an existing file on Windows.
    if (MoveFileExA(temporary_.c_str(), target_.c_str(), MOVEFILE_REPLACE_EXISTING) == 0) {
        fail(error, GetLastError() == ERROR_ACCESS_DENIED ? EACCES : EIO);
        discard();
        return false;
    }
    temporary_.clear();
    return true;
}

void OutputFile::discard() {
    if (fd_ >= 0) {
        _close(fd_);
        fd_ = -1;
    }
    if (!temporary_.empty()) {
        std::remove(temporary_.c_str());
        temporary_.clear();
    }
}

#else

namespace {

// Links followed before giving up, as the system does for a path.
constexpr int kMaxLinkHops = 40;

// The path a chain of symbolic links at `path` ends in (it may not exist yet: a link to a
// file still to be made). Returns false with the reason for a loop or an unreadable link.
bool resolveLinks(std::string path, std::string& resolved, int& cause) {
    for (int hop = 0; hop < kMaxLinkHops; ++hop) {
        struct stat info;
        if (lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) {
            resolved = path;
            return true;
        }
        std::vector<char> target(static_cast<size_t>(info.st_size > 0 ? info.st_size : 255) + 1);
        const ssize_t length = readlink(path.c_str(), target.data(), target.size());
        if (length < 0) {
            cause = errno;
            return false;
        }
        const std::string next(target.data(), static_cast<size_t>(length));
        path = next[0] == '/' ? next : folderPrefix(path) + next;
    }
    cause = ELOOP;
    return false;
}

// The permissions a file created the ordinary way gets (mkstemp makes it 0600).
int ordinaryFileMode() {
    const mode_t mask = umask(022);
    umask(mask);
    return static_cast<int>(0666 & ~mask);
}

bool folderWritable(const std::string& path) {
    const std::string folder = folderPrefix(path);
    return access(folder.empty() ? "." : folder.c_str(), W_OK) == 0;
}

}  // namespace

std::unique_ptr<OutputFile> OutputFile::open(const std::string& path, std::string* error) {
    if (path.empty() || path.back() == '/') {
        fail(error, EISDIR);
        return nullptr;
    }
    std::unique_ptr<OutputFile> file(new OutputFile);
    int cause = 0;
    if (!resolveLinks(path, file->target_, cause)) {
        fail(error, cause);
        return nullptr;
    }
    struct stat info;
    const bool exists = stat(file->target_.c_str(), &info) == 0;
    if (exists && S_ISDIR(info.st_mode)) {
        fail(error, EISDIR);
        return nullptr;
    }
    // A pipe or a device is the destination itself; a file in a folder we may not change
    // can only be rewritten where it is.
    const bool inPlace = exists && (!S_ISREG(info.st_mode) || !folderWritable(file->target_));
    if (inPlace) {
        const int flags = O_WRONLY | O_CLOEXEC | (S_ISREG(info.st_mode) ? O_TRUNC : 0);
        file->fd_ = ::open(file->target_.c_str(), flags);
        if (file->fd_ < 0) {
            fail(error, errno);
            return nullptr;
        }
        // A device such as /dev/null may take seeks; a pipe never does.
        file->seekable_ = S_ISREG(info.st_mode) || (S_ISCHR(info.st_mode) && lseek(file->fd_, 0, SEEK_CUR) >= 0);
        file->regular_ = S_ISREG(info.st_mode);
        return file;
    }
    file->mode_ = exists ? static_cast<int>(info.st_mode & 07777) : ordinaryFileMode();
    const std::string name = file->target_.substr(folderPrefix(file->target_).size());
    std::string pattern = folderPrefix(file->target_) + "." + name + ".XXXXXX";
    std::vector<char> temporary(pattern.begin(), pattern.end());
    temporary.push_back('\0');
    file->fd_ = mkstemp(temporary.data());
    if (file->fd_ < 0) {
        fail(error, errno);
        return nullptr;
    }
    fcntl(file->fd_, F_SETFD, FD_CLOEXEC);
    file->temporary_ = temporary.data();
    return file;
}

bool OutputFile::commit(std::string* error) {
    if (fd_ < 0) return false;
    if (temporary_.empty()) {
        // In place: a device or pipe may not sync; only what it refuses to take counts.
        const int fd = fd_;
        fd_ = -1;
        if (regular_ && fsync(fd) != 0) {
            fail(error, errno);
            close(fd);
            return false;
        }
        if (close(fd) != 0) {
            fail(error, errno);
            return false;
        }
        return true;
    }
    if (fchmod(fd_, static_cast<mode_t>(mode_)) != 0 || fsync(fd_) != 0) {
        fail(error, errno);
        discard();
        return false;
    }
    const int fd = fd_;
    fd_ = -1;
    if (close(fd) != 0 || rename(temporary_.c_str(), target_.c_str()) != 0) {
        fail(error, errno);
        discard();
        return false;
    }
    temporary_.clear();
    // Make the new name itself durable; a folder that cannot be synced is no failure.
    const std::string folder = folderPrefix(target_);
    const int folderFd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd >= 0) {
        fsync(folderFd);
        close(folderFd);
    }
    return true;
}

void OutputFile::discard() {
    if (fd_ >= 0) {
        close(fd_);
        fd_ = -1;
    }
    if (!temporary_.empty()) {
        unlink(temporary_.c_str());
        temporary_.clear();
    }
}

#endif

OutputFile::~OutputFile() { discard(); }

}  // namespace zirpel
