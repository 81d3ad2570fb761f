// Simulated processor I/O: privilege level, interrupt flag, port dispatch
// to the device models, the log of unmodelled ports and the poll watchdog.
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>

#include <set>

#include "sim_internal.h"

namespace sim {

namespace {

// Starts without I/O rights: port accesses and interrupt changes fault until platformIopl sets
// level 3.
int ioplLevel = 0;
bool interruptsOn = true;
std::set<uint16_t> unmodelled;
uint16_t lastUnmodelled = 0;

// Tracks the current streak of reads from one place. Any write, or a read elsewhere, starts the
// count again.
struct Watch {
    uint32_t where = 0xFFFFFFFF;
    uint32_t reads = 0;
    uint32_t limit = 0; // 0: the machine's
} watch;

// One access of size bytes (1, 2 or 4) at port: the first model that
// decodes the port answers it whole; otherwise it is split into bytes.
bool dispatch(uint16_t port, int size, uint32_t *value, bool write)
{
    // The order matters where models overlap, since evaluation stops at the first one that returns
    // true.
    return pciPortIo(port, size, value, write) || vgaPortIo(port, size, value, write) ||
           boardPortIo(port, size, value, write) || isaPortIo(port, size, value, write);
}

uint32_t portAccess(uint16_t port, int size, uint32_t value, bool write)
{
    // Checked before the machine is set up and before any model sees the access, so a refused
    // access has no side effects on them.
    needIoPrivilege("in/out", port);
    ensureMachine();
    if (write)
        watchWrite();
    uint32_t v = value;
    if (!dispatch(port, size, &v, write)) {
        if (size == 1) {
            logUnmodelled(port, write);
            v = 0xFF;
        } else {
            // The lowest byte goes to the lowest port: word 0x1234 written at 0x300 sends 0x34 to
            // 0x300 and 0x12 to 0x301. On reads, bytes without a model become 0xFF while the
            // others keep their real value.
            v = 0;
            for (int i = 0; i < size; i++) {
                uint32_t b = (value >> (8 * i)) & 0xFF;
                if (!dispatch(uint16_t(port + i), 1, &b, write)) {
                    logUnmodelled(uint16_t(port + i), write);
                    b = 0xFF;
                }
                v |= (b & 0xFF) << (8 * i);
            }
        }
    }
    // The top bit keeps port numbers apart from low physical addresses, so port 0x3C0 and physical
    // 0x3C0 do not share a streak.
    if (!write)
        watchRead(0x80000000u | port, v, "port");
    return v;
}

} // namespace

void logUnmodelled(uint16_t port, bool write)
{
    // Updated on every call, while the message appears only on the first access to each port, so
    // polling does not flood the log.
    lastUnmodelled = port;
    if (unmodelled.insert(port).second)
        fprintf(stderr, "sim: unmodelled port 0x%04x %s (reads give 0xFF)\n", port, write ? "written" : "read");
}

void needIoPrivilege(const char *what, uint32_t where)
{
    if (ioplLevel == 3)
        return;
    // The processor faults here; so does the simulation.
    fprintf(stderr, "sim: %s at 0x%04x without I/O privilege level 3\n", what, unsigned(where));
    raise(SIGSEGV);
}

void watchRead(uint32_t where, uint32_t value, const char *kind)
{
    (void)value;
    if (where != watch.where) {
        watch.where = where;
        watch.reads = 0;
    }
    uint32_t limit = watch.limit ? watch.limit : machine().watchdog;
    // Counts reads whatever value they return. With a limit of 1000, the 1000th read in a row from
    // one place aborts the process.
    if (++watch.reads < limit)
        return;
    fprintf(stderr,
            "sim: watchdog: %s 0x%x read %u times in a row with no write in between; the driver polls a register "
            "that never changes\n",
            kind, unsigned(where & 0x7FFFFFFF), unsigned(watch.reads));
    abort();
}

void watchWrite()
{
    // No write address is compared: any write counts as progress, because it may change what a
    // register returns.
    watch.where = 0xFFFFFFFF;
    watch.reads = 0;
}

} // namespace sim

extern "C" {

// Level 3 is the only one that permits port access here; 0 to 2 are accepted but behave alike.
int platformIopl(int level)
{
    if (level < 0 || level > 3) {
        errno = EINVAL;
        return -1;
    }
    sim::ioplLevel = level;
    return 0;
}

uint8_t platformInb(uint16_t port)
{
    return uint8_t(sim::portAccess(port, 1, 0, false));
}

uint16_t platformInw(uint16_t port)
{
    return uint16_t(sim::portAccess(port, 2, 0, false));
}

uint32_t platformInl(uint16_t port)
{
    return sim::portAccess(port, 4, 0, false);
}

void platformOutb(uint16_t port, uint8_t value)
{
    sim::portAccess(port, 1, value, true);
}

void platformOutw(uint16_t port, uint16_t value)
{
    sim::portAccess(port, 2, value, true);
}

void platformOutl(uint16_t port, uint32_t value)
{
    sim::portAccess(port, 4, value, true);
}

void platformDisableInterrupts(void)
{
    // Changing the interrupt flag needs the same level as port access. The flag is only recorded,
    // for simInterruptsEnabled to report.
    sim::needIoPrivilege("cli", 0);
    sim::interruptsOn = false;
}

void platformEnableInterrupts(void)
{
    sim::needIoPrivilege("sti", 0);
    sim::interruptsOn = true;
}

int simIoplLevel(void)
{
    return sim::ioplLevel;
}

int simInterruptsEnabled(void)
{
    return sim::interruptsOn ? 1 : 0;
}

// Counts distinct ports, not accesses.
unsigned simUnmodelledPortCount(void)
{
    return unsigned(sim::unmodelled.size());
}

uint16_t simLastUnmodelledPort(void)
{
    return sim::lastUnmodelled;
}

// Zero goes back to the machine's own limit. The running count is kept, so a lower limit can trip
// on the next read.
void simWatchdogSetLimit(uint32_t reads)
{
    sim::watch.limit = reads;
}

} // extern "C"
