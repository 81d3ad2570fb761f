// Simulated physical memory: low memory, the legacy window with its VGA
// plane view, board memory and register blocks, and the real-mode space.
//
// Memory is made of shared-memory files mapped into the process; a
// register block is reserved without access, so that only the hwio.h
// accessors (which land on the board model) can reach it.
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>

#include "sim_internal.h"
#include "vantor/hwio.h"

namespace sim {

namespace {

// Mapping bases, lengths and the run steps in mapPages are all multiples of this size.
constexpr uint32_t kPage = 4096;

// Holds each range handed out by platformMemMap, plus the legacy window of the real-mode space.
// remapLegacyView and the register accessors find their targets through it, so a range missing
// here is unknown to both.
std::vector<Mapping> active;
uintptr_t realModeBase = 0;
bool realModeMapped = false;

enum class Backing { None, File, Registers };

// What backs the page at phys: a file and the page's offset in it.
Backing backing(uint32_t phys, SharedFile **file, uint32_t *offset)
{
    // Ranges are tested from low to high: low memory below 0xA0000, the legacy file up to
    // 0x100000, then the board. The legacy file starts at 0xA0000, so physical 0xB8000 is its
    // offset 0x18000.
    Machine &m = machine();
    if (phys < 0xA0000) {
        *file = &m.lowmem;
        *offset = phys;
        return m.lowmem.data ? Backing::File : Backing::None;
    }
    if (phys < 0x100000) {
        // The plane 2 view covers just 0xA0000-0xAFFFF. The answer depends on the current VGA
        // state, so pages mapped earlier go stale when it changes, until remapLegacyView runs.
        if (phys < 0xB0000 && vgaPlane2View()) {
            *file = &m.plane2;
            *offset = phys - 0xA0000;
        } else {
            *file = &m.legacy;
            *offset = phys - 0xA0000;
        }
        return (*file)->data ? Backing::File : Backing::None;
    }
    if (boardMemory(phys, file, offset))
        return Backing::File;
    // Size 0 with a null value makes this a probe: it asks whether the board decodes the address,
    // and no data is moved.
    if (boardMmio(phys, 0, nullptr, false))
        return Backing::Registers;
    return Backing::None;
}

// Maps the pages [phys, phys + length) at address, which is reserved.
bool mapPages(uint8_t *address, uint32_t phys, uint32_t length)
{
    // MAP_FIXED replaces whatever is mapped in the range, so the same code fills a fresh
    // reservation and re-points pages already in use. On failure the runs done so far stay in
    // place, and the caller must clean up.
    uint32_t done = 0;
    bool warned = false;
    while (done < length) {
        SharedFile *file = nullptr;
        uint32_t offset = 0;
        Backing kind = backing(phys + done, &file, &offset);
        // Extend the run while the next page continues the same file.
        uint32_t run = kPage;
        while (done + run < length) {
            SharedFile *f2 = nullptr;
            uint32_t o2 = 0;
            Backing k2 = backing(phys + done + run, &f2, &o2);
            // File pages join a run only when their offsets follow on. At 0xA0000 with plane 2 in
            // view the file changes from lowmem to plane2, so the run ends there and a second mmap
            // starts.
            if (k2 != kind || (kind == Backing::File && (f2 != file || o2 != offset + run)))
                break;
            run += kPage;
        }
        uint8_t *at = address + done;
        void *p = at;
        // MAP_SHARED lets separate mappings of one physical page see the same bytes. Empty memory
        // is private instead, so two mappings of the same empty range do not share what is
        // written.
        if (kind == Backing::File)
            p = mmap(at, run, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, file->fd, off_t(offset));
        else if (kind == Backing::Registers)
            p = mmap(at, run, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
        else {
            if (!warned)
                fprintf(stderr, "sim: nothing at physical 0x%08x-0x%08x; mapped as empty memory\n",
                        unsigned(phys + done), unsigned(phys + done + run - 1));
            warned = true;
            p = mmap(at, run, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
        }
        if (p == MAP_FAILED)
            return false;
        done += run;
    }
    return true;
}

// The end of a range is exclusive, and null means that no entry of active holds the address.
const Mapping *findMapping(const volatile void *address)
{
    auto *a = reinterpret_cast<const volatile uint8_t *>(address);
    for (const Mapping &m : active)
        if (a >= m.address && a < m.address + m.length)
            return &m;
    return nullptr;
}

} // namespace

std::vector<Mapping> &mappings()
{
    return active;
}

void remapLegacyView()
{
    for (const Mapping &m : active) {
        // The end is computed in 64 bits because a mapping may end at exactly 4 GB, which would
        // wrap to 0 in 32 bits.
        uint64_t lo = m.base, hi = uint64_t(m.base) + m.length;
        // Clips the mapping to the 64 KB window. Base 0x90000 with length 0x30000 gives
        // 0xA0000-0xB0000, re-mapped at m.address + 0x10000; pointers already held stay valid
        // because the addresses do not move.
        uint64_t from = lo > 0xA0000 ? lo : 0xA0000, to = hi < 0xB0000 ? hi : 0xB0000;
        if (from >= to)
            continue;
        if (!mapPages(m.address + (from - lo), uint32_t(from), uint32_t(to - from)))
            fprintf(stderr, "sim: cannot re-map the VGA window: %s\n", strerror(errno));
    }
}

void dropMappings()
{
    for (const Mapping &m : active)
        munmap(m.address, m.length);
    active.clear();
    // The real-mode window was also in active and is unmapped by now. Unmapping the whole span
    // again is harmless, since munmap accepts ranges with holes.
    if (realModeMapped)
        munmap(reinterpret_cast<void *>(realModeBase), 0x110000);
    realModeMapped = false;
    realModeBase = 0;
}

// The access of size bytes at address by the hwio.h accessors.
static uint32_t mmioAccess(const volatile void *address, int size, uint32_t value, bool write)
{
    // The accessors receive a process address, while the board model knows physical ones. The
    // mapping found supplies the base for the translation.
    const Mapping *m = findMapping(address);
    if (!m) {
        fprintf(stderr, "sim: register access at %p, which no physical mapping holds\n", (const void *)address);
        return 0xFFFFFFFFu;
    }
    uint32_t phys = m->base + uint32_t(reinterpret_cast<const volatile uint8_t *>(address) - m->address);
    if (write)
        watchWrite();
    uint32_t v = value;
    // When the board does not claim the address, the access goes straight to the mapped memory at
    // the requested width, so the accessors also work on file-backed pages.
    if (!boardMmio(phys, size, &v, write)) {
        volatile uint8_t *p = const_cast<volatile uint8_t *>(reinterpret_cast<const volatile uint8_t *>(address));
        if (write) {
            if (size == 1)
                *p = uint8_t(value);
            else if (size == 2)
                *reinterpret_cast<volatile uint16_t *>(p) = uint16_t(value);
            else
                *reinterpret_cast<volatile uint32_t *>(p) = value;
        } else
            v = size == 1 ? *p : size == 2 ? *reinterpret_cast<volatile uint16_t *>(p)
                                           : *reinterpret_cast<volatile uint32_t *>(p);
    }
    if (!write)
        watchRead(phys, v, "register");
    return v;
}

} // namespace sim

extern "C" {

int platformMemOpen(void)
{
    sim::ensureMachine();
    return 0;
}

void *platformMemMap(uint32_t base, uint32_t length)
{
    using namespace sim;
    ensureMachine();
    // The 64-bit sum lets a range end at exactly 4 GB: base 0xFFFF0000 with length 0x10000 passes,
    // one page more fails.
    if (length == 0 || (length % kPage) || (base % kPage) || uint64_t(base) + length > 0x100000000ull) {
        errno = EINVAL;
        return nullptr;
    }
    // Reserves the whole range first, so that the fixed mappings of mapPages replace only pages
    // that belong to this call.
    void *p = mmap(nullptr, length, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED)
        return nullptr;
    auto *address = static_cast<uint8_t *>(p);
    if (!mapPages(address, base, length)) {
        // munmap may change errno, so the cause of the failure is kept across it.
        int e = errno;
        munmap(p, length);
        errno = e;
        return nullptr;
    }
    active.push_back({address, base, length});
    return p;
}

// Takes back whole mappings only: address and length must both equal those of one entry, otherwise
// the call fails with EINVAL and nothing is unmapped.
int platformMemUnmap(void *address, uint32_t length)
{
    using namespace sim;
    for (size_t i = 0; i < active.size(); i++)
        if (active[i].address == address && active[i].length == length) {
            active.erase(active.begin() + long(i));
            return munmap(address, length);
        }
    errno = EINVAL;
    return -1;
}

int platformRealModeMap(uintptr_t *base)
{
    using namespace sim;
    Machine &m = machine();
    // There is one real-mode space per process; later calls return the same base until
    // dropMappings releases it.
    if (realModeMapped) {
        *base = realModeBase;
        return 0;
    }
    if (!m.lowmem.data || !m.legacy.data) {
        errno = ENODEV;
        return -1;
    }
    // 0x110000 bytes cover all that a real-mode segment and offset can reach: FFFF:FFFF is linear
    // 0x10FFEF. What is not mapped below stays without access and faults when touched.
    void *p = mmap(nullptr, 0x110000, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED)
        return -1;
    auto *low = static_cast<uint8_t *>(p);
    // The first 16 KB are private, so writes there do not reach lowmem. The 384 KB from 0xA0000 go
    // through mapPages and share the legacy and plane 2 files.
    if (mmap(low, 0x4000, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) == MAP_FAILED ||
        !mapPages(low + 0xA0000, 0xA0000, 0x60000)) {
        munmap(p, 0x110000);
        return -1;
    }
    // Only the first 8 KB are copied, once; the other 8 KB of the private area start as zeros, and
    // later changes in lowmem do not show here.
    memcpy(low, m.lowmem.data, 0x2000);
    // Entering the window lets remapLegacyView switch this view too.
    active.push_back({low + 0xA0000, 0xA0000, 0x60000});
    realModeBase = reinterpret_cast<uintptr_t>(low);
    realModeMapped = true;
    *base = realModeBase;
    return 0;
}

// The offset is added without a range check, so linear must stay below 0x110000.
void *simRealModeAddress(uint32_t linear)
{
    using namespace sim;
    if (!realModeMapped)
        return nullptr;
    return reinterpret_cast<void *>(realModeBase + linear);
}

unsigned int mminb(const volatile void *address)
{
    // The mask cuts the all-ones answer for an unmapped address down to the access width, here
    // 0xFF.
    return sim::mmioAccess(address, 1, 0, false) & 0xFF;
}

unsigned int mminw(const volatile void *address)
{
    return sim::mmioAccess(address, 2, 0, false) & 0xFFFF;
}

unsigned int mminl(const volatile void *address)
{
    return sim::mmioAccess(address, 4, 0, false);
}

void mmoutb(volatile void *address, unsigned int value)
{
    sim::mmioAccess(address, 1, value & 0xFF, true);
}

void mmoutw(volatile void *address, unsigned int value)
{
    sim::mmioAccess(address, 2, value & 0xFFFF, true);
}

void mmoutl(volatile void *address, unsigned int value)
{
    sim::mmioAccess(address, 4, value, true);
}

} // extern "C"
