/*
 * Turns the Mixer's buffers into a PCM stream that callers pull in pieces of their own size, and
 * places that stream at any tick for seeking. SongRenderer is the Mixer's tick gate: allowTick
 * records where the song stands at each tick of a buffer and refuses the tick that would start a
 * pass beyond settings_.loops. read renders a buffer only when the previous one is used up,
 * converts it with convertToPcm and copies frames out until an end is reached. seekToTick starts
 * either from a seek checkpoint or from the song's start through placeStream, then skips whole
 * buffers of ticks without mixing.
 */
#include "mix/render.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "mix/pcm.h"
#include "replay/engine.h"

namespace zirpel {

namespace {

// Song time the seek checkpoints cover at most (a song that repeats needs less). A fuzzing
// build covers a moment of song, as much as its inputs seek into.
#if defined(FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION)
constexpr int32_t kSeekIndexSeconds = 1;
#else
constexpr int32_t kSeekIndexSeconds = 30 * 60;
#endif

}  // namespace

int64_t placeStream(Mixer& mixer, Replayer& replayer, int32_t subsong, int32_t noiseSeed, int64_t tick) {
    if (subsong < 0 || subsong > replayer.module.subsongCount()) return -1;
    replayer.noiseSeed = noiseSeed;
    if (startSubsong(replayer, subsong) != 1) return -1;
    mixer.replayer = &replayer;
    std::fill(mixer.samplePositions, mixer.samplePositions + kVoiceCount, 0);
    mixer.pendingBufferOffset = 0;
    if (tick <= 0) return 0;
    const BufferLayout layout = mixer.bufferLayout(replayer.module.speedMultiplier);
    // Rounds down to a buffer boundary. For example, with 2 ticks per buffer and tick 7, whole is
    // 6: six ticks are skipped, and the next buffer's frames before its second tick are left out.
    const int64_t whole = tick - tick % layout.ticks;
    const int64_t ran = mixer.skipTicks(whole);
    // If the gate refused a tick, the stream has already ended, so no offset is set.
    if (ran == whole) mixer.pendingBufferOffset = layout.tickStart(static_cast<int32_t>(tick % layout.ticks));
    return ran;
}

SongRenderer::SongRenderer() = default;

SongRenderer::~SongRenderer() { mixer_.tickGate = nullptr; }

int SongRenderer::start(Replayer& replayer, const RenderSettings& settings, bool sameSong) {
    // Checkpoints from an earlier stream are kept only when the caller vouches for the same song.
    // Whether they fit the new settings is checked later by covers.
    if (!sameSong) seekIndex_.clear();
    end_ = RenderEnd::NotEnded;
    produced_ = 0;
    streamFrame_ = 0;
    pcmValid_ = 0;
    pcmCursor_ = 0;
    ticksInBuffer_ = 0;
    lastPassDone_ = false;
    tracker_.reset();
    // Gate and Replayer are cleared before any check can fail. A failed start then leaves read
    // returning 0 and seekToTick returning -1.
    mixer_.tickGate = nullptr;
    mixer_.replayer = nullptr;
    settings_ = settings;
    if (settings.bitsPerSample != 8 && settings.bitsPerSample != 16) return 0;
    if (settings.channels != 1 && settings.channels != 2) return 0;
    if (settings.stereoSeparation < 0 || settings.stereoSeparation > 100) return 0;
    if (settings.subsong < 0 || settings.subsong > replayer.module.subsongCount()) return 0;
    // Set before configure, because configure reads channelCount to size the mix buffer.
    mixer_.channelCount = settings.channels;
    if (mixer_.configure(settings.sampleRate, settings.bitsPerSample, kTicksPerBuffer, settings.amplification,
                         kTicksPerSecond) != 1)
        return 0;
    mixer_.setIntParam(kInterpolationParam, settings.interpolate ? 1 : 0);
    mixer_.setIntParam(kStereoSeparationParam, settings.stereoSeparation);
    // settings_ was copied unclamped above, so the clamped volume is stored here.
    settings_.outputVolume = std::clamp(settings.outputVolume, 0, 255);
    const size_t pcmBytes = static_cast<size_t>(mixer_.mixBufferLength()) * static_cast<size_t>(bytesPerFrame());
    try {
        pcm_.assign(pcmBytes, 0);
        // A pass tracker is needed only when following the song. With an exact length,
        // passesCompleted stays 0 and the gate never refuses a tick.
        if (settings.exactSamples < 0) tracker_ = std::make_unique<SongPassTracker>(replayer.module);
    } catch (const std::bad_alloc&) {
        return 0;
    }
    // Seeks restart the song with this seed so that the noise repeats what the stream played.
    startNoiseSeed_ = replayer.noiseSeed;
    if (placeStream(mixer_, replayer, settings.subsong, startNoiseSeed_, 0) != 0) return 0;
    lastPlace_ = placeOf(replayer);
    // A negative limit_ means frames are handed out until the song's last pass ends.
    limit_ = settings.exactSamples >= 0 ? settings.exactSamples : settings.sampleCap;
    // The renderer follows every tick: for the passes, and for the place in the song.
    mixer_.tickGate = this;
    // Following an empty song ends at once; an exact length is silence (its ticks do nothing).
    if (settings.exactSamples < 0 && songIsEmpty(replayer.module)) end_ = RenderEnd::EmptySong;
    return 1;
}

bool SongRenderer::allowTick(const Replayer& replayer) {
    const SongPlace place = placeOf(replayer);
    // Refuses only when loops is positive, so loops 0 plays on until the cap, if there is one.
    if (tracker_ && tracker_->passEndsBeforeTick(replayer) && settings_.loops > 0 &&
        tracker_->passesCompleted() >= settings_.loops) {
        lastPassDone_ = true;
        return false;
    }
    // Skipped ticks count too, but only a rendered buffer's ticks are looked up.
    if (ticksInBuffer_ < kMaxTicksPerBuffer) tickPlaces_[ticksInBuffer_++] = place;
    lastPlace_ = place;
    return true;
}

void SongRenderer::renderNextBuffer() {
    // Resetting here makes tickPlaces_[i] the i-th tick of this buffer, which is what currentPlace
    // indexes.
    ticksInBuffer_ = 0;
    mixer_.renderBuffer();
    pcmValid_ = mixer_.filledSamples();
    // Frames before a seek target were rendered but are never handed out.
    pcmCursor_ = mixer_.bufferOffset();
    // The count is in accumulators, so stereo converts frames times 2.
    convertToPcm(mixer_.mixBuffer, pcmValid_ * settings_.channels, settings_.bitsPerSample, settings_.outputVolume,
                 pcm_.data());
}

int32_t SongRenderer::read(uint8_t* out, int32_t maxFrames) {
    if (mixer_.replayer == nullptr) return 0;
    const int32_t frameBytes = bytesPerFrame();
    int32_t written = 0;
    while (end_ == RenderEnd::NotEnded && written < maxFrames) {
        // The song end is taken only once the last buffer's frames are all out. Frames before the
        // refused tick are still delivered.
        if (pcmCursor_ == pcmValid_ && lastPassDone_) {
            end_ = RenderEnd::SongEnd;
        } else if (limit_ >= 0 && produced_ >= limit_) {
            end_ = settings_.exactSamples >= 0 ? RenderEnd::ExactLength : RenderEnd::Cap;
        } else if (pcmCursor_ == pcmValid_) {
            renderNextBuffer();
        } else {
            // Limited by the space left, the frames left in the buffer and the limit. For example,
            // 1000 wanted, 300 buffered and 100 to the limit copies 100, and the next pass through
            // the loop ends the render.
            int64_t count = std::min<int64_t>(maxFrames - written, pcmValid_ - pcmCursor_);
            if (limit_ >= 0) count = std::min(count, limit_ - produced_);
            std::memcpy(out + static_cast<size_t>(written) * frameBytes,
                        pcm_.data() + static_cast<size_t>(pcmCursor_) * frameBytes,
                        static_cast<size_t>(count) * frameBytes);
            written += static_cast<int32_t>(count);
            pcmCursor_ += static_cast<int32_t>(count);
            produced_ += count;
            streamFrame_ += count;
        }
    }
    return written;
}

int64_t SongRenderer::seekToTick(int64_t tick) {
    if (mixer_.replayer == nullptr) return -1;
    Replayer& replayer = *mixer_.replayer;
    pcmValid_ = 0;
    pcmCursor_ = 0;
    ticksInBuffer_ = 0;
    lastPassDone_ = false;
    if (tracker_) tracker_->reset();
    // An empty song stays ended and is always placed at tick 0.
    if (end_ != RenderEnd::EmptySong) end_ = RenderEnd::NotEnded;
    const int64_t target = end_ == RenderEnd::EmptySong ? 0 : std::max<int64_t>(tick, 0);
    const int32_t multiplier = std::max(replayer.module.speedMultiplier, 1);
    const BufferLayout layout = mixer_.bufferLayout(multiplier);
    const int64_t whole = target - target % layout.ticks;
    int64_t ran = -1;
    // Checkpoints pay off only for targets at least one checkpoint interval in. Shorter seeks
    // simply replay from the start.
    if (useCheckpoints_ && whole >= SeekIndex::checkpointInterval(multiplier) && prepareSeeks()) {
        // From the last checkpoint before the target, or before the end of the last pass
        // when that comes first (the tick gate then ends the stream there).
        int64_t aim = whole;
        const int64_t end = tracker_ && settings_.loops > 0 ? seekIndex_.passEndTick(settings_.loops) : -1;
        // Aiming at the pass end lets the gate refuse there, as an uninterrupted stream would.
        if (end >= 0 && end < aim) aim = end;
        SongPlace last{};
        const int64_t at = seekIndex_.restore(mixer_, replayer, tracker_.get(), aim, last.position, last.row);
        if (at >= 0) {
            lastPlace_ = last;
            // restore returns the tick it landed on, and the rest up to the boundary is skipped
            // tick by tick.
            ran = at + mixer_.skipTicks(whole - at);
            if (ran == whole) mixer_.pendingBufferOffset = layout.tickStart(static_cast<int32_t>(target % layout.ticks));
        }
    }
    // The song and its subsong number were accepted by start, so this cannot fail.
    if (ran < 0) ran = placeStream(mixer_, replayer, settings_.subsong, startNoiseSeed_, target);
    if (end_ == RenderEnd::EmptySong) {
        streamFrame_ = 0;
    } else if (lastPassDone_) {
        // The song ended before the target; the stream ends where the refused tick starts.
        streamFrame_ = streamSamplesBeforeTick(ran, settings_.sampleRate, multiplier);
    } else {
        streamFrame_ = streamSamplesBeforeTick(ran, settings_.sampleRate, multiplier);
        // The target's buffer is rendered now, so streamFrame_ can include the frames it leaves
        // out. When there is no offset, the next read renders it.
        if (mixer_.pendingBufferOffset > 0) {
            renderNextBuffer();
            streamFrame_ += pcmCursor_;
        }
    }
    return streamFrame_;
}

bool SongRenderer::prepareSeeks() {
    if (mixer_.replayer == nullptr || end_ == RenderEnd::EmptySong) return false;
    Replayer& replayer = *mixer_.replayer;
    if (seekIndex_.covers(mixer_, replayer, settings_.subsong, startNoiseSeed_)) return true;
    // Building plays the stream from its start: the stream's own place is put back after.
    PlaySnapshot saved;
    if (!capturePlayState(replayer, saved)) return false;
    int32_t positions[kVoiceCount];
    std::copy(mixer_.samplePositions, mixer_.samplePositions + kVoiceCount, positions);
    const int32_t pending = mixer_.pendingBufferOffset;
    // Thirty minutes of song time in ticks, so the build stops even for a song that never repeats.
    const int64_t limit = int64_t{kSeekIndexSeconds} * ticksPerSecondOf(replayer.module);
    const bool built = seekIndex_.build(mixer_, replayer, settings_.subsong, startNoiseSeed_, limit);
    restorePlayState(replayer, saved);
    std::copy(positions, positions + kVoiceCount, mixer_.samplePositions);
    mixer_.pendingBufferOffset = pending;
    // The Mixer is handed the borrowed Replayer again after the build.
    mixer_.replayer = &replayer;
    return built;
}

int64_t SongRenderer::seekToSeconds(double seconds) {
    if (mixer_.replayer == nullptr) return -1;
    return seekToTick(tickAtOrAfter(seconds, settings_.sampleRate, mixer_.replayer->module.speedMultiplier));
}

void SongRenderer::setInterpolation(bool interpolate) {
    settings_.interpolate = interpolate;
    mixer_.setIntParam(kInterpolationParam, interpolate ? 1 : 0);
}

void SongRenderer::setOutputVolume(int32_t volume) {
    settings_.outputVolume = std::clamp(volume, 0, 255);
}

int SongRenderer::setStereoSeparation(int32_t percent) {
    // The renderer's setting changes only when the Mixer accepted the value.
    if (mixer_.setIntParam(kStereoSeparationParam, percent) != 1) return 0;
    settings_.stereoSeparation = percent;
    return 1;
}

void SongRenderer::setLoops(int32_t loops) { settings_.loops = loops; }

SongRenderer::SongPlace SongRenderer::currentPlace() const {
    const int32_t recorded = std::min(ticksInBuffer_, kMaxTicksPerBuffer);
    // While frames of the current buffer remain, the answer is the place of the tick whose span
    // holds the next frame. It is clamped to the last recorded tick because a refused tick leaves
    // the buffer's later ticks unrecorded.
    if (pcmCursor_ < pcmValid_ && recorded > 0) {
        const int32_t multiplier = mixer_.replayer ? mixer_.replayer->module.speedMultiplier : 1;
        const int32_t tick = mixer_.bufferLayout(multiplier).tickAt(pcmCursor_);
        return tickPlaces_[std::min(tick, recorded - 1)];
    }
    if (mixer_.replayer == nullptr) return {};
    // After an end (other than an empty song), the place is the last tick that ran.
    if (lastPassDone_ || (end_ != RenderEnd::NotEnded && end_ != RenderEnd::EmptySong)) return lastPlace_;
    // Between buffers the Replayer stands right before the tick of the next frame.
    return placeOf(*mixer_.replayer);
}

SongRenderer::SongPlace SongRenderer::placeOf(const Replayer& replayer) {
    SongPlace place{replayer.position, replayer.row, {}};
    // Levels are taken as the previous tick left the voices, the state the mix of the following
    // frames starts from.
    for (int32_t v = 0; v < kVoiceCount; ++v) place.levels[v] = mixedVolumeOf(replayer.voices[v]);
    return place;
}

}  // namespace zirpel
