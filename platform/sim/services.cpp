// The memory type range registers and the service device of the
// simulated machine.
#include <errno.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include "sim_internal.h"

namespace sim {

namespace {

// platformMtrrOpen grows the table to this many slots. A slot with size 0 is free.
constexpr int kMtrrRegisters = 8;
constexpr int kXsvcHandle = 1000; // what platformXsvcOpen hands out

// Appends to the log that tests read through simXsvcRequest; words a request does not use are
// stored as zero.
void record(Xsvc &x, unsigned long request, uint32_t a, uint32_t b, uint32_t c, uint32_t d)
{
    SimXsvcRequest r = {request, {a, b, c, d}};
    x.requests.push_back(r);
}

} // namespace

void xsvcOpenFiles(Machine &m)
{
    if (!m.xsvc.present)
        return;
    bool fresh;
    openShared(m.xsvc.memory, "xsvc.mem", m.xsvc.memSize, &fresh);
}

} // namespace sim

extern "C" {

int platformMtrrOpen(void)
{
    sim::Machine &m = sim::machine();
    // Only ever grows the table, so entries already present survive a repeated open.
    if (int(m.mtrr.size()) < sim::kMtrrRegisters)
        m.mtrr.resize(sim::kMtrrRegisters);
    return 0;
}

int platformMtrrGet(int reg, PlatformMtrrEntry *entry)
{
    sim::Machine &m = sim::machine();
    // The bound is the table's size, so before the table is filled each index fails with EINVAL.
    // Free slots are returned with size 0, not as errors.
    if (reg < 0 || reg >= int(m.mtrr.size())) {
        errno = EINVAL;
        return -1;
    }
    *entry = m.mtrr[size_t(reg)];
    return 0;
}

int platformMtrrDelete(const PlatformMtrrEntry *entry)
{
    sim::Machine &m = sim::machine();
    for (PlatformMtrrEntry &e : m.mtrr)
        if (e.size && e.base == entry->base && e.size == entry->size) {
            e = PlatformMtrrEntry{};
            return 0;
        }
    errno = EINVAL;
    return -1;
}

int platformMtrrAdd(const PlatformMtrrEntry *entry)
{
    sim::Machine &m = sim::machine();
    // Base and size must be multiples of 4096 and size nonzero, because a zero size would mark the
    // slot as free.
    if (entry->size == 0 || (entry->size & 4095) || (entry->base & 4095)) {
        errno = EINVAL;
        return -1;
    }
    // Takes the lowest free slot, so an index freed by a delete is used again. ENOSPC means the
    // table is full or was not opened yet.
    for (PlatformMtrrEntry &e : m.mtrr)
        if (e.size == 0) {
            e = *entry;
            return 0;
        }
    errno = ENOSPC;
    return -1;
}

int simMtrrCount(void)
{
    int n = 0;
    for (const PlatformMtrrEntry &e : sim::machine().mtrr)
        n += e.size != 0;
    return n;
}

int platformXsvcOpen(void)
{
    if (!sim::machine().xsvc.present) {
        errno = ENOENT;
        return -1;
    }
    return sim::kXsvcHandle;
}

int platformXsvcIoctl(int handle, unsigned long request, void *arg)
{
    sim::Xsvc &x = sim::machine().xsvc;
    // The device has one fixed handle, and any other value is refused like a closed descriptor.
    if (!x.present || handle != sim::kXsvcHandle) {
        errno = EBADF;
        return -1;
    }
    auto *w = static_cast<uint32_t *>(arg);
    switch (request) {
    case 0x80044700: // information
        // The reply is six 32-bit words, so arg must have room for 24 bytes. Words not set below
        // read as zero.
        memset(w, 0, 24);
        w[1] = x.identity;
        w[4] = x.memOffset;
        w[5] = x.memSize;
        sim::record(x, request, 0, 0, 0, 0);
        return 0;
    case 0x40044703: { // register the process and its memory
        // Word 2 carries a pointer as a 32-bit value. Two words are read through it at once, so
        // the log does not depend on the caller's memory later; a null pointer is logged as zeros.
        auto *mem = reinterpret_cast<const uint32_t *>(uintptr_t(w[2]));
        sim::record(x, request, w[0], w[1], mem ? mem[0] : 0, mem ? mem[1] : 0);
        return 0;
    }
    case 0x40044704:
        sim::record(x, request, w[0], 0, 0, 0);
        return 0;
    case 0x40044705:
    case 0x40044706:
        sim::record(x, request, w[0], w[1], 0, 0);
        return 0;
    case 0x4701:
    case 0x4702:
        sim::record(x, request, 0, 0, 0, 0);
        return 0;
    }
    // Unknown requests are refused and leave no entry in the log.
    errno = EINVAL;
    return -1;
}

void *platformXsvcMap(int handle, uint32_t offset, uint32_t length)
{
    sim::Xsvc &x = sim::machine().xsvc;
    // The offset must be exactly the one the information request reports in word 4. It only
    // selects the memory: the mapping starts at byte 0 of the file, and length may cover just part
    // of it.
    if (!x.present || handle != sim::kXsvcHandle || !x.memory.data || offset != x.memOffset || length == 0 ||
        length > x.memSize) {
        errno = EINVAL;
        return nullptr;
    }
    void *p = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, x.memory.fd, 0);
    return p == MAP_FAILED ? nullptr : p;
}

int simXsvcRequestCount(void)
{
    return int(sim::machine().xsvc.requests.size());
}

const SimXsvcRequest *simXsvcRequest(int i)
{
    sim::Xsvc &x = sim::machine().xsvc;
    if (i < 0 || size_t(i) >= x.requests.size())
        return nullptr;
    // Points into the log itself and not to a copy. Index 0 is the oldest request.
    return &x.requests[size_t(i)];
}

} // extern "C"
