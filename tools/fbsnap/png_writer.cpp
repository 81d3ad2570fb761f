/*
 * Turns a block of RGB pixels into a complete PNG in memory and, on request, writes it to a file.
 * The encoder puts a filter byte before each row, compresses the rows with zlib as one stream and
 * wraps the result in checksummed chunks. The file is opened only after encoding has succeeded, so
 * a refused image leaves an existing file untouched.
 */
#include "png_writer.h"

#include <errno.h>
#include <stdio.h>

#include <zlib.h>

namespace {

void put32(std::vector<uint8_t> &out, uint32_t v)
{
    out.push_back(uint8_t(v >> 24));
    out.push_back(uint8_t(v >> 16));
    out.push_back(uint8_t(v >> 8));
    out.push_back(uint8_t(v));
}

// The length counts the data alone, while the checksum also covers the type; start is therefore
// taken after the length is written. type + 4 leaves out the terminating zero.
void chunk(std::vector<uint8_t> &out, const char type[5], const std::vector<uint8_t> &data)
{
    put32(out, uint32_t(data.size()));
    size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    uLong crc = crc32(0L, Z_NULL, 0);
    crc = crc32(crc, out.data() + start, uInt(out.size() - start));
    put32(out, uint32_t(crc));
}

} // namespace

bool pngEncodeRgb(const uint8_t *rgb, uint32_t width, uint32_t height, std::vector<uint8_t> *png)
{
    // 64-bit sizes: a row is 1 + 3 * width bytes.
    uint64_t row = 1 + uint64_t(width) * 3;
    uint64_t raw = row * height;
    // At the 16384 x 16384 limit raw is 49153 * 16384 = 805322752.
    if (width == 0 || height == 0 || width > 16384 || height > 16384 || raw > 0x7FFFFFFF)
        return false;
    std::vector<uint8_t> filtered(static_cast<size_t>(raw));
    for (uint32_t y = 0; y < height; y++) {
        uint8_t *to = filtered.data() + size_t(row * y);
        to[0] = 0; // filter: none
        std::copy(rgb + size_t(uint64_t(width) * 3 * y), rgb + size_t(uint64_t(width) * 3 * (y + 1)), to + 1);
    }
    // packedSize goes in as the worst-case capacity and comes back as the size used.
    uLongf packedSize = compressBound(uLong(raw));
    std::vector<uint8_t> packed(packedSize);
    if (compress2(packed.data(), &packedSize, filtered.data(), uLong(raw), 6) != Z_OK)
        return false;
    packed.resize(packedSize);

    static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    png->assign(kSignature, kSignature + 8);
    std::vector<uint8_t> header;
    put32(header, width);
    put32(header, height);
    header.push_back(8); // bits per sample
    header.push_back(2); // colour type: RGB
    header.push_back(0); // deflate
    header.push_back(0); // adaptive filtering
    header.push_back(0); // no interlace
    chunk(*png, "IHDR", header);
    chunk(*png, "IDAT", packed);
    chunk(*png, "IEND", {});
    return true;
}

bool pngWriteRgb(const std::string &path, const uint8_t *rgb, uint32_t width, uint32_t height)
{
    std::vector<uint8_t> png;
    if (!pngEncodeRgb(rgb, width, height, &png)) {
        errno = EINVAL;
        return false;
    }
    FILE *f = fopen(path.c_str(), "wb");
    if (!f)
        return false;
    bool ok = fwrite(png.data(), 1, png.size(), f) == png.size();
    // fclose flushes buffered data, so a full disk may show only here.
    if (fclose(f) != 0)
        ok = false;
    return ok;
}
