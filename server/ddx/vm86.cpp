// The instruction decoder and interrupt reflection of video BIOS calls.
// The kernel hands back I/O instructions it does not carry out itself;
// they are done here on the real port (in the sim build, on the machine's
// models) and stepped over.
#include <stdint.h>

#include "ddx/hw_services.h"
#include "platform/hw.h"

namespace {

constexpr uint32_t kDirection = 0x400;
constexpr uint32_t kTrap = 0x100, kInterrupt = 0x200, kNested = 0x4000, kVif = 0x80000;

// Real-mode addressing: 0xC000:0x0123 gives 0xC0000 + 0x123 = 0xC0123. The offset is cut to 16
// bits, so the result never exceeds 0x10FFEF and adding a small size to it cannot overflow.
uint32_t linear(uint16_t seg, uint32_t off)
{
    return (uint32_t(seg) << 4) + (off & 0xFFFF);
}

// Linear addresses that are mapped during a call: the low 16 KB and the
// adapter area.
bool mapped(uint32_t lin, uint32_t n)
{
    // The whole access must fit: two bytes at 0x3FFE pass, two at 0x3FFF do not.
    return lin + n <= 0x4000 || (lin >= 0xA0000 && lin + n <= 0x100000);
}

uint8_t *at(uintptr_t base, uint32_t lin)
{
    return reinterpret_cast<uint8_t *>(base + lin);
}

// The value is put together byte by byte, lowest first, so the address needs no alignment.
uint32_t load(uintptr_t base, uint32_t lin, int size)
{
    uint8_t *p = at(base, lin);
    uint32_t v = 0;
    for (int i = 0; i < size; i++)
        v |= uint32_t(p[i]) << (8 * i);
    return v;
}

void store(uintptr_t base, uint32_t lin, int size, uint32_t v)
{
    uint8_t *p = at(base, lin);
    for (int i = 0; i < size; i++)
        p[i] = uint8_t(v >> (8 * i));
}

uint32_t portIn(uint16_t port, int size)
{
    return size == 1 ? platformInb(port) : size == 2 ? platformInw(port) : platformInl(port);
}

void portOut(uint16_t port, int size, uint32_t v)
{
    if (size == 1)
        platformOutb(port, uint8_t(v));
    else if (size == 2)
        platformOutw(port, uint16_t(v));
    else
        platformOutl(port, v);
}

// As on the processor, narrow results leave the rest of EAX alone: 0xAB with size 1 turns
// 0x12345678 into 0x123456AB.
void setAccumulator(PlatformVm86Regs *r, int size, uint32_t v)
{
    if (size == 1)
        r->eax = (r->eax & 0xFFFFFF00) | (v & 0xFF);
    else if (size == 2)
        r->eax = (r->eax & 0xFFFF0000) | (v & 0xFFFF);
    else
        r->eax = v;
}

uint16_t segmentFor(const PlatformVm86Regs *r, uint8_t prefix)
{
    switch (prefix) {
    case 0x26:
        return r->es;
    case 0x2E:
        return r->cs;
    case 0x36:
        return r->ss;
    case 0x64:
        return r->fs;
    case 0x65:
        return r->gs;
    }
    // DS is the default, and also what the 0x3E prefix asks for.
    return r->ds;
}

} // namespace

// Carries out one instruction at CS:IP. On DDX_VM86_STEPPED and DDX_VM86_HALTED eip has moved past
// it; on DDX_VM86_UNKNOWN eip still points at its first prefix or opcode byte.
extern "C" int ddxVm86Emulate(PlatformVm86Regs *r, uintptr_t base)
{
    uint32_t ip = r->eip & 0xFFFF;
    uint8_t segPrefix = 0x3E;
    bool wide = false, repeat = false;
    uint8_t op = 0;
    // Prefixes, then the opcode; at most 15 bytes make an instruction.
    int length = 0;
    for (;;) {
        uint32_t lin = linear(r->cs, ip + uint32_t(length));
        // Two bytes are tested so that the byte after the opcode, where an immediate port number
        // sits, is taken in as well.
        if (length >= 15 || !mapped(lin, 2))
            return DDX_VM86_UNKNOWN;
        op = *at(base, lin);
        length++;
        // When several segment prefixes appear, the last one counts.
        if (op == 0x26 || op == 0x2E || op == 0x36 || op == 0x3E || op == 0x64 || op == 0x65)
            segPrefix = op;
        else if (op == 0x66)
            wide = true;
        else if (op == 0xF3)
            repeat = true;
        else if (op != 0xF0 && op != 0xF2)
            break;
    }
    // The code is 16-bit, so the operand size prefix widens the operand to four bytes.
    int size = wide ? 4 : 2;
    uint16_t dx = uint16_t(r->edx);
    // Reading the immediate also advances length, so the final eip skips it: for E4 40, length
    // goes from 1 to 2.
    auto immediate = [&]() { return uint16_t(*at(base, linear(r->cs, ip + uint32_t(length++)))); };
    switch (op) {
    case 0xE4: // in al, imm8
        setAccumulator(r, 1, portIn(immediate(), 1));
        break;
    case 0xE5:
        setAccumulator(r, size, portIn(immediate(), size));
        break;
    case 0xE6: // out imm8, al
        portOut(immediate(), 1, r->eax);
        break;
    case 0xE7:
        portOut(immediate(), size, r->eax);
        break;
    case 0xEC: // in al, dx
        setAccumulator(r, 1, portIn(dx, 1));
        break;
    case 0xED:
        setAccumulator(r, size, portIn(dx, size));
        break;
    case 0xEE: // out dx, al
        portOut(dx, 1, r->eax);
        break;
    case 0xEF:
        portOut(dx, size, r->eax);
        break;
    case 0x6C:   // insb
    case 0x6D:   // insw, insd
    case 0x6E:   // outsb
    case 0x6F: { // outsw, outsd
        // The low bit of the opcode tells the byte form from the wide one, and the two input forms
        // come before 0x6E.
        int n = (op & 1) ? size : 1;
        bool input = op < 0x6E;
        // A repeat count of zero moves nothing, and the instruction is still stepped over.
        uint32_t count = repeat ? (r->ecx & 0xFFFF) : 1;
        int32_t step = (r->eflags & kDirection) ? -n : n;
        uint16_t srcSeg = segmentFor(r, segPrefix);
        for (; count > 0; count--) {
            if (input) {
                // Input stores to ES:DI whatever the prefix; a segment prefix changes just the
                // source of the output forms.
                uint32_t lin = linear(r->es, r->edi);
                if (!mapped(lin, uint32_t(n)))
                    return DDX_VM86_UNKNOWN;
                store(base, lin, n, portIn(dx, n));
                // The index wraps within its low 16 bits: DI 0xFFFE plus 2 becomes 0, with the
                // upper half of edi unchanged.
                r->edi = (r->edi & 0xFFFF0000) | ((r->edi + uint32_t(step)) & 0xFFFF);
            } else {
                uint32_t lin = linear(srcSeg, r->esi);
                if (!mapped(lin, uint32_t(n)))
                    return DDX_VM86_UNKNOWN;
                portOut(dx, n, load(base, lin, n));
                r->esi = (r->esi & 0xFFFF0000) | ((r->esi + uint32_t(step)) & 0xFFFF);
            }
            // CX goes down after each element, so a return on an unmapped address leaves CX and
            // the index describing what remains.
            if (repeat)
                r->ecx = (r->ecx & 0xFFFF0000) | ((r->ecx - 1) & 0xFFFF);
        }
        break;
    }
    case 0xF4: // hlt ends the call
        r->eip = (ip + uint32_t(length)) & 0xFFFF;
        return DDX_VM86_HALTED;
    default:
        return DDX_VM86_UNKNOWN;
    }
    r->eip = (ip + uint32_t(length)) & 0xFFFF;
    return DDX_VM86_STEPPED;
}

// Enters the handler of interrupt n as a real-mode int does: flags, CS and IP go on the stack,
// then the new IP and CS come from the vector table. For n = 0x10 the entry is at 0x40, with IP at
// 0x40 and CS at 0x42.
extern "C" void ddxVm86Reflect(PlatformVm86Regs *r, uintptr_t base, int n)
{
    // In virtual-8086 mode the client's own interrupt flag is kept in VIF, bit 19, which a 16-bit
    // push would lose. It is therefore copied to the ordinary interrupt position for the handler's
    // iret.
    uint16_t flags = uint16_t(r->eflags & ~kInterrupt);
    if (r->eflags & kVif)
        flags |= kInterrupt;
    uint32_t sp = r->esp & 0xFFFF;
    auto push = [&](uint16_t v) {
        sp = (sp - 2) & 0xFFFF;
        store(base, linear(r->ss, sp), 2, v);
    };
    push(flags);
    push(r->cs);
    // The handler returns to eip as it stands here; nothing in this function steps over an
    // instruction.
    push(uint16_t(r->eip));
    r->esp = (r->esp & 0xFFFF0000) | sp;
    uint32_t vector = uint32_t(n & 0xFF) * 4;
    r->eip = load(base, vector, 2);
    r->cs = uint16_t(load(base, vector + 2, 2));
    r->eflags &= ~(kTrap | kInterrupt | kNested | kVif);
}
