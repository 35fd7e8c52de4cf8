#include "files/wav_writer.h"

#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "files/file_writer.h"

namespace zirpel {

namespace {

constexpr uint32_t kHeaderBytes = 44;
constexpr long kRiffSizeOffset = 4;
constexpr uint32_t kDataChunkOffset = 36;  // where the data chunk starts when no other chunk comes before it
constexpr long kDataSizeOffset = 40;
constexpr size_t kChunkHeaderBytes = 8;  // a chunk's id and its size

void put16(uint8_t* at, uint32_t value) {
    at[0] = static_cast<uint8_t>(value);
    at[1] = static_cast<uint8_t>(value >> 8);
}

void put32(uint8_t* at, uint32_t value) {
    put16(at, value & 0xFFFFu);
    put16(at + 2, value >> 16);
}

// The canonical 44-byte header: RIFF, a 16-byte fmt chunk of integer PCM, the data chunk.
// The RIFF size also counts `chunkBytes` of chunks that go between the fmt and data chunks.
void fillHeader(uint8_t* header, int32_t sampleRate, int32_t bitsPerSample, int32_t channels, uint32_t dataBytes,
                uint32_t chunkBytes = 0) {
    const uint32_t blockAlign = static_cast<uint32_t>(bitsPerSample / 8 * channels);
    std::memcpy(header, "RIFF", 4);
    put32(header + 4, 36u + chunkBytes + dataBytes + (dataBytes & 1u));  // an odd chunk is padded to even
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
int writeSome(int fd, const uint8_t* data, size_t count) {
    return _write(fd, data, static_cast<unsigned>(count > 0x40000000u ? 0x40000000u : count));
}
bool seekTo(int fd, long offset) { return _lseek(fd, offset, SEEK_SET) == offset; }
#else
int writeSome(int fd, const uint8_t* data, size_t count) { return static_cast<int>(::write(fd, data, count)); }
bool seekTo(int fd, long offset) { return lseek(fd, offset, SEEK_SET) == offset; }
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

// The LIST chunk of INFO texts that carries the tags, laid out as libsndfile lays it out and
// reads it back: each text with its zero byte, padded to an even size that its size counts.
// Each text is kept within kWavMaxTagText bytes, cut where a character starts.
std::vector<uint8_t> tagChunk(const SoundTags* tags) {
    std::vector<uint8_t> info;
    auto add = [&info](const char (&id)[5], std::string text) {
        if (text.size() > kWavMaxTagText) {
            size_t end = kWavMaxTagText;
            while (end > 0 && (static_cast<uint8_t>(text[end]) & 0xC0u) == 0x80u) --end;
            text.resize(end);
        }
        if (text.empty()) return;
        const uint32_t size = static_cast<uint32_t>(text.size() + 2) & ~1u;
        const size_t at = info.size();
        info.resize(at + kChunkHeaderBytes + size, 0);
        std::memcpy(&info[at], id, 4);
        put32(&info[at + 4], size);
        std::memcpy(&info[at + kChunkHeaderBytes], text.data(), text.size());
    };
    if (tags != nullptr) {
        add("INAM", tags->title);
        add("ICMT", tags->comment);
        add("ISFT", tags->software);
    }
    if (info.empty()) return info;
    std::vector<uint8_t> chunk(kChunkHeaderBytes + 4);
    std::memcpy(&chunk[0], "LIST", 4);
    put32(&chunk[4], static_cast<uint32_t>(4 + info.size()));  // "INFO" and the texts
    std::memcpy(&chunk[kChunkHeaderBytes], "INFO", 4);
    chunk.insert(chunk.end(), info.begin(), info.end());
    return chunk;
}

class WavFile final : public FileWriter {
public:
    WavFile(std::unique_ptr<OutputFile> output, int32_t sampleRate, int32_t bitsPerSample, int32_t channels,
            const SoundTags* tags)
        : FileWriter(std::move(output)), fd_(output_->descriptor()), sampleRate_(sampleRate),
          bitsPerSample_(bitsPerSample), channels_(channels), tags_(tagChunk(tags)) {}

    ~WavFile() override { abandon(); }

    // Writes the header with the sizes of an empty file; finish puts in the real ones. The
    // tags go between the format and the data.
    bool start() {
        uint8_t header[kHeaderBytes];
        fillHeader(header, sampleRate_, bitsPerSample_, channels_, 0, tagBytes());
        return (writeAll(fd_, header, kDataChunkOffset) && writeAll(fd_, tags_.data(), tags_.size()) &&
                writeAll(fd_, header + kDataChunkOffset, kHeaderBytes - kDataChunkOffset)) ||
               fail(std::strerror(errno));
    }

    bool write(const uint8_t* pcm, int32_t sampleCount) override {
        if (!output_) return false;
        const uint64_t bytes = static_cast<uint64_t>(sampleCount) * static_cast<uint64_t>(bitsPerSample_ / 8 * channels_);
        if (dataBytes_ + bytes > kWavMaxDataBytes - tagBytes()) return fail("too long for a WAV file");
        if (!writeAll(fd_, pcm, static_cast<size_t>(bytes))) return fail(std::strerror(errno));
        dataBytes_ += bytes;
        return true;
    }

    bool finish() override {
        if (!output_) return false;
        const uint32_t dataBytes = static_cast<uint32_t>(dataBytes_);
        const uint8_t pad = 0;
        if ((dataBytes & 1u) != 0 && !writeAll(fd_, &pad, 1)) return fail(std::strerror(errno));
        uint8_t header[kHeaderBytes];
        fillHeader(header, sampleRate_, bitsPerSample_, channels_, dataBytes, tagBytes());
        // A pipe or a device takes the bytes in order: its header keeps the sizes it had.
        const long dataSizeAt = kDataSizeOffset + static_cast<long>(tagBytes());
        if (output_->seekable() &&
            (!seekTo(fd_, kRiffSizeOffset) || !writeAll(fd_, header + kRiffSizeOffset, 4) ||
             !seekTo(fd_, dataSizeAt) || !writeAll(fd_, header + kDataSizeOffset, 4)))
            return fail(std::strerror(errno));
        return commitOutput();
    }

    void abandon() override { discardOutput(); }

private:
    uint32_t tagBytes() const { return static_cast<uint32_t>(tags_.size()); }

    int fd_;                     // output_'s descriptor
    int32_t sampleRate_;         // Hz
    int32_t bitsPerSample_;      // 8 or 16
    int32_t channels_;           // 1 or 2, interleaved
    std::vector<uint8_t> tags_;  // the LIST chunk, or nothing
    uint64_t dataBytes_ = 0;     // PCM bytes written so far
};

// The sizes a header gives a stream whose length is not known in advance.
constexpr uint32_t kUnknownLength = 0xFFFFFFFFu;

class WavStream final : public FileWriter {
public:
    WavStream(int fd, int32_t bytesPerFrame) : FileWriter(nullptr), fd_(fd), bytesPerFrame_(bytesPerFrame) {}
    // Into an output file, completed at finish.
    WavStream(std::unique_ptr<OutputFile> output, int32_t bytesPerFrame)
        : FileWriter(std::move(output)), fd_(output_->descriptor()), bytesPerFrame_(bytesPerFrame) {}

    bool start(const uint8_t* header, size_t size) { return put(header, size); }

    bool write(const uint8_t* pcm, int32_t sampleCount) override {
        if (!error_.empty()) return false;  // the header did not go out
        const size_t bytes = static_cast<size_t>(sampleCount) * static_cast<size_t>(bytesPerFrame_);
        dataBytes_ += bytes;
        return put(pcm, bytes);
    }

    bool finish() override {
        if (!error_.empty()) return false;
        const uint8_t pad = 0;
        if ((dataBytes_ & 1u) != 0 && !put(&pad, 1)) return false;
        return !output_ || commitOutput();
    }

    void abandon() override { discardOutput(); }

private:
    bool put(const uint8_t* data, size_t count) {
        if (writeAll(fd_, data, count)) return true;
        readerGone_ = errno == EPIPE;
        error_ = std::strerror(errno);
        return false;
    }

    int fd_;                  // the stream; not ours to close unless it is output_'s
    int32_t bytesPerFrame_;   // bytes of one frame
    uint64_t dataBytes_ = 0;  // PCM bytes written
};

// The header of a stream: exact sizes for `frames` frames, or the unknown-length sizes.
void fillStreamHeader(uint8_t* header, int32_t sampleRate, int32_t bitsPerSample, int32_t channels, int64_t frames) {
    const int32_t bytesPerFrame = bitsPerSample / 8 * channels;
    const uint64_t dataBytes = frames >= 0 ? static_cast<uint64_t>(frames) * static_cast<uint64_t>(bytesPerFrame) : 0;
    if (frames >= 0 && dataBytes <= kWavMaxDataBytes) {
        fillHeader(header, sampleRate, bitsPerSample, channels, static_cast<uint32_t>(dataBytes));
    } else {
        fillHeader(header, sampleRate, bitsPerSample, channels, 0);
        put32(header + kRiffSizeOffset, kUnknownLength);
        put32(header + kDataSizeOffset, kUnknownLength);
    }
}

}  // namespace

std::unique_ptr<PcmWriter> openWavStream(int fd, int32_t sampleRate, int32_t bitsPerSample, int32_t channels,
                                         int64_t frames) {
    uint8_t header[kHeaderBytes];
    fillStreamHeader(header, sampleRate, bitsPerSample, channels, frames);
    auto stream = std::make_unique<WavStream>(fd, bitsPerSample / 8 * channels);
    // A header that cannot be written fails every later call, with the cause kept.
    stream->start(header, sizeof header);
    return stream;
}

std::unique_ptr<PcmWriter> openWavStreamFile(const std::string& path, int32_t sampleRate, int32_t bitsPerSample,
                                             int32_t channels, int64_t frames, std::string* error) {
    std::unique_ptr<OutputFile> output = OutputFile::open(path, error);
    if (!output) return nullptr;
    uint8_t header[kHeaderBytes];
    fillStreamHeader(header, sampleRate, bitsPerSample, channels, frames);
    auto stream = std::make_unique<WavStream>(std::move(output), bitsPerSample / 8 * channels);
    if (!stream->start(header, sizeof header)) {
        *error = stream->error();
        return nullptr;
    }
    return stream;
}

std::unique_ptr<PcmWriter> openWavFile(const std::string& path, int32_t sampleRate, int32_t bitsPerSample,
                                       std::string* error, int32_t channels, const SoundTags* tags) {
    std::unique_ptr<OutputFile> output = OutputFile::open(path, error);
    if (!output) return nullptr;
    auto file = std::make_unique<WavFile>(std::move(output), sampleRate, bitsPerSample, channels, tags);
    if (!file->start()) {
        *error = file->error();
        return nullptr;
    }
    return file;
}

}  // namespace zirpel
