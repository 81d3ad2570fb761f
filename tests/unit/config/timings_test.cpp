/*
 * Checks XcfgCalculateTiming, which turns a width, a height and a refresh rate into a display
 * timing. The helper compute() runs it on a zeroed record and hands back that record and, if
 * asked, the result: 1 for a timing, 0 for none. One mode is checked in detail; the other tests
 * cover rounding, the default rate, the name field and requests that have no timing.
 */
#include <string.h>

#include <gtest/gtest.h>

#include "vantor/xcfg_records.h"

namespace {

XcfgTimingRec compute(int32_t w, int32_t h, int32_t r, int32_t *ok = nullptr)
{
    XcfgResolutionRec res{w, h, r};
    XcfgTimingRec t{};
    int32_t result = XcfgCalculateTiming(&res, &t);
    if (ok)
        *ok = result;
    return t;
}

TEST(Gtf, Mode1024x768At75)
{
    int32_t ok;
    XcfgTimingRec t = compute(1024, 768, 75, &ok);
    ASSERT_EQ(ok, 1);
    EXPECT_EQ(t.pixelClock, 81750); // 81.75 MHz, to the quarter
    EXPECT_EQ(t.horPixel, 1024);
    EXPECT_EQ(t.verPixel, 768);
    EXPECT_EQ(t.horSyncPolarity, 0);
    EXPECT_EQ(t.verSyncPolarity, 1);
    EXPECT_EQ(t.scanType, XCFG_NONINTERLACED);
    EXPECT_EQ(t.characterWidth, 8);
    // Sync of three lines, vertical sync starting one line below the picture.
    EXPECT_EQ(t.verSyncTime, (3 * t.horTotalTime + 500) / 1000);
    EXPECT_EQ(t.verSyncStart, (769 * t.horTotalTime + 500) / 1000);
    // 1360 pixels a line: 60.110 kHz, 74.95 Hz over 802 lines.
    EXPECT_EQ(t.horFrequency, 60110);
    EXPECT_NEAR(t.verFrequency, 74950, 10);
    EXPECT_EQ(t.horTotalTime, 16636);
    EXPECT_EQ(t.horAddrTime, t.horBlankStart);
    EXPECT_LT(t.horAddrTime, t.horSyncStart);
    EXPECT_LT(t.horSyncStart, t.horTotalTime);
}

TEST(Gtf, WidthIsTakenToTheCharacterCell)
{
    // 1366 / 8 = 170.75 rounds to 171 cells, or 1368 pixels; 1363 / 8 = 170.375 rounds to 170, or
    // 1360.
    EXPECT_EQ(compute(1366, 768, 60).horPixel, 1368);
    EXPECT_EQ(compute(1363, 768, 60).horPixel, 1360);
    EXPECT_EQ(compute(1364, 768, 60).horPixel, 1368); // half a cell rounds up
}

TEST(Gtf, RefreshZeroMeans75)
{
    XcfgTimingRec a = compute(800, 600, 0);
    XcfgTimingRec b = compute(800, 600, 75);
    EXPECT_EQ(memcmp(&a, &b, sizeof a), 0);
}

TEST(Gtf, NameIsLeftAlone)
{
    char name[] = "keep";
    // Calls the function directly, because compute() starts from a record whose name is null.
    XcfgResolutionRec res{640, 480, 60};
    XcfgTimingRec t{};
    t.name = name;
    XcfgCalculateTiming(&res, &t);
    EXPECT_EQ(t.name, name);
}

struct Impossible {
    int32_t w, h, r;
};

class GtfImpossible : public ::testing::TestWithParam<Impossible> {};

TEST_P(GtfImpossible, GivesNoTiming)
{
    int32_t ok = -1;
    XcfgTimingRec t = compute(GetParam().w, GetParam().h, GetParam().r, &ok);
    EXPECT_EQ(ok, 0);
    EXPECT_EQ(t.pixelClock, 0);
    EXPECT_EQ(t.horFrequency, 0);
    EXPECT_EQ(t.verFrequency, 0);
}

// A frame at 1819 Hz lasts 549.8 microseconds, just under the 550 that GTF reserves for vertical
// sync and back porch, so no time is left for the lines.
INSTANTIATE_TEST_SUITE_P(Values, GtfImpossible,
                         ::testing::Values(Impossible{1024, -1, 75}, Impossible{0, 768, 75},
                                           Impossible{1024, 0, 75}, Impossible{-8, 768, 60},
                                           Impossible{1024, 768, 100000}, Impossible{1024, 768, 1819},
                                           Impossible{1024, 768, -1},
                                           Impossible{INT32_MAX, INT32_MAX, 75}));

} // namespace
