/*
 * Captures a Replayer's playing state into a PlaySnapshot, restores it, and compares two
 * snapshots. A pointer into the wave bank, the module's instrument array or a voice's square
 * buffer is stored as a block kind in bits 40 and up plus a byte offset below. That way a snapshot
 * means the same thing whatever addresses the blocks have, and two snapshots compare by value.
 * Voices are copied byte for byte with their pointer fields cleared, and restorePlayState decodes
 * the references against the replayer it writes into.
 */
#include "replay/play_state.h"

#include <cstring>
#include <initializer_list>

#include "synth/wave_bank.h"

namespace zirpel {

namespace {

// A pointer as an offset: the kind of block in the top bits, the byte offset below.
enum RefKind : int64_t { kNull = 0, kBank = 1, kInstruments = 2, kSquareBufferOf = 3 };  // + voice index
// For example, byte 0x300 of voice 2's square buffer is stored as (5 << 40) | 0x300.
constexpr int32_t kKindShift = 40;
constexpr int64_t kOffsetMask = (int64_t{1} << kKindShift) - 1;
// The kind of -1 after the shift matches no block, so decode turns it into null.
constexpr int64_t kInvalid = -1;

int64_t ref(int64_t kind, int64_t offset) { return (kind << kKindShift) | offset; }

// Where `p` lies, relative to the blocks of `replayer`.
int64_t encode(const Replayer& replayer, const void* p) {
    // Null encodes as 0, whose kind is kNull, so it decodes back to null.
    if (p == nullptr) return ref(kNull, 0);
    const auto* byte = static_cast<const int8_t*>(p);
    // The range is half-open. A null base never matches, so a voice without a square buffer is
    // passed over.
    auto inside = [byte](const void* base, size_t size) {
        const auto* start = static_cast<const int8_t*>(base);
        return base != nullptr && byte >= start && byte < start + size;
    };
    // Blocks are checked in the order wave bank, instruments, square buffers, and the first match
    // wins.
    if (inside(replayer.waveBank, kWaveBankBytes)) return ref(kBank, byte - replayer.waveBank);
    const Module& module = replayer.module;
    // The whole array is one block, so a pointer to a member inside an Instrument, such as its
    // sequence, is named by its byte offset too.
    const size_t instrumentBytes = sizeof(Instrument) * module.instruments.size();
    if (inside(module.instruments.data(), instrumentBytes))
        return ref(kInstruments, byte - reinterpret_cast<const int8_t*>(module.instruments.data()));
    for (int32_t v = 0; v < kVoiceCount; ++v) {
        const int8_t* square = replayer.voices[v].squareBuffer;
        if (inside(square, kSquareBufferBytes)) return ref(kSquareBufferOf + v, byte - square);
    }
    return kInvalid;
}

// Kinds other than the bank, the instruments and the four square buffers decode to null.
const void* decode(Replayer& replayer, int64_t value) {
    const int64_t kind = value >> kKindShift;
    const int64_t offset = value & kOffsetMask;
    if (kind == kBank) return replayer.waveBank + offset;
    if (kind == kInstruments) return reinterpret_cast<const int8_t*>(replayer.module.instruments.data()) + offset;
    if (kind >= kSquareBufferOf && kind < kSquareBufferOf + kVoiceCount)
        return replayer.voices[kind - kSquareBufferOf].squareBuffer + offset;
    return nullptr;
}

// The voice's pointer fields, in the order of PlaySnapshot::voiceRefs.
struct VoicePointers {
    const void* pointers[PlaySnapshot::kVoicePointers];
};

VoicePointers pointersOf(const VoiceState& voice) {
    // This order must match the refs[0..4] order that restorePlayState decodes.
    return {{voice.instrument, voice.sequence, voice.waveSource, voice.squareBuiltFrom, voice.handedSource}};
}

void clearPointers(VoiceState& voice) {
    voice.instrument = nullptr;
    voice.sequence = nullptr;
    voice.waveSource = nullptr;
    voice.squareBuiltFrom = nullptr;
    voice.handedSource = nullptr;
}

}  // namespace

bool capturePlayState(const Replayer& replayer, PlaySnapshot& snapshot) {
    bool named = true;
    for (int32_t v = 0; v < kVoiceCount; ++v) {
        const VoicePointers pointers = pointersOf(replayer.voices[v]);
        for (int32_t p = 0; p < PlaySnapshot::kVoicePointers; ++p) {
            snapshot.voiceRefs[v][p] = encode(replayer, pointers.pointers[p]);
            // Once a pointer cannot be named the result stays false, but every slot is still
            // filled.
            named = named && snapshot.voiceRefs[v][p] != kInvalid;
        }
        // Byte for byte, padding included, so that equal states compare equal.
        std::memcpy(static_cast<void*>(&snapshot.voices[v]), &replayer.voices[v], sizeof(VoiceState));
        // Snapshots hold no addresses, only references, so equal states compare equal across
        // replayers.
        clearPointers(snapshot.voices[v]);
    }
    for (int32_t w = 0; w < 4; ++w) {
        snapshot.sourceRefs[w] = encode(replayer, replayer.waveSources[w]);
        named = named && snapshot.sourceRefs[w] != kInvalid;
    }
    snapshot.rowTicksLeft = replayer.rowTicksLeft;
    snapshot.fetchPosition = replayer.fetchPosition;
    snapshot.patternBreak = replayer.patternBreak;
    snapshot.masterVolume = replayer.masterVolume;
    snapshot.tempo = replayer.tempo;
    snapshot.position = replayer.position;
    snapshot.jumpPosition = replayer.jumpPosition;
    snapshot.row = replayer.row;
    snapshot.jumpRow = replayer.jumpRow;
    snapshot.noiseSeed = replayer.noiseSeed;
    // The snapshot is complete even when false is returned; only the unnamed references are -1.
    return named;
}

void restorePlayState(Replayer& replayer, const PlaySnapshot& snapshot) {
    for (int32_t v = 0; v < kVoiceCount; ++v) {
        VoiceState& voice = replayer.voices[v];
        // The byte copy brings back the cleared pointer fields, which are then set from the
        // references.
        std::memcpy(static_cast<void*>(&voice), &snapshot.voices[v], sizeof(VoiceState));
        const int64_t* refs = snapshot.voiceRefs[v];
        voice.instrument = static_cast<const Instrument*>(decode(replayer, refs[0]));
        voice.sequence = static_cast<const InstrumentSequence*>(decode(replayer, refs[1]));
        voice.waveSource = static_cast<const int8_t*>(decode(replayer, refs[2]));
        voice.squareBuiltFrom = static_cast<const int8_t*>(decode(replayer, refs[3]));
        voice.handedSource = static_cast<const int8_t*>(decode(replayer, refs[4]));
    }
    // The four wave sources are decoded like the voice pointers.
    for (int32_t w = 0; w < 4; ++w) replayer.waveSources[w] = static_cast<const int8_t*>(decode(replayer, snapshot.sourceRefs[w]));
    replayer.rowTicksLeft = snapshot.rowTicksLeft;
    replayer.fetchPosition = snapshot.fetchPosition;
    replayer.patternBreak = snapshot.patternBreak;
    replayer.masterVolume = snapshot.masterVolume;
    replayer.tempo = snapshot.tempo;
    replayer.position = snapshot.position;
    replayer.jumpPosition = snapshot.jumpPosition;
    replayer.row = snapshot.row;
    replayer.jumpRow = snapshot.jumpRow;
    replayer.noiseSeed = snapshot.noiseSeed;
}

// The cheap scalar fields are compared first. Voices are compared on copies, so the masking below
// never changes either snapshot.
bool samePlayState(const PlaySnapshot& a, const PlaySnapshot& b) {
    if (a.rowTicksLeft != b.rowTicksLeft || a.fetchPosition != b.fetchPosition || a.patternBreak != b.patternBreak ||
        a.masterVolume != b.masterVolume || a.tempo != b.tempo || a.position != b.position ||
        a.jumpPosition != b.jumpPosition || a.row != b.row || a.jumpRow != b.jumpRow || a.noiseSeed != b.noiseSeed)
        return false;
    if (std::memcmp(a.sourceRefs, b.sourceRefs, sizeof a.sourceRefs) != 0) return false;
    for (int32_t v = 0; v < kVoiceCount; ++v) {
        VoiceState left;
        VoiceState right;
        std::memcpy(static_cast<void*>(&left), &a.voices[v], sizeof left);
        std::memcpy(static_cast<void*>(&right), &b.voices[v], sizeof right);
        int64_t leftRefs[PlaySnapshot::kVoicePointers];
        int64_t rightRefs[PlaySnapshot::kVoicePointers];
        std::memcpy(leftRefs, a.voiceRefs[v], sizeof leftRefs);
        std::memcpy(rightRefs, b.voiceRefs[v], sizeof rightRefs);
        // When only one of the two voices has waveChanged set, the buffers and the source
        // references count in full.
        if (left.waveChanged && right.waveChanged) {
            // Both voices choose their source and refill their buffer on the next tick
            // before it is heard: what the buffers hold now plays no part.
            for (VoiceState* voice : {&left, &right}) {
                std::memset(voice->waveBuffer, 0, sizeof voice->waveBuffer);
                voice->waveBufferGuard = 0;
                voice->handedLength = 0;
            }
            leftRefs[2] = rightRefs[2] = 0;  // waveSource
            leftRefs[4] = rightRefs[4] = 0;  // handedSource
        }
        // Byte comparison works because capture copies padding as well.
        if (std::memcmp(&left, &right, sizeof left) != 0) return false;
        if (std::memcmp(leftRefs, rightRefs, sizeof leftRefs) != 0) return false;
    }
    return true;
}

}  // namespace zirpel
