// Structure-aware mutation for the fuzzers whose input is a module followed by a trailer of
// settings (fuzz_playback, fuzz_library). Byte flips in a module mostly break its layout,
// and the loader refuses it before the engine sees anything; these mutations instead decode
// the input with our loader, change the song's records (a row's note, instrument, command or
// parameter, an instrument's envelope or other fields, a step of its sequence, the speed,
// the track length, the restart position, the position and subsong lists, whole tracks and
// instruments) and write the song back with our module writer, so that nearly every
// mutation is a loadable module that plays differently. The trailer (the last kTrailerBytes
// of the input, which the loader never reads) is carried over, and now and then mutated on
// its own. An input that does not load, and a share of the others, get libFuzzer's byte
// mutations instead, so that broken layouts stay reachable.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zirpel::fuzz {

// Bytes at the end of an input that choose how it is played (see tools/make_fuzz_corpus.cpp).
constexpr size_t kTrailerBytes = 12;

// For LLVMFuzzerCustomMutator: mutates the input in place and returns its new size (at most
// maxSize).
size_t mutateModuleInput(uint8_t* data, size_t size, size_t maxSize, unsigned int seed);

// For LLVMFuzzerCustomCrossOver: a song that takes some of its records from each parent
// (tracks and positions, instruments, or the header), with the trailer of one of them.
// Returns its size, or 0 when a parent does not load or the child would not fit.
size_t crossOverModuleInputs(const uint8_t* first, size_t firstSize, const uint8_t* second, size_t secondSize,
                             uint8_t* out, size_t maxOutSize, unsigned int seed);

}  // namespace zirpel::fuzz
