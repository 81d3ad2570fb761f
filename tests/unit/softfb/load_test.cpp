// The built modules fbcore.ddx and softfb1/8/16/32.ddx, loaded through the
// server's loader with the module list's patterns: every name binds, the
// drawing tables draw, and the not-yet-built entries report themselves.
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "loader/loader_private.h"
#include "vantor/ddx_info.h"
#include "vantor/loader.h"
#include "vantor/os.h"
#include "vantor/pgc.h"

namespace {

// Collects what the loader reports. Failed lookups print it, and one test requires it to stay
// empty.
std::string loaderText;

// Serves as both message callbacks of XdlInit. One message is cut at 4095 characters, but the
// collected text keeps growing until the next SetUp.
void capture(const char *format, ...)
{
    char text[4096];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    loaderText += text;
}

// The pattern table takes plain char pointers. The strings are literals, so nothing may write
// through them.
char *text(const char *s)
{
    return const_cast<char *>(s);
}

// The patterns of home/etc/Xmodules for these modules.
ModulePattern patterns[] = {
    { text("^mi[A-Z]"), text("mi.ddx"), 0 },
    { text("^pgc"), text("fbcore.ddx"), 0 },
    { text("^emul"), text("fbcore.ddx"), 0 },
    { text("^dfb"), text("fbcore.ddx"), 0 },
    { text("^memreduce$"), text("fbcore.ddx"), 0 },
    { text("^memmergebits$"), text("fbcore.ddx"), 0 },
    { text("^mem[A-Z]"), text("fbcore.ddx"), 0 },
    { text("^mem1[a-zA-Z]"), text("softfb1.ddx"), 0 },
    { text("^mem8"), text("softfb8.ddx"), 0 },
    { text("^mem16"), text("softfb16.ddx"), 0 },
    { text("^mem32"), text("softfb32.ddx"), 0 },
    { nullptr, nullptr, 0 },
};

class SoftfbLoadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Cleared before XdlInit so that messages from the start of the loader count for this test
        // too.
        loaderText.clear();
        XdlInit(capture, capture, loaderExportTable, patterns, SOFTFB_MODULE_DIRS);
    }
    void TearDown() override { XdlShutdown(); }
};

TEST_F(SoftfbLoadTest, RenderersBindToTheBaseModuleAndDraw)
{
    for (int bpp : { 1, 8, 16, 32 }) {
        std::string name = "mem" + std::to_string(bpp) + "DrawOps";
        auto *ops = static_cast<DrawOpsRec *>(XdlSymbol(nullptr, name.c_str()));
        ASSERT_NE(ops, nullptr) << name << ": " << loaderText;
        EXPECT_EQ(ops->flags, 6u);
        EXPECT_EQ(ops->gcMask, 0x130u);
        // Equal addresses show that the renderer was bound to the one copy in the base module,
        // which the "^emul" pattern finds.
        EXPECT_EQ(ops->gcOps, XdlSymbol(nullptr, "emulGCOps"));
        EXPECT_EQ(reinterpret_cast<void *>(ops->ValidateGC), XdlSymbol(nullptr, "emulValidateGC"));

        // A pixmap in processor memory is its own target: no screen needed.
        uint32_t bits[4 * 2] = {};
        PixmapRecord pix{};
        pix.drawable.type = DRAWABLE_PIXMAP;
        pix.drawable.depth = uint8_t(bpp);
        pix.drawable.bitsPerPixel = uint8_t(bpp);
        // Rows are 16 bytes apart, which is four words, so bits[4] is the start of the second row.
        pix.devKind = 16;
        pix.devPrivate.ptr = bits;
        BoxRecord box = { 0, 0, 1, 2 };
        ops->DrawSolidBox(&pix.drawable, 1, &box, GXcopy, ~0ul, 0xFFFFFFFFul);
        // Shifting a 32-bit one by 32 is undefined, so that depth has its own value. At 8 bits the
        // single pixel gives 0xFF in the low byte, and the rest of the word stays zero.
        uint32_t expect = bpp == 32 ? 0xFFFFFFFFu : (1u << bpp) - 1;
        EXPECT_EQ(bits[0], expect) << name;
        EXPECT_EQ(bits[4], expect) << name;
        EXPECT_EQ(bits[1], 0u) << name;
    }
    EXPECT_NE(XdlSymbol(nullptr, "mem1partmask"), nullptr);
    EXPECT_NE(XdlSymbol(nullptr, "memreduce"), nullptr);
    EXPECT_EQ(loaderText, "");
}

TEST_F(SoftfbLoadTest, ScreenSetUpWithoutDeviceRecordFails)
{
    auto setup = reinterpret_cast<int (*)(ScreenRecord *)>(XdlSymbol(nullptr, "mem16ScreenInitSetup"));
    ASSERT_NE(setup, nullptr) << loaderText;
    ScreenRecord screen{};
    DevUnion privates[8] = {};
    screen.devPrivates = privates;
    // Points the set-up at the first slot of the zeroed array, so it finds a null device record.
    ddxScreenIndex = 0;
    // Emptied first, so the empty log afterwards shows that the failure added no text.
    ddxErrorLog[0] = '\0';
    ddxErrorLogLength = 0;
    EXPECT_FALSE(setup(&screen));
    EXPECT_EQ(std::string(ddxErrorLog), "");
}

} // namespace
