#include "files/sound_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <vector>

#include "files/file_writer.h"
#include "files/output_file.h"
#include "files/wav_writer.h"
#if defined(ZIRPEL_HAVE_SNDFILE)
#include "files/sndfile_library.h"
#endif

namespace zirpel {

namespace {

std::string lowerCase(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

bool endsWith(const std::string& text, const std::string& suffix) {
    return text.size() > suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Raw PCM to a descriptor: the device's bytes as they are.
class RawPcmStream final : public PcmWriter {
public:
    RawPcmStream(int fd, int32_t bytesPerSample) : fd_(fd), bytesPerSample_(bytesPerSample) {}

    bool write(const uint8_t* pcm, int32_t sampleCount) override {
        size_t left = static_cast<size_t>(sampleCount) * static_cast<size_t>(bytesPerSample_);
        while (left > 0) {
            const ssize_t written = ::write(fd_, pcm, left);
            if (written < 0) {
                if (errno == EINTR) continue;
                readerGone_ = errno == EPIPE;
                error_ = std::strerror(errno);
                return false;
            }
            pcm += written;
            left -= static_cast<size_t>(written);
        }
        return true;
    }

    bool finish() override { return true; }
    void abandon() override {}

private:
    int fd_;                  // the stream; not ours to close
    int32_t bytesPerSample_;  // 1 or 2
};

// Raw PCM into a file, put in place like every other output.
class RawPcmFile final : public FileWriter {
public:
    RawPcmFile(std::unique_ptr<OutputFile> file, int32_t bytesPerFrame)
        : FileWriter(std::move(file)), stream_(output_->descriptor(), bytesPerFrame) {}

    bool write(const uint8_t* pcm, int32_t sampleCount) override {
        if (!output_) return false;
        return stream_.write(pcm, sampleCount) || fail(stream_.error());
    }
    bool finish() override { return output_ && commitOutput(); }
    void abandon() override { discardOutput(); }

private:
    RawPcmStream stream_;
};

}  // namespace

bool soundFileTypeFor(const std::string& path, SoundFileType* type) {
    if (path == "-") {
        *type = SoundFileType::Raw;
        return true;
    }
    const std::string lower = lowerCase(path);
    if (endsWith(lower, ".wav")) *type = SoundFileType::Wav;
    else if (endsWith(lower, ".flac")) *type = SoundFileType::Flac;
    else if (endsWith(lower, ".aiff") || endsWith(lower, ".aif")) *type = SoundFileType::Aiff;
    else return false;
    return true;
}

int64_t soundFileSampleLimit(SoundFileType type, int32_t bitsPerSample) {
    if (type != SoundFileType::Wav && type != SoundFileType::Aiff) return -1;
    // Room for the headers and chunks that the library writes before the samples.
    constexpr int64_t kDataBytes = 0xFFFFFFFFLL - 65536;
    return kDataBytes / (bitsPerSample == 16 ? 2 : 1);
}

std::unique_ptr<PcmWriter> openRawPcmStream(int fd, int32_t bytesPerSample) {
    return std::make_unique<RawPcmStream>(fd, bytesPerSample);
}

std::unique_ptr<PcmWriter> openRawPcmFile(const std::string& path, int32_t bytesPerFrame, std::string* error) {
    std::unique_ptr<OutputFile> file = OutputFile::open(path, error);
    if (!file) return nullptr;
    return std::make_unique<RawPcmFile>(std::move(file), bytesPerFrame);
}

#if defined(ZIRPEL_HAVE_SNDFILE)

namespace {

// libsndfile writes through these calls, so that every failing write is seen here with its
// cause, also those that an encoder makes while it is being closed.
struct FileChannel {
    int fd = -1;    // the temporary file
    int error = 0;  // errno of the first failed call, 0 while all went well
};

sf_count_t channelLength(void* user) {
    struct stat info;
    return fstat(static_cast<FileChannel*>(user)->fd, &info) == 0 ? info.st_size : -1;
}

sf_count_t channelSeek(sf_count_t offset, int whence, void* user) {
    auto* channel = static_cast<FileChannel*>(user);
    const off_t result = lseek(channel->fd, offset, whence);
    if (result < 0 && channel->error == 0) channel->error = errno;
    return result;
}

sf_count_t channelRead(void* data, sf_count_t count, void* user) {
    auto* channel = static_cast<FileChannel*>(user);
    sf_count_t done = 0;
    while (done < count) {
        const ssize_t got = ::read(channel->fd, static_cast<char*>(data) + done, static_cast<size_t>(count - done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        done += got;
    }
    return done;
}

sf_count_t channelWrite(const void* data, sf_count_t count, void* user) {
    auto* channel = static_cast<FileChannel*>(user);
    sf_count_t done = 0;
    while (done < count) {
        const ssize_t put = ::write(channel->fd, static_cast<const char*>(data) + done, static_cast<size_t>(count - done));
        if (put < 0) {
            if (errno == EINTR) continue;
            if (channel->error == 0) channel->error = errno;
            break;
        }
        done += put;
    }
    return done;
}

sf_count_t channelTell(void* user) { return lseek(static_cast<FileChannel*>(user)->fd, 0, SEEK_CUR); }

class SoundFile final : public FileWriter {
public:
    SoundFile(const SndfileCalls& library, std::unique_ptr<OutputFile> output, int32_t bitsPerSample,
              int32_t channels)
        : FileWriter(std::move(output)), sndfile_(library), bitsPerSample_(bitsPerSample), channels_(channels) {
        channel_.fd = output_->descriptor();
    }

    ~SoundFile() override { abandon(); }

    bool open(int format, int32_t sampleRate, const SoundTags* tags) {
        SF_VIRTUAL_IO io{channelLength, channelSeek, channelRead, channelWrite, channelTell};
        SF_INFO info{};
        info.samplerate = sampleRate;
        info.channels = channels_;
        info.format = format;
        if (!sndfile_.formatCheck(&info)) return fail("format not supported by libsndfile");
        file_ = sndfile_.openVirtual(&io, SFM_WRITE, &info, &channel_);
        if (file_ == nullptr) return fail(sndfile_.strerror(nullptr));
        // Before the first samples: FLAC keeps its comments in the header.
        if (tags != nullptr) {
            if (!tags->title.empty()) sndfile_.setString(file_, SF_STR_TITLE, tags->title.c_str());
            if (!tags->comment.empty()) sndfile_.setString(file_, SF_STR_COMMENT, tags->comment.c_str());
            if (!tags->software.empty()) sndfile_.setString(file_, SF_STR_SOFTWARE, tags->software.c_str());
        }
        // The FLAC encoder starts with the first samples; a render of no samples must still
        // make a valid (empty) file, so the header goes out now.
        sndfile_.command(file_, SFC_UPDATE_HEADER_NOW, nullptr, 0);
        if (channel_.error != 0) return fail(std::strerror(channel_.error));
        return true;
    }

    bool write(const uint8_t* pcm, int32_t frameCount) override {
        if (file_ == nullptr) return false;
        // Interleaved samples; the chunk holds whole frames of either channel count.
        int64_t sampleCount = int64_t{frameCount} * channels_;
        constexpr int32_t kChunk = 4096;
        short samples[kChunk];
        while (sampleCount > 0) {
            const int32_t count = static_cast<int32_t>(std::min<int64_t>(sampleCount, kChunk));
            // libsndfile stores a short s as s >> 8 (+ 128 when unsigned) in 8-bit formats,
            // so a byte b of the device goes in as (b - 128) << 8 and comes out unchanged.
            if (bitsPerSample_ == 16) {
                for (int32_t i = 0; i < count; ++i)
                    samples[i] = static_cast<short>(static_cast<int16_t>(pcm[2 * i] | pcm[2 * i + 1] << 8));
                pcm += 2 * count;
            } else {
                for (int32_t i = 0; i < count; ++i) samples[i] = static_cast<short>((pcm[i] - 128) * 256);
                pcm += count;
            }
            if (sndfile_.writeShort(file_, samples, count) != count || channel_.error != 0)
                return fail(channel_.error != 0 ? std::strerror(channel_.error) : sndfile_.strerror(file_));
            sampleCount -= count;
        }
        return true;
    }

    bool finish() override {
        if (file_ == nullptr) return false;
        const int closed = sndfile_.close(file_);
        file_ = nullptr;
        if (channel_.error != 0) return fail(std::strerror(channel_.error));
        if (closed != 0) return fail(sndfile_.errorNumber(closed));
        channel_.fd = -1;
        return commitOutput();
    }

    void abandon() override {
        if (file_ != nullptr) {
            sndfile_.close(file_);
            file_ = nullptr;
        }
        channel_.fd = -1;
        discardOutput();
    }

private:
    const SndfileCalls& sndfile_;  // the library's calls
    int32_t bitsPerSample_;   // 8 or 16
    int32_t channels_;        // 1 or 2, interleaved
    FileChannel channel_;     // the output's descriptor and the first I/O error
    SNDFILE* file_ = nullptr;
};

}  // namespace

std::unique_ptr<PcmWriter> openSoundFile(const std::string& path, SoundFileType type, int32_t sampleRate,
                                         int32_t bitsPerSample, std::string* error, int32_t channels,
                                         const SoundTags* tags) {
    int format = 0;
    const char* name = "";
    switch (type) {
        case SoundFileType::Wav:
            format = SF_FORMAT_WAV | (bitsPerSample == 16 ? SF_FORMAT_PCM_16 : SF_FORMAT_PCM_U8);
            name = "WAV";
            break;
        case SoundFileType::Raw: return openRawPcmFile(path, bitsPerSample / 8 * channels, error);
        case SoundFileType::Aiff:
            format = SF_FORMAT_AIFF | (bitsPerSample == 16 ? SF_FORMAT_PCM_16 : SF_FORMAT_PCM_S8);
            name = "AIFF";
            break;
        case SoundFileType::Flac:
            format = SF_FORMAT_FLAC | (bitsPerSample == 16 ? SF_FORMAT_PCM_16 : SF_FORMAT_PCM_S8);
            name = "FLAC";
            break;
    }
    // Before the output is opened: a library that is missing leaves no trace at the target.
    std::string reason;
    const SndfileCalls* library = sndfileCalls(&reason);
    if (library == nullptr) {
        // WAV has a writer of our own, tags included: it serves where the library cannot be
        // loaded. Where it can, WAV files stay exactly what they have always been.
        if (type == SoundFileType::Wav) return openWavFile(path, sampleRate, bitsPerSample, error, channels, tags);
        *error = std::string(name) + " output needs " + kSndfileSoname + ": " + reason;
        return nullptr;
    }
    std::unique_ptr<OutputFile> output = OutputFile::open(path, error);
    if (!output) return nullptr;
    auto file = std::make_unique<SoundFile>(*library, std::move(output), bitsPerSample, channels);
    if (!file->open(format, sampleRate, tags)) {
        *error = file->error();
        return nullptr;
    }
    return file;
}

#else

// Without libsndfile: WAV without tags (the plain 44-byte header that such builds have always
// written) and raw PCM.
std::unique_ptr<PcmWriter> openSoundFile(const std::string& path, SoundFileType type, int32_t sampleRate,
                                         int32_t bitsPerSample, std::string* error, int32_t channels,
                                         const SoundTags*) {
    if (type == SoundFileType::Wav) return openWavFile(path, sampleRate, bitsPerSample, error, channels);
    if (type == SoundFileType::Raw) return openRawPcmFile(path, bitsPerSample / 8 * channels, error);
    *error = "not available in this build";
    return nullptr;
}

#endif

}  // namespace zirpel
