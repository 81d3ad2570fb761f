// Device-layer internals of the system services, PCI access, virtual-8086
// calls and the VGA text save.
#pragma once

#include <stdint.h>

#include "platform/hw.h"

#ifdef __cplusplus
extern "C" {
#endif

// Opens the service device "/dev/xsvc" unless it is open already; a
// failure is silent (its services then report failure).
void ddxOpenServiceDevice(void);
// Sends a request without argument to the service device when it is open
// (the display-taken notice 0x4701, the display-given-up notice 0x4702);
// 1 when it was accepted.
int ddxServiceNotice(unsigned long request);
// The nesting count of the SIGIO block back to 0 (each input set-up).
void ddxResetSigioBlock(void);
// Drops every mapping, the service device and the one-time set-up, so
// that the next call starts on the machine as it is now.
void ddxOSsvcReset(void);
// Forgets the PCI scan and PCIDefaultInstance.
void ddxPCIReset(void);

int ddxSaveTextScreen(void);
int ddxRestoreTextScreen(void);

// The instruction decoder of video BIOS calls: carries out the I/O
// instruction at CS:IP of the real-mode space at base (IN, OUT, INS,
// OUTS with their prefixes) and steps over it.
enum { DDX_VM86_STEPPED = 0, DDX_VM86_HALTED = 1, DDX_VM86_UNKNOWN = 2 };
int ddxVm86Emulate(PlatformVm86Regs *regs, uintptr_t base);
// Reflects software interrupt n through the real-mode vector table.
void ddxVm86Reflect(PlatformVm86Regs *regs, uintptr_t base, int n);

#ifdef __cplusplus
}
#endif
