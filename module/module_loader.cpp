/*
 * Decodes the bytes of an AHX module into the Module records. parseModule checks the size of the
 * data, decodes into a fresh local Module, and moves it into the caller's Module only when
 * decoding succeeds. decodeModule reads the header fields at fixed offsets. It then uses a Reader
 * to take, in file order, the subsong list, the position list, the tracks and each instrument with
 * its step sequence, and it returns a distinct error for whichever list the data end inside.
 * Instrument names come from a second cursor that starts just after the title text and runs
 * independently of the Reader.
 */
#include "module/module_loader.h"

#include <cstring>
#include <new>
#include <utility>

namespace zirpel {

namespace {

// The zero-terminated text at `offset`. A text that is not ended within the data ends at
// the end of the data; an offset at or beyond the data gives an empty text.
std::string textAt(const uint8_t* bytes, int32_t count, int32_t offset) {
    // The memchr search is bounded by the bytes left. With count 10, offset 7 and no zero byte in
    // bytes 7..9, the text is those 3 bytes.
    if (offset >= count) return std::string();
    const auto* start = reinterpret_cast<const char*>(bytes + offset);
    const void* end = std::memchr(start, 0, static_cast<size_t>(count - offset));
    const size_t length = end ? static_cast<size_t>(static_cast<const char*>(end) - start)
                              : static_cast<size_t>(count - offset);
    return std::string(start, length);
}

// Moves the names cursor past the text at `offset` and its terminating zero byte.
int32_t skipText(const uint8_t* bytes, int32_t count, int32_t offset) {
    while (offset < count && bytes[offset] != 0) ++offset;
    // When no terminator is found the cursor lands on count, so every later name read through
    // textAt comes back empty.
    return offset < count ? offset + 1 : count;
}

// Big-endian: the bytes 0x01, 0x02 give 258.
int32_t read16(const uint8_t* bytes) { return (bytes[0] << 8) | bytes[1]; }

// Reads records front to back and refuses any record that does not lie wholly in the data.
class Reader {
public:
    Reader(const uint8_t* bytes, int32_t count) : bytes_(bytes), count_(count) {}
    // Returns the next `size` bytes and advances, or null when they are not all there.
    const uint8_t* take(int32_t size) {
        // Compares against the bytes remaining instead of computing position_ + size, so the check
        // cannot overflow.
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
    // A row packs into 3 bytes. For b[0] = 0x25 and b[1] = 0x3C, the note is 0x25 >> 2 = 9, the
    // instrument is (1 << 4) | 3 = 19, and the command is 12.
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
    // filterSpeed is rebuilt from the five high bits of byte 1 plus the top bits of bytes 12 and
    // 19 as values 32 and 64, which gives a range of 0..127. For example, b[1] = 0x18, b[12] =
    // 0x80 and b[19] = 0x80 give 3 + 32 + 64 = 99.
    instrument.filterSpeed = (b[1] >> 3) + 32 * ((b[12] >> 7) & 1) + 64 * ((b[19] >> 7) & 1);
    instrument.sequence.speed = b[20];
}

void decodeStep(const uint8_t* b, SequenceStep& step) {
    step.command[1] = (b[0] >> 5) & 0x07;
    step.command[0] = (b[0] >> 2) & 0x07;
    // The 3-bit waveform spans bytes: its two high bits are the low bits of byte 0 and its low bit
    // is the top bit of byte 1.
    step.waveform = ((b[0] & 0x03) << 1) | (b[1] >> 7);
    step.fixedNote = (b[1] >> 6) & 1;
    step.note = b[1] & 0x3F;
    step.parameter[0] = b[2];
    step.parameter[1] = b[3];
}

// Decodes into `module` (empty on entry); stops at the first refused record.
ModuleError decodeModule(Module& module, const uint8_t* bytes, int32_t count) {
    // parseModule refuses data shorter than the header, so the fixed reads of bytes 0..13 stay
    // inside the data.
    if (bytes[0] != 'T' || bytes[1] != 'H' || bytes[2] != 'X') return ModuleError::NoSignature;
    module.revision = bytes[3];
    if (module.revision > 1) return ModuleError::UnknownRevision;

    const int32_t titleOffset = read16(bytes + 4);
    module.title = textAt(bytes, count, titleOffset);
    // Instrument names follow the title as consecutive zero-terminated texts, so this cursor is
    // advanced once per instrument in index order.
    int32_t namesCursor = skipText(bytes, count, titleOffset);

    // A set top bit in byte 6 means track 0 has no rows in the file. Bits 5..6 hold the speed
    // multiplier minus one, which gives 1..4, and the low nibble with byte 7 forms a 12-bit
    // position count.
    const bool trackZeroStored = (bytes[6] & 0x80) == 0;
    module.speedMultiplier = ((bytes[6] >> 5) & 0x03) + 1;
    const int32_t positionCount = ((bytes[6] & 0x0F) << 8) | bytes[7];
    module.restartPosition = read16(bytes + 8);
    module.trackLength = bytes[10];
    // The stored byte is the highest track number, so there is always at least one track.
    const int32_t trackCount = bytes[11] + 1;
    const int32_t instrumentCount = bytes[12];
    const int32_t subsongCount = bytes[13];

    Reader reader(bytes, count);
    // The records start right after the fixed header, whatever the title offset points at.
    reader.skipTo(kModuleHeaderBytes);

    module.subsongs.resize(static_cast<size_t>(subsongCount));
    for (int32_t& start : module.subsongs) {
        const uint8_t* entry = reader.take(2);
        if (!entry) return ModuleError::CutInSubsongs;
        start = read16(entry);
    }

    module.positions.resize(static_cast<size_t>(positionCount));
    for (PositionEntry& position : module.positions) {
        for (int voice = 0; voice < 4; ++voice) {
            const uint8_t* pair = reader.take(2);
            if (!pair) return ModuleError::CutInPositions;
            position.track[voice] = pair[0];
            // The int8_t cast sign-extends the transpose, so 0xFE becomes -2.
            position.transpose[voice] = static_cast<int8_t>(pair[1]);
        }
    }

    module.tracks.resize(static_cast<size_t>(trackCount));
    for (int32_t t = 0; t < trackCount; ++t) {
        std::vector<TrackRow>& rows = module.tracks[static_cast<size_t>(t)];
        rows.resize(static_cast<size_t>(module.trackLength));
        // resize has already value-initialized these rows, so track 0 reads as all zeros without
        // consuming any bytes.
        if (t == 0 && !trackZeroStored) continue;  // all-zero rows, nothing stored
        for (TrackRow& row : rows) {
            const uint8_t* stored = reader.take(3);
            if (!stored) return ModuleError::CutInTracks;
            decodeRow(stored, row);
        }
    }

    // One extra slot so that instrument numbers index directly; entry 0 stays default-constructed.
    module.instruments.resize(static_cast<size_t>(instrumentCount) + 1);
    for (int32_t i = 1; i <= instrumentCount; ++i) {
        Instrument& instrument = module.instruments[static_cast<size_t>(i)];
        instrument.name = textAt(bytes, count, namesCursor);
        namesCursor = skipText(bytes, count, namesCursor);

        const uint8_t* header = reader.take(22);
        if (!header) return ModuleError::CutInInstruments;
        decodeInstrumentHeader(header, instrument);
        // Byte 21 of the 22-byte header is the number of 4-byte steps that follow.
        instrument.sequence.steps.resize(header[21]);
        for (SequenceStep& step : instrument.sequence.steps) {
            const uint8_t* stored = reader.take(4);
            if (!stored) return ModuleError::CutInSteps;
            decodeStep(stored, step);
        }
    }
    return ModuleError::None;
}

}  // namespace

const char* moduleErrorText(ModuleError error) {
    switch (error) {
        case ModuleError::None: return "no error";
        case ModuleError::TooShort: return "too short for a module (less than 14 bytes)";
        case ModuleError::TooLong: return "too long for a module (64 KiB or more)";
        case ModuleError::NoSignature: return "not an AHX module (no \"THX\" signature)";
        case ModuleError::UnknownRevision: return "unsupported module revision (0 and 1 are known)";
        case ModuleError::CutInSubsongs: return "truncated module: the data end inside the subsong list";
        case ModuleError::CutInPositions: return "truncated module: the data end inside the position list";
        case ModuleError::CutInTracks: return "truncated module: the data end inside the track data";
        case ModuleError::CutInInstruments: return "truncated module: the data end inside an instrument";
        case ModuleError::CutInSteps: return "truncated module: the data end inside an instrument's step sequence";
        case ModuleError::OutOfMemory: return "not enough memory for the module";
    }
    return "unknown error";
}

ModuleError parseModule(Module& module, const uint8_t* bytes, int32_t count) {
    // Reset first, so every refusal, including a failed decode, leaves the caller with an empty
    // Module.
    module = Module{};
    if (bytes == nullptr || count < kModuleHeaderBytes) return ModuleError::TooShort;
    // A read that fills the whole buffer may have cut the file short.
    if (count >= kModuleReadBufferBytes) return ModuleError::TooLong;
    try {
        Module decoded;
        const ModuleError error = decodeModule(decoded, bytes, count);
        // A failed decode discards the partly filled local Module instead of handing it over.
        if (error == ModuleError::None) module = std::move(decoded);
        return error;
    } catch (const std::bad_alloc&) {
        return ModuleError::OutOfMemory;
    }
}

}  // namespace zirpel
