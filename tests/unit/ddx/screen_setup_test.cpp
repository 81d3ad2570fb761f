// Modes from the monitor description and the measured clock table.
#include <stdlib.h>
#include <string.h>

#include <gtest/gtest.h>

#include "ddx/ddx.h"
#include "vantor/xcfg_records.h"

namespace {

// A complete 640x480 timing that tests spoil one field at a time. The clock is in kHz, horizontal
// times in nanoseconds and vertical ones in microseconds: 800 pixels at 25175 kHz take 31778 ns,
// and 525 such lines take 16683 microseconds.
XcfgTimingRec vga60()
{
    XcfgTimingRec t = {};
    t.name = const_cast<char *>("640x480@60");
    t.horPixel = 640;
    t.verPixel = 480;
    t.pixelClock = 25175;
    t.horFrequency = 31469;
    t.verFrequency = 59940;
    t.horTotalTime = 31778; // 800 pixels, ns
    t.verTotalTime = 16683; // 525 lines, microseconds
    t.horAddrTime = 25422;
    t.horBlankStart = 25422;
    t.horBlankTime = 6356;
    t.horSyncStart = 26058;
    t.horSyncTime = 3813;
    t.verAddrTime = 15253;
    t.verBlankStart = 15253;
    t.verBlankTime = 1430;
    t.verSyncStart = 15571;
    t.verSyncTime = 64;
    return t;
}

// The records point at each other inside this one object, so it must be used in place: a copy
// would still point into the original. numTimings starts at 0, and each test of XcfgSetupScreen
// sets how many entries of timings count.
struct ScreenFixture {
    XcfgTimingRec timings[3] = {};
    XcfgLimitsRec limits = {};
    XcfgVDIFRec monitor = {};
    XcfgXQAVisualRec visual = {};
    XcfgXQARec board = {};
    XcfgScreenRec config = {};
    DDXResolutionRec res = {};
    DDXScreenPrivateRec rec = {};

    ScreenFixture()
    {
        limits.timings = timings;
        monitor.numLimits = 1;
        monitor.limits = &limits;
        visual.maxPixelClock = 135000;
        board.numPixelClocks = -1;
        board.maxHorTotal = 4096;
        board.maxVerTotal = 2048;
        // Only the part before the backslash appears in the message, as "CHIP".
        board.graphicsChip = const_cast<char *>("CHIP\\rev");
        res.name = "640x480";
        res.flags = 1;
        res.hDisplay = 640;
        res.vDisplay = 480;
        rec.driverName = "TEST";
        rec.bitsPerPixel = 8;
        rec.numResolutions = 1;
        rec.resolutions = &res;
        rec.board = &board;
        rec.visual = &visual;
        rec.monitor = &monitor;
        rec.screenConfig = &config;
    }
};

TEST(SetupScreen, ConvertsTheTiming)
{
    ScreenFixture s;
    s.timings[0] = vga60();
    s.limits.numTimings = 1;
    testing::internal::CaptureStderr();
    EXPECT_EQ(XcfgSetupScreen(&s.rec, 0, 0), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "TEST,0: CHIP (0k)\n");
    EXPECT_EQ(s.res.clock, 25175u);
    EXPECT_EQ(s.res.clockIndex, 1);
    EXPECT_EQ(s.res.hTotal, 800);
    EXPECT_EQ(s.res.vTotal, 525);
    // Times become pixels by multiplying with the clock: 26058 ns x 25.175 MHz gives 656. The sync
    // width, 3813 ns, comes to 95.99, so the conversion has to round; cutting off would give 95.
    EXPECT_EQ(s.res.hSyncStart, 656);
    EXPECT_EQ(s.res.hSyncWidth, 96);
}

TEST(SetupScreen, TimingWithoutClockOrTotalIsSkipped)
{
    ScreenFixture s;
    // Each of the three entries lacks exactly one value and is otherwise usable, so a single
    // missing check would let one through and make the call return 1.
    s.timings[0] = vga60();
    s.timings[0].pixelClock = 0;
    s.timings[1] = vga60();
    s.timings[1].horTotalTime = 0;
    s.timings[2] = vga60();
    s.timings[2].verTotalTime = 0;
    s.limits.numTimings = 3;
    testing::internal::CaptureStderr();
    EXPECT_EQ(XcfgSetupScreen(&s.rec, 0, 0), 0);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("No such suitable \"640x480\" mode in VDA-file.\n"),
              std::string::npos);
}

TEST(SetupScreen, MaximumPixelClockBound)
{
    ScreenFixture s;
    s.timings[0] = vga60();
    s.limits.numTimings = 1;
    s.visual.maxPixelClock = 23750; // 1.06 x 23750 = 25175
    testing::internal::CaptureStderr();
    EXPECT_EQ(XcfgSetupScreen(&s.rec, 0, 0), 1);
    // One kHz above the bound is refused, while 25175 itself was accepted, so the limit is
    // inclusive.
    s.timings[0].pixelClock = 25176;
    EXPECT_EQ(XcfgSetupScreen(&s.rec, 0, 0), 0);
    testing::internal::GetCapturedStderr();
}

TEST(CalculateClocks, NearestStandardClockOrZero)
{
    ScreenFixture s;
    s.board.pixelClocks = nullptr;
    // The ratios are inversely proportional to the clocks, and the last two arguments say that
    // clock 0 runs at 25175. Clock 1 is therefore 25175 x 28330 / 25175 = 28330, which snaps to
    // 28322, and clock 2 is 25175 x 28330 / 59434 = 12000.
    const int ratios[3] = {28330, 25175, 59434};
    XcfgCalculateClocks(&s.rec, 3, ratios, 0, 25175);
    ASSERT_EQ(s.board.numPixelClocks, 3);
    EXPECT_EQ(s.board.pixelClocks[0], 25175);
    EXPECT_EQ(s.board.pixelClocks[1], 28322) << "28330 lies within 1 % of 28322";
    EXPECT_EQ(s.board.pixelClocks[2], 0) << "12000 is below the 14000 floor";
    // XcfgCalculateClocks allocated this table, starting from a null pointer, and the test has to
    // free it.
    free(s.board.pixelClocks);
}

} // namespace
