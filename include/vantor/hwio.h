// Hardware access for drivers and the device layer: port and memory-mapped
// register accessors, the system services (OSsvc) and PCI configuration.
//
// Drivers reach ports and registers only through these accessors. In the
// linux build the port accessors are the processor's in/out instructions
// and the memory-mapped ones volatile accesses; in the sim build both land
// on the board models of the simulated machine. A loaded module imports
// every name here through the loader's export table, so the same module
// object runs in both builds. The frame buffer itself is plain memory.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Ports are 16-bit numbers; values are the low 8, 16 or 32 bits.
unsigned int inb(unsigned int port);
unsigned int inw(unsigned int port);
unsigned int inl(unsigned int port);
void outb(unsigned int port, unsigned int value);
void outw(unsigned int port, unsigned int value);
void outl(unsigned int port, unsigned int value);

// Memory-mapped registers at an address inside a mapping made by OSsvc
// code 2.
#if defined(VANTOR_PLATFORM_SIM)
unsigned int mminb(const volatile void *address);
unsigned int mminw(const volatile void *address);
unsigned int mminl(const volatile void *address);
void mmoutb(volatile void *address, unsigned int value);
void mmoutw(volatile void *address, unsigned int value);
void mmoutl(volatile void *address, unsigned int value);
// The process address of a real-mode linear address (below 0x110000)
// that a video BIOS call hands back; null before the first call.
void *simRealModeAddress(uint32_t linear);
static inline void *hwioRealMode(uint32_t linear)
{
    return simRealModeAddress(linear);
}
#else
static inline unsigned int mminb(const volatile void *a)
{
    return *static_cast<const volatile uint8_t *>(a);
}
static inline unsigned int mminw(const volatile void *a)
{
    return *static_cast<const volatile uint16_t *>(a);
}
static inline unsigned int mminl(const volatile void *a)
{
    return *static_cast<const volatile uint32_t *>(a);
}
static inline void mmoutb(volatile void *a, unsigned int v)
{
    *static_cast<volatile uint8_t *>(a) = static_cast<uint8_t>(v);
}
static inline void mmoutw(volatile void *a, unsigned int v)
{
    *static_cast<volatile uint16_t *>(a) = static_cast<uint16_t>(v);
}
static inline void mmoutl(volatile void *a, unsigned int v)
{
    *static_cast<volatile uint32_t *>(a) = v;
}
// Low memory and the adapter area are mapped at their linear addresses.
static inline void *hwioRealMode(uint32_t linear)
{
    return reinterpret_cast<void *>(static_cast<uintptr_t>(linear));
}
#endif

// System services: code and up to four arguments; 1 for success, 0 for
// failure or an unknown code.
enum {
    OSSVC_IOPL = 1,          // I/O privilege level 3
    OSSVC_MAP = 2,           // out address (void **), physical base, size
    OSSVC_UNMAP = 3,         // address, page-rounded size
    OSSVC_SLEEP = 4,         // microseconds
    OSSVC_STI = 5,           // enable interrupts
    OSSVC_CLI = 6,           // disable interrupts
    OSSVC_SHMAT = 7,         // out address, out size, segment ID, read-only flag
    OSSVC_SHMDT = 8,         // address
    OSSVC_BLOCK_SIGIO = 9,   // nests
    OSSVC_UNBLOCK_SIGIO = 10,
    OSSVC_VIDEO_BIOS = 24,   // OSsvcBiosRegs *
    OSSVC_MEMORY_TYPE = 25,  // physical base, size, kind (4 write-combining, 8 write-through)
    OSSVC_XSVC_INFO = 26,    // out identity, out base, out size
    OSSVC_XSVC_MEMORY = 27,  // value, out address
    OSSVC_XSVC_PAGES_A = 28, // address, size
    OSSVC_XSVC_PAGES_B = 29, // address, size
};
unsigned long OSsvc(int code, unsigned long a1, unsigned long a2, unsigned long a3, unsigned long a4);

// The register block of OSsvc code 24. On entry ax to di; on return every
// 16-bit register, then the linear address of the data segment (where
// buffers addressed through DS or ES go; 8192 bytes) and of the video BIOS.
typedef struct OSsvcBiosRegs {
    uint16_t ax, cx, dx, bx, si, di, sp, bp, ds, es, flags;
    uint16_t pad;
    uint32_t dataLinear;
    uint32_t biosLinear;
} OSsvcBiosRegs;
#ifdef __cplusplus
static_assert(sizeof(OSsvcBiosRegs) == 32 && offsetof(OSsvcBiosRegs, dataLinear) == 24, "register block layout");
#endif

// PCI configuration. A handle is 0x80000000 | bus << 8 | function << 5 |
// device; PCI_START begins a search, PCI_NONE means nothing was found.
enum : unsigned long { PCI_START = 0x80000000UL, PCI_NONE = 0x80010000UL, PCI_LIST_END = 0xFFFFFFFFUL };
// The handle of the console's board, found by the first search; 0 when
// none.
extern unsigned long PCIDefaultInstance;
// The next board after previous of the vendor (any device when list is
// null, else one of the IDs of the list ended by PCI_LIST_END); vendor
// 0xFFFF gives PCIDefaultInstance.
unsigned long PCIFindDevice(unsigned long previous, unsigned long vendor, const unsigned long *list);
// 32-bit configuration register at offset (a multiple of 4); all ones
// without PCI.
unsigned long PCIReadConfig(unsigned long handle, unsigned long offset);
void PCIWriteConfig(unsigned long handle, unsigned long offset, unsigned long value);
// Mode 0 turns the board's I/O and memory decoding off, another mode on;
// mode -1 means the default board whatever the handle. screen is unused.
struct ScreenRecord;
void PCISetInstance(struct ScreenRecord *screen, int mode, unsigned long handle);
// Binds the board to a driver record: its pciInstance becomes handle and
// its SetInstance slot PCISetInstance; the default board's decoding goes
// off, this board's on, and its VGA is woken up.
struct DDXScreenPrivateRec;
void PCIRegisterInstance(struct DDXScreenPrivateRec *record, unsigned long handle);

#ifdef __cplusplus
}
#endif
