// The simulated machine: its file, ports, configuration space, memory and
// the test board, reached through the platform interface as the device
// layer reaches them.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "platform/console.h"
#include "platform/hw.h"
#include "platform/sim.h"
#include "sim_machine.h"
#include "vantor/hwio.h"

namespace {

// Path of this program as it was started. main sets it before any test runs, and the environment
// test uses it to start the same program again as a child.
std::string self;

// Latches the address at 0xCF8 with bit 31 as the enable bit, then reads the dword at 0xCFC. Bus
// 0, device 2, function 0, register 0x18 gives 0x80001018. The register number goes in unmasked,
// so it must be a multiple of 4. The address stays latched, so a later access to 0xCFC reaches the
// same register. The caller needs I/O privilege level 3.
uint32_t configMech1(int bus, int dev, int fn, int reg)
{
    platformOutl(0xCF8, 0x80000000u | bus << 16 | dev << 11 | fn << 8 | reg);
    return platformInl(0xCFC);
}

TEST(SimProcess, RunsUnderTheSyscallFilter)
{
    // The kernel reports seccomp mode 2 when a filter is installed. If no line matches, mode keeps
    // its -1 and the test fails.
    FILE *f = fopen("/proc/self/status", "r");
    ASSERT_NE(f, nullptr);
    char line[256];
    int mode = -1;
    while (fgets(line, sizeof line, f))
        if (sscanf(line, "Seccomp: %d", &mode) == 1)
            break;
    fclose(f);
    EXPECT_EQ(mode, 2);
    // Cleared so that the EPERM below can only come from this call. The filter has to refuse it
    // with an error and leave the process running.
    errno = 0;
    EXPECT_EQ(syscall(110, 0), -1);
    EXPECT_EQ(errno, EPERM);
}

TEST(SimMachineFile, BadLinesAreRefusedWithFileAndLine)
{
    TempDir dir;
    setenv("VANTOR_SIM_ROOT", dir.path().c_str(), 1);
    struct Case {
        const char *text;
        const char *message;
    } cases[] = {
        {"pci 0:0.0 device=0x1\n", ":1: pci needs vendor="},
        {"# fine\npci 0:40.0 vendor=1\n", ":2: bad PCI location"},
        {"board b model=testboard\n", "is on no pci line"},
        {"pci 0:1.0 vendor=1 bar0=0x1000/3\n", "power of two"},
        {"pci 0:1.0 vendor=1 board=nowhere\n", "unknown board nowhere"},
        {"frobnicate\n", ":1: unknown line"},
        {"pci 0:1.0 vendor=1\npci 0:1.0 vendor=2\n", ":2: PCI location given twice"},
        {"pci 0:1.0 vendor=1 board=b\nboard b model=testboard\n", "needs bar0="},
        {"board b model=testboard vram=3M\n", ":1: vram is a power of two"},
        {"mtrr base=0x1000\n", ":1: mtrr needs base= and size="},
        {"pci 0:1.0 vendor=1 bar1=0x1010/0x100\n", "aligned to its size"},
    };
    for (const Case &c : cases) {
        std::string path = dir.write("m.machine", c.text);
        testing::internal::CaptureStderr();
        EXPECT_EQ(simMachineLoad(path.c_str()), -1) << c.text;
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find(c.message), std::string::npos) << err;
    }
    // The variable belongs to the whole process and would otherwise still name this test's
    // directory.
    unsetenv("VANTOR_SIM_ROOT");
}

// Runs in a child started with VANTOR_SIM_MACHINE set (see below): the
// machine comes from the file without any load call.
TEST(SimEnvironment, ChildSeesTheMachineOfTheEnvironment)
{
    // An ordinary run of the whole program has no such variable and skips here; only the child
    // started by the next test gets further.
    if (!getenv("VANTOR_SIM_MACHINE"))
        GTEST_SKIP() << "run by SimEnvironment.MachineFileComesFromTheEnvironment";
    // No SimMachine is built here to raise the privilege level, and port access without level 3
    // ends the process.
    platformIopl(3);
    EXPECT_EQ(configMech1(0, 3, 0, 0), 0x00025654u);
    EXPECT_EQ(simVga()->misc, 0x67);
}

// Starts this program again through the shell with both variables set for the child alone, then
// reads the child's output. The exit status is not enough, because a skipped test also ends with
// 0; the line counting one passed test shows that the child really ran its checks.
TEST(SimEnvironment, MachineFileComesFromTheEnvironment)
{
    TempDir dir;
    std::string machine = std::string(VANTOR_FIXTURES) + "/platform/two_boards.machine";
    std::string cmd = "VANTOR_SIM_ROOT=" + dir.path() + " VANTOR_SIM_MACHINE=" + machine + " " + self +
                      " --gtest_filter=SimEnvironment.ChildSeesTheMachineOfTheEnvironment > " + (dir / "out") +
                      " 2>&1";
    EXPECT_EQ(system(cmd.c_str()), 0);
    FILE *f = fopen((dir / "out").c_str(), "r");
    ASSERT_NE(f, nullptr);
    char line[512];
    bool passed = false;
    while (fgets(line, sizeof line, f))
        passed |= strstr(line, "[  PASSED  ] 1 test") != nullptr;
    fclose(f);
    EXPECT_TRUE(passed);
}

TEST(SimPorts, UnmodelledPortsReadAllOnesAndAreLogged)
{
    SimMachine m("nopci.machine");
    ASSERT_TRUE(m.loaded());
    // The count runs on across tests, so only its growth is compared.
    unsigned before = simUnmodelledPortCount();
    testing::internal::CaptureStderr();
    EXPECT_EQ(platformInb(0x2F8), 0xFF);
    EXPECT_EQ(platformInw(0x2F8), 0xFFFF);
    EXPECT_EQ(platformInl(0xCF8), 0xFFFFFFFFu);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("unmodelled port 0x02f8 read"), std::string::npos);
    // The dword read at 0xCF8 covers ports 0xCF8 to 0xCFB, and the last one recorded is its top
    // byte.
    EXPECT_EQ(simLastUnmodelledPort(), 0xCFB);
    EXPECT_GT(simUnmodelledPortCount(), before);
}

TEST(SimPortsDeathTest, PortAccessWithoutIoPrivilegeFaults)
{
    SimMachine m("nopci.machine");
    // The SimMachine constructor has raised the level to 3, so it must be lowered again before the
    // access can fault.
    platformIopl(0);
    EXPECT_DEATH(platformInb(0x3CC), "without I/O privilege level 3");
}

TEST(SimPortsDeathTest, WatchdogEndsAPollThatNeverSeesAChange)
{
    SimMachine m("one_board.machine");
    // The statement runs in a child process, so the limit of 1000 reads set inside it does not
    // reach later tests. Port 0xD000 selects the register and 0xD004 carries its data; the loop
    // waits for a value that never comes.
    EXPECT_DEATH(
        {
            simWatchdogSetLimit(1000);
            // The test board's power register never changes by itself.
            platformOutl(0xD000, TESTBOARD_POWER);
            while (platformInl(0xD004) != 3) {
            }
        },
        "watchdog: port 0xd004 read 1000 times");
}

TEST(SimPci, Mechanism1AnswersConfigurationCycles)
{
    SimMachine m("one_board.machine");
    ASSERT_TRUE(m.loaded());
    EXPECT_EQ(configMech1(0, 0, 0, 0), 0x12378086u);
    EXPECT_EQ(configMech1(0, 2, 0, 0), 0x00015654u);
    // Register 8 holds the revision in its low byte and the class code above it, so the shift
    // leaves 0x030000, a VGA display controller.
    EXPECT_EQ(configMech1(0, 2, 0, 8) >> 8, 0x030000u);
    // No device sits at this location, and an absent device reads as all ones.
    EXPECT_EQ(configMech1(0, 9, 0, 0), 0xFFFFFFFFu);
    // The third byte of register 0x0C is the header type; 0x80 marks a device with several
    // functions.
    EXPECT_EQ(configMech1(0, 1, 0, 0x0C) >> 16 & 0xFF, 0x80u);
    // BAR sizing: all ones read back as the size mask with the flag bits.
    platformOutl(0xCF8, 0x80000000u | 2 << 11 | 0x10);
    // Register 0x10 stays latched through the write and the read back. A block of 4 MB leaves the
    // upper bits 0xFFC00000, and the flag 8 is added to them. The base must then be put back, or
    // the block stays at the sizing address.
    platformOutl(0xCFC, 0xFFFFFFFF);
    EXPECT_EQ(platformInl(0xCFC), 0xFFC00008u);
    platformOutl(0xCFC, 0xE0000000);
    // Bit 0 marks a port range, so 0xD001 means ports from 0xD000 up.
    EXPECT_EQ(configMech1(0, 2, 0, 0x18), 0xD001u);
    // A byte access at 0xCF8 does not reach the address register.
    platformOutl(0xCF8, 0x80000000u);
    platformOutb(0xCF8, 0x0E);
    EXPECT_EQ(platformInl(0xCF8), 0x80000000u);
}

TEST(SimPci, Mechanism2MapsDevicesIntoPortsC000)
{
    SimMachine m("mechanism2.machine");
    ASSERT_TRUE(m.loaded());
    // This machine takes byte writes at 0xCF8, unlike the one above, and a dword read there does
    // not return the enable pattern of mechanism 1.
    platformOutb(0xCF8, 0x0E);
    EXPECT_EQ(platformInb(0xCF8), 0x0E);
    EXPECT_NE(platformInl(0xCF8), 0x80000000u);
    // A key other than zero in the upper four bits opens the window, and 0xCFA selects the bus.
    // Bits 8 to 11 of the port are then the device number: 0xC300 is register 0 of device 3,
    // 0xC000 that of device 0.
    platformOutb(0xCF8, 0x80);
    platformOutb(0xCFA, 0);
    EXPECT_EQ(platformInl(0xC300), 0x00015654u);
    EXPECT_EQ(platformInl(0xC000), 0x04838086u);
    platformOutb(0xCF8, 0);
    // Without the enable key the ports are not configuration space.
    testing::internal::CaptureStderr();
    EXPECT_EQ(platformInl(0xC300), 0xFFFFFFFFu);
    testing::internal::GetCapturedStderr();
}

TEST(SimVga, CrtcProtectBitLocksRegistersZeroToSeven)
{
    SimMachine m("nopci.machine");
    SimVgaState *v = simVga();
    // Bit 7 of register 0x11 is the protect bit: 0x8E sets it and 0x0E, written further down,
    // clears it. While it is set, the 0x12 written to register 0 is dropped and 0x5F stays. In
    // register 7 only bit 4 can be written, and 0x1F already has it, so 0xFF leaves 0x1F.
    platformOutb(0x3D4, 0x11);
    platformOutb(0x3D5, 0x8E);
    platformOutb(0x3D4, 0x00);
    platformOutb(0x3D5, 0x12);
    EXPECT_EQ(v->crtc[0], 0x5F);
    platformOutb(0x3D4, 0x07);
    platformOutb(0x3D5, 0xFF);
    EXPECT_EQ(v->crtc[7], 0x1F | 0x10); // only the line compare bit
    platformOutb(0x3D4, 0x11);
    platformOutb(0x3D5, 0x0E);
    platformOutb(0x3D4, 0x00);
    platformOutb(0x3D5, 0x12);
    EXPECT_EQ(v->crtc[0], 0x12);
    // The colour CRTC does not answer at 0x3B4 while misc bit 0 is set.
    testing::internal::CaptureStderr();
    EXPECT_EQ(platformInb(0x3B5), 0xFF);
    testing::internal::GetCapturedStderr();
}

TEST(SimVga, AttributeFlipFlopAndDacIndices)
{
    SimMachine m("nopci.machine");
    SimVgaState *v = simVga();
    // Reading 0x3DA resets the flip-flop, so the next write to 0x3C0 is an index and the one after
    // it is data. Without this read the meaning of the first write would depend on earlier
    // accesses.
    platformInb(0x3DA);
    platformOutb(0x3C0, 0x12);
    platformOutb(0x3C0, 0x0A);
    EXPECT_EQ(v->attr[0x12], 0x0A);
    platformOutb(0x3C0, 0x33); // an index again
    EXPECT_EQ(platformInb(0x3C0), 0x33);
    // Only the low five bits of the index choose a register: 0x33 reads back whole but selects
    // 0x13.
    EXPECT_EQ(platformInb(0x3C1), v->attr[0x13]);

    // The index moves on after every third byte, so the six bytes fill entries 10 and 11 and leave
    // it at 12. Port 0x3C7 reads 0 after a write index was set and 3 after a read index. Reading
    // entry 11 returns 4, 5, 6 and again ends at 12.
    platformOutb(0x3C8, 10);
    for (uint8_t c : {1, 2, 3, 4, 5, 6})
        platformOutb(0x3C9, c);
    EXPECT_EQ(platformInb(0x3C8), 12);
    EXPECT_EQ(platformInb(0x3C7), 0);
    platformOutb(0x3C7, 11);
    EXPECT_EQ(platformInb(0x3C7), 3);
    EXPECT_EQ(platformInb(0x3C9), 4);
    EXPECT_EQ(platformInb(0x3C9), 5);
    EXPECT_EQ(platformInb(0x3C9), 6);
    EXPECT_EQ(platformInb(0x3C8), 12);
}

TEST(SimMemory, LegacyWindowShowsPlaneTwoWhenSelected)
{
    SimMachine m("nopci.machine");
    uint8_t *w = static_cast<uint8_t *>(platformMemMap(0xA0000, 0x20000));
    ASSERT_NE(w, nullptr);
    // Two separate stores. The same window address reaches one or the other depending on the VGA
    // registers, with no new mapping call.
    uint8_t *legacy = simLegacyMemory(), *plane2 = simVgaPlane2();
    w[0x100] = 0x5A;
    EXPECT_EQ(legacy[0x100], 0x5A);
    // Each row holds the low byte of the index port, the index and the value. The first one writes
    // 2 to 0x3C4 and then 4 to 0x3C5.
    const uint8_t regs[][3] = {{0xC4, 2, 4}, {0xC4, 4, 6}, {0xCE, 4, 2}, {0xCE, 5, 0}, {0xCE, 6, 4}};
    for (auto &r : regs) {
        platformOutb(0x300 | r[0], r[1]);
        platformOutb(0x301 | r[0], r[2]);
    }
    EXPECT_EQ(simVgaPlane2Selected(), 1);
    w[0x100] = 0xA5;
    EXPECT_EQ(plane2[0x100], 0xA5);
    EXPECT_EQ(legacy[0x100], 0x5A);
    // Text at 0xB8000 stays where it is.
    w[0x18000] = 'x';
    EXPECT_EQ(legacy[0x18000], 'x');
    platformOutb(0x3C4, 4);
    platformOutb(0x3C5, 2); // odd/even again
    // Leaving the planar mode brings the legacy bytes back: the window shows the 0x5A written
    // before the switch, not the 0xA5 that went to plane 2.
    EXPECT_EQ(simVgaPlane2Selected(), 0);
    EXPECT_EQ(w[0x100], 0x5A);
    EXPECT_EQ(platformMemUnmap(w, 0x20000), 0);
}

TEST(SimTestBoard, RegistersThroughMemoryAndPortsAndSharedState)
{
    SimMachine m("one_board.machine");
    ASSERT_TRUE(m.loaded());
    uint8_t *regs = static_cast<uint8_t *>(platformMemMap(0xE4000000, 4096));
    uint8_t *fb = static_cast<uint8_t *>(platformMemMap(0xE0000000, 4u << 20));
    ASSERT_NE(regs, nullptr);
    ASSERT_NE(fb, nullptr);
    EXPECT_EQ(mminl(regs + TESTBOARD_ID), unsigned(TESTBOARD_ID_VALUE));
    EXPECT_EQ(mminl(regs + TESTBOARD_VRAM_SIZE), 4u << 20);
    // Width in the low half and height in the high half, so the register holds 0x01E00280.
    mmoutl(regs + TESTBOARD_MODE, 640 | 480 << 16);
    mmoutl(regs + TESTBOARD_DEPTH, 16);
    mmoutw(regs + TESTBOARD_PITCH, 1280);
    // Bit 0 of the status register changes between two reads in a row, so code that polls it sees
    // progress.
    unsigned s1 = mminl(regs + TESTBOARD_STATUS) & 1, s2 = mminl(regs + TESTBOARD_STATUS) & 1;
    EXPECT_NE(s1, s2);
    // The same registers through ports: an index at 0xD000, then data at 0xD004. Table entry 7
    // shows up in the memory block 28 bytes after the start of the table.
    platformOutl(0xD000, TESTBOARD_LUT_INDEX);
    platformOutl(0xD004, 7);
    platformOutl(0xD000, TESTBOARD_LUT_DATA);
    platformOutl(0xD004, 0x123456);
    EXPECT_EQ(mminl(regs + TESTBOARD_LUT + 7 * 4), 0x123456u);
    fb[100] = 0x77;

    SimBoardView view;
    // A view opened by board name must show what was written through the mappings, registers and
    // video memory alike. A name that contains a path is refused.
    ASSERT_EQ(simBoardOpen("tb0", &view), 0);
    EXPECT_EQ(view.regs->mode, 640u | 480u << 16);
    EXPECT_EQ(view.regs->pitch, 1280u);
    EXPECT_EQ(view.regs->depth, 16u);
    EXPECT_EQ(view.vram[100], 0x77);
    simBoardClose(&view);
    EXPECT_EQ(simBoardOpen("../tb0", &view), -1);

    // With memory decoding off the block reads all ones.
    platformOutl(0xCF8, 0x80000000u | 2 << 11 | 4);
    // Bit 1 of the command register enables memory decoding and bit 0 the ports. Writing 3 turns
    // memory back on, and the mapping made earlier works again without being renewed.
    platformOutl(0xCFC, 0x0001);
    EXPECT_EQ(mminl(regs + TESTBOARD_ID), 0xFFFFFFFFu);
    platformOutl(0xCFC, 0x0003);
    EXPECT_EQ(mminl(regs + TESTBOARD_ID), unsigned(TESTBOARD_ID_VALUE));
    platformMemUnmap(fb, 4u << 20);
    platformMemUnmap(regs, 4096);
}

TEST(SimTestBoardDeathTest, RegisterBlockIsOnlyReachedThroughTheAccessors)
{
    SimMachine m("one_board.machine");
    volatile uint32_t *regs = static_cast<uint32_t *>(platformMemMap(0xE4000000, 4096));
    ASSERT_NE(regs, nullptr);
    // The mapping itself succeeds, but a plain load from it ends the process; registers have to go
    // through mminl and its relatives. The volatile pointer keeps the compiler from dropping the
    // unused read.
    EXPECT_DEATH((void)regs[0], "");
}

TEST(SimConsole, TerminalsModesAndLeds)
{
    SimMachine m(nullptr);
    int fd = platformConsoleOpen("/dev/tty0", O_RDWR);
    ASSERT_GE(fd, 0);
    int free = 0;
    EXPECT_EQ(platformVtOpenQuery(fd, &free), 0);
    // Terminal 1 counts as in use on the empty machine, so 2 is the first free one.
    EXPECT_EQ(free, 2);
    int vt = platformConsoleOpen("/dev/tty2", O_RDWR);
    ASSERT_GE(vt, 0);
    unsigned short active = 0, inUse = 0;
    EXPECT_EQ(platformVtActivate(fd, 2), 0);
    EXPECT_EQ(platformVtGetState(fd, &active, &inUse), 0);
    EXPECT_EQ(active, 2);
    // Bit n of the mask stands for terminal n, so terminal 2 is the value 4.
    EXPECT_TRUE(inUse & 4);
    PlatformVtMode mode = {1, 12, 12};
    EXPECT_EQ(platformVtSetMode(vt, &mode), 0);
    PlatformVtMode back = {};
    EXPECT_EQ(platformVtGetMode(vt, &back), 0);
    EXPECT_EQ(back.mode, 1);
    EXPECT_EQ(back.releaseSignal, 12);
    EXPECT_EQ(platformKdSetMode(vt, 1), 0);
    EXPECT_EQ(platformKbdSetLeds(vt, 0xF), 0);
    int leds = 0;
    EXPECT_EQ(platformKbdGetLeds(vt, &leds), 0);
    // There are three lights, so the fourth bit of 0xF is dropped.
    EXPECT_EQ(leds, 7);
    EXPECT_EQ(access((m.root() / "dev/tty2").c_str(), F_OK), 0);
    platformConsoleClose(vt);
    platformConsoleClose(fd);
}

TEST(SimConsole, SerialModemLinesAndApm)
{
    SimMachine m(nullptr);
    EXPECT_EQ(platformSerialOpen("/dev/ttyS0", O_RDWR), -1); // nothing placed there
    // A file under the simulated root is enough to make the device exist, and the same open now
    // succeeds.
    m.root().write("dev/ttyS0", "");
    m.root().write("proc/apm", "1.16 1.2 0x03 0x01 0x00 0x01 100% -1 ?\n");
    int fd = platformSerialOpen("/dev/ttyS0", O_RDWR);
    ASSERT_GE(fd, 0);
    int lines = 0;
    EXPECT_EQ(platformSerialSetModemLines(fd, TIOCM_DTR | TIOCM_RTS | TIOCM_RI), 0);
    EXPECT_EQ(platformSerialGetModemLines(fd, &lines), 0);
    // The ring line is an input and cannot be set, so TIOCM_RI is missing here. The other three
    // inputs read as on whatever is written, even after both outputs are cleared.
    EXPECT_EQ(lines, TIOCM_DTR | TIOCM_RTS | TIOCM_DSR | TIOCM_CTS | TIOCM_CAR);
    EXPECT_EQ(platformSerialSetModemLines(fd, 0), 0);
    EXPECT_EQ(platformSerialGetModemLines(fd, &lines), 0);
    EXPECT_EQ(lines, TIOCM_DSR | TIOCM_CTS | TIOCM_CAR);
    EXPECT_EQ(platformSerialClose(fd), 0);
    EXPECT_EQ(platformSerialGetModemLines(fd, &lines), -1);
    int apm = platformApmOpen();
    ASSERT_GE(apm, 0);
    char buf[8] = {};
    EXPECT_EQ(read(apm, buf, 4), 4);
    EXPECT_STREQ(buf, "1.16");
    close(apm);
}

} // namespace

// The tests need their own main because self has to be filled in before RUN_ALL_TESTS.
int main(int argc, char **argv)
{
    self = argv[0];
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
