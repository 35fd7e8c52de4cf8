#include "fuzz/module_mutator.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <random>
#include <utility>
#include <vector>

#include "module/module_loader.h"
#include "module/module_writer.h"

// libFuzzer's own byte mutations (with the dictionary), for what the records cannot express.
extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t maxSize);

namespace zirpel::fuzz {

namespace {

using Random = std::minstd_rand;

// Values at the edges of the fields' ranges and of what the engine does with them.
constexpr int32_t kInterestingBytes[] = {0, 1, 2, 3, 4, 5, 7, 8, 0x0F, 0x10, 0x1F, 0x20, 0x3F, 0x40, 0x41,
                                         0x60, 0x7F, 0x80, 0x81, 0xC0, 0xF0, 0xFE, 0xFF};
// The position list holds at most 4,095 entries, the subsong list 255, tracks and
// instruments 256 and 255; the mutations stay far below, where songs stay small and cheap.
constexpr size_t kMaxPositions = 32;
constexpr size_t kMaxSubsongs = 8;
constexpr size_t kMaxTracks = 16;
constexpr size_t kMaxInstruments = 16;
constexpr size_t kMaxSteps = 32;
// Parts of an input, in parts of a hundred.
constexpr int kBytePercent = 20;     // libFuzzer's byte mutations on the whole input
constexpr int kTrailerPercent = 15;  // byte mutations on the trailer alone

int32_t below(Random& random, int32_t bound) {
    return bound <= 0 ? 0 : static_cast<int32_t>(random() % static_cast<uint32_t>(bound));
}

// A byte value: half the time one at an edge, otherwise any.
int32_t byteValue(Random& random) {
    if (random() % 2 == 0) return kInterestingBytes[below(random, std::size(kInterestingBytes))];
    return below(random, 256);
}

// A small change of a field, or a new value for it.
int32_t nudged(Random& random, int32_t value, int32_t mask) {
    switch (random() % 4) {
        case 0: return (value + 1) & mask;
        case 1: return (value - 1) & mask;
        default: return byteValue(random) & mask;
    }
}

template <typename T>
T& pick(Random& random, std::vector<T>& items) {
    return items[static_cast<size_t>(below(random, static_cast<int32_t>(items.size())))];
}

// Inserts a copy of one entry somewhere, or removes one.
template <typename T>
void insertOrRemove(Random& random, std::vector<T>& items, size_t maxCount, size_t minCount = 0) {
    const bool insert = items.size() <= minCount || (items.size() < maxCount && random() % 2 == 0);
    if (insert) {
        const T copy = items.empty() ? T{} : pick(random, items);
        items.insert(items.begin() + below(random, static_cast<int32_t>(items.size()) + 1), copy);
    } else if (items.size() > minCount) {
        items.erase(items.begin() + below(random, static_cast<int32_t>(items.size())));
    }
}

void mutateRow(Random& random, Song& song) {
    if (song.tracks.empty() || song.trackLength <= 0) return;
    std::vector<TrackRow>& track = pick(random, song.tracks);
    track.resize(static_cast<size_t>(song.trackLength));
    TrackRow& row = pick(random, track);
    switch (random() % 6) {
        case 0: row.note = nudged(random, row.note, 0x3F); break;
        case 1: row.instrument = below(random, static_cast<int32_t>(song.instruments.size()) + 2) & 0x3F; break;
        case 2: row.command = below(random, 16); break;
        case 3: row.parameter = nudged(random, row.parameter, 0xFF); break;
        case 4:  // a command with a parameter that means something to it: E's sub-commands, F's tempi
            row.command = below(random, 16);
            row.parameter = row.command == 0xE ? (below(random, 16) << 4) | below(random, 16) : byteValue(random);
            break;
        default:  // the same row somewhere else
            pick(random, track) = row;
            break;
    }
}

void mutateEnvelope(Random& random, Envelope& envelope) {
    int32_t* fields[] = {&envelope.attackTicks, &envelope.attackVolume, &envelope.decayTicks, &envelope.decayVolume,
                         &envelope.sustainTicks, &envelope.releaseTicks, &envelope.releaseVolume};
    int32_t& field = *fields[below(random, std::size(fields))];
    field = nudged(random, field, 0xFF);
}

void mutateStep(Random& random, SongInstrument& instrument) {
    if (instrument.steps.empty() || random() % 5 == 0) {
        insertOrRemove(random, instrument.steps, kMaxSteps);
        return;
    }
    SequenceStep& step = pick(random, instrument.steps);
    switch (random() % 6) {
        case 0: step.note = nudged(random, step.note, 0x3F); break;
        case 1: step.fixedNote ^= 1; break;
        case 2: step.waveform = below(random, 8); break;
        case 3: step.command[random() % 2] = below(random, 8); break;
        case 4: step.parameter[random() % 2] = byteValue(random); break;
        default: {
            const int slot = static_cast<int>(random() % 2);
            step.command[slot] = below(random, 8);
            step.parameter[slot] = byteValue(random);
            break;
        }
    }
}

void mutateInstrument(Random& random, Song& song) {
    if (song.instruments.empty() || random() % 8 == 0) {
        insertOrRemove(random, song.instruments, kMaxInstruments);
        return;
    }
    SongInstrument& instrument = pick(random, song.instruments);
    switch (random() % 4) {
        case 0: mutateEnvelope(random, instrument.envelope); return;
        case 1: mutateStep(random, instrument); return;
        case 2: instrument.sequenceSpeed = nudged(random, instrument.sequenceSpeed, 0xFF); return;
        default: break;
    }
    struct Field {
        int32_t* value;
        int32_t mask;
    };
    const Field fields[] = {
        {&instrument.volume, 0xFF},        {&instrument.waveLength, 0x07},   {&instrument.filterLower, 0x7F},
        {&instrument.filterUpper, 0x7F},   {&instrument.filterSpeed, 0x7F},  {&instrument.squareLower, 0xFF},
        {&instrument.squareUpper, 0xFF},   {&instrument.squareSpeed, 0xFF},  {&instrument.vibratoDelay, 0xFF},
        {&instrument.vibratoDepth, 0x0F},  {&instrument.vibratoSpeed, 0xFF}, {&instrument.hardCutRelease, 0x01},
        {&instrument.hardCutTicks, 0x07},
    };
    const Field& field = fields[below(random, std::size(fields))];
    *field.value = nudged(random, *field.value, field.mask);
}

void mutatePositions(Random& random, Song& song) {
    if (song.positions.empty() || random() % 4 == 0) {
        insertOrRemove(random, song.positions, kMaxPositions);
        return;
    }
    PositionEntry& entry = pick(random, song.positions);
    const int voice = static_cast<int>(random() % 4);
    if (random() % 2 == 0) {
        entry.track[voice] = below(random, static_cast<int32_t>(song.tracks.size()) + 2) & 0xFF;
    } else {
        entry.transpose[voice] = static_cast<int8_t>(nudged(random, entry.transpose[voice], 0xFF));
    }
}

void mutateTracks(Random& random, Song& song) {
    if (song.tracks.empty()) song.tracks.emplace_back();
    if (random() % 2 == 0) {
        insertOrRemove(random, song.tracks, kMaxTracks, 1);
    } else {
        // One track takes over another's rows: repeats that the pass tracker and jumps meet.
        pick(random, song.tracks) = pick(random, song.tracks);
    }
}

void mutateHeader(Random& random, Song& song) {
    switch (random() % 7) {
        case 0: song.speedMultiplier = 1 + below(random, 4); break;
        case 1: song.revision ^= 1; break;
        case 2:
            // Rows per track; short tracks are padded with empty rows by the writer.
            song.trackLength = random() % 2 == 0 ? nudged(random, song.trackLength, 0xFF) : below(random, 65);
            break;
        case 3:
            song.restartPosition = random() % 2 == 0 ? below(random, static_cast<int32_t>(song.positions.size()) + 2)
                                                     : (byteValue(random) << 8 | byteValue(random));
            break;
        case 4: song.storeTrackZero = !song.storeTrackZero; break;
        default:
            if (song.subsongs.empty() || random() % 2 == 0) {
                insertOrRemove(random, song.subsongs, kMaxSubsongs);
            } else {
                int32_t& start = pick(random, song.subsongs);
                start = random() % 2 == 0 ? below(random, static_cast<int32_t>(song.positions.size()) + 2)
                                          : (byteValue(random) << 8 | byteValue(random));
            }
            break;
    }
}

void mutateSong(Random& random, Song& song) {
    const int kind = below(random, 100);
    if (kind < 40) mutateRow(random, song);
    else if (kind < 70) mutateInstrument(random, song);
    else if (kind < 80) mutatePositions(random, song);
    else if (kind < 87) mutateTracks(random, song);
    else mutateHeader(random, song);
}

// The song of a module input, or false when the input does not load.
bool decode(const uint8_t* data, size_t size, Song& song) {
    if (size < static_cast<size_t>(kModuleHeaderBytes) || size >= static_cast<size_t>(kModuleReadBufferBytes))
        return false;
    Module module;
    if (parseModule(module, data, static_cast<int32_t>(size)) != ModuleError::None) return false;
    song = songFromModule(module);
    return true;
}

// The module bytes of `song` followed by `trailer`, into `out`; 0 when they do not fit.
size_t encode(const Song& song, const uint8_t* trailer, size_t trailerSize, uint8_t* out, size_t maxSize) {
    std::vector<uint8_t> bytes = writeModule(song);
    bytes.insert(bytes.end(), trailer, trailer + trailerSize);
    if (bytes.size() > maxSize || bytes.size() >= static_cast<size_t>(kModuleReadBufferBytes)) return 0;
    std::memcpy(out, bytes.data(), bytes.size());
    return bytes.size();
}

}  // namespace

size_t mutateModuleInput(uint8_t* data, size_t size, size_t maxSize, unsigned int seed) {
    Random random(seed);
    const int choice = below(random, 100);
    Song song;
    if (choice < kBytePercent || !decode(data, size, song)) return LLVMFuzzerMutate(data, size, maxSize);
    uint8_t trailer[kTrailerBytes] = {};
    const size_t trailerSize = std::min(size, kTrailerBytes);
    std::memcpy(trailer, data + size - trailerSize, trailerSize);
    if (choice < kBytePercent + kTrailerPercent) {
        // A trailer of its full length, so that every setting byte is there to change.
        LLVMFuzzerMutate(trailer, kTrailerBytes, kTrailerBytes);
    } else {
        const int rounds = 1 + below(random, 3);
        for (int i = 0; i < rounds; ++i) mutateSong(random, song);
    }
    const size_t written = encode(song, trailer, choice < kBytePercent + kTrailerPercent ? kTrailerBytes : trailerSize,
                                  data, maxSize);
    return written > 0 ? written : LLVMFuzzerMutate(data, size, maxSize);
}

size_t crossOverModuleInputs(const uint8_t* first, size_t firstSize, const uint8_t* second, size_t secondSize,
                             uint8_t* out, size_t maxOutSize, unsigned int seed) {
    Random random(seed);
    Song child;
    Song other;
    if (!decode(first, firstSize, child) || !decode(second, secondSize, other)) return 0;
    switch (random() % 3) {
        case 0:  // the other's music with these instruments
            child.tracks = std::move(other.tracks);
            child.positions = std::move(other.positions);
            child.trackLength = other.trackLength;
            child.storeTrackZero = other.storeTrackZero;
            break;
        case 1:  // these notes with the other's instruments
            child.instruments = std::move(other.instruments);
            break;
        default:  // the other's header and lists
            child.speedMultiplier = other.speedMultiplier;
            child.revision = other.revision;
            child.restartPosition = other.restartPosition;
            child.subsongs = std::move(other.subsongs);
            break;
    }
    const bool otherTrailer = random() % 2 == 0;
    const uint8_t* source = otherTrailer ? second : first;
    const size_t sourceSize = otherTrailer ? secondSize : firstSize;
    const size_t trailerSize = std::min(sourceSize, kTrailerBytes);
    return encode(child, source + sourceSize - trailerSize, trailerSize, out, maxOutSize);
}

}  // namespace zirpel::fuzz
