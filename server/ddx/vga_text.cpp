// The console's VGA text screen, saved once before any driver touches the
// hardware and written back whenever the console gets the display again:
// registers, palette, index registers, text and the first font.
#include <stdint.h>
#include <string.h>

#include "ddx/hw_services.h"
#include "platform/hw.h"
#include "vantor/hwio.h"

namespace {

// VGA ports.
constexpr uint16_t kAttrIndex = 0x3C0, kAttrRead = 0x3C1, kMiscWrite = 0x3C2, kSeqIndex = 0x3C4,
                   kSeqData = 0x3C5, kPelMask = 0x3C6, kDacReadIndex = 0x3C7, kDacWriteIndex = 0x3C8,
                   kDacData = 0x3C9, kMiscRead = 0x3CC, kGfxIndex = 0x3CE, kGfxData = 0x3CF;
constexpr int kSeqCount = 5, kCrtcCount = 0x19, kGfxCount = 9, kAttrCount = 0x15;
constexpr uint8_t kCrtcProtect = 0x11; // bit 7 locks CRTC 0-7
constexpr uint32_t kWindowSize = 0x20000, kTextOffset = 0x18000, kTextSize = 0x8000, kFontSize = 0x2000;

struct SaveArea {
    uint8_t misc;
    uint8_t seq[kSeqCount];
    uint8_t crtc[kCrtcCount];
    uint8_t gfx[kGfxCount];
    uint8_t attr[kAttrCount];
    uint8_t pelMask;
    uint8_t dac[768];
    uint8_t text[kTextSize];
    uint8_t font[kFontSize];
    // Index registers found at the start.
    uint8_t attrIndex, seqIndex, dacState, dacIndex, gfxIndex, crtcIndex;
    bool memorySaved;
} saved;

uint16_t crtcPort(uint8_t misc)
{
    return (misc & 1) ? 0x3D4 : 0x3B4;
}

uint8_t readIndexed(uint16_t index, uint8_t i)
{
    platformOutb(index, i);
    return platformInb(uint16_t(index + 1));
}

void writeIndexed(uint16_t index, uint8_t i, uint8_t v)
{
    platformOutb(index, i);
    platformOutb(uint16_t(index + 1), v);
}

// The plane-2 set-up that font access needs; the previous values go to
// keep[5] for putting back.
struct PlaneReg {
    uint16_t port;
    uint8_t index;
    uint8_t value;
};
constexpr PlaneReg kPlane2[5] = {
    {kSeqIndex, 2, 0x04}, // map mask: plane 2
    {kSeqIndex, 4, 0x06}, // memory mode: sequential, extended memory
    {kGfxIndex, 4, 0x02}, // read map: plane 2
    {kGfxIndex, 5, 0x00}, // mode: no odd/even
    {kGfxIndex, 6, 0x04}, // miscellaneous: 64 KB at 0xA0000
};

void selectPlane2(uint8_t keep[5])
{
    for (int i = 0; i < 5; i++) {
        keep[i] = readIndexed(kPlane2[i].port, kPlane2[i].index);
        writeIndexed(kPlane2[i].port, kPlane2[i].index, kPlane2[i].value);
    }
}

void putBackPlane(const uint8_t keep[5])
{
    for (int i = 0; i < 5; i++)
        writeIndexed(kPlane2[i].port, kPlane2[i].index, keep[i]);
}

void shortDelay()
{
    // A port that nothing decodes on the real machine takes about a
    // microsecond to answer; the read is the delay.
    platformInb(kMiscRead);
}

uint8_t *mapWindow()
{
    void *w = nullptr;
    if (!OSsvc(OSSVC_MAP, reinterpret_cast<unsigned long>(&w), 0xA0000, kWindowSize, 0))
        return nullptr;
    return static_cast<uint8_t *>(w);
}

} // namespace

extern "C" int ddxSaveTextScreen(void)
{
    SaveArea &s = saved;
    s.misc = platformInb(kMiscRead);
    uint16_t crtc = crtcPort(s.misc);
    platformInb(uint16_t(crtc + 6)); // the attribute flip-flop to index
    uint8_t attrIndex = platformInb(kAttrIndex);
    uint8_t seqIndex = platformInb(kSeqIndex);
    uint8_t dacState = platformInb(kDacReadIndex);
    uint8_t dacIndex = platformInb(kDacWriteIndex);
    uint8_t gfxIndex = platformInb(kGfxIndex);
    uint8_t crtcIndex = platformInb(crtc);

    for (int i = 0; i < kSeqCount; i++)
        s.seq[i] = readIndexed(kSeqIndex, uint8_t(i));
    for (int i = 0; i < kCrtcCount; i++)
        s.crtc[i] = readIndexed(crtc, uint8_t(i));
    for (int i = 0; i < kGfxCount; i++)
        s.gfx[i] = readIndexed(kGfxIndex, uint8_t(i));
    for (int i = 0; i < kAttrCount; i++) {
        platformInb(uint16_t(crtc + 6));
        platformOutb(kAttrIndex, uint8_t(i));
        s.attr[i] = platformInb(kAttrRead);
        platformOutb(kAttrIndex, s.attr[i]); // keeps the flip-flop in step
    }
    platformInb(uint16_t(crtc + 6));
    platformOutb(kAttrIndex, 0x20); // video on

    s.pelMask = platformInb(kPelMask);
    platformOutb(kDacReadIndex, 0);
    for (int i = 0; i < 768; i++) {
        s.dac[i] = platformInb(kDacData);
        shortDelay();
    }

    s.memorySaved = false;
    if (uint8_t *w = mapWindow()) {
        memcpy(s.text, w + kTextOffset, kTextSize);
        uint8_t keep[5];
        selectPlane2(keep);
        memcpy(s.font, w, kFontSize);
        putBackPlane(keep);
        s.memorySaved = true;
    }

    s.attrIndex = attrIndex;
    s.seqIndex = seqIndex;
    s.dacState = dacState;
    s.dacIndex = dacIndex;
    s.gfxIndex = gfxIndex;
    s.crtcIndex = crtcIndex;
    return 1;
}

extern "C" int ddxRestoreTextScreen(void)
{
    const SaveArea &s = saved;
    uint16_t crtc = crtcPort(s.misc);
    platformOutb(kMiscWrite, s.misc);
    platformInb(uint16_t(crtc + 6));

    for (int i = 0; i < kSeqCount; i++)
        writeIndexed(kSeqIndex, uint8_t(i), s.seq[i]);
    // CRTC 0-7 take their values only while the protect bit is clear; the
    // saved 0x11 (which may set it again) goes last.
    writeIndexed(crtc, kCrtcProtect, s.crtc[kCrtcProtect] & 0x7F);
    for (int i = 0; i < kCrtcCount; i++)
        if (i != kCrtcProtect)
            writeIndexed(crtc, uint8_t(i), s.crtc[i]);
    writeIndexed(crtc, kCrtcProtect, s.crtc[kCrtcProtect]);
    for (int i = 0; i < kGfxCount; i++)
        writeIndexed(kGfxIndex, uint8_t(i), s.gfx[i]);

    platformOutw(kSeqIndex, 0x0100); // synchronous reset
    platformInb(uint16_t(crtc + 6));
    for (int i = 0; i < kAttrCount; i++) {
        platformOutb(kAttrIndex, uint8_t(i));
        platformOutb(kAttrIndex, s.attr[i]);
    }
    platformOutw(kSeqIndex, 0x0300);

    platformOutb(kPelMask, s.pelMask);
    platformOutb(kDacWriteIndex, 0);
    for (int i = 0; i < 768; i++)
        platformOutb(kDacData, s.dac[i]);

    if (s.memorySaved) {
        if (uint8_t *w = mapWindow()) {
            memcpy(w + kTextOffset, s.text, kTextSize);
            uint8_t keep[5];
            selectPlane2(keep);
            memcpy(w, s.font, kFontSize);
            putBackPlane(keep);
        }
    }

    // Index registers. The attribute index is written with the flip-flop
    // at index and the flip-flop left there; the DAC gets its index back
    // in the mode it was in (0x3C7 reads 3 while reading).
    platformInb(uint16_t(crtc + 6));
    platformOutb(kAttrIndex, s.attrIndex);
    platformInb(uint16_t(crtc + 6));
    platformOutb(kSeqIndex, s.seqIndex);
    platformOutb((s.dacState & 3) == 3 ? kDacReadIndex : kDacWriteIndex, s.dacIndex);
    platformOutb(kGfxIndex, s.gfxIndex);
    platformOutb(crtc, s.crtcIndex);
    return 1;
}
