/*
 * Checks how board descriptions are read into records and how a record is shown as text. The
 * BoardDesc fixture writes a short description to a temporary directory, reads it back with
 * XcfgReadXQA and compares fields and the library's pending message. Its base class points the
 * library at the fixture tree before each test and restores the old home afterwards. The text
 * conversion is tested apart, on records filled by hand.
 */
#include <stdlib.h>

#include <memory>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "config_home.h"
#include "temp_dir.h"

namespace {

using ::testing::HasSubstr;

struct BoardDeleter {
    void operator()(XcfgXQARec *b) const { XcfgFreeXQA(b); }
};
using Board = std::unique_ptr<XcfgXQARec, BoardDeleter>;

class BoardDesc : public ConfigHome {
protected:
    Board read(const std::string &text)
    {
        std::string path = dir.write("board.xqa", text);
        // Taking the message clears it, so what a test sees afterwards comes from this read alone.
        message();
        return Board(XcfgReadXQA(path.c_str()));
    }
    TempDir dir;
};

TEST_F(BoardDesc, DefaultsOfAnAdapterSection)
{
    Board b = read("[ADAPTER_INFO] Vendor = \"Acme\";\n");
    ASSERT_TRUE(b);
    EXPECT_STREQ(b->module, "vga.ddx");
    EXPECT_STREQ(b->vendor, "Acme");
    EXPECT_STREQ(b->board, "");
    // -1 stands for no [PCLK_TABLE] at all; the next test shows that an empty table gives 0.
    EXPECT_EQ(b->numPixelClocks, -1);
    EXPECT_EQ(b->maxHorTotal, 65535);
    EXPECT_EQ(b->maxVerTotal, 65535);
    EXPECT_EQ(b->capabilities, XCFG_CAP_INTERLACE);
    EXPECT_EQ(b->numVisuals, 0);
    EXPECT_EQ(message(), "");
}

TEST_F(BoardDesc, PixelClockTable)
{
    Board empty = read("[ADAPTER_INFO]\n[PCLK_TABLE] ;\n");
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->numPixelClocks, 0);
    Board table = read("[ADAPTER_INFO] SyncOnGreen = SUPPORTED;\n[PCLK_TABLE] 25.175 28.322 40 ;\n");
    ASSERT_TRUE(table);
    ASSERT_EQ(table->numPixelClocks, 3);
    // Clocks are written in MHz and kept in kHz: 25.175 becomes 25175.
    EXPECT_EQ(table->pixelClocks[0], 25175);
    EXPECT_EQ(table->pixelClocks[2], 40000);
    EXPECT_EQ(table->capabilities, XCFG_CAP_INTERLACE | XCFG_CAP_SYNC_ON_GREEN);
}

TEST_F(BoardDesc, MissingAdapterSectionIsRefusedWithAMessage)
{
    EXPECT_FALSE(read("[VISUAL] BitsPerPixel = 8;\n"));
    EXPECT_THAT(message(), HasSubstr("missing/invalid [ADAPTER_INFO] section"));
    // A file that cannot be opened gives null and no message. The earlier message was already
    // taken by the check above.
    EXPECT_FALSE(XcfgReadXQA("no/such.xqa"));
    EXPECT_EQ(message(), "");
}

TEST_F(BoardDesc, VisualsWithTheirOwnLists)
{
    Board b = read("[ADAPTER_INFO]\n"
                   "[VISUAL] BitsPerPixel = 8; NumberOfColors = 256; MaxPixelClock = 75.5; OverlaySize = 260;\n"
                   "  [RESOLUTIONS] 640x480 1024X768 VGA 800x ;\n"
                   "  [DESKTOPS] 1280x1024 ;\n"
                   "[VISUAL] ColorModel = TRUE;\n"
                   "  [RESOLUTIONS] 800x600 ;\n");
    ASSERT_TRUE(b);
    // An assertion that stops the test, since visuals[0] and visuals[1] are used below.
    ASSERT_EQ(b->numVisuals, 2);
    const XcfgXQAVisualRec &v = b->visuals[0];
    EXPECT_EQ(v.bitsPerPixel, 8);
    EXPECT_EQ(v.colorModel, XCFG_INDEXED);
    EXPECT_EQ(v.whitePixel, 1);
    EXPECT_EQ(v.transparentPixel, 255);
    EXPECT_EQ(v.maxPixelClock, 75500);
    EXPECT_EQ(v.overlaySize, 4); // low 8 bits
    // Each word takes an entry, readable or not, so VGA and 800x fill entries 2 and 3. An
    // upper-case X separates the numbers as well.
    ASSERT_EQ(v.numResolutions, 4);
    EXPECT_EQ(v.resolutions[0].width, 640);
    EXPECT_EQ(v.resolutions[0].height, 480);
    EXPECT_EQ(v.resolutions[1].width, 1024);
    EXPECT_EQ(v.resolutions[1].height, 768);
    // Words that do not give two numbers are 0 by 0.
    EXPECT_EQ(v.resolutions[2].width, 0);
    EXPECT_EQ(v.resolutions[2].height, 0);
    EXPECT_EQ(v.resolutions[3].width, 0);
    EXPECT_EQ(v.resolutions[3].height, 0);
    ASSERT_EQ(v.numDesktops, 1);
    EXPECT_EQ(v.desktops[0].width, 1280);
    // The second visual lacks [DESKTOPS] and none follows; TRUE is no colour model.
    const XcfgXQAVisualRec &w = b->visuals[1];
    // A refused word does not act like a missing key: the first visual names no colour model and
    // is indexed, this one comes out direct.
    EXPECT_EQ(w.colorModel, XCFG_DIRECT);
    EXPECT_EQ(w.numResolutions, 1);
    EXPECT_EQ(w.numDesktops, 0);
    EXPECT_EQ(v.numLcdResolutions, 0);
}

TEST_F(BoardDesc, BadValueLeavesItsDefaultAndAMessage)
{
    Board b = read("[ADAPTER_INFO]\n  VideoMemory = lots;\n  PhysBase = 0xE0000000;\n");
    ASSERT_TRUE(b);
    EXPECT_EQ(b->videoMemory, 0);
    EXPECT_EQ(b->physBase, 0xE0000000u);
    EXPECT_THAT(message(), HasSubstr("board.xqa:1]"));
}

TEST_F(BoardDesc, PrivateValues)
{
    Board b = read("[ADAPTER_INFO]\n[DEVICE_PRIVATE] FIFO INTEGER 8\n[DEVICE_PRIVATE] BAD WORD 1\n"
                   "[DEVICE_PRIVATE] Chip STRING \"X1\"\n");
    ASSERT_TRUE(b);
    // The entry of unknown type WORD is dropped without a gap, so Chip moves up to index 1.
    ASSERT_EQ(b->numPrivates, 2);
    EXPECT_STREQ(b->privates[0]->name, "FIFO");
    EXPECT_EQ(b->privates[0]->value.integer, 8);
    EXPECT_STREQ(b->privates[1]->value.string, "X1");
}

TEST_F(BoardDesc, NamedDescriptionsComeFromTheBoardsTree)
{
    // A relative name is looked up in the installation tree chosen by SetUp, not in dir.
    Board b(XcfgReadXQA("test/svga.xqa"));
    ASSERT_TRUE(b);
    EXPECT_STREQ(b->module, "test.ddx");
    EXPECT_EQ(b->numVisuals, 2);
}

struct MemoryText {
    int32_t kilobytes;
    const char *text;
};

class BoardText : public ::testing::TestWithParam<MemoryText> {};

TEST_P(BoardText, ShowsVendorBoardAndMemory)
{
    XcfgXQARec b{};
    // These strings live on the stack, so the record must not go to XcfgFreeXQA; just the returned
    // text is freed.
    char vendor[] = "IBM", board[] = "VGA";
    b.vendor = vendor;
    b.board = board;
    b.videoMemory = GetParam().kilobytes;
    char *text = XcfgCvtXQAToString(&b);
    EXPECT_STREQ(text, GetParam().text);
    free(text);
}

// Below 1024 the size stays in kB; from there it is divided by 1024 and loses trailing zeros. 1280
// gives 1.25, while 1088 would be 1.0625 and is shown as 1MB.
INSTANTIATE_TEST_SUITE_P(Sizes, BoardText,
                         ::testing::Values(MemoryText{512, "IBM VGA, 512kB"}, MemoryText{1536, "IBM VGA, 1.5MB"},
                                           MemoryText{1280, "IBM VGA, 1.25MB"}, MemoryText{4096, "IBM VGA, 4MB"},
                                           MemoryText{1088, "IBM VGA, 1MB"}, MemoryText{0, "IBM VGA, 0kB"}));

} // namespace
