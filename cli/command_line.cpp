/*
 * Turns the program's arguments into a ParsedCommandLine and then starts the run it chose.
 * parseCommandLine picks a dialect: any argument starting with '-' selects the modern one. There,
 * splitArguments breaks the line into options and operands, applyOption and applyClassicOperand
 * fill the settings in command-line order, and checkCombinations refuses options that the chosen
 * run would ignore. Otherwise the classic rules (one file, then freq= and bits=) apply, widened to
 * lists of existing files or to a folder. Both paths set gMessages, the stream that messageStream
 * hands out for messages to people, and print the banner there; runProgram parses, flushes, then
 * dispatches on the action.
 */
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
#include <utility>
#include <vector>

#include <sys/stat.h>

#include "cli/runs.h"

namespace zirpel {

namespace {

// Every message for people in this file uses this stream, and so does messageStream;
// parseCommandLine reassigns it, so anything written before parsing goes to standard output.
FILE* gMessages = stdout;

// The version is the project's (CMakeLists.txt), major.minor, as the library reports it too.
const char kBannerTitle[] = "ZIRPEL v" ZIRPEL_PROGRAM_VERSION " - command-line AHX replayer\n";
const char kBannerCredits[] =
    "replay routine: the Zirpel replay engine\n"
    "by the Zirpel contributors\n\n";

// The classic usage text is printed on its own when classic arguments are refused, and again as
// part of --help, just before kHelp.
const char kUsage[] =
    "usage: ZIRPEL <file> [<freq> <bits>]\n"
    "\tfile\tfilename incl. path of the ahx/thx file; e.g. test.ahx\n"
    "\tfreq\tsample frequenz, 22050, 44100 are valid; e.g. freq=22050\n"
    "\t\tstandard is freq=44100\n"
    "\tbits\tbits of one sample, 8 and 16 are valid; e.g. bits=8\n"
    "\t\tstandard is bits=16\n";

// Describes the rows of kOptions and the checks in applyOption, so adding an option means changing
// the table, applyOption and this text.
const char kHelp[] =
    "\n"
    "usage: zirpel [OPTION]... FILE|FOLDER|-...\n"
    "Several files or folders (searched for modules) play one after another.\n"
    "\n"
    "Output:\n"
    "  -o, --output=PATH    render instead of playing: a file (type from its extension),\n"
    "                       - for standard output, or a folder (DIR/) for one file per song\n"
    "      --format=TYPE    flac, wav, aiff or raw (a folder: default flac; -: default raw)\n"
    "  -j, --jobs=N         songs rendered at a time into a folder (default: processors)\n"
    "      --device=NAME    audio device to play on (default: the system's default)\n"
    "      --list-devices   list the audio devices to play on, with their descriptions\n"
    "\n"
    "Sound:\n"
    "      --rate=HZ        sample rate, 8000 to 192000 (default 44100)\n"
    "      --bits=N         bits per sample, 8 or 16 (default 16)\n"
    "      --stereo[=PCT]   stereo as on the Amiga (voices 1 and 4 left, 2 and 3 right);\n"
    "                       PCT is the separation, 0 (mono) to 100 (default 100)\n"
    "      --interpolate    linear interpolation instead of the nearest sample\n"
    "      --volume=N       output volume, 0 to 255 (default 255)\n"
    "\n"
    "Length and order:\n"
    "      --loops=N        passes of each song (default 1; 0 plays forever); a single\n"
    "                       file without --loops or --seconds plays until ENTER\n"
    "      --seconds=S      each song exactly S seconds\n"
    "      --subsong=N      subsong N of the module's list (default 0, the main song)\n"
    "      --all-subsongs   every subsong as an entry of its own\n"
    "      --start=S        begin S seconds into the song\n"
    "      --shuffle        play the list in a random order\n"
    "      --repeat         play the whole list again and again\n"
    "\n"
    "Information:\n"
    "      --info           describe the modules (title, instruments, subsongs, length)\n"
    "      --json           with --info: one JSON object per line (JSON Lines)\n"
    "      --trace=TICKS    print the replay engine's state for TICKS ticks\n"
    "  -q, --quiet          print nothing but errors\n"
    "  -h, --help           show this text\n"
    "  -V, --version        show the version\n"
    "\n"
    "Keys while playing on a terminal: space pause/resume, + and - volume,\n"
    "i interpolation on/off, left/right seek 10 s, < and > subsong, n and p next and\n"
    "previous song, q or ENTER quit.\n"
    "\n"
    "Exit status: 0 done; 1 a file, the device or an output failed; 2 the command line\n"
    "was refused; 128+N ended by signal N. Classic command lines (no argument starting\n"
    "with -) keep status 0 for their usage messages and 255 for their failures.\n";

// The classic programs' atoi: leading white space, one sign, digits up to the first
// non-digit, 0 without digits. Saturates instead of overflowing.
int32_t convertLikeAtoi(const char* text) {
    while (*text == ' ' || (*text >= '\t' && *text <= '\r')) ++text;
    // At most one sign is taken: in "+-5" the second sign stops the digits and the result is 0.
    bool negative = false;
    if (*text == '+' || *text == '-') negative = *text++ == '-';
    int64_t value = 0;
    while (*text >= '0' && *text <= '9') {
        value = value * 10 + (*text++ - '0');
        // Capping at INT32_MAX + 1 rather than INT32_MAX lets a negative result reach INT32_MIN
        // exactly: "-99999999999" caps at 2147483648 and becomes -2147483648, while a positive
        // value is cut back to INT32_MAX below.
        if (value > int64_t{INT32_MAX} + 1) value = int64_t{INT32_MAX} + 1;
    }
    value = negative ? -value : value;
    if (value > INT32_MAX) value = INT32_MAX;
    return static_cast<int32_t>(value);
}

// Compares only the prefix's length, so a text shorter than the prefix is simply no match.
bool startsWith(const std::string& text, const char* prefix) {
    return text.compare(0, std::strlen(prefix), prefix) == 0;
}

// A whole decimal number in [low, high], nothing else around it.
bool parseWholeNumber(const std::string& text, int64_t low, int64_t high, int64_t& out) {
    // Eighteen digits at most keep the accumulation inside int64_t. No sign or space is accepted,
    // but leading zeros are, so "007" in [0, 255] gives 7.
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
    // Only digits and dots get past here, which keeps out signs, exponents, hex forms and words
    // such as inf that strtod would otherwise accept.
    for (char c : text)
        if (!((c >= '0' && c <= '9') || c == '.')) return false;
    errno = 0;
    char* end = nullptr;
    double value = std::strtod(text.c_str(), &end);
    // The end check refuses partial numbers: "1.2.3" stops at its second dot and "." alone
    // converts nothing, so both fail, while "2.5" passes as 2.5.
    if (errno != 0 || *end != '\0' || !std::isfinite(value) || value > 86400.0) return false;
    out = value;
    return true;
}


// ---- the classic dialect ----------------------------------------------------------------

bool isClassicOption(const std::string& argument) {
    // Only the first five characters are looked at, case-folded, so "FREQ=abc" counts as a classic
    // option here and its value is judged later.
    std::string lowered = argument.substr(0, 5);
    for (char& c : lowered)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return lowered == "freq=" || lowered == "bits=";
}

// Run lets the program go on; Usage means the caller prints the classic usage text and stops.
enum class Checked { Run, Usage };

// "freq=" and "bits=" as the classic rules read them; the first bad one is reported.
Checked checkClassicOption(const std::string& argument, PlaybackSettings& settings) {
    // The whole argument is lowered for matching, but the unknown-argument message quotes it as it
    // was given.
    std::string lowered = argument;
    for (char& c : lowered)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (startsWith(lowered, "freq=")) {
        // The value is stored before it is checked, so after a refusal the settings hold the
        // refused number; "freq=abc" converts to 0 and prints "sample frequence (0) not
        // supported!".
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
        std::fprintf(gMessages, "\"%s\" is an unknown argument\n", argument.c_str());
        return Checked::Usage;
    }
    return Checked::Run;
}

// The file test of the classic rules: can the path be opened for reading?
bool canOpen(const std::string& path) {
#if defined(_WIN32)
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return false;
    std::fclose(file);
    return true;
#else
    // Opening without waiting: a named pipe without a writer must not stop the program here.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    close(fd);
    return true;
#endif
}

// A failed stat gives false, so a missing path is no folder.
bool isFolder(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool exists(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0;
}

// The classic argument rules: count, file test, "freq=" and "bits=".
Checked checkClassicArguments(const std::vector<std::string>& arguments, PlaybackSettings& settings) {
    // One file plus at most two options; an empty list is refused as well, which is where running
    // with no arguments ends up.
    if (arguments.empty() || arguments.size() > 3) return Checked::Usage;
    settings.path = arguments[0];
    if (!canOpen(settings.path)) {
        std::fprintf(gMessages, "couldn't find file \"%s\"\n", settings.path.c_str());
        return Checked::Usage;
    }
    // Options are checked in order: a later freq= or bits= overwrites an earlier one that passed,
    // and the first refusal ends the check.
    for (size_t i = 1; i < arguments.size(); ++i)
        if (checkClassicOption(arguments[i], settings) == Checked::Usage) return Checked::Usage;
    return Checked::Run;
}

// What the classic rules would refuse, but a person means as a list: several existing files
// or folders, or one folder. The inputs, in order, when that is so.
std::vector<std::string> classicPlaylist(const std::vector<std::string>& arguments) {
    std::vector<std::string> inputs;
    // Every argument that is not freq= or bits= must exist, or no list is formed and the strict
    // classic rules take over.
    for (const std::string& argument : arguments) {
        if (isClassicOption(argument)) continue;
        if (!exists(argument)) return {};
        inputs.push_back(argument);
    }
    // "a.ahx b.ahx freq=22050" gives {a.ahx, b.ahx}; a single existing file returns empty, so the
    // strict rules and their messages handle it.
    if (inputs.size() >= 2 || (inputs.size() == 1 && isFolder(inputs[0]))) return inputs;
    return {};
}

// ---- the modern dialect -----------------------------------------------------------------

enum class ArgumentKind { None, Required, Optional };

// The runs an option can act in.
enum RunKind : unsigned { kPlayRun = 1, kRenderRun = 2, kTraceRun = 4, kInfoRun = 8, kEveryRun = 15 };

// One row of the option table: the long name used for matching and abbreviation, the short letter,
// whether a value is taken, and the RunKind bits of the runs it may appear in.
struct OptionDefinition {
    const char* name;
    char shortName;  // 0: none
    ArgumentKind argument;
    unsigned actsIn;  // RunKind bits
};

// Each long name, and each unique prefix of one, selects its row, so a new row can turn a working
// abbreviation into an ambiguous one; "--in" already matches both interpolate and info.
constexpr OptionDefinition kOptions[] = {
    {"output", 'o', ArgumentKind::Required, kRenderRun},
    {"format", 0, ArgumentKind::Required, kRenderRun},
    {"jobs", 'j', ArgumentKind::Required, kRenderRun},
    {"device", 0, ArgumentKind::Required, kPlayRun},
    {"rate", 0, ArgumentKind::Required, kPlayRun | kRenderRun},
    {"bits", 0, ArgumentKind::Required, kPlayRun | kRenderRun},
    {"stereo", 0, ArgumentKind::Optional, kPlayRun | kRenderRun},
    {"interpolate", 0, ArgumentKind::None, kPlayRun | kRenderRun},
    {"volume", 0, ArgumentKind::Required, kPlayRun | kRenderRun},
    {"loops", 0, ArgumentKind::Required, kPlayRun | kRenderRun},
    {"seconds", 0, ArgumentKind::Required, kPlayRun | kRenderRun},
    {"subsong", 0, ArgumentKind::Required, kPlayRun | kRenderRun | kTraceRun},
    {"all-subsongs", 0, ArgumentKind::None, kPlayRun | kRenderRun},
    {"start", 0, ArgumentKind::Required, kPlayRun | kRenderRun | kTraceRun},
    {"shuffle", 0, ArgumentKind::None, kPlayRun},
    {"repeat", 0, ArgumentKind::None, kPlayRun},
    {"info", 0, ArgumentKind::None, kInfoRun},
    {"json", 0, ArgumentKind::None, kInfoRun},
    {"trace", 0, ArgumentKind::Required, kTraceRun},
    {"quiet", 'q', ArgumentKind::None, kEveryRun},
    {"list-devices", 0, ArgumentKind::None, kEveryRun},
    {"help", 'h', ArgumentKind::None, kEveryRun},
    {"version", 'V', ArgumentKind::None, kEveryRun},
};

// A usage error: one line, the hint, status 2.
struct UsageError {
    std::string line;
};

// The option named `name` exactly, or else the only one it abbreviates (as getopt_long).
const OptionDefinition* findLongOption(const std::string& name, std::string& problem) {
    const OptionDefinition* found = nullptr;
    int matches = 0;
    for (const OptionDefinition& option : kOptions) {
        // An exact name wins even when it is also a prefix of another row.
        if (name == option.name) return &option;
        // An empty name, as from "--=x", matches no row and is reported as unrecognized.
        if (!name.empty() && std::strncmp(option.name, name.c_str(), name.size()) == 0) {
            found = &option;
            ++matches;
        }
    }
    // "--s" matches stereo, seconds, subsong, start and shuffle and so is ambiguous; "--inter" has
    // the single match interpolate.
    if (matches == 1) return found;
    problem = matches == 0 ? "unrecognized option '--" + name + "'" : "option '--" + name + "' is ambiguous";
    return nullptr;
}

// Rows without a letter hold 0, which no character of an argv string can equal, so they are never
// found here.
const OptionDefinition* findShortOption(char name) {
    for (const OptionDefinition& option : kOptions)
        if (option.shortName == name) return &option;
    return nullptr;
}

// One option as met on the command line, in order.
struct GivenOption {
    const OptionDefinition* definition;
    std::string value;
    // Tells "--stereo" from "--stereo=": the second has a value, an empty one, which applyOption
    // then refuses.
    bool hasValue;
};

// An argument as the split found it: an option, or an operand (an input, or a classic
// freq=/bits= unless it came after "--").
struct ParsedItem {
    bool isOperand = false;
    GivenOption option{nullptr, std::string(), false};
    std::string operand;
    // A freq= or bits= after "--" is kept as a file name, not applied as a setting.
    bool afterDashDash = false;
};

struct ModernParse {
    std::vector<ParsedItem> items;   // in command-line order
};

ParsedItem optionItem(const GivenOption& given) {
    ParsedItem item;
    item.option = given;
    return item;
}

// Splits the arguments into options and operands, getopt_long style (operands may stand
// between options). Returns false with the error's line in `error`.
bool splitArguments(const std::vector<std::string>& arguments, ModernParse& parse, std::string& error) {
    bool optionsEnded = false;
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        // A lone "-" and an empty argument are operands, and so is everything after "--".
        if (optionsEnded || argument == "-" || argument.empty() || argument[0] != '-') {
            ParsedItem item;
            item.isOperand = true;
            item.operand = argument;
            item.afterDashDash = optionsEnded;
            parse.items.push_back(item);
            continue;
        }
        if (argument == "--") {
            optionsEnded = true;
            continue;
        }
        if (argument[1] == '-') {
            const size_t equals = argument.find('=');
            // The name ends at the first '=', so "--output=a=b" names output with the value "a=b".
            const std::string name = argument.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
            const OptionDefinition* definition = findLongOption(name, error);
            if (definition == nullptr) return false;
            // Only '=' gives a value to an option whose value is optional, so in "--stereo 50" the
            // 50 becomes an operand.
            GivenOption given{definition, std::string(), equals != std::string::npos};
            if (given.hasValue) given.value = argument.substr(equals + 1);
            if (definition->argument == ArgumentKind::None && given.hasValue) {
                error = std::string("option '--") + definition->name + "' doesn't allow an argument";
                return false;
            }
            // A required value may also come as the next argument, whatever it looks like:
            // "--output -q" sets the output path to -q.
            if (definition->argument == ArgumentKind::Required && !given.hasValue) {
                if (i + 1 == arguments.size()) {
                    error = std::string("option '--") + definition->name + "' requires an argument";
                    return false;
                }
                given.value = arguments[++i];
                given.hasValue = true;
            }
            parse.items.push_back(optionItem(given));
            continue;
        }
        // A cluster of short options: -qV, -o FILE, -oFILE.
        for (size_t j = 1; j < argument.size(); ++j) {
            const OptionDefinition* definition = findShortOption(argument[j]);
            if (definition == nullptr) {
                error = std::string("invalid option -- '") + argument[j] + "'";
                return false;
            }
            GivenOption given{definition, std::string(), false};
            // A letter that needs a value takes the rest of the cluster, or else the next
            // argument, and ends the cluster: "-qoout.wav" is quiet plus output out.wav.
            if (definition->argument == ArgumentKind::Required) {
                if (j + 1 < argument.size()) {
                    given.value = argument.substr(j + 1);
                } else if (i + 1 < arguments.size()) {
                    given.value = arguments[++i];
                } else {
                    error = std::string("option requires an argument -- '") + argument[j] + "'";
                    return false;
                }
                given.hasValue = true;
                parse.items.push_back(optionItem(given));
                break;
            }
            parse.items.push_back(optionItem(given));
        }
    }
    return true;
}

// The form an option is shown in by messages: --name=value.
std::string shown(const GivenOption& option) {
    // The value is shown even when it came as a separate argument, so "-j 0" is reported as
    // "--jobs=0".
    std::string text = std::string("--") + option.definition->name;
    if (option.hasValue) text += "=" + option.value;
    return text;
}

bool knownFormat(const std::string& format) {
    return format == "flac" || format == "wav" || format == "aiff" || format == "raw";
}

// Applies one option to the parsed command line; false with the error's line.
bool applyOption(const GivenOption& option, ParsedCommandLine& parsed, std::string& error) {
    RunOptions& o = parsed.options;
    // Options are matched by their table name, so a short letter or an abbreviation arrives here
    // under its full name; a repeated option overwrites the earlier value.
    const std::string name = option.definition->name;
    const std::string& value = option.value;
    int64_t number = 0;
    // Every refusal reads "--name=value: reason" and returns false, which ends the parse.
    auto refuse = [&](const char* why) {
        error = shown(option) + ": " + why;
        return false;
    };
    if (name == "output") {
        if (value.empty()) return refuse("needs a file name (or - for standard output)");
        o.outputPath = value;
    } else if (name == "format") {
        if (!knownFormat(value)) return refuse("the format must be flac, wav, aiff or raw");
        o.format = value;
    } else if (name == "jobs") {
        if (!parseWholeNumber(value, 1, 256, number)) return refuse("the number of jobs must be 1 to 256");
        o.jobs = static_cast<int32_t>(number);
    } else if (name == "device") {
        if (value.empty()) return refuse("needs a device name");
        o.device = value;
    } else if (name == "rate") {
        if (!parseWholeNumber(value, 8000, 192000, number)) return refuse("the sample rate must be 8000 to 192000 Hz");
        parsed.settings.sampleRate = static_cast<int32_t>(number);
    } else if (name == "bits") {
        // The range alone would let 9 to 15 through; the second test leaves only 8 and 16.
        if (!parseWholeNumber(value, 8, 16, number) || (number != 8 && number != 16))
            return refuse("bits per sample must be 8 or 16");
        parsed.settings.bitsPerSample = static_cast<int32_t>(number);
    } else if (name == "stereo") {
        // A bare --stereo means full separation, 100; --stereo=0 is accepted and stores 0.
        if (!option.hasValue) o.stereoSeparation = 100;
        else if (parseWholeNumber(value, 0, 100, number)) o.stereoSeparation = static_cast<int32_t>(number);
        else return refuse("the stereo separation must be 0 to 100 percent");
    } else if (name == "interpolate") {
        o.interpolate = true;
    } else if (name == "volume") {
        if (!parseWholeNumber(value, 0, 255, number)) return refuse("the volume must be 0 to 255");
        o.outputVolume = static_cast<int32_t>(number);
    } else if (name == "loops") {
        // 0 is accepted; the help text gives it as playing forever.
        if (!parseWholeNumber(value, 0, 1000, number)) return refuse("the number of loops must be 0 (forever) to 1000");
        o.loops = static_cast<int32_t>(number);
        // loopsGiven records that the option appeared at all, whatever number it carried.
        o.loopsGiven = true;
    } else if (name == "seconds") {
        // Fractions are allowed: "--seconds=90.5" stores 90.5.
        if (!parseSeconds(value, o.seconds)) return refuse("the length must be a number of seconds, at most 86400");
    } else if (name == "subsong") {
        if (!parseWholeNumber(value, 0, 255, number)) return refuse("the subsong must be 0 to 255");
        o.subsong = static_cast<int32_t>(number);
    } else if (name == "all-subsongs") {
        o.allSubsongs = true;
    } else if (name == "start") {
        if (!parseSeconds(value, o.startSeconds)) return refuse("the start must be a number of seconds, at most 86400");
    } else if (name == "shuffle") {
        o.shuffle = true;
    } else if (name == "repeat") {
        o.repeat = true;
    } else if (name == "info") {
        o.info = true;
    } else if (name == "json") {
        o.json = true;
    } else if (name == "trace") {
        if (!parseWholeNumber(value, 0, 1000000000, number)) return refuse("the number of ticks must be 0 to 1000000000");
        // Any value of 0 or more makes runKindOf choose the trace run, so --trace=0 still selects
        // it.
        o.traceTicks = number;
    } else if (name == "quiet") {
        o.quiet = true;
    }
    // help, version and list-devices need nothing here: parseModern acts on them before it applies
    // any option.
    return true;
}

// A classic "freq=" or "bits=" among modern arguments; the same ranges as in the classic
// dialect.
bool applyClassicOperand(const std::string& operand, PlaybackSettings& settings, std::string& error) {
    std::string lowered = operand;
    for (char& c : lowered)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    // The value is read after the five-character prefix; callers pass only operands that
    // isClassicOption accepted, so anything that is not freq= is bits=.
    const int32_t value = convertLikeAtoi(lowered.c_str() + 5);
    if (startsWith(lowered, "freq=")) {
        if (value != 22050 && value != 44100) {
            error = operand + ": freq= takes 22050 or 44100 (--rate takes 8000 to 192000)";
            return false;
        }
        settings.sampleRate = value;
    } else {
        if (value != 8 && value != 16) {
            error = operand + ": bits= takes 8 or 16";
            return false;
        }
        settings.bitsPerSample = value;
    }
    return true;
}

// What the options given chose as the run, and the option that chose it (for messages).
unsigned runKindOf(const RunOptions& options, const char** chooser) {
    // The order sets the priority: trace over info over output over playing, so "--trace=10
    // --info" is a trace run in which --info then conflicts.
    if (options.traceTicks >= 0) {
        *chooser = "--trace";
        return kTraceRun;
    }
    if (options.info) {
        *chooser = "--info";
        return kInfoRun;
    }
    if (!options.outputPath.empty()) {
        *chooser = "--output";
        return kRenderRun;
    }
    *chooser = "playing";
    return kPlayRun;
}

// An option that cannot act in the run chosen: the line that says so.
std::string conflictLine(const OptionDefinition& definition, const char* chooser) {
    const std::string name = std::string("--") + definition.name;
    // Two options that each choose what the run does.
    const bool choosesRun = std::strcmp(definition.name, "output") == 0 || std::strcmp(definition.name, "info") == 0 ||
                            std::strcmp(definition.name, "trace") == 0;
    if (choosesRun) return name + " and " + chooser + " cannot go together: give one";
    // An option that acts in one run only points at the option that chooses that run: --format
    // while playing gives "--format goes with --output".
    if (definition.actsIn == kInfoRun) return name + " goes with --info";
    if (definition.actsIn == kRenderRun) return name + " goes with --output";
    if (definition.actsIn == kTraceRun) return name + " goes with --trace";
    // Options that act in several runs only say that they do nothing: --shuffle with --output
    // gives "--shuffle has no effect with --output".
    if (std::strcmp(chooser, "playing") == 0) return name + " has no effect when playing";
    return name + " has no effect with " + chooser;
}

// Whether `path` asks for one file per song in a folder.
bool namesFolder(const std::string& path) { return !path.empty() && (path.back() == '/' || isFolder(path)); }

// The combinations that would leave an option without effect, or make no sense.
bool checkCombinations(const ModernParse& parse, const ParsedCommandLine& parsed, std::string& error) {
    const RunOptions& o = parsed.options;
    const char* chooser = "";
    const unsigned kind = runKindOf(o, &chooser);
    for (const ParsedItem& item : parse.items) {
        // Every option given is tested against the run the whole line chose, so one out of place
        // refuses the line instead of being ignored.
        if (!item.isOperand && (item.option.definition->actsIn & kind) == 0) {
            error = conflictLine(*item.option.definition, chooser);
            return false;
        }
        // Under --trace, classic freq= and bits= operands are refused too, unless "--" made them
        // file names.
        if (item.isOperand && !item.afterDashDash && kind == kTraceRun && isClassicOption(item.operand)) {
            error = item.operand + " has no effect with --trace";
            return false;
        }
    }
    // Only a nonzero --subsong counts as a clash, so "--subsong=0 --all-subsongs" passes.
    if (o.allSubsongs && o.subsong != 0) {
        error = "--subsong and --all-subsongs both choose subsongs: give one";
        return false;
    }
    if (o.inputs.empty()) {
        error = "no module file given";
        return false;
    }
    if (kind == kTraceRun && o.inputs.size() != 1) {
        error = "--trace takes exactly one module file";
        return false;
    }
    if (kind == kRenderRun) {
        // A trailing slash asks for a folder even before it exists; without one, only an existing
        // directory counts, so "-o out" names a file unless out is already a folder.
        const bool folder = namesFolder(o.outputPath);
        // More than one input, all subsongs, or an input folder each need an output folder, so "-o
        // out.wav a.ahx b.ahx" and "-o -" with a folder input are refused here.
        if (!folder && (o.inputs.size() > 1 || o.allSubsongs || isFolder(o.inputs[0]))) {
            error = "several songs need a folder to render into: -o DIR/";
            return false;
        }
    }
    return true;
}

void printUsageError(const std::string& line) {
    // Usage errors always go to standard error, whatever gMessages is.
    std::fprintf(stderr, "zirpel: %s\nTry 'zirpel --help'.\n", line.c_str());
}

// Where messages for people go: standard output unless it carries the run's data.
FILE* peopleStream(const ParsedCommandLine& parsed) {
    const RunOptions& o = parsed.options;
    // Standard output carries data for "-o -", for traces and for JSON info lines, so in those
    // runs messages move to standard error.
    const bool dataOnStandardOutput = o.outputPath == "-" || o.traceTicks >= 0 || (o.info && o.json);
    return dataOnStandardOutput ? stderr : stdout;
}

FILE* quietSink() {
#if defined(_WIN32)
    // Opened once and kept for the whole process; if the null device cannot be opened, quiet
    // output falls back to standard error.
    static FILE* sink = std::fopen("NUL", "w");
#else
    static FILE* sink = std::fopen("/dev/null", "w");
#endif
    return sink != nullptr ? sink : stderr;
}

ParsedCommandLine parseModern(const std::vector<std::string>& arguments) {
    ParsedCommandLine parsed;
    parsed.options.modern = true;
    // Every early return below keeps this usage status; only help, version, list-devices and a
    // complete parse set 0.
    parsed.exitStatus = kExitUsage;
    ModernParse parse;
    std::string error;
    if (!splitArguments(arguments, parse, error)) {
        printUsageError(error);
        return parsed;
    }
    bool help = false;
    bool version = false;
    bool listDevices = false;
    // This scan comes before any value is checked, so "--help --rate=abc" still prints the help;
    // only a failed split, such as an unknown option, gets in its way.
    for (const ParsedItem& item : parse.items) {
        if (item.isOperand) continue;
        const std::string name = item.option.definition->name;
        if (name == "help") help = true;
        if (name == "version") version = true;
        if (name == "list-devices") listDevices = true;
    }
    // Help and version answer whatever else the line holds.
    if (help || version) {
        parsed.exitStatus = 0;
        std::fputs(kBannerTitle, stdout);
        // --version prints the title line alone; --help adds the credits, the classic usage text
        // and the modern help, all on standard output.
        if (version) return parsed;
        std::fputs(kBannerCredits, stdout);
        std::fputs(kUsage, stdout);
        std::fputs(kHelp, stdout);
        return parsed;
    }
    // A list for reading or for scripts: nothing else is printed, whatever else the line holds.
    if (listDevices) {
        // Listing devices also wins over bad option values and bad combinations, though not over a
        // line that the split could not read.
        parsed.exitStatus = 0;
        parsed.action = Action::ListDevices;
        return parsed;
    }
    // In command-line order, so that of --rate and freq= (or --bits and bits=) the later wins.
    for (const ParsedItem& item : parse.items) {
        bool applied = true;
        if (!item.isOperand) applied = applyOption(item.option, parsed, error);
        else if (!item.afterDashDash && isClassicOption(item.operand))
            applied = applyClassicOperand(item.operand, parsed.settings, error);
        else parsed.options.inputs.push_back(item.operand);
        // The first refused item ends the parse; the items after it are never applied.
        if (!applied) {
            printUsageError(error);
            return parsed;
        }
    }
    if (!checkCombinations(parse, parsed, error)) {
        printUsageError(error);
        return parsed;
    }
    parsed.exitStatus = 0;
    // checkCombinations refused an empty input list, so front() has an element.
    parsed.settings.path = parsed.options.inputs.front();
    const char* chooser = "";
    switch (runKindOf(parsed.options, &chooser)) {
        case kTraceRun: parsed.action = Action::Trace; break;
        case kInfoRun: parsed.action = Action::Info; break;
        case kRenderRun: parsed.action = Action::Render; break;
        // The only other kind runKindOf returns is kPlayRun.
        default: parsed.action = Action::Play; break;
    }
    return parsed;
}

}  // namespace

// Returns whatever parseCommandLine last chose, or standard output before any parse.
FILE* messageStream() { return gMessages; }

// Errors bypass gMessages and --quiet: they always reach standard error, flushed at once so they
// keep their place among other output.
void reportError(const std::string& subject, const std::string& reason) {
    if (subject.empty()) std::fprintf(stderr, "zirpel: %s\n", reason.c_str());
    else std::fprintf(stderr, "zirpel: %s: %s\n", subject.c_str(), reason.c_str());
    std::fflush(stderr);
}

ParsedCommandLine parseCommandLine(const std::vector<std::string>& arguments, FILE* messages) {
    bool modern = false;
    // A single argument starting with '-', even a lone "-", switches the whole line to the modern
    // dialect.
    for (const std::string& argument : arguments)
        if (!argument.empty() && argument[0] == '-') modern = true;

    if (modern) {
        ParsedCommandLine parsed = parseModern(arguments);
        // A stream passed by the caller wins over both the choice made by the run and --quiet.
        gMessages = messages ? messages : peopleStream(parsed);
        if (parsed.options.quiet && !messages) gMessages = quietSink();
        // The banner opens every run that talks to people.
        const bool banner = parsed.action == Action::Play || parsed.action == Action::Render ||
                            (parsed.action == Action::Info && !parsed.options.json);
        if (banner) {
            std::fputs(kBannerTitle, gMessages);
            std::fputs(kBannerCredits, gMessages);
        }
        return parsed;
    }

    ParsedCommandLine parsed;
    // The classic dialect always prints the banner first, also ahead of its usage text and error
    // lines.
    gMessages = messages ? messages : stdout;
    std::fputs(kBannerTitle, gMessages);
    std::fputs(kBannerCredits, gMessages);
    // A line that reads as a list is tried first; otherwise the strict classic rules decide.
    std::vector<std::string> playlist = classicPlaylist(arguments);
    if (!playlist.empty()) {
        for (const std::string& argument : arguments) {
            // In list mode each freq= and bits= is still checked by the classic rules, and one bad
            // value refuses the whole list with the usage text.
            if (isClassicOption(argument) && checkClassicOption(argument, parsed.settings) == Checked::Usage) {
                std::fputs(kUsage, gMessages);
                return parsed;
            }
        }
        parsed.options.inputs = playlist;
        // The first input also goes into settings.path, as in the strict classic case.
        parsed.settings.path = playlist.front();
        parsed.action = Action::Play;
        return parsed;
    }
    if (checkClassicArguments(arguments, parsed.settings) == Checked::Usage) {
        std::fputs(kUsage, gMessages);
        return parsed;
    }
    parsed.options.inputs = {parsed.settings.path};
    parsed.action = Action::Play;
    return parsed;
}

int runProgram(int argc, char** argv) {
    // argv[0] is dropped; with argc 0 the list is empty, which the classic rules then refuse.
    std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + (argc > 0 ? argc : 0));
    const ParsedCommandLine parsed = parseCommandLine(arguments);
    // Flushing here puts the banner and any messages ahead of whatever the run itself writes.
    std::fflush(gMessages);
    std::fflush(stdout);
    switch (parsed.action) {
        case Action::Exit: return parsed.exitStatus;
        case Action::Trace: return runTrace(parsed.settings, parsed.options);
        case Action::Render: return runRender(parsed.settings, parsed.options);
        case Action::Play: return runPlayback(parsed.settings, parsed.options);
        case Action::Info: return runInfo(parsed.settings, parsed.options);
        case Action::ListDevices: return runListDevices();
    }
    return parsed.exitStatus;
}

}  // namespace zirpel
