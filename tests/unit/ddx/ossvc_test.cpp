// OSsvc on the simulated machine.
#include <signal.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/shm.h>

#include <string>

#include <gtest/gtest.h>

#include "../platform/sim_machine.h"
#include "ddx/hw_services.h"
#include "vantor/hwio.h"

namespace {

// Calls OSsvc, which takes a service code and four integer arguments, on a simulated machine, and
// checks the return value together with the state the machine is left in. Pointers go through this
// conversion, since the arguments are plain integers. Mapping slots, the signal nesting and the
// service device outlast a single call, so the fixture resets them around each test. A return of 1
// does not always mean that something was done: dropping an unknown mapping gives 1 as well, so
// the tests look at the memory itself.
unsigned long ptr(void *p)
{
    return reinterpret_cast<unsigned long>(p);
}

bool isMapped(void *p)
{
    // msync fails on a page that is not mapped, so it can probe an address without touching it.
    // The address must be page aligned, or the call fails for that reason alone.
    return msync(p, 4096, MS_ASYNC) == 0;
}

class OSsvcTest : public testing::Test {
protected:
    void SetUp() override { ddxOSsvcReset(); }
    void TearDown() override { ddxOSsvcReset(); }
    // As a member it is built before SetUp and destroyed after TearDown, so both resets run while
    // the machine exists.
    SimMachine machine{"testboard.machine"};
};

void *mapPhys(uint32_t base, uint32_t size, unsigned long *result = nullptr)
{
    // A preset that is neither null nor a real mapping, so a null result shows that the service
    // stored it.
    void *out = reinterpret_cast<void *>(0x1234);
    unsigned long r = OSsvc(OSSVC_MAP, ptr(&out), base, size, 0);
    if (result)
        *result = r;
    return out;
}

TEST_F(OSsvcTest, MappingABaseTwiceSharesItUntilTheSecondDrop)
{
    ASSERT_TRUE(machine.loaded());
    void *a = mapPhys(0xE0000000, 0x10000);
    void *b = mapPhys(0xE0000000, 0x10000);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a, b);
    // A mark to show that the first proper drop leaves the memory in place.
    static_cast<uint8_t *>(a)[5] = 0x42;
    // A size that is not the page-rounded length finds no slot.
    EXPECT_EQ(OSsvc(OSSVC_UNMAP, ptr(a), 0x1000, 0, 0), 1u);
    EXPECT_EQ(OSsvc(OSSVC_UNMAP, ptr(a), 0x10000, 0, 0), 1u);
    // Two mappings less one drop: one user is left.
    EXPECT_TRUE(isMapped(a));
    EXPECT_EQ(static_cast<uint8_t *>(a)[5], 0x42);
    EXPECT_EQ(OSsvc(OSSVC_UNMAP, ptr(a), 0x10000, 0, 0), 1u);
    EXPECT_FALSE(isMapped(a));
}

TEST_F(OSsvcTest, TextMemoryComesFromTheLegacyWindowWithoutASlot)
{
    void *window = mapPhys(0xA0000, 0x20000);
    ASSERT_NE(window, nullptr);
    // All 32 slots in use: the window still serves, a new base does not.
    for (uint32_t i = 0; i < 32; i++)
        ASSERT_NE(mapPhys(0xE0000000 + i * 0x1000, 0x1000), nullptr) << i;
    void *text = mapPhys(0xB8000, 4000);
    // 0xB8000 less the window's start at 0xA0000 is 0x18000.
    EXPECT_EQ(text, static_cast<uint8_t *>(window) + 0x18000);
    unsigned long r = 1;
    // A 33rd base, past the last one taken at 0xE001F000, so it cannot share a slot either.
    EXPECT_EQ(mapPhys(0xE0100000, 0x1000, &r), nullptr);
    EXPECT_EQ(r, 0u);
    // Dropping a window address changes nothing.
    OSsvc(OSSVC_UNMAP, ptr(text), 4096, 0, 0);
    EXPECT_TRUE(isMapped(text));
}

TEST_F(OSsvcTest, RangesLeavingTheWindowAreMappedOnTheirOwn)
{
    void *window = mapPhys(0xA0000, 0x1000);
    // Runs from 0xFF000 to 0x101000 and so crosses the 1 MiB line where the window ends.
    void *across = mapPhys(0xFF000, 0x2000);
    ASSERT_NE(across, nullptr);
    // 0x5F000 is the distance from 0xA0000 to 0xFF000, the address the window would have given.
    EXPECT_NE(across, static_cast<uint8_t *>(window) + 0x5F000);
    EXPECT_EQ(OSsvc(OSSVC_UNMAP, ptr(across), 0x2000, 0, 0), 1u);
    EXPECT_FALSE(isMapped(across));
}

TEST_F(OSsvcTest, FailedMappingGivesZeroAndNull)
{
    unsigned long r = 1;
    // The failing call may print a message; it is captured to keep it out of the test output.
    testing::internal::CaptureStderr();
    EXPECT_EQ(mapPhys(0xE0000010, 0x1000, &r), nullptr); // not page aligned
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(r, 0u);
    EXPECT_EQ(mapPhys(0xE0000000, 0, &r), nullptr);
    EXPECT_EQ(r, 0u);
}

TEST_F(OSsvcTest, NestedSigioBlocks)
{
    auto blocked = []() {
        sigset_t now;
        // With a null set sigprocmask only reports the current mask and changes nothing.
        sigprocmask(SIG_BLOCK, nullptr, &now);
        return sigismember(&now, SIGIO) == 1;
    };
    ASSERT_FALSE(blocked());
    OSsvc(OSSVC_BLOCK_SIGIO, 0, 0, 0, 0);
    OSsvc(OSSVC_BLOCK_SIGIO, 0, 0, 0, 0);
    OSsvc(OSSVC_UNBLOCK_SIGIO, 0, 0, 0, 0);
    // Two blocks and one unblock leave a depth of 1, so the signal stays blocked.
    EXPECT_TRUE(blocked());
    OSsvc(OSSVC_UNBLOCK_SIGIO, 0, 0, 0, 0);
    EXPECT_FALSE(blocked());
    OSsvc(OSSVC_UNBLOCK_SIGIO, 0, 0, 0, 0); // unpaired: nothing
    OSsvc(OSSVC_BLOCK_SIGIO, 0, 0, 0, 0);
    // Had the unpaired unblock taken the depth to -1, this block would only bring it back to 0 and
    // SIGIO would stay open.
    EXPECT_TRUE(blocked());
    OSsvc(OSSVC_UNBLOCK_SIGIO, 0, 0, 0, 0);
    EXPECT_FALSE(blocked());
}

TEST_F(OSsvcTest, MemoryTypeReplacesEntriesStartingInTheRange)
{
    // Request type 4 becomes register type 1, which is write-combining on x86; type 8 further down
    // becomes 4, write-through.
    EXPECT_EQ(OSsvc(OSSVC_MEMORY_TYPE, 0xE0000000, 0x400000, 4, 0), 1u);
    int wc = 0, others = 0;
    for (int reg = 0;; reg++) {
        PlatformMtrrEntry e;
        if (platformMtrrGet(reg, &e) != 0)
            break;
        // A size of 0 marks an unused register; the loop ends at the first number that does not
        // exist.
        if (!e.size)
            continue;
        if (e.base == 0xE0000000 && e.size == 0x400000 && e.type == 1)
            wc++;
        else
            others++;
        // This base lies inside the new range, 0xE0000000 to 0xE03FFFFF, so an entry starting
        // there has to be gone.
        EXPECT_NE(e.base, 0xE0100000u);
    }
    EXPECT_EQ(wc, 1);
    EXPECT_EQ(others, 1); // the entry at 0xF0000000 stays
    OSsvc(OSSVC_MEMORY_TYPE, 0xE0000000, 0x400000, 8, 0);
    PlatformMtrrEntry e;
    int found = 0;
    for (int reg = 0; platformMtrrGet(reg, &e) == 0; reg++)
        if (e.size && e.base == 0xE0000000)
            found += e.type == 4;
    EXPECT_EQ(found, 1);
}

TEST_F(OSsvcTest, UnknownCodesGiveZero)
{
    for (int code : {0, 11, 12, 17, 23, 30, 99, -1})
        EXPECT_EQ(OSsvc(code, 0, 0, 0, 0), 0u) << code;
}

TEST_F(OSsvcTest, InterruptsAndPrivilege)
{
    // Lowered first, so that the level 3 seen below can come only from the service.
    platformIopl(0);
    EXPECT_EQ(OSsvc(OSSVC_IOPL, 0, 0, 0, 0), 1u);
    EXPECT_EQ(simIoplLevel(), 3);
    EXPECT_EQ(OSsvc(OSSVC_CLI, 0, 0, 0, 0), 1u);
    EXPECT_EQ(simInterruptsEnabled(), 0);
    EXPECT_EQ(OSsvc(OSSVC_STI, 0, 0, 0, 0), 1u);
    EXPECT_EQ(simInterruptsEnabled(), 1);
    EXPECT_EQ(OSsvc(OSSVC_SLEEP, 1000, 0, 0, 0), 1u);
}

TEST_F(OSsvcTest, SharedMemorySegments)
{
    int id = shmget(IPC_PRIVATE, 8192, IPC_CREAT | 0600);
    ASSERT_GE(id, 0);
    // Preset to 1, so that both a real result and a stored 0 show up as a change.
    uint32_t address = 1, size = 1;
    EXPECT_EQ(OSsvc(OSSVC_SHMAT, ptr(&address), ptr(&size), unsigned(id), 1), 1u);
    EXPECT_NE(address, 0u);
    EXPECT_EQ(size, 8192u);
    EXPECT_EQ(OSsvc(OSSVC_SHMDT, address, 0, 0, 0), 1u);
    // With the last user detached, removal destroys the segment at once and the identifier becomes
    // invalid.
    shmctl(id, IPC_RMID, nullptr);
    // Still returns 1; the caller learns only from address 0 and size 0 that no segment is
    // attached.
    EXPECT_EQ(OSsvc(OSSVC_SHMAT, ptr(&address), ptr(&size), unsigned(id), 0), 1u);
    EXPECT_EQ(address, 0u);
    EXPECT_EQ(size, 0u);
}

TEST_F(OSsvcTest, ServiceDeviceRequests)
{
    uint32_t identity = 0, base = 0, size = 0;
    EXPECT_EQ(OSsvc(OSSVC_XSVC_INFO, ptr(&identity), ptr(&base), ptr(&size), 0), 0u); // not open yet
    ddxOpenServiceDevice();
    EXPECT_EQ(OSsvc(OSSVC_XSVC_INFO, ptr(&identity), ptr(&base), ptr(&size), 0), 1u);
    EXPECT_EQ(identity, 0x00030002u);
    EXPECT_EQ(base, 0x10000u);
    EXPECT_EQ(size, 65536u);
    void *mem = nullptr, *again = nullptr;
    EXPECT_EQ(OSsvc(OSSVC_XSVC_MEMORY, 7, ptr(&mem), 0, 0), 1u);
    // The memory is already set up, so this call sends just its value and returns the same
    // address.
    EXPECT_EQ(OSsvc(OSSVC_XSVC_MEMORY, 8, ptr(&again), 0, 0), 1u);
    ASSERT_NE(mem, nullptr);
    EXPECT_EQ(mem, again);
    // The request counts in pages: address 0x5000 is page 5, and 0x1001 bytes round up to 2 pages.
    EXPECT_EQ(OSsvc(OSSVC_XSVC_PAGES_A, 0x5000, 0x1001, 0, 0), 1u);
    EXPECT_EQ(OSsvc(OSSVC_XSVC_PAGES_B, 0x3000, 1, 0, 0), 1u);
    // info, info+register+value, value, pages, pages
    int n = simXsvcRequestCount();
    // Request 0 belongs to the information call, 1 to 3 to the first memory call, 4 to the second,
    // and 5 and 6 to the page calls. The call made before the device was open sent none.
    ASSERT_EQ(n, 7);
    EXPECT_EQ(simXsvcRequest(2)->request, 0x40044703u);
    EXPECT_EQ(simXsvcRequest(2)->words[1], 1u);
    EXPECT_EQ(simXsvcRequest(2)->words[2], 0x10000u);
    EXPECT_EQ(simXsvcRequest(2)->words[3], 65536u);
    EXPECT_EQ(simXsvcRequest(3)->words[0], 7u);
    EXPECT_EQ(simXsvcRequest(4)->words[0], 8u);
    EXPECT_EQ(simXsvcRequest(5)->request, 0x40044705u);
    EXPECT_EQ(simXsvcRequest(5)->words[0], 5u);
    EXPECT_EQ(simXsvcRequest(5)->words[1], 2u);
    EXPECT_EQ(simXsvcRequest(6)->request, 0x40044706u);
}

TEST(OSsvcNoServiceDevice, ServiceCodesGiveZero)
{
    // No fixture here, so the test clears the state itself, before its own machine is built and
    // again at the end.
    ddxOSsvcReset();
    SimMachine m("one_board.machine");
    ddxOpenServiceDevice();
    uint32_t v = 0;
    void *p = nullptr;
    // Opening found no device on this machine, so the service codes fail just as they do before an
    // open.
    EXPECT_EQ(OSsvc(OSSVC_XSVC_INFO, ptr(&v), ptr(&v), ptr(&v), 0), 0u);
    EXPECT_EQ(OSsvc(OSSVC_XSVC_MEMORY, 1, ptr(&p), 0, 0), 0u);
    EXPECT_EQ(OSsvc(OSSVC_XSVC_PAGES_A, 0, 4096, 0, 0), 0u);
    EXPECT_EQ(OSsvc(OSSVC_XSVC_PAGES_B, 0, 4096, 0, 0), 0u);
    ddxOSsvcReset();
}

TEST_F(OSsvcTest, VideoBiosCallRunsThroughTheVectorTableToHalt)
{
    OSsvcBiosRegs regs = {};
    regs.ax = 0x0F00; // get mode
    regs.bx = 0x1234;
    EXPECT_EQ(OSsvc(OSSVC_VIDEO_BIOS, ptr(&regs), 0, 0, 0), 1u);
    EXPECT_EQ(regs.ax, 0x5003); // 80 columns, mode 3: the model ran
    // The BIOS returns the page number 0 in the upper byte and leaves the lower byte 0x34 alone.
    EXPECT_EQ(regs.bx, 0x0034);
    EXPECT_EQ(regs.ds, 0x0200);
    EXPECT_EQ(regs.es, 0x0200);
    EXPECT_EQ(regs.sp, 0x01FC); // the interrupt frame came off again
    // Segment 0x0200 times 16 is 0x2000, the linear form of the data area.
    EXPECT_EQ(regs.dataLinear, 0x2000u);
    EXPECT_EQ(regs.biosLinear, 0xC0000u);

    // The call's code: int 10h, then hlt, at linear 0xD00.
    const uint8_t *call = static_cast<const uint8_t *>(hwioRealMode(0xD00));
    ASSERT_NE(call, nullptr);
    EXPECT_EQ(call[0], 0xCD);
    EXPECT_EQ(call[1], 0x10);
    EXPECT_EQ(call[2], 0xF4);
    // The interrupt went through the vector table: its frame (return
    // address 00D0:0002) is on the real-mode stack below SP.
    const uint8_t *stack = static_cast<const uint8_t *>(hwioRealMode(0xE00 + 0x1FC - 6));
    EXPECT_EQ(stack[0] | stack[1] << 8, 0x0002);
    EXPECT_EQ(stack[2] | stack[3] << 8, 0x00D0);

    // The first call wrote its results into the record, so it is cleared before it is used again.
    regs = {};
    regs.ax = 0x4F00; // VESA information into ES:DI = 0200:0000
    EXPECT_EQ(OSsvc(OSSVC_VIDEO_BIOS, ptr(&regs), 0, 0, 0), 1u);
    EXPECT_EQ(regs.ax, 0x004F);
    EXPECT_EQ(memcmp(hwioRealMode(regs.dataLinear), "VESA", 4), 0);
    const uint8_t *rom = static_cast<const uint8_t *>(hwioRealMode(regs.biosLinear));
    // 55 AA is the signature at the start of a PC option ROM.
    EXPECT_EQ(rom[0], 0x55);
    EXPECT_EQ(rom[1], 0xAA);
}

TEST_F(OSsvcTest, VideoBiosCallEndsAtAnInstructionNoOneCarriesOut)
{
    // A ROM whose entry holds an escape the BIOS model does not know: the
    // kernel (here the sim) hands it back, the decoder knows it neither,
    // and the call ends with a message instead of running forever.
    simLegacyMemory()[0x20100 + 1] = 0x99;
    OSsvcBiosRegs regs = {};
    regs.ax = 0x0F00;
    testing::internal::CaptureStderr();
    EXPECT_EQ(OSsvc(OSSVC_VIDEO_BIOS, ptr(&regs), 0, 0, 0), 1u);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("VM86 unknown instruction f1 at c000:0100"), std::string::npos) << err;
    // AX still holds the request, so the BIOS model never ran, although the service returned 1.
    EXPECT_EQ(regs.ax, 0x0F00);
}

} // namespace
