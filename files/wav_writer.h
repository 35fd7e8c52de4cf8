// Our own WAV writer, for every WAV the program writes (libsndfile is loaded only for FLAC
// and AIFF): integer PCM, 8-bit unsigned or 16-bit signed little-endian, mono or stereo,
// which are the device's PCM bytes as they are, so the samples are copied unchanged. A file
// can carry the tags in a LIST chunk of INFO texts, as libsndfile reads them.
//
// Like the other writers it never leaves a half-written file: files/output_file.h puts
// it in place once its RIFF and data sizes are filled in (an earlier file there is
// replaced). A failure, abandon() or destruction before finish() removes the temporary file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "files/sound_file.h"

namespace zirpel {

// The largest number of data bytes the writer puts in one file: the RIFF size field, 32
// bits, also counts the 36 bytes of the header after it and a pad byte.
constexpr uint32_t kWavMaxDataBytes = 0xFFFFFFFFu - 36u - 1u;

// The most bytes of one tag text in a file (longer ones are cut): the tags then stay within
// the room that soundFileSampleLimit leaves beside the samples.
constexpr size_t kWavMaxTagText = 16000;

// Opens a WAV file for `path`: PCM of bitsPerSample (8 or 16) at sampleRate Hz, `channels`
// (1 or 2) interleaved, and `tags` when given (INAM, ICMT and ISFT before the data). Returns
// null with the cause in *error when the target is a folder or the temporary file cannot be
// created or written.
std::unique_ptr<PcmWriter> openWavFile(const std::string& path, int32_t sampleRate, int32_t bitsPerSample,
                                       std::string* error, int32_t channels = 1,
                                       const SoundTags* tags = nullptr);

// WAV onto a stream that cannot seek back (standard output, a pipe): the header goes first,
// with the exact sizes of `frames` frames, or with frames < 0 the sizes that say "unknown
// length" (0xFFFFFFFF), which players of streams take as "until the end". Then the PCM as
// written; an odd data size is padded at finish. The descriptor is not closed.
std::unique_ptr<PcmWriter> openWavStream(int fd, int32_t sampleRate, int32_t bitsPerSample, int32_t channels,
                                         int64_t frames);

// The same stream into the output at `path` (files/output_file.h), for a named pipe that
// cannot take a header patched at the end. Null with the cause in *error.
std::unique_ptr<PcmWriter> openWavStreamFile(const std::string& path, int32_t sampleRate, int32_t bitsPerSample,
                                             int32_t channels, int64_t frames, std::string* error);

}  // namespace zirpel
