// Decoding the bytes of an AHX module into the song records. No I/O: files/module_file.h reads a file's bytes.
//
// The loader decodes; it does not judge the music. Apart from the signature, the revision
// and the bounds of the data every value is stored as read. It prints nothing: a refusal
// comes back as a ModuleError, which moduleErrorText puts into words for whoever reports it.
#pragma once

#include <cstdint>

#include "module/module.h"

namespace zirpel {

// Largest number of bytes read from a file; data that fill it are refused as too long.
constexpr int32_t kModuleReadBufferBytes = 65536;
// Smallest file that can hold a module header.
constexpr int32_t kModuleHeaderBytes = 14;

// Why the loader refused a module's bytes. The records are read front to back; a "cut"
// refusal names the first one that does not lie wholly inside the data. Texts are never
// refused: one cut short ends with the data.
enum class ModuleError {
    None,             // accepted
    TooShort,         // fewer bytes than a header (kModuleHeaderBytes)
    TooLong,          // as many bytes as the read buffer holds, or more: the file may be cut
    NoSignature,      // the data do not begin with "THX"
    UnknownRevision,  // a revision other than 0 and 1
    CutInSubsongs,    // the subsong list
    CutInPositions,   // the position list
    CutInTracks,      // the track data
    CutInInstruments, // an instrument's 22-byte header
    CutInSteps,       // an instrument's step sequence
    OutOfMemory,      // the records did not fit in memory
};

// A short English text for `error`, without a full stop ("no THX signature").
const char* moduleErrorText(ModuleError error);

// Decodes `count` bytes (14..65,535) into `module`, replacing what it held. Never reads
// outside bytes[0..count). Returns ModuleError::None on success; otherwise why the data
// were refused, and the module is then empty.
ModuleError parseModule(Module& module, const uint8_t* bytes, int32_t count);

}  // namespace zirpel
