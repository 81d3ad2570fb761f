// The test world of fb_world.h: the loader is started once per program
// with the server's export table plus the base module's names (its
// sources are linked into the test, so the renderers must bind to this
// copy), and each test builds and frees its own screen.
#include "fb_world.h"

#include <stdarg.h>
#include <stdio.h>

#include <algorithm>

#include "dix/window.h"
#include "vantor/loader.h"
#include "vantor/mi.h"
#include "vantor/os.h"
#include "vantor/privates.h"
#include "vantor/softfb.h"

namespace fbtest {

std::string messages;

// The loader's messages and the server's log are kept in separate buffers, so the result groups
// them by source and does not show how they interleaved. The server part is cut by its recorded
// length, not by a terminator.
std::string logText()
{
    return messages + std::string(ddxErrorLog, size_t(ddxErrorLogLength));
}

// Both the terminator and the length are reset, because logText() goes by the length alone.
void clearLog()
{
    messages.clear();
    ddxErrorLog[0] = '\0';
    ddxErrorLogLength = 0;
}

namespace {

// Appends one formatted message to the captured text; vsnprintf cuts anything beyond 4095
// characters. XdlInit receives it for both of its message callbacks, so the two kinds end up in
// one string.
void capture(const char *format, ...)
{
    char text[4096];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    messages += text;
}

// Lets string literals fill the table's non-const char pointers; the result must never be written
// through.
char *text(const char *s)
{
    return const_cast<char *>(s);
}

// Maps a symbol name to the module that defines it. The letter required after "mem1" keeps the
// first pattern off the 16-bit names: "mem1DrawOps" matches it, while "mem16DrawOps" has a digit
// there and matches only "^mem16". The null entry ends the list.
ModulePattern patterns[] = {
    { text("^mem1[a-zA-Z]"), text("softfb1.ddx"), 0 },
    { text("^mem8"), text("softfb8.ddx"), 0 },
    { text("^mem16"), text("softfb16.ddx"), 0 },
    { text("^mem32"), text("softfb32.ddx"), 0 },
    { nullptr, nullptr, 0 },
};

#define FB_NAME(n) { const_cast<void *>(reinterpret_cast<const void *>(&n)), #n }
const LoaderSymbol baseModuleNames[] = {
    FB_NAME(emulCopyPlane), FB_NAME(emulDrawDashedLine), FB_NAME(emulDrawPoint), FB_NAME(emulDrawSolidLine),
    FB_NAME(emulDrawStippledBox), FB_NAME(emulDrawTiledBox), FB_NAME(emulGCOps), FB_NAME(emulValidateGC),
    FB_NAME(memmergebits), FB_NAME(memreduce), FB_NAME(pgcAllPlanes), FB_NAME(pgcBitsPerPixel),
    FB_NAME(pgcFbLayout), FB_NAME(pgcGCIndex), FB_NAME(pgcInverseAlu), FB_NAME(pgcPadPlanes),
    FB_NAME(pgcPixDrawOpsIndex), FB_NAME(pgcPixmapIndex), FB_NAME(pgcReplicateArea), FB_NAME(pgcScreenIndex),
    FB_NAME(pgcScreenInitSetup), FB_NAME(pgcWinDrawOpsIndex), FB_NAME(pgcWindowIndex),
};
#undef FB_NAME

// Has static lifetime because XdlInit is given a pointer into it; growing it after that call could
// move the entries.
std::vector<LoaderSymbol> exportTable;

class LoaderEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        for (const LoaderSymbol *s = loaderExportTable; s->value; s++)
            exportTable.push_back(*s);
        for (const LoaderSymbol &s : baseModuleNames)
            exportTable.push_back(s);
        // Merges the two lists into one name order. The null terminator is added only afterwards,
        // since strcmp must not see a null name.
        std::sort(exportTable.begin(), exportTable.end(),
                  [](const LoaderSymbol &a, const LoaderSymbol &b) { return strcmp(a.name, b.name) < 0; });
        exportTable.push_back({ nullptr, nullptr });
        // The table caches of the base module keep what they find for the
        // life of the program, so the loader is never shut down.
        XdlInit(capture, capture, exportTable.data(), patterns, FBCORE_MODULE_DIRS);
    }
};

// Registered during static initialisation, so that SetUp runs before the first test; googletest
// owns and deletes the object.
[[maybe_unused]] ::testing::Environment *const environment =
    ::testing::AddGlobalTestEnvironment(new LoaderEnvironment);

// The screen callback has no parameter for a World, so setUp() leaves it here before calling
// AddScreen.
World *current = nullptr;
// This record, vids and depths are handed to the screen by address, so they must outlive
// initScreen. Each new screen overwrites them, which allows only one live World at a time.
VisualRecord visual;
uint32_t vids[1];
DepthRecord depths[2];

// Stores the window's draw operations in the private slot that initScreen reserved, so the indices
// must be allocated before a window is created. Layer 0 is the one whose pixmap is the frame
// buffer.
int createWindow(WindowRecord *pWin)
{
    pWin->devPrivates[pgcWinDrawOpsIndex].ptr = memValidateDrawable(&pWin->drawable);
    pgcWindowPriv(pWin)->layer = 0;
    return TRUE;
}

int initScreen(int index, ScreenRecord *pScreen, int, char **)
{
    World &w = *current;
    const int depth = w.bpp;
    visual = {};
    visual.vid = 0x21;
    visual.visualClass = w.bpp == 8 ? PseudoColor : TrueColor;
    visual.bitsPerRGBValue = 8;
    visual.colormapEntries = 256;
    visual.nplanes = int16_t(depth);
    vids[0] = visual.vid;
    depths[0] = { 1, 0, nullptr };
    depths[1] = { uint8_t(depth), 1, vids };
    // The second width is the row stride in pixels; it equals the visible width because setUp()
    // derives the pitch from that same width.
    if (!miScreenInit(pScreen, w.fb.data(), w.width, w.height, 75, 75, w.width, depth, 2, depths, visual.vid, 1,
                      &visual, nullptr))
        return FALSE;
    pScreen->devPrivates[ddxScreenIndex].ptr = &w.ddx;

    pgcGCIndex = AllocateGCPrivateIndex();
    pgcWindowIndex = AllocateWindowPrivateIndex();
    pgcWinDrawOpsIndex = AllocateWindowPrivateIndex();
    pgcPixmapIndex = AllocatePixmapPrivateIndex();
    pgcPixDrawOpsIndex = AllocatePixmapPrivateIndex();
    // The draw-operation slots ask for 0 extra bytes, as they hold just a pointer.
    if (pgcGCIndex < 0 || !AllocateGCPrivate(pScreen, pgcGCIndex, sizeof(PgcGCRec)) ||
        !AllocateWindowPrivate(pScreen, pgcWindowIndex, sizeof(PgcWindowRec)) ||
        !AllocateWindowPrivate(pScreen, pgcWinDrawOpsIndex, 0) ||
        !AllocatePixmapPrivate(pScreen, pgcPixmapIndex, sizeof(PgcPixmapRec)) ||
        !AllocatePixmapPrivate(pScreen, pgcPixDrawOpsIndex, 0))
        return FALSE;

    auto *pgc = static_cast<PgcScreenRec *>(Xcalloc(sizeof(PgcScreenRec)));
    pScreen->devPrivates[pgcScreenIndex].ptr = pgc;
    pScreen->devPrivate = pgc;
    w.pgc = pgc;
    PixmapRecord &fbPix = pgc->screenPixmap;
    fbPix.drawable.type = DRAWABLE_PIXMAP;
    fbPix.drawable.drawableClass = PGC_PIX_IN_MEMORY | PGC_PIX_IN_FB | PGC_PIX_NEVER_MOVED;
    fbPix.drawable.depth = uint8_t(depth);
    fbPix.drawable.bitsPerPixel = uint8_t(w.bpp);
    fbPix.drawable.width = uint16_t(w.width);
    // Covers all rows, not just the visible ones: with the defaults 96 rather than 32, so the pool
    // is addressable through this pixmap too.
    fbPix.drawable.height = uint16_t(w.fbHeight);
    fbPix.drawable.pScreen = pScreen;
    fbPix.drawable.serialNumber = NextSerialNumber();
    fbPix.refcnt = 1;
    fbPix.devKind = w.pitch;
    fbPix.devPrivate.ptr = w.fb.data();
    pgc->layerPixmap[0] = &fbPix;
    pgc->ValidateDrawable = memValidateDrawable;
    pgc->flags = 0;
    pgc->width = w.width;
    pgc->height = w.fbHeight;
    pgcFbLayout[index] = { w.pitch, 0, PGC_CONFIG_OFFSCREEN_PIXMAPS };

    // Installed after miScreenInit so that these replace the procedures it set; the configure hook
    // comes last and can override them in turn.
    pScreen->CreateGC = pgcCreateGC;
    pScreen->CreatePixmap = pgcCreatePixmap;
    pScreen->DestroyPixmap = pgcDestroyPixmap;
    pScreen->ModifyPixmapHeader = pgcModifyPixmapHeader;
    pScreen->BitmapToRegion = pgcBitmapToRegion;
    pScreen->CreateWindow = createWindow;
    if (w.configure)
        w.configure(pScreen);
    return TRUE;
}

} // namespace

bool World::setUp(int bitsPerPixel, int poolWidth, int poolHeight)
{
    bpp = bitsPerPixel;
    // Bytes per row, for example 64 * 16 / 8 = 128. The vector must not be resized while the
    // screen exists, as the screen and its pixmap point into it.
    pitch = width * bpp / 8;
    fb.assign(size_t(pitch) * fbHeight, 0);
    ddx = {};
    ddx.bitsPerPixel = bpp;
    ddx.state = DDX_STATE_GRAPHICS;
    ddx.module = nullptr;
    clearLog();

    serverGeneration++;
    // The private indices start afresh for each screen, so this must come before any of them is
    // allocated, here or in initScreen.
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
    screenInfo.numPixmapFormats = 4;
    screenInfo.formats[0] = { 1, 1, 32 };
    screenInfo.formats[1] = { 8, 8, 32 };
    screenInfo.formats[2] = { 16, 16, 32 };
    screenInfo.formats[3] = { 32, 32, 32 };
    clients = new dixtest::Clients;
    ddxScreenIndex = AllocateScreenPrivateIndex();
    pgcScreenIndex = AllocateScreenPrivateIndex();
    WindowTable = tables;
    current = this;
    opsAlloc = nullptr;
    if (AddScreen(initScreen, 0, nullptr) != 0) {
        ADD_FAILURE() << "AddScreen failed: " << messages;
        return false;
    }
    screen = screenInfo.screens[0];
    // A negative width selects every row below the visible area, by default 64 x 64 starting at y
    // = 32. A width of 0 leaves the screen without a pool.
    if (poolWidth < 0) {
        poolWidth = width;
        poolHeight = fbHeight - height;
    }
    if (poolWidth > 0 && !pgcOffScreenAddPool(screen, 0, height, poolWidth, poolHeight, 0, 0)) {
        ADD_FAILURE() << "no pool";
        return false;
    }
    if (!CreateGCperDepth(0) || !CreateRootWindow(screen)) {
        ADD_FAILURE() << "no root window: " << messages;
        return false;
    }
    root = WindowTable[0];
    screen->CreateWindow(root); // what InitRootWindow does first
    MapWindow(root, serverClient);
    return true;
}

// Releases things in dependency order: the clients and the per-depth GCs while the screen still
// exists, then the pool, the private record and the screen itself. The null check covers a setUp()
// that failed before a screen was made.
void World::tearDown()
{
    delete clients;
    clients = nullptr;
    FreeGCperDepth(0);
    if (screen) {
        pgcOffScreenCleanup(screen);
        Xfree(pgc);
        FreeScreen(screen);
    }
    screenInfo.numScreens = 0;
    screenInfo.screens[0] = nullptr;
    WindowTable = nullptr;
    screen = nullptr;
}

PixmapRecord *World::pixmap(int w, int h, int depth, std::mt19937 *rng)
{
    PixmapRecord *p = screen->CreatePixmap(screen, w, h, depth);
    if (p && rng && p->devPrivate.ptr) {
        auto *bytes = static_cast<uint8_t *>(p->devPrivate.ptr);
        // Fills whole rows, including any padding past the width.
        for (int i = 0; i < p->devKind * h; i++)
            bytes[i] = uint8_t((*rng)());
        p->drawable.drawableClass |= PGC_PIX_COPY_IN;
    }
    return p;
}

// A failed creation is recorded as a test failure but does not stop the test, so the caller still
// receives whatever CreateGC returned.
GCRecord *World::gc(DrawableHeader *pDraw)
{
    int status = Success;
    GCRecord *pGC = CreateGC(pDraw, 0, nullptr, &status);
    EXPECT_EQ(status, Success);
    return pGC;
}

// The values must follow the mask bits from lowest to highest, one entry for each bit set.
int World::change(GCRecord *pGC, uint32_t mask, std::vector<ChangeGCVal> values)
{
    return dixChangeGC(nullptr, pGC, mask, nullptr, values.data());
}

const DrawOpsRec *World::renderer(int bitsPerPixel)
{
    const std::string name = "mem" + std::to_string(bitsPerPixel) + "DrawOps";
    return static_cast<const DrawOpsRec *>(XdlSymbol(nullptr, name.c_str()));
}

// At 1 bit per pixel, x = 10 reads bit 2 of byte 1. Depths other than 1, 8 and 16 are read as four
// bytes, and memcpy avoids unaligned access.
uint32_t pixel(const PixmapRecord *p, int x, int y)
{
    const uint8_t *row = static_cast<const uint8_t *>(p->devPrivate.ptr) + y * p->devKind;
    switch (p->drawable.bitsPerPixel) {
    case 1: return (row[x >> 3] >> (x & 7)) & 1;
    case 8: return row[x];
    case 16: {
        uint16_t v;
        memcpy(&v, row + 2 * x, 2);
        return v;
    }
    default: {
        uint32_t v;
        memcpy(&v, row + 4 * x, 4);
        return v;
    }
    }
}

void setPixel(PixmapRecord *p, int x, int y, uint32_t v)
{
    uint8_t *row = static_cast<uint8_t *>(p->devPrivate.ptr) + y * p->devKind;
    switch (p->drawable.bitsPerPixel) {
    // Clears the target bit before merging in the low bit of v, leaving the other seven pixels of
    // the byte alone.
    case 1: row[x >> 3] = uint8_t((row[x >> 3] & ~(1u << (x & 7))) | (v & 1) << (x & 7)); break;
    case 8: row[x] = uint8_t(v); break;
    case 16: {
        uint16_t s = uint16_t(v);
        memcpy(row + 2 * x, &s, 2);
        break;
    }
    default: memcpy(row + 4 * x, &v, 4); break;
    }
}

// Reference result for a raster operation, with alu as a truth table: bit 0 covers source 1 and
// destination 1, bit 1 covers 1 and 0, bit 2 covers 0 and 1, bit 3 covers 0 and 0. For alu 6, s =
// 1100 and d = 1010 give 0100 | 0010 = 0110, an exclusive or. All 32 bits are computed, so alu
// values with bit 3 set also set bits above a shallower pixel.
uint32_t ropOf(int alu, uint32_t s, uint32_t d)
{
    uint32_t r = 0;
    if (alu & 1)
        r |= s & d;
    if (alu & 2)
        r |= s & ~d;
    if (alu & 4)
        r |= ~s & d;
    if (alu & 8)
        r |= ~s & ~d;
    return r;
}

} // namespace fbtest
