// A home folder that lets a child program play through real ALSA without a sound card: its
// .asoundrc turns the default PCM into ALSA's "file" PCM over "null", so every byte the
// program hands the device lands in capture() as it plays. Run the program with HOME set
// to the folder (programOptions() does that) and compare the capture with a render.
#pragma once

#include <cstddef>
#include <string>

#include "test_support.h"

namespace zirpel::test {

class AlsaCaptureHome : public TempDir {
public:
    AlsaCaptureHome();
    std::string capture() const { return file("capture.raw"); }
    // The bytes played so far (the capture's size: cheap enough to ask in a polling loop).
    size_t captured() const;
    // Options for runProgram/runZirpel with HOME pointing here.
    ProgramOptions programOptions() const;
};

}  // namespace zirpel::test
