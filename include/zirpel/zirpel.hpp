// zirpel.hpp: the C interface of zirpel.h as one C++ class, header only. C++11 or later.
//
// zirpel::Song owns one song handle (zirpel_song): it is created from the bytes of a module
// (throwing zirpel::Error with the library's code and message when they cannot be played),
// destroyed with the object, movable and not copyable. Every member forwards to the C
// function of the same meaning; units, ranges, failure values and thread rules are those
// documented in zirpel.h (one Song is used by one thread at a time). Setters return false
// where the C function returns 0. A moved-from Song holds no handle: only destruction and
// assignment are valid. \since 0.1, as every member.
//
// The classes live in the inline namespace zirpel::api: their names are zirpel::Song and
// zirpel::Error to the program, but their symbols never meet those of the library's own
// code, which is in namespace zirpel too and comes along in the static archive.
#ifndef ZIRPEL_ZIRPEL_HPP
#define ZIRPEL_ZIRPEL_HPP

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "zirpel/zirpel.h"

namespace zirpel {
inline namespace api {

// A module the library refused: code() says why, what() is zirpel_error_string(code()).
class Error : public std::runtime_error {
public:
    explicit Error(zirpel_error code) : std::runtime_error(zirpel_error_string(code)), code_(code) {}
    zirpel_error code() const noexcept { return code_; }

private:
    zirpel_error code_;
};

class Song {
public:
    // Reads `size` bytes at `data` (only during the call). Throws zirpel::Error.
    Song(const void* data, std::size_t size) {
        const zirpel_error code = zirpel_load(data, size, &song_);
        if (code != ZIRPEL_OK) throw Error(code);
    }
    explicit Song(const std::vector<std::uint8_t>& bytes) : Song(bytes.data(), bytes.size()) {}

    ~Song() { zirpel_destroy(song_); }
    Song(const Song&) = delete;
    Song& operator=(const Song&) = delete;
    Song(Song&& other) noexcept : song_(other.song_) { other.song_ = nullptr; }
    Song& operator=(Song&& other) noexcept {
        if (this != &other) {
            zirpel_destroy(song_);
            song_ = other.song_;
            other.song_ = nullptr;
        }
        return *this;
    }

    // The C handle, for functions this class does not wrap; still owned by the Song.
    zirpel_song* handle() const noexcept { return song_; }

    // What the module holds.
    std::string title() const { return text(zirpel_get_title(song_)); }
    int instrumentCount() const noexcept { return zirpel_get_instrument_count(song_); }
    std::string instrumentName(int instrument) const { return text(zirpel_get_instrument_name(song_, instrument)); }
    std::vector<std::string> instrumentNames() const {
        std::vector<std::string> names;
        for (int i = 1; i <= instrumentCount(); ++i) names.push_back(instrumentName(i));
        return names;
    }
    int revision() const noexcept { return zirpel_get_revision(song_); }
    int speedMultiplier() const noexcept { return zirpel_get_speed_multiplier(song_); }
    int positionCount() const noexcept { return zirpel_get_position_count(song_); }
    int restartPosition() const noexcept { return zirpel_get_restart_position(song_); }
    int trackLength() const noexcept { return zirpel_get_track_length(song_); }
    int trackCount() const noexcept { return zirpel_get_track_count(song_); }
    int subsongCount() const noexcept { return zirpel_get_subsong_count(song_); }
    int subsongPosition(int subsong) const noexcept { return zirpel_get_subsong_position(song_, subsong); }
    // Seconds of one pass; -1 when unknown (see zirpel_get_duration_seconds).
    double durationSeconds(int subsong = 0) noexcept { return zirpel_get_duration_seconds(song_, subsong); }

    // How it plays.
    bool selectSubsong(int subsong) noexcept { return zirpel_select_subsong(song_, subsong) == 1; }
    int subsong() const noexcept { return zirpel_get_subsong(song_); }
    bool setRepeatCount(int count) noexcept { return zirpel_set_repeat_count(song_, count) == 1; }
    int repeatCount() const noexcept { return zirpel_get_repeat_count(song_); }
    bool setSampleRateHz(int hertz) noexcept { return zirpel_set_sample_rate_hz(song_, hertz) == 1; }
    int sampleRateHz() const noexcept { return zirpel_get_sample_rate_hz(song_); }
    bool setChannels(int channels) noexcept { return zirpel_set_channels(song_, channels) == 1; }
    int channels() const noexcept { return zirpel_get_channels(song_); }
    bool setStereoSeparationPercent(int percent) noexcept {
        return zirpel_set_stereo_separation_percent(song_, percent) == 1;
    }
    int stereoSeparationPercent() const noexcept { return zirpel_get_stereo_separation_percent(song_); }
    bool setInterpolation(bool enabled) noexcept { return zirpel_set_interpolation(song_, enabled ? 1 : 0) == 1; }
    bool interpolation() const noexcept { return zirpel_get_interpolation(song_) == 1; }
    bool setVolume(int volume) noexcept { return zirpel_set_volume(song_, volume) == 1; }
    int volume() const noexcept { return zirpel_get_volume(song_); }

    // Interleaved frames of channels() samples; returns frames written, 0 at the end.
    std::size_t read(std::int16_t* buffer, std::size_t frames) noexcept { return zirpel_read_int16(song_, buffer, frames); }
    std::size_t read(float* buffer, std::size_t frames) noexcept { return zirpel_read_float(song_, buffer, frames); }

    // Where it stands.
    int position() const noexcept { return zirpel_get_position(song_); }
    int row() const noexcept { return zirpel_get_row(song_); }
    double timeSeconds() const noexcept { return zirpel_get_time_seconds(song_); }
    // Returns the time landed on, or -1 (see zirpel_seek_seconds).
    double seekSeconds(double seconds) noexcept { return zirpel_seek_seconds(song_, seconds); }

private:
    static std::string text(const char* value) { return value ? std::string(value) : std::string(); }

    zirpel_song* song_ = nullptr;
};

}  // namespace api
}  // namespace zirpel

#endif  // ZIRPEL_ZIRPEL_HPP
