/*
 * Checks how a configuration text becomes an XcfgIniRec: the defaults, the sections and keys that
 * change them, the bounds on how many sections are kept, and the messages for bad input. Most
 * tests pass a short text to read(), which writes it to a file, parses that file and returns the
 * record in an owning pointer; others load a fixture file or create screens directly. Messages are
 * fetched with message() after the read they belong to.
 */
#include <string.h>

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

struct ConfigDeleter {
    void operator()(XcfgIniRec *c) const { XcfgFreeConfig(c); }
};
using Config = std::unique_ptr<XcfgIniRec, ConfigDeleter>;

// Joins size and refresh into one string for each entry, so that one ElementsAre checks contents
// and order together. A refresh of 0 shows as "@0", and a screen without resolutions gives an
// empty vector.
std::vector<std::string> resolutions(const XcfgScreenRec *s)
{
    std::vector<std::string> out;
    for (int32_t i = 0; i < s->numResolutions; i++)
        out.push_back(std::to_string(s->resolutions[i].width) + "x" + std::to_string(s->resolutions[i].height) +
                      "@" + std::to_string(s->resolutions[i].refresh));
    return out;
}

class Settings : public ConfigHome {
protected:
    Config read(const std::string &text)
    {
        path = dir.write("Vantor.ini", text);
        // The result is dropped: text from before this read must not mix with what a test fetches
        // afterwards, as BadValueNamesFileAndLine compares the whole message.
        message();
        return Config(XcfgReadConfig(path.c_str()));
    }
    TempDir dir;
    std::string path;
};

TEST_F(Settings, MissingFileGivesNoRecord)
{
    // A missing file gives null, whereas a file that merely sets nothing gives a full record of
    // defaults, as the next test shows.
    EXPECT_FALSE(XcfgReadConfig((dir / "none.ini").c_str()));
}

TEST_F(Settings, BuiltInValuesWithoutSections)
{
    Config c = read("// nothing but a comment\n");
    ASSERT_TRUE(c);
    EXPECT_EQ(c->numScreens, 0); // the caller supplies its fallback
    EXPECT_EQ(c->numInputs, 0);
    EXPECT_EQ(std::string(c->fontPath), std::string(XcfgQueryEnvironment(XCFG_ENV_LIBDIR)) + "/fonts/misc");
    EXPECT_EQ(std::string(c->rgbPath), fixtureHome() + "/etc/Xrgb");
    EXPECT_EQ(c->fileLimit, -1);
    EXPECT_EQ(c->dataLimit, -1);
    EXPECT_EQ(c->sharedMemory, 1u);
    EXPECT_EQ(c->backingStore, 0u);
    EXPECT_EQ(c->hotKeyAPM, 1u);
    EXPECT_EQ(c->lockMouse, 0u);
    EXPECT_EQ(c->screenGridColumns, 8);
    EXPECT_EQ(c->screenGridRows, 1);
    EXPECT_EQ(c->screenWrap, 0u);
}

TEST_F(Settings, Limits)
{
    // The file counts in units of 1024: 4096 * 1024 = 4194304. The product 4194304 * 1024 is 2^32,
    // which no int32_t holds, so it is cut to INT32_MAX instead of wrapping to 0. A word in place
    // of the number gives 0, while an absent key leaves -1.
    struct {
        const char *text;
        int32_t expected;
    } cases[] = {
        {"DataLimit = 4096;", 4194304}, {"DataLimit = 0;", 0}, {"", -1},
        {"DataLimit = 4194304;", INT32_MAX}, // beyond 32 bits: the largest limit
        {"DataLimit = much;", 0},
    };
    for (const auto &c : cases) {
        Config cfg = read(std::string("[SETTINGS] ") + c.text + "\n");
        ASSERT_TRUE(cfg);
        EXPECT_EQ(cfg->dataLimit, c.expected) << c.text;
    }
}

TEST_F(Settings, SettingsSection)
{
    // Section names, keys and keywords match in either case, and the X of the grid may be a
    // capital. StackLimit is scaled by 1024 like DataLimit, so 2 gives 2048, but FileLimit is
    // stored as written.
    Config c = read("[settings]\n sharedmemory = no; ScreenGrid = 3X2; ScreenWrap = unrestricted; FileLimit = 64;\n"
                    " StackLimit = 2; LockMouse = YES;\n");
    ASSERT_TRUE(c);
    EXPECT_EQ(c->sharedMemory, 0u);
    EXPECT_EQ(c->screenGridColumns, 3);
    EXPECT_EQ(c->screenGridRows, 2);
    EXPECT_EQ(c->screenWrap, 3u);
    EXPECT_EQ(c->fileLimit, 64);
    EXPECT_EQ(c->stackLimit, 2048);
    EXPECT_EQ(c->lockMouse, 1u);
}

TEST_F(Settings, FontPath)
{
    // A directory needs a fonts.dir file to stay in the font path, so this one gets the file and
    // fonts/empty does not.
    dir.write("fonts/a/fonts.dir", "0\n");
    dir.mkdir("fonts/empty");
    std::string a = dir / "fonts/a";
    Config c = read("[FONTPATH] \"" + a + ";unscaled\" \"tcp/fs:7100;x\" \"" + dir / "fonts/empty" +
                    "\" \"/no/such\" ;\n");
    ASSERT_TRUE(c);
    // The directory gains a slash before its ";unscaled" suffix, the tcp entry loses its ";x", and
    // the two unusable directories drop out. Commas join what is left.
    EXPECT_EQ(std::string(c->fontPath), a + "/;unscaled,tcp/fs:7100");
    // With no usable entry the path falls back to a default rather than ending up empty.
    Config none = read("[FONTPATH] \"" + dir / "fonts/empty" + "\" ;\n");
    ASSERT_TRUE(none);
    EXPECT_EQ(std::string(none->fontPath), fixtureHome() + "/fonts/misc/");
}

TEST_F(Settings, RgbPath)
{
    std::string rgb = dir.write("colours/Xrgb", "255 255 255 white\n");
    Config c = read("[RGBPATH] \"" + rgb + "\" ;\n");
    ASSERT_TRUE(c);
    EXPECT_EQ(std::string(c->rgbPath), rgb);
    // A file that does not exist is not taken over; the built-in path stays.
    Config missing = read("[RGBPATH] \"/no/such/Xrgb\" ;\n");
    ASSERT_TRUE(missing);
    EXPECT_EQ(std::string(missing->rgbPath), fixtureHome() + "/etc/Xrgb");
}

TEST_F(Settings, ScreensAndTheirResolutionLists)
{
    // The word VGA in the list is passed over and does not end it, so 800x600@75 is still read. A
    // screen without a list looks ahead, not back: the third does not take the list of the second.
    Config c = read("[SCREEN] Board = \"test/svga.xqa\"; Monitor = \"test/multisync.vda\";\n"
                    "[SCREEN] Board = \"test/svga.xqa\"; Monitor = \"test/multisync.vda\"; Desktop = 1024x768;\n"
                    "  [RESOLUTIONS] 1024X768 VGA 800x600@75 ;\n"
                    "[SCREEN] Board = \"test/svga.xqa\"; Monitor = \"test/multisync.vda\";\n");
    ASSERT_TRUE(c);
    ASSERT_EQ(c->numScreens, 3);
    // The first takes the next screen's list; the last has none and gets 640x480.
    EXPECT_THAT(resolutions(c->screens[0]), ElementsAre("1024x768@0", "800x600@75"));
    EXPECT_THAT(resolutions(c->screens[1]), ElementsAre("1024x768@0", "800x600@75"));
    EXPECT_EQ(c->screens[1]->desktopWidth, 1024);
    EXPECT_THAT(resolutions(c->screens[2]), ElementsAre("640x480@0"));
}

TEST_F(Settings, ScreenKeys)
{
    Config c = read("[SCREEN] Board = \"test/svga.xqa\"; Monitor = \"test/multisync.vda\";\n"
                    "  Visual = TrueColor; Depth = 24; GammaCorrection = YES; ScreenSize = 320x240;\n"
                    "  DisplayGamma = 2.2; StandbyTime = 60; EnergyStar = YES; FBOnly = YES; SecondaryRefresh = 70;\n"
                    "  [RESOLUTIONS] 640x480 ;\n");
    ASSERT_TRUE(c);
    ASSERT_EQ(c->numScreens, 1);
    const XcfgScreenRec *s = c->screens[0];
    EXPECT_STREQ(s->boardName, "test/svga.xqa");
    EXPECT_EQ(s->baseDepth, 24);
    EXPECT_EQ(s->visualClass, 4);
    EXPECT_EQ(s->gammaCorrection, 1);
    EXPECT_EQ(s->screenWidth, 320);
    EXPECT_EQ(s->screenHeight, 240);
    // Stored in thousandths, so 2.2 becomes 2200.
    EXPECT_EQ(s->displayGamma, 2200);
    EXPECT_EQ(s->standbyTime, 60);
    // SuspendTime is not in the text, so this is its default; setting StandbyTime to 60 does not
    // move it.
    EXPECT_EQ(s->suspendTime, 600);
    EXPECT_EQ(s->energyStar, 1u);
    EXPECT_EQ(s->fbOnly, 1u);
    EXPECT_EQ(s->countTransparency, 1u);
    EXPECT_EQ(s->secondaryRefresh, 70);
    // The names alone would not show that the descriptions were loaded; these pointers do.
    ASSERT_NE(s->board, nullptr);
    ASSERT_NE(s->monitor, nullptr);
}

TEST_F(Settings, MissingBoardGivesTheDefaultScreen)
{
    Config c = read("[SCREEN] Board = \"none.xqa\"; Overlays = YES; Depth = 8;\n");
    ASSERT_TRUE(c);
    ASSERT_EQ(c->numScreens, 1);
    // The board is missing, so the entry became the default screen.
    EXPECT_STREQ(c->screens[0]->boardName, "ibm/vga.xqa");
    EXPECT_STREQ(c->screens[0]->monitorName, "ibm/vga.vda");
    // The default screen replaces the entry as a whole, so Overlays = YES does not carry over.
    EXPECT_EQ(c->screens[0]->overlays, 0u);
}

TEST_F(Settings, DefaultScreenRule)
{
    Config c(XcfgCreateDefaultConfig());
    ASSERT_TRUE(c);
    ASSERT_EQ(c->numScreens, 1);
    const XcfgScreenRec *s = c->screens[0];
    EXPECT_STREQ(s->boardName, "ibm/vga.xqa");
    // The VGA offers 640x480 in 16 colours only.
    EXPECT_THAT(resolutions(s), ElementsAre("640x480@0"));
    EXPECT_EQ(s->depth, 4);
    EXPECT_EQ(s->visualClass, 2);
    EXPECT_EQ(s->energyStar, 1u);
    EXPECT_EQ(s->countTransparency, 0u);

    struct ScreenDeleter {
        void operator()(XcfgScreenRec *s) const { XcfgFreeScreen(s); }
    };
    // 1280x1024 at 24 bits needs more than the 50 MHz of the packed visual;
    // 1280x1024 at 16 bits is not offered; 1024x768 at 8 bits at 75 Hz is.
    std::unique_ptr<XcfgScreenRec, ScreenDeleter> svga(
        XcfgCreateScreen(c.get(), "test/svga.xqa", "test/multisync.vda"));
    ASSERT_TRUE(svga);
    EXPECT_EQ(svga->depth, 8);
    // The entry keeps refresh 0, although its clock was judged at 75 Hz.
    EXPECT_THAT(resolutions(svga.get()), ElementsAre("1024x768@0"));

    std::unique_ptr<XcfgScreenRec, ScreenDeleter> fallback(XcfgCreateScreen(c.get(), "no/such.xqa", "no/such.vda"));
    ASSERT_TRUE(fallback);
    EXPECT_STREQ(fallback->boardName, "ibm/vga.xqa");
    EXPECT_STREQ(fallback->monitorName, "ibm/vga.vda");
    EXPECT_NE(fallback->board, nullptr);
}

TEST_F(Settings, DefaultScreenOnABoardWithoutUsableVisual)
{
    struct ScreenDeleter {
        void operator()(XcfgScreenRec *s) const { XcfgFreeScreen(s); }
    };
    // These board names are kept, so the fallback for a missing board does not apply here. The
    // result is a valid screen with an empty list, and callers must be ready for zero resolutions
    // on a non-null screen. The configuration argument may be null.
    for (const char *board : {"test/novisual.xqa", "test/noclock.xqa"}) {
        std::unique_ptr<XcfgScreenRec, ScreenDeleter> s(XcfgCreateScreen(nullptr, board, "test/multisync.vda"));
        ASSERT_TRUE(s) << board;
        EXPECT_STREQ(s->boardName, board);
        EXPECT_EQ(s->numResolutions, 0) << board;
    }
}

TEST_F(Settings, FlatPanelGetsThreeResolutions)
{
    dir.write("monitors/panel.vda", "[MONITOR_DESCRIPTION]\n[OPERATIONAL_LIMITS] VideoType = OTHER;\n"
                                    "MinHorFrequency = 30; MaxHorFrequency = 70; MinVerFrequency = 50; "
                                    "MaxVerFrequency = 100;\n");
    std::string panel = dir / "monitors/panel.vda";
    struct ScreenDeleter {
        void operator()(XcfgScreenRec *s) const { XcfgFreeScreen(s); }
    };
    // The same board with test/multisync.vda gives a single resolution in DefaultScreenRule; with
    // this monitor the two smaller sizes are added.
    std::unique_ptr<XcfgScreenRec, ScreenDeleter> s(XcfgCreateScreen(nullptr, "test/svga.xqa", panel.c_str()));
    ASSERT_TRUE(s);
    // 800x600 and 640x480 follow 1024x768 on an 8-bit visual with desktops.
    EXPECT_THAT(resolutions(s.get()), ElementsAre("1024x768@0", "800x600@0", "640x480@0"));
}

TEST_F(Settings, InputOverrides)
{
    // The first two entries name the same description but override it differently, which also
    // shows that inputs do not share a record: the mode is 1 in the first and stays 2 in the
    // second.
    Config c = read("[INPUT] Device = \"tablet.xic\"; Mode = POINTER;\n"
                    "  [CHANNEL] Device = \"/dev/ttyS3\";\n"
                    "  [BUTTON] ID = 1; Map = 5;\n"
                    "  [SCALE] ID = 1; XShear = -7; SwapAxes = YES;\n"
                    "    [XCOEFFS] 100 200 ;\n"
                    "[INPUT] Device = \"tablet.xic\";\n"
                    "  [BUTTON] ID = 2; Map = 9;\n"
                    "  [SCALE] ID = 0; XShear = 11;\n"
                    "[INPUT] Device = \"missing.xic\";\n"
                    "[INPUT]\n");
    ASSERT_TRUE(c);
    ASSERT_EQ(c->numInputs, 3); // the missing description is dropped
    const XcfgXICRec *a = c->inputs[0]->xic;
    EXPECT_STREQ(c->inputs[0]->name, "tablet.xic");
    EXPECT_EQ(a->mode, 1);
    EXPECT_STREQ(a->channelDevice, "/dev/ttyS3");
    EXPECT_EQ(a->async, 0u); // ASYNC not written: the description's value stands
    EXPECT_EQ(a->buttons[1].map, 5);
    EXPECT_EQ(a->buttons[1].pressureThreshold, 7);
    EXPECT_EQ(a->scales[1].xShear, -7);
    EXPECT_EQ(a->scales[1].yShear, 0);
    EXPECT_EQ(a->scales[1].flags, XCFG_SCALE_SWAP_AXES);
    EXPECT_EQ(a->scales[1].xCoeffs[0], 100);
    EXPECT_EQ(a->scales[1].xCoeffs[1], 200);
    // The [XCOEFFS] list has two numbers, so the third coefficient keeps the description's value.
    EXPECT_EQ(a->scales[1].xCoeffs[2], 11);
    // A [BUTTON] whose ID is beyond the buttons ends the overrides: the
    // [SCALE] after it is not read.
    const XcfgXICRec *b = c->inputs[1]->xic;
    EXPECT_EQ(b->mode, 2);
    EXPECT_EQ(b->scales[0].xShear, -1);
    // Index 2 is the fourth section, because the dropped third leaves no gap. An [INPUT] without a
    // Device becomes null.xic.
    EXPECT_STREQ(c->inputs[2]->name, "null.xic");
    EXPECT_STREQ(c->inputs[2]->xic->module, "null.lid");
}

TEST_F(Settings, ButtonIdThatIsNoNumberEndsTheOverrides)
{
    // FIRST must not pass for 0, which would put 9 into buttons[0]. The [SCALE] after the bad ID
    // is skipped too, so both checks find the description's own values.
    Config c = read("[INPUT] Device = \"tablet.xic\";\n"
                    "  [BUTTON] ID = FIRST; Map = 9;\n"
                    "  [SCALE] ID = 0; XShear = 11;\n");
    ASSERT_TRUE(c);
    ASSERT_EQ(c->numInputs, 1);
    EXPECT_EQ(c->inputs[0]->xic->buttons[0].map, 1);
    EXPECT_EQ(c->inputs[0]->xic->scales[0].xShear, -1);
}

TEST_F(Settings, ManyOverridesInOneEntry)
{
    std::string text = "[INPUT] Device = \"tablet.xic\";\n";
    for (int i = 0; i < 40; i++)
        text += "  [BUTTON] ID = " + std::to_string(i % 2) + "; Map = " + std::to_string(i + 1) + ";\n";
    Config c = read(text);
    ASSERT_TRUE(c);
    // Overrides apply in file order and the last one wins: i = 38 gives button 0 the map 39, and i
    // = 39 gives button 1 the map 40.
    EXPECT_EQ(c->inputs[0]->xic->buttons[0].map, 39);
    EXPECT_EQ(c->inputs[0]->xic->buttons[1].map, 40);
}

TEST_F(Settings, SurplusSectionsAreIgnoredWithAMessage)
{
    std::string text;
    for (int i = 0; i < 34; i++)
        text += "[INPUT] Device = \"null.xic\";\n";
    // One screen more than the 16 named in the message. The surplus is cut off without failing the
    // read.
    for (int i = 0; i < 17; i++)
        text += "[SCREEN] Board = \"test/svga.xqa\"; Monitor = \"test/multisync.vda\"; [RESOLUTIONS] 640x480 ;\n";
    Config c = read(text);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->numInputs, XCFG_MAX_INPUTS);
    EXPECT_EQ(c->numScreens, XCFG_MAX_SCREENS);
    EXPECT_THAT(message(), HasSubstr("more than 16 [SCREEN] sections"));
}

TEST_F(Settings, HashValues)
{
    // NUMBER is not accepted as a type, so that value is dropped and reading goes on: four lines
    // give three values, and Fast is still found.
    Config c = read("[HASH] Speed INTEGER 9600\n[HASH] Name STRING \"Vantor\"\n[HASH] Broken NUMBER 1\n"
                    "[HASH] Fast BOOLEAN yes\n");
    ASSERT_TRUE(c);
    ASSERT_EQ(c->numValues, 3);
    // Not initialised, so the lookup itself has to write 0 here when it finds the name.
    int32_t missing;
    EXPECT_EQ(XcfgHashLookup("speed", XCFG_INTEGER, c->values, c->numValues, &missing), 9600);
    EXPECT_EQ(missing, 0);
    EXPECT_EQ(XcfgHashLookup("FAST", XCFG_BOOLEAN, c->values, c->numValues, &missing), 1);
}

TEST_F(Settings, DamagedFileIsReadAsFarAsItGoes)
{
    // What stands before the damage is kept and the caller still gets a record, so a non-null
    // result does not prove that the whole file was read; the message tells.
    Config c(XcfgReadConfig((std::string(VANTOR_FIXTURES) + "/config/damaged/Vantor.ini").c_str()));
    ASSERT_TRUE(c);
    EXPECT_EQ(c->sharedMemory, 0u);
    EXPECT_EQ(c->screenGridColumns, 4);
    EXPECT_EQ(c->backingStore, 0u); // behind the damage: the default stands
    EXPECT_EQ(c->numScreens, 0);
    EXPECT_THAT(message(), HasSubstr("/config/damaged/Vantor.ini:5] illegal character 35\n"));
}

TEST_F(Settings, BadValueNamesFileAndLine)
{
    Config c = read("\n\n[SETTINGS]\n  ScreenWrap = SIDEWAYS;\n");
    ASSERT_TRUE(c);
    EXPECT_EQ(c->screenWrap, 3u); // the last keyword's value
    EXPECT_EQ(message(), "[" + path + ":3] Invalid value\n");
}

TEST_F(Settings, CopiesAreDeep)
{
    // The record and its copy are each freed in full at the end, so a pointer they shared would be
    // freed twice. That is why addresses are compared as well as contents.
    Config c(XcfgReadConfig((fixtureHome() + "/etc/Vantor.ini").c_str()));
    ASSERT_TRUE(c);
    ASSERT_EQ(c->numScreens, 1);
    ASSERT_EQ(c->numInputs, 1);
    c->inputs[0]->xic->buttons[0].map = 77; // as an override would
    // The 77 exists in memory alone, so a copy made by loading the description again would lose
    // it.
    Config copy(XcfgDupConfig(c.get()));
    ASSERT_TRUE(copy);
    EXPECT_NE(copy->fontPath, c->fontPath);
    EXPECT_STREQ(copy->fontPath, c->fontPath);
    EXPECT_EQ(copy->dataLimit, 4194304);
    EXPECT_EQ(copy->screenGridColumns, 2);
    ASSERT_EQ(copy->numInputs, 1);
    EXPECT_NE(copy->inputs[0]->xic, c->inputs[0]->xic);
    EXPECT_EQ(copy->inputs[0]->xic->buttons[0].map, 77);
    ASSERT_EQ(copy->numScreens, 1);
    const XcfgScreenRec *s = copy->screens[0];
    EXPECT_NE(s->board, c->screens[0]->board);
    EXPECT_NE(s->board, nullptr);
    EXPECT_THAT(resolutions(s), ElementsAre("1024x768@75", "800x600@0"));
    EXPECT_EQ(s->desktopWidth, 1280);
    ASSERT_EQ(copy->numValues, 1);
    EXPECT_NE(copy->values[0], c->values[0]);

    Config other = read("[SCREEN] Board = \"test/svga.xqa\"; Monitor = \"test/multisync.vda\";\n");
    ASSERT_TRUE(other);
    XcfgAssignConfig(other.get(), c.get());
    EXPECT_EQ(other->numInputs, 1);
    EXPECT_EQ(other->dataLimit, 4194304);
    // Freeing the old contents before copying would destroy the source when both are the same
    // record, so self-assignment has to leave it intact.
    XcfgAssignConfig(other.get(), other.get());
    EXPECT_EQ(other->numScreens, 1);

    XcfgScreenRec *one = XcfgDupScreen(c->screens[0]);
    ASSERT_NE(one, nullptr);
    XcfgAssignScreen(one, copy->screens[0]);
    EXPECT_THAT(resolutions(one), ElementsAre("1024x768@75", "800x600@0"));
    XcfgFreeScreen(one);
}

} // namespace
