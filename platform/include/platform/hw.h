// The hardware under the device layer: I/O privilege, ports and the
// interrupt flag, physical memory, memory type ranges, the service device
// and virtual-8086 calls.
//
// The linux backend reaches the real machine; the sim backend reaches the
// simulated machine described by VANTOR_SIM_MACHINE. The device layer never
// issues the instructions or opens the devices itself.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// I/O privilege level (0 to 3). 0 on success, -1 with errno set.
int platformIopl(int level);

// Port I/O: 8, 16 or 32 bits. Ports are 16-bit numbers.
uint8_t platformInb(uint16_t port);
uint16_t platformInw(uint16_t port);
uint32_t platformInl(uint16_t port);
void platformOutb(uint16_t port, uint8_t value);
void platformOutw(uint16_t port, uint16_t value);
void platformOutl(uint16_t port, uint32_t value);

// The processor's interrupt flag; both need I/O privilege level 3.
void platformDisableInterrupts(void);
void platformEnableInterrupts(void);

// Physical memory. platformMemOpen opens the memory device once (0, or -1
// with errno set). platformMemMap maps length bytes (a multiple of 4096)
// of physical memory at base, shared, readable and writable; null with
// errno set on failure. platformMemUnmap removes a mapping made by it.
int platformMemOpen(void);
void *platformMemMap(uint32_t base, uint32_t length);
int platformMemUnmap(void *address, uint32_t length);

// Memory type range registers. Types: 0 uncachable, 1 write-combining,
// 4 write-through. platformMtrrOpen gives 0 when the interface is there.
typedef struct PlatformMtrrEntry {
    uint32_t base;
    uint32_t size;
    uint32_t type;
} PlatformMtrrEntry;
int platformMtrrOpen(void);
// Entry number reg (0 and up); 0 when read, -1 when there is no such
// register. An entry of size 0 is an unused register.
int platformMtrrGet(int reg, PlatformMtrrEntry *entry);
int platformMtrrDelete(const PlatformMtrrEntry *entry);
int platformMtrrAdd(const PlatformMtrrEntry *entry);

// The service device "/dev/xsvc". Open gives a handle or -1; the request
// codes and their records are the device's own.
int platformXsvcOpen(void);
int platformXsvcIoctl(int handle, unsigned long request, void *arg);
void *platformXsvcMap(int handle, uint32_t offset, uint32_t length);

// Virtual-8086 mode.
typedef struct PlatformVm86Regs {
    uint32_t eax, ebx, ecx, edx, esi, edi, ebp, esp;
    uint32_t eip, eflags;
    uint16_t cs, ss, ds, es, fs, gs;
} PlatformVm86Regs;

// The real-mode context of one call: registers, the processor type and
// the revectored software interrupts (bit n set: the call returns on
// interrupt n instead of reflecting it).
typedef struct PlatformVm86Context {
    PlatformVm86Regs regs;
    uint32_t cpuType;
    uint32_t revectored[8];
} PlatformVm86Context;

// Result codes of platformVm86Enter: the low byte is the kind, the next
// byte its argument (the interrupt number, the signal).
enum {
    PLATFORM_VM86_SIGNAL = 0,
    PLATFORM_VM86_UNKNOWN = 1,
    PLATFORM_VM86_INTx = 2,
    PLATFORM_VM86_STI = 3,
    PLATFORM_VM86_PICRETURN = 4,
    PLATFORM_VM86_TRAP = 6,
};

// Makes the first megabyte of real-mode memory reachable: 16 KB of private
// memory at linear 0 (its first 8 KB a copy of physical 0 to 0x1FFF) and
// physical 0xA0000 to 0xFFFFF shared at linear 0xA0000. *base receives the
// process address of linear 0 (0 on the real machine, where both spaces
// coincide). Done once; 0 on success, -1 on failure.
int platformRealModeMap(uintptr_t *base);

// Runs the context in virtual-8086 mode until something needs the caller;
// the context holds the registers at that point. Returns the result code.
int platformVm86Enter(PlatformVm86Context *context);

#ifdef __cplusplus
}
#endif
