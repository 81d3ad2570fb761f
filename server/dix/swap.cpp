// In-place swaps, list writers and the swapped connection set-up.
#include <string.h>

#include "dix/swap.h"
#include "dix/swap_field.h"
#include "os/osapi.h"
#include "vantor/os.h"
#include "vantor/screen.h"

using vantor::swapField;

// Copying writers swap through a bounded buffer and write it piece by
// piece, so a large reply never lands whole on the stack.
static constexpr int kChunkBytes = 1024;

extern "C" {

// Reverses each 32-bit word in place, first in blocks of eight, then one by one for the remainder.
// A count of 19 takes two blocks and three single words; a count of 0 touches nothing. The count
// is in words, not bytes.
void SwapLongs(uint32_t *list, unsigned long count)
{
    while (count >= 8) {
        for (int i = 0; i < 8; ++i)
            list[i] = __builtin_bswap32(list[i]);
        list += 8;
        count -= 8;
    }
    while (count-- > 0) {
        *list = __builtin_bswap32(*list);
        ++list;
    }
}

// Works as SwapLongs does for 16-bit values, with blocks of sixteen. A count of 10 skips the block
// loop and is handled entirely by the single steps.
void SwapShorts(uint16_t *list, unsigned long count)
{
    while (count >= 16) {
        for (int i = 0; i < 16; ++i)
            list[i] = __builtin_bswap16(list[i]);
        list += 16;
        count -= 16;
    }
    while (count-- > 0) {
        *list = __builtin_bswap16(*list);
        ++list;
    }
}

// Time is a 32-bit field and the coordinates are 16-bit ones; swapField picks the width from each
// field's type.
void SwapTimecoord(xTimecoord *coord)
{
    swapField(coord->time);
    swapField(coord->x);
    swapField(coord->y);
}

void SwapRGB(xrgb *rgb)
{
    swapField(rgb->red);
    swapField(rgb->green);
    swapField(rgb->blue);
}

// The flags member is a single byte, so it has no byte order and stays as it is.
void SwapColorItem(xColorItem *item)
{
    swapField(item->pixel);
    swapField(item->red);
    swapField(item->green);
    swapField(item->blue);
}

void SwapCharMetrics(xCharInfo *metrics)
{
    swapField(metrics->leftSideBearing);
    swapField(metrics->rightSideBearing);
    swapField(metrics->characterWidth);
    swapField(metrics->ascent);
    swapField(metrics->descent);
    swapField(metrics->attributes);
}

// Swaps the part that QueryFont and ListFontsWithInfo replies share. Afterwards the counts are in
// the client's order and can no longer be used for looping, and a second call would undo the
// first.
void SwapFontHeader(xQueryFontReply *reply)
{
    SwapCharMetrics(&reply->minBounds);
    SwapCharMetrics(&reply->maxBounds);
    swapField(reply->minCharOrByte2);
    swapField(reply->maxCharOrByte2);
    swapField(reply->defaultChar);
    swapField(reply->nFontProps);
    swapField(reply->fontAscent);
    swapField(reply->fontDescent);
    swapField(reply->nCharInfos);
}

// Walks the reply as one contiguous block: fixed part, font properties, then character metrics.
// Everything is swapped in place, so the block must really hold as many records as its counts say.
void SwapFontReply(xQueryFontReply *reply, int withMetrics)
{
    // The counts are read before the header swap changes them.
    uint32_t nProps = reply->nFontProps;
    // Without metrics the field at this place is not a count of records, so no metrics are walked;
    // SwapFontHeader still swaps the field itself.
    uint32_t nInfos = withMetrics ? reply->nCharInfos : 0;
    swapField(reply->sequenceNumber);
    swapField(reply->length);
    SwapFontHeader(reply);
    auto *prop = reinterpret_cast<xFontProp *>(reply + 1);
    for (uint32_t i = 0; i < nProps; ++i, ++prop) {
        swapField(prop->name);
        swapField(prop->value);
    }
    // After the loop prop points just past the last property, which is where the metrics begin.
    // With 2 properties of 8 bytes that is 16 bytes after the fixed part.
    auto *info = reinterpret_cast<xCharInfo *>(prop);
    for (uint32_t i = 0; i < nInfos; ++i)
        SwapCharMetrics(info + i);
}

// Swaps the caller's own buffer, so the data is no longer in server order when this returns.
// CopySwap32Write is the variant that leaves the source alone.
void Swap32Write(ClientPtr client, int size, void *data)
{
    // Rounds down to whole words: a size of 10 swaps and writes 8 bytes.
    int whole = size & ~3;
    SwapLongs(static_cast<uint32_t *>(data), static_cast<unsigned long>(whole) / 4);
    WriteToClient(client, whole, data);
}

// The source is left unchanged and need not be aligned, since memcpy moves each piece into an
// aligned buffer. A size of 2500 goes out as pieces of 1024, 1024 and 452 bytes; a size of 0
// writes nothing.
void CopySwap32Write(ClientPtr client, int size, void *data)
{
    uint32_t chunk[kChunkBytes / 4];
    const char *from = static_cast<const char *>(data);
    int left = size;
    while (left > 0) {
        int n = left < kChunkBytes ? left : kChunkBytes;
        memcpy(chunk, from, static_cast<size_t>(n));
        // The chunk size is a multiple of 4, so no word is split between two pieces. Bytes of an
        // incomplete last word are written unswapped.
        SwapLongs(chunk, static_cast<unsigned long>(n) / 4);
        WriteToClient(client, n, chunk);
        from += n;
        left -= n;
    }
}

// The 16-bit counterpart of CopySwap32Write; an odd last byte is written as it is.
void CopySwap16Write(ClientPtr client, int size, void *data)
{
    uint16_t chunk[kChunkBytes / 2];
    const char *from = static_cast<const char *>(data);
    int left = size;
    while (left > 0) {
        int n = left < kChunkBytes ? left : kChunkBytes;
        memcpy(chunk, from, static_cast<size_t>(n));
        SwapShorts(chunk, static_cast<unsigned long>(n) / 2);
        WriteToClient(client, n, chunk);
        from += n;
        left -= n;
    }
}

// The size is in bytes and is divided by the record size to get the count. The caller's list is
// swapped in place.
void SwapTimeCoordWrite(ClientPtr client, int size, void *data)
{
    auto *coord = static_cast<xTimecoord *>(data);
    for (int i = 0; i < size / static_cast<int>(sizeof(xTimecoord)); ++i)
        SwapTimecoord(coord + i);
    WriteToClient(client, size, data);
}

void SQColorsExtend(ClientPtr client, int size, void *data)
{
    auto *rgb = static_cast<xrgb *>(data);
    for (int i = 0; i < size / static_cast<int>(sizeof(xrgb)); ++i)
        SwapRGB(rgb + i);
    WriteToClient(client, size, data);
}

// Host entries vary in length, so the list is walked by size rather than by a count. The address
// bytes keep their order; the length field of each entry is swapped.
void SLHostsExtend(ClientPtr client, int size, void *data)
{
    char *p = static_cast<char *>(data);
    char *end = p + size;
    while (end - p >= static_cast<long>(sizeof(xHostEntry))) {
        auto *entry = reinterpret_cast<xHostEntry *>(p);
        // The length must be saved before the swap because it gives the distance to the next
        // entry. An address of 5 bytes is padded to 8, so the step is the entry header plus 8.
        uint32_t len = entry->length;
        swapField(entry->length);
        p += sizeof(xHostEntry) + ((len + 3) & ~3u);
    }
    WriteToClient(client, size, data);
}

// Turns the client's first message into server order in place. The two authorization lengths must
// be swapped before they are used to find the strings behind the prefix.
void SwapConnClientPrefix(xConnClientPrefix *prefix)
{
    swapField(prefix->majorVersion);
    swapField(prefix->minorVersion);
    swapField(prefix->nbytesAuthProto);
    swapField(prefix->nbytesAuthString);
}

void SwapConnSetupPrefix(const xConnSetupPrefix *from, xConnSetupPrefix *to)
{
    *to = *from;
    swapField(to->majorVersion);
    swapField(to->minorVersion);
    swapField(to->length);
}

// Swaps into a local copy, so the caller's prefix stays in server order.
void WriteSConnSetupPrefix(ClientPtr client, xConnSetupPrefix *prefix)
{
    xConnSetupPrefix swapped;
    SwapConnSetupPrefix(prefix, &swapped);
    WriteToClient(client, sizeof(swapped), &swapped);
}

// The counts and image format members that are single bytes are covered by the structure copy
// alone.
void SwapConnSetup(const xConnSetup *from, xConnSetup *to)
{
    *to = *from;
    swapField(to->release);
    swapField(to->ridBase);
    swapField(to->ridMask);
    swapField(to->motionBufferSize);
    swapField(to->nbytesVendor);
    swapField(to->maxRequestSize);
}

void SwapWinRoot(const xWindowRoot *from, xWindowRoot *to)
{
    *to = *from;
    swapField(to->windowId);
    swapField(to->defaultColormap);
    swapField(to->whitePixel);
    swapField(to->blackPixel);
    swapField(to->currentInputMask);
    swapField(to->pixWidth);
    swapField(to->pixHeight);
    swapField(to->mmWidth);
    swapField(to->mmHeight);
    swapField(to->minInstalledMaps);
    swapField(to->maxInstalledMaps);
    swapField(to->rootVisualID);
}

void SwapVisual(const xVisualType *from, xVisualType *to)
{
    *to = *from;
    swapField(to->visualID);
    swapField(to->colormapEntries);
    swapField(to->redMask);
    swapField(to->greenMask);
    swapField(to->blueMask);
}

// Moves from and to in step through the set-up header, vendor string and formats, then each screen
// with its depths and visuals. Every part is checked against the remaining size before it is read.
// The two buffers must not overlap, and after FALSE the destination is only partly filled.
int SwapConnSetupInfo(const char *from, char *to, int size)
{
    const char *end = from + size;
    // Captures from by reference, so each call measures what is left at the current position.
    auto fits = [&](unsigned long n) { return static_cast<unsigned long>(end - from) >= n; };
    if (!fits(sizeof(xConnSetup)))
        return FALSE;
    const auto *setup = reinterpret_cast<const xConnSetup *>(from);
    SwapConnSetup(setup, reinterpret_cast<xConnSetup *>(to));
    // The lengths come from the source, which is still in server order. A vendor string of 21
    // bytes pads to 24, and 7 formats of 8 bytes add 56, giving 80.
    unsigned long fixed = ((setup->nbytesVendor + 3u) & ~3u) + setup->numFormats * sizeof(xPixmapFormat);
    from += sizeof(xConnSetup);
    to += sizeof(xConnSetup);
    if (!fits(fixed))
        return FALSE;
    // Vendor text and pixmap formats consist of single bytes and need no swap.
    memcpy(to, from, fixed);
    from += fixed;
    to += fixed;
    for (int s = 0; s < screenInfo.numScreens; ++s) {
        const ScreenRecord *screen = screenInfo.screens[s];
        if (!fits(sizeof(xWindowRoot)))
            return FALSE;
        SwapWinRoot(reinterpret_cast<const xWindowRoot *>(from), reinterpret_cast<xWindowRoot *>(to));
        from += sizeof(xWindowRoot);
        to += sizeof(xWindowRoot);
        for (int d = 0; d < screen->numDepths; ++d) {
            const DepthRecord &depth = screen->allowedDepths[d];
            // Checks the depth header together with all its visuals, so the visual loop needs no
            // check of its own.
            if (!fits(sizeof(xDepth) + static_cast<unsigned long>(depth.numVids) * sizeof(xVisualType)))
                return FALSE;
            auto *dto = reinterpret_cast<xDepth *>(to);
            *dto = *reinterpret_cast<const xDepth *>(from);
            swapField(dto->nVisuals);
            from += sizeof(xDepth);
            to += sizeof(xDepth);
            for (int v = 0; v < depth.numVids; ++v) {
                SwapVisual(reinterpret_cast<const xVisualType *>(from), reinterpret_cast<xVisualType *>(to));
                from += sizeof(xVisualType);
                to += sizeof(xVisualType);
            }
        }
    }
    return TRUE;
}

// The block in info stays unchanged; the swapped copy is freed on both outcomes. If allocation or
// the size check fails, nothing is written and the client is marked.
void WriteSConnectionInfo(ClientPtr client, unsigned long size, char *info)
{
    char *swapped = static_cast<char *>(Xalloc(size));
    if (!swapped) {
        MarkClientException(client);
        return;
    }
    if (SwapConnSetupInfo(info, swapped, static_cast<int>(size)))
        WriteToClient(client, static_cast<int>(size), swapped);
    else
        MarkClientException(client);
    Xfree(swapped);
}

} // extern "C"
