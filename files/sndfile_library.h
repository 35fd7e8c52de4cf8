// libsndfile, loaded only when a file needs it. Playing, WAV and raw PCM never do, and
// libsndfile brings its encoders (FLAC, Vorbis, Opus, MP3, ...) with it: linked at start-up
// they would cost every run their pages. So the program does not link it; the first FLAC or
// AIFF file loads it (dlopen) and resolves the few calls the writer makes into one table,
// which stays for the rest of the process.
//
// The build still needs libsndfile's header, for the types and for the calls' signatures.
#pragma once

#include <sndfile.h>

#include <string>

namespace zirpel {

// The library's name as the dynamic loader finds it (ABI 1, whatever minor version).
constexpr char kSndfileSoname[] = "libsndfile.so.1";

// The calls of libsndfile that the sound file writer makes.
struct SndfileCalls {
    decltype(&sf_format_check) formatCheck = nullptr;
    decltype(&sf_open_virtual) openVirtual = nullptr;
    decltype(&sf_set_string) setString = nullptr;
    decltype(&sf_command) command = nullptr;
    decltype(&sf_write_short) writeShort = nullptr;
    decltype(&sf_close) close = nullptr;
    decltype(&sf_strerror) strerror = nullptr;
    decltype(&sf_error_number) errorNumber = nullptr;
};

// The calls of kSndfileSoname, loaded at the first call (by any thread); every later call
// gives the same answer. Null when the library cannot be loaded, with the loader's reason
// in *error ("libsndfile.so.1: cannot open shared object file: No such file or directory").
const SndfileCalls* sndfileCalls(std::string* error);

// Loads the library `soname` and resolves every call into *calls. False with the loader's
// reason in *error, the library unloaded again; on success it stays loaded for good.
// sndfileCalls is this for kSndfileSoname, once.
bool loadSndfileCalls(const char* soname, SndfileCalls* calls, std::string* error);

}  // namespace zirpel
