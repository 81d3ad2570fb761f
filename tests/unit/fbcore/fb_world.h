// The base module's test world: the module's sources linked in, the real
// memory renderers (softfb1/8/16/32.ddx) loaded through the server's loader
// and bound to them, and one screen with driver-like settings (not drawn by
// a memory renderer, so pixmaps may move off-screen; configuration bit
// 0x800; one off-screen pool below the visible area; the frame buffer as
// the layer pixmap), its root window, and real protocol-core GCs, regions
// and pixmaps.
#pragma once

#include <stdint.h>
#include <string.h>

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dix_support.h"
#include "vantor/ddx_info.h"
#include "vantor/gc.h"
#include "vantor/pgc.h"
#include "vantor/pixmap.h"
#include "vantor/screen.h"
#include "vantor/window.h"

namespace fbtest {

// Messages of the loader since the last clear.
extern std::string messages;
// The server's message log (ErrorF) since the last clear, after the loader's messages.
std::string logText();
void clearLog();

struct World {
    int bpp = 8;
    int width = 64, height = 32; // visible
    int fbHeight = 96;           // rows of frame-buffer memory; the rest is the pool
    int pitch = 0;
    std::vector<uint8_t> fb;
    DDXScreenPrivateRec ddx{};
    ScreenRecord *screen = nullptr;
    PgcScreenRec *pgc = nullptr;
    WindowRecord *root = nullptr;
    WindowRecord *tables[MAXSCREENS] = {};
    dixtest::Clients *clients = nullptr;
    // Called at the end of the screen initialisation, before the root
    // window exists (to install other screen procedures).
    void (*configure)(ScreenRecord *pScreen) = nullptr;

    // Builds the screen; returns false with a test failure when it cannot.
    bool setUp(int bitsPerPixel, int poolWidth = -1, int poolHeight = -1);
    void tearDown();

    // A pixmap through the screen's CreatePixmap, filled with random bits.
    PixmapRecord *pixmap(int w, int h, int depth, std::mt19937 *rng = nullptr);
    // A GC for the drawable, changed with the pointer-style values.
    GCRecord *gc(DrawableHeader *pDraw);
    int change(GCRecord *pGC, uint32_t mask, std::vector<ChangeGCVal> values);
    // The loaded renderer's table for bits per pixel.
    static const DrawOpsRec *renderer(int bitsPerPixel);
};

// Pixel access on pixmap memory (1-bit rows: bit 0 leftmost).
uint32_t pixel(const PixmapRecord *p, int x, int y);
void setPixel(PixmapRecord *p, int x, int y, uint32_t v);
uint32_t ropOf(int alu, uint32_t s, uint32_t d);

} // namespace fbtest
