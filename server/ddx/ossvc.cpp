// OSsvc: the one system-service entry of driver modules. Physical memory
// mappings are shared between callers through a 32-slot cache; the legacy
// window 0xA0000-0xFFFFF is mapped once and handed out without counting.
#include <errno.h>
#include <signal.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/select.h>
#include <sys/shm.h>
#include <sys/time.h>
#include <unistd.h>

#include "ddx/hw_services.h"
#include "platform/hw.h"
#include "vantor/hwio.h"
#include "vantor/os.h"

namespace {

// Carries out the hardware requests of driver modules behind a single numbered entry point. OSsvc
// first makes sure that physical memory is open and the legacy window mapped, then hands its
// untyped arguments to the helper for the code. All helpers share one state record, which holds
// the mapping slots, the SIGIO nesting, the service device and the real-mode context, so that
// repeated requests reuse what earlier ones built. Resetting that record makes the next call do
// the set-up afresh.
constexpr uint32_t kPage = 4096;
// The window ends at 0xA0000 + 0x60000 = 0x100000, the first megabyte's end.
constexpr uint32_t kWindowBase = 0xA0000, kWindowSize = 0x60000;
constexpr int kSlots = 32;

// One shared mapping. Callers that ask for the same base and rounded length get the same address,
// and count holds how many of them still use it.
struct MapSlot {
    uint32_t base;
    uint32_t length; // a multiple of 4096
    uint8_t *address;
    uint32_t count;  // 0: free
};

struct State {
    bool setUp = false;
    uint8_t *window = nullptr;
    MapSlot slots[kSlots] = {};
    int sigioDepth = 0;
    // Meaningful only while sigioDepth is above 0.
    sigset_t sigioSaved;
    int serviceDevice = -1;
    uint8_t *serviceMemory = nullptr;
    uint32_t serviceLength = 0;
    bool biosReady = false;
    uintptr_t realMode = 0;
    PlatformVm86Context bios = {};
} state;

// Every page is read once so that the mapping is present before a driver
// polls through it. The read goes through the register accessor: the
// mapping may hold a board's registers.
void touchPages(const uint8_t *p, uint32_t length)
{
    for (uint32_t off = 0; off < length; off += kPage)
        (void)mminb(p + off);
}

// The flag is set at the end, after the point where a failure to open memory is fatal. A failed
// window mapping isn't fatal and isn't tried again until a reset.
void setUp()
{
    if (state.setUp)
        return;
    if (platformMemOpen() != 0)
        FatalError("Couldn't open \"/dev/mem\"\n");
    platformMtrrOpen();
    void *w = platformMemMap(kWindowBase, kWindowSize);
    if (w) {
        state.window = static_cast<uint8_t *>(w);
        touchPages(state.window, kWindowSize);
    } else {
        // Requests inside the window then take the cache like any other.
        ErrorF("Couldn't map the legacy window: %s \n", strerror(errno));
    }
    state.setUp = true;
}

bool inWindow(uint64_t base, uint64_t size)
{
    // The sum is taken in 64 bits, so a base near 4 GB can't wrap around and seem to lie inside.
    return base >= kWindowBase && base + size <= uint64_t(kWindowBase) + kWindowSize;
}

unsigned long mapPhysical(void **out, uint32_t base, uint32_t size)
{
    if (!out)
        return 0;
    // Rounded up to whole pages in 64 bits: 5000 bytes become 8192, and 0xFFFFFFFF becomes
    // 0x100000000, which no longer fits a slot and is refused below.
    uint64_t length = (uint64_t(size) + kPage - 1) / kPage * kPage;
    // A request wholly inside the window takes no slot and no count, so drivers can map it as
    // often as they like. One that crosses an edge goes through the cache.
    if (state.window && size > 0 && inWindow(base, size)) {
        *out = state.window + (base - kWindowBase);
        return 1;
    }
    if (length == 0 || length > 0xFFFFFFFFull) {
        *out = nullptr;
        return 0;
    }
    for (int i = kSlots - 1; i >= 0; i--) {
        MapSlot &s = state.slots[i];
        // Only an exact match of base and length is shared; a range that lies within a larger
        // mapping gets a slot of its own.
        if (s.count && s.base == base && s.length == length) {
            s.count++;
            *out = s.address;
            return 1;
        }
    }
    int freeSlot = -1;
    for (int i = kSlots - 1; i >= 0 && freeSlot < 0; i--)
        if (!state.slots[i].count)
            freeSlot = i;
    // The slot is found before the mapping is made, so a full table leaves no mapping behind that
    // nobody could release.
    if (freeSlot < 0) {
        ErrorF("No free slot to map physical memory 0x%08x\n", unsigned(base));
        *out = nullptr;
        return 0;
    }
    void *p = platformMemMap(base, uint32_t(length));
    if (!p) {
        ErrorF("%s \n", strerror(errno));
        *out = nullptr;
        return 0;
    }
    MapSlot &s = state.slots[freeSlot];
    s.base = base;
    s.length = uint32_t(length);
    s.address = static_cast<uint8_t *>(p);
    s.count = 1;
    touchPages(s.address, s.length);
    *out = p;
    return 1;
}

void dropMapping(void *address, uint32_t size)
{
    auto *a = static_cast<uint8_t *>(address);
    // Window addresses were never counted, and the window must stay mapped for its other users, so
    // releasing one does nothing.
    if (state.window && a >= state.window && uint64_t(a - state.window) + size <= kWindowSize)
        return;
    for (int i = kSlots - 1; i >= 0; i--) {
        MapSlot &s = state.slots[i];
        if (s.count && s.address == a && s.length == size) {
            // The memory is unmapped only when the last user lets go; until then the others still
            // hold the same address.
            if (--s.count == 0) {
                platformMemUnmap(s.address, s.length);
                s = MapSlot{};
            }
            return;
        }
    }
}

// Uses select without descriptors as a timer. The time is split because the microsecond field must
// stay below one second: 2500000 becomes 2 s and 500000 us. After a signal the loop sleeps on for
// the rest.
void sleepMicroseconds(uint32_t us)
{
    struct timeval tv = {long(us / 1000000), long(us % 1000000)};
    // Linux select leaves the time not slept in tv.
    while (select(0, nullptr, nullptr, nullptr, &tv) < 0 && errno == EINTR) {
    }
}

// The return value is 1 in every case, so callers must look at the outputs: zero address and size
// mean failure. The address is handed over in 32 bits.
unsigned long attachShared(uint32_t *outAddress, uint32_t *outSize, int id, int readOnly)
{
    if (!outAddress || !outSize)
        return 1;
    void *p = shmat(id, nullptr, readOnly ? SHM_RDONLY : 0);
    struct shmid_ds ds;
    if (p == reinterpret_cast<void *>(-1) || shmctl(id, IPC_STAT, &ds) != 0) {
        // The segment may be attached while its size query failed; it is detached so that the
        // attachment doesn't outlive the reported failure.
        if (p != reinterpret_cast<void *>(-1))
            shmdt(p);
        *outAddress = 0;
        *outSize = 0;
        return 1;
    }
    *outAddress = uint32_t(reinterpret_cast<uintptr_t>(p));
    *outSize = uint32_t(ds.shm_segsz);
    return 1;
}

// Blocks may nest. Only the outermost one saves the signal mask: an inner save would record SIGIO
// as already blocked, and the last unblock would then leave it so.
void blockSigio()
{
    if (state.sigioDepth++ == 0) {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGIO);
        sigprocmask(SIG_BLOCK, &set, &state.sigioSaved);
    }
}

void unblockSigio()
{
    // An unblock without a block leaves the count at 0.
    if (state.sigioDepth == 0)
        return;
    if (--state.sigioDepth == 0)
        sigprocmask(SIG_SETMASK, &state.sigioSaved, nullptr);
}

bool makeBiosContext()
{
    // The real-mode memory is set up once and reused by later calls. The flag is set only on
    // success, so a failed attempt is repeated at the next BIOS call.
    if (state.biosReady)
        return true;
    if (platformRealModeMap(&state.realMode) != 0) {
        ErrorF("Couldn't set up the real-mode memory: %s\n", strerror(errno));
        return false;
    }
    platformIopl(3);
    PlatformVm86Context &c = state.bios;
    c = PlatformVm86Context{};
    // Segment values count in 16-byte units: code starts at linear 0xD00, and the stack top is
    // 0xE00 + 0x1FC = 0xFFC.
    c.regs.cs = 0x00D0;
    c.regs.eip = 0;
    c.regs.ss = 0x00E0;
    c.regs.esp = 0x01FC;
    c.regs.eflags = 0x180000; // VIF and VIP
    c.cpuType = 5;
    state.biosReady = true;
    return true;
}

// Runs one int 10h in virtual-8086 mode and copies the registers back. The result is 1 even when
// the call could not be made or broke off; the log tells those cases apart.
unsigned long videoBios(OSsvcBiosRegs *block)
{
    if (!block || !makeBiosContext())
        return 1;
    PlatformVm86Regs &r = state.bios.regs;
    r.eax = block->ax;
    r.ecx = block->cx;
    r.edx = block->dx;
    r.ebx = block->bx;
    r.esi = block->si;
    r.edi = block->di;
    // Segment 0x0200 is linear 0x2000, the address reported back as dataLinear, so a caller can
    // place data there for the BIOS to find through DS or ES.
    r.ds = r.es = 0x0200;
    r.fs = 0;
    // The previous call left its own instruction and stack pointers in the shared context, so both
    // are set anew each time.
    r.cs = 0x00D0;
    r.eip = 0;
    r.ss = 0x00E0;
    r.esp = 0x01FC;
    r.eflags = 0x180000;
    static constexpr uint8_t kCall[3] = {0xCD, 0x10, 0xF4}; // int 10h; hlt
    // The three bytes go to 0xD00, where CS:IP points. When the interrupt handler returns,
    // execution meets the hlt, which the emulator reports as DDX_VM86_HALTED, and that is the
    // normal way out of the loop.
    memcpy(reinterpret_cast<void *>(state.realMode + 0xD00), kCall, sizeof kCall);
    for (;;) {
        int result = platformVm86Enter(&state.bios);
        if (result < 0) {
            ErrorF("VM86 call failed: %s\n", strerror(errno));
            break;
        }
        // The low byte of the result says why virtual-8086 mode was left and the next byte carries
        // its argument: for int 10h the argument is 0x10, the vector to reflect.
        int kind = result & 0xFF, arg = (result >> 8) & 0xFF;
        if (kind == PLATFORM_VM86_UNKNOWN) {
            int e = ddxVm86Emulate(&r, state.realMode);
            if (e == DDX_VM86_HALTED)
                break;
            if (e == DDX_VM86_UNKNOWN) {
                // The kernel would hand the same instruction back forever.
                uint32_t lin = (uint32_t(r.cs) << 4) + (r.eip & 0xFFFF);
                // CS:IP can reach past the first megabyte, for example FFFF:FFFF is 0x10FFEF, so
                // the byte is fetched only below 0x100000 and shown as 00 otherwise.
                unsigned byte = lin < 0x100000 ? *reinterpret_cast<uint8_t *>(state.realMode + lin) : 0;
                ErrorF("VM86 unknown instruction %02x at %04x:%04x\n", byte, unsigned(r.cs), unsigned(r.eip));
                break;
            }
        } else if (kind == PLATFORM_VM86_INTx || kind == PLATFORM_VM86_TRAP)
            ddxVm86Reflect(&r, state.realMode, arg);
        else if (kind == PLATFORM_VM86_SIGNAL)
            ErrorF("VM86_SIGNAL %02x\n", unsigned(arg));
        else if (kind == PLATFORM_VM86_STI)
            ErrorF("VM86_STI\n");
        else if (kind == PLATFORM_VM86_PICRETURN)
            ErrorF("VM86_PICRETURN\n");
        else
            ErrorF("VM86_STATUS %08x\n", unsigned(result));
    }
    block->ax = uint16_t(r.eax);
    block->cx = uint16_t(r.ecx);
    block->dx = uint16_t(r.edx);
    block->bx = uint16_t(r.ebx);
    block->si = uint16_t(r.esi);
    block->di = uint16_t(r.edi);
    block->sp = uint16_t(r.esp);
    block->bp = uint16_t(r.ebp);
    block->ds = r.ds;
    block->es = r.es;
    block->flags = uint16_t(r.eflags);
    block->dataLinear = 0x2000;
    block->biosLinear = 0xC0000;
    return 1;
}

// Existing ranges that start within the new one are removed before it is added, so that an old
// type doesn't stand in its way. The result is 1 whether or not the new range was accepted.
unsigned long memoryType(uint32_t base, uint32_t size, uint32_t kind)
{
    uint64_t end = uint64_t(base) + size;
    // Registers are read in order until the first one that can't be read, with 64 as the upper
    // bound.
    for (int reg = 0; reg < 64; reg++) {
        PlatformMtrrEntry e;
        if (platformMtrrGet(reg, &e) != 0)
            break;
        if (e.size && e.base >= base && e.base <= end)
            platformMtrrDelete(&e);
    }
    // Kind 4 is passed on as type 1 and kind 8 as type 4; every other kind becomes type 0.
    PlatformMtrrEntry n = {base, size, kind == 4 ? 1u : kind == 8 ? 4u : 0u};
    platformMtrrAdd(&n);
    return 1;
}

// The device fills six 32-bit words: its 16-bit words 2 and 3 are the
// identity (word 3 the high half), 32-bit words 4 and 5 the offset and
// length of its memory.
bool serviceInfo(uint32_t record[6])
{
    return state.serviceDevice >= 0 && platformXsvcIoctl(state.serviceDevice, 0x80044700, record) == 0;
}

// The caller may pass null for any value it doesn't want. Nothing is written when the device is
// closed or refuses the request.
unsigned long serviceIdentity(uint32_t *identity, uint32_t *base, uint32_t *size)
{
    uint32_t record[6] = {};
    if (!serviceInfo(record))
        return 0;
    // 32-bit word 1 of the record covers the 16-bit words 2 and 3.
    if (identity)
        *identity = record[1];
    if (base)
        *base = record[4];
    if (size)
        *size = record[5];
    return 1;
}

// The first successful call maps the device's memory and later ones reuse the mapping; the value
// is sent to the device on every call. The address is stored in *out before that last request, so
// it can be set although the result is 0.
unsigned long serviceMemory(uint32_t value, void **out)
{
    if (state.serviceDevice < 0)
        return 0;
    if (!state.serviceMemory) {
        uint32_t record[6] = {};
        if (!serviceInfo(record))
            return 0;
        uint32_t memory[2] = {record[4], record[5]};
        // The device is told the process and the range before the mapping is made; if it refuses,
        // no mapping is attempted. The range's address travels in a 32-bit word.
        uint32_t announce[3] = {uint32_t(getpid()), 1, uint32_t(reinterpret_cast<uintptr_t>(memory))};
        if (platformXsvcIoctl(state.serviceDevice, 0x40044703, announce) != 0)
            return 0;
        void *p = platformXsvcMap(state.serviceDevice, record[4], record[5]);
        if (!p)
            return 0;
        state.serviceMemory = static_cast<uint8_t *>(p);
        state.serviceLength = record[5];
    }
    if (out)
        *out = state.serviceMemory;
    uint32_t v = value;
    return platformXsvcIoctl(state.serviceDevice, 0x40044704, &v) == 0 ? 1 : 0;
}

// The device takes page numbers, not bytes: address 0x12345000 with size 5000 becomes page 0x12345
// and a count of 2.
unsigned long servicePages(unsigned long request, uint32_t address, uint32_t size)
{
    if (state.serviceDevice < 0)
        return 0;
    uint32_t pages[2] = {address / kPage, uint32_t((uint64_t(size) + kPage - 1) / kPage)};
    return platformXsvcIoctl(state.serviceDevice, request, pages) == 0 ? 1 : 0;
}

} // namespace

// The meaning of a1 to a4 depends on the code, and pointers travel as unsigned long. An unknown
// code gives 0.
extern "C" unsigned long OSsvc(int code, unsigned long a1, unsigned long a2, unsigned long a3, unsigned long a4)
{
    setUp();
    switch (code) {
    case OSSVC_IOPL:
        platformIopl(3);
        return 1;
    case OSSVC_MAP:
        return mapPhysical(reinterpret_cast<void **>(a1), uint32_t(a2), uint32_t(a3));
    case OSSVC_UNMAP:
        dropMapping(reinterpret_cast<void *>(a1), uint32_t(a2));
        return 1;
    case OSSVC_SLEEP:
        sleepMicroseconds(uint32_t(a1));
        return 1;
    case OSSVC_STI:
        platformEnableInterrupts();
        return 1;
    case OSSVC_CLI:
        platformDisableInterrupts();
        return 1;
    case OSSVC_SHMAT:
        return attachShared(reinterpret_cast<uint32_t *>(a1), reinterpret_cast<uint32_t *>(a2), int(a3), int(a4));
    case OSSVC_SHMDT:
        shmdt(reinterpret_cast<void *>(a1));
        return 1;
    case OSSVC_BLOCK_SIGIO:
        blockSigio();
        return 1;
    case OSSVC_UNBLOCK_SIGIO:
        unblockSigio();
        return 1;
    case OSSVC_VIDEO_BIOS:
        return videoBios(reinterpret_cast<OSsvcBiosRegs *>(a1));
    case OSSVC_MEMORY_TYPE:
        return memoryType(uint32_t(a1), uint32_t(a2), uint32_t(a3));
    case OSSVC_XSVC_INFO:
        return serviceIdentity(reinterpret_cast<uint32_t *>(a1), reinterpret_cast<uint32_t *>(a2),
                               reinterpret_cast<uint32_t *>(a3));
    case OSSVC_XSVC_MEMORY:
        return serviceMemory(uint32_t(a1), reinterpret_cast<void **>(a2));
    case OSSVC_XSVC_PAGES_A:
        return servicePages(0x40044705, uint32_t(a1), uint32_t(a2));
    case OSSVC_XSVC_PAGES_B:
        return servicePages(0x40044706, uint32_t(a1), uint32_t(a2));
    }
    return 0;
}

// Works without the set-up that OSsvc does, since it needs only the open device.
extern "C" int ddxServiceNotice(unsigned long request)
{
    if (state.serviceDevice < 0)
        return 0;
    return platformXsvcIoctl(state.serviceDevice, request, nullptr) == 0 ? 1 : 0;
}

extern "C" void ddxOpenServiceDevice(void)
{
    if (state.serviceDevice < 0)
        state.serviceDevice = platformXsvcOpen();
}

extern "C" void ddxResetSigioBlock(void)
{
    state.sigioDepth = 0;
}

// Everything is released through the record first and the record is cleared last, because the
// addresses, lengths and saved signal mask needed for it live there.
extern "C" void ddxOSsvcReset(void)
{
    for (MapSlot &s : state.slots)
        if (s.count)
            platformMemUnmap(s.address, s.length);
    if (state.window)
        platformMemUnmap(state.window, kWindowSize);
    // A block still in force is lifted, since clearing the depth alone would leave SIGIO blocked
    // for good.
    if (state.sigioDepth)
        sigprocmask(SIG_SETMASK, &state.sigioSaved, nullptr);
    if (state.serviceMemory)
        munmap(state.serviceMemory, state.serviceLength);
    state = State{};
}
