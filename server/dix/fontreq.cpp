// The font requests: OpenFont, CloseFont, QueryFont, QueryTextExtents,
// ListFonts, ListFontsWithInfo, SetFontPath and GetFontPath. Each checks
// its length first, then its arguments, and calls the font layer.
#include <string.h>

#include "dix/dispatch.h"
#include "dix/font.h"
#include "dix/request_reply.h"
#include "vantor/gc.h"
#include "vantor/os.h"
#include "vantor/resource.h"

namespace {

// Rounds a byte count up to the four-byte units in which requestLength counts. A 12-byte header
// with a 5-byte name is 17 bytes, so (17 + 3) / 4 gives 5 units.
constexpr uint32_t units(size_t bytes)
{
    return static_cast<uint32_t>((bytes + 3) / 4);
}

// Views the request buffer as an R without any check of its own, so callers compare requestLength
// with the size of R first.
template <class R>
const R *request(ClientPtr client)
{
    return static_cast<const R *>(client->requestBuffer);
}

// A font, or the font of a GC; null with errorValue set.
FontPtr fontOrGCFont(ClientPtr client, XID id)
{
    // Set before either lookup, because callers that get null return BadFont at once without
    // setting it themselves.
    client->errorValue = id;
    auto *font = static_cast<FontPtr>(SecurityLookupIDByType(client, id, RT_FONT, SecurityReadAccess));
    if (font)
        return font;
    // Reached when the ID names no readable font. A GC that has no font also yields null, which
    // callers report as BadFont.
    auto *gc = static_cast<GCRecord *>(SecurityLookupIDByType(client, id, RT_GC, SecurityReadAccess));
    return gc ? gc->font : nullptr;
}

} // namespace

extern "C" {

// Checks the length twice: first that the fixed part is there, so that nbytes may be read, then
// that the whole request matches what nbytes implies.
int ProcOpenFont(ClientPtr client)
{
    if (client->requestLength < units(sizeof(xOpenFontReq)))
        return BadLength;
    const auto *req = request<xOpenFontReq>(client);
    if (client->requestLength != units(sizeof(xOpenFontReq) + req->nbytes))
        return BadLength;
    // Set ahead of the ID check, so that a BadIDChoice error carries the rejected ID.
    client->errorValue = req->fid;
    if (!LegalNewID(req->fid, client))
        return BadIDChoice;
    // The name starts right behind the fixed part and is passed with its length, since the request
    // carries no terminator for it.
    int err = OpenFont(client, req->fid, 0, req->nbytes, reinterpret_cast<const char *>(req + 1));
    if (err != Success)
        return err;
    return client->noClientException;
}

int ProcCloseFont(ClientPtr client)
{
    if (client->requestLength != units(sizeof(xResourceReq)))
        return BadLength;
    const auto *req = request<xResourceReq>(client);
    // The lookup result is not kept; it proves that the ID is a font this client may destroy,
    // before anything is freed.
    if (!SecurityLookupIDByType(client, req->id, RT_FONT, SecurityDestroyAccess)) {
        client->errorValue = req->id;
        return BadFont;
    }
    // RT_NONE names no type whose delete function should be skipped, so the font's own delete
    // function runs.
    FreeResource(req->id, RT_NONE);
    return client->noClientException;
}

// Sizes one buffer for the header, the properties and the per-character metrics, lets QueryFont
// fill it, and sends it in a single write.
int ProcQueryFont(ClientPtr client)
{
    if (client->requestLength != units(sizeof(xResourceReq)))
        return BadLength;
    const auto *req = request<xResourceReq>(client);
    FontPtr font = fontOrGCFont(client, req->id);
    if (!font)
        return BadFont;
    const FontInfoRec &info = font->info;
    const xCharInfo &mn = info.ink_minbounds, &mx = info.ink_maxbounds;
    // If the smallest and largest ink metrics agree in these five fields, every character has the
    // same metrics. The bounds then say it all, and the per-character table is left out.
    bool constant = mn.leftSideBearing == mx.leftSideBearing && mn.rightSideBearing == mx.rightSideBearing &&
                    mn.characterWidth == mx.characterWidth && mn.ascent == mx.ascent && mn.descent == mx.descent;
    // The table covers the full column by row rectangle: columns 0 to 255 in the single row 0 give
    // 256 * 1 = 256 entries.
    long nchars = constant ? 0
                           : static_cast<long>(info.lastCol - info.firstCol + 1) * (info.lastRow - info.firstRow + 1);
    long size = static_cast<long>(sizeof(xQueryFontReply)) + static_cast<long>(info.nprops) * sizeof(xFontProp) +
                nchars * static_cast<long>(sizeof(xCharInfo));
    auto *reply = static_cast<xQueryFontReply *>(Xalloc(size));
    if (!reply)
        return BadAlloc;
    // Clears the heap memory, so that padding and fields nobody fills do not send old contents to
    // the client.
    memset(reply, 0, static_cast<size_t>(size));
    reply->type = X_Reply;
    // The protocol counts only what exceeds the 32-byte generic reply, in four-byte units. With 10
    // properties and 256 characters, size is 60 + 80 + 3072 = 3212, and length is (3212 - 32) / 4
    // = 795.
    reply->length = static_cast<CARD32>((size - sizeof(xGenericReply)) / 4);
    reply->sequenceNumber = static_cast<CARD16>(client->sequence);
    QueryFont(font, reply, static_cast<int>(nchars));
    dixWriteReply(client, static_cast<int>(size), reply);
    Xfree(reply);
    return client->noClientException;
}

// The string has no count field; its length follows from the request length and the oddLength
// flag.
int ProcQueryTextExtents(ClientPtr client)
{
    if (client->requestLength < units(sizeof(xQueryTextExtentsReq)))
        return BadLength;
    const auto *req = request<xQueryTextExtentsReq>(client);
    FontPtr font = fontOrGCFont(client, req->fid);
    if (!font)
        return BadFont;
    // The header takes two units and each further unit holds two 16-bit characters. A request of 4
    // units gives 2 * 4 - 4 = 4 characters, or 3 with oddLength set, as the last one is padding.
    unsigned long count = 2 * static_cast<unsigned long>(client->requestLength) - 4;
    if (req->oddLength) {
        // A header-only request has no character to drop, and decrementing the unsigned count
        // would wrap to a huge value.
        if (count == 0)
            return BadLength;
        --count;
    }
    ExtentInfoRec info{};
    if (!QueryTextExtents(font, count, const_cast<unsigned char *>(reinterpret_cast<const unsigned char *>(req + 1)),
                          &info))
        return BadAlloc;
    xQueryTextExtentsReply reply{};
    reply.type = X_Reply;
    // The reply fits in the basic 32 bytes, so there is no extra data to count.
    reply.length = 0;
    reply.sequenceNumber = static_cast<CARD16>(client->sequence);
    reply.drawDirection = static_cast<CARD8>(info.drawDirection);
    reply.fontAscent = static_cast<INT16>(info.fontAscent);
    reply.fontDescent = static_cast<INT16>(info.fontDescent);
    reply.overallAscent = static_cast<INT16>(info.overallAscent);
    reply.overallDescent = static_cast<INT16>(info.overallDescent);
    reply.overallWidth = info.overallWidth;
    reply.overallLeft = info.overallLeft;
    reply.overallRight = info.overallRight;
    dixWriteReply(client, sizeof(reply), &reply);
    return client->noClientException;
}

int ProcListFonts(ClientPtr client)
{
    if (client->requestLength < units(sizeof(xListFontsReq)))
        return BadLength;
    const auto *req = request<xListFontsReq>(client);
    if (client->requestLength != units(sizeof(xListFontsReq) + req->nbytes))
        return BadLength;
    // No reply is built here: the pattern and the name limit go to ListFonts together with the
    // client, and only its error code is used.
    int err = ListFonts(client, const_cast<unsigned char *>(reinterpret_cast<const unsigned char *>(req + 1)),
                        req->nbytes, req->maxNames);
    return err != Success ? err : client->noClientException;
}

int ProcListFontsWithInfo(ClientPtr client)
{
    if (client->requestLength < units(sizeof(xListFontsWithInfoReq)))
        return BadLength;
    const auto *req = request<xListFontsWithInfoReq>(client);
    if (client->requestLength != units(sizeof(xListFontsWithInfoReq) + req->nbytes))
        return BadLength;
    int err = StartListFontsWithInfo(client, req->nbytes,
                                     const_cast<unsigned char *>(reinterpret_cast<const unsigned char *>(req + 1)),
                                     req->maxNames);
    return err != Success ? err : client->noClientException;
}

// Walks the packed path list once to prove it fits the request before SetFontPath gets a bare
// pointer and an element count.
int ProcSetFontPath(ClientPtr client)
{
    if (client->requestLength < units(sizeof(xSetFontPathReq)))
        return BadLength;
    const auto *req = request<xSetFontPathReq>(client);
    // Every element (a length byte and its bytes) lies in the request, and
    // less than one unit is left after the last.
    uint64_t left = static_cast<uint64_t>(client->requestLength) * 4 - sizeof(xSetFontPathReq);
    const auto *p = reinterpret_cast<const unsigned char *>(req + 1);
    for (unsigned i = 0; i < req->nFonts; ++i) {
        // Checked before *p is read, since with nothing left the length byte itself would lie
        // outside the request.
        if (left == 0)
            return BadLength;
        uint64_t n = 1 + *p;
        if (n > left)
            return BadLength;
        left -= n;
        p += n;
    }
    // Up to three bytes of padding are accepted. Elements of 3 and 4 characters use 4 + 5 = 9
    // bytes and are sent as 12, which leaves 3.
    if (left >= 4)
        return BadLength;
    int error = 0;
    int result = SetFontPath(client, req->nFonts,
                             const_cast<unsigned char *>(reinterpret_cast<const unsigned char *>(req + 1)), &error);
    if (result != Success) {
        // The value SetFontPath stored on failure travels to the client as the error's value.
        client->errorValue = static_cast<XID>(error);
        return result;
    }
    return client->noClientException;
}

int ProcGetFontPath(ClientPtr client)
{
    if (client->requestLength != units(sizeof(xReq)))
        return BadLength;
    int count = 0, length = 0;
    unsigned char *text = GetFontPath(&count, &length);
    if (!text)
        return BadAlloc;
    // One length byte per element plus the characters of all elements.
    long bytes = count + length;
    // Rounds up to a multiple of four, so 9 becomes 12. The memset below keeps the added bytes
    // zero.
    long padded = (bytes + 3) & ~3L;
    long size = static_cast<long>(sizeof(xGetFontPathReply)) + padded;
    auto *reply = static_cast<xGetFontPathReply *>(Xalloc(size));
    if (!reply)
        return BadAlloc;
    memset(reply, 0, static_cast<size_t>(size));
    reply->type = X_Reply;
    reply->sequenceNumber = static_cast<CARD16>(client->sequence);
    reply->length = static_cast<CARD32>(padded / 4);
    reply->nPaths = static_cast<CARD16>(count);
    memcpy(reply + 1, text, static_cast<size_t>(bytes));
    // Only the header goes through the swap procedure. The path text is made of single bytes, so
    // it follows in a separate write, unchanged for either byte order.
    client->replySwapProc = ReplySwapVector[X_GetFontPath];
    if (client->swapped)
        (*client->replySwapProc)(client, sizeof(xGetFontPathReply), reply);
    else
        WriteToClient(client, sizeof(xGetFontPathReply), reply);
    WriteToClient(client, static_cast<int>(padded), reply + 1);
    Xfree(reply);
    return client->noClientException;
}

} // extern "C"
