// The simulated machine's parts and how they meet.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "platform/hw.h"
#include "platform/sim.h"

namespace sim {

// A shared-memory file of the machine, mapped in this process.
struct SharedFile {
    std::string path;
    int fd = -1;
    uint8_t *data = nullptr;
    uint32_t size = 0;
};
// Opens (creating when missing) the state file name of size bytes; fresh
// is set when the file was created or had another size.
bool openShared(SharedFile &file, const std::string &name, uint32_t size, bool *fresh);
void closeShared(SharedFile &file);
// Directory of the shared files; empty when VANTOR_SIM_ROOT is not usable.
std::string sharedDir();

struct Bar {
    uint32_t value = 0; // the register as programmed (address and flag bits)
    uint32_t size = 0;  // 0: not implemented
    bool io = false;
    bool prefetch = false;
};

struct PciFunction {
    int bus = 0, device = 0, function = 0;
    uint8_t config[256] = {};
    Bar bars[6];
    bool mirror = false; // the device ignores the function number
    int board = -1;      // index into Machine::boards
};

struct TestBoard {
    std::string name;
    uint32_t vramSize = 4u << 20;
    int pci = -1; // index into Machine::pci
    SharedFile vram;
    SharedFile regsFile;
    SimTestBoardRegs *regs = nullptr;
    uint32_t ioIndex = 0;
};

struct Xsvc {
    bool present = false;
    uint32_t identity = 0;
    uint32_t memOffset = 0;
    uint32_t memSize = 0;
    SharedFile memory;
    std::vector<SimXsvcRequest> requests;
};

// A scripted byte port of an ISA chip: reads give value; writes change the
// bits of writable.
struct IsaPort {
    uint16_t port = 0;
    uint8_t value = 0;
    uint8_t writable = 0;
};

// Text placed in the video BIOS image at an offset from 0xC0000.
struct BiosString {
    uint32_t offset = 0;
    std::string text;
};

struct Machine {
    std::string file;
    int mechanism = 0; // 0 none, 1, 2
    bool mechanismGiven = false;
    std::vector<PciFunction> pci;
    std::vector<TestBoard> boards;
    bool vga = true;
    uint8_t vgaMisc = 0x67;
    Xsvc xsvc;
    std::vector<PlatformMtrrEntry> mtrr; // size 0: unused register
    uint32_t watchdog = 1000000;
    bool bios = true;
    std::vector<IsaPort> isaPorts;
    std::vector<BiosString> biosStrings;
    // Configuration mechanism state.
    uint32_t cf8 = 0;   // mechanism 1 address register
    uint8_t cse = 0;    // mechanism 2 enable register
    uint8_t forward = 0;
    SharedFile lowmem;  // physical 0x00000-0x9FFFF
    SharedFile legacy;  // physical 0xA0000-0xFFFFF
    SharedFile plane2;  // VGA plane 2, 64 KB
};

Machine &machine();
// Loads VANTOR_SIM_MACHINE when nothing is loaded yet.
void ensureMachine();

// Ports.
void logUnmodelled(uint16_t port, bool write);
void watchRead(uint32_t where, uint32_t value, const char *kind);
void watchWrite();
void needIoPrivilege(const char *what, uint32_t where);

// Device models: each answers the ports it decodes (true) or leaves them.
bool pciPortIo(uint16_t port, int size, uint32_t *value, bool write);
bool vgaPortIo(uint16_t port, int size, uint32_t *value, bool write);
bool boardPortIo(uint16_t port, int size, uint32_t *value, bool write);
bool isaPortIo(uint16_t port, int size, uint32_t *value, bool write);
// Memory-mapped registers at physical address phys.
bool boardMmio(uint32_t phys, int size, uint32_t *value, bool write);
// The board's memory BAR that phys lies in: its file and offset.
bool boardMemory(uint32_t phys, SharedFile **file, uint32_t *offset);

PciFunction *pciFind(int bus, int device, int function);
uint32_t pciRead32(PciFunction &f, int reg);
void pciWrite(PciFunction &f, int reg, int size, uint32_t value);

void vgaReset(Machine &m, bool freshMemory);
// Re-maps the plane-2 part of every legacy-window mapping after a
// sequencer or graphics register change.
void vgaViewChanged();
bool vgaPlane2View();

// Physical memory mappings made in this process.
struct Mapping {
    uint8_t *address;
    uint32_t base;
    uint32_t length;
};
std::vector<Mapping> &mappings();
void remapLegacyView();
void dropMappings();

void boardsOpen(Machine &m);
void boardsClose(Machine &m);
void xsvcOpenFiles(Machine &m);

// BIOS model: fills low memory and ROM.
void biosInstall(Machine &m);
bool biosCall(int function, PlatformVm86Regs &regs, uint8_t *mem);

} // namespace sim
