/*
 * Converts a board's visible screen to packed RGB by reading its registers and video memory
 * directly. The mode, depth and memory bounds are checked first, and the output is filled only
 * after they pass. Each pixel then becomes 0x00RRGGBB, whatever its depth, and is stored as three
 * bytes.
 */
#include "snapshot.h"

namespace {

// Repeats the top bits in the low ones so the range is filled: 31 gives 255, 16 gives 132.
uint8_t expand5(uint32_t v)
{
    return uint8_t((v << 3) | (v >> 2));
}

uint8_t expand6(uint32_t v)
{
    return uint8_t((v << 2) | (v >> 4));
}

} // namespace

bool snapshotBoard(const SimBoardView &board, Snapshot *out, std::string *why)
{
    const SimTestBoardRegs &r = *board.regs;
    uint32_t width = r.mode & 0xFFFF, height = r.mode >> 16;
    uint32_t bytes = r.depth / 8;
    if (r.depth != 8 && r.depth != 16 && r.depth != 32) {
        *why = "the board's depth is not 8, 16 or 32 bits per pixel";
        return false;
    }
    if (width == 0 || height == 0 || width > 16384 || height > 16384) {
        *why = "the board shows no mode";
        return false;
    }
    // The last visible byte must lie inside video memory (64-bit sums).
    uint64_t lineBytes = uint64_t(width) * bytes;
    // The last row counts only its visible bytes: 640x480 at 16 bits with pitch 1280 and start 0
    // ends at 1280 * 479 + 1280 = 614400.
    uint64_t end = uint64_t(r.start) + uint64_t(r.pitch) * (height - 1) + lineBytes;
    if (r.pitch < lineBytes || end > board.vramSize) {
        *why = "the visible screen does not fit the board's video memory";
        return false;
    }
    out->width = width;
    out->height = height;
    out->rgb.resize(size_t(width) * height * 3);
    uint8_t *to = out->rgb.data();
    for (uint32_t y = 0; y < height; y++) {
        const uint8_t *line = board.vram + r.start + uint64_t(r.pitch) * y;
        for (uint32_t x = 0; x < width; x++) {
            uint32_t c;
            if (bytes == 1)
                c = r.lut[line[x]];
            else if (bytes == 2) {
                uint32_t p = uint32_t(line[2 * x]) | uint32_t(line[2 * x + 1]) << 8;
                c = uint32_t(expand5(p >> 11)) << 16 | uint32_t(expand6((p >> 5) & 0x3F)) << 8 | expand5(p & 0x1F);
            } else
                c = uint32_t(line[4 * x]) | uint32_t(line[4 * x + 1]) << 8 | uint32_t(line[4 * x + 2]) << 16;
            *to++ = uint8_t(c >> 16);
            *to++ = uint8_t(c >> 8);
            *to++ = uint8_t(c);
        }
    }
    return true;
}
