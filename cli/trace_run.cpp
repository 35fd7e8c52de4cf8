// The engine trace: one line per replay tick with the song position and, per voice, what
// the mixer is handed (volume, period and a CRC-32 of the looped wave with its guard byte).
// Outside checks compare it line by line with reference traces, so its format is fixed:
//   <tick> <position> <row> <tempo> then, for voices 0..3, " <mixVolume> <mixPeriod> <crc>"
// with the CRC as 8 lowercase hex digits. Nothing else goes to standard output.
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>

#include "cli/crc32.h"
#include "cli/runs.h"
#include "cli/song_inputs.h"
#include "files/module_file.h"
#include "module/module_loader.h"
#include "mix/render.h"
#include "replay/engine.h"

namespace zirpel {

namespace {

static_assert(offsetof(VoiceState, waveBufferGuard) == offsetof(VoiceState, waveBuffer) + kWaveBufferBytes,
              "the guard byte must follow the wave buffer directly");
constexpr size_t kTracedWaveBytes = kWaveBufferBytes + 1;

// Collects lines in a large block and writes it out whole: a trace can run to millions
// of lines, and stdio's per-call overhead would dominate.
class TraceWriter {
public:
    explicit TraceWriter(FILE* out) : out_(out) {}
    ~TraceWriter() { flush(); }

    void putChar(char c) { buffer_[used_++] = c; }

    void putNumber(int64_t value) {
        char digits[24];
        int count = 0;
        uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
        do {
            digits[count++] = static_cast<char>('0' + magnitude % 10);
            magnitude /= 10;
        } while (magnitude != 0);
        if (value < 0) putChar('-');
        while (count > 0) putChar(digits[--count]);
    }

    void putHex32(uint32_t value) {
        static const char kHexDigits[] = "0123456789abcdef";
        for (int shift = 28; shift >= 0; shift -= 4) putChar(kHexDigits[(value >> shift) & 0xFu]);
    }

    // Ends a line; writes the block out when the next line might not fit.
    void endLine() {
        putChar('\n');
        if (used_ > sizeof buffer_ - kLongestLine) flush();
    }

    bool failed() const { return failed_; }
    // The write failed because nobody reads the other end of the pipe any more.
    bool readerGone() const { return readerGone_; }

    void flush() {
        if (used_ != 0 && !failed_ && std::fwrite(buffer_, 1, used_, out_) != used_) {
            failed_ = true;
            readerGone_ = errno == EPIPE;
        }
        used_ = 0;
    }

private:
    // 20 + 3 x 11 for the song fields, 4 x (2 x 12 + 9) for the voices, and the newline.
    static constexpr size_t kLongestLine = 256;
    FILE* out_;
    char buffer_[1 << 16];
    size_t used_ = 0;
    bool failed_ = false;
    bool readerGone_ = false;
};

// Most ticks refill a voice's buffer with the same wave; remembering the last buffer and
// its CRC skips recomputing it then.
struct WaveFingerprint {
    int8_t bytes[kTracedWaveBytes] = {};
    uint32_t crc = crc32(bytes, kTracedWaveBytes);

    uint32_t of(const VoiceState& voice) {
        if (std::memcmp(bytes, voice.waveBuffer, kTracedWaveBytes) != 0) {
            std::memcpy(bytes, voice.waveBuffer, kTracedWaveBytes);
            crc = crc32(bytes, kTracedWaveBytes);
        }
        return crc;
    }
};

}  // namespace

int runTrace(const PlaybackSettings& settings, const RunOptions& options) {
    auto loaded = std::make_unique<LoadedSong>();
    std::string reason;
    if (!loadSong(*loaded, settings.path, reason)) {
        reportError(shownName(settings.path), reason);
        return 2;
    }
    Replayer* const replayer = &loaded->replayer;
    if (options.subsong > loaded->module.subsongCount()) {
        reportError(shownName(settings.path), missingSubsong(options.subsong, loaded->module.subsongCount()));
        return 2;
    }
    startSubsong(*replayer, options.subsong);
    // A later start traces from the first tick at or after it; the ticks before run unseen
    // and the count goes on from there, as the song's own time.
    const int64_t firstTick = options.startSeconds > 0.0
                                  ? tickAtOrAfter(options.startSeconds, settings.sampleRate, replayer->module.speedMultiplier)
                                  : 0;
    for (int64_t tick = 0; tick < firstTick; ++tick) playTick(*replayer);

    auto fingerprints = std::make_unique<WaveFingerprint[]>(kVoiceCount);
    auto writer = std::make_unique<TraceWriter>(stdout);
    for (int64_t tick = firstTick; tick < firstTick + options.traceTicks && !writer->failed(); ++tick) {
        playTick(*replayer);
        writer->putNumber(tick);
        writer->putChar(' ');
        writer->putNumber(replayer->position);
        writer->putChar(' ');
        writer->putNumber(replayer->row);
        writer->putChar(' ');
        writer->putNumber(replayer->tempo);
        for (int32_t v = 0; v < kVoiceCount; ++v) {
            const VoiceState& voice = replayer->voices[v];
            writer->putChar(' ');
            writer->putNumber(voice.mixVolume);
            writer->putChar(' ');
            writer->putNumber(voice.mixPeriod);
            writer->putChar(' ');
            writer->putHex32(fingerprints[v].of(voice));
        }
        writer->endLine();
    }
    writer->flush();  // the last block
    bool readerGone = writer->readerGone();
    errno = 0;
    if (std::fflush(stdout) != 0 && errno == EPIPE) readerGone = true;
    // Whoever read the trace (zirpel --trace=... | head) has stopped listening: that ends it.
    if (readerGone) return 0;
    if (std::ferror(stdout)) {
        std::fprintf(stderr, "zirpel: cannot write the trace\n");
        return 2;
    }
    return 0;
}

}  // namespace zirpel
