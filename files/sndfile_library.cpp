#include "files/sndfile_library.h"

#include <dlfcn.h>

namespace zirpel {

namespace {

// dlerror's text for the last failed call; it has none for a symbol that resolved to null.
std::string loaderReason(const std::string& fallback) {
    const char* reason = dlerror();
    return reason != nullptr ? reason : fallback;
}

template <typename Call>
bool resolve(void* library, const char* name, Call* call, std::string* error) {
    dlerror();  // clear any earlier text
    *call = reinterpret_cast<Call>(dlsym(library, name));
    if (*call != nullptr) return true;
    *error = loaderReason(std::string(name) + " is missing");
    return false;
}

struct LoadedCalls {
    SndfileCalls calls;
    bool loaded = false;
    std::string error;  // why not, when not
};

}  // namespace

bool loadSndfileCalls(const char* soname, SndfileCalls* calls, std::string* error) {
    // RTLD_LOCAL: its symbols serve only the calls resolved here.
    void* library = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        *error = loaderReason(std::string(soname) + " could not be loaded");
        return false;
    }
    SndfileCalls resolved;
    const bool complete = resolve(library, "sf_format_check", &resolved.formatCheck, error) &&
                          resolve(library, "sf_open_virtual", &resolved.openVirtual, error) &&
                          resolve(library, "sf_set_string", &resolved.setString, error) &&
                          resolve(library, "sf_command", &resolved.command, error) &&
                          resolve(library, "sf_write_short", &resolved.writeShort, error) &&
                          resolve(library, "sf_close", &resolved.close, error) &&
                          resolve(library, "sf_strerror", &resolved.strerror, error) &&
                          resolve(library, "sf_error_number", &resolved.errorNumber, error);
    if (!complete) {
        dlclose(library);
        return false;
    }
    *calls = resolved;
    return true;
}

const SndfileCalls* sndfileCalls(std::string* error) {
    // Loaded once, also when the render jobs of a batch ask at the same moment.
    static const LoadedCalls library = [] {
        LoadedCalls result;
        result.loaded = loadSndfileCalls(kSndfileSoname, &result.calls, &result.error);
        return result;
    }();
    if (!library.loaded) *error = library.error;
    return library.loaded ? &library.calls : nullptr;
}

}  // namespace zirpel
