// PCI access on simulated machines.
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../platform/sim_machine.h"
#include "ddx/hw_services.h"
#include "vantor/ddx_screen.h"
#include "vantor/hwio.h"

namespace {

// Loads a machine with nothing remembered of the last one, and captures
// what the first search prints.
class PciMachine {
public:
    // The comma expression runs reset() before machine_ is built from the fixture, so the fresh
    // machine never meets the last one's search state. reset() is static, so it can be called
    // while no member exists yet.
    explicit PciMachine(const char *fixture) : machine_((reset(), fixture)) {}
    // The destructor body runs before machine_ is destroyed, so the remembered state is dropped
    // while the machine is still loaded.
    ~PciMachine() { reset(); }

    // Every handle a search for vendor (and list) gives, in order.
    std::vector<unsigned long> all(unsigned long vendor, const unsigned long *list = nullptr)
    {
        std::vector<unsigned long> out;
        unsigned long h = PCI_START;
        // Each handle found is passed back in as the place to go on from. The cap of 16 ends the
        // loop even if a search kept returning handles; the list would then be too long and the
        // comparison in the test would fail.
        for (int i = 0; i < 16; i++) {
            h = PCIFindDevice(h, vendor, list);
            if (h == PCI_NONE)
                break;
            out.push_back(h);
        }
        return out;
    }

    // The handle found is dropped: callers want the printed text, and the search also leaves
    // PCIDefaultInstance set for them to read afterwards.
    std::string firstSearch(unsigned long vendor)
    {
        testing::internal::CaptureStderr();
        PCIFindDevice(PCI_START, vendor, nullptr);
        return testing::internal::GetCapturedStderr();
    }

private:
    static void reset()
    {
        ddxPCIReset();
        ddxOSsvcReset();
    }
    SimMachine machine_;
};

using Handles = std::vector<unsigned long>;

TEST(Pci, MachinesGiveTheirHandlesDefaultAndLine)
{
    // Lists hold device ids and end with PCI_LIST_END. On two_boards, kOnlyOne keeps 0x80000002
    // and leaves out 0x80000003. An empty list matches nothing, whereas a null list does not
    // filter at all.
    static const unsigned long kOnlyOne[] = {0x0001, PCI_LIST_END};
    static const unsigned long kEmpty[] = {PCI_LIST_END};
    // The eight hex digits in line are the same value as defaultInstance. The default does not
    // depend on vendor or list: the rows that search for 0x1234 or with a list still expect
    // 0x80000003.
    struct Case {
        const char *machine;
        const char *line;
        unsigned long defaultInstance;
        unsigned long vendor;
        const unsigned long *list;
        Handles handles;
    } cases[] = {
        {"nopci.machine", "PCI (#0/0, 00000000)\n", 0, 0x5654, nullptr, {}},
        {"one_board.machine", "PCI (#1/0, 80000002)\n", 0x80000002, 0x5654, nullptr, {0x80000002}},
        {"two_boards.machine", "PCI (#1/0, 80000003)\n", 0x80000003, 0x5654, nullptr, {0x80000003, 0x80000002}},
        {"two_boards.machine", "PCI (#1/0, 80000003)\n", 0x80000003, 0x5654, kOnlyOne, {0x80000002}},
        {"two_boards.machine", "PCI (#1/0, 80000003)\n", 0x80000003, 0x5654, kEmpty, {}},
        {"two_boards.machine", "PCI (#1/0, 80000003)\n", 0x80000003, 0x1234, nullptr, {0x80000004}},
        {"mirror.machine", "PCI (#1/0, 80000005)\n", 0x80000005, 0x5654, nullptr,
         {0x80000005, 0x80000006, 0x80000026}},
        {"bridge.machine", "PCI (#1/1, 80000100)\n", 0x80000100, 0x5654, nullptr, {0x80000100}},
        {"two_hosts.machine", "PCI (#1/1, 80000103)\n", 0x80000103, 0x5654, nullptr, {0x80000103}},
        {"mechanism2.machine", "PCI (#2/0, 80000003)\n", 0x80000003, 0x5654, nullptr, {0x80000003}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.machine);
        PciMachine m(c.machine);
        // The sim logs the ports a machine without PCI does not answer
        // first; the scan's own line comes last.
        std::string out = m.firstSearch(c.vendor);
        EXPECT_TRUE(out.ends_with(c.line)) << out;
        // The first "PCI (" must stand exactly where the closing line begins, which proves that
        // the line is printed once and not also earlier in the output.
        EXPECT_EQ(out.find("PCI ("), out.size() - strlen(c.line)) << out;
        EXPECT_EQ(PCIDefaultInstance, c.defaultInstance);
        // From PCI_START, vendor 0xFFFF is answered with the default handle, which is 0 on the
        // machine without PCI.
        EXPECT_EQ(PCIFindDevice(PCI_START, 0xFFFF, nullptr), c.defaultInstance);
        // Handles are compared in order as well as by value: two_boards must give 0x80000003
        // before 0x80000002.
        EXPECT_EQ(m.all(c.vendor, c.list), c.handles);
    }
}

TEST(Pci, FunctionsOfAMultiFunctionDeviceAreFound)
{
    static const unsigned long kIde[] = {0x7010, PCI_LIST_END};
    PciMachine m("one_board.machine");
    EXPECT_EQ(PCIFindDevice(PCI_START, 0x8086, kIde), 0x80000021u);
    // Register 0x08 holds the revision in its low byte and the class code above it. The shift
    // drops the revision and leaves 0x010180, an IDE controller.
    EXPECT_EQ(PCIReadConfig(0x80000021, 0x08) >> 8, 0x010180u);
}

TEST(Pci, WithoutPciReadsGiveAllOnes)
{
    PciMachine m("nopci.machine");
    m.firstSearch(0x5654);
    EXPECT_EQ(PCIReadConfig(0x80000000, 0), 0xFFFFFFFFu);
    // No expectation follows the write itself; without PCI the call only has to return.
    PCIWriteConfig(0x80000000, 4, 3);
    PCISetInstance(nullptr, -1, 0x80000002); // no default board: nothing
    EXPECT_EQ(PCIFindDevice(PCI_START, 0x8086, nullptr), PCI_NONE);
}

TEST(Pci, ConfigurationReadsAndWritesThroughBothMechanisms)
{
    // The two machines reach configuration space by different mechanisms, as their "#1" and "#2"
    // scan lines show, so the same checks run through both access paths.
    for (const char *machine : {"one_board.machine", "mechanism2.machine"}) {
        SCOPED_TRACE(machine);
        PciMachine m(machine);
        m.firstSearch(0x5654);
        unsigned long h = PCIDefaultInstance;
        // The low half is the vendor, 0x5654, and the high half the device, 0x0001, which is the
        // id that kOnlyOne lists above.
        EXPECT_EQ(PCIReadConfig(h, 0), 0x00015654u);
        EXPECT_EQ(PCIReadConfig(h, 0x108), PCIReadConfig(h, 0x08)); // only the low byte counts
        PCIWriteConfig(h, 0x3C, 0x0B);
        // Only the low byte, the interrupt line, is compared; the other bytes of this register are
        // separate fields.
        EXPECT_EQ(PCIReadConfig(h, 0x3C) & 0xFF, 0x0Bu);
        // Configuration accesses must leave interrupts enabled when they are done.
        EXPECT_EQ(simInterruptsEnabled(), 1);
    }
}

TEST(Pci, InstanceSwitchingSetsTheCommandBits)
{
    PciMachine m("two_boards.machine");
    m.firstSearch(0x5654);
    // Bits 0 and 1 of the command register at offset 4 switch a board's I/O and memory decoding,
    // so 3 means fully on and 0 means off.
    auto decoding = [](unsigned long h) { return PCIReadConfig(h, 4) & 3; };
    PCISetInstance(nullptr, 0, 0x80000003);
    EXPECT_EQ(decoding(0x80000003), 0u);
    // The call names 0x80000002, yet 0x80000003 is the one that ends up decoding, because -1 makes
    // the function use the default.
    PCISetInstance(nullptr, -1, 0x80000002); // the default board, whatever the handle
    EXPECT_EQ(decoding(0x80000003), 3u);
    EXPECT_EQ(decoding(0x80000002), 0u);
    PCISetInstance(nullptr, 1, 0x80000002);
    EXPECT_EQ(decoding(0x80000002), 3u);
    // The low digits match the second board but the top ones do not, so its bits must stay at 3.
    PCISetInstance(nullptr, 0, 0x12340002); // not a handle
    EXPECT_EQ(decoding(0x80000002), 3u);
    // Switch the second board off again, so that the registration below has to turn it on itself.
    PCISetInstance(nullptr, 0, 0x80000002);

    DDXScreenPrivateRec record = {};
    // Start values that differ from the expected ones show that PCIRegisterInstance fills the
    // record and writes both subsystem ports.
    record.pciInstance = 0xFFFFFFFF;
    simVga()->subsystem46E8 = 0;
    simVga()->subsystem102 = 0;
    PCIRegisterInstance(&record, 0x80000002);
    EXPECT_EQ(record.pciInstance, 0x80000002u);
    EXPECT_EQ(record.SetInstance, &PCISetInstance);
    EXPECT_EQ(decoding(0x80000003), 0u);
    EXPECT_EQ(decoding(0x80000002), 3u);
    EXPECT_EQ(simVga()->subsystem46E8, 0x0E);
    EXPECT_EQ(simVga()->subsystem102, 0x01);
    // Going through the stored pointer with -1 hands decoding back to the default board; the
    // handle 0 plays no part.
    record.SetInstance(nullptr, -1, 0);
    EXPECT_EQ(decoding(0x80000003), 3u);
}

} // namespace
