// Fuzz target: the C interface on arbitrary bytes. The whole input goes to zirpel_create;
// when it gives a song, the last twelve bytes of the input (a trailer after the module in
// the seeds, which the loader never reads) are a script of calls, one per byte: setters
// with values inside and outside their ranges, subsong choices, seeks, reads of 16-bit and
// float frames in pieces of various sizes, duration and position queries. After every call
// the interface's promises are checked: a failed setter changes nothing, a read never
// returns more than asked, the stream's time only moves forward between restarts, a stream
// that came up short stays ended until something restarts it, and what is reported lies
// inside the song.
//
// After the script, whatever it did, the song is compared with itself and with a second
// song made from the same bytes:
//   - its duration equals the frames a read delivers until the stream ends (sought to just
//     before that end);
//   - sought to a tick near the start, it delivers as 16-bit frames exactly what the second
//     song, with the same choices and never sought, delivers there as float frames (so a
//     seek equals the tail of the uninterrupted stream, the history of calls leaves nothing
//     behind, and the two reads agree); when the trailer asks for it, one of the two is in
//     stereo at separation 0 and the other in mono, and then both sides equal the mono frame.
// The work per input stays small: the reads share a budget of frames, seeks go a few
// seconds at most, and the fuzzing build measures durations only up to a few seconds.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "fuzz/module_mutator.h"
#include "mix/stream_layout.h"
#include "zirpel/zirpel.h"

namespace {

constexpr size_t kScriptBytes = 12;
// Frames the script reads per input, all calls together: a block or two of 2/50 s.
constexpr size_t kFrameBudget = 4000;
// The comparison with a second song: the seek goes to one of the first ticks, then this
// many frames are compared.
constexpr int kComparedTicks = 4;
constexpr size_t kComparedFrames = 400;

constexpr int kRates[8] = {8000, 11025, 44100, 48000, 192000, 8001, 7999, 192001};
constexpr int kSeparations[5] = {0, 37, 100, -1, 101};
constexpr size_t kReadSizes[4] = {1, 7, 512, 4096};
// Voices of every song, and the top of a voice's level.
constexpr int kVoices = 4;
constexpr int kFullLevel = 64;
const double kSeekTimes[8] = {0.0, 0.03, 0.3, 1.7, -1.0, std::numeric_limits<double>::quiet_NaN(), 86400.5, 1e300};

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "fuzz_library: %s\n", what);
    std::abort();
}

void check(bool condition, const char* what) {
    if (!condition) fail(what);
}

// Everything a setter may change, to see that a refused call changes nothing.
struct Choices {
    int subsong, repeat, rate, channels, separation, interpolation, volume;
    bool operator==(const Choices& o) const {
        return subsong == o.subsong && repeat == o.repeat && rate == o.rate && channels == o.channels &&
               separation == o.separation && interpolation == o.interpolation && volume == o.volume;
    }
};

Choices choicesOf(const zirpel_song* song) {
    return {zirpel_get_subsong(song),     zirpel_get_repeat_count(song),        zirpel_get_sample_rate_hz(song),
            zirpel_get_channels(song),    zirpel_get_stereo_separation_percent(song),   zirpel_get_interpolation(song),
            zirpel_get_volume(song)};
}

void checkMetadata(const zirpel_song* song) {
    check(std::strlen(zirpel_get_title(song)) < 65536, "title");
    const int instruments = zirpel_get_instrument_count(song);
    check(instruments >= 0 && instruments <= 255, "instrument count");
    check(zirpel_get_instrument_name(song, 0) == nullptr, "instrument 0 has a name");
    check(zirpel_get_instrument_name(song, instruments + 1) == nullptr, "an instrument beyond the list has a name");
    for (int i = 1; i <= instruments; ++i) check(zirpel_get_instrument_name(song, i) != nullptr, "instrument name");
    const int subsongs = zirpel_get_subsong_count(song);
    const int positions = zirpel_get_position_count(song);
    check(subsongs >= 0 && subsongs <= 255, "subsong count");
    check(zirpel_get_subsong_position(song, -1) == -1 && zirpel_get_subsong_position(song, subsongs + 1) == -1,
          "a subsong beyond the list has a position");
    for (int s = 0; s <= subsongs; ++s) {
        const int position = zirpel_get_subsong_position(song, s);
        check(position == 0 || (position > 0 && position < positions), "subsong position outside the song");
    }
    const int multiplier = zirpel_get_speed_multiplier(song);
    check(multiplier >= 1 && multiplier <= 4, "speed multiplier");
    check(zirpel_get_revision(song) == 0 || zirpel_get_revision(song) == 1, "revision");
    check(positions >= 0 && positions <= 4095 && zirpel_get_restart_position(song) >= 0, "position list");
    check(zirpel_get_track_length(song) >= 0 && zirpel_get_track_length(song) <= 255, "track length");
    check(zirpel_get_track_count(song) >= 1 && zirpel_get_track_count(song) <= 256, "track count");
}

// The stream's state between calls.
struct Stream {
    double time = 0.0;     // zirpel_get_time_seconds after the last call
    bool ended = false;    // a read came up short; nothing restarted the stream since
    size_t budget = kFrameBudget;
};

void checkPlace(const zirpel_song* song) {
    const int position = zirpel_get_position(song);
    const int positions = zirpel_get_position_count(song);
    check(position >= 0 && (position < positions || position == 0), "position outside the song");
    const int row = zirpel_get_row(song);
    check(row >= 0 && row <= 255, "row outside the tracks");
    check(zirpel_get_time_seconds(song) >= 0.0, "negative time");
    for (int voice = 0; voice < kVoices; ++voice) {
        const int level = zirpel_get_voice_level(song, voice);
        check(level >= 0 && level <= kFullLevel, "voice level outside 0..64");
    }
}

void read(zirpel_song* song, Stream& stream, size_t frames, bool asFloat) {
    frames = frames < stream.budget ? frames : stream.budget;
    if (frames == 0) return;
    const size_t channels = static_cast<size_t>(zirpel_get_channels(song));
    // Exactly the samples asked for, so that a write past them is caught (left uninitialised:
    // clearing them cost more than the read).
    size_t got = 0;
    if (asFloat) {
        const std::unique_ptr<float[]> buffer(new float[frames * channels]);
        got = zirpel_read_float(song, buffer.get(), frames);
        for (size_t i = 0; i < got * channels; ++i)
            check(buffer[i] >= -1.0f && buffer[i] < 1.0f, "float sample outside -1..1");
    } else {
        const std::unique_ptr<int16_t[]> buffer(new int16_t[frames * channels]);
        got = zirpel_read_int16(song, buffer.get(), frames);
    }
    check(got <= frames, "read returned more frames than asked for");
    if (stream.ended) check(got == 0, "an ended stream delivered frames");
    if (got < frames) stream.ended = true;
    stream.budget -= got;
    const double time = zirpel_get_time_seconds(song);
    check(time >= stream.time, "time went backwards during a read");
    stream.time = time;
}

void restarted(const zirpel_song* song, Stream& stream) {
    stream.ended = false;
    stream.time = zirpel_get_time_seconds(song);
}

void runCall(zirpel_song* song, Stream& stream, uint8_t byte) {
    const int argument = byte >> 4;
    const Choices before = choicesOf(song);
    int result = -1;
    switch (byte & 0x0F) {
        case 0:
            result = zirpel_set_sample_rate_hz(song, kRates[argument & 7]);
            break;
        case 1:
            result = zirpel_set_channels(song, 1 + argument % 3);
            break;
        case 2:
            result = zirpel_set_stereo_separation_percent(song, kSeparations[argument % 5]);
            break;
        case 3:
            result = zirpel_set_interpolation(song, argument % 3);
            break;
        case 4:
            result = zirpel_set_volume(song, argument == 15 ? 256 : argument * 17);
            break;
        case 5:
            result = zirpel_set_repeat_count(song, argument % 5 - 2);
            break;
        case 6:
            result = zirpel_select_subsong(song, argument % (zirpel_get_subsong_count(song) + 3) - 1);
            if (result == 1) {
                check(zirpel_get_time_seconds(song) == 0.0, "a new subsong does not start at time 0");
                restarted(song, stream);
            }
            break;
        case 7: {
            const double target = kSeekTimes[argument & 7];
            const double landed = zirpel_seek_seconds(song, target);
            const bool valid = std::isfinite(target) && target >= 0.0 && target <= 86400.0;
            check(valid == (landed >= 0.0), "seek accepted a bad time or refused a good one");
            if (valid) {
                // The first tick at or after the target (a tick lasts at most 1/50 s, and a
                // block may end in a few frames that belong to no tick); short of it only
                // when the stream ends before the target.
                check(landed < target + 0.03, "seek went past the tick it was asked for");
                check(zirpel_get_time_seconds(song) == landed, "seek reports another time than the stream has");
                stream.ended = landed < target;
                stream.time = landed;
            }
            break;
        }
        case 8:
        case 9:
        case 10:
        case 11:
            read(song, stream, kReadSizes[byte & 3], (argument & 1) != 0);
            break;
        case 12: {
            const int subsong = argument % (zirpel_get_subsong_count(song) + 2);
            const double seconds = zirpel_get_duration_seconds(song, subsong);
            if (subsong > zirpel_get_subsong_count(song)) check(seconds == -1.0, "duration of a subsong beyond the list");
            else check(seconds == -1.0 || (seconds >= 0.0 && seconds <= ZIRPEL_DURATION_LIMIT_SECONDS), "duration");
            check(zirpel_get_duration_seconds(song, subsong) == seconds, "a second duration query differs");
            break;
        }
        default:
            read(song, stream, kReadSizes[argument & 3], (argument & 4) != 0);
            break;
    }
    if (result == 0) check(choicesOf(song) == before, "a refused call changed the song");
    if (result == 1 && ((byte & 0x0F) == 0 || (byte & 0x0F) == 1)) {
        // A new rate or channel count continues at the time reached (to the tick).
        stream.ended = false;
        stream.time = zirpel_get_time_seconds(song);
    }
    checkPlace(song);
}

void checkRefusals() {
    const char* error = nullptr;
    check(zirpel_create(nullptr, 100, &error) == nullptr && error != nullptr, "null data accepted");
    check(zirpel_create("THX", 3, &error) == nullptr && error != nullptr, "3 bytes accepted");
    check(std::strlen(zirpel_version_string()) > 0 && zirpel_version() == ZIRPEL_VERSION, "version");
    check(zirpel_get_title(nullptr) == nullptr && zirpel_get_position(nullptr) == -1, "null song");
    check(zirpel_read_int16(nullptr, nullptr, 10) == 0 && zirpel_seek_seconds(nullptr, 1.0) == -1.0, "null song read");
    zirpel_destroy(nullptr);
}

// Frames of the stream before tick `tick` of `song`, as the renderer lays the stream out.
int64_t framesBeforeTick(const zirpel_song* song, int64_t tick) {
    return zirpel::streamSamplesBeforeTick(tick, zirpel_get_sample_rate_hz(song), zirpel_get_speed_multiplier(song));
}

int64_t frameNow(const zirpel_song* song) {
    return std::llround(zirpel_get_time_seconds(song) * zirpel_get_sample_rate_hz(song));
}

// The duration of one pass is where a stream of one pass ends: sought to the last tick
// before that end, the reads end exactly there.
void checkDuration(zirpel_song* song) {
    check(zirpel_set_repeat_count(song, 0) == 1, "repeat count 0 refused");
    const double seconds = zirpel_get_duration_seconds(song, zirpel_get_subsong(song));
    if (seconds < 0.0) return;  // longer than the measure goes
    const int64_t ticks = std::llround(seconds * 50.0 * zirpel_get_speed_multiplier(song));
    const int64_t end = framesBeforeTick(song, ticks);
    const int64_t from = framesBeforeTick(song, ticks > 0 ? ticks - 1 : 0);
    const double landed = zirpel_seek_seconds(song, static_cast<double>(from) / zirpel_get_sample_rate_hz(song));
    check(landed >= 0.0 && frameNow(song) == from, "a seek before the end landed elsewhere");
    const size_t channels = static_cast<size_t>(zirpel_get_channels(song));
    std::vector<int16_t> buffer(static_cast<size_t>(end - from + 1) * channels);
    const size_t got = zirpel_read_int16(song, buffer.data(), static_cast<size_t>(end - from + 1));
    check(static_cast<int64_t>(got) == end - from && frameNow(song) == end,
          "the stream of one pass does not end where its duration ends");
}

// The song, sought to one of its first ticks, against a second song from the same bytes
// read from its start.
void compareWithFreshSong(zirpel_song* song, const std::vector<uint8_t>& bytes, uint8_t choice) {
    zirpel_song* fresh = zirpel_create(bytes.data(), bytes.size(), nullptr);
    check(fresh != nullptr, "the same bytes made no second song");
    const bool stereoAgainstMono = (choice & 0x80) != 0;
    const int channels = zirpel_get_channels(song);
    const int freshChannels = stereoAgainstMono ? 3 - channels : channels;
    const int separation = stereoAgainstMono ? 0 : zirpel_get_stereo_separation_percent(song);
    check(zirpel_set_stereo_separation_percent(song, separation) == 1, "separation refused");
    check(zirpel_set_sample_rate_hz(fresh, zirpel_get_sample_rate_hz(song)) == 1 &&
              zirpel_set_channels(fresh, freshChannels) == 1 && zirpel_set_stereo_separation_percent(fresh, separation) == 1 &&
              zirpel_set_interpolation(fresh, zirpel_get_interpolation(song)) == 1 &&
              zirpel_set_volume(fresh, zirpel_get_volume(song)) == 1 &&
              zirpel_set_repeat_count(fresh, zirpel_get_repeat_count(song)) == 1 &&
              zirpel_select_subsong(fresh, zirpel_get_subsong(song)) == 1,
          "the second song refused the first one's choices");

    const int64_t tick = (choice & 0x7F) % (kComparedTicks * zirpel_get_speed_multiplier(song) + 1);
    const int64_t start = framesBeforeTick(song, tick);
    const size_t wanted = static_cast<size_t>(start) + kComparedFrames;
    std::vector<float> uninterrupted(wanted * static_cast<size_t>(freshChannels));
    const size_t freshFrames = zirpel_read_float(fresh, uninterrupted.data(), wanted);
    zirpel_destroy(fresh);

    const double landed = zirpel_seek_seconds(song, static_cast<double>(start) / zirpel_get_sample_rate_hz(song));
    check(landed >= 0.0, "a seek to a tick near the start was refused");
    const int64_t expected = std::min<int64_t>(start, static_cast<int64_t>(freshFrames));
    check(frameNow(song) == expected, "a seek landed elsewhere than the uninterrupted stream has the tick");
    std::vector<int16_t> sought(kComparedFrames * static_cast<size_t>(channels));
    const size_t got = zirpel_read_int16(song, sought.data(), kComparedFrames);
    check(static_cast<int64_t>(got) == std::min<int64_t>(kComparedFrames, static_cast<int64_t>(freshFrames) - expected),
          "the stream after a seek is not as long as the uninterrupted one");
    for (size_t frame = 0; frame < got; ++frame) {
        const float* other = &uninterrupted[(static_cast<size_t>(start) + frame) * static_cast<size_t>(freshChannels)];
        const int16_t* own = &sought[frame * static_cast<size_t>(channels)];
        for (int side = 0; side < std::max(channels, freshChannels); ++side) {
            const float expectedSample = static_cast<float>(own[channels == 2 ? side : 0]) / 32768.0f;
            check(other[freshChannels == 2 ? side : 0] == expectedSample,
                  stereoAgainstMono ? "stereo at separation 0 differs from mono"
                                    : "the stream after a seek differs from the uninterrupted one");
        }
    }
}

}  // namespace

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t maxSize, unsigned int seed) {
    return zirpel::fuzz::mutateModuleInput(data, size, maxSize, seed);
}

extern "C" size_t LLVMFuzzerCustomCrossOver(const uint8_t* first, size_t firstSize, const uint8_t* second,
                                            size_t secondSize, uint8_t* out, size_t maxOutSize, unsigned int seed) {
    return zirpel::fuzz::crossOverModuleInputs(first, firstSize, second, secondSize, out, maxOutSize, seed);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool refusalsChecked = (checkRefusals(), true);
    (void)refusalsChecked;
    // Exactly the input's bytes, so that a read past them is caught.
    const std::vector<uint8_t> bytes(data, data + size);
    const char* error = nullptr;
    zirpel_song* song = zirpel_create(bytes.empty() ? nullptr : bytes.data(), bytes.size(), &error);
    if (song == nullptr) {
        check(error != nullptr && std::strlen(error) > 0, "a refusal without a reason");
        // The code zirpel_load gives says the same.
        zirpel_song* again = nullptr;
        const zirpel_error code = zirpel_load(bytes.empty() ? nullptr : bytes.data(), bytes.size(), &again);
        check(code != ZIRPEL_OK && again == nullptr && std::strcmp(zirpel_error_string(code), error) == 0,
              "zirpel_load and zirpel_create disagree");
        return 0;
    }
    check(error == nullptr, "a reason given for a success");
    checkMetadata(song);
    Stream stream;
    checkPlace(song);
    const size_t scriptLength = size < kScriptBytes ? size : kScriptBytes;
    for (size_t i = 0; i < scriptLength; ++i) runCall(song, stream, data[size - 1 - i]);
    // Whatever the script did, the stream still delivers or has ended cleanly.
    read(song, stream, 512, false);
    // The comparison's choices: the script's bytes taken together.
    uint8_t choice = 0;
    for (size_t i = 0; i < scriptLength; ++i) choice = static_cast<uint8_t>(choice * 31 + data[size - 1 - i]);
    compareWithFreshSong(song, bytes, choice);
    checkDuration(song);
    zirpel_destroy(song);
    return 0;
}
