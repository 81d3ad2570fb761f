// The test board: a linear frame buffer (BAR 0), a 4 KB register block
// (BAR 1) and the same registers through two 32-bit ports (BAR 2: offset
// at +0, data at +4). Its registers and video memory are shared files, so
// fbsnap can read a running board.
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "sim_internal.h"

namespace sim {

namespace {

bool decodesIo(const PciFunction &f)
{
    return f.config[0x04] & 0x01;
}

bool decodesMemory(const PciFunction &f)
{
    return f.config[0x04] & 0x02;
}

// Strips the flag bits below the address: two for an I/O BAR, four for a memory BAR. A memory BAR
// holding 0xE0000008 has its base at 0xE0000000.
uint32_t barBase(const Bar &b)
{
    return b.value & (b.io ? ~0x3u : ~0xFu);
}

// A BAR with size 0 or base 0 claims no address. Comparing address - base with the size avoids
// base + size, which wraps to 0 for a 4 KB BAR at 0xFFFFF000.
bool inBar(const Bar &b, uint32_t address)
{
    uint32_t base = barBase(b);
    return b.size && base != 0 && address >= base && address - base < b.size;
}

// Reading can change state: the status register flips bit 0 on each read and the LUT data port
// moves its index on. Offsets without a register read as 0.
uint32_t regRead(TestBoard &b, uint32_t offset)
{
    SimTestBoardRegs &r = *b.regs;
    if (offset >= TESTBOARD_LUT && offset < TESTBOARD_LUT + 1024)
        return r.lut[(offset - TESTBOARD_LUT) / 4];
    switch (offset) {
    case TESTBOARD_ID:
        return TESTBOARD_ID_VALUE;
    case TESTBOARD_CONTROL:
        return r.control;
    case TESTBOARD_MODE:
        return r.mode;
    case TESTBOARD_START:
        return r.start;
    case TESTBOARD_PITCH:
        return r.pitch;
    case TESTBOARD_DEPTH:
        return r.depth;
    case TESTBOARD_POWER:
        return r.power;
    case TESTBOARD_STATUS:
        r.status ^= 1; // vertical blank comes and goes
        return r.status;
    case TESTBOARD_VRAM_SIZE:
        return b.vramSize;
    case TESTBOARD_LUT_INDEX:
        return r.lutIndex;
    case TESTBOARD_LUT_DATA: {
        uint32_t v = r.lut[r.lutIndex & 0xFF];
        r.lutIndex = (r.lutIndex + 1) & 0xFF;
        return v;
    }
    }
    return 0;
}

// Offsets with no case here, among them the ID, status and video memory size, ignore writes.
void regWrite(TestBoard &b, uint32_t offset, uint32_t v)
{
    SimTestBoardRegs &r = *b.regs;
    if (offset >= TESTBOARD_LUT && offset < TESTBOARD_LUT + 1024) {
        r.lut[(offset - TESTBOARD_LUT) / 4] = v & 0xFFFFFF;
        return;
    }
    switch (offset) {
    case TESTBOARD_CONTROL:
        r.control = v & 1;
        break;
    case TESTBOARD_MODE:
        r.mode = v;
        break;
    case TESTBOARD_START:
        r.start = v;
        break;
    case TESTBOARD_PITCH:
        r.pitch = v;
        break;
    case TESTBOARD_DEPTH:
        r.depth = v;
        break;
    case TESTBOARD_POWER:
        r.power = v & 3;
        break;
    case TESTBOARD_LUT_INDEX:
        r.lutIndex = v & 0xFF;
        break;
    case TESTBOARD_LUT_DATA:
        r.lut[r.lutIndex & 0xFF] = v & 0xFFFFFF;
        r.lutIndex = (r.lutIndex + 1) & 0xFF;
        break;
    }
}

// Narrow accesses work on the 32-bit register that holds them.
uint32_t regAccess(TestBoard &b, uint32_t offset, int size, uint32_t value, bool write)
{
    // A byte at offset 0x11 becomes register 0x10 with shift 8 and mask 0xFF00.
    uint32_t aligned = offset & ~3u, shift = 8 * (offset & 3);
    uint32_t mask = size == 4 ? 0xFFFFFFFFu : ((1u << (8 * size)) - 1) << shift;
    if (!write)
        return (regRead(b, aligned) & mask) >> shift;
    uint32_t old = 0;
    if (size != 4) {
        // The rest of the register keeps its value; the read must not
        // move an index or toggle a status bit.
        SimTestBoardRegs saved = *b.regs;
        old = regRead(b, aligned);
        *b.regs = saved;
    }
    // With old 0x11223344, writing the byte 0xAA at lane 1 stores 0x1122AA44. A full write has
    // mask 0xFFFFFFFF and keeps nothing of old.
    regWrite(b, aligned, (old & ~mask) | ((value << shift) & mask));
    return 0;
}

// Loads a grey ramp in which entry 0x80 is 0x808080. boardsOpen and simBoardOpen recognise a valid
// register file by the ID written here.
void initRegs(TestBoard &b)
{
    SimTestBoardRegs &r = *b.regs;
    memset(&r, 0, sizeof r);
    r.id = TESTBOARD_ID_VALUE;
    r.vramSize = b.vramSize;
    for (int i = 0; i < 256; i++)
        r.lut[i] = uint32_t(i) << 16 | uint32_t(i) << 8 | uint32_t(i);
}

} // namespace

// A board whose files cannot both be opened keeps regs null, and boardPortIo and boardMmio then
// pass over it; the other boards still open.
void boardsOpen(Machine &m)
{
    for (TestBoard &b : m.boards) {
        bool freshVram = false, freshRegs = false;
        if (!openShared(b.vram, b.name + ".vram", b.vramSize, &freshVram) ||
            !openShared(b.regsFile, b.name + ".regs", 4096, &freshRegs)) {
            closeShared(b.vram);
            closeShared(b.regsFile);
            continue;
        }
        b.regs = reinterpret_cast<SimTestBoardRegs *>(b.regsFile.data);
        // Registers already in the file are kept when their ID and memory size match this board.
        if (freshRegs || b.regs->id != TESTBOARD_ID_VALUE || b.regs->vramSize != b.vramSize)
            initRegs(b);
    }
}

// regs points into the regsFile mapping, so it is cleared with it; the handlers take null as no
// board.
void boardsClose(Machine &m)
{
    for (TestBoard &b : m.boards) {
        closeShared(b.vram);
        closeShared(b.regsFile);
        b.regs = nullptr;
    }
}

bool boardPortIo(uint16_t port, int size, uint32_t *value, bool write)
{
    Machine &m = machine();
    for (TestBoard &b : m.boards) {
        if (!b.regs)
            continue;
        PciFunction &f = m.pci[size_t(b.pci)];
        if (!decodesIo(f) || !inBar(f.bars[2], port))
            continue;
        uint32_t off = port - barBase(f.bars[2]);
        // Offsets 0 to 3 are byte lanes of the index, so a byte written at +1 replaces bits 8 to
        // 15 and leaves the rest.
        if (off < 4) {
            uint32_t shift = 8 * off;
            uint32_t mask = size == 4 ? 0xFFFFFFFFu : ((1u << (8 * size)) - 1) << shift;
            if (write)
                b.ioIndex = (b.ioIndex & ~mask) | ((*value << shift) & mask);
            else
                *value = (b.ioIndex & mask) >> shift;
        } else if (off < 8) {
            // Masking with 0xFFC picks an aligned register inside the 4 KB block, and the port's
            // own low bits add the byte lane: index 0x1013 with a byte at +5 reaches offset 0x011.
            uint32_t r = regAccess(b, (b.ioIndex & 0xFFC) + (off - 4), size, *value, write);
            if (!write)
                *value = r;
        } else if (!write)
            *value = 0xFFFFFFFFu;
        return true;
    }
    return false;
}

bool boardMmio(uint32_t phys, int size, uint32_t *value, bool write)
{
    Machine &m = machine();
    for (TestBoard &b : m.boards) {
        if (!b.regs)
            continue;
        PciFunction &f = m.pci[size_t(b.pci)];
        if (!inBar(f.bars[1], phys))
            continue;
        // Size 0 only asks whether the address belongs to a register block; value is not touched.
        if (size == 0)
            return true;
        // With memory decoding off the access is still claimed: reads return all ones in the
        // access width, 0xFF for a byte, and writes are dropped.
        if (!decodesMemory(f)) {
            if (!write)
                *value = size == 4 ? 0xFFFFFFFFu : (1u << (8 * size)) - 1;
            return true;
        }
        uint32_t r = regAccess(b, phys - barBase(f.bars[1]), size, *value, write);
        if (!write)
            *value = r;
        return true;
    }
    return false;
}

bool boardMemory(uint32_t phys, SharedFile **file, uint32_t *offset)
{
    Machine &m = machine();
    for (TestBoard &b : m.boards) {
        if (!b.vram.data)
            continue;
        PciFunction &f = m.pci[size_t(b.pci)];
        if (!inBar(f.bars[0], phys))
            continue;
        *file = &b.vram;
        *offset = phys - barBase(f.bars[0]);
        return true;
    }
    return false;
}

} // namespace sim

// Maps a board's shared files read-only, so another process can look at them. Returns 0, or -1
// with the view left zeroed, which simBoardClose accepts.
extern "C" int simBoardOpen(const char *name, SimBoardView *view)
{
    memset(view, 0, sizeof *view);
    std::string dir = sim::sharedDir();
    if (dir.empty() || !name || !*name || strchr(name, '/'))
        return -1;
    std::string regsPath = dir + "/" + name + ".regs", vramPath = dir + "/" + name + ".vram";
    int rfd = open(regsPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (rfd < 0)
        return -1;
    void *r = mmap(nullptr, 4096, PROT_READ, MAP_SHARED, rfd, 0);
    close(rfd);
    if (r == MAP_FAILED)
        return -1;
    auto *regs = static_cast<const SimTestBoardRegs *>(r);
    int vfd = open(vramPath.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st;
    // The file must be exactly as long as the registers claim, because touching mapped pages past
    // its end raises SIGBUS.
    if (regs->id != TESTBOARD_ID_VALUE || vfd < 0 || fstat(vfd, &st) != 0 || uint64_t(st.st_size) != regs->vramSize) {
        if (vfd >= 0)
            close(vfd);
        munmap(r, 4096);
        return -1;
    }
    void *v = mmap(nullptr, regs->vramSize, PROT_READ, MAP_SHARED, vfd, 0);
    close(vfd);
    if (v == MAP_FAILED) {
        munmap(r, 4096);
        return -1;
    }
    view->regs = regs;
    view->vram = static_cast<const uint8_t *>(v);
    view->vramSize = regs->vramSize;
    return 0;
}

// Unmaps by the vramSize that simBoardOpen stored. Clearing the view makes a second call do
// nothing.
extern "C" void simBoardClose(SimBoardView *view)
{
    if (view->regs)
        munmap(const_cast<SimTestBoardRegs *>(view->regs), 4096);
    if (view->vram)
        munmap(const_cast<uint8_t *>(view->vram), view->vramSize);
    memset(view, 0, sizeof *view);
}
