// Screen registration and the connection block built from the screens.
#include <string.h>

#include <vector>

#include <gtest/gtest.h>

#include <X11/Xproto.h>

#include "dix/clients.h"
#include "dix/connblock.h"
#include "vantor/os.h"
#include "vantor/screen.h"
#include "vantor/window.h"

namespace {

// Set by the fixture before each test: the first counts the calls of initScreen, the second is
// what it returns.
int initCalls;
bool initResult;

// Two depths: 8 with a PseudoColor visual, 24 with a TrueColor one.
VisualRecord visuals[2] = {
    {0x21, PseudoColor, 8, 256, 8, 0, 0, 0, 0, 0, 0},
    {0x22, TrueColor, 8, 256, 24, 0xff0000, 0xff00, 0xff, 16, 8, 0},
};
// Visual IDs per depth. They must match the IDs in visuals, since that is how a depth entry refers
// to its visuals.
uint32_t vids8[] = {0x21};
uint32_t vids24[] = {0x22};
DepthRecord depths[2] = {{8, 1, vids8}, {24, 1, vids24}};

// Fills in the whole screen before returning initResult, so a failing call leaves AddScreen with a
// complete record to undo.
int initScreen(int index, ScreenRecord *pScreen, int, char **)
{
    ++initCalls;
    pScreen->width = 640;
    pScreen->height = 480;
    pScreen->mmWidth = 170;
    pScreen->mmHeight = 128;
    pScreen->numDepths = 2;
    pScreen->allowedDepths = depths;
    pScreen->rootDepth = 8;
    pScreen->rootVisual = 0x21;
    // Differs per screen, so the connection block test can tell the second entry (0x21) from the
    // first (0x20).
    pScreen->defaultColormap = 0x20 + static_cast<XID>(index);
    pScreen->whitePixel = 1;
    pScreen->blackPixel = 0;
    pScreen->minInstalledColormaps = 1;
    pScreen->maxInstalledColormaps = 1;
    pScreen->saveUnderSupport = 0x40;
    pScreen->numVisuals = 2;
    pScreen->visuals = visuals;
    return initResult;
}

// Resets the global screen state around each test, since AddScreen and CreateConnectionBlock work
// on globals and not on arguments.
class ScreenTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        initCalls = 0;
        initResult = true;
        screenInfo = {};
        screenInfo.arraySize = MAXSCREENS;
        screenInfo.imageByteOrder = LSBFirst;
        screenInfo.bitmapScanlineUnit = 32;
        screenInfo.bitmapScanlinePad = 32;
        screenInfo.bitmapBitOrder = LSBFirst;
        screenInfo.numPixmapFormats = 2;
        // Depth, bits per pixel and scanline pad. The padding table checked below is worked out
        // from these entries.
        screenInfo.formats[0] = {1, 1, 32};
        screenInfo.formats[1] = {8, 8, 32};
        // Zeroed, so each screen starts without a root window.
        WindowTable = static_cast<WindowRecord **>(Xcalloc(MAXSCREENS * sizeof(WindowRecord *)));
    }
    void TearDown() override
    {
        // Goes from the last screen to the first, and the count is reset after the loop has used
        // it.
        for (int i = screenInfo.numScreens - 1; i >= 0; i--)
            FreeScreen(screenInfo.screens[i]);
        screenInfo.numScreens = 0;
        Xfree(WindowTable);
        WindowTable = nullptr;
        Xfree(ConnectionInfo);
        // Cleared so that the next test doesn't find a pointer to freed memory.
        ConnectionInfo = nullptr;
    }
};

} // namespace

TEST_F(ScreenTest, SeventeenthScreenIsRefusedWithoutCallingInit)
{
    for (int i = 0; i < MAXSCREENS; i++)
        ASSERT_EQ(AddScreen(initScreen, 0, nullptr), i);
    // The limit is checked before the init function is called, which is why initCalls stays at
    // MAXSCREENS.
    EXPECT_EQ(AddScreen(initScreen, 0, nullptr), -1);
    EXPECT_EQ(initCalls, MAXSCREENS);
    EXPECT_EQ(screenInfo.numScreens, MAXSCREENS);
}

TEST_F(ScreenTest, FailingInitLeavesNoScreen)
{
    ASSERT_EQ(AddScreen(initScreen, 0, nullptr), 0);
    initResult = false;
    EXPECT_EQ(AddScreen(initScreen, 0, nullptr), -1);
    // The failed screen is taken back out, and the one registered before it stays.
    EXPECT_EQ(screenInfo.numScreens, 1);
    EXPECT_EQ(WindowTable[1], nullptr);
    // The padding table follows the formats: 8 pixels of 1 bit per byte.
    EXPECT_EQ(PixmapWidthPaddingInfo[1].padRoundUp, 31);
    EXPECT_EQ(PixmapWidthPaddingInfo[1].padPixelsLog2, 5);
    // At 8 bits the same unit holds 4 pixels, so rounding adds 3; its 4 bytes give a shift of 2.
    EXPECT_EQ(PixmapWidthPaddingInfo[8].padRoundUp, 3);
    EXPECT_EQ(PixmapWidthPaddingInfo[8].padBytesLog2, 2);
}

TEST_F(ScreenTest, ConnectionBlockFollowsTheWireLayout)
{
    ASSERT_EQ(AddScreen(initScreen, 0, nullptr), 0);
    ASSERT_EQ(AddScreen(initScreen, 0, nullptr), 1);
    WindowRecord roots[2] = {};
    roots[0].drawable.id = 0x100;
    roots[1].drawable.id = 0x200;
    // The roots must be in place before the block is built, as each screen entry carries its
    // root's window ID.
    WindowTable[0] = &roots[0];
    WindowTable[1] = &roots[1];
    ASSERT_TRUE(CreateConnectionBlock());

    // Each of the two depths is a header followed by its single visual.
    const size_t screenBytes = sizeof(xWindowRoot) + 2 * (sizeof(xDepth) + sizeof(xVisualType));
    const size_t total = sizeof(xConnSetup) + 12 + 2 * sizeof(xPixmapFormat) + 2 * screenBytes;
    EXPECT_EQ(connSetupPrefix.success, xTrue);
    EXPECT_EQ(connSetupPrefix.majorVersion, 11);
    EXPECT_EQ(connSetupPrefix.minorVersion, 0);
    // The prefix gives the length in 4-byte words and doesn't count itself.
    EXPECT_EQ(connSetupPrefix.length * 4u, total);

    const auto *setup = reinterpret_cast<const xConnSetup *>(ConnectionInfo);
    EXPECT_EQ(setup->release, 6000u);
    EXPECT_EQ(setup->nbytesVendor, 12);
    EXPECT_EQ(setup->maxRequestSize, 65535);
    EXPECT_EQ(setup->numRoots, 2);
    EXPECT_EQ(setup->numFormats, 2);
    EXPECT_EQ(setup->bitmapScanlinePad, 32);
    // "Orvane, Inc." is 12 bytes: no pad before the formats.
    EXPECT_EQ(memcmp(ConnectionInfo + sizeof(xConnSetup), "Orvane, Inc.", 12), 0);
    const auto *format = reinterpret_cast<const xPixmapFormat *>(ConnectionInfo + sizeof(xConnSetup) + 12);
    EXPECT_EQ(format[1].depth, 8);
    EXPECT_EQ(format[1].bitsPerPixel, 8);
    EXPECT_EQ(connBlockScreenStart, static_cast<int>(sizeof(xConnSetup) + 12 + 2 * sizeof(xPixmapFormat)));

    // Skips the first screen's entry to reach the second, whose values differ from it.
    const char *p = ConnectionInfo + connBlockScreenStart + screenBytes;
    // Points into the block itself, so the mask update at the end can be read through the same
    // pointer.
    const auto *root = reinterpret_cast<const xWindowRoot *>(p);
    EXPECT_EQ(root->windowId, 0x200u);
    EXPECT_EQ(root->defaultColormap, 0x21u);
    EXPECT_EQ(root->pixWidth, 640);
    EXPECT_EQ(root->mmHeight, 128);
    // The screen's 0x40 becomes 1: the wire field is a plain yes or no.
    EXPECT_EQ(root->saveUnders, 1);
    EXPECT_EQ(root->nDepths, 2);
    // Steps over the root entry and the depth 8 header with its one visual.
    const auto *depth24 = reinterpret_cast<const xDepth *>(p + sizeof(xWindowRoot) + sizeof(xDepth) +
                                                           sizeof(xVisualType));
    EXPECT_EQ(depth24->depth, 24);
    EXPECT_EQ(depth24->nVisuals, 1);
    const auto *visual = reinterpret_cast<const xVisualType *>(depth24 + 1);
    EXPECT_EQ(visual->visualID, 0x22u);
    EXPECT_EQ(visual->c_class, TrueColor);
    EXPECT_EQ(visual->redMask, 0xff0000u);
    EXPECT_EQ(visual->colormapEntries, 256);

    // Each screen entry's input mask comes from its root's selections.
    WindowOptionalRecord optional = {};
    optional.otherEventMasks = SubstructureRedirectMask;
    roots[1].eventMask = ExposureMask;
    roots[1].optional = &optional;
    // Takes the address of the first screen entry and updates the masks in place, so the block
    // needn't be built again when selections change. The result joins the root's own mask with
    // that of the other clients.
    UpdateRootInputMasks(ConnectionInfo + connBlockScreenStart);
    EXPECT_EQ(root->currentInputMask, static_cast<uint32_t>(ExposureMask | SubstructureRedirectMask));
    // Both roots are local variables, so their addresses must leave the table before the fixture
    // frees the screens.
    WindowTable[0] = WindowTable[1] = nullptr;
}
