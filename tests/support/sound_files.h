// Reading sound files back with libsndfile, for the tests that check what our writers and
// the render run stored: the format libsndfile sees, the data bytes exactly as stored, and
// the samples as libsndfile decodes them. The Windows build has no libsndfile, and none of
// the tests that read sound files are built there.
#pragma once

#if defined(ZIRPEL_HAVE_SNDFILE)

#include <sndfile.h>

#include <string>
#include <vector>

namespace zirpel::test {

struct SoundData {
    bool opened = false;         // libsndfile took the file
    std::string error;           // libsndfile's reason when it did not
    SF_INFO info{};              // container, sample format, channels, rate and frames
    std::string raw;             // readSound: the data chunk's bytes as stored (PCM only)
    std::vector<short> samples;  // readSamples: every sample decoded to 16 bits, frame by frame
};

// The raw data of a PCM file (8 or 16 bits). Whatever libsndfile gives beyond the frames its
// header promises is kept too, so that a test sees data running past its declared end.
SoundData readSound(const std::string& path);

// Every sample of any file libsndfile reads (FLAC too), as signed 16-bit values; as many as
// libsndfile delivers.
SoundData readSamples(const std::string& path);

}  // namespace zirpel::test

#endif
