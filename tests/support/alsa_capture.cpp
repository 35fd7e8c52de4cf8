#include "alsa_capture.h"

namespace zirpel::test {

AlsaCaptureHome::AlsaCaptureHome() {
    writeFile(file(".asoundrc"),
              "pcm.!default { type file; slave.pcm \"null\"; file \"" + capture() + "\"; format \"raw\" }\n");
}

ProgramOptions AlsaCaptureHome::programOptions() const {
    ProgramOptions options;
    options.environment = {"HOME=" + path()};
    return options;
}

}  // namespace zirpel::test
