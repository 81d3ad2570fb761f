// The base module's own screen: dfbScreenInit on the simulated test
// board's linear frame buffer at 8, 16 and 32 bits per pixel, with the
// memory renderer of the depth, the visuals and the default colormap, the
// bank walk, QueryBestSize, the power steps on a fake clock and a second
// generation with its close.
#include <vector>

#include "fb_world.h"
#include "os/memory_seam.h"
#include "os/osapi.h"
#include "sim_machine.h"
#include "vantor/colormap.h"
#include "vantor/dfb.h"
#include "vantor/mi.h"
#include "vantor/os.h"
#include "vantor/privates.h"
#include "vantor/resource.h"
#include "vantor/xcfg_records.h"

#include "dix/window.h"

extern "C" {
// Brings the screen module up on a simulated board and compares the resulting screen record,
// lookup table and power log with worked values. A test fills in a board description, may alter
// single fields, calls start() to run one server generation as far as the root window, and ends
// with stop(). The module reports back through driver slots that write to the global board log,
// stamped with the global fake time. Further globals carry the driver record and the allocation
// budget into the init callback, so just one Screen can be running at a time. The bank walk is
// also called directly on hand-made records, and the timer tests move the fake clock themselves.
void pgcScreenRestore(ScreenRecord *pScreen);
// Returns zero on failure. The tests pass pitch and granularity in bytes and the bits per pixel as
// pixelFactor; estimate limits how many banks the arrays can hold.
int dfbBuildBanks(ScreenRecord *pScreen, DfbScreenRec *d, int width, int height, uint32_t estimate, int64_t pitch,
                  int64_t fbOffset, int64_t granularity, int pixelFactor);
}

namespace {

using fbtest::clearLog;
using fbtest::logText;

// What the driver's slots did: the board's lookup table and its power
// register with the fake clock's time of every write.
struct BoardLog {
    // Each entry is packed as red, green, blue from the high byte down, at the DAC's own width:
    // full white is 0xFFFFFF with 8 bits per channel but 0x3F3F3F with 6.
    uint32_t lut[256];
    int lutWrites = 0;
    std::vector<std::pair<uint32_t, int>> power;
};
BoardLog board;
// In milliseconds. It moves only in advanceTo() and goes back to 0 when a FakeClock is made, so
// without one the power entries carry whatever time was left.
uint32_t fakeNow = 0;

void setColor(ScreenRecord *, int index, int r, int g, int b)
{
    // An index outside 0 to 255 is counted but not stored, which keeps the write inside the array.
    if (index >= 0 && index < 256)
        board.lut[index] = uint32_t(r) << 16 | uint32_t(g) << 8 | uint32_t(b);
    board.lutWrites++;
}

void setPowerState(ScreenRecord *, int state)
{
    board.power.push_back({ fakeNow, state });
}

void noText(ScreenRecord *) {}
void noGraphics(ScreenRecord *, DDXResolutionRec *) {}
void noOrigin(ScreenRecord *, int, int) {}
void noInstance(ScreenRecord *, int, unsigned long) {}

// The initialisers below are positional, so the field order matters. Each channel is a size
// followed by the position of its lowest bit: red 5 at 11 gives the mask 0xf800. Indexed
// descriptions leave the channels at 0.
struct Description {
    int bpp;
    int model; // 1 INDEXED, 2 DIRECT
    int r, rp, g, gp, b, bp;
    int colors;
    int bitsRGB;
};

constexpr Description kEight = { 8, 1, 0, 0, 0, 0, 0, 0, 256, 8 };
constexpr Description kSixteen = { 16, 2, 5, 11, 6, 5, 5, 0, 65536, 6 };
constexpr Description kThirtyTwo = { 32, 2, 8, 16, 8, 8, 8, 0, 16777216, 8 };

// AddScreen passes the callback no context of the test's own, so start() leaves the driver record
// here for initScreen() to pick up.
DDXScreenPrivateRec *currentRecord = nullptr;

// Allocations the screen initialisation may make before they fail; -1:
// no limit.
int allowance = -1;
// Regions are must-have memory (the server stops without it), so those
// allocations are never refused here.
void *countedAlloc(size_t n)
{
    if (Must_have_memory)
        return malloc(n);
    if (allowance == 0)
        return nullptr;
    // One budget is shared with countedResize(). With an allowance of 3 the first three counted
    // requests succeed, and the fourth and later ones get null because the count stays at 0.
    allowance--;
    return malloc(n);
}
void *countedResize(void *p, size_t n)
{
    if (Must_have_memory)
        return realloc(p, n);
    if (allowance == 0)
        return nullptr;
    allowance--;
    return realloc(p, n);
}

int initScreen(int index, ScreenRecord *pScreen, int argc, char **argv)
{
    // The driver record must be attached before dfbScreenInit runs, and the index used here must
    // already have been allocated by start().
    pScreen->devPrivates[ddxScreenIndex].ptr = currentRecord;
    if (allowance < 0)
        return dfbScreenInit(index, pScreen, argc, argv);
    // The counting allocator is in place for this one call. Putting the saved set back, on success
    // and failure alike, keeps the root window and the later steps of start() outside the budget.
    const OsAllocatorFuncs saved = osAllocator;
    osAllocator.alloc = countedAlloc;
    osAllocator.resize = countedResize;
    int ok = dfbScreenInit(index, pScreen, argc, argv);
    osAllocator = saved;
    return ok;
}

// One simulated board and the screen made on it. Call describe() first, then change single fields,
// then start(); a later describe() would wipe those changes. The driver record points at sibling
// members, so an object must not be copied or moved once described. There is no destructor that
// closes the screen, so a successful start() needs its own stop().
class Screen {
public:
    // As the first member it is built first and destroyed last, so the simulated machine outlives
    // the records below.
    SimMachine machine{ "testboard.machine" };
    DDXScreenPrivateRec ddx{};
    XcfgXQARec xqa{};
    XcfgXQAVisualRec visual{};
    XcfgScreenRec cfg{};
    DDXResolutionRec mode{};
    // Storage behind the server's WindowTable while this screen runs; slot 0 receives the root
    // window.
    WindowRecord *tables[MAXSCREENS] = {};
    dixtest::Clients *clients = nullptr;
    ScreenRecord *screen = nullptr;

    void describe(const Description &d)
    {
        // The records are zeroed before they are filled, so nothing set by an earlier test step
        // survives, and options such as power saving and the overlay start switched off.
        visual = {};
        visual.bitsPerPixel = uint8_t(d.bpp);
        visual.colorModel = uint8_t(d.model);
        visual.bitsRGB = uint8_t(d.bitsRGB);
        visual.redSize = uint8_t(d.r), visual.redPosition = uint8_t(d.rp);
        visual.greenSize = uint8_t(d.g), visual.greenPosition = uint8_t(d.gp);
        visual.blueSize = uint8_t(d.b), visual.bluePosition = uint8_t(d.bp);
        visual.numberOfColors = d.colors;
        xqa = {};
        xqa.videoMemory = 4096;
        cfg = {};
        cfg.visualClass = -1;
        cfg.gammaCorrection = -1;
        cfg.desktopWidth = 640;
        cfg.desktopHeight = 480;
        mode = {};
        mode.name = "640x480";
        mode.hDisplay = 640;
        mode.vDisplay = 480;
        ddx = {};
        ddx.bitsPerPixel = d.bpp;
        ddx.fbBase = 0xE0000000;
        ddx.fbInfo[DDX_FB_MEMORY_MODEL] = 4;
        ddx.fbInfo[DDX_FB_WINDOW_A] = 7;
        ddx.fbInfo[DDX_FB_GRANULARITY] = 64;
        // The tests for refused boards overwrite the granularity and window entries after this, so
        // that a single value is wrong at a time.
        ddx.fbInfo[DDX_FB_APERTURE] = 4096;
        ddx.numResolutions = 1;
        ddx.resolutions = &mode;
        ddx.pciInstance = 0xFFFFFFFF;
        ddx.board = &xqa;
        ddx.visual = &visual;
        ddx.screenConfig = &cfg;
        ddx.SetColor = reinterpret_cast<DDXDriverProc>(setColor);
        ddx.SetPowerState = setPowerState;
        ddx.SetText = noText;
        ddx.SetGraphics = noGraphics;
        ddx.SetOrigin = noOrigin;
        ddx.SetInstance = noInstance;
    }

    // One server generation up to the root window; false when the screen
    // could not be made (nothing is left behind then).
    bool start()
    {
        board = {};
        clearLog();
        // X server code commonly compares this number with a remembered one to decide whether to
        // set up its per-generation state again, so it has to change before the screen is added.
        serverGeneration++;
        ResetScreenPrivates();
        ResetGCPrivates();
        ResetWindowPrivates();
        ResetPixmapPrivates();
        screenInfo = {};
        screenInfo.arraySize = MAXSCREENS;
        screenInfo.imageByteOrder = LSBFirst;
        screenInfo.bitmapScanlineUnit = 32;
        screenInfo.bitmapScanlinePad = 32;
        screenInfo.bitmapBitOrder = LSBFirst;
        screenInfo.numPixmapFormats = 5;
        screenInfo.formats[0] = { 1, 1, 32 };
        screenInfo.formats[1] = { 8, 8, 32 };
        screenInfo.formats[2] = { 16, 16, 32 };
        screenInfo.formats[3] = { 24, 32, 32 };
        screenInfo.formats[4] = { 32, 32, 32 };
        clients = new dixtest::Clients;
        // Must follow ResetScreenPrivates(), which forgets the indices handed out in the previous
        // generation.
        ddxScreenIndex = AllocateScreenPrivateIndex();
        ddxScreenInstance = nullptr;
        pgcFbLayout[0] = {};
        WindowTable = tables;
        opsAlloc = nullptr;
        currentRecord = &ddx;
        // AddScreen returns the index of the new screen, and the first one is 0, so any other
        // value means that the init callback refused. No screen exists then, and the clients are
        // the one thing to release.
        if (AddScreen(initScreen, 0, nullptr) != 0) {
            delete clients;
            clients = nullptr;
            return false;
        }
        screen = screenInfo.screens[0];
        // From here on a screen exists, so a failure has to go through the full stop() and not
        // just drop the clients.
        if (!screen->CreateScreenResources(screen) || !CreateGCperDepth(0) || !CreateRootWindow(screen)) {
            stop();
            return false;
        }
        screen->CreateWindow(WindowTable[0]);
        return true;
    }

    void stop()
    {
        // The order matters: freeing the root window and colormaps calls into the screen, so the
        // clients go first, then the scratch and per-depth GCs, then the screen's own close, and
        // its record last.
        delete clients; // frees the resources: root window, colormaps
        clients = nullptr;
        if (screen) {
            FreeGCperDepth(0);
            screen->CloseScreen(0, screen);
            FreeScreen(screen);
        }
        screenInfo.numScreens = 0;
        screenInfo.screens[0] = nullptr;
        WindowTable = nullptr;
        // Clearing the pointer lets the same object be started again and makes a repeated stop()
        // skip the closing calls.
        screen = nullptr;
    }

    PgcScreenRec *pgc() { return pgcScreenPriv(screen); }

    // The result follows the order of the depth's own list of visual ids, not that of the screen's
    // visual array. Tests index into it, so they check that order too. A depth that is absent or
    // has no visuals gives an empty vector.
    std::vector<const VisualRecord *> visualsOfDepth(int depth)
    {
        std::vector<const VisualRecord *> out;
        for (int i = 0; i < screen->numDepths; i++) {
            const DepthRecord &d = screen->allowedDepths[i];
            if (d.depth != depth)
                continue;
            for (int k = 0; k < d.numVids; k++)
                for (int v = 0; v < screen->numVisuals; v++)
                    if (screen->visuals[v].vid == d.vids[k])
                        out.push_back(&screen->visuals[v]);
        }
        return out;
    }

    const VisualRecord *rootVisual()
    {
        for (int v = 0; v < screen->numVisuals; v++)
            if (screen->visuals[v].vid == screen->rootVisual)
                return &screen->visuals[v];
        return nullptr;
    }
};

// Frame-buffer bytes of the visible screen that are not zero.
int64_t nonZeroBytes(ScreenRecord *s)
{
    PixmapRecord &fb = pgcScreenPriv(s)->screenPixmap;
    auto *p = static_cast<const uint8_t *>(fb.devPrivate.ptr);
    int64_t n = 0;
    // Counts bytes, not pixels: 640 pixels at 32 bits make 2560 bytes a row. Rows are stepped by
    // devKind, so padding past the visible width is not counted.
    int rowBytes = s->width * fb.drawable.bitsPerPixel / 8;
    for (int y = 0; y < s->height; y++)
        for (int x = 0; x < rowBytes; x++)
            n += p[int64_t(y) * fb.devKind + x] != 0;
    return n;
}

TEST(ScreenSetup, EightBitsPseudoColor)
{
    Screen w;
    ASSERT_TRUE(w.machine.loaded());
    w.describe(kEight);
    // Garbage in the frame buffer before the set-up.
    ASSERT_TRUE(w.start()) << logText();
    // start() has already run CreateScreenResources once, so dirtying the first 4096 bytes here
    // means that a zero count can only come from the second call.
    memset(w.pgc()->screenPixmap.devPrivate.ptr, 0x5A, 4096);
    w.screen->CreateScreenResources(w.screen); // clears again
    EXPECT_EQ(nonZeroBytes(w.screen), 0);

    EXPECT_EQ(w.screen->rootDepth, 8);
    EXPECT_EQ(w.screen->width, 640);
    EXPECT_EQ(w.screen->height, 480);
    const VisualRecord *root = w.rootVisual();
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->visualClass, PseudoColor);
    auto eight = w.visualsOfDepth(8);
    ASSERT_EQ(eight.size(), 6u);
    const int classes[] = { PseudoColor, GrayScale, StaticColor, StaticGray, TrueColor, DirectColor };
    for (int i = 0; i < 6; i++)
        EXPECT_EQ(eight[i]->visualClass, classes[i]);
    // The 8 index bits are split 3, 3 and 2 between red, green and blue: 0xe0, 0x1c and 0x03
    // together make 0xff.
    EXPECT_EQ(eight[4]->redMask, 0xe0u);
    EXPECT_EQ(eight[4]->greenMask, 0x1cu);
    EXPECT_EQ(eight[4]->blueMask, 0x03u);
    EXPECT_EQ(w.visualsOfDepth(1).size(), 0u);
    EXPECT_EQ(w.pgc()->clutSize, 256);
    EXPECT_EQ(w.screen->maxInstalledColormaps, 1);

    // Black and white of the default colormap reached the lookup table.
    uint32_t black = w.screen->blackPixel, white = w.screen->whitePixel;
    EXPECT_NE(black, white);
    EXPECT_EQ(board.lut[black], 0u);
    EXPECT_EQ(board.lut[white], 0xFFFFFFu);
    XID ids[4];
    ASSERT_EQ(w.screen->ListInstalledColormaps(w.screen, ids), 1);
    EXPECT_EQ(ids[0], w.screen->defaultColormap);

    // A fill through a scratch GC reaches the frame buffer.
    GCRecord *gc = GetScratchGC(8, w.screen);
    ASSERT_NE(gc, nullptr);
    uint32_t fg = white;
    ChangeGC(gc, GCForeground, &fg);
    // A changed GC must be validated against the drawable before its ops are used, because
    // validation is what brings the ops in line with the new foreground.
    ValidateGC(&WindowTable[0]->drawable, gc);
    xRectangle r = { 10, 10, 4, 4 };
    gc->ops->PolyFillRect(&WindowTable[0]->drawable, gc, 1, &r);
    FreeScratchGC(gc);
    // A 4 by 4 rectangle at one byte per pixel is 16 bytes. The count works because the screen was
    // all zero before and the white pixel is not 0.
    EXPECT_EQ(nonZeroBytes(w.screen), 16);
    w.stop();
}

TEST(ScreenSetup, SixteenAndThirtyTwoBits)
{
    struct Case {
        Description d;
        int depth;
        uint32_t red, green, blue;
        int entries;
        int lastRB;      // last entry of the red and blue ramps
        uint32_t wantRB; // the lookup table there
    };
    const Case cases[] = {
        // 6-bit DAC: green entry 31 of 63 is 31.
        { kSixteen, 16, 0xf800, 0x07e0, 0x001f, 64, 31, 0x3F1F3F },
        { kThirtyTwo, 24, 0xff0000, 0xff00, 0xff, 256, 255, 0xFFFFFF },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.d.bpp);
        Screen w;
        w.describe(c.d);
        ASSERT_TRUE(w.start()) << logText();
        EXPECT_EQ(w.screen->rootDepth, c.depth);
        auto v = w.visualsOfDepth(c.depth);
        ASSERT_EQ(v.size(), 2u);
        EXPECT_EQ(v[0]->visualClass, TrueColor);
        EXPECT_EQ(v[1]->visualClass, DirectColor);
        EXPECT_EQ(w.rootVisual(), v[0]);
        EXPECT_EQ(v[0]->redMask, c.red);
        EXPECT_EQ(v[0]->greenMask, c.green);
        EXPECT_EQ(v[0]->blueMask, c.blue);
        EXPECT_EQ(v[0]->colormapEntries, c.entries);
        EXPECT_EQ(w.screen->blackPixel, 0u);
        EXPECT_EQ(w.screen->whitePixel, c.red | c.green | c.blue);
        EXPECT_EQ(nonZeroBytes(w.screen), 0);
        // The TrueColor ramps are loaded at the DAC width: entry 0 black,
        // each channel's last entry full.
        EXPECT_EQ(board.lut[0], 0u);
        EXPECT_EQ(board.lut[c.lastRB], c.wantRB);
        // Only green is compared, since at 16 bits the red and blue ramps end at entry 31 while
        // the green one runs on to entry 63.
        EXPECT_EQ(board.lut[c.entries - 1] & 0xFF00, c.d.bitsRGB == 8 ? 0xFF00u : 0x3F00u);
        w.stop();
    }
}

TEST(ScreenSetup, OverlayLayerComesFirst)
{
    Screen w;
    w.describe(kThirtyTwo);
    // Set after describe(), which clears the visual record. This adds an 8-bit indexed layer above
    // the 24-bit one.
    w.visual.overlaySize = 8;
    w.visual.overlayColorModel = 1;
    w.visual.overlayBitsRGB = 8;
    w.visual.transparentPixel = 255;
    w.cfg.visualClass = TrueColor;
    ASSERT_TRUE(w.start()) << logText();
    ASSERT_GE(w.screen->numVisuals, 4);
    EXPECT_EQ(w.screen->visuals[0].visualClass, PseudoColor);
    EXPECT_EQ(w.screen->visuals[0].nplanes, 8);
    EXPECT_EQ(w.screen->visuals[0].colormapEntries, 255); // the transparent pixel is left out
    EXPECT_EQ(w.screen->visuals[1].visualClass, GrayScale);
    EXPECT_EQ(w.rootVisual()->visualClass, TrueColor); // the requested class, last match
    EXPECT_EQ(w.screen->rootDepth, 24);
    EXPECT_EQ(w.screen->maxInstalledColormaps, 2);
    EXPECT_EQ(w.screen->backingStoreSupport, NotUseful);
    EXPECT_EQ(w.pgc()->layerCount, 2);
    ASSERT_NE(w.pgc()->layerPixmap[1], nullptr);
    EXPECT_EQ(w.pgc()->layerPixmap[1]->drawable.drawableClass, 0x2b);
    EXPECT_EQ(w.pgc()->layerPixmap[0]->drawable.drawableClass, 0x4b);
    // Two tables of 256 entries each, one per layer.
    EXPECT_EQ(w.pgc()->clutSize, 512); // overlay at 0, the main layer's ramps at 256
    w.stop();
}

TEST(ScreenSetup, QueryBestSize)
{
    Screen w;
    w.describe(kEight);
    ASSERT_TRUE(w.start()) << logText();
    struct Case {
        int cls;
        uint16_t w, h, ew, eh;
    };
    // The renderers' natural pattern size gives the tile and stipple answer.
    DrawOpsRec *ops = static_cast<DrawOpsRec *>(w.pgc()->screenPixmap.devPrivates[pgcPixDrawOpsIndex].ptr);
    ASSERT_NE(ops, nullptr);
    const uint32_t natural = ops->flags & DRAWOPS_PATTERN_MASK;
    // Pattern code 2 stands for 8 pixels, 4 for 16 and other non-zero codes for 32. For code 0 the
    // value of n is not used, as the cases below then take their fixed sizes.
    const uint16_t n = uint16_t(natural == 2 ? 8 : natural == 4 ? 16 : 32);
    const Case cases[] = {
        { CursorShape, 100, 20, 64, 20 },
        { CursorShape, 10, 200, 10, 64 },
        { TileShape, 40, 10, natural ? n : uint16_t(64), natural ? n : uint16_t(10) },
        { StippleShape, 20, 30, natural ? n : uint16_t(32), natural ? n : uint16_t(32) },
        { 7, 5, 6, 5, 6 },
    };
    for (const Case &c : cases) {
        uint16_t width = c.w, height = c.h;
        w.screen->QueryBestSize(c.cls, &width, &height, w.screen);
        EXPECT_EQ(width, c.ew) << c.cls;
        EXPECT_EQ(height, c.eh) << c.cls;
    }
    w.stop();
}

TEST(ScreenSetup, RefusedDescriptions)
{
    struct Case {
        const char *what;
        Description d;
        uint32_t granularity;
        // Cases that leave this out get the value describe() sets, so only the property named in
        // the case is out of order.
        uint32_t windowA = 7;
        const char *message = "";
    };
    const Case cases[] = {
        { "no colours", { 8, 1, 0, 0, 0, 0, 0, 0, 0, 8 }, 64 },
        { "colours not a power of two", { 8, 1, 0, 0, 0, 0, 0, 0, 200, 8 }, 64 },
        { "a direct channel of 0 bits", { 16, 2, 5, 11, 0, 5, 5, 0, 65536, 6 }, 64 },
        { "granularity 0", kEight, 0, 7, "granularity of 0 is refused" },
        { "four indexed colours (a 0-bit direct channel)", { 8, 1, 0, 0, 0, 0, 0, 0, 4, 8 }, 64 },
        { "two indexed colours", { 8, 1, 0, 0, 0, 0, 0, 0, 2, 8 }, 64 },
        { "no usable window", kEight, 64, 0, "Unsupported banking scheme\n" },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Screen w;
        w.describe(c.d);
        w.ddx.fbInfo[DDX_FB_GRANULARITY] = c.granularity;
        w.ddx.fbInfo[DDX_FB_WINDOW_A] = c.windowA;
        // No stop() follows, because a refused start() has already released what it made.
        EXPECT_FALSE(w.start());
        EXPECT_NE(logText().find(c.message), std::string::npos) << logText();
    }
}

// Every allocation of the screen initialisation may fail: the screen is
// then refused and nothing is left behind (the address sanitizer build
// checks the leaks).
TEST(ScreenSetup, AllocationFailuresFailCleanly)
{
    Screen w;
    w.describe(kEight);
    int refused = 0;
    bool came = false;
    // Each round allows one more allocation than the last and ends at the first budget that is
    // enough, so every earlier point of failure is visited once. The limit of 2000 only keeps the
    // loop finite if the screen never comes up.
    for (int budget = 0; budget < 2000 && !came; budget++) {
        allowance = budget;
        came = w.start();
        // Lifted before stop() and the next round, so the budget applies to this start() alone.
        allowance = -1;
        if (came)
            w.stop();
        else
            refused++;
    }
    EXPECT_TRUE(came);
    EXPECT_GT(refused, 10);
}

TEST(ScreenSetup, SecondGenerationAndClose)
{
    Screen w;
    w.describe(kThirtyTwo);
    // The same object is started twice without a new describe(), so the second round also shows
    // that the driver's records are still usable after a close.
    for (int generation = 0; generation < 2; generation++) {
        ASSERT_TRUE(w.start()) << logText();
        EXPECT_NE(dfbScreenPriv(w.screen), nullptr);
        // The linear frame buffer needs no switching, so one bank covers the whole screen.
        EXPECT_EQ(dfbScreenPriv(w.screen)->bankCount, 1u);
        w.stop();
    }
}

int contains(const RegionRecord *r, int x, int y)
{
    BoxRecord box;
    return miRegionContainsPoint(r, x, y, &box);
}

// The bank walk on the two worked examples.
TEST(BankWalk, Examples)
{
    Screen w;
    w.describe(kEight);
    ASSERT_TRUE(w.start()) << logText();
    struct Case {
        int width, height, bpp, pitch, windowKB, granKB;
        std::vector<BoxRecord> firstBoxes; // extents of each bank's region
        std::vector<uint32_t> positions;
    };
    const Case cases[] = {
        { 640, 480, 8, 640, 64, 64,
          { { 0, 0, 640, 103 }, { 0, 102, 640, 205 }, { 0, 204, 640, 308 }, { 0, 307, 640, 410 }, { 0, 409, 640, 480 } },
          { 0, 1, 2, 3, 4 } },
        { 800, 600, 24, 2400, 64, 4, {}, { 0, 15 } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.width);
        DfbScreenRec d = {};
        d.windowSize = c.windowKB * 1024;
        // Only the address matters here: it is the base from which the walk works out each bank's
        // origin.
        static uint8_t window[1];
        d.readBase = d.writeBase = window;
        int16_t savedWidth = w.screen->width;
        // The walk receives the screen as well as the width, so the screen's own width is made to
        // agree with the example for the length of the call.
        w.screen->width = int16_t(c.width);
        ASSERT_TRUE(dfbBuildBanks(w.screen, &d, c.width, c.height, 64, c.pitch, 0, c.granKB * 1024, c.bpp));
        w.screen->width = savedWidth;
        if (!c.firstBoxes.empty()) {
            ASSERT_EQ(d.bankCount, c.firstBoxes.size());
            for (size_t i = 0; i < c.firstBoxes.size(); i++) {
                BoxRecord e = d.bankRegion[i]->extents;
                EXPECT_EQ(e.x1, c.firstBoxes[i].x1) << i;
                EXPECT_EQ(e.y1, c.firstBoxes[i].y1) << i;
                EXPECT_EQ(e.x2, c.firstBoxes[i].x2) << i;
                EXPECT_EQ(e.y2, c.firstBoxes[i].y2) << i;
            }
            // Boundaries at (256, 102), (512, 204), (128, 307), (384, 409).
            EXPECT_EQ(contains(d.bankRegion[0], 255, 102), 1);
            EXPECT_EQ(contains(d.bankRegion[1], 256, 102), 1);
            EXPECT_EQ(contains(d.bankRegion[2], 512, 204), 1);
            EXPECT_EQ(contains(d.bankRegion[3], 128, 307), 1);
            EXPECT_EQ(contains(d.bankRegion[4], 384, 409), 1);
            EXPECT_EQ(d.firstBank[102], 0);
            EXPECT_EQ(d.lastBank[102], 1);
            EXPECT_EQ(d.lastLine, 479);
        } else {
            // 65536 bytes is 736 bytes into line 27: pixel 245 is cut, so
            // bank 1 starts a granule early (byte 61440, position 15) and
            // its region begins with that pixel.
            ASSERT_GE(d.bankCount, 2u);
            EXPECT_EQ(d.bankPosition[1], 15u);
            EXPECT_EQ(contains(d.bankRegion[0], 244, 27), 1);
            EXPECT_EQ(contains(d.bankRegion[0], 245, 27), 0);
            EXPECT_EQ(contains(d.bankRegion[1], 245, 27), 1);
            EXPECT_EQ(d.bankWriteOrigin[1], window - 61440);
        }
        // The caller owns what the walk built. The regions go before the array that holds their
        // pointers.
        for (uint32_t i = 0; i < d.bankCount; i++)
            miRegionDestroy(d.bankRegion[i]);
        Xfree(d.bankRegion);
        Xfree(d.bankPosition);
        Xfree(d.bankReadOrigin);
        Xfree(d.bankWriteOrigin);
        Xfree(d.xOffset);
        Xfree(d.lineOffset);
        Xfree(d.firstBank);
        Xfree(d.lastBank);
    }
    // A walk that would need more banks than its arrays hold fails.
    DfbScreenRec d = {};
    d.windowSize = 64 * 1024;
    // The estimate of 2 is short of the five banks this layout needs. The regions counted in
    // bankCount and the bank arrays are still the caller's to free after the refusal.
    EXPECT_FALSE(dfbBuildBanks(w.screen, &d, 640, 480, 2, 640, 0, 64 * 1024, 8));
    for (uint32_t i = 0; i < d.bankCount; i++)
        miRegionDestroy(d.bankRegion[i]);
    Xfree(d.bankRegion);
    Xfree(d.bankPosition);
    Xfree(d.bankReadOrigin);
    Xfree(d.bankWriteOrigin);
    w.stop();
}

// The fake clock: the server's timers read it and run when the test
// moves it on.
uint32_t fakeClock()
{
    return fakeNow;
}

// Moves in steps of at most 500 ms, the last one cut to end exactly at the target, so timers armed
// by other timers get their turn. A timer due on a multiple of 500 is logged at its exact time. A
// target not later than now does nothing.
void advanceTo(uint32_t ms)
{
    for (uint32_t t = fakeNow; t < ms;) {
        t = t + 500 < ms ? t + 500 : ms;
        // The time is set before the timers run, because they read it through the seam and
        // setPowerState() stamps its entries with it.
        fakeNow = t;
        TimerRunDue(t);
    }
}

// Swaps the server's time source for its own lifetime and puts the whole seam back afterwards.
// Declare it before the Screen so that it outlasts it.
class FakeClock {
public:
    FakeClock() : saved(osWaitSeam) { osWaitSeam.now = fakeClock; fakeNow = 0; }
    ~FakeClock() { osWaitSeam = saved; }

private:
    OsWaitSeam saved;
};

TEST(PowerSteps, StandbySuspendOffAfterTheirDelays)
{
    FakeClock clock;
    Screen w;
    w.describe(kEight);
    w.cfg.energyStar = 1;
    // These delays are in seconds and follow one another: standby comes at 10 s, suspend 20 s
    // later at 30 s, off another 30 s later at 60 s.
    w.cfg.standbyTime = 10;
    w.cfg.suspendTime = 20;
    w.cfg.offTime = 30;
    ASSERT_TRUE(w.start()) << logText();
    // Drops whatever the set-up itself wrote, so the log starts with the blanking.
    board.power.clear();
    ASSERT_TRUE(w.screen->SaveScreen(w.screen, 0));
    EXPECT_EQ(board.lut[w.screen->whitePixel], 0u); // the colours are blanked
    // Blanking again within the delay starts no second sequence.
    advanceTo(5000);
    ASSERT_TRUE(w.screen->SaveScreen(w.screen, 0));
    advanceTo(70000);
    using Log = std::vector<std::pair<uint32_t, int>>;
    // The first entry is the blanking itself, which writes state 0. The second call at 5000 adds
    // no entry and does not move standby from 10000 to 15000.
    EXPECT_EQ(board.power, (Log{ { 0, 0 }, { 10000, 1 }, { 30000, 2 }, { 60000, 3 } }));

    // Unblanking turns the monitor on and restores the colours.
    ASSERT_TRUE(w.screen->SaveScreen(w.screen, 1));
    EXPECT_EQ(board.power.back(), (std::pair<uint32_t, int>{ 70000, 0 }));
    EXPECT_EQ(board.lut[w.screen->whitePixel], 0xFFFFFFu);

    // An unblank after 15 s leaves the monitor on; no later step runs.
    board.power.clear();
    advanceTo(100000);
    ASSERT_TRUE(w.screen->SaveScreen(w.screen, 0));
    advanceTo(115000);
    ASSERT_TRUE(w.screen->SaveScreen(w.screen, 1));
    advanceTo(200000);
    // Suspend would have been due at 130000; running on to 200000 shows that the unblank at 115000
    // cancelled it.
    EXPECT_EQ(board.power, (Log{ { 100000, 0 }, { 110000, 1 }, { 115000, 0 } }));

    // The saver ends while another terminal holds the board: on return the
    // screen is unblanked and the monitor on.
    ASSERT_TRUE(w.screen->SaveScreen(w.screen, 0));
    // Clearing this bit marks the board as held by someone else, so the unblank that follows is
    // made while the hardware is away.
    w.ddx.state &= ~uint32_t(DDX_STATE_GRAPHICS);
    ASSERT_TRUE(w.screen->SaveScreen(w.screen, 1));
    advanceTo(300000); // no step runs while the board is away
    w.ddx.state |= DDX_STATE_GRAPHICS;
    board.power.clear();
    // The test plays the return itself: the graphics bit is set back first, then the restore is
    // called. The log was cleared just before, so the single entry at 300000 comes from the
    // restore.
    pgcScreenRestore(w.screen);
    EXPECT_FALSE(w.pgc()->flags & PGC_SCREEN_BLANKED);
    EXPECT_EQ(board.power, (Log{ { 300000, 0 } }));
    EXPECT_EQ(board.lut[w.screen->whitePixel], 0xFFFFFFu);

    // A pending step is cancelled by the close.
    ASSERT_TRUE(w.screen->SaveScreen(w.screen, 0));
    w.stop();
    board.power.clear();
    // Standby would have been due at 310000. A timer left behind by the close would run in this
    // stretch, against a screen that is already freed.
    advanceTo(400000);
    EXPECT_TRUE(board.power.empty());
}

// describe() leaves the power-saving option at 0, so SaveScreen must reach the lookup table and
// never the power slot.
TEST(PowerSteps, WithoutPowerSavingOnlyTheColoursBlank)
{
    Screen w;
    w.describe(kEight);
    ASSERT_TRUE(w.start()) << logText();
    board.power.clear();
    ASSERT_TRUE(w.screen->SaveScreen(w.screen, 0));
    EXPECT_EQ(board.lut[w.screen->whitePixel], 0u);
    EXPECT_TRUE(board.power.empty());
    ASSERT_TRUE(w.screen->SaveScreen(w.screen, 1));
    EXPECT_EQ(board.lut[w.screen->whitePixel], 0xFFFFFFu);
    w.stop();
}

} // namespace
