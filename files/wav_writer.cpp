#include "files/wav_writer.h"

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

constexpr uint32_t kHeaderBytes = 44;
constexpr long kRiffSizeOffset = 4;
constexpr long kDataSizeOffset = 40;

void put16(uint8_t* at, uint32_t value) {
    at[0] = static_cast<uint8_t>(value);
    at[1] = static_cast<uint8_t>(value >> 8);
}

void put32(uint8_t* at, uint32_t value) {
    put16(at, value & 0xFFFFu);
    put16(at + 2, value >> 16);
}

// The canonical 44-byte header: RIFF, a 16-byte fmt chunk of integer PCM, the data chunk.
void fillHeader(uint8_t* header, int32_t sampleRate, int32_t bitsPerSample, int32_t channels, uint32_t dataBytes) {
    const uint32_t blockAlign = static_cast<uint32_t>(bitsPerSample / 8 * channels);
    std::memcpy(header, "RIFF", 4);
    put32(header + 4, 36u + dataBytes + (dataBytes & 1u));  // an odd chunk is padded to even
    std::memcpy(header + 8, "WAVEfmt ", 8);
    put32(header + 16, 16);
    put16(header + 20, 1);  // integer PCM
    put16(header + 22, static_cast<uint32_t>(channels));
    put32(header + 24, static_cast<uint32_t>(sampleRate));
    put32(header + 28, static_cast<uint32_t>(sampleRate) * blockAlign);
    put16(header + 32, blockAlign);
    put16(header + 34, static_cast<uint32_t>(bitsPerSample));
    std::memcpy(header + 36, "data", 4);
    put32(header + 40, dataBytes);
}

// The few file calls the writer needs, on the descriptors of each system.
#if defined(_WIN32)
bool isSeparator(char c) { return c == '/' || c == '\\'; }
int writeSome(int fd, const uint8_t* data, size_t count) {
    return _write(fd, data, static_cast<unsigned>(count > 0x40000000u ? 0x40000000u : count));
}
bool seekTo(int fd, long offset) { return _lseek(fd, offset, SEEK_SET) == offset; }
bool syncFile(int fd) { return _commit(fd) == 0; }
int closeFile(int fd) { return _close(fd); }
// The C library's rename refuses to replace an existing file on Windows.
bool replaceFile(const std::string& from, const std::string& to) {
    if (MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING) != 0) return true;
    errno = GetLastError() == ERROR_ACCESS_DENIED ? EACCES : EIO;
    return false;
}
int createTemporary(std::string& name, const std::string& base) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        name = base + std::to_string(_getpid()) + "-" + std::to_string(attempt);
        const int fd = _open(name.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}
bool finishPermissions(int) { return true; }
#else
bool isSeparator(char c) { return c == '/'; }
int writeSome(int fd, const uint8_t* data, size_t count) { return static_cast<int>(::write(fd, data, count)); }
bool seekTo(int fd, long offset) { return lseek(fd, offset, SEEK_SET) == offset; }
bool syncFile(int fd) { return fsync(fd) == 0; }
int closeFile(int fd) { return close(fd); }
bool replaceFile(const std::string& from, const std::string& to) { return rename(from.c_str(), to.c_str()) == 0; }
int createTemporary(std::string& name, const std::string& base) {
    std::vector<char> pattern(base.begin(), base.end());
    for (char c : std::string("XXXXXX")) pattern.push_back(c);
    pattern.push_back('\0');
    const int fd = mkstemp(pattern.data());
    if (fd >= 0) name = pattern.data();
    return fd;
}
// mkstemp makes the file 0600; it gets the permissions a file created the ordinary way has.
bool finishPermissions(int fd) {
    const mode_t mask = umask(022);
    umask(mask);
    return fchmod(fd, static_cast<mode_t>(0666 & ~mask)) == 0;
}
#endif

bool writeAll(int fd, const uint8_t* data, size_t count) {
    while (count > 0) {
        const int written = writeSome(fd, data, count);
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += written;
        count -= static_cast<size_t>(written);
    }
    return true;
}

class WavFile final : public PcmWriter {
public:
    WavFile(std::string target, std::string temporary, int fd, int32_t sampleRate, int32_t bitsPerSample,
            int32_t channels)
        : target_(std::move(target)), temporary_(std::move(temporary)), fd_(fd), sampleRate_(sampleRate),
          bitsPerSample_(bitsPerSample), channels_(channels) {}

    ~WavFile() override { abandon(); }

    // Writes the header with the sizes of an empty file; finish puts in the real ones.
    bool start() {
        uint8_t header[kHeaderBytes];
        fillHeader(header, sampleRate_, bitsPerSample_, channels_, 0);
        return writeAll(fd_, header, sizeof header) || fail(std::strerror(errno));
    }

    bool write(const uint8_t* pcm, int32_t sampleCount) override {
        if (fd_ < 0) return false;
        const uint64_t bytes = static_cast<uint64_t>(sampleCount) * static_cast<uint64_t>(bitsPerSample_ / 8 * channels_);
        if (dataBytes_ + bytes > kWavMaxDataBytes) return fail("too long for a WAV file");
        if (!writeAll(fd_, pcm, static_cast<size_t>(bytes))) return fail(std::strerror(errno));
        dataBytes_ += bytes;
        return true;
    }

    bool finish() override {
        if (fd_ < 0) return false;
        const uint32_t dataBytes = static_cast<uint32_t>(dataBytes_);
        const uint8_t pad = 0;
        if ((dataBytes & 1u) != 0 && !writeAll(fd_, &pad, 1)) return fail(std::strerror(errno));
        uint8_t header[kHeaderBytes];
        fillHeader(header, sampleRate_, bitsPerSample_, channels_, dataBytes);
        if (!seekTo(fd_, kRiffSizeOffset) || !writeAll(fd_, header + kRiffSizeOffset, 4) ||
            !seekTo(fd_, kDataSizeOffset) || !writeAll(fd_, header + kDataSizeOffset, 4))
            return fail(std::strerror(errno));
        if (!finishPermissions(fd_) || !syncFile(fd_)) return fail(std::strerror(errno));
        const int fd = fd_;
        fd_ = -1;
        if (closeFile(fd) != 0) return fail(std::strerror(errno));
        if (!replaceFile(temporary_, target_)) return fail(std::strerror(errno));
        temporary_.clear();
        return true;
    }

    void abandon() override {
        if (fd_ >= 0) {
            closeFile(fd_);
            fd_ = -1;
        }
        if (!temporary_.empty()) {
            std::remove(temporary_.c_str());
            temporary_.clear();
        }
    }

private:
    bool fail(const std::string& cause) {
        error_ = cause;
        abandon();
        return false;
    }

    std::string target_;     // where the finished file goes
    std::string temporary_;  // the file being written; empty once renamed or removed
    int fd_;                 // the temporary file, -1 once closed
    int32_t sampleRate_;     // Hz
    int32_t bitsPerSample_;  // 8 or 16
    int32_t channels_;       // 1 or 2, interleaved
    uint64_t dataBytes_ = 0; // PCM bytes written so far
};

}  // namespace

std::unique_ptr<PcmWriter> openWavFile(const std::string& path, int32_t sampleRate, int32_t bitsPerSample,
                                       std::string* error, int32_t channels) {
    struct stat info;
    if (path.empty() || isSeparator(path.back()) || (stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode))) {
        *error = std::strerror(EISDIR);
        return nullptr;
    }
    size_t separator = path.size();
    while (separator > 0 && !isSeparator(path[separator - 1])) --separator;
    // Beside the target, so that the rename stays on one file system.
    const std::string base = path.substr(0, separator) + "." + path.substr(separator) + ".";
    std::string temporary;
    const int fd = createTemporary(temporary, base);
    if (fd < 0) {
        *error = std::strerror(errno);
        return nullptr;
    }
    auto file = std::make_unique<WavFile>(path, temporary, fd, sampleRate, bitsPerSample, channels);
    if (!file->start()) {
        *error = file->error();
        return nullptr;
    }
    return file;
}

}  // namespace zirpel
