// fbsnap turns what the test board shows into a PNG. The PNG is decoded
// here (zlib, filter 0) and compared pixel by pixel.
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <zlib.h>

#include "png_writer.h"
#include "sim_machine.h"
#include "snapshot.h"
#include "vantor/hwio.h"

namespace {

// Checks the screen grabber from end to end against a simulated board. Each test sets a display
// mode through the board's registers and, where a picture is expected, writes pixels into its
// mapped framebuffer. It then runs the grabber as a separate process, or calls the snapshot
// function directly to check which states are refused. The PNG that comes back is unpacked by a
// small decoder written here, so the expected colours do not depend on the project's own PNG code.
uint32_t be32(const uint8_t *p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// Decodes an 8-bit RGB PNG with unfiltered rows, checking every chunk's
// CRC; false when it is anything else.
bool decodePng(const std::vector<uint8_t> &png, uint32_t *w, uint32_t *h, std::vector<uint8_t> *rgb)
{
    static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (png.size() < 8 || memcmp(png.data(), kSignature, 8) != 0)
        return false;
    std::vector<uint8_t> idat;
    size_t at = 8;
    bool end = false;
    // Twelve bytes are the length, type and CRC fields, the size of a chunk with no data. Anything
    // after IEND is not looked at.
    while (!end && at + 12 <= png.size()) {
        uint32_t len = be32(&png[at]);
        // The sum is widened to 64 bits so that a huge length cannot wrap round and pass the
        // check.
        if (at + 12 + uint64_t(len) > png.size())
            return false;
        std::string type(reinterpret_cast<const char *>(&png[at + 4]), 4);
        const uint8_t *data = &png[at + 8];
        // A PNG CRC covers the type and the data but not the length field, hence the start at +4
        // and the length of len + 4.
        uLong crc = crc32(crc32(0, Z_NULL, 0), &png[at + 4], len + 4);
        if (crc != be32(data + len))
            return false;
        if (type == "IHDR") {
            *w = be32(data);
            *h = be32(data + 4);
            // Eight bits per sample, colour type 2 (RGB) and no interlacing: the row arithmetic
            // below holds only for this layout.
            if (data[8] != 8 || data[9] != 2 || data[12] != 0)
                return false;
        } else if (type == "IDAT")
            idat.insert(idat.end(), data, data + len);
        else if (type == "IEND")
            end = true;
        at += 12 + len;
    }
    // Each row is one filter byte plus three bytes per pixel, so a 4x2 picture unpacks to (1 + 12)
    // * 2 = 26 bytes.
    uLongf rawSize = uLongf((1 + uint64_t(*w) * 3) * *h);
    std::vector<uint8_t> raw(rawSize);
    if (!end || uncompress(raw.data(), &rawSize, idat.data(), uLong(idat.size())) != Z_OK)
        return false;
    rgb->clear();
    for (uint32_t y = 0; y < *h; y++) {
        const uint8_t *row = raw.data() + (1 + size_t(*w) * 3) * y;
        if (row[0] != 0)
            return false;
        rgb->insert(rgb->end(), row + 1, row + 1 + size_t(*w) * 3);
    }
    return true;
}

// A board programmed as a driver would: mode, depth, pitch and start
// through the register block.
class FbsnapTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(machine.loaded());
        regs = static_cast<uint8_t *>(platformMemMap(0xE4000000, 4096));
        fb = static_cast<uint8_t *>(platformMemMap(0xE0000000, 4u << 20));
        ASSERT_NE(regs, nullptr);
        ASSERT_NE(fb, nullptr);
    }
    void TearDown() override
    {
        // TearDown runs before the fixture's members are destroyed, so the mappings go while the
        // simulated machine still exists.
        platformMemUnmap(regs, 4096);
        platformMemUnmap(fb, 4u << 20);
    }
    void program(uint32_t w, uint32_t h, uint32_t depth, uint32_t pitch, uint32_t start)
    {
        // Width sits in the low half and height in the high half: 4x2 gives 0x00020004. Pitch and
        // start, below, are in bytes.
        mmoutl(regs + TESTBOARD_MODE, w | h << 16);
        mmoutl(regs + TESTBOARD_DEPTH, depth);
        mmoutl(regs + TESTBOARD_PITCH, pitch);
        mmoutl(regs + TESTBOARD_START, start);
        mmoutl(regs + TESTBOARD_CONTROL, 1);
    }
    // Runs the fbsnap program and decodes what it wrote.
    bool snap(uint32_t *w, uint32_t *h, std::vector<uint8_t> *rgb)
    {
        std::string out = machine.root() / "shot.png";
        // The variable points the child process at this test's machine, so it sees the registers
        // and pixels set here.
        std::string cmd = std::string("VANTOR_SIM_ROOT=") + machine.root().path() + " " FBSNAP " tb0 " + out;
        if (system(cmd.c_str()) != 0)
            return false;
        FILE *f = fopen(out.c_str(), "rb");
        if (!f)
            return false;
        std::vector<uint8_t> png;
        // An int, so that a 0xFF byte in the PNG stays distinct from EOF.
        int c;
        while ((c = fgetc(f)) != EOF)
            png.push_back(uint8_t(c));
        fclose(f);
        return decodePng(png, w, h, rgb);
    }
    SimMachine machine{"one_board.machine"};
    uint8_t *regs = nullptr;
    uint8_t *fb = nullptr;
};

TEST_F(FbsnapTest, EightBitsThroughTheLookupTable)
{
    // 4x2 visible at offset 64 with a pitch of 16; indices 0..7.
    program(4, 2, 8, 16, 64);
    // The index is set once; the eight data writes rely on it advancing by itself.
    mmoutl(regs + TESTBOARD_LUT_INDEX, 0);
    for (uint32_t i = 0; i < 8; i++)
        mmoutl(regs + TESTBOARD_LUT_DATA, i * 0x102030);
    for (int y = 0; y < 2; y++)
        for (int x = 0; x < 4; x++)
            fb[64 + 16 * y + x] = uint8_t(y * 4 + x);
    fb[64 + 4] = 0xFF; // beyond the visible width
    uint32_t w = 0, h = 0;
    std::vector<uint8_t> rgb;
    ASSERT_TRUE(snap(&w, &h, &rgb));
    ASSERT_EQ(w, 4u);
    ASSERT_EQ(h, 2u);
    for (uint32_t i = 0; i < 8; i++) {
        // The product can carry between channels: i = 7 gives 0x70E150, so the expected bytes are
        // cut from the whole value.
        uint32_t c = i * 0x102030;
        EXPECT_EQ(rgb[i * 3], uint8_t(c >> 16)) << i;
        EXPECT_EQ(rgb[i * 3 + 1], uint8_t(c >> 8)) << i;
        EXPECT_EQ(rgb[i * 3 + 2], uint8_t(c)) << i;
    }
}

TEST_F(FbsnapTest, SixteenAndThirtyTwoBitsPerPixel)
{
    struct Pixel {
        uint32_t value;
        uint8_t r, g, b;
    };
    // 0x8410 holds 16, 32, 16 in 5-6-5 bits. Repeating the top bits in the low ones gives 128 + 4
    // = 132 and 128 + 2 = 130, which a plain shift would miss.
    const Pixel p16[] = {{0xF800, 255, 0, 0}, {0x07E0, 0, 255, 0}, {0x001F, 0, 0, 255}, {0x8410, 132, 130, 132}};
    program(2, 2, 16, 8, 0);
    for (int i = 0; i < 4; i++) {
        // A row uses 4 of its 8 bytes, so a reader that ignores the pitch gets the second row
        // wrong.
        uint8_t *at = fb + (i / 2) * 8 + (i % 2) * 2;
        at[0] = uint8_t(p16[i].value);
        at[1] = uint8_t(p16[i].value >> 8);
    }
    uint32_t w, h;
    std::vector<uint8_t> rgb;
    ASSERT_TRUE(snap(&w, &h, &rgb));
    ASSERT_EQ(rgb.size(), 12u);
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(rgb[i * 3], p16[i].r) << i;
        EXPECT_EQ(rgb[i * 3 + 1], p16[i].g) << i;
        EXPECT_EQ(rgb[i * 3 + 2], p16[i].b) << i;
    }

    program(3, 1, 32, 12, 4096);
    // The top byte differs between pixels and must not affect the result: 0xFF00FF00 is plain
    // green.
    const uint32_t p32[3] = {0x00123456, 0xFF00FF00, 0x000000FF};
    memcpy(fb + 4096, p32, sizeof p32);
    ASSERT_TRUE(snap(&w, &h, &rgb));
    const uint8_t expect[9] = {0x12, 0x34, 0x56, 0x00, 0xFF, 0x00, 0x00, 0x00, 0xFF};
    ASSERT_EQ(rgb.size(), 9u);
    EXPECT_EQ(memcmp(rgb.data(), expect, 9), 0);
}

TEST_F(FbsnapTest, StatesThatDescribeNoScreenAreRefused)
{
    SimBoardView view;
    ASSERT_EQ(simBoardOpen("tb0", &view), 0);
    Snapshot shot;
    std::string why;
    // The pitch is exactly 640 * 3, leaving the depth as the reason for refusal.
    program(640, 480, 24, 1920, 0);
    EXPECT_FALSE(snapshotBoard(view, &shot, &why));
    program(1024, 1024, 32, 4096, 4096); // one line past the end
    EXPECT_FALSE(snapshotBoard(view, &shot, &why));
    EXPECT_NE(why.find("does not fit"), std::string::npos);
    // 4096 + 1023 * 4096 is exactly 4 MiB, so a picture ending on the last byte must be accepted.
    program(1024, 1023, 32, 4096, 4096);
    EXPECT_TRUE(snapshotBoard(view, &shot, &why));
    program(16, 1, 32, 32, 0); // a pitch shorter than a line
    EXPECT_FALSE(snapshotBoard(view, &shot, &why));
    simBoardClose(&view);
    std::vector<uint8_t> png;
    EXPECT_FALSE(pngEncodeRgb(nullptr, 0, 10, &png));
    uint32_t w, h;
    std::vector<uint8_t> rgb;
    // The board still holds the short-pitch mode, so the separate program has to fail on it too.
    EXPECT_FALSE(snap(&w, &h, &rgb));
}

} // namespace
