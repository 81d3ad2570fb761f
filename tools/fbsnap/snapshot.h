// The visible screen of a simulated board as RGB pixels, from its video
// memory and its registers (mode, depth, pitch, start address, lookup
// table).
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "platform/sim.h"

struct Snapshot {
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> rgb; // 3 bytes a pixel, rows top to bottom
};

// Converts what the board shows. 8 bits per pixel go through the lookup
// table (0x00RRGGBB), 16 are 5-6-5 and 32 are 0x00RRGGBB, little-endian.
// False with a reason when the board's state describes no screen that
// lies inside its video memory.
bool snapshotBoard(const SimBoardView &board, Snapshot *out, std::string *why);
