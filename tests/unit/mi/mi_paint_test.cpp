// miPaintWindow over the test board's memory renderer (compiled in): a
// window's background (pixel, tile from the window's origin, ParentRelative)
// and border land exactly on the region asked for, and nowhere else.
#include <string.h>

#include <vector>

#include <gtest/gtest.h>

#include "dix/window.h"
#include "dix_support.h"
#include "simfb_gc.h"
#include "vantor/gc.h"
#include "vantor/mi.h"
#include "vantor/pixmap.h"
#include "vantor/privates.h"

namespace {

// Each test starts a one-screen server in memory: SetUp fills the screen record, lets the renderer
// draw into fb, routes both window paint slots to miPaintWindow and maps a root window. The tests
// add children through window(), cause painting by mapping them or by a direct call, and read the
// pixels back through box(). A pixel is one byte of fb, so expected colours can be compared as
// plain vectors.
constexpr int kWidth = 64, kHeight = 32;

class MiPaintTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A new generation number with emptied GC and window privates gives the test the state of
        // a freshly started server, not indices left by the test before.
        serverGeneration++;
        ResetGCPrivates();
        ResetWindowPrivates();
        memset(&screen, 0, sizeof(screen));
        visual = {};
        visual.vid = 0x21;
        visual.visualClass = PseudoColor;
        visual.bitsPerRGBValue = 8;
        // Depth 1 has no visual and serves bitmaps; depth 8 points at visual.vid, which is why the
        // visual is a fixture member that lives as long as the screen.
        depths[0] = {1, 0, nullptr};
        depths[1] = {8, 1, &visual.vid};
        ASSERT_TRUE(miScreenInit(&screen, nullptr, kWidth, kHeight, 75, 75, kWidth, 8, 2, depths, visual.vid, 1,
                                 &visual, nullptr));
        screen.totalGCSize = sizeof(GCRecord);
        screen.totalPixmapSize = sizeof(PixmapRecord);
        screen.totalWindowSize = sizeof(WindowRecord);
        screen.defaultColormap = 0x22;
        screenInfo.numScreens = 1;
        screenInfo.screens[0] = &screen;
        screenInfo.bitmapBitOrder = LSBFirst;
        screenInfo.numPixmapFormats = 2;
        screenInfo.formats[0] = {1, 1, 32};
        screenInfo.formats[1] = {8, 8, 32};
        // Both entries pad a row to 32 bits by adding, shifting right, then shifting left: a
        // bitmap 33 wide gives (33 + 31) >> 5 = 2 units, << 2 = 8 bytes.
        PixmapWidthPaddingInfo[1] = {31, 5, 2};
        PixmapWidthPaddingInfo[8] = {3, 2, 2};
        fb.assign(kWidth * kHeight, 0);
        ASSERT_TRUE(simfbGCScreenInit(&screen, fb.data(), kWidth, 8));
        // Set after both screen initializers, so these are the procedures in force when windows
        // are mapped.
        screen.PaintWindowBackground = miPaintWindow;
        screen.PaintWindowBorder = miPaintWindow;
        ASSERT_TRUE(CreateGCperDepth(0));
        // CreateRootWindow stores the root in this table under the screen's number, which the
        // cleared record leaves at 0.
        WindowTable = tables;
        ASSERT_TRUE(CreateRootWindow(&screen));
        root = WindowTable[0];
        MapWindow(root, serverClient);
    }

    void TearDown() override
    {
        // Windows are freed through the resource table, and first, while the screen, its GCs and
        // WindowTable are still there to be used.
        FreeAllResources();
        FreeGCperDepth(0);
        WindowTable = nullptr;
        screenInfo.numScreens = 0;
        screenInfo.screens[0] = nullptr;
    }

    WindowRecord *window(XID number, WindowRecord *parent, int x, int y, int w, int h, int bw,
                         std::vector<XID> values)
    {
        int error = Success;
        // The ID carries client 1 in the bits from CLIENTOFFSET up. The mask names three
        // attributes, so values must hold three entries in the order of the mask bits: background
        // pixmap, background pixel, border pixel.
        WindowRecord *win = CreateWindow((1u << CLIENTOFFSET) | number, parent, x, y, w, h, bw, InputOutput,
                                         CWBackPixmap | CWBackPixel | CWBorderPixel, values.data(), 0, &clientSet[1],
                                         CopyFromParent, &error);
        EXPECT_EQ(error, Success);
        // Registering the window lets FreeAllResources destroy it in TearDown.
        if (win)
            EXPECT_TRUE(AddResource(win->drawable.id, RT_WINDOW, win));
        return win;
    }

    // The frame buffer's pixels of a box, row by row.
    std::vector<uint8_t> box(int x, int y, int w, int h)
    {
        std::vector<uint8_t> out;
        // There is no clipping here: the box must lie within the 64 x 32 screen, or the index
        // leaves fb or wraps into the next row.
        for (int j = y; j < y + h; j++)
            for (int i = x; i < x + w; i++)
                out.push_back(fb[size_t(j) * kWidth + i]);
        return out;
    }

    dixtest::Clients clientSet;
    ScreenRecord screen;
    VisualRecord visual;
    DepthRecord depths[2];
    WindowRecord *tables[MAXSCREENS] = {};
    WindowRecord *root = nullptr;
    std::vector<uint8_t> fb;
};

} // namespace

TEST_F(MiPaintTest, BackgroundAndBorderOfAMappedWindow)
{
    // The root has a pixel background here: its whole screen is 9.
    root->backgroundState = BackgroundStatePixel;
    root->background.pixel = 9;
    RegionRecord all;
    // Starts as an empty region on the stack; the copy gives the call a region apart from the
    // root's own clip list. Only its data is freed afterwards, not the record.
    miRegionSetUp(&all, nullptr, 1);
    miRegionCopy(&all, &root->clipList);
    miPaintWindow(root, &all, PW_BACKGROUND);
    miRegionFreeData(&all);
    EXPECT_EQ(box(0, 0, kWidth, kHeight), std::vector<uint8_t>(kWidth * kHeight, 9));

    WindowRecord *w = window(1, root, 10, 4, 6, 3, 2, {None, 5, 7});
    MapWindow(w, &clientSet[1]);
    // The interior 12..18 x 6..9, the border two pixels around it.
    std::vector<uint8_t> expected;
    // The outer size is 6 + 2 * 2 by 3 + 2 * 2, or 10 x 7. A middle row such as y = 6 reads 7 7 5
    // 5 5 5 5 5 7 7.
    for (int y = 4; y < 11; y++)
        for (int x = 10; x < 20; x++)
            expected.push_back(x >= 12 && x < 18 && y >= 6 && y < 9 ? 5 : 7);
    EXPECT_EQ(box(10, 4, 10, 7), expected);
    // These two boxes touch the window's upper left and lower right corners from outside, so a
    // paint reaching too far there would replace a 9.
    EXPECT_EQ(box(0, 0, 10, 4), std::vector<uint8_t>(40, 9));
    EXPECT_EQ(box(20, 11, 4, 4), std::vector<uint8_t>(16, 9));
}

TEST_F(MiPaintTest, TilesStartAtTheWindowOriginAndParentRelativeAtTheParents)
{
    PixmapRecord *tile = screen.CreatePixmap(&screen, 2, 1, 8);
    ASSERT_NE(tile, nullptr);
    // Two different pixels in a tile two wide make a start that is off by one column visible.
    static_cast<uint8_t *>(tile->devPrivate.ptr)[0] = 1;
    static_cast<uint8_t *>(tile->devPrivate.ptr)[1] = 2;
    WindowRecord *parent = window(1, root, 3, 0, 20, 10, 0, {None, 0, 0});
    // The window takes the tile over (the request path would look an ID up).
    parent->backgroundState = BackgroundStatePixmap;
    parent->background.pixmap = tile;
    WindowRecord *child = window(2, parent, 4, 2, 5, 1, 0, {ParentRelative, 0, 0});
    child->backgroundState = BackgroundStateParentRelative;
    // Mapping the child under an unmapped parent does not make it viewable; mapping the parent
    // then shows both. The child's left edge is 3 + 4 = 7, four columns or two whole tiles from
    // the parent's origin, so its row begins with 1 again.
    MapWindow(child, &clientSet[1]);
    MapWindow(parent, &clientSet[1]);
    // The parent starts its tile at x = 3; the child, at x = 7, continues it.
    EXPECT_EQ(box(3, 0, 6, 1), (std::vector<uint8_t>{1, 2, 1, 2, 1, 2}));
    EXPECT_EQ(box(7, 2, 5, 1), (std::vector<uint8_t>{1, 2, 1, 2, 1}));
}
