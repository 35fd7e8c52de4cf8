// Fuzz target: the C interface on arbitrary bytes. The whole input goes to zirpel_create;
// when it gives a song, the last twelve bytes of the input (a trailer after the module in
// the seeds, which the loader never reads) are a script of calls, one per byte: setters
// with values inside and outside their ranges, subsong choices, seeks, reads of 16-bit and
// float frames in pieces of various sizes, duration and position queries. After every call
// the interface's promises are checked: a failed setter changes nothing, a read never
// returns more than asked, the stream's time only moves forward between restarts, a stream
// that came up short stays ended until something restarts it, and what is reported lies
// inside the song.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "zirpel/zirpel.h"

namespace {

constexpr size_t kScriptBytes = 12;
// Frames read per input, all calls together: enough for a few seconds of song.
constexpr size_t kFrameBudget = 150000;

constexpr int kRates[8] = {8000, 11025, 44100, 48000, 192000, 8001, 7999, 192001};
constexpr int kSeparations[5] = {0, 37, 100, -1, 101};
constexpr size_t kReadSizes[4] = {1, 7, 512, 4096};
const double kSeekTimes[8] = {0.0, 0.5, 1.7, 3.0, -1.0, std::numeric_limits<double>::quiet_NaN(), 86400.5, 1e300};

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
}

void read(zirpel_song* song, Stream& stream, size_t frames, bool asFloat) {
    frames = frames < stream.budget ? frames : stream.budget;
    if (frames == 0) return;
    const size_t channels = static_cast<size_t>(zirpel_get_channels(song));
    // Exactly the samples asked for, so that a write past them is caught.
    size_t got = 0;
    if (asFloat) {
        std::vector<float> buffer(frames * channels);
        got = zirpel_read_float(song, buffer.data(), frames);
        for (size_t i = 0; i < got * channels; ++i)
            check(buffer[i] >= -1.0f && buffer[i] < 1.0f, "float sample outside -1..1");
    } else {
        std::vector<int16_t> buffer(frames * channels);
        got = zirpel_read_int16(song, buffer.data(), frames);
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

}  // namespace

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
    read(song, stream, 4096, false);
    zirpel_destroy(song);
    return 0;
}
