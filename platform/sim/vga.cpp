// The standard VGA register file: miscellaneous output, sequencer, CRTC
// (at 0x3B4 or 0x3D4 by misc bit 0) with its protect bit, graphics
// controller, attribute controller with its flip-flop, the DAC with its
// indices and mask, input status and the video subsystem enables.
#include <string.h>

#include "sim_internal.h"

namespace sim {

namespace {

SimVgaState vga;
// Last answer of computePlane2, kept so that vgaViewChanged can tell a real change.
bool plane2View = false;
uint32_t statusToggle = 0;

// Text mode 3 (80x25, colour).
constexpr uint8_t kSeq[5] = {0x03, 0x00, 0x03, 0x00, 0x02};
constexpr uint8_t kCrtc[25] = {0x5F, 0x4F, 0x50, 0x82, 0x55, 0x81, 0xBF, 0x1F, 0x00, 0x4F, 0x0D, 0x0E, 0x00,
                               0x00, 0x00, 0x00, 0x9C, 0x8E, 0x8F, 0x28, 0x1F, 0x96, 0xB9, 0xA3, 0xFF};
constexpr uint8_t kGfx[9] = {0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x0E, 0x00, 0xFF};
constexpr uint8_t kAttr[21] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x14, 0x07, 0x38, 0x39, 0x3A,
                               0x3B, 0x3C, 0x3D, 0x3E, 0x3F, 0x0C, 0x00, 0x0F, 0x08, 0x00};

uint16_t crtcBase()
{
    return (vga.misc & 1) ? 0x3D4 : 0x3B4;
}

// Plane 2 appears at 0xA0000 when sequential (not odd/even) addressing,
// the 64 KB map at 0xA0000 and plane 2 for reading or writing are chosen,
// as the font is read and written.
bool computePlane2()
{
    // Sequencer register 4 bit 2 turns odd/even addressing off for the CPU, and graphics register
    // 5 bit 4 must agree by being clear.
    bool sequential = (vga.seq[4] & 0x04) && !(vga.gfx[5] & 0x10);
    // Bits 2 and 3 select the window: 0x04 gives 1, the 64 KB at 0xA0000, while the text mode
    // value 0x0E gives 3.
    bool mapA0000 = ((vga.gfx[6] >> 2) & 3) == 1;
    bool plane2 = (vga.gfx[4] & 3) == 2 || (vga.seq[2] & 0x0F) == 0x04;
    return sequential && mapA0000 && plane2;
}

void crtcWrite(uint8_t index, uint8_t value)
{
    // Registers 0-7 are locked while 0x11 bit 7 is set, except the line
    // compare bit (bit 4) of register 7.
    if ((vga.crtc[0x11] & 0x80) && index <= 7) {
        // A locked write of 0x00 over 0x1F leaves 0x0F: bit 4 follows the value, the other bits
        // stay.
        if (index == 7)
            vga.crtc[7] = uint8_t((vga.crtc[7] & ~0x10) | (value & 0x10));
        return;
    }
    vga.crtc[index] = value;
}

// Some reads change state: input status 1 resets the attribute flip-flop, so the next write to
// 0x3C0 is an index, and a DAC data read moves on to the next component. Ports without a register
// here give 0xFF.
uint8_t readByte(uint16_t port)
{
    uint16_t crtc = crtcBase();
    if (port == crtc)
        return vga.crtcIndex;
    if (port == crtc + 1)
        return vga.crtc[vga.crtcIndex];
    if (port == crtc + 6) { // input status 1: vertical retrace and display enable toggle
        vga.attrFlipFlop = 0;
        statusToggle ^= 1;
        // Alternating 0x09 and 0x00 ends a loop that waits for the retrace bit to be set or to be
        // clear.
        return statusToggle ? 0x09 : 0x00;
    }
    switch (port) {
    case 0x3C0:
        return vga.attrIndex;
    case 0x3C1:
        return vga.attr[vga.attrIndex & 0x1F];
    case 0x3C2: // input status 0
        return 0x10;
    case 0x3C3:
        return vga.subsystem3C3;
    case 0x3C4:
        return vga.seqIndex;
    case 0x3C5:
        return vga.seq[vga.seqIndex];
    case 0x3C6:
        return vga.pelMask;
    case 0x3C7:
        return vga.dacReading ? 0x03 : 0x00;
    case 0x3C8:
        return vga.dacIndex;
    case 0x3C9: {
        if (!vga.dacReading)
            return 0x3F;
        uint8_t v = vga.dac[vga.dacIndex * 3 + vga.dacComponent];
        // Red, green and blue follow one another; after the third the index moves to the next
        // colour, so a run of reads needs one index write.
        if (++vga.dacComponent == 3) {
            vga.dacComponent = 0;
            vga.dacIndex++;
        }
        return v;
    }
    case 0x3CA: // feature control
        return 0x00;
    case 0x3CC:
        return vga.misc;
    case 0x3CE:
        return vga.gfxIndex;
    case 0x3CF:
        return vga.gfx[vga.gfxIndex];
    case 0x46E8:
        return vga.subsystem46E8;
    case 0x102:
        return vga.subsystem102;
    }
    return 0xFF;
}

void writeByte(uint16_t port, uint8_t value)
{
    uint16_t crtc = crtcBase();
    if (port == crtc) {
        vga.crtcIndex = value;
        return;
    }
    if (port == crtc + 1) {
        crtcWrite(vga.crtcIndex, value);
        return;
    }
    if (port == crtc + 6) // feature control
        return;
    switch (port) {
    case 0x3C0:
        // Writes alternate between index and data. Bit 5 of the index is stored but left out when
        // picking a register, and data for indices above 0x14 is dropped; the flip-flop turns in
        // each case.
        if (!vga.attrFlipFlop)
            vga.attrIndex = value & 0x3F;
        else if ((vga.attrIndex & 0x1F) <= 0x14)
            vga.attr[vga.attrIndex & 0x1F] = value;
        vga.attrFlipFlop ^= 1;
        return;
    case 0x3C2:
        vga.misc = value;
        return;
    case 0x3C3:
        vga.subsystem3C3 = value;
        return;
    case 0x3C4:
        vga.seqIndex = value;
        return;
    case 0x3C5:
        vga.seq[vga.seqIndex] = value;
        // Registers 2 and 4 feed computePlane2, so the mapping has to follow them before the next
        // memory access.
        if (vga.seqIndex == 2 || vga.seqIndex == 4)
            vgaViewChanged();
        return;
    case 0x3C6:
        vga.pelMask = value;
        return;
    case 0x3C7:
        vga.dacIndex = value;
        vga.dacReading = 1;
        vga.dacComponent = 0;
        return;
    case 0x3C8:
        vga.dacIndex = value;
        vga.dacReading = 0;
        vga.dacComponent = 0;
        return;
    case 0x3C9:
        // Data written after a read index was set through 0x3C7 is ignored; 0x3C8 returns to write
        // mode.
        if (vga.dacReading)
            return;
        vga.dac[vga.dacIndex * 3 + vga.dacComponent] = value & 0x3F;
        if (++vga.dacComponent == 3) {
            vga.dacComponent = 0;
            vga.dacIndex++;
        }
        return;
    case 0x3CE:
        vga.gfxIndex = value;
        return;
    case 0x3CF:
        vga.gfx[vga.gfxIndex] = value;
        // Graphics registers 4 to 6 are the other inputs of computePlane2.
        if (vga.gfxIndex >= 4 && vga.gfxIndex <= 6)
            vgaViewChanged();
        return;
    case 0x46E8:
        vga.subsystem46E8 = value;
        return;
    case 0x102:
        vga.subsystem102 = value;
        return;
    }
}

bool decodes(uint16_t port)
{
    // 0x3CB and 0x3CD are left for others to answer, and so are the CRTC ports that misc bit 0
    // does not select.
    if (port >= 0x3C0 && port <= 0x3CF && port != 0x3CB && port != 0x3CD)
        return true;
    uint16_t crtc = crtcBase();
    return port == crtc || port == crtc + 1 || port == crtc + 6 || port == 0x46E8 || port == 0x102;
}

} // namespace

// Loads the text mode registers each time, but fills the screen and font only for fresh memory, so
// existing contents survive.
void vgaReset(Machine &m, bool freshMemory)
{
    memset(&vga, 0, sizeof vga);
    vga.misc = m.vgaMisc;
    memcpy(vga.seq, kSeq, sizeof kSeq);
    memcpy(vga.crtc, kCrtc, sizeof kCrtc);
    memcpy(vga.gfx, kGfx, sizeof kGfx);
    memcpy(vga.attr, kAttr, sizeof kAttr);
    vga.attrIndex = 0x20;
    vga.pelMask = 0xFF;
    // Entry 16, the start of the ramp, is 0 and entry 255 is 239 * 63 / 239 = 63, the 6-bit
    // maximum.
    for (int i = 0; i < 256; i++) {
        // The 16 text colours, then a grey ramp.
        int r, g, b;
        if (i < 16) {
            int hi = (i & 8) ? 0x15 : 0;
            r = ((i & 4) ? 0x2A : 0) + hi;
            g = ((i & 2) ? 0x2A : 0) + hi;
            b = ((i & 1) ? 0x2A : 0) + hi;
            if (i == 6)
                g = 0x15;
        } else
            r = g = b = (i - 16) * 63 / 239;
        vga.dac[i * 3] = uint8_t(r);
        vga.dac[i * 3 + 1] = uint8_t(g);
        vga.dac[i * 3 + 2] = uint8_t(b);
    }
    vga.subsystem46E8 = 0x08;
    vga.subsystem102 = 0x01;
    vga.subsystem3C3 = 0x01;
    // Agrees with the registers just loaded: text mode is not sequential and does not map 0xA0000,
    // so computePlane2 would say false too.
    plane2View = false;
    if (freshMemory && m.legacy.data && m.plane2.data) {
        // A blank console of grey spaces and a recognisable font plane.
        uint8_t *text = m.legacy.data + 0x18000;
        for (int i = 0; i < 0x8000; i += 2) {
            text[i] = ' ';
            text[i + 1] = 0x07;
        }
        for (int i = 0; i < 0x10000; i++)
            m.plane2.data[i] = uint8_t((i * 7) ^ (i >> 5));
    }
}

bool vgaPortIo(uint16_t port, int size, uint32_t *value, bool write)
{
    Machine &m = machine();
    // Takes byte accesses only; for wider ones, or ports it does not decode, the caller gets false
    // and value is untouched.
    if (!m.vga || size != 1 || !decodes(port))
        return false;
    if (write)
        writeByte(port, uint8_t(*value));
    else
        *value = readByte(port);
    return true;
}

void vgaViewChanged()
{
    bool want = computePlane2();
    if (want == plane2View)
        return;
    // Set before the remap, so that vgaPlane2View gives the new state while it runs.
    plane2View = want;
    remapLegacyView();
}

bool vgaPlane2View()
{
    return plane2View;
}

} // namespace sim

extern "C" {

// Makes sure a machine is loaded before giving out the live registers. Writing through the pointer
// bypasses vgaViewChanged, so the mapping does not follow.
SimVgaState *simVga(void)
{
    sim::ensureMachine();
    return &sim::vga;
}

uint8_t *simLegacyMemory(void)
{
    return sim::machine().legacy.data;
}

uint8_t *simVgaPlane2(void)
{
    return sim::machine().plane2.data;
}

int simVgaPlane2Selected(void)
{
    return sim::plane2View ? 1 : 0;
}

} // extern "C"
