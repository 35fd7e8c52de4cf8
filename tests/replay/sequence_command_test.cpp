// The eight sequence step commands, run on one voice with a known state.
#include <gtest/gtest.h>

#include "replay_fixture.h"

namespace zirpel::test {
namespace {

using V = VoiceState;

// One case: the module revision, fields written over kBaseState before the command, the command
// and its parameter, and the fields checked afterwards. Fields not listed in expected are not
// checked, so each case names only what the command should touch or leave alone.
struct CommandCase {
    const char* name;
    int32_t revision;
    std::vector<VoiceField> setup;
    int32_t command;
    int32_t parameter;
    std::vector<VoiceField> expected;
};

// A voice in the middle of a note: filter unfiltered, square at 7 of 32-sample waves.
const std::vector<VoiceField> kBaseState = {
    {&V::filterPosition, 32}, {&V::waveLength, 3}, {&V::squarePosition, 7}, {&V::noteVolume, 40},
    {&V::subVolume, 50}, {&V::trackVolume, 60}, {&V::sequencePosition, 2}, {&V::sequenceSpeed, 3},
    {&V::sequenceWait, 3}, {&V::squareDirection, -1}, {&V::filterDirection, -1},
};

TEST(SequenceCommands, EachCommand) {
    const std::vector<CommandCase> cases = {
        {"0 sets the filter position", 1, {}, 0, 20, {{&V::filterPosition, 20}, {&V::waveChanged, 1}}},
        {"0 takes a pending override once", 1, {{&V::filterOverride, 12}}, 0, 20,
         {{&V::filterPosition, 12}, {&V::filterOverride, 0}, {&V::waveChanged, 1}}},
        {"0 with parameter 0 leaves the override pending", 1, {{&V::filterOverride, 12}}, 0, 0,
         {{&V::filterPosition, 32}, {&V::filterOverride, 12}, {&V::waveChanged, 0}}},
        {"0 in revision 0 does nothing at all", 0, {{&V::filterOverride, 12}}, 0, 20,
         {{&V::filterPosition, 32}, {&V::filterOverride, 12}, {&V::waveChanged, 0}}},
        {"0 stores any position", 1, {}, 0, 255, {{&V::filterPosition, 255}}},
        {"1 slides the pitch up", 1, {}, 1, 7, {{&V::seqSlideSpeed, 7}, {&V::seqSlideActive, 1}}},
        {"2 slides the pitch down", 1, {}, 2, 7, {{&V::seqSlideSpeed, -7}, {&V::seqSlideActive, 1}}},
        {"2 with 0 runs a slide that moves nothing", 1, {{&V::seqSlideSpeed, 5}}, 2, 0,
         {{&V::seqSlideSpeed, 0}, {&V::seqSlideActive, 1}}},
        {"3 with 16-sample waves", 1, {{&V::waveLength, 2}}, 3, 0x20, {{&V::squarePosition, 4}}},
        {"3 drops the low bits", 1, {{&V::waveLength, 2}}, 3, 0x27, {{&V::squarePosition, 4}}},
        {"3 with 128-sample waves", 1, {{&V::waveLength, 5}}, 3, 0x27, {{&V::squarePosition, 39}}},
        {"3 with 4-sample waves", 1, {{&V::waveLength, 0}}, 3, 0x7F, {{&V::squarePosition, 3}}},
        {"3 gives way once to row command 9", 1, {{&V::squareHold, 1}}, 3, 0x20,
         {{&V::squarePosition, 7}, {&V::squareHold, 0}}},
        {"4 in revision 0 toggles the square whatever the parameter", 0, {}, 4, 0xF0,
         {{&V::squareModActive, 1}, {&V::squareModInit, 1}, {&V::squareDirection, 1}, {&V::filterModActive, 0},
          {&V::filterModInit, 0}, {&V::filterDirection, -1}}},
        {"4 with 0 toggles the square", 1, {}, 4, 0x00,
         {{&V::squareModActive, 1}, {&V::squareModInit, 1}, {&V::squareDirection, 1}, {&V::filterModActive, 0}}},
        {"4 low nibble toggles the square", 1, {}, 4, 0x01,
         {{&V::squareModActive, 1}, {&V::squareModInit, 1}, {&V::squareDirection, 1}, {&V::filterModActive, 0}}},
        {"4 low nibble F goes down", 1, {{&V::squareDirection, 1}}, 4, 0x0F,
         {{&V::squareModActive, 1}, {&V::squareDirection, -1}, {&V::filterModActive, 0}}},
        {"4 high nibble toggles the filter", 1, {}, 4, 0x10,
         {{&V::filterModActive, 1}, {&V::filterModInit, 1}, {&V::filterDirection, 1}, {&V::squareModActive, 0},
          {&V::squareDirection, -1}}},
        {"4 high nibble F goes down", 1, {{&V::filterDirection, 1}}, 4, 0xF0,
         {{&V::filterModActive, 1}, {&V::filterDirection, -1}, {&V::squareModActive, 0}}},
        {"4 with both nibbles toggles both", 1, {}, 4, 0x11,
         {{&V::squareModActive, 1}, {&V::filterModActive, 1}, {&V::squareDirection, 1}, {&V::filterDirection, 1}}},
        {"4 switching off still sets the direction", 1, {{&V::squareModActive, 1}, {&V::squareModInit, 1}}, 4, 0x0F,
         {{&V::squareModActive, 0}, {&V::squareModInit, 0}, {&V::squareDirection, -1}}},
        {"5 jumps", 1, {}, 5, 9, {{&V::sequencePosition, 9}}},
        {"6 0x40 sets the note volume", 1, {}, 6, 0x40, {{&V::noteVolume, 64}, {&V::subVolume, 50}, {&V::trackVolume, 60}}},
        {"6 0x00", 1, {}, 6, 0x00, {{&V::noteVolume, 0}}},
        {"6 0x50 sets the sub volume", 1, {}, 6, 0x50, {{&V::subVolume, 0}, {&V::noteVolume, 40}}},
        {"6 0x90", 1, {}, 6, 0x90, {{&V::subVolume, 64}}},
        {"6 0xA0 sets the track volume", 1, {}, 6, 0xA0, {{&V::trackVolume, 0}, {&V::subVolume, 50}}},
        {"6 0xE0", 1, {}, 6, 0xE0, {{&V::trackVolume, 64}}},
        {"7 sets speed and wait", 1, {}, 7, 5, {{&V::sequenceSpeed, 5}, {&V::sequenceWait, 5}}},
        {"7 with 0", 1, {}, 7, 0, {{&V::sequenceSpeed, 0}, {&V::sequenceWait, 0}}},
    };
    // A fresh Module and Replayer per case keep revision and voice fields from leaking into the
    // next case.
    for (const CommandCase& c : cases) {
        Module module;
        module.revision = c.revision;
        Replayer replayer(module);
        setFields(replayer.voices[0], kBaseState);
        // Applied after the base state so setup fields override it, e.g. waveLength 2 replacing 3.
        setFields(replayer.voices[0], c.setup);
        runSequenceCommand(replayer, 0, c.command, c.parameter);
        expectFields(replayer.voices[0], c.expected, c.name);
    }
}

// Parameters just past the top of each volume range and inside the gaps between ranges match no
// range, so all three volumes keep their base values 40, 50 and 60.
TEST(SequenceCommands, VolumeParametersBetweenTheRangesChangeNothing) {
    for (int32_t parameter : {0x41, 0x4F, 0x91, 0x9F, 0xE1, 0xFF}) {
        Replayer replayer;
        setFields(replayer.voices[0], kBaseState);
        runSequenceCommand(replayer, 0, 6, parameter);
        expectFields(replayer.voices[0], {{&V::noteVolume, 40}, {&V::subVolume, 50}, {&V::trackVolume, 60}},
                     "6 with " + std::to_string(parameter));
    }
}

// Two 0x01 commands switch the square on and then off, and switching off clears squareModInit as
// well. Then 0x11 toggles both (square back on with init, filter on) and 0x10 toggles only the
// filter off, leaving the square as 0x11 left it.
TEST(SequenceCommands, ToggleTwiceSwitchesOffWithoutInit) {
    Module module;
    module.revision = 1;
    Replayer replayer(module);
    runSequenceCommand(replayer, 0, 4, 0x01);
    runSequenceCommand(replayer, 0, 4, 0x01);
    EXPECT_EQ(replayer.voices[0].squareModActive, 0);
    EXPECT_EQ(replayer.voices[0].squareModInit, 0);
    runSequenceCommand(replayer, 0, 4, 0x11);
    runSequenceCommand(replayer, 0, 4, 0x10);
    EXPECT_EQ(replayer.voices[0].squareModActive, 1);
    EXPECT_EQ(replayer.voices[0].squareModInit, 1);
    EXPECT_EQ(replayer.voices[0].filterModActive, 0);
    EXPECT_EQ(replayer.voices[0].filterModInit, 0);
}

// Command numbers outside 0..7, including a negative one, must leave every base field and
// waveChanged unchanged; parameter 0x40 would set the note volume if it reached command 6.
TEST(SequenceCommands, CommandNumbersAbove7AndOtherVoicesAreUntouched) {
    for (int32_t command : {8, 15, -1}) {
        Module module;
        module.revision = 1;
        Replayer replayer(module);
        setFields(replayer.voices[0], kBaseState);
        runSequenceCommand(replayer, 0, command, 0x40);
        expectFields(replayer.voices[0], kBaseState, "command " + std::to_string(command));
        EXPECT_EQ(replayer.voices[0].waveChanged, 0);
    }
    // A default Replayer, whose track volumes start at 64 as the checks below expect; command 6
    // with 0xA0 on voice 2 must change only voice 2.
    Replayer replayer;
    runSequenceCommand(replayer, 2, 6, 0xA0);
    EXPECT_EQ(replayer.voices[2].trackVolume, 0);
    for (int v : {0, 1, 3}) EXPECT_EQ(replayer.voices[v].trackVolume, 64);
}

}  // namespace
}  // namespace zirpel::test
