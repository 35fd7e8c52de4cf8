// zirpel.hpp: the C interface of zirpel.h as one C++ class, header only.
//
// zirpel::Player owns one song handle: it is created from the bytes of a module (throwing
// zirpel::Error with the library's message when they cannot be played), destroyed with the
// object, movable and not copyable. Every member forwards to the C function of the same
// meaning; units, ranges, errors and thread rules are those documented in zirpel.h (one
// Player is used by one thread at a time). Setters return false where the C function
// returns 0. A moved-from Player holds no song: only destruction and assignment are valid.
#ifndef ZIRPEL_ZIRPEL_HPP
#define ZIRPEL_ZIRPEL_HPP

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "zirpel/zirpel.h"

namespace zirpel {

// A module the library refused; what() is the library's message.
class Error : public std::runtime_error {
public:
    explicit Error(const char* message) : std::runtime_error(message ? message : "unknown error") {}
};

class Player {
public:
    // Reads `size` bytes at `data` (only during the call). Throws zirpel::Error.
    Player(const void* data, std::size_t size) {
        const char* message = nullptr;
        song_ = zirpel_create(data, size, &message);
        if (song_ == nullptr) throw Error(message);
    }
    explicit Player(const std::vector<std::uint8_t>& bytes) : Player(bytes.data(), bytes.size()) {}

    ~Player() { zirpel_destroy(song_); }
    Player(const Player&) = delete;
    Player& operator=(const Player&) = delete;
    Player(Player&& other) noexcept : song_(std::exchange(other.song_, nullptr)) {}
    Player& operator=(Player&& other) noexcept {
        if (this != &other) {
            zirpel_destroy(song_);
            song_ = std::exchange(other.song_, nullptr);
        }
        return *this;
    }

    // The C handle, for functions this class does not wrap; still owned by the Player.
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
    // Seconds of one pass; -1 when unknown (see zirpel_get_duration).
    double duration(int subsong = 0) noexcept { return zirpel_get_duration(song_, subsong); }

    // How it plays.
    bool selectSubsong(int subsong) noexcept { return zirpel_select_subsong(song_, subsong) == 1; }
    int subsong() const noexcept { return zirpel_get_subsong(song_); }
    bool setRepeatCount(int count) noexcept { return zirpel_set_repeat_count(song_, count) == 1; }
    int repeatCount() const noexcept { return zirpel_get_repeat_count(song_); }
    bool setSampleRate(int hertz) noexcept { return zirpel_set_sample_rate(song_, hertz) == 1; }
    int sampleRate() const noexcept { return zirpel_get_sample_rate(song_); }
    bool setChannels(int channels) noexcept { return zirpel_set_channels(song_, channels) == 1; }
    int channels() const noexcept { return zirpel_get_channels(song_); }
    bool setStereoSeparation(int percent) noexcept { return zirpel_set_stereo_separation(song_, percent) == 1; }
    int stereoSeparation() const noexcept { return zirpel_get_stereo_separation(song_); }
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
    // Voice 0..3 mixed at volume 0..64 at the next frame (see zirpel_get_voice_level).
    int voiceLevel(int voice) const noexcept { return zirpel_get_voice_level(song_, voice); }
    double time() const noexcept { return zirpel_get_time(song_); }
    // Returns the time landed on, or -1 (see zirpel_seek).
    double seek(double seconds) noexcept { return zirpel_seek(song_, seconds); }

private:
    static std::string text(const char* value) { return value ? std::string(value) : std::string(); }

    zirpel_song* song_ = nullptr;
};

}  // namespace zirpel

#endif  // ZIRPEL_ZIRPEL_HPP
