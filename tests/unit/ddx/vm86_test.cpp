// The instruction decoder of video BIOS calls on prepared byte sequences,
// its port I/O landing on the simulated machine's models.
#include <string.h>

#include <initializer_list>
#include <vector>

#include <gtest/gtest.h>

#include "../platform/sim_machine.h"
#include "ddx/hw_services.h"

namespace {

constexpr uint32_t kCode = 0x1000; // CS = 0x0100, IP = 0
constexpr uint32_t kDf = 0x400;

class Vm86Decoder : public testing::Test {
protected:
    Vm86Decoder() : memory(0x110000, 0) {}

    uintptr_t base() { return reinterpret_cast<uintptr_t>(memory.data()); }
    uint8_t *at(uint32_t linear) { return memory.data() + linear; }

    int run(std::initializer_list<uint8_t> code)
    {
        std::copy(code.begin(), code.end(), at(kCode));
        regs.cs = 0x0100;
        regs.eip = 0;
        return ddxVm86Emulate(&regs, base());
    }

    void setLutIndex(uint32_t index)
    {
        platformOutl(0xD000, TESTBOARD_LUT_INDEX);
        platformOutl(0xD004, index);
        platformOutl(0xD000, TESTBOARD_LUT_DATA);
    }

    SimMachine machine{"one_board.machine"};
    std::vector<uint8_t> memory;
    PlatformVm86Regs regs = {};
};

TEST_F(Vm86Decoder, InAndOutWithImmediateAndDxPorts)
{
    struct Case {
        std::vector<uint8_t> code;
        uint32_t eaxBefore;
        uint32_t eaxAfter;
        uint32_t length;
    } cases[] = {
        {{0xE4, 0x80}, 0x12345678, 0x123456FF, 2},       // in al, 0x80 (nothing there)
        {{0xE5, 0x80}, 0x12345678, 0x1234FFFF, 2},       // in ax, 0x80
        {{0x66, 0xE5, 0x80}, 0x12345678, 0xFFFFFFFF, 3}, // in eax, 0x80
        {{0xF0, 0xF2, 0xE4, 0x80}, 0, 0xFF, 4},          // lock and repne are ignored
    };
    testing::internal::CaptureStderr();
    for (const Case &c : cases) {
        memcpy(at(kCode), c.code.data(), c.code.size());
        regs.cs = 0x0100;
        regs.eip = 0;
        regs.eax = c.eaxBefore;
        EXPECT_EQ(ddxVm86Emulate(&regs, base()), DDX_VM86_STEPPED);
        EXPECT_EQ(regs.eax, c.eaxAfter);
        EXPECT_EQ(regs.eip, c.length);
    }
    testing::internal::GetCapturedStderr();

    regs.edx = 0x3C8;
    regs.eax = 0x05;
    EXPECT_EQ(run({0xEE}), DDX_VM86_STEPPED); // out dx, al
    EXPECT_EQ(simVga()->dacIndex, 5);
    regs.edx = 0xD000;
    regs.eax = TESTBOARD_PITCH;
    EXPECT_EQ(run({0x66, 0xEF}), DDX_VM86_STEPPED); // out dx, eax
    regs.edx = 0xD004;
    regs.eax = 0xABCD0A00;
    EXPECT_EQ(run({0xEF}), DDX_VM86_STEPPED); // out dx, ax: the low half
    EXPECT_EQ(regs.eip, 1u);
    regs.eax = 0;
    EXPECT_EQ(run({0x66, 0xED}), DDX_VM86_STEPPED); // in eax, dx
    EXPECT_EQ(regs.eax, 0x0A00u);
    EXPECT_EQ(regs.eip, 2u);
}

TEST_F(Vm86Decoder, RepeatedStringIoWithOperandSize)
{
    const uint32_t lut[4] = {0x112233, 0x445566, 0x778899, 0xAABBCC};
    memcpy(at(0x2000), lut, sizeof lut);
    setLutIndex(0);
    regs.edx = 0xD004;
    regs.ds = 0x0200;
    regs.esi = 0xFFFF0000; // the upper half is not part of the address
    regs.ecx = 0x00010004;
    EXPECT_EQ(run({0x66, 0xF3, 0x6F}), DDX_VM86_STEPPED); // rep outsd
    EXPECT_EQ(regs.ecx, 0x00010000u);
    EXPECT_EQ(regs.esi, 0xFFFF0010u);
    EXPECT_EQ(regs.eip, 3u);
    SimBoardView view;
    ASSERT_EQ(simBoardOpen("tb0", &view), 0);
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(view.regs->lut[i], lut[i]);
    simBoardClose(&view);

    setLutIndex(0);
    regs.es = 0x0300;
    regs.edi = 0;
    regs.ecx = 4;
    EXPECT_EQ(run({0xF3, 0x66, 0x6D}), DDX_VM86_STEPPED); // rep insd, prefixes either way
    EXPECT_EQ(memcmp(at(0x3000), lut, sizeof lut), 0);
    EXPECT_EQ(regs.edi, 16u);
    EXPECT_EQ(regs.ecx, 0u);

    setLutIndex(1);
    regs.edi = 0x20;
    EXPECT_EQ(run({0x6D}), DDX_VM86_STEPPED); // insw without repeat
    EXPECT_EQ(at(0x3020)[0] | at(0x3020)[1] << 8, 0x5566);
    EXPECT_EQ(regs.edi, 0x22u);

    regs.ecx = 0;
    regs.edi = 0x40;
    EXPECT_EQ(run({0xF3, 0x6C}), DDX_VM86_STEPPED); // a count of 0 moves nothing
    EXPECT_EQ(regs.edi, 0x40u);
}

TEST_F(Vm86Decoder, SegmentOverrideAndDirectionFlag)
{
    const uint8_t fromDs[3] = {1, 2, 3}, fromEs[3] = {4, 5, 6};
    memcpy(at(0x2000), fromDs, 3);
    memcpy(at(0x3000), fromEs, 3);
    regs.ds = 0x0200;
    regs.es = 0x0300;
    platformOutb(0x3C8, 0);
    regs.edx = 0x3C9;
    regs.esi = 0;
    regs.ecx = 3;
    EXPECT_EQ(run({0x26, 0xF3, 0x6E}), DDX_VM86_STEPPED); // es: rep outsb
    EXPECT_EQ(memcmp(simVga()->dac, fromEs, 3), 0);

    platformOutb(0x3C8, 1);
    regs.esi = 2;
    regs.ecx = 3;
    regs.eflags = kDf;
    EXPECT_EQ(run({0xF3, 0x6E}), DDX_VM86_STEPPED); // backwards from DS:2
    const uint8_t backwards[3] = {3, 2, 1};
    EXPECT_EQ(memcmp(simVga()->dac + 3, backwards, 3), 0);
    EXPECT_EQ(regs.esi & 0xFFFF, 0xFFFFu);

    platformOutb(0x3C7, 0);
    regs.es = 0x0300;
    regs.edi = 0x102;
    regs.ecx = 3;
    EXPECT_EQ(run({0x2E, 0xF3, 0x6C}), DDX_VM86_STEPPED); // rep insb ignores overrides: always ES:DI
    EXPECT_EQ(at(0x3102)[0], 4);
    EXPECT_EQ(at(0x3101)[0], 5);
    EXPECT_EQ(at(0x3100)[0], 6);
}

TEST_F(Vm86Decoder, HaltEndsAndOtherInstructionsAreNotDecoded)
{
    EXPECT_EQ(run({0xF4}), DDX_VM86_HALTED);
    EXPECT_EQ(run({0x90}), DDX_VM86_UNKNOWN);
    EXPECT_EQ(run({0x0F, 0x0B}), DDX_VM86_UNKNOWN);
    EXPECT_EQ(regs.eip, 0u); // not stepped over
    regs.cs = 0x5000;        // outside the mapped real-mode memory
    regs.eip = 0;
    EXPECT_EQ(ddxVm86Emulate(&regs, base()), DDX_VM86_UNKNOWN);
}

TEST_F(Vm86Decoder, SoftwareInterruptIsReflectedThroughTheVectorTable)
{
    at(0x21 * 4)[0] = 0x78;
    at(0x21 * 4)[1] = 0x56;
    at(0x21 * 4)[2] = 0x34;
    at(0x21 * 4)[3] = 0x12;
    regs.cs = 0x0100;
    regs.eip = 0x0010;
    regs.ss = 0x0300;
    regs.esp = 0x0100;
    regs.eflags = 0x80000 | 0x100 | 0x4000 | 0x2; // VIF, TF, NT
    ddxVm86Reflect(&regs, base(), 0x21);
    EXPECT_EQ(regs.cs, 0x1234);
    EXPECT_EQ(regs.eip, 0x5678u);
    EXPECT_EQ(regs.esp, 0x00FAu);
    EXPECT_EQ(regs.eflags, 0x2u);
    const uint8_t *s = at(0x3000 + 0xFA);
    EXPECT_EQ(s[0] | s[1] << 8, 0x0010);
    EXPECT_EQ(s[2] | s[3] << 8, 0x0100);
    EXPECT_EQ(s[4] | s[5] << 8, 0x4302); // IF from VIF, TF and NT as they were
}

} // namespace
