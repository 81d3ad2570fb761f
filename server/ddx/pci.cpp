// PCI access for drivers: configuration cycles through the host bridge's
// ports (mechanism 1 or 2), the one bus scan that finds the console's
// board, searches by vendor and device, and switching the board whose
// legacy VGA decoding is on.
#include <stdint.h>

#include <array>

#include "ddx/hw_services.h"
#include "platform/hw.h"
#include "vantor/ddx_screen.h"
#include "vantor/hwio.h"
#include "vantor/os.h"

extern "C" {
// Finds PCI boards and controls which one answers at the legacy VGA addresses. The first
// PCIFindDevice call works out how configuration space is reached, walks the buses and keeps a
// list that later searches use without touching the hardware. That call has to come first: until
// it has run, the access mechanism is unknown and configuration reads return all ones. This
// variable holds the display board found already decoding I/O and memory, or 0 if there was none.
unsigned long PCIDefaultInstance = 0;
}

namespace {

struct Found {
    uint32_t handle;
    uint32_t id; // configuration register 0: device << 16 | vendor
};

// The scan raises maxBus while it runs, and devices drops to 16 under mechanism 2.
struct Bus {
    int mechanism = -1; // -1 unknown, 0 none, 1 or 2
    int maxBus = 0;
    int hostBridges = 0;
    int devices = 32;
    uint32_t defaultId = 0;
    // Every function the scan visited, in bus, device, function order.
    Found *found = nullptr;
    int count = 0;
    int capacity = 0;
} bus;

int busOf(uint32_t h)
{
    return int(h >> 8) & 0xFF;
}

int functionOf(uint32_t h)
{
    return int(h >> 5) & 7;
}

int deviceOf(uint32_t h)
{
    return int(h) & 0x1F;
}

// Packs an address into one value: bus 1, device 2, function 3 gives 0x80000162. The upper half is
// 0x8000 for every bus up to 255, which PCISetInstance uses to recognise a handle.
uint32_t makeHandle(int b, int d, int f)
{
    return 0x80000000u | uint32_t(b) << 8 | uint32_t(f) << 5 | uint32_t(d);
}

// One configuration cycle, with interrupts off so that the two port
// accesses stay together.
uint32_t configCycle(uint32_t handle, uint32_t offset, bool write, uint32_t value)
{
    // Accesses are whole 32-bit registers, so the two low offset bits are dropped: offset 6 reads
    // the register at 4.
    uint32_t reg = offset & 0xFC;
    int b = busOf(handle), d = deviceOf(handle), f = functionOf(handle);
    // All ones is also what a read of an absent device gives, so a cycle that can't be made looks
    // like an empty slot.
    uint32_t result = 0xFFFFFFFF;
    if (bus.mechanism == 1) {
        OSsvc(OSSVC_CLI, 0, 0, 0, 0);
        // The address port takes another layout than the handle: bus 1, device 2, function 3,
        // register 4 becomes 0x80011304.
        platformOutl(0xCF8, 0x80000000u | uint32_t(b) << 16 | uint32_t(d) << 11 | uint32_t(f) << 8 | reg);
        if (write)
            platformOutl(0xCFC, value);
        else
            result = platformInl(0xCFC);
        OSsvc(OSSVC_STI, 0, 0, 0, 0);
    } else if (bus.mechanism == 2) {
        // Mechanism 2 has only four bits for the device. This return comes before interrupts are
        // switched off.
        if (d > 15)
            return result;
        OSsvc(OSSVC_CLI, 0, 0, 0, 0);
        platformOutb(0xCF8, uint8_t((f << 1) | 0x80));
        platformOutb(0xCFA, uint8_t(b));
        // The device and register form the port itself, 0xC204 for device 2 and register 4, while
        // function and bus were selected through the two ports above.
        uint16_t port = uint16_t(0xC000 | d << 8 | reg);
        if (write)
            platformOutl(port, value);
        else
            result = platformInl(port);
        // Zero closes the configuration window, so that ports from 0xC000 up reach ordinary
        // devices again.
        platformOutb(0xCF8, 0);
        platformOutb(0xCFA, 0);
        OSsvc(OSSVC_STI, 0, 0, 0, 0);
    }
    return result;
}

uint32_t readConfig(uint32_t handle, uint32_t offset)
{
    return configCycle(handle, offset, false, 0);
}

void detectMechanism()
{
    // Port access must be granted before the first read below.
    OSsvc(OSSVC_IOPL, 0, 0, 0, 0);
    uint32_t saved = platformInl(0xCF8);
    platformOutl(0xCF8, 0x80000000u);
    // A byte write tells the mechanisms apart. Under mechanism 1 the address register answers
    // 32-bit accesses, so the value reads back as 0x80000000, or as 0x8000000C where the byte got
    // in but its two low bits read as zero. Under mechanism 2 the port is a byte register and
    // returns 0x0E.
    platformOutb(0xCF8, 0x0E);
    uint32_t wide = platformInl(0xCF8);
    uint8_t narrow = platformInb(0xCF8);
    platformOutl(0xCF8, saved);
    if (wide == 0x80000000u || wide == 0x8000000Cu) {
        bus.mechanism = 1;
        bus.devices = 32;
    } else if (narrow == 0x0E) {
        bus.mechanism = 2;
        bus.devices = 16;
    } else
        bus.mechanism = 0;
}

// Class 0 with subclass 1 is the code for VGA boards from before class 3 existed.
bool isDisplay(uint32_t classReg)
{
    uint32_t cls = classReg >> 24, sub = (classReg >> 16) & 0xFF;
    return (cls == 0x00 && sub == 0x01) || (cls == 0x03 && (sub == 0x00 || sub == 0x01));
}

void visit(uint32_t handle, uint32_t id)
{
    uint32_t classReg = readConfig(handle, 0x08);
    uint32_t cls = classReg >> 24, sub = (classReg >> 16) & 0xFF;
    if (cls == 0x06 && sub == 0x00) {
        // The first host bridge belongs to bus 0, which is scanned anyway; each further one adds a
        // bus, as does every PCI-to-PCI bridge below.
        if (++bus.hostBridges >= 2 && bus.maxBus < 255)
            bus.maxBus++;
    } else if (cls == 0x06 && sub == 0x04) {
        if (bus.maxBus < 255)
            bus.maxBus++;
    } else if (isDisplay(classReg) && !PCIDefaultInstance) {
        uint32_t command = readConfig(handle, 0x04);
        // Bits 0 and 1 enable I/O and memory decoding. The first display board with both on is
        // taken as the console's; one that is switched off isn't chosen.
        if ((command & 3) == 3) {
            PCIDefaultInstance = handle;
            bus.defaultId = id;
        }
    }
    if (bus.count == bus.capacity) {
        int grown = bus.capacity ? bus.capacity * 2 : 32;
        // The list grows from 32 by doubling. If that fails, the function is left out of the list,
        // but the bus count and default board found above still stand.
        auto *p = static_cast<Found *>(Xrealloc(bus.found, long(sizeof(Found)) * grown));
        if (!p) {
            ErrorF("No memory for the PCI device list\n");
            return;
        }
        bus.found = p;
        bus.capacity = grown;
    }
    bus.found[bus.count++] = {handle, id};
}

void scan()
{
    detectMechanism();
    // maxBus is read again on each round, so a bridge found on bus 0 extends the loop to the bus
    // behind it.
    for (int b = 0; bus.mechanism > 0 && b <= bus.maxBus; b++) {
        for (int d = 0; d < bus.devices; d++) {
            uint32_t h0 = makeHandle(b, d, 0);
            uint32_t id0 = readConfig(h0, 0);
            if ((id0 & 0xFFFF) == 0xFFFF)
                continue;
            visit(h0, id0);
            uint32_t header = (readConfig(h0, 0x0C) >> 16) & 0xFF;
            std::array<uint32_t, 8> ids = {id0};
            // A device with one function may ignore the function number and answer alike for all
            // eight. If the multi-function bit is clear and every identity equals the first, the
            // rest are echoes and aren't listed.
            bool mirrors = !(header & 0x80);
            for (int f = 1; f < 8; f++) {
                ids[size_t(f)] = readConfig(makeHandle(b, d, f), 0);
                if (ids[size_t(f)] != id0)
                    mirrors = false;
            }
            if (mirrors)
                continue;
            for (int f = 1; f < 8; f++) {
                if ((ids[size_t(f)] & 0xFFFF) == 0xFFFF)
                    break;
                visit(makeHandle(b, d, f), ids[size_t(f)]);
            }
        }
    }
    ErrorF("PCI (#%d/%d, %08x)\n", bus.mechanism, bus.maxBus, unsigned(PCIDefaultInstance));
}

// A null list accepts every device of the vendor.
bool matches(uint32_t id, unsigned long vendor, const unsigned long *list)
{
    if ((id & 0xFFFF) != (vendor & 0xFFFF))
        return false;
    if (!list)
        return true;
    // The list is bounded by its terminator; a device ID is 16 bits.
    for (const unsigned long *p = list; *p != PCI_LIST_END; p++)
        if ((*p & 0xFFFF) == (id >> 16))
            return true;
    return false;
}

} // namespace

// Returns the default board first if it matches, then the others in scan order. With A, D and B
// found and D the default, passing each result back in gives D, A, B and then PCI_NONE.
extern "C" unsigned long PCIFindDevice(unsigned long previous, unsigned long vendor, const unsigned long *list)
{
    if (bus.mechanism < 0)
        scan();
    // Vendor 0xFFFF asks for the default board itself and is answered even when no PCI was found,
    // then with 0.
    if (vendor == 0xFFFF)
        return PCIDefaultInstance;
    if (bus.mechanism == 0)
        return PCI_NONE;
    if (previous == PCI_START && PCIDefaultInstance && matches(bus.defaultId, vendor, list))
        return PCIDefaultInstance;
    int from = 0;
    // After the default board the search starts at the beginning, since D may stand anywhere in
    // the list. An unknown previous handle leaves from at the end, so nothing is found.
    if (previous != PCI_START && previous != PCIDefaultInstance) {
        from = bus.count;
        for (int i = 0; i < bus.count; i++)
            if (bus.found[i].handle == previous) {
                from = i + 1;
                break;
            }
    }
    for (int i = from; i < bus.count; i++) {
        const Found &f = bus.found[i];
        // The default board was offered at the start of the search, so it is skipped here and not
        // returned twice.
        if (f.handle == PCIDefaultInstance)
            continue;
        if (matches(f.id, vendor, list))
            return f.handle;
    }
    return PCI_NONE;
}

extern "C" unsigned long PCIReadConfig(unsigned long handle, unsigned long offset)
{
    return configCycle(uint32_t(handle), uint32_t(offset & 0xFF), false, 0);
}

extern "C" void PCIWriteConfig(unsigned long handle, unsigned long offset, unsigned long value)
{
    configCycle(uint32_t(handle), uint32_t(offset & 0xFF), true, uint32_t(value));
}

extern "C" void PCISetInstance(struct ScreenRecord *screen, int mode, unsigned long handle)
{
    (void)screen;
    // Mode -1 switches the default board on, whatever handle was passed. It doesn't switch another
    // one off; the caller does that first.
    if (mode == -1)
        handle = PCIDefaultInstance;
    // Ignores values that aren't handles, such as a default instance of 0.
    if ((handle >> 16) != 0x8000)
        return;
    uint32_t command = configCycle(uint32_t(handle), 0x04, false, 0);
    // Mode 0 clears I/O and memory decoding, any other mode sets both: 0x0107 becomes 0x0104 and
    // back.
    command = mode == 0 ? command & ~3u : command | 3u;
    configCycle(uint32_t(handle), 0x04, true, command);
}

// Called with the record of the screen that is to use the board; the hook stored here is the one
// output set-up calls around probing.
extern "C" void PCIRegisterInstance(DDXScreenPrivateRec *record, unsigned long handle)
{
    record->pciInstance = uint32_t(handle);
    record->SetInstance = PCISetInstance;
    // Off before on, so that two boards never decode the legacy range together. If the handle is
    // the default board, it ends switched on.
    PCISetInstance(nullptr, 0, PCIDefaultInstance);
    PCISetInstance(nullptr, 1, handle);
    // Wake the board's VGA.
    platformOutb(0x46E8, 0x18);
    platformOutb(0x102, 0x01);
    platformOutb(0x46E8, 0x0E);
}

extern "C" void ddxPCIReset(void)
{
    Xfree(bus.found);
    bus = Bus{};
    // This lies outside the Bus record and must be cleared as well, because a scan picks a default
    // only while it is 0.
    PCIDefaultInstance = 0;
}
