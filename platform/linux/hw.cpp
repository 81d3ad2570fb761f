// The real machine's hardware: the processor's I/O instructions, the
// memory device, the kernel's MTRR and vm86 interfaces and the service
// device.
#include <asm/mtrr.h>
#include <asm/vm86.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/hw.h"
#include "platform/syspath.h"

namespace {

// Both descriptors are opened on first use and then kept. A failed open leaves -1 behind, so the
// next call tries again.
int memFd = -1;
int mtrrFd = -1;

int openSystem(const char *path, int flags)
{
    char buf[4096];
    const char *real = platformSystemPath(path, buf, sizeof buf);
    return real ? open(real, flags | O_CLOEXEC) : -1;
}

} // namespace

extern "C" {

int platformIopl(int level)
{
#ifdef SYS_iopl
    // Issued as a raw system call; where the architecture does not define it, callers get ENOSYS.
    return int(syscall(SYS_iopl, level));
#else
    errno = ENOSYS;
    return -1;
#endif
}

uint8_t platformInb(uint16_t port)
{
    uint8_t v;
    // "Nd" allows a constant port below 256 to be encoded in the instruction and otherwise puts it
    // in DX. Volatile keeps the read even if its result is unused, since reading a port can change
    // device state. Without I/O privilege the instruction faults instead of returning an error.
    __asm__ __volatile__("inb %w1, %b0" : "=a"(v) : "Nd"(port));
    return v;
}

uint16_t platformInw(uint16_t port)
{
    uint16_t v;
    __asm__ __volatile__("inw %w1, %w0" : "=a"(v) : "Nd"(port));
    return v;
}

uint32_t platformInl(uint16_t port)
{
    uint32_t v;
    __asm__ __volatile__("inl %w1, %0" : "=a"(v) : "Nd"(port));
    return v;
}

void platformOutb(uint16_t port, uint8_t value)
{
    __asm__ __volatile__("outb %b0, %w1" : : "a"(value), "Nd"(port));
}

void platformOutw(uint16_t port, uint16_t value)
{
    __asm__ __volatile__("outw %w0, %w1" : : "a"(value), "Nd"(port));
}

void platformOutl(uint16_t port, uint32_t value)
{
    __asm__ __volatile__("outl %0, %w1" : : "a"(value), "Nd"(port));
}

void platformDisableInterrupts(void)
{
    // The previous flag is not saved. Pairs therefore do not nest: the first
    // platformEnableInterrupts turns interrupts on again.
    __asm__ __volatile__("cli");
}

void platformEnableInterrupts(void)
{
    __asm__ __volatile__("sti");
}

int platformMemOpen(void)
{
    if (memFd < 0)
        memFd = openSystem("/dev/mem", O_RDWR);
    return memFd < 0 ? -1 : 0;
}

void *platformMemMap(uint32_t base, uint32_t length)
{
    if (platformMemOpen() != 0)
        return nullptr;
    // The base must be page-aligned or mmap refuses it. MAP_SHARED makes writes reach the physical
    // memory rather than a private copy.
    void *p = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, memFd, off_t(base));
    return p == MAP_FAILED ? nullptr : p;
}

int platformMemUnmap(void *address, uint32_t length)
{
    return munmap(address, length);
}

int platformMtrrOpen(void)
{
    if (mtrrFd < 0)
        mtrrFd = openSystem("/proc/mtrr", O_RDWR);
    return mtrrFd < 0 ? -1 : 0;
}

int platformMtrrGet(int reg, PlatformMtrrEntry *entry)
{
    struct mtrr_gentry g = {};
    g.regnum = unsigned(reg);
    // Unlike platformMemMap, the range calls do not open their device themselves; without an
    // earlier successful platformMtrrOpen they return -1.
    if (mtrrFd < 0 || ioctl(mtrrFd, MTRRIOC_GET_ENTRY, &g) != 0)
        return -1;
    entry->base = uint32_t(g.base);
    entry->size = g.size;
    entry->type = g.type;
    return 0;
}

int platformMtrrDelete(const PlatformMtrrEntry *entry)
{
    struct mtrr_sentry s = {};
    s.base = entry->base;
    s.size = entry->size;
    s.type = entry->type;
    return mtrrFd < 0 ? -1 : ioctl(mtrrFd, MTRRIOC_DEL_ENTRY, &s);
}

int platformMtrrAdd(const PlatformMtrrEntry *entry)
{
    struct mtrr_sentry s = {};
    s.base = entry->base;
    s.size = entry->size;
    s.type = entry->type;
    // The kernel drops ranges added through a descriptor when that descriptor is closed, so mtrrFd
    // has to stay open for them to last.
    return mtrrFd < 0 ? -1 : ioctl(mtrrFd, MTRRIOC_ADD_ENTRY, &s);
}

int platformXsvcOpen(void)
{
    return openSystem("/dev/xsvc", O_RDWR);
}

int platformXsvcIoctl(int handle, unsigned long request, void *arg)
{
    return ioctl(handle, request, arg);
}

void *platformXsvcMap(int handle, uint32_t offset, uint32_t length)
{
    void *p = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, handle, off_t(offset));
    return p == MAP_FAILED ? nullptr : p;
}

int platformRealModeMap(uintptr_t *base)
{
    // Set only after every step has succeeded. A call after a failure starts over, and MAP_FIXED
    // simply replaces whatever the earlier attempt mapped.
    static bool mapped = false;
    if (!mapped) {
        if (platformMemOpen() != 0)
            return -1;
        // With MAP_FIXED the null address really means linear 0, which the kernel grants only to
        // suitably privileged processes. From here on, null pointer accesses within the first 16
        // KB no longer fault.
        void *low = mmap(nullptr, 0x4000, PROT_READ | PROT_WRITE | PROT_EXEC,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
        if (low == MAP_FAILED)
            return -1;
        // Copies the interrupt vectors and BIOS data into the private pages, so real-mode code can
        // change them without touching physical memory. The remaining 8 KB stay zero.
        if (pread(memFd, low, 0x2000, 0) != 0x2000)
            return -1;
        // 0xA0000 + 0x60000 ends at 0x100000, the first megabyte's limit. Being shared, writes
        // here reach the adapter itself.
        void *adapter = mmap(reinterpret_cast<void *>(0xA0000), 0x60000, PROT_READ | PROT_WRITE | PROT_EXEC,
                             MAP_SHARED | MAP_FIXED, memFd, 0xA0000);
        if (adapter == MAP_FAILED)
            return -1;
        if (platformIopl(3) != 0)
            return -1;
        mapped = true;
    }
    *base = 0;
    return 0;
}

int platformVm86Enter(PlatformVm86Context *context)
{
    // VM86_ENTER takes the extended structure; fields not filled in below stay zero.
    struct vm86plus_struct v = {};
    const PlatformVm86Regs &r = context->regs;
    v.regs.eax = long(r.eax);
    v.regs.ebx = long(r.ebx);
    v.regs.ecx = long(r.ecx);
    v.regs.edx = long(r.edx);
    v.regs.esi = long(r.esi);
    v.regs.edi = long(r.edi);
    v.regs.ebp = long(r.ebp);
    v.regs.esp = long(r.esp);
    v.regs.eip = long(r.eip);
    v.regs.eflags = long(r.eflags);
    v.regs.cs = r.cs;
    v.regs.ss = r.ss;
    v.regs.ds = r.ds;
    v.regs.es = r.es;
    v.regs.fs = r.fs;
    v.regs.gs = r.gs;
    v.cpu_type = context->cpuType;
    // Both sides use one bit per interrupt in 32-bit words, so a plain copy works: interrupt 0x10
    // is bit 16 of word 0.
    memcpy(&v.int_revectored, context->revectored, sizeof v.int_revectored);
#ifdef SYS_vm86
    // The kernel's result already has the layout of the PLATFORM_VM86_ codes; a return for
    // interrupt 0x10 gives 0x1002.
    int result = int(syscall(SYS_vm86, VM86_ENTER, &v));
#else
    int result = -1;
    errno = ENOSYS;
#endif
    // Copied back whatever the result, since the caller needs the stopping point to resume. If the
    // system call is not available, the registers come back unchanged.
    PlatformVm86Regs &o = context->regs;
    o.eax = uint32_t(v.regs.eax);
    o.ebx = uint32_t(v.regs.ebx);
    o.ecx = uint32_t(v.regs.ecx);
    o.edx = uint32_t(v.regs.edx);
    o.esi = uint32_t(v.regs.esi);
    o.edi = uint32_t(v.regs.edi);
    o.ebp = uint32_t(v.regs.ebp);
    o.esp = uint32_t(v.regs.esp);
    o.eip = uint32_t(v.regs.eip);
    o.eflags = uint32_t(v.regs.eflags);
    o.cs = v.regs.cs;
    o.ss = v.regs.ss;
    o.ds = v.regs.ds;
    o.es = v.regs.es;
    o.fs = v.regs.fs;
    o.gs = v.regs.gs;
    return result;
}

} // extern "C"
