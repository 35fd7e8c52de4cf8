// Where rendered PCM goes: a sound file (WAV through our own writer, FLAC and AIFF through
// libsndfile, which files/sndfile_library.h loads only then) or raw PCM on a stream such as
// standard output.
//
// A file is never left half-written: files/output_file.h puts it in place (a temporary file
// beside the target, renamed over it only when everything has been written; links followed;
// pipes and devices written in place). Any failure, and a writer given up or destroyed before
// finish, removes the temporary file; an earlier file at the target stays as it was.
//
// The stored samples equal the device's PCM: 16-bit files hold the same signed values;
// 8-bit WAV holds the same unsigned bytes; 8-bit AIFF and FLAC, whose 8-bit samples are
// signed, hold the same samples minus 128. Raw output is the device's PCM byte for byte
// (16-bit signed little-endian, or 8-bit unsigned).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace zirpel {

enum class SoundFileType { Wav, Flac, Aiff, Raw };

// The type `path` asks for: "-" is raw PCM on standard output; otherwise the extension
// decides (.wav, .flac, .aiff or .aif, in any case). Returns false for any other path.
bool soundFileTypeFor(const std::string& path, SoundFileType* type);

// The most samples a file of `type` can hold at bitsPerSample: WAV and AIFF count their
// data in 32 bits (about 4 GB); FLAC and raw output have no practical limit (-1).
int64_t soundFileSampleLimit(SoundFileType type, int32_t bitsPerSample);

class PcmWriter {
public:
    virtual ~PcmWriter() = default;

    // Appends sampleCount frames of PCM (one sample per channel, 2 bytes each at 16 bits,
    // 1 at 8 bits). Returns false on failure; error() then gives the cause. Nothing more
    // may be written.
    virtual bool write(const uint8_t* pcm, int32_t sampleCount) = 0;
    // Completes the output: a file is closed, synced and put in place. Returns false on
    // failure, having removed what it wrote.
    virtual bool finish() = 0;
    // Gives up and removes what was written (a stream cannot take anything back).
    virtual void abandon() = 0;

    // The cause of the last failure, as a short phrase ("No space left on device").
    const std::string& error() const { return error_; }
    // The reader of a stream has gone away (a closed pipe): the end, not a fault to report.
    bool readerGone() const { return readerGone_; }

protected:
    std::string error_;        // cause of the last failure
    bool readerGone_ = false;  // a write found the pipe closed
};

// Text stored with a file (libsndfile's string fields, and a WAV file's INFO texts; empty
// ones are left out).
struct SoundTags {
    std::string title;     // UTF-8
    std::string comment;   // UTF-8, lines separated by '\n'
    std::string software;  // what wrote the file
};

// Opens a sound file of `type` (Wav, Flac or Aiff) for `path`, for PCM of bitsPerSample (8
// or 16) at sampleRate Hz in `channels` (1 mono, 2 stereo interleaved left, right). Returns
// null with the cause in *error when the target is a folder or the temporary file cannot be
// created, and for FLAC and AIFF when libsndfile cannot be loaded ("FLAC output needs
// libsndfile.so.1: <the loader's reason>"; nothing is created then). `tags`, when given, are
// stored in WAV, AIFF and FLAC files.
std::unique_ptr<PcmWriter> openSoundFile(const std::string& path, SoundFileType type, int32_t sampleRate,
                                         int32_t bitsPerSample, std::string* error, int32_t channels = 1,
                                         const SoundTags* tags = nullptr);

// Raw PCM into the file at `path` (put in place as files/output_file.h says); null with the
// cause in *error when it cannot be opened.
std::unique_ptr<PcmWriter> openRawPcmFile(const std::string& path, int32_t bytesPerFrame, std::string* error);

// Raw PCM written as it is to the open file descriptor `fd` (not closed by the writer).
// bytesPerSample is the bytes of one frame: 1 or 2 in mono, twice that in stereo.
std::unique_ptr<PcmWriter> openRawPcmStream(int fd, int32_t bytesPerSample);

}  // namespace zirpel
