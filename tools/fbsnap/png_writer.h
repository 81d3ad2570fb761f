// A minimal PNG writer: 8-bit RGB, no interlacing, every row with filter 0.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

// Encodes width x height pixels of 3 bytes (red, green, blue) each, rows
// top to bottom. False when the image is empty or too large.
bool pngEncodeRgb(const uint8_t *rgb, uint32_t width, uint32_t height, std::vector<uint8_t> *png);
// Writes the encoding to path; false with errno set when it cannot.
bool pngWriteRgb(const std::string &path, const uint8_t *rgb, uint32_t width, uint32_t height);
