/*
 * Checks how monitor descriptions and the shared timing table are read. A description is either a
 * fixture file or a text written to a temporary file, and XcfgReadVDIF turns it into a record with
 * limit blocks, each holding its own timings. Those timings come from the table, matched by
 * frequency or by name, or from the description itself. The table belongs to the library, while
 * records and converted strings belong to the caller.
 */
#include <stdlib.h>

#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "config_home.h"
#include "temp_dir.h"

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::UnorderedElementsAre;

struct MonitorDeleter {
    void operator()(XcfgVDIFRec *m) const { XcfgFreeVDIF(m); }
};
using Monitor = std::unique_ptr<XcfgVDIFRec, MonitorDeleter>;

// Copies the names in block order, so the comparisons check the order too and the result outlives
// the block.
std::vector<std::string> names(const XcfgLimitsRec &l)
{
    std::vector<std::string> out;
    for (int32_t i = 0; i < l.numTimings; i++)
        out.push_back(l.timings[i].name);
    return out;
}

class MonitorDesc : public ConfigHome {
protected:
    Monitor read(const std::string &text)
    {
        // The file name is the same each time, so a later description replaces the earlier one.
        std::string path = dir.write("monitor.vda", text);
        // Fetching the message drops whatever was pending. What a test reads afterwards comes from
        // this description alone.
        message();
        return Monitor(XcfgReadVDIF(path.c_str()));
    }
    TempDir dir;
};

TEST_F(MonitorDesc, TimingTableIsLoadedOnceAndShared)
{
    XcfgTimingRec *a, *b;
    int32_t n, m;
    XcfgReadTimings(&a, &n);
    XcfgReadTimings(&b, &m);
    // Equal pointers mean both callers see one table, so neither may free or alter it.
    EXPECT_EQ(a, b);
    EXPECT_EQ(n, m);
    ASSERT_GT(n, 10);
    EXPECT_STREQ(a[0].name, "640X480@60");
    // Clocks are stored in kHz and horizontal frequencies in Hz: 25.175 MHz becomes 25175, and
    // 31.469 kHz becomes 31469.
    EXPECT_EQ(a[0].pixelClock, 25175);
    EXPECT_EQ(a[0].horFrequency, 31469);
    EXPECT_EQ(a[0].pixelWidthRatio, 4);
    EXPECT_EQ(a[0].characterWidth, 8);
    // Both outputs may be null.
    XcfgReadTimings(nullptr, nullptr);
}

TEST_F(MonitorDesc, NoTimingTableGivesNothingUntilItAppears)
{
    TempDir empty;
    useHome(empty.path());
    XcfgTimingRec *t = reinterpret_cast<XcfgTimingRec *>(1);
    int32_t n = -1;
    XcfgReadTimings(&t, &n);
    EXPECT_EQ(t, nullptr);
    EXPECT_EQ(n, 0);
    // The failed read above must not be remembered: once the file exists, the next call finds its
    // one timing.
    empty.write("etc/Xtimings", "[PREADJUSTED_TIMING] PreadjustedTimingName = ONE;\n");
    XcfgReadTimings(&t, &n);
    EXPECT_EQ(n, 1);
}

TEST_F(MonitorDesc, FrequencyWindowWidenedByATwentieth)
{
    // 30-60 kHz and 50-90 Hz take 28.5-63 kHz and 47.5-94.5 Hz, bounds included.
    Monitor m(XcfgReadVDIF("test/window.vda"));
    ASSERT_TRUE(m);
    ASSERT_EQ(m->numLimits, 1);
    EXPECT_THAT(names(m->limits[0]),
                ElementsAre("640X480@60", "640X480@75", "800X600@60", "800X600@75", "1024X768@60",
                            "1024X768@70", "1024X768@75", "1024X768@43", "PROBE-LOW-EDGE", "PROBE-HIGH-EDGE",
                            "LOWER@60"));
}

TEST_F(MonitorDesc, BlockWithoutLimitsTakesOnlyZeroFrequencies)
{
    // Without limits the window runs from 0 to 0, and widening it by a twentieth still leaves 0,
    // so just a timing with zero frequencies lies inside.
    Monitor m(XcfgReadVDIF("test/nolimits.vda"));
    ASSERT_TRUE(m);
    ASSERT_EQ(m->numLimits, 1);
    EXPECT_THAT(names(m->limits[0]), ElementsAre("PROBE-ZERO"));
    EXPECT_EQ(m->limits[0].videoType, XCFG_VIDEO_ANALOG);
    EXPECT_EQ(m->limits[0].syncType, XCFG_VIDEO_TTL);
    EXPECT_EQ(m->limits[0].terminationResistance, 75);
    EXPECT_EQ(m->limits[0].whiteLevel, 714);
    EXPECT_EQ(m->limits[0].blackLevel, 54);
}

TEST_F(MonitorDesc, EstablishedTimingsAreCopiedAndUnknownOnesReported)
{
    Monitor m = read("[MONITOR_DESCRIPTION]\n[OPERATIONAL_LIMITS]\n"
                     "[ESTABLISHED_TIMINGS] lower@60 \"lower@60\" 640x480@60 NOSUCH ;\n");
    ASSERT_TRUE(m);
    // The order is that of the names in the description, not of the table, where 640X480@60 comes
    // first.
    EXPECT_THAT(names(m->limits[0]), ElementsAre("LOWER@60", "640X480@60"));
    EXPECT_THAT(message(), HasSubstr("Unknown established timing"));
    XcfgTimingRec *table;
    int32_t n;
    XcfgReadTimings(&table, &n);
    // Freeing the monitor frees its timings, so they must not share memory with the table.
    EXPECT_NE(m->limits[0].timings[1].name, table[0].name); // a copy, not the table's
}

TEST_F(MonitorDesc, PreadjustedTimingsReachIntoLaterBlocks)
{
    // A stands in the first block and B in the second. The search for timings doesn't stop at the
    // next block, so the first block collects both and the second gets B alone.
    Monitor m = read("[MONITOR_DESCRIPTION]\n"
                     "[OPERATIONAL_LIMITS] SyncConfiguration = G;\n"
                     "  [PREADJUSTED_TIMING] PreadjustedTimingName = A; HorPixel = 640; ScanType = INTERLACED;\n"
                     "[OPERATIONAL_LIMITS] VideoType = OTHER;\n"
                     "  [PREADJUSTED_TIMING] PreadjustedTimingName = B; PixelClock = 25.175;\n");
    ASSERT_TRUE(m);
    ASSERT_EQ(m->numLimits, 2);
    EXPECT_THAT(names(m->limits[0]), ElementsAre("A", "B"));
    EXPECT_THAT(names(m->limits[1]), ElementsAre("B"));
    EXPECT_EQ(m->limits[0].syncConfiguration, XCFG_SYNC_G);
    EXPECT_EQ(m->limits[1].videoType, XCFG_VIDEO_OTHER);
    const XcfgTimingRec &a = m->limits[0].timings[0];
    EXPECT_EQ(a.horPixel, 640);
    EXPECT_EQ(a.scanType, XCFG_INTERLACED);
    // The text gives no pixel ratio, so 4 to 3 is filled in.
    EXPECT_EQ(a.pixelWidthRatio, 4);
    EXPECT_EQ(a.pixelHeightRatio, 3);
    EXPECT_EQ(m->limits[1].timings[0].pixelClock, 25175);
}

TEST_F(MonitorDesc, ColourDescriptionDefaultsAndDates)
{
    Monitor m = read("[VERSION] 1.1;\n[MONITOR_DESCRIPTION] Manufacturer = \"Acme\"; ModelNumber = \"X\";\n"
                     "  Date = 12/31/1997; DateManucatured = 0x10/08/-3;\n");
    ASSERT_TRUE(m);
    EXPECT_EQ(m->versionMajor, 1);
    EXPECT_EQ(m->versionMinor, 1);
    // 1 is a colour monitor, the default when no type is given. MONOCHROME gives 0.
    EXPECT_EQ(m->monitorType, 1);
    EXPECT_EQ(m->date[0], 12);
    EXPECT_EQ(m->date[1], 31);
    EXPECT_EQ(m->date[2], 1997);
    // %i reads 0x10 as 16; "08" stops after its octal 0, so the rest stays 0.
    EXPECT_EQ(m->dateManufactured[0], 16);
    EXPECT_EQ(m->dateManufactured[1], 0);
    EXPECT_EQ(m->dateManufactured[2], 0);
    // The colour values are defaults scaled by 1000, so 313 stands for 0.313 and a gamma of 2230
    // for 2.23.
    EXPECT_EQ(m->whitePointX, 313);
    EXPECT_EQ(m->whitePointY, 329);
    EXPECT_EQ(m->whitePointCapY, 1000);
    EXPECT_EQ(m->redX, 628);
    EXPECT_EQ(m->blueY, 70);
    EXPECT_EQ(m->redGamma, 2230);
    EXPECT_EQ(m->blueGamma, 2230);
    EXPECT_EQ(m->numLimits, 0);
    EXPECT_EQ(m->gammaTable, nullptr);
    char *text = XcfgCvtVDIFToString(m.get());
    EXPECT_STREQ(text, "Acme X");
    free(text);
    // Null gives an empty string that still has to be freed.
    text = XcfgCvtVDIFToString(nullptr);
    EXPECT_STREQ(text, "");
    free(text);
}

TEST_F(MonitorDesc, MonochromeGamma)
{
    Monitor m = read("[MONITOR_DESCRIPTION] MonitorType = MONOCHROME; Gamma = 2.2; Border = 3;\n"
                     "[GAMMA_TABLE] 1 2 3 70000 ;\n");
    ASSERT_TRUE(m);
    EXPECT_EQ(m->monitorType, 0);
    // The single gamma of a monochrome monitor is kept in the red field as 2.2 times 1000. Green
    // and blue stay 0, and the colour defaults aren't applied.
    EXPECT_EQ(m->redGamma, 2200);
    EXPECT_EQ(m->greenGamma, 0);
    EXPECT_EQ(m->blueGamma, 0);
    EXPECT_EQ(m->borderRed, 3);
    EXPECT_EQ(m->redX, 0);
    ASSERT_NE(m->gammaTable, nullptr);
    // Element 0 holds the number of entries and the values start at element 1. They are 16 bits
    // wide, so 70000 is stored as 70000 - 65536 = 4464.
    EXPECT_EQ(m->gammaTable[0], 4);
    EXPECT_EQ(m->gammaTable[4], static_cast<uint16_t>(70000));
}

TEST_F(MonitorDesc, ColourGammaTableHasEntriesPerChannel)
{
    std::string table = "[MONITOR_DESCRIPTION]\n[GAMMA_TABLE]";
    for (int i = 0; i < 768; i++)
        table += " " + std::to_string(i);
    Monitor m = read(table + " ;\n");
    ASSERT_TRUE(m);
    ASSERT_NE(m->gammaTable, nullptr);
    // 768 values are three channels of 256, and element 0 holds the count per channel. The last
    // value, 767, therefore sits at index 768.
    EXPECT_EQ(m->gammaTable[0], 256);
    EXPECT_EQ(m->gammaTable[1], 0);
    EXPECT_EQ(m->gammaTable[768], 767);
}

TEST_F(MonitorDesc, WithoutMonitorSectionThereIsNoRecord)
{
    // A missing monitor section gives null without a message.
    EXPECT_FALSE(read("[OPERATIONAL_LIMITS]\n"));
    EXPECT_EQ(message(), "");
    EXPECT_FALSE(XcfgReadVDIF("no/such.vda"));
}

TEST_F(MonitorDesc, MatchTimingsAppendsToABlock)
{
    // The block is built by hand, with no timings yet. Equal bounds still leave a window, because
    // a twentieth is added on both sides.
    XcfgLimitsRec l{};
    l.minHorFrequency = 60000;
    l.maxHorFrequency = 60000;
    l.minVerFrequency = 75000;
    l.maxVerFrequency = 75000;
    XcfgMatchTimings(&l);
    std::vector<std::string> got = names(l);
    // The test owns the block: first the contents of each timing are released, then the array that
    // holds them. The names were copied before that.
    for (int32_t i = 0; i < l.numTimings; i++)
        XcfgFreeTiming(&l.timings[i]);
    free(l.timings);
    // 57-63 kHz and 71.25-78.75 Hz.
    EXPECT_THAT(got, UnorderedElementsAre("1024X768@75"));
}

} // namespace
