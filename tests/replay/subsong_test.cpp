// Subsongs start at their listed position, row 0, with the usual start values.
#include <gtest/gtest.h>

#include "replay/engine.h"
#include "test_support.h"

namespace zirpel {
namespace {

// The cases tie subsong n to entry n − 1: subsong 1 starts at 2 and subsong 3 at 0, subsong 2's
// entry 9 lies past the four positions and gives 0, subsong 0 gives 0, and 4 and −1 return 0 as
// refused.
TEST(Subsong, StartsAtItsListedPosition) {
    Song song;
    song.trackLength = 2;
    song.positions.resize(4);
    song.subsongs = {2, 9, 0};
    Module module;
    ASSERT_TRUE(test::loadSong(module, song));
    Replayer replayer(module);
    struct Case {
        int32_t subsong;
        int result;
        int32_t position;
    };
    for (const Case& c : {Case{0, 1, 0}, Case{1, 1, 2}, Case{2, 1, 0}, Case{3, 1, 0}, Case{4, 0, 2}, Case{-1, 0, 2}}) {
        if (c.result == 0) {
            ASSERT_EQ(startSubsong(replayer, 1), 1);  // a refused number changes nothing
        }
        // Disturbed before each call so a successful start can be seen resetting track volume to
        // 64 and tempo to 6.
        replayer.voices[1].trackVolume = 3;
        replayer.tempo = 1;
        EXPECT_EQ(startSubsong(replayer, c.subsong), c.result) << c.subsong;
        EXPECT_EQ(replayer.position, c.position) << c.subsong;
        if (c.result == 1) {
            EXPECT_EQ(replayer.row, 0);
            EXPECT_EQ(replayer.tempo, 6);
            EXPECT_EQ(replayer.fetchPosition, 1);
            EXPECT_EQ(replayer.voices[1].trackVolume, 64);
        }
    }
}

}  // namespace
}  // namespace zirpel
