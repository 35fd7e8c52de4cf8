#include "module/module_loader.h"

#include <cstring>
#include <new>

namespace zirpel {

Module::~Module() { releaseModule(*this); }

namespace {

// Allocates `count` value-initialised elements; null on failure (and for count 0 a valid,
// empty block, so that "absent" always means "not allocated yet").
template <typename T>
T* allocateArray(int32_t count) {
    return new (std::nothrow) T[count > 0 ? count : 1]();
}

// Copies the zero-terminated text at `offset` into a new block. A text that is not ended
// within the data ends at the end of the data; an offset at or beyond the data gives an
// empty text.
char* copyText(const uint8_t* bytes, int32_t count, int32_t offset) {
    int32_t length = 0;
    if (offset < count) {
        const void* end = std::memchr(bytes + offset, 0, static_cast<size_t>(count - offset));
        length = end ? static_cast<int32_t>(static_cast<const uint8_t*>(end) - (bytes + offset)) : count - offset;
    }
    char* text = new (std::nothrow) char[length + 1];
    if (!text) return nullptr;
    if (length > 0) std::memcpy(text, bytes + offset, static_cast<size_t>(length));
    text[length] = '\0';
    return text;
}

// Moves the names cursor past the text at `offset` and its terminating zero byte.
int32_t skipText(const uint8_t* bytes, int32_t count, int32_t offset) {
    while (offset < count && bytes[offset] != 0) ++offset;
    return offset < count ? offset + 1 : count;
}

int32_t read16(const uint8_t* bytes) { return (bytes[0] << 8) | bytes[1]; }

// Reads records front to back and refuses any record that does not lie wholly in the data.
class Reader {
public:
    Reader(const uint8_t* bytes, int32_t count) : bytes_(bytes), count_(count) {}
    // Returns the next `size` bytes and advances, or null when they are not all there.
    const uint8_t* take(int32_t size) {
        if (size > count_ - position_) return nullptr;
        const uint8_t* record = bytes_ + position_;
        position_ += size;
        return record;
    }
    void skipTo(int32_t position) { position_ = position; }

private:
    const uint8_t* bytes_;
    int32_t count_;
    int32_t position_ = 0;
};

void decodeRow(const uint8_t* b, TrackRow& row) {
    row.note = (b[0] >> 2) & 0x3F;
    row.instrument = ((b[0] & 0x03) << 4) | (b[1] >> 4);
    row.command = b[1] & 0x0F;
    row.parameter = b[2];
}

void decodeInstrumentHeader(const uint8_t* b, Instrument& instrument) {
    instrument.volume = b[0];
    instrument.waveLength = b[1] & 0x07;
    instrument.envelope.attackTicks = b[2];
    instrument.envelope.attackVolume = b[3];
    instrument.envelope.decayTicks = b[4];
    instrument.envelope.decayVolume = b[5];
    instrument.envelope.sustainTicks = b[6];
    instrument.envelope.releaseTicks = b[7];
    instrument.envelope.releaseVolume = b[8];
    instrument.filterLower = b[12] & 0x7F;
    instrument.vibratoDelay = b[13];
    instrument.hardCutRelease = (b[14] >> 7) & 1;
    instrument.hardCutTicks = (b[14] >> 4) & 0x07;
    instrument.vibratoDepth = b[14] & 0x0F;
    instrument.vibratoSpeed = b[15];
    instrument.squareLower = b[16];
    instrument.squareUpper = b[17];
    instrument.squareSpeed = b[18];
    instrument.filterUpper = b[19] & 0x7F;
    instrument.filterSpeed = (b[1] >> 3) + 32 * ((b[12] >> 7) & 1) + 64 * ((b[19] >> 7) & 1);
    instrument.sequence.speed = b[20];
    instrument.sequence.length = b[21];
}

void decodeStep(const uint8_t* b, SequenceStep& step) {
    step.command[1] = (b[0] >> 5) & 0x07;
    step.command[0] = (b[0] >> 2) & 0x07;
    step.waveform = ((b[0] & 0x03) << 1) | (b[1] >> 7);
    step.fixedNote = (b[1] >> 6) & 1;
    step.note = b[1] & 0x3F;
    step.parameter[0] = b[2];
    step.parameter[1] = b[3];
}

// How long a pipe may keep us waiting for its next bytes before the load gives up.
}  // namespace

int parseModule(Module& module, const uint8_t* bytes, int32_t count) {
    // A read that fills the whole buffer may have cut the file short.
    if (count < kModuleHeaderBytes || count >= kModuleReadBufferBytes) return 0;
    if (bytes[0] != 'T' || bytes[1] != 'H' || bytes[2] != 'X') return 0;
    module.revision = bytes[3];
    if (module.revision > 1) return 0;

    const int32_t titleOffset = read16(bytes + 4);
    module.title = copyText(bytes, count, titleOffset);
    if (!module.title) return 0;
    int32_t namesCursor = skipText(bytes, count, titleOffset);

    const bool trackZeroStored = (bytes[6] & 0x80) == 0;
    module.speedMultiplier = ((bytes[6] >> 5) & 0x03) + 1;
    module.positionCount = ((bytes[6] & 0x0F) << 8) | bytes[7];
    module.restartPosition = read16(bytes + 8);
    module.trackLength = bytes[10];
    module.highestTrack = bytes[11];
    module.instrumentCount = bytes[12];
    module.subsongCount = bytes[13];

    Reader reader(bytes, count);
    reader.skipTo(kModuleHeaderBytes);

    module.subsongs = allocateArray<int32_t>(module.subsongCount);
    if (!module.subsongs) return 0;
    for (int32_t i = 0; i < module.subsongCount; ++i) {
        const uint8_t* entry = reader.take(2);
        if (!entry) return 0;
        module.subsongs[i] = read16(entry);
    }

    module.positions = allocateArray<PositionEntry>(module.positionCount);
    if (!module.positions) return 0;
    for (int32_t p = 0; p < module.positionCount; ++p) {
        for (int voice = 0; voice < 4; ++voice) {
            const uint8_t* pair = reader.take(2);
            if (!pair) return 0;
            module.positions[p].track[voice] = pair[0];
            module.positions[p].transpose[voice] = static_cast<int8_t>(pair[1]);
        }
    }

    // The table itself is null-filled first, so a failure part way leaves it releasable.
    module.tracks = allocateArray<TrackRow*>(module.highestTrack + 1);
    if (!module.tracks) return 0;
    for (int32_t t = 0; t <= module.highestTrack; ++t) {
        module.tracks[t] = allocateArray<TrackRow>(module.trackLength);
        if (!module.tracks[t]) return 0;
        if (t == 0 && !trackZeroStored) continue;  // all-zero rows, nothing stored
        for (int32_t r = 0; r < module.trackLength; ++r) {
            const uint8_t* row = reader.take(3);
            if (!row) return 0;
            decodeRow(row, module.tracks[t][r]);
        }
    }

    module.instruments = allocateArray<Instrument>(module.instrumentCount + 1);
    if (!module.instruments) return 0;
    for (int32_t i = 1; i <= module.instrumentCount; ++i) {
        Instrument& instrument = module.instruments[i];
        instrument.name = copyText(bytes, count, namesCursor);
        if (!instrument.name) return 0;
        namesCursor = skipText(bytes, count, namesCursor);

        const uint8_t* header = reader.take(22);
        if (!header) return 0;
        decodeInstrumentHeader(header, instrument);
        instrument.sequence.steps = allocateArray<SequenceStep>(instrument.sequence.length);
        if (!instrument.sequence.steps) return 0;
        for (int32_t s = 0; s < instrument.sequence.length; ++s) {
            const uint8_t* step = reader.take(4);
            if (!step) return 0;
            decodeStep(step, instrument.sequence.steps[s]);
        }
    }
    return 1;
}

void releaseModule(Module& module) {
    delete[] module.title;
    if (module.instruments) {
        for (int32_t i = 1; i <= module.instrumentCount; ++i) {
            delete[] module.instruments[i].name;
            delete[] module.instruments[i].sequence.steps;
        }
        delete[] module.instruments;
    }
    if (module.tracks) {
        for (int32_t t = 0; t <= module.highestTrack; ++t) delete[] module.tracks[t];
        delete[] module.tracks;
    }
    delete[] module.positions;
    delete[] module.subsongs;
    module.title = nullptr;
    module.instruments = nullptr;
    module.tracks = nullptr;
    module.positions = nullptr;
    module.subsongs = nullptr;
    module.restartPosition = 0;
    module.positionCount = 0;
    module.trackLength = 0;
    module.highestTrack = 0;
    module.instrumentCount = 0;
    module.subsongCount = 0;
    module.revision = 0;
    module.speedMultiplier = 0;
}

}  // namespace zirpel
