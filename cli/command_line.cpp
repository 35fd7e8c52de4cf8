#include "cli/command_line.h"

#if !defined(_WIN32)
#include <fcntl.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "cli/runs.h"

namespace zirpel {

namespace {

FILE* gMessages = stdout;

// The version is the project's (CMakeLists.txt), major.minor, as the library reports it too.
const char kBannerTitle[] = "ZIRPEL v" ZIRPEL_PROGRAM_VERSION " - command-line AHX replayer\n";
const char kBannerCredits[] =
    "replay routine: the Zirpel replay engine\n"
    "by the Zirpel contributors\n\n";

const char kUsage[] =
    "usage: ZIRPEL <file> [<freq> <bits>]\n"
    "\tfile\tfilename incl. path of the ahx/thx file; e.g. test.ahx\n"
    "\tfreq\tsample frequenz, 22050, 44100 are valid; e.g. freq=22050\n"
    "\t\tstandard is freq=44100\n"
    "\tbits\tbits of one sample, 8 and 16 are valid; e.g. bits=8\n"
    "\t\tstandard is bits=16\n";

const char kLongOptions[] =
    "\n"
    "options:\n"
    "\t--output=PATH\trender to a file instead of playing (.wav, .flac, .aiff;\n"
    "\t\t\t- writes raw PCM to standard output)\n"
    "\t--rate=HZ\tsample rate, 8000 to 192000 (default 44100)\n"
    "\t--bits=N\tbits per sample, 8 or 16 (default 16)\n"
    "\t--interpolate\tlinear interpolation instead of the nearest sample\n"
    "\t--volume=N\toutput volume, 0 to 255 (default 255)\n"
    "\t--loops=N\twith --output: passes of the song to render (default 1)\n"
    "\t--seconds=S\twith --output: render exactly S seconds\n"
    "\t--stereo[=PCT]\tstereo as on the Amiga (voices 0 and 3 left, 1 and 2 right);\n"
    "\t\t\tPCT is the separation, 0 (mono) to 100 (default 100)\n"
    "\t--subsong=N\tplay subsong N of the module's list (default 0, the main song)\n"
    "\t--start=S\tbegin S seconds into the song\n"
    "\t--device=NAME\taudio device to play on (default: the system's default)\n"
    "\t--trace=TICKS\tprint the replay engine's state for TICKS ticks\n"
    "\t--info\t\tdescribe the module (title, sizes, instruments, subsongs, length)\n"
    "\t--json\t\twith --info: as one JSON object, without the banner\n"
    "\t--help\t\tshow this text\n"
    "\t--version\tshow the version\n"
    "\n"
    "keys while playing on a terminal: space pause/resume, + and - volume,\n"
    "i interpolation on/off, left/right seek 10 s, < and > subsong, q or ENTER quit\n";

// The classic programs' atoi: leading white space, one sign, digits up to the first
// non-digit, 0 without digits. Saturates instead of overflowing.
int32_t convertLikeAtoi(const char* text) {
    while (*text == ' ' || (*text >= '\t' && *text <= '\r')) ++text;
    bool negative = false;
    if (*text == '+' || *text == '-') negative = *text++ == '-';
    int64_t value = 0;
    while (*text >= '0' && *text <= '9') {
        value = value * 10 + (*text++ - '0');
        if (value > int64_t{INT32_MAX} + 1) value = int64_t{INT32_MAX} + 1;
    }
    value = negative ? -value : value;
    if (value > INT32_MAX) value = INT32_MAX;
    return static_cast<int32_t>(value);
}

bool startsWith(const std::string& text, const char* prefix) {
    return text.compare(0, std::strlen(prefix), prefix) == 0;
}

// A whole decimal number in [low, high], nothing else around it.
bool parseWholeNumber(const std::string& text, int64_t low, int64_t high, int64_t& out) {
    if (text.empty() || text.size() > 18) return false;
    int64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    if (value < low || value > high) return false;
    out = value;
    return true;
}

bool parseSeconds(const std::string& text, double& out) {
    if (text.empty()) return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || c == '.')) return false;
    errno = 0;
    char* end = nullptr;
    double value = std::strtod(text.c_str(), &end);
    if (errno != 0 || *end != '\0' || !std::isfinite(value) || value > 86400.0) return false;
    out = value;
    return true;
}

struct LongOptionResult {
    bool help = false;
    bool unknown = false;        // an unknown long option was met (reported already)
    bool badValue = false;       // a long option had a value outside its range (reported already)
    int32_t rate = 0;            // 0: not given
    int32_t bits = 0;            // 0: not given
};

void usageError(const char* format, const std::string& argument) {
    std::fprintf(gMessages, format, argument.c_str());
}

// Takes the long options out of the argument list; the rest stays in `classic`.
LongOptionResult takeLongOptions(const std::vector<std::string>& arguments, RunOptions& options,
                                 std::vector<std::string>& classic) {
    LongOptionResult result;
    for (const std::string& argument : arguments) {
        if (!startsWith(argument, "--")) {
            classic.push_back(argument);
            continue;
        }
        if (result.unknown || result.badValue) continue;  // the first error stops the examination
        const size_t equals = argument.find('=');
        const std::string name = argument.substr(0, equals);
        const bool hasValue = equals != std::string::npos;
        const std::string value = hasValue ? argument.substr(equals + 1) : std::string();
        int64_t number = 0;
        if (name == "--help" && !hasValue) {
            result.help = true;
        } else if (name == "--interpolate" && !hasValue) {
            options.interpolate = true;
        } else if (name == "--info" && !hasValue) {
            options.info = true;
        } else if (name == "--json" && !hasValue) {
            options.json = true;
        } else if (name == "--output" && hasValue) {
            if (value.empty()) {
                usageError("\"%s\" needs a file name (or - for standard output)\n", argument);
                result.badValue = true;
            }
            options.outputPath = value;
        } else if (name == "--rate" && hasValue) {
            if (parseWholeNumber(value, 8000, 192000, number)) {
                result.rate = static_cast<int32_t>(number);
            } else {
                usageError("\"%s\": the sample rate must be 8000 to 192000 Hz\n", argument);
                result.badValue = true;
            }
        } else if (name == "--bits" && hasValue) {
            if (parseWholeNumber(value, 8, 16, number) && (number == 8 || number == 16)) {
                result.bits = static_cast<int32_t>(number);
            } else {
                usageError("\"%s\": bits per sample must be 8 or 16\n", argument);
                result.badValue = true;
            }
        } else if (name == "--volume" && hasValue) {
            if (parseWholeNumber(value, 0, 255, number)) {
                options.outputVolume = static_cast<int32_t>(number);
            } else {
                usageError("\"%s\": the volume must be 0 to 255\n", argument);
                result.badValue = true;
            }
        } else if (name == "--loops" && hasValue) {
            if (parseWholeNumber(value, 1, 1000, number)) {
                options.loops = static_cast<int32_t>(number);
            } else {
                usageError("\"%s\": the number of loops must be 1 to 1000\n", argument);
                result.badValue = true;
            }
        } else if (name == "--seconds" && hasValue) {
            if (!parseSeconds(value, options.seconds)) {
                usageError("\"%s\": the length must be a number of seconds, at most 86400\n", argument);
                result.badValue = true;
            }
        } else if (name == "--stereo") {
            if (!hasValue) {
                options.stereoSeparation = 100;
            } else if (parseWholeNumber(value, 0, 100, number)) {
                options.stereoSeparation = static_cast<int32_t>(number);
            } else {
                usageError("\"%s\": the stereo separation must be 0 to 100 percent\n", argument);
                result.badValue = true;
            }
        } else if (name == "--subsong" && hasValue) {
            if (parseWholeNumber(value, 0, 255, number)) {
                options.subsong = static_cast<int32_t>(number);
            } else {
                usageError("\"%s\": the subsong must be 0 to 255\n", argument);
                result.badValue = true;
            }
        } else if (name == "--start" && hasValue) {
            if (!parseSeconds(value, options.startSeconds)) {
                usageError("\"%s\": the start must be a number of seconds, at most 86400\n", argument);
                result.badValue = true;
            }
        } else if (name == "--device" && hasValue) {
            if (value.empty()) {
                usageError("\"%s\" needs a device name\n", argument);
                result.badValue = true;
            }
            options.device = value;
        } else if (name == "--trace" && hasValue) {
            if (parseWholeNumber(value, 0, 1000000000, number)) {
                options.traceTicks = number;
            } else {
                usageError("\"%s\": the number of ticks must be 0 to 1000000000\n", argument);
                result.badValue = true;
            }
        } else {
            usageError("\"%s\" is an unknown argument\n", argument);
            result.unknown = true;
        }
    }
    return result;
}

enum class Checked { Run, Usage };

// The classic argument rules: count, file test, "freq=" and "bits=".
Checked checkClassicArguments(const std::vector<std::string>& arguments, PlaybackSettings& settings) {
    if (arguments.empty() || arguments.size() > 3) return Checked::Usage;

    settings.path = arguments[0];
#if defined(_WIN32)
    FILE* file = std::fopen(settings.path.c_str(), "rb");
    if (file == nullptr) {
        std::fprintf(gMessages, "couldn't find file \"%s\"\n", settings.path.c_str());
        return Checked::Usage;
    }
    std::fclose(file);
#else
    // Opening without waiting: a named pipe without a writer must not stop the program here.
    const int fd = open(settings.path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        std::fprintf(gMessages, "couldn't find file \"%s\"\n", settings.path.c_str());
        return Checked::Usage;
    }
    close(fd);
#endif

    for (size_t i = 1; i < arguments.size(); ++i) {
        std::string lowered = arguments[i];
        for (char& c : lowered)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (startsWith(lowered, "freq=")) {
            settings.sampleRate = convertLikeAtoi(lowered.c_str() + 5);
            if (settings.sampleRate != 22050 && settings.sampleRate != 44100) {
                std::fprintf(gMessages, "sample frequence (%d) not supported!\n", settings.sampleRate);
                return Checked::Usage;
            }
        } else if (startsWith(lowered, "bits=")) {
            settings.bitsPerSample = convertLikeAtoi(lowered.c_str() + 5);
            if (settings.bitsPerSample != 8 && settings.bitsPerSample != 16) {
                std::fprintf(gMessages, "bits per sample (%d) not supported!\n", settings.bitsPerSample);
                return Checked::Usage;
            }
        } else {
            std::fprintf(gMessages, "\"%s\" is an unknown argument\n", arguments[i].c_str());
            return Checked::Usage;
        }
    }
    return Checked::Run;
}

}  // namespace

FILE* messageStream() { return gMessages; }

ParsedCommandLine parseCommandLine(const std::vector<std::string>& arguments, FILE* messages) {
    ParsedCommandLine parsed;
    gMessages = messages ? messages : stdout;
    // Audio on standard output leaves it to the audio alone; find that out before printing.
    bool tracing = false;
    bool json = false;  // standard output holds only the JSON: no banner, messages to stderr
    for (const std::string& argument : arguments) {
        if (argument == "--output=-" && !messages) gMessages = stderr;
        if (startsWith(argument, "--trace=")) tracing = true;
        if (argument == "--json") json = true;
    }
    if (json && !messages) gMessages = stderr;
    if (tracing && !messages) gMessages = stderr;  // the trace owns standard output: no banner

    for (const std::string& argument : arguments) {
        if (argument == "--version") {
            std::fputs(kBannerTitle, gMessages);
            return parsed;
        }
    }
    if (!tracing && !json) {
        std::fputs(kBannerTitle, gMessages);
        std::fputs(kBannerCredits, gMessages);
    }
    std::vector<std::string> classic;
    LongOptionResult longOptions = takeLongOptions(arguments, parsed.options, classic);
    if (longOptions.unknown || longOptions.badValue) {
        std::fputs(kUsage, gMessages);
        parsed.exitStatus = longOptions.badValue ? 2 : 0;
        return parsed;
    }
    if (longOptions.help) {
        std::fputs(kUsage, gMessages);
        std::fputs(kLongOptions, gMessages);
        return parsed;
    }

    if (longOptions.rate) parsed.settings.sampleRate = longOptions.rate;
    if (longOptions.bits) parsed.settings.bitsPerSample = longOptions.bits;

    if (parsed.options.json && !parsed.options.info) {
        std::fprintf(gMessages, "zirpel: --json goes with --info\n");
        parsed.exitStatus = 2;
        return parsed;
    }
    if (parsed.options.info && (tracing || !parsed.options.outputPath.empty())) {
        std::fprintf(gMessages, "zirpel: --info goes with neither --output nor --trace\n");
        parsed.exitStatus = 2;
        return parsed;
    }

    if (tracing) {
        if (classic.size() != 1) {
            std::fprintf(gMessages, "zirpel: --trace takes exactly one module file\n");
            parsed.exitStatus = 2;
            return parsed;
        }
        parsed.settings.path = classic[0];
        parsed.action = Action::Trace;
        return parsed;
    }

    if (checkClassicArguments(classic, parsed.settings) == Checked::Usage) {
        std::fputs(kUsage, gMessages);
        return parsed;
    }
    if (parsed.options.info) parsed.action = Action::Info;
    else parsed.action = parsed.options.outputPath.empty() ? Action::Play : Action::Render;
    return parsed;
}

int runProgram(int argc, char** argv) {
    std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + (argc > 0 ? argc : 0));
    const ParsedCommandLine parsed = parseCommandLine(arguments);
    std::fflush(gMessages);
    switch (parsed.action) {
        case Action::Exit: return parsed.exitStatus;
        case Action::Trace: return runTrace(parsed.settings, parsed.options);
        case Action::Render: return runRender(parsed.settings, parsed.options);
        case Action::Play: return runPlayback(parsed.settings, parsed.options);
        case Action::Info: return runInfo(parsed.settings, parsed.options);
    }
    return parsed.exitStatus;
}

}  // namespace zirpel
