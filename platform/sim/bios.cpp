// Virtual-8086 calls on the simulated machine: a small real-mode engine
// standing in for the kernel's vm86 call, and the scripted video BIOS it
// runs.
//
// The engine carries out what the kernel would do itself (software
// interrupts through the vector table, IRET, CLI and STI on the virtual
// flag, far jumps) and returns to the caller for everything else, as the
// kernel does: I/O instructions and HLT come back as "unknown", and a
// software interrupt whose vector lies in the system BIOS segment 0xF000
// or that is revectored comes back as an interrupt. The ROM holds an
// escape, the bytes 0xF1 and a function number, where the model's C++
// code does the BIOS's work.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "sim_internal.h"

namespace sim {

namespace {

constexpr uint32_t kVideoEntrySeg = 0xF000, kVideoEntryOff = 0xF065; // int 10h vector
constexpr uint32_t kRomSeg = 0xC000, kRomEntry = 0x0100;
constexpr uint32_t kIretSeg = 0xF000, kIretOff = 0xFF53; // every other vector
constexpr uint8_t kEscape = 0xF1;
constexpr int kVideoFunction = 0x10;
constexpr uint32_t kStepLimit = 1000000;

constexpr uint32_t kVif = 0x80000;

uint32_t linear(uint16_t seg, uint32_t off)
{
    return (uint32_t(seg) << 4) + (off & 0xFFFF);
}

// The parts of the real-mode space that are mapped: the low 16 KB and
// the adapter area.
bool mapped(uint32_t lin, uint32_t n)
{
    return (lin + n <= 0x4000) || (lin >= 0xA0000 && lin + n <= 0x100000);
}

uint16_t get16(const uint8_t *mem, uint32_t lin)
{
    return uint16_t(mem[lin] | mem[lin + 1] << 8);
}

void put16(uint8_t *mem, uint32_t lin, uint16_t v)
{
    mem[lin] = uint8_t(v);
    mem[lin + 1] = uint8_t(v >> 8);
}

void putString(uint8_t *to, const char *s)
{
    memcpy(to, s, strlen(s) + 1);
}

void setMode3()
{
    // The register writes a VGA BIOS makes for the 80x25 colour text mode.
    static constexpr uint8_t seq[5] = {0x03, 0x00, 0x03, 0x00, 0x02};
    static constexpr uint8_t crtc[25] = {0x5F, 0x4F, 0x50, 0x82, 0x55, 0x81, 0xBF, 0x1F, 0x00,
                                         0x4F, 0x0D, 0x0E, 0x00, 0x00, 0x00, 0x00, 0x9C, 0x8E,
                                         0x8F, 0x28, 0x1F, 0x96, 0xB9, 0xA3, 0xFF};
    static constexpr uint8_t gfx[9] = {0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x0E, 0x00, 0xFF};
    platformOutb(0x3C2, 0x67);
    for (int i = 0; i < 5; i++) {
        platformOutb(0x3C4, uint8_t(i));
        platformOutb(0x3C5, seq[i]);
    }
    platformOutb(0x3D4, 0x11);
    platformOutb(0x3D5, 0x0E); // unlock registers 0-7
    for (int i = 0; i < 25; i++) {
        platformOutb(0x3D4, uint8_t(i));
        platformOutb(0x3D5, crtc[i]);
    }
    for (int i = 0; i < 9; i++) {
        platformOutb(0x3CE, uint8_t(i));
        platformOutb(0x3CF, gfx[i]);
    }
}

void videoBios(PlatformVm86Regs &r, uint8_t *mem)
{
    uint8_t ah = uint8_t(r.eax >> 8), al = uint8_t(r.eax);
    switch (ah) {
    case 0x00: // set mode
        if ((al & 0x7F) == 0x03)
            setMode3();
        mem[0x449] = al & 0x7F;
        return;
    case 0x0F: // get mode: AL mode, AH columns, BH page
        r.eax = (r.eax & 0xFFFF0000) | uint32_t(mem[0x44A]) << 8 | mem[0x449];
        r.ebx &= 0xFFFF00FF;
        return;
    case 0x12: // alternate select, BL=0x10: EGA information
        if (uint8_t(r.ebx) == 0x10)
            r.ebx = (r.ebx & 0xFFFF0000) | ((simVga()->misc & 1) ? 0x0003 : 0x0103);
        return;
    case 0x1A: // display combination code
        if (al == 0x00) {
            r.eax = (r.eax & 0xFFFFFF00) | 0x1A;
            r.ebx = (r.ebx & 0xFFFF0000) | ((simVga()->misc & 1) ? 0x08 : 0x07);
        }
        return;
    case 0x4F: { // VESA BIOS extensions
        if (al != 0x00) {
            r.eax = (r.eax & 0xFFFF0000) | 0x014F;
            return;
        }
        uint32_t at = linear(r.es, r.edi);
        if (!mapped(at, 512)) {
            r.eax = (r.eax & 0xFFFF0000) | 0x014F;
            return;
        }
        memset(mem + at, 0, 512);
        memcpy(mem + at, "VESA", 4);
        put16(mem, at + 4, 0x0200);
        put16(mem, at + 6, 0x0010); // OEM string C000:0010
        put16(mem, at + 8, uint16_t(kRomSeg));
        put16(mem, at + 14, 0x0040); // mode list C000:0040
        put16(mem, at + 16, uint16_t(kRomSeg));
        uint32_t vram = machine().boards.empty() ? (4u << 20) : machine().boards[0].vramSize;
        put16(mem, at + 18, uint16_t(vram >> 16));
        r.eax = (r.eax & 0xFFFF0000) | 0x004F;
        return;
    }
    }
}

} // namespace

void biosInstall(Machine &m)
{
    uint8_t *low = m.lowmem.data;
    auto rom = [&m](uint32_t lin) { return m.legacy.data + (lin - 0xA0000); };
    for (int v = 0; v < 256; v++) {
        put16(low, uint32_t(v) * 4, uint16_t(kIretOff));
        put16(low, uint32_t(v) * 4 + 2, uint16_t(kIretSeg));
    }
    put16(low, 0x10 * 4, uint16_t(kVideoEntryOff));
    put16(low, 0x10 * 4 + 2, uint16_t(kVideoEntrySeg));
    // BIOS data: mode 3, 80 columns, CRTC base, 25 rows.
    low[0x449] = 0x03;
    put16(low, 0x44A, 80);
    put16(low, 0x463, m.vgaMisc & 1 ? 0x3D4 : 0x3B4);
    low[0x484] = 24;

    uint32_t iret = linear(uint16_t(kIretSeg), kIretOff);
    *rom(iret) = 0xCF;
    uint32_t entry = linear(uint16_t(kVideoEntrySeg), kVideoEntryOff);
    const uint8_t jump[5] = {0xEA, uint8_t(kRomEntry), uint8_t(kRomEntry >> 8), uint8_t(kRomSeg), uint8_t(kRomSeg >> 8)};
    memcpy(rom(entry), jump, sizeof jump);
    uint32_t base = kRomSeg << 4;
    const uint8_t header[3] = {0x55, 0xAA, 0x40}; // 32 KB
    memcpy(rom(base), header, sizeof header);
    putString(rom(base + 0x10), "Vantor simulated video BIOS");
    put16(rom(base + 0x40), 0, 0xFFFF); // empty mode list
    const uint8_t entryCode[3] = {kEscape, kVideoFunction, 0xCF};
    memcpy(rom(base + kRomEntry), entryCode, sizeof entryCode);
    for (const BiosString &b : m.biosStrings)
        memcpy(rom(base + b.offset), b.text.data(), b.text.size());
}

bool biosCall(int function, PlatformVm86Regs &regs, uint8_t *mem)
{
    if (function != kVideoFunction)
        return false;
    videoBios(regs, mem);
    return true;
}

} // namespace sim

extern "C" int platformVm86Enter(PlatformVm86Context *context)
{
    using namespace sim;
    uintptr_t base;
    if (platformRealModeMap(&base) != 0)
        return PLATFORM_VM86_SIGNAL | (11 << 8);
    auto *mem = reinterpret_cast<uint8_t *>(base);
    PlatformVm86Regs &r = context->regs;
    for (uint32_t step = 0; step < kStepLimit; step++) {
        uint32_t at = linear(r.cs, r.eip);
        if (!mapped(at, 5))
            return PLATFORM_VM86_UNKNOWN;
        uint8_t op = mem[at];
        switch (op) {
        case 0x90: // nop
            r.eip = (r.eip + 1) & 0xFFFF;
            continue;
        case 0xFA: // cli and sti act on the virtual flag
            r.eflags &= ~kVif;
            r.eip = (r.eip + 1) & 0xFFFF;
            continue;
        case 0xFB:
            r.eflags |= kVif;
            r.eip = (r.eip + 1) & 0xFFFF;
            continue;
        case 0xEA: // jmp far
            r.eip = get16(mem, at + 1);
            r.cs = get16(mem, at + 3);
            continue;
        case 0xCF: { // iret
            uint32_t sp = linear(r.ss, r.esp);
            if (!mapped(sp, 6))
                return PLATFORM_VM86_UNKNOWN;
            r.eip = get16(mem, sp);
            r.cs = get16(mem, sp + 2);
            uint16_t flags = get16(mem, sp + 4);
            r.eflags = (r.eflags & 0xFFFF0000) | flags;
            if (flags & 0x200)
                r.eflags |= kVif;
            else
                r.eflags &= ~kVif;
            r.esp = (r.esp & 0xFFFF0000) | ((r.esp + 6) & 0xFFFF);
            continue;
        }
        case 0xCD: { // int n
            int n = mem[at + 1];
            r.eip = (r.eip + 2) & 0xFFFF;
            uint16_t vseg = get16(mem, uint32_t(n) * 4 + 2);
            if ((context->revectored[n >> 5] >> (n & 31)) & 1 || vseg == 0xF000)
                return PLATFORM_VM86_INTx | (n << 8);
            uint32_t sp = (r.esp - 6) & 0xFFFF;
            uint32_t s = linear(r.ss, sp);
            if (!mapped(s, 6))
                return PLATFORM_VM86_UNKNOWN;
            uint16_t flags = uint16_t(r.eflags & ~0x200u) | ((r.eflags & kVif) ? 0x200 : 0);
            put16(mem, s, uint16_t(r.eip));
            put16(mem, s + 2, r.cs);
            put16(mem, s + 4, flags);
            r.esp = (r.esp & 0xFFFF0000) | sp;
            r.eip = get16(mem, uint32_t(n) * 4);
            r.cs = vseg;
            r.eflags &= ~(0x100u | 0x200u | 0x4000u | kVif);
            continue;
        }
        case kEscape: {
            int function = mem[at + 1];
            PlatformVm86Regs before = r;
            r.eip = (r.eip + 2) & 0xFFFF;
            if (!biosCall(function, r, mem)) {
                fprintf(stderr, "sim: no BIOS model function 0x%02x\n", function);
                r = before;
                return PLATFORM_VM86_UNKNOWN;
            }
            continue;
        }
        default:
            return PLATFORM_VM86_UNKNOWN;
        }
    }
    fprintf(stderr, "sim: watchdog: the virtual-8086 call ran %u instructions without returning\n",
            unsigned(kStepLimit));
    abort();
}
