/*
 * Reads a file back through libsndfile, either as its stored bytes (readSound) or as decoded
 * 16-bit samples (readSamples). Both start with openSound, which fills the format info and records
 * whether opening failed and why. Each reader then trims its buffer to what libsndfile returned,
 * so a short read or a failed read (a negative count) leaves fewer entries, not trailing zeros.
 */
#include "sound_files.h"

#if defined(ZIRPEL_HAVE_SNDFILE)

#include <algorithm>

namespace zirpel::test {
namespace {

SNDFILE* openSound(const std::string& path, SoundData& data) {
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &data.info);
    data.opened = file != nullptr;
    // With no handle to ask, sf_strerror(nullptr) reports why the last open failed.
    if (file == nullptr) data.error = sf_strerror(nullptr);
    return file;
}

}  // namespace

SoundData readSound(const std::string& path) {
    SoundData data;
    SNDFILE* file = openSound(path, data);
    if (file == nullptr) return data;
    // Any subformat other than 16-bit PCM is sized at one byte per sample, which fits the 8-bit
    // files this reader expects.
    const int bytes = (data.info.format & SF_FORMAT_SUBMASK) == SF_FORMAT_PCM_16 ? 2 : 1;
    // Room for more than the header promises, so that an overlong read shows.
    data.raw.resize(static_cast<size_t>(data.info.frames) * data.info.channels * bytes + 16);
    const sf_count_t got = sf_read_raw(file, data.raw.data(), static_cast<sf_count_t>(data.raw.size()));
    data.raw.resize(static_cast<size_t>(std::max<sf_count_t>(got, 0)));
    sf_close(file);
    return data;
}

SoundData readSamples(const std::string& path) {
    SoundData data;
    SNDFILE* file = openSound(path, data);
    if (file == nullptr) return data;
    data.samples.resize(static_cast<size_t>(data.info.frames) * data.info.channels);
    const sf_count_t got = sf_readf_short(file, data.samples.data(), data.info.frames);
    data.samples.resize(static_cast<size_t>(std::max<sf_count_t>(got, 0)) * data.info.channels);
    sf_close(file);
    return data;
}

}  // namespace zirpel::test

#endif
