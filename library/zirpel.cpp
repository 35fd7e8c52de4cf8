// The C interface of include/zirpel/zirpel.h over the core: a handle holds the song (its
// Module), one Replayer over it and the SongRenderer that streams it, so a library read and
// the program's render run through the same code. The handle also keeps the module's texts
// as UTF-8. A duration is measured on a copy of the Replayer's play state, so it neither
// parses the module again nor touches the stream.
//
// Handles share only the wave bank, which is read-only once built (thread-safe on first
// use), so different handles may be used on different threads. No exception leaves a C
// function; only creation and the calls that restart the stream allocate.
#include "zirpel/zirpel.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "module/module_loader.h"
#include "module/text.h"
#include "mix/render.h"
#include "replay/engine.h"
#include "replay/replayer.h"
#include "replay/song_length.h"

namespace {

using zirpel::RenderSettings;
using zirpel::Replayer;
using zirpel::SongRenderer;

// Seeks further than this are refused. A seek runs at most ten seconds of ticks from the
// stream's checkpoints when the song repeats; one that does not repeat within the half hour
// the checkpoints cover runs every tick beyond, and a day of that takes seconds of work.
constexpr double kMaxSeekSeconds = 86400.0;
// Song time a duration query measures at most before it answers -1. A fuzzing build
// measures far less, so that a query costs what a moment of the song costs to play.
// It also answers from its own measure only: building the stream's seek checkpoints runs up
// to half an hour of the song.
#if defined(FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION)
constexpr int64_t kDurationLimitSeconds = 2;
constexpr bool kDurationFromSeekIndex = false;
#else
constexpr int64_t kDurationLimitSeconds = ZIRPEL_DURATION_LIMIT_SECONDS;
constexpr bool kDurationFromSeekIndex = true;
#endif
// Frames converted at a time for float output, on the stack.
constexpr int32_t kFloatChunkSamples = 1024;
// The renderer counts frames in int32; larger requests are served in pieces.
constexpr size_t kMaxFramesPerPiece = size_t{1} << 20;

bool hostIsLittleEndian() {
    const uint16_t probe = 1;
    uint8_t first = 0;
    std::memcpy(&first, &probe, 1);
    return first == 1;
}

// The renderer delivers 16-bit samples little-endian, as the device and files take them.
void toHostOrder(int16_t* samples, size_t count) {
    if (hostIsLittleEndian()) return;
    for (size_t i = 0; i < count; ++i) {
        const uint16_t value = static_cast<uint16_t>(samples[i]);
        samples[i] = static_cast<int16_t>(static_cast<uint16_t>((value >> 8) | (value << 8)));
    }
}

// Passes the renderer plays for a repeat count (0 = no end).
int32_t passesFor(int repeatCount) {
    if (repeatCount < 0) return 0;
    return repeatCount >= std::numeric_limits<int32_t>::max() - 1 ? std::numeric_limits<int32_t>::max()
                                                                   : repeatCount + 1;
}

// The library's code for the loader's reason.
zirpel_error errorFor(zirpel::ModuleError refusal) {
    using zirpel::ModuleError;
    switch (refusal) {
    case ModuleError::None: return ZIRPEL_OK;
    case ModuleError::TooShort: return ZIRPEL_ERROR_TOO_SHORT;
    case ModuleError::TooLong: return ZIRPEL_ERROR_TOO_LONG;
    case ModuleError::NoSignature: return ZIRPEL_ERROR_NO_SIGNATURE;
    case ModuleError::UnknownRevision: return ZIRPEL_ERROR_UNKNOWN_REVISION;
    case ModuleError::CutInSubsongs: return ZIRPEL_ERROR_CUT_IN_SUBSONG_LIST;
    case ModuleError::CutInPositions: return ZIRPEL_ERROR_CUT_IN_POSITION_LIST;
    case ModuleError::CutInTracks: return ZIRPEL_ERROR_CUT_IN_TRACKS;
    case ModuleError::CutInInstruments: return ZIRPEL_ERROR_CUT_IN_INSTRUMENT;
    case ModuleError::CutInSteps: return ZIRPEL_ERROR_CUT_IN_SEQUENCE;
    case ModuleError::OutOfMemory: return ZIRPEL_ERROR_OUT_OF_MEMORY;
    }
    return ZIRPEL_ERROR_NOT_A_MODULE;
}

}  // namespace

struct zirpel_song {
    zirpel::Module module;                  // the song; never changed after creation
    Replayer replayer{module};              // the play state being streamed
    SongRenderer renderer;                  // streams `replayer` with `settings`
    RenderSettings settings;                // the current choices, 16-bit PCM
    int repeatCount = 0;                    // as set: -1 forever, n: n more passes
    int32_t initialNoiseSeed = 0;           // the noise generator's state every stream starts from
    std::string title;                      // UTF-8
    std::vector<std::string> instrumentNames;  // UTF-8, entry i - 1 for instrument i
    std::vector<double> durations;          // per subsong, seconds; NaN until measured

    // Starts the stream of the current subsong from its beginning with the current settings.
    // The song never changes, so seek checkpoints that fit the settings are kept.
    bool restart() {
        replayer.noiseSeed = initialNoiseSeed;
        return renderer.start(replayer, settings, true) == 1;
    }

    // Restarts with changed settings at the time the stream has reached; on failure the
    // old settings come back.
    bool restartAtCurrentTime(const RenderSettings& changed) {
        const double seconds = static_cast<double>(renderer.streamFrame()) / settings.sampleRate;
        const RenderSettings previous = settings;
        settings = changed;
        if (!restart()) {
            settings = previous;
            restart();
            renderer.seekToSeconds(seconds);
            return false;
        }
        renderer.seekToSeconds(seconds);
        return true;
    }
};

extern "C" {

uint32_t zirpel_version(void) { return ZIRPEL_VERSION; }

const char* zirpel_version_string(void) { return ZIRPEL_VERSION_STRING; }

const char* zirpel_error_string(zirpel_error error) {
    switch (error) {
    case ZIRPEL_OK: return "no error";
    case ZIRPEL_ERROR_OUT_OF_MEMORY: return "not enough memory";
    case ZIRPEL_ERROR_INVALID_ARGUMENT: return "invalid argument (a null pointer)";
    case ZIRPEL_ERROR_NOT_A_MODULE: return "not an AHX module this library can play";
    case ZIRPEL_ERROR_TOO_SHORT: return "too short for an AHX module (at least 14 bytes)";
    case ZIRPEL_ERROR_TOO_LONG: return "too long for an AHX module (at most 65,535 bytes)";
    case ZIRPEL_ERROR_NO_SIGNATURE: return "not an AHX module (no THX signature)";
    case ZIRPEL_ERROR_UNKNOWN_REVISION: return "unsupported AHX module revision (only 0 and 1 exist)";
    case ZIRPEL_ERROR_CUT_IN_SUBSONG_LIST: return "damaged AHX module (it ends inside its subsong list)";
    case ZIRPEL_ERROR_CUT_IN_POSITION_LIST: return "damaged AHX module (it ends inside its position list)";
    case ZIRPEL_ERROR_CUT_IN_TRACKS: return "damaged AHX module (it ends inside its tracks)";
    case ZIRPEL_ERROR_CUT_IN_INSTRUMENT: return "damaged AHX module (it ends inside an instrument)";
    case ZIRPEL_ERROR_CUT_IN_SEQUENCE: return "damaged AHX module (it ends inside an instrument's sequence)";
    }
    return "unknown error";
}

zirpel_error zirpel_load(const void* data, size_t size, zirpel_song** result) {
    if (result == nullptr) return ZIRPEL_ERROR_INVALID_ARGUMENT;
    *result = nullptr;
    if (data == nullptr) return ZIRPEL_ERROR_INVALID_ARGUMENT;
    // Refused before the size is narrowed for the loader.
    if (size >= static_cast<size_t>(zirpel::kModuleReadBufferBytes)) return ZIRPEL_ERROR_TOO_LONG;
    const auto* bytes = static_cast<const uint8_t*>(data);
    try {
        auto song = std::make_unique<zirpel_song>();
        const zirpel::ModuleError refusal = zirpel::parseModule(song->module, bytes, static_cast<int32_t>(size));
        if (refusal != zirpel::ModuleError::None) return errorFor(refusal);
        zirpel::initReplayer(song->replayer);
        const zirpel::Module& module = song->module;
        song->title = zirpel::latin1ToUtf8(module.title);
        for (int32_t i = 1; i <= module.instrumentCount(); ++i)
            song->instrumentNames.push_back(zirpel::latin1ToUtf8(module.instruments[static_cast<size_t>(i)].name));
        song->durations.assign(static_cast<size_t>(std::max(module.subsongCount(), 0)) + 1,
                               std::numeric_limits<double>::quiet_NaN());
        song->initialNoiseSeed = song->replayer.noiseSeed;
        song->settings.loops = passesFor(song->repeatCount);
        if (!song->restart()) return ZIRPEL_ERROR_OUT_OF_MEMORY;
        *result = song.release();
        return ZIRPEL_OK;
    } catch (const std::bad_alloc&) {
        return ZIRPEL_ERROR_OUT_OF_MEMORY;
    }
}

zirpel_song* zirpel_create(const void* data, size_t size, const char** error) {
    zirpel_song* song = nullptr;
    const zirpel_error code = zirpel_load(data, size, &song);
    if (error != nullptr) *error = code == ZIRPEL_OK ? nullptr : zirpel_error_string(code);
    return song;
}

void zirpel_destroy(zirpel_song* song) { delete song; }

const char* zirpel_get_title(const zirpel_song* song) { return song ? song->title.c_str() : nullptr; }

int zirpel_get_instrument_count(const zirpel_song* song) {
    return song ? static_cast<int>(song->instrumentNames.size()) : -1;
}

const char* zirpel_get_instrument_name(const zirpel_song* song, int instrument) {
    if (song == nullptr || instrument < 1 || static_cast<size_t>(instrument) > song->instrumentNames.size())
        return nullptr;
    return song->instrumentNames[static_cast<size_t>(instrument) - 1].c_str();
}

int zirpel_get_revision(const zirpel_song* song) { return song ? song->replayer.module.revision : -1; }

int zirpel_get_speed_multiplier(const zirpel_song* song) {
    return song ? song->replayer.module.speedMultiplier : -1;
}

int zirpel_get_position_count(const zirpel_song* song) { return song ? song->replayer.module.positionCount() : -1; }

int zirpel_get_restart_position(const zirpel_song* song) {
    return song ? song->replayer.module.restartPosition : -1;
}

int zirpel_get_track_length(const zirpel_song* song) { return song ? song->replayer.module.trackLength : -1; }

int zirpel_get_track_count(const zirpel_song* song) { return song ? song->replayer.module.trackCount() : -1; }

int zirpel_get_subsong_count(const zirpel_song* song) { return song ? song->replayer.module.subsongCount() : -1; }

int zirpel_get_subsong_position(const zirpel_song* song, int subsong) {
    if (song == nullptr) return -1;
    const zirpel::Module& module = song->replayer.module;
    if (subsong < 0 || subsong > module.subsongCount()) return -1;
    if (subsong == 0) return 0;
    const int32_t start = module.subsongs[static_cast<size_t>(subsong - 1)];
    // Where startSubsong puts a listed position outside the song.
    return start < module.positionCount() ? start : 0;
}

double zirpel_get_duration_seconds(zirpel_song* song, int subsong) {
    if (song == nullptr || subsong < 0 || subsong > song->replayer.module.subsongCount()) return -1.0;
    double& cached = song->durations[static_cast<size_t>(subsong)];
    if (!std::isnan(cached)) return cached;
    const int32_t ticksPerSecond = zirpel::ticksPerSecondOf(song->module);
    const int64_t tickLimit = kDurationLimitSeconds * ticksPerSecond;
    // The subsong playing: making the stream's seek checkpoints runs its passes anyway, and a
    // program that asks for the length is about to show a position it can seek in.
    if (kDurationFromSeekIndex && subsong == song->settings.subsong && song->renderer.prepareSeeks()) {
        const int64_t ticks = song->renderer.seekIndex().passEndTick(1);
        if (ticks >= 0 && ticks <= tickLimit) {
            cached = static_cast<double>(ticks) / ticksPerSecond;
            return cached;
        }
    }
    zirpel::SongLength length;
    try {
        // On a copy of the stream's play state: the stream itself stays where it is.
        length = zirpel::measureSongLength(song->replayer, 1, tickLimit, subsong);
    } catch (const std::bad_alloc&) {
        return -1.0;  // the pass tracker's record of played rows did not fit
    }
    cached = length.reachedLimit ? -1.0 : length.seconds;
    return cached;
}

int zirpel_select_subsong(zirpel_song* song, int subsong) {
    if (song == nullptr || subsong < 0 || subsong > song->replayer.module.subsongCount()) return 0;
    const int previous = song->settings.subsong;
    song->settings.subsong = subsong;
    if (song->restart()) return 1;
    song->settings.subsong = previous;
    song->restart();
    return 0;
}

int zirpel_get_subsong(const zirpel_song* song) { return song ? song->settings.subsong : -1; }

int zirpel_set_repeat_count(zirpel_song* song, int count) {
    if (song == nullptr || count < -1) return 0;
    song->repeatCount = count;
    song->settings.loops = passesFor(count);
    song->renderer.setLoops(song->settings.loops);
    return 1;
}

int zirpel_get_repeat_count(const zirpel_song* song) { return song ? song->repeatCount : -2; }

int zirpel_set_sample_rate_hz(zirpel_song* song, int hertz) {
    if (song == nullptr || hertz < ZIRPEL_MIN_SAMPLE_RATE_HZ || hertz > ZIRPEL_MAX_SAMPLE_RATE_HZ) return 0;
    if (hertz == song->settings.sampleRate) return 1;
    RenderSettings changed = song->settings;
    changed.sampleRate = hertz;
    return song->restartAtCurrentTime(changed) ? 1 : 0;
}

int zirpel_get_sample_rate_hz(const zirpel_song* song) { return song ? song->settings.sampleRate : -1; }

int zirpel_set_channels(zirpel_song* song, int channels) {
    if (song == nullptr || (channels != 1 && channels != 2)) return 0;
    if (channels == song->settings.channels) return 1;
    RenderSettings changed = song->settings;
    changed.channels = channels;
    return song->restartAtCurrentTime(changed) ? 1 : 0;
}

int zirpel_get_channels(const zirpel_song* song) { return song ? song->settings.channels : -1; }

int zirpel_set_stereo_separation_percent(zirpel_song* song, int percent) {
    if (song == nullptr || percent < 0 || percent > 100) return 0;
    if (song->renderer.setStereoSeparation(percent) != 1) return 0;
    song->settings.stereoSeparation = percent;
    return 1;
}

int zirpel_get_stereo_separation_percent(const zirpel_song* song) {
    return song ? song->settings.stereoSeparation : -1;
}

int zirpel_set_interpolation(zirpel_song* song, int enabled) {
    if (song == nullptr || (enabled != 0 && enabled != 1)) return 0;
    song->settings.interpolate = enabled == 1;
    song->renderer.setInterpolation(enabled == 1);
    return 1;
}

int zirpel_get_interpolation(const zirpel_song* song) { return song ? (song->settings.interpolate ? 1 : 0) : -1; }

int zirpel_set_volume(zirpel_song* song, int volume) {
    if (song == nullptr || volume < 0 || volume > 255) return 0;
    song->settings.outputVolume = volume;
    song->renderer.setOutputVolume(volume);
    return 1;
}

int zirpel_get_volume(const zirpel_song* song) { return song ? song->settings.outputVolume : -1; }

size_t zirpel_read_int16(zirpel_song* song, int16_t* buffer, size_t frames) {
    if (song == nullptr || buffer == nullptr) return 0;
    const size_t channels = static_cast<size_t>(song->settings.channels);
    size_t done = 0;
    while (done < frames) {
        const auto piece = static_cast<int32_t>(std::min(frames - done, kMaxFramesPerPiece));
        int16_t* target = buffer + done * channels;
        // The renderer writes bytes; a character pointer may alias the samples.
        const int32_t got = song->renderer.read(reinterpret_cast<uint8_t*>(target), piece);
        if (got <= 0) break;
        toHostOrder(target, static_cast<size_t>(got) * channels);
        done += static_cast<size_t>(got);
    }
    return done;
}

size_t zirpel_read_float(zirpel_song* song, float* buffer, size_t frames) {
    if (song == nullptr || buffer == nullptr) return 0;
    const size_t channels = static_cast<size_t>(song->settings.channels);
    int16_t samples[kFloatChunkSamples];
    const size_t chunkFrames = kFloatChunkSamples / channels;
    size_t done = 0;
    while (done < frames) {
        const size_t piece = std::min(frames - done, chunkFrames);
        const size_t got = zirpel_read_int16(song, samples, piece);
        float* target = buffer + done * channels;
        for (size_t i = 0; i < got * channels; ++i) target[i] = static_cast<float>(samples[i]) / 32768.0f;
        done += got;
        if (got < piece) break;
    }
    return done;
}

int zirpel_get_position(const zirpel_song* song) { return song ? song->renderer.currentPosition() : -1; }

int zirpel_get_row(const zirpel_song* song) { return song ? song->renderer.currentRow() : -1; }

int zirpel_get_voice_level(const zirpel_song* song, int voice) {
    if (song == nullptr || voice < 0 || voice >= zirpel::kVoiceCount) return -1;
    return song->renderer.currentLevel(voice);
}

double zirpel_get_time_seconds(const zirpel_song* song) {
    if (song == nullptr) return -1.0;
    return static_cast<double>(song->renderer.streamFrame()) / song->settings.sampleRate;
}

double zirpel_seek_seconds(zirpel_song* song, double seconds) {
    if (song == nullptr || !std::isfinite(seconds) || seconds < 0.0 || seconds > kMaxSeekSeconds) return -1.0;
    const int64_t frame = song->renderer.seekToSeconds(seconds);
    if (frame < 0) return -1.0;
    return static_cast<double>(frame) / song->settings.sampleRate;
}

}  // extern "C"
