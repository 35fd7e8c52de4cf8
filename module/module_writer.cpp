/*
 * Converts a Song into module bytes, turns a loaded Module back into a Song, and writes the bytes
 * to a file. writeModule emits, in order, the header, the subsong list, the positions, the track
 * rows, each instrument's 22 header bytes plus four bytes per step, and finally a names block. The
 * names block's start is only known after everything before it is written, so header bytes 4 and 5
 * get a placeholder that is patched afterwards. Every helper appends to the same vector and cuts
 * each value to the bits of its field.
 */
#include "module/module_writer.h"

#include <algorithm>
#include <cstdio>

namespace zirpel {

namespace {

// Only the low 8 bits survive, so 300 is written as 44 and -1 as 0xFF.
void put8(std::vector<uint8_t>& out, int32_t value) { out.push_back(static_cast<uint8_t>(value & 0xFF)); }

// Big-endian, high byte first: 0x1234 becomes 0x12 then 0x34. Only the low 16 bits are kept.
void put16(std::vector<uint8_t>& out, int32_t value) {
    put8(out, value >> 8);
    put8(out, value);
}

// Each text ends with a zero byte. Characters after an embedded zero are dropped, because that
// zero would end the stored text anyway.
void putText(std::vector<uint8_t>& out, const std::string& text) {
    for (char c : text) {
        if (c == '\0') break;  // a zero byte would end the text early
        out.push_back(static_cast<uint8_t>(c));
    }
    out.push_back(0);
}

void putRow(std::vector<uint8_t>& out, const TrackRow& row) {
    // Three bytes: 6 bits of note, 6 bits of instrument split 2 high and 4 low, 4 bits of command,
    // then the parameter. For note 25, instrument 0x13, command 0xC and parameter 0x40 this gives
    // 0x65, 0x3C, 0x40.
    put8(out, ((row.note & 0x3F) << 2) | ((row.instrument >> 4) & 0x03));
    put8(out, ((row.instrument & 0x0F) << 4) | (row.command & 0x0F));
    put8(out, row.parameter);
}

void putInstrument(std::vector<uint8_t>& out, const SongInstrument& instrument) {
    // The 7 filter-speed bits are spread over three bytes: the low 5 go in the top of header byte
    // 2, bit 5 in the top bit of byte 13, and bit 6 in the top bit of byte 20. For 0x6A these are
    // 10 (written as 80), then 1 and 1.
    const int32_t filterSpeed = instrument.filterSpeed & 0x7F;
    // The step count is a single byte, so steps past the 255th are not written.
    const int32_t steps = static_cast<int32_t>(std::min<size_t>(instrument.steps.size(), 255));
    put8(out, instrument.volume);
    put8(out, ((filterSpeed & 0x1F) << 3) | (instrument.waveLength & 0x07));
    put8(out, instrument.envelope.attackTicks);
    put8(out, instrument.envelope.attackVolume);
    put8(out, instrument.envelope.decayTicks);
    put8(out, instrument.envelope.decayVolume);
    put8(out, instrument.envelope.sustainTicks);
    put8(out, instrument.envelope.releaseTicks);
    put8(out, instrument.envelope.releaseVolume);
    // Header bytes 10 to 12 are always written as zero.
    put8(out, 0);
    put8(out, 0);
    put8(out, 0);
    put8(out, (((filterSpeed >> 5) & 1) << 7) | (instrument.filterLower & 0x7F));
    put8(out, instrument.vibratoDelay);
    put8(out, ((instrument.hardCutRelease & 1) << 7) | ((instrument.hardCutTicks & 0x07) << 4) |
                  (instrument.vibratoDepth & 0x0F));
    put8(out, instrument.vibratoSpeed);
    put8(out, instrument.squareLower);
    put8(out, instrument.squareUpper);
    put8(out, instrument.squareSpeed);
    put8(out, (((filterSpeed >> 6) & 1) << 7) | (instrument.filterUpper & 0x7F));
    put8(out, instrument.sequenceSpeed);
    put8(out, steps);
    for (int32_t s = 0; s < steps; ++s) {
        const SequenceStep& step = instrument.steps[static_cast<size_t>(s)];
        // Four bytes per step. Byte one holds command[1] in bits 5 to 7, command[0] in bits 2 to
        // 4, and the waveform's two high bits. Byte two holds the waveform's low bit in bit 7,
        // fixedNote in bit 6 and the note in bits 0 to 5.
        put8(out, ((step.command[1] & 0x07) << 5) | ((step.command[0] & 0x07) << 2) | ((step.waveform >> 1) & 0x03));
        put8(out, ((step.waveform & 1) << 7) | ((step.fixedNote & 1) << 6) | (step.note & 0x3F));
        put8(out, step.parameter[0]);
        put8(out, step.parameter[1]);
    }
}

}  // namespace

std::vector<uint8_t> writeModule(const Song& song) {
    // Each count is capped at its field width: positions at 12 bits (4095), and the highest track,
    // instruments and subsongs at one byte. An empty track list is written as highest track 0.
    const int32_t positionCount = static_cast<int32_t>(std::min<size_t>(song.positions.size(), 4095));
    const int32_t highestTrack =
        song.tracks.empty() ? 0 : static_cast<int32_t>(std::min<size_t>(song.tracks.size() - 1, 255));
    const int32_t instrumentCount = static_cast<int32_t>(std::min<size_t>(song.instruments.size(), 255));
    const int32_t subsongCount = static_cast<int32_t>(std::min<size_t>(song.subsongs.size(), 255));
    const int32_t trackLength = song.trackLength & 0xFF;

    std::vector<uint8_t> out;
    out.reserve(4096);
    for (char c : {'T', 'H', 'X'}) put8(out, c);
    put8(out, song.revision);
    put16(out, 0);  // title offset, filled in once the data are written
    // Bit 7 is set when track 0 is left out. Bits 5 and 6 hold speedMultiplier minus 1, and the
    // low nibble holds the position count's high bits. For 300 positions (0x12C) at multiplier 2
    // with track 0 stored, this byte is 0x21 and the next one is 0x2C.
    put8(out, (song.storeTrackZero ? 0 : 0x80) | (((song.speedMultiplier - 1) & 0x03) << 5) |
                  ((positionCount >> 8) & 0x0F));
    put8(out, positionCount);
    put16(out, song.restartPosition);
    put8(out, trackLength);
    put8(out, highestTrack);
    put8(out, instrumentCount);
    put8(out, subsongCount);

    for (int32_t i = 0; i < subsongCount; ++i) put16(out, song.subsongs[static_cast<size_t>(i)]);
    for (int32_t p = 0; p < positionCount; ++p) {
        const PositionEntry& entry = song.positions[static_cast<size_t>(p)];
        // Eight bytes per position: a track and a transpose for each of the four voices. A
        // negative transpose is stored as its two's-complement byte.
        for (int voice = 0; voice < 4; ++voice) {
            put8(out, entry.track[voice]);
            put8(out, entry.transpose[voice]);
        }
    }
    // Every track from 0 to highestTrack is written with exactly trackLength rows of three bytes.
    // Rows and tracks missing from the song are written as empty TrackRow values, and tracks past
    // number 255 are never written.
    for (int32_t t = 0; t <= highestTrack; ++t) {
        if (t == 0 && !song.storeTrackZero) continue;
        // A reference cannot bind to a track beyond the list, so this lasting empty list stands in
        // for those tracks.
        static const std::vector<TrackRow> kNoRows;
        const std::vector<TrackRow>& rows = static_cast<size_t>(t) < song.tracks.size() ? song.tracks[static_cast<size_t>(t)] : kNoRows;
        for (int32_t r = 0; r < trackLength; ++r) {
            putRow(out, static_cast<size_t>(r) < rows.size() ? rows[static_cast<size_t>(r)] : TrackRow{});
        }
    }
    for (int32_t i = 0; i < instrumentCount; ++i) putInstrument(out, song.instruments[static_cast<size_t>(i)]);

    // The title offset is patched into bytes 4 and 5, big-endian.
    const size_t titleOffset = out.size();
    out[4] = static_cast<uint8_t>(titleOffset >> 8);
    out[5] = static_cast<uint8_t>(titleOffset);
    putText(out, song.title);
    // Names follow the title in instrument order, and only for the instruments that were written.
    for (int32_t i = 0; i < instrumentCount; ++i) putText(out, song.instruments[static_cast<size_t>(i)].name);
    return out;
}

// The module's instrument 0 is skipped: copying starts at index 1, so song.instruments[0] holds
// instrument 1. storeTrackZero keeps its default of true, so writing the result stores track 0 in
// full.
Song songFromModule(const Module& module) {
    Song song;
    song.title = module.title;
    song.revision = module.revision;
    song.speedMultiplier = module.speedMultiplier;
    song.restartPosition = module.restartPosition;
    song.trackLength = module.trackLength;
    song.subsongs = module.subsongs;
    song.positions = module.positions;
    song.tracks = module.tracks;
    for (int32_t i = 1; i <= module.instrumentCount(); ++i) {
        const Instrument& source = module.instruments[static_cast<size_t>(i)];
        SongInstrument instrument;
        instrument.name = source.name;
        instrument.volume = source.volume;
        instrument.waveLength = source.waveLength;
        instrument.envelope = source.envelope;
        instrument.filterLower = source.filterLower;
        instrument.filterUpper = source.filterUpper;
        instrument.filterSpeed = source.filterSpeed;
        instrument.squareLower = source.squareLower;
        instrument.squareUpper = source.squareUpper;
        instrument.squareSpeed = source.squareSpeed;
        instrument.vibratoDelay = source.vibratoDelay;
        instrument.vibratoDepth = source.vibratoDepth;
        instrument.vibratoSpeed = source.vibratoSpeed;
        instrument.hardCutRelease = source.hardCutRelease;
        instrument.hardCutTicks = source.hardCutTicks;
        instrument.sequenceSpeed = source.sequence.speed;
        instrument.steps = source.sequence.steps;
        song.instruments.push_back(instrument);
    }
    return song;
}

// A failed open returns false before anything is written. After a short write the file is still
// closed, and a failed close also counts as failure.
bool writeModuleFile(const Song& song, const std::string& path) {
    std::vector<uint8_t> bytes = writeModule(song);
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return false;
    bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    return std::fclose(file) == 0 && written;
}

}  // namespace zirpel
