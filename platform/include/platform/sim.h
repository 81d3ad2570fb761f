// The simulated machine as seen by tests and tools (sim build only).
//
// The machine is read from the file named by VANTOR_SIM_MACHINE on the
// first hardware access (an empty machine with a standard VGA when the
// variable is unset); docs/sim-machine.md describes the file. Its shared
// state lives in files under $VANTOR_SIM_ROOT/dev/shm/vantor-sim/ so that
// tools such as fbsnap can read a running board.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Replaces the current machine by the one in path (null: the empty
// machine). 0 on success; -1 after a message naming file and line.
int simMachineLoad(const char *path);

// Installs the system-call filter that refuses iopl, ioperm, vm86old and
// vm86 with EPERM. Every program linked with the sim platform runs it
// before main; 0 on success.
int platformSimInstallSyscallFilter(void);

// Simulated processor state.
int simIoplLevel(void);
int simInterruptsEnabled(void);

// Ports that no model answers: how many distinct ones were touched, and
// the last one.
unsigned simUnmodelledPortCount(void);
uint16_t simLastUnmodelledPort(void);

// Reads of one port or register in a row, with no write anywhere in
// between, after which the watchdog ends the process with a message.
void simWatchdogSetLimit(uint32_t reads);

// The standard VGA register file.
typedef struct SimVgaState {
    uint8_t misc;
    uint8_t seqIndex, seq[256];
    uint8_t crtcIndex, crtc[256];
    uint8_t gfxIndex, gfx[256];
    uint8_t attrIndex, attr[32];
    uint8_t attrFlipFlop; // 0: next write to 0x3C0 is an index, 1: data
    uint8_t pelMask;
    uint8_t dacIndex, dacReading, dacComponent;
    uint8_t dac[768];
    uint8_t subsystem46E8, subsystem102, subsystem3C3;
} SimVgaState;
SimVgaState *simVga(void);

// The legacy window (physical 0xA0000-0xFFFFF) and VGA plane 2 as the
// machine holds them, whatever view the registers select.
uint8_t *simLegacyMemory(void); // 0x60000 bytes
uint8_t *simVgaPlane2(void);    // 0x10000 bytes
// 1 while 0xA0000-0xAFFFF shows plane 2, 0 for the odd/even text view.
int simVgaPlane2Selected(void);

// MTRR registers and the service device, for inspection.
int simMtrrCount(void);
typedef struct SimXsvcRequest {
    unsigned long request;
    uint32_t words[4];
} SimXsvcRequest;
int simXsvcRequestCount(void);
const SimXsvcRequest *simXsvcRequest(int i);

// The test board. Register block offsets (32-bit registers), reached
// through the memory BAR 1 or through the I/O BAR 2 (port +0: register
// offset, port +4: data).
enum {
    TESTBOARD_ID = 0x000,        // read-only: TESTBOARD_ID_VALUE
    TESTBOARD_CONTROL = 0x004,   // bit 0: graphics display on
    TESTBOARD_MODE = 0x008,      // visible width | height << 16
    TESTBOARD_START = 0x00C,     // byte offset of the first visible pixel
    TESTBOARD_PITCH = 0x010,     // bytes from one line to the next
    TESTBOARD_DEPTH = 0x014,     // bits per pixel: 8, 16 or 32
    TESTBOARD_POWER = 0x018,     // 0 on, 1 standby, 2 suspend, 3 off
    TESTBOARD_STATUS = 0x01C,    // read-only: bit 0 vertical blank, toggles per read
    TESTBOARD_VRAM_SIZE = 0x020, // read-only: bytes of video memory
    TESTBOARD_LUT_INDEX = 0x024, // next lookup-table entry for LUT_DATA
    TESTBOARD_LUT_DATA = 0x028,  // 0x00RRGGBB; each access moves the index on
    TESTBOARD_LUT = 0x400,       // 256 entries of 0x00RRGGBB
    TESTBOARD_REGS_SIZE = 0x1000,
    TESTBOARD_IO_SIZE = 16,
};
enum { TESTBOARD_ID_VALUE = 0x54420001 };

typedef struct SimTestBoardRegs {
    uint32_t id, control, mode, start, pitch, depth, power, status, vramSize, lutIndex;
    uint32_t lut[256];
} SimTestBoardRegs;

// A board's shared state, mapped from its files (by name, as the machine
// file names it). Works from another process while the board runs.
typedef struct SimBoardView {
    const SimTestBoardRegs *regs;
    const uint8_t *vram;
    uint32_t vramSize;
} SimBoardView;
int simBoardOpen(const char *name, SimBoardView *view);
void simBoardClose(SimBoardView *view);

#ifdef __cplusplus
}
#endif
