// Single cases of the renderers' rules that the random tests cover only by
// chance: layer layouts, pad planes, the dash walk, the stipple cache, the
// screen set-up's pitch, and bitmap reads at the very edges of memory.
#include <string>

#include "softfb_fixture.h"
#include "vantor/ddx_info.h"
#include "vantor/xcfg_records.h"

extern "C" {
extern int mem16stipplemode;
extern uint32_t mem16stippleand[16][2];
}

namespace {

std::mt19937 rng{ 5 };

struct LayerScreen {
    TestScreen ts;
    TestPixmap image, overlay;
    TestWindow win[2];
    LayerScreen(int bpp)
    {
        image.setUp(&ts.screen, 8, 2, bpp, bpp, PGC_PIX_IMAGE_LAYER | 0x0b, 0, true, rng);
        overlay.setUp(&ts.screen, 8, 2, bpp, bpp, PGC_PIX_OVERLAY | 0x0b, 0, true, rng);
        // One frame buffer seen through two layer pixmaps.
        overlay.pix.devPrivate.ptr = image.bits();
        ts.pgc.layerPixmap[0] = &image.pix;
        ts.pgc.layerPixmap[1] = &overlay.pix;
        win[0].setUp(&ts.screen, 0, bpp == 16 ? 12 : 24, bpp, 0, 0);
        win[1].setUp(&ts.screen, 1, bpp == 16 ? 4 : 8, bpp, 0, 0);
        memset(image.bits(), 0, image.mem->size());
    }
};

TEST(SoftfbEdges, OverlayAndImageLayersKeepEachOthersBits)
{
    LayerScreen s16(16);
    uint16_t *p16 = reinterpret_cast<uint16_t *>(s16.image.bits());
    p16[0] = 0x0ABC;
    BoxRecord box = { 0, 0, 1, 1 };
    mem16DrawOps.DrawSolidBox(s16.win[1].draw(), 1, &box, GXcopy, ~0ul, 5);
    EXPECT_EQ(p16[0], 0x5ABC);
    mem16DrawOps.DrawSolidBox(s16.win[0].draw(), 1, &box, GXcopy, ~0ul, 0x1234);
    EXPECT_EQ(p16[0], 0x5234);

    LayerScreen s32(32);
    uint32_t *p32 = reinterpret_cast<uint32_t *>(s32.image.bits());
    p32[0] = 0x00123456;
    mem32DrawOps.DrawSolidBox(s32.win[1].draw(), 1, &box, GXcopy, ~0ul, 0x1FF);
    EXPECT_EQ(p32[0], 0xFF123456u);

    // Overlay image bytes: only the low four bits reach bits 12-15.
    uint8_t img[1] = { 0x1F };
    xPoint pt = { 0, 0 };
    p16[0] = 0x0ABC;
    mem16DrawOps.WriteImage(s16.win[1].draw(), img, 1, 1, &pt, &box, GXcopy, ~0ul);
    EXPECT_EQ(p16[0], 0xFABC);
    uint8_t back[1] = {};
    mem16DrawOps.ReadImage(s16.win[1].draw(), back, 1, 1, &pt, &box);
    EXPECT_EQ(back[0], 0x0F);

    // At 32 bits the overlay byte is the pixel's top byte, copied or xored.
    uint8_t img32[1] = { 0xAB };
    mem32DrawOps.WriteImage(s32.win[1].draw(), img32, 1, 1, &pt, &box, GXcopy, ~0ul);
    EXPECT_EQ(p32[0], 0xAB123456u);
    mem32DrawOps.WriteImage(s32.win[1].draw(), img32, 1, 1, &pt, &box, GXxor, ~0ul);
    EXPECT_EQ(p32[0], 0x00123456u);
    uint32_t whole = 0;
    mem32DrawOps.ReadImage(s32.win[0].draw(), reinterpret_cast<uint8_t *>(&whole), 4, 1, &pt, &box);
    EXPECT_EQ(whole, 0x00123456u); // the image layer reads whole pixels
}

TEST(SoftfbEdges, PlanesAboveTheDrawableDepthCountAsEnabled)
{
    TestScreen ts;
    TestPixmap pix;
    pix.setUp(&ts.screen, 4, 1, 8, 4, PGC_PIX_IN_MEMORY, 0, true, rng);
    memset(pix.bits(), 0, 4);
    BoxRecord box = { 0, 0, 4, 1 };
    mem8DrawOps.DrawSolidBox(pix.draw(), 1, &box, GXcopy, 0x0F, 0xA5);
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(pix.bits()[i], 0xA5);
}

TEST(SoftfbEdges, DashesWalkTheListAndKeepTheirState)
{
    for (int doubleDash = 0; doubleDash < 2; doubleDash++) {
        TestScreen ts;
        TestPixmap pix;
        pix.setUp(&ts.screen, 8, 1, 8, 8, PGC_PIX_IN_MEMORY, 0, true, rng);
        memset(pix.bits(), 0, 8);
        uint8_t dash[2] = { 2, 3 };
        int index = 0, offset = 0;
        mem8DrawOps.DrawDashedLine(pix.draw(), &index, dash, 2, &offset, doubleDash, 1, 1, 0, 0, 0, -7, 0, -14, 7,
                                   GXcopy, ~0ul, 1, 2);
        const uint8_t want[2][8] = { { 1, 1, 0, 0, 0, 1, 1, 0 }, { 1, 1, 2, 2, 2, 1, 1, 0 } };
        for (int i = 0; i < 8; i++)
            EXPECT_EQ(pix.bits()[i], want[doubleDash][i]) << i;
        EXPECT_EQ(index, 0);
        EXPECT_EQ(offset, 2);
        // A zero length leaves memory and state alone.
        mem8DrawOps.DrawDashedLine(pix.draw(), &index, dash, 2, &offset, doubleDash, 1, 1, 0, 7, 0, -1, 0, 0, 0,
                                   GXcopy, ~0ul, 9, 9);
        EXPECT_EQ(pix.bits()[7], 0);
        EXPECT_EQ(offset, 2);
    }
}

TEST(SoftfbEdges, StippleTablesAreRebuiltOnlyForANewKey)
{
    int c1 = mem16SetOpStipple(GXcopy, 0x11111111, 0x22222222, 0xFFFFFFFF);
    EXPECT_EQ(mem16stipplemode, 3);
    mem16stippleand[0][0] = 0xDEADBEEF;
    EXPECT_EQ(mem16SetOpStipple(GXcopy, 0x11111111, 0x22222222, 0xFFFFFFFF), c1);
    EXPECT_EQ(mem16stippleand[0][0], 0xDEADBEEFu);
    EXPECT_EQ(mem16SetStipple(GXcopy, 0x11111111, 0xFFFFFFFF), MEM_ROP_COPY);
    EXPECT_EQ(mem16stipplemode, 2);
    mem16SetOpStipple(GXcopy, 0x11111111, 0x22222222, 0xFFFFFFFF);
    EXPECT_EQ(mem16stipplemode, 3);
    EXPECT_NE(mem16stippleand[0][0], 0xDEADBEEFu);
    // Foreground and background of different classes take the general one.
    EXPECT_EQ(mem16SetOpStipple(GXxor, 0x11111111, 0, 0xFFFFFFFF), MEM_ROP_GENERAL_SET);
}

// The bitmap touches a PROT_NONE page on either side and the box starts at
// bit 1 of its first word, three pixels into a group: nothing before the
// first word or after the last is read.
TEST(SoftfbEdges, BitmapWritesNeverReadBeforeOrAfterTheBitmap)
{
    for (int bpp : { 8, 16, 32 }) {
        for (bool atEnd : { false, true }) {
            for (int transparent : { 0, 1 }) {
                TestScreen ts;
                TestPixmap pix;
                pix.setUp(&ts.screen, 40, 1, bpp, bpp, PGC_PIX_IN_MEMORY, 0, true, rng);
                GuardedBuffer bm(4, atEnd);
                uint32_t word = 0x5;
                memcpy(bm.data(), &word, 4);
                BoxRecord box = { 3, 0, 34, 1 };
                xPoint pt = { 1, 0 };
                const DrawOpsRec *ops = bpp == 8 ? &mem8DrawOps : bpp == 16 ? &mem16DrawOps : &mem32DrawOps;
                ops->WriteBitmap(pix.draw(), bm.data(), 4, 1, &pt, &box, GXcopy, ~0ul, 1, 0, transparent);
                // Bit 2 of the word lands on pixel 4.
                EXPECT_EQ(getPixel(pix.bits(), pix.pitch(), bpp, 4, 0), 1u);
                if (!transparent) {
                    EXPECT_EQ(getPixel(pix.bits(), pix.pitch(), bpp, 3, 0), 0u);
                }
            }
        }
    }
}

TEST(SoftfbEdges, ScreenSetUpDefaultsOnlyAnUnsetPitch)
{
    XcfgScreenRec config{};
    config.desktopWidth = 800;
    config.desktopHeight = 600;
    DDXScreenPrivateRec ddx{};
    ddx.screenConfig = &config;
    TestScreen ts;
    ts.privates[ddxScreenIndex].ptr = &ddx;
    ts.screen.myNum = 3;
    pgcFbLayout[3] = { 0, 77 };
    EXPECT_FALSE(mem16ScreenInitSetup(&ts.screen)); // the base module's set-up is not built yet
    EXPECT_EQ(pgcFbLayout[3].pitch, 1600);
    EXPECT_EQ(pgcFbLayout[3].offset, 0);
    pgcFbLayout[3] = { 4096, 64 };
    mem32ScreenInitSetup(&ts.screen);
    EXPECT_EQ(pgcFbLayout[3].pitch, 4096);
    EXPECT_EQ(pgcFbLayout[3].offset, 64);
}

} // namespace
