// The VGA text save and restore around a driver's mode change.
#include <string.h>

#include <vector>

#include <gtest/gtest.h>

#include "../platform/sim_machine.h"
#include "ddx/hw_services.h"
#include "vantor/hwio.h"

namespace {

// A snapshot held by value, so later changes to the simulated machine do not alter it.
struct Console {
    SimVgaState regs;
    std::vector<uint8_t> text, font;
};

Console capture()
{
    Console c;
    c.regs = *simVga();
    c.text.assign(simLegacyMemory() + 0x18000, simLegacyMemory() + 0x20000);
    c.font.assign(simVgaPlane2(), simVgaPlane2() + 0x2000);
    return c;
}

// The index registers, the attribute flip-flop and the DAC position count as part of the console
// too: whoever used them last expects to find them where they were.
void expectSame(const Console &a, const Console &b)
{
    const SimVgaState &x = a.regs, &y = b.regs;
    EXPECT_EQ(x.misc, y.misc);
    EXPECT_EQ(memcmp(x.seq, y.seq, 5), 0);
    for (int i = 0; i < 0x19; i++)
        EXPECT_EQ(x.crtc[i], y.crtc[i]) << "CRTC " << i;
    EXPECT_EQ(memcmp(x.gfx, y.gfx, 9), 0);
    for (int i = 0; i < 0x15; i++)
        EXPECT_EQ(x.attr[i], y.attr[i]) << "attribute " << i;
    EXPECT_EQ(x.pelMask, y.pelMask);
    EXPECT_EQ(memcmp(x.dac, y.dac, 768), 0);
    EXPECT_EQ(x.seqIndex, y.seqIndex);
    EXPECT_EQ(x.crtcIndex, y.crtcIndex);
    EXPECT_EQ(x.gfxIndex, y.gfxIndex);
    EXPECT_EQ(x.attrIndex, y.attrIndex);
    EXPECT_EQ(x.attrFlipFlop, y.attrFlipFlop);
    EXPECT_EQ(x.dacIndex, y.dacIndex);
    EXPECT_EQ(x.dacReading, y.dacReading);
    EXPECT_TRUE(a.text == b.text);
    EXPECT_TRUE(a.font == b.font);
}

// Serves register pairs with the index at port and the data at port + 1. The attribute controller
// does not fit, as it takes both at 0x3C0.
void writeIndexed(uint16_t port, uint8_t index, uint8_t value)
{
    platformOutb(port, index);
    platformOutb(uint16_t(port + 1), value);
}

// The console as a user left it: its own text, font, colours and indices.
void prepareConsole(uint16_t crtc)
{
    // A varying pattern, unlike a constant fill, also reveals text that is restored at a wrong
    // offset.
    uint8_t *text = simLegacyMemory() + 0x18000;
    for (int i = 0; i < 0x8000; i++)
        text[i] = uint8_t(i * 13 + 1);
    for (int i = 0; i < 0x2000; i++)
        simVgaPlane2()[i] = uint8_t(i ^ 0x5A);
    // Index 0 starts at the first colour, and the DAC moves on by itself after every three bytes,
    // so 768 writes fill all 256 entries.
    platformOutb(0x3C8, 0);
    for (int i = 0; i < 768; i++)
        platformOutb(0x3C9, uint8_t((i * 7) & 0x3F));
    platformOutb(0x3C6, 0xFE);
    // This has to follow the palette load, which moves the same index.
    platformOutb(0x3C8, 0x40);
    platformOutb(0x3C4, 3);
    platformOutb(0x3CE, 5);
    platformOutb(crtc, 0x0E);
    // Reading the status port, at CRTC + 6, sets the flip-flop to index. The 0x31 is then taken as
    // attribute index 0x11 with bit 5 set, which keeps the display on; the second read puts the
    // flip-flop back to index.
    platformInb(uint16_t(crtc + 6));
    platformOutb(0x3C0, 0x31);
    platformInb(uint16_t(crtc + 6));
}

// What a driver does on its way to a graphics mode: other timings with the
// CRTC locked again at the end, a colour misc value, a palette, a scribbled
// window and font plane, stray indices and the flip-flop at data.
void simulateModeChange(uint16_t crtc)
{
    static constexpr uint8_t seq[5] = {0x03, 0x01, 0x0F, 0x00, 0x0E};
    static constexpr uint8_t crtcRegs[25] = {0x5F, 0x4F, 0x50, 0x82, 0x54, 0x80, 0xBF, 0x1F, 0x00, 0x41, 0x00, 0x00, 0x00,
                                             0x00, 0x00, 0x00, 0x9C, 0x0E, 0x8F, 0x28, 0x40, 0x96, 0xB9, 0xA3, 0xFF};
    static constexpr uint8_t gfx[9] = {0x00, 0x00, 0x00, 0x00, 0x00, 0x40, 0x05, 0x0F, 0xFF};
    // Bit 7 of CRTC register 0x11 write-protects registers 0 to 7. It must be clear before the
    // loop, or the new timings would be ignored; the table's own value, 0x0E, keeps it clear until
    // the lock below.
    writeIndexed(crtc, 0x11, 0x0E);
    for (int i = 0; i < 25; i++)
        writeIndexed(crtc, uint8_t(i), crtcRegs[i]);
    writeIndexed(crtc, 0x11, 0x8E); // locked
    platformOutb(0x3C2, 0x63);
    // Misc value 0x63 has bit 0 set, which moves the CRTC to 0x3D4. On the mono machine the
    // registers above were still written at 0x3B4, but everything from here on uses the colour
    // address.
    uint16_t now = 0x3D4;
    for (int i = 0; i < 5; i++)
        writeIndexed(0x3C4, uint8_t(i), seq[i]);
    for (int i = 0; i < 9; i++)
        writeIndexed(0x3CE, uint8_t(i), gfx[i]);
    // Without this read the first write to 0x3C0 could be taken as data, and all the pairs after
    // it would be off by one.
    platformInb(uint16_t(now + 6));
    for (int i = 0; i < 0x15; i++) {
        platformOutb(0x3C0, uint8_t(i));
        platformOutb(0x3C0, uint8_t(0x40 + i));
    }
    platformOutb(0x3C6, 0xFF);
    platformOutb(0x3C8, 0);
    for (int i = 0; i < 768; i++)
        platformOutb(0x3C9, 0x3F);
    void *w = nullptr;
    ASSERT_EQ(OSsvc(OSSVC_MAP, reinterpret_cast<unsigned long>(&w), 0xA0000, 0x20000, 0), 1u);
    memset(static_cast<uint8_t *>(w) + 0x18000, 0xEE, 0x8000);
    memset(simVgaPlane2(), 0x11, 0x2000);
    platformOutb(0x3C4, 1);
    platformOutb(0x3CE, 8);
    platformOutb(now, 0x13);
    // Writing 0x3C7 puts the DAC in read mode, whereas prepareConsole left it in write mode, so a
    // restore must bring back both the index and the direction.
    platformOutb(0x3C7, 0x22);
    platformOutb(0x3C0, 0x05); // flip-flop left at data
}

class VgaText : public testing::TestWithParam<const char *> {
protected:
    void SetUp() override { ddxOSsvcReset(); }
    void TearDown() override { ddxOSsvcReset(); }
};

TEST_P(VgaText, RestoreBringsBackTheConsoleAfterAModeChange)
{
    SimMachine m(GetParam());
    ASSERT_TRUE(m.loaded());
    // Bit 0 of the misc register tells whether the CRTC answers at the colour or the mono address.
    uint16_t crtc = (simVga()->misc & 1) ? 0x3D4 : 0x3B4;
    prepareConsole(crtc);
    // Taken before the save, so the comparison at the end also catches anything the save itself
    // disturbs.
    Console before = capture();
    EXPECT_EQ(ddxSaveTextScreen(), 1);
    simulateModeChange(crtc);
    Console changed = capture();
    // These two checks make sure that the mode change took effect and left the CRTC locked;
    // otherwise the comparison after the restore would prove little.
    EXPECT_NE(changed.regs.misc, before.regs.misc);
    EXPECT_EQ(changed.regs.crtc[0x11] & 0x80, 0x80);
    EXPECT_EQ(ddxRestoreTextScreen(), 1);
    expectSame(capture(), before);
    EXPECT_EQ(simVgaPlane2Selected(), 0);
}

INSTANTIATE_TEST_SUITE_P(ColourAndMono, VgaText, testing::Values("nopci.machine", "vga_mono.machine"));

TEST(VgaTextMono, CrtcIsReachedAt0x3B4)
{
    ddxOSsvcReset();
    SimMachine m("vga_mono.machine");
    prepareConsole(0x3B4);
    platformOutb(0x3B4, 0x0A);
    platformOutb(0x3B5, 0x2D); // cursor start, only reachable at 0x3B5
    Console before = capture();
    ddxSaveTextScreen();
    // With bit 0 now set the CRTC answers at 0x3D4. The restore must return misc to mono for
    // register 0x0A to be reachable at 0x3B4 again.
    platformOutb(0x3C2, 0x67); // the colour ports, as a driver may leave them
    writeIndexed(0x3D4, 0x0A, 0x00);
    ddxRestoreTextScreen();
    EXPECT_EQ(simVga()->misc & 1, 0);
    EXPECT_EQ(simVga()->crtc[0x0A], 0x2D);
    expectSame(capture(), before);
    ddxOSsvcReset();
}

TEST(VgaTextRegression, TimingsComeBackWhenTheModeLeftCrtcLocked)
{
    ddxOSsvcReset();
    SimMachine m("nopci.machine");
    Console before = capture();
    ddxSaveTextScreen();
    // Unlock, change two of the protected timing registers, then lock again. A restore that did
    // not clear bit 7 of register 0x11 first would have its writes ignored and leave 0x2D and 0x33
    // in place.
    writeIndexed(0x3D4, 0x11, 0x0E);
    writeIndexed(0x3D4, 0x00, 0x2D);
    writeIndexed(0x3D4, 0x04, 0x33);
    writeIndexed(0x3D4, 0x11, 0x8E);
    ddxRestoreTextScreen();
    EXPECT_EQ(simVga()->crtc[0x00], before.regs.crtc[0x00]);
    EXPECT_EQ(simVga()->crtc[0x04], before.regs.crtc[0x04]);
    EXPECT_EQ(simVga()->crtc[0x11], before.regs.crtc[0x11]);
    ddxOSsvcReset();
}

} // namespace
