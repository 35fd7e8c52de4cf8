/*
 * Builds the capture home: the constructor writes the .asoundrc, captured() reads the capture
 * file's size, and programOptions() gives an environment list holding just HOME.
 */
#include "alsa_capture.h"

#include <cstdint>
#include <filesystem>

namespace zirpel::test {

AlsaCaptureHome::AlsaCaptureHome() {
    writeFile(file(".asoundrc"),
              "pcm.!default { type file; slave.pcm \"null\"; file \"" + capture() + "\"; format \"raw\" }\n");
}

size_t AlsaCaptureHome::captured() const {
    std::error_code missing;
    const std::uintmax_t size = std::filesystem::file_size(capture(), missing);
    // A capture file that does not exist yet counts as 0 bytes rather than an error.
    return missing ? 0 : static_cast<size_t>(size);
}

ProgramOptions AlsaCaptureHome::programOptions() const {
    ProgramOptions options;
    options.environment = {"HOME=" + path()};
    return options;
}

}  // namespace zirpel::test
