// Board identification on simulated machines and the device list.
#include <stdlib.h>
#include <string.h>

#include <string>

#include <gtest/gtest.h>

#include "../platform/sim_machine.h"
#include "ddx/boardid.h"
#include "ddx/ddx.h"
#include "ddx/hw_services.h"
#include "vantor/xcfg.h"
#include "vantor/xcfg_records.h"

namespace {

// Identifies the board of one simulated machine and returns the identifier as a copy. The machine
// has to exist before the first pair of resets and until the second pair has run, which holds
// because it is destroyed on return.
std::string identify(const char *machineFile)
{
    SimMachine machine(machineFile);
    EXPECT_TRUE(machine.loaded());
    ddxPCIReset();
    ddxOSsvcReset();
    testing::internal::CaptureStderr();
    char id[DDX_IDENTIFIER_SIZE];
    ddxIdentifyBoard(id);
    testing::internal::GetCapturedStderr();
    ddxOSsvcReset();
    ddxPCIReset();
    return id;
}

TEST(IdentifyBoard, MachinesGiveTheirIdentifiers)
{
    struct Case {
        const char *machine;
        const char *id;
    } cases[] = {
        {"one_board.machine", "PCI5654,0001"},
        {"two_boards.machine", nullptr},
        {"nopci.machine", "PNP0900"},
        {"isa_chip.machine", "PNP0930"},
        // The VLB BIOS string wins over the ISA chip found before.
        {"vlb_bios.machine", "PNP090E"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.machine);
        std::string id = identify(c.machine);
        // With two boards the exact identifier is left open and just its start is checked: rfind
        // from position 0 returns 0 only if the text begins with PCI.
        if (c.id)
            EXPECT_EQ(id, c.id);
        else
            EXPECT_EQ(id.rfind("PCI", 0), 0u) << id;
    }
}

TEST(IdentifyBoard, TheProbesPutTheVgaBack)
{
    SimMachine machine("nopci.machine");
    ddxPCIReset();
    ddxOSsvcReset();
    // This has to be a copy: simVga() points at the live state, and comparing that with itself
    // after the probes would pass whatever they did.
    SimVgaState before = *simVga();
    testing::internal::CaptureStderr();
    char id[DDX_IDENTIFIER_SIZE];
    ddxIdentifyBoard(id);
    testing::internal::GetCapturedStderr();
    SimVgaState after = *simVga();
    EXPECT_EQ(memcmp(before.seq, after.seq, sizeof before.seq), 0);
    EXPECT_EQ(memcmp(before.crtc, after.crtc, sizeof before.crtc), 0);
    EXPECT_EQ(memcmp(before.gfx, after.gfx, sizeof before.gfx), 0);
    EXPECT_EQ(memcmp(before.attr, after.attr, sizeof before.attr), 0);
    EXPECT_EQ(before.seqIndex, after.seqIndex);
    EXPECT_EQ(before.crtcIndex, after.crtcIndex);
    EXPECT_EQ(before.gfxIndex, after.gfxIndex);
    EXPECT_EQ(ddxDetection.crtcBase, 0x3D0);
    ddxOSsvcReset();
}

// A device list in an installation root of its own, and one screen whose
// board description names a module.
class ReadDevices : public ::testing::Test {
protected:
    TempDir home;
    XcfgXQARec board = {};
    DDXScreenPrivateRec record = {};
    const char *savedHome = nullptr;
    int savedScreens = 0;
    DDXScreenPrivateRec *savedScreen = nullptr;

    void SetUp() override
    {
        savedHome = XcfgQueryEnvironment(XCFG_ENV_HOME);
        XcfgSetEnvironment(XCFG_ENV_HOME, home.path().c_str());
        // Allocated with strdup because TearDown() releases board.module with free(). A name that
        // ddxReadDevices() puts in its place must therefore come from malloc as well.
        board.module = strdup("configured.ddx");
        record.board = &board;
        // ddxInfo is global and is about to point at a member of this fixture, so the old entry is
        // saved here and put back in TearDown(), before record goes away.
        savedScreens = ddxInfo.numScreens;
        savedScreen = ddxInfo.screens[0];
        ddxInfo.numScreens = 1;
        ddxInfo.screens[0] = &record;
    }
    void TearDown() override
    {
        ddxInfo.numScreens = savedScreens;
        ddxInfo.screens[0] = savedScreen;
        free(board.module);
        XcfgSetEnvironment(XCFG_ENV_HOME, savedHome);
    }
    std::string run(const char *machineFile)
    {
        SimMachine machine(machineFile);
        ddxPCIReset();
        ddxOSsvcReset();
        testing::internal::CaptureStderr();
        ddxReadDevices();
        testing::internal::GetCapturedStderr();
        ddxOSsvcReset();
        ddxPCIReset();
        return board.module;
    }
};

TEST_F(ReadDevices, TheFirstMatchingPrefixNamesTheModule)
{
    // The order of the list decides, not the length of the match. The board is PCI5654,0001, which
    // the third line fits exactly, but the shorter PCI5654 above it has already won.
    home.write("etc/Xdevices", "PCI1234 other.ddx\n"
                               "PCI5654 simfb.ddx\n"
                               "PCI5654,0001 later.ddx\n"
                               "PNP0930 isa.ddx\n");
    EXPECT_EQ(run("one_board.machine"), "simfb.ddx");
}

TEST_F(ReadDevices, AnIsaChipIsFoundByItsIdentifier)
{
    home.write("etc/Xdevices", "PCI5654 simfb.ddx\nPNP0930 isa.ddx\n");
    EXPECT_EQ(run("isa_chip.machine"), "isa.ddx");
}

TEST_F(ReadDevices, WithoutAMatchOrAListTheBoardStaysAsConfigured)
{
    home.write("etc/Xdevices", "PCI1234 other.ddx\n");
    EXPECT_EQ(run("one_board.machine"), "configured.ddx");
    unlink((home / "etc/Xdevices").c_str());
    // This run starts with the module the first run left behind, so the check above also confirms
    // its starting point.
    EXPECT_EQ(run("one_board.machine"), "configured.ddx");
}

} // namespace
