// Cursors: creation from client bitmaps and from font glyphs (one bitmap
// record per glyph pair of a font, shared by its cursors), glyph rendering
// through screen 0, reference counting, the root cursor and recolouring.
#include "vantor/cursor.h"

#include <string.h>

#include <X11/Xproto.h>

#include "dix/font.h"
#include "dix/stubs.h"
#include "vantor/gc.h"
#include "vantor/os.h"
#include "vantor/pixmap.h"
#include "vantor/resource.h"

namespace {

// Head of the list of glyph pairs whose bitmaps are in use. AllocGlyphCursor adds an entry, which
// holds one reference on its font, and releaseBits unlinks it when the last cursor sharing the
// bits goes.
GlyphShareRecord *sharedGlyphs = nullptr;

// A cursor record followed by the bitmap record it alone uses.
struct CursorBlock {
    // The cursor must stay the first member: FreeCursor hands the cursor's address to Xfree, which
    // frees the whole block only because the two addresses are the same.
    CursorRecord cursor;
    CursorBitsRecord bits;
};

// Size of a one-plane bitmap whose rows are padded to 32 bits. Width 33 takes two words a row, so
// 33 by 10 gives 2 * 4 * 10 = 80 bytes. The result is 64 bits wide so that callers can compare it
// with 0x7fffffff before narrowing it.
uint64_t bitmapBytes(unsigned width, unsigned height)
{
    return uint64_t((width + 31) / 32) * 4 * height;
}

// Drops one reference and frees the bitmaps with the last. Bits inside a CursorBlock start at -1,
// so the decrement gives -2 and the record itself is left for the cursor's own free. Shared bits
// start at 1 and end at exactly 0, which also removes their list entry and frees the record.
void releaseBits(CursorBitsRecord *bits)
{
    if (--bits->refcnt > 0)
        return;
    Xfree(bits->source);
    Xfree(bits->mask);
    bits->source = bits->mask = nullptr;
    if (bits->refcnt != 0)
        return; // part of a cursor block, freed with the cursor
    for (GlyphShareRecord **link = &sharedGlyphs; *link; link = &(*link)->next) {
        GlyphShareRecord *entry = *link;
        if (entry->bits != bits)
            continue;
        *link = entry->next;
        // Gives back the font reference that AllocGlyphCursor took for this entry.
        CloseFont(entry->font, 0);
        Xfree(entry);
        break;
    }
    Xfree(bits);
}

// Realizes the cursor on every screen; a refusal undoes the earlier
// screens and gives FALSE.
bool realizeEverywhere(CursorRecord *pCurs)
{
    for (int i = 0; i < screenInfo.numScreens; i++) {
        ScreenRecord *pScreen = screenInfo.screens[i];
        if (!pScreen->RealizeCursor || pScreen->RealizeCursor(pScreen, pCurs))
            continue;
        // Here i is the screen that refused, so the decrement comes first: a refusal on screen 2
        // undoes screen 1 and then screen 0.
        while (--i >= 0) {
            ScreenRecord *earlier = screenInfo.screens[i];
            if (earlier->UnrealizeCursor)
                earlier->UnrealizeCursor(earlier, pCurs);
        }
        return false;
    }
    return true;
}

void setColours(CursorRecord *pCurs, unsigned foreRed, unsigned foreGreen, unsigned foreBlue, unsigned backRed,
                unsigned backGreen, unsigned backBlue)
{
    pCurs->foreRed = uint16_t(foreRed);
    pCurs->foreGreen = uint16_t(foreGreen);
    pCurs->foreBlue = uint16_t(foreBlue);
    pCurs->backRed = uint16_t(backRed);
    pCurs->backGreen = uint16_t(backGreen);
    pCurs->backBlue = uint16_t(backBlue);
}

} // namespace

extern "C" {

// Owns both bitmaps from the moment of the call: each failure path frees them, so the caller must
// not free them again. The new cursor carries one reference, which belongs to the caller.
CursorRecord *AllocCursor(unsigned char *psrcbits, unsigned char *pmaskbits, CursorMetricRec *cm,
                          unsigned foreRed, unsigned foreGreen, unsigned foreBlue, unsigned backRed,
                          unsigned backGreen, unsigned backBlue)
{
    auto *block = static_cast<CursorBlock *>(Xalloc(sizeof(CursorBlock)));
    if (!block) {
        Xfree(psrcbits);
        Xfree(pmaskbits);
        return nullptr;
    }
    memset(block, 0, sizeof *block);
    CursorBitsRecord *bits = &block->bits;
    bits->source = psrcbits;
    bits->mask = pmaskbits;
    bits->width = cm->width;
    bits->height = cm->height;
    bits->xhot = cm->xhot;
    bits->yhot = cm->yhot;
    // Marks bits that live inside the cursor's block, so that releaseBits never passes their
    // address to Xfree.
    bits->refcnt = -1;
    CursorRecord *pCurs = &block->cursor;
    pCurs->bits = bits;
    pCurs->refcnt = 1;
    setColours(pCurs, foreRed, foreGreen, foreBlue, backRed, backGreen, backBlue);
    if (!realizeEverywhere(pCurs)) {
        releaseBits(bits);
        Xfree(block);
        return nullptr;
    }
    return pCurs;
}

// Finds the cursor box and hot spot for a glyph. The hot spot is the glyph origin, so the box is
// stretched where needed to contain it. Bearings -2 and 5 with ascent 10 and descent 3 give a 7 by
// 13 box and hot spot (2, 10). It gives FALSE for a code outside the font or without a glyph, and
// cm is written only on success.
int CursorMetricsFromGlyph(FontRecord *pfont, unsigned ch, CursorMetricRec *cm)
{
    unsigned char chs[2];
    FontEncoding encoding;
    ch &= 0xffff;
    // A font whose last row is 0 takes the code as one number. Otherwise the high byte is the row
    // and the low byte the column, each checked alone: 0x0241 is row 2, column 0x41.
    if (pfont->info.lastRow == 0) {
        if (ch < pfont->info.firstCol || ch > pfont->info.lastCol)
            return FALSE;
        encoding = Linear16Bit;
    } else {
        unsigned row = ch >> 8, col = ch & 0xff;
        if (row < pfont->info.firstRow || row > pfont->info.lastRow || col < pfont->info.firstCol ||
            col > pfont->info.lastCol)
            return FALSE;
        encoding = TwoD16Bit;
    }
    chs[0] = static_cast<unsigned char>(ch >> 8);
    chs[1] = static_cast<unsigned char>(ch);
    unsigned long count = 0;
    CharInfoPtr pci = nullptr;
    GetGlyphs(pfont, 1, chs, encoding, &count, &pci);
    if (count == 0 || !pci)
        return FALSE;
    const xCharInfo &m = pci->metrics;
    int width = m.rightSideBearing - m.leftSideBearing;
    int height = m.ascent + m.descent;
    int xhot, yhot;
    // The ink lies right of the origin, so the gap joins the box: bearings 2 and 5 give 3 + 2 = 5
    // columns with the hot spot in column 0.
    if (m.leftSideBearing > 0) {
        width += m.leftSideBearing;
        xhot = 0;
    } else {
        xhot = -m.leftSideBearing;
        // The ink ends left of the origin: bearings -5 and -2 give 3 + 2 = 5 columns and hot spot
        // 5.
        if (m.rightSideBearing < 0)
            width -= m.rightSideBearing;
    }
    // The same stretch for the vertical axis: ascent -3 and descent 10 give 7 + 3 = 10 rows with
    // the hot spot in row 0.
    if (m.ascent < 0) {
        height -= m.ascent;
        yhot = 0;
    } else {
        yhot = m.ascent;
        if (m.descent < 0)
            height -= m.descent;
    }
    // A damaged font can claim bearings that make no box.
    if (width < 0 || height < 0 || width > 0xffff || height > 0xffff)
        return FALSE;
    cm->width = uint16_t(width);
    cm->height = uint16_t(height);
    cm->xhot = int16_t(xhot);
    cm->yhot = int16_t(yhot);
    return TRUE;
}

// Draws the glyph into a temporary depth-1 pixmap on screen 0 and reads it back as cursor bits.
// The box and origin come from cm, which need not be this glyph's own metrics. *ppbits is set only
// on Success, and the caller then owns the buffer.
int ServerBitsFromGlyph(FontRecord *pfont, unsigned ch, CursorMetricRec *cm, unsigned char **ppbits)
{
    uint64_t nby = bitmapBytes(cm->width, cm->height);
    if (nby > 0x7fffffff)
        return BadAlloc;
    // An empty box still asks for one byte, so a null result can only mean that memory ran out.
    auto *pbits = static_cast<unsigned char *>(Xalloc(long(nby ? nby : 1)));
    if (!pbits)
        return BadAlloc;
    memset(pbits, 0, size_t(nby));
    ScreenRecord *pScreen = screenInfo.screens[0];
    PixmapRecord *ppix = pScreen->CreatePixmap(pScreen, cm->width, cm->height, 1);
    GCRecord *pGC = GetScratchGC(1, pScreen);
    if (!ppix || !pGC) {
        if (ppix)
            pScreen->DestroyPixmap(ppix);
        if (pGC)
            FreeScratchGC(pGC);
        Xfree(pbits);
        return BadAlloc;
    }
    // The values must follow the ascending order of the mask bits: function, foreground, font.
    // Foreground 0 comes first because a new pixmap's contents are undefined and the fill has to
    // clear them.
    ChangeGCVal gcval[3];
    gcval[0].val = GXcopy;
    gcval[1].val = 0;
    gcval[2].ptr = pfont;
    DoChangeGC(pGC, GCFunction | GCForeground | GCFont, reinterpret_cast<uint32_t *>(gcval), TRUE);
    ValidateGC(&ppix->drawable, pGC);
    xRectangle rect = {0, 0, cm->width, cm->height};
    pGC->ops->PolyFillRect(&ppix->drawable, pGC, 1, &rect);
    gcval[0].val = 1;
    DoChangeGC(pGC, GCForeground, reinterpret_cast<uint32_t *>(gcval), TRUE);
    // A changed GC has to be validated again before the next drawing call.
    ValidateGC(&ppix->drawable, pGC);
    // The character must lie in memory with its high byte first whatever the host's byte order, so
    // it is built as bytes and copied.
    unsigned char chs[2] = {static_cast<unsigned char>(ch >> 8), static_cast<unsigned char>(ch)};
    unsigned short text;
    memcpy(&text, chs, sizeof text);
    // Drawing at the hot spot puts the glyph origin there, which lines up a source and a mask
    // drawn with the same cm.
    pGC->ops->PolyText16(&ppix->drawable, pGC, cm->xhot, cm->yhot, 1, &text);
    pScreen->GetImage(&ppix->drawable, 0, 0, cm->width, cm->height, XYPixmap, 1, reinterpret_cast<char *>(pbits));
    FreeScratchGC(pGC);
    pScreen->DestroyPixmap(ppix);
    *ppbits = pbits;
    return Success;
}

// Builds a cursor from a source glyph and an optional mask glyph. When both come from one font, an
// existing bitmap record for the pair is reused. On failure everything taken so far is given back
// and *ppCurs is left alone.
int AllocGlyphCursor(XID source, unsigned sourceChar, XID mask, unsigned maskChar, unsigned foreRed,
                     unsigned foreGreen, unsigned foreBlue, unsigned backRed, unsigned backGreen,
                     unsigned backBlue, CursorRecord **ppCurs, ClientRecord *client)
{
    auto *sourcefont = static_cast<FontRecord *>(SecurityLookupIDByType(client, source, RT_FONT, SecurityReadAccess));
    auto *maskfont = static_cast<FontRecord *>(SecurityLookupIDByType(client, mask, RT_FONT, SecurityReadAccess));
    if (!sourcefont) {
        client->errorValue = source;
        return BadFont;
    }
    if (!maskfont && mask != None) {
        client->errorValue = mask;
        return BadFont;
    }
    sourceChar &= 0xffff;
    maskChar &= 0xffff;

    CursorBitsRecord *bits = nullptr;
    // The source font is known to be non-null here, so equality also means that a mask font was
    // given.
    if (sourcefont == maskfont) {
        for (GlyphShareRecord *entry = sharedGlyphs; entry; entry = entry->next) {
            if (entry->font == maskfont && entry->sourceChar == sourceChar && entry->maskChar == maskChar) {
                bits = entry->bits;
                break;
            }
        }
    }
    CursorRecord *pCurs = nullptr;
    if (bits) {
        pCurs = static_cast<CursorRecord *>(Xalloc(sizeof(CursorRecord)));
        if (!pCurs)
            return BadAlloc;
        memset(pCurs, 0, sizeof *pCurs);
        // Counted only once the cursor record exists, so running out of memory leaves the shared
        // count as it was.
        bits->refcnt++;
    } else {
        CursorMetricRec cm;
        // The source glyph is checked even when the mask glyph's metrics replace cm below, so a
        // missing source character is still refused with BadValue.
        if (!CursorMetricsFromGlyph(sourcefont, sourceChar, &cm)) {
            client->errorValue = sourceChar;
            return BadValue;
        }
        unsigned char *mskbits = nullptr;
        if (!maskfont) {
            // Without a mask font the whole box of the source glyph shows.
            uint64_t n = bitmapBytes(cm.width, cm.height);
            if (n > 0x7fffffff)
                return BadAlloc;
            mskbits = static_cast<unsigned char *>(Xalloc(long(n ? n : 1)));
            if (!mskbits)
                return BadAlloc;
            memset(mskbits, 0xff, size_t(n));
        } else {
            // Size and hot spot come from the mask glyph; the source glyph
            // is drawn at that hot spot.
            if (!CursorMetricsFromGlyph(maskfont, maskChar, &cm)) {
                client->errorValue = maskChar;
                return BadValue;
            }
            int res = ServerBitsFromGlyph(maskfont, maskChar, &cm, &mskbits);
            if (res != Success)
                return res;
        }
        unsigned char *srcbits = nullptr;
        int res = ServerBitsFromGlyph(sourcefont, sourceChar, &cm, &srcbits);
        if (res != Success) {
            Xfree(mskbits);
            return res;
        }
        if (sourcefont != maskfont) {
            auto *block = static_cast<CursorBlock *>(Xalloc(sizeof(CursorBlock)));
            if (!block) {
                Xfree(srcbits);
                Xfree(mskbits);
                return BadAlloc;
            }
            memset(block, 0, sizeof *block);
            pCurs = &block->cursor;
            bits = &block->bits;
            bits->refcnt = -1;
        } else {
            pCurs = static_cast<CursorRecord *>(Xalloc(sizeof(CursorRecord)));
            bits = static_cast<CursorBitsRecord *>(Xalloc(sizeof(CursorBitsRecord)));
            auto *entry = static_cast<GlyphShareRecord *>(Xalloc(sizeof(GlyphShareRecord)));
            // Nothing is linked or counted until all three records exist, so this path has only
            // memory to free.
            if (!pCurs || !bits || !entry) {
                Xfree(pCurs);
                Xfree(bits);
                Xfree(entry);
                Xfree(srcbits);
                Xfree(mskbits);
                return BadAlloc;
            }
            memset(pCurs, 0, sizeof *pCurs);
            memset(bits, 0, sizeof *bits);
            bits->refcnt = 1;
            entry->font = maskfont;
            // The entry is matched by font address. Without this reference the font could be freed
            // while the entry stays, and a later font at the same address would match the wrong
            // bitmaps.
            maskfont->refcnt++;
            entry->sourceChar = uint16_t(sourceChar);
            entry->maskChar = uint16_t(maskChar);
            entry->bits = bits;
            entry->next = sharedGlyphs;
            sharedGlyphs = entry;
        }
        bits->source = srcbits;
        bits->mask = mskbits;
        bits->width = cm.width;
        bits->height = cm.height;
        bits->xhot = cm.xhot;
        bits->yhot = cm.yhot;
    }
    pCurs->bits = bits;
    pCurs->refcnt = 1;
    setColours(pCurs, foreRed, foreGreen, foreBlue, backRed, backGreen, backBlue);
    // The release drops just this cursor's reference: bits shared with other cursors survive, and
    // new ones go with their list entry.
    if (!realizeEverywhere(pCurs)) {
        releaseBits(bits);
        Xfree(pCurs); // the whole block when the bits are part of it
        return BadAlloc;
    }
    *ppCurs = pCurs;
    return Success;
}

// Drops one reference; a null value is accepted. Only the last reference unrealizes and frees the
// cursor, and the screens come first because their hooks still receive the record with its bits.
int FreeCursor(void *value, XID)
{
    auto *pCurs = static_cast<CursorRecord *>(value);
    if (!pCurs || --pCurs->refcnt > 0)
        return Success;
    for (int i = 0; i < screenInfo.numScreens; i++) {
        ScreenRecord *pScreen = screenInfo.screens[i];
        if (pScreen->UnrealizeCursor)
            pScreen->UnrealizeCursor(pScreen, pCurs);
    }
    // The root cursor goes with the generation's resources; nothing may
    // reach it afterwards.
    if (pCurs == rootCursor)
        rootCursor = nullptr;
    releaseBits(pCurs->bits);
    Xfree(pCurs);
    return Success;
}

// Opens the cursor font and builds a black on white cursor whose mask is the glyph after the
// source: glyph 68 takes 69 as its mask. Any failure gives null.
CursorRecord *CreateRootCursor(char *fontName, unsigned glyph)
{
    if (!fontName)
        return nullptr;
    XID fontID = FakeClientID(0);
    if (OpenFont(serverClient, fontID, FontLoadAll | FontOpenSync, unsigned(strlen(fontName)), fontName) != Success)
        return nullptr;
    if (!LookupIDByType(fontID, RT_FONT))
        return nullptr;
    CursorRecord *curs = nullptr;
    if (AllocGlyphCursor(fontID, glyph, fontID, glyph + 1, 0, 0, 0, 0xffff, 0xffff, 0xffff, &curs, serverClient) !=
        Success)
        return nullptr;
    if (!AddResource(FakeClientID(0), RT_CURSOR, curs))
        return nullptr;
    return curs;
}

// Applies new colours by realizing the cursor again on one screen, and shows it again if it was
// displayed.
void miRecolorCursor(ScreenRecord *pScr, CursorRecord *pCurs, int displayed)
{
    if (pScr->UnrealizeCursor)
        pScr->UnrealizeCursor(pScr, pCurs);
    // The result of the realize below is not looked at, so the flag is raised just for that call
    // and then put back to its earlier value.
    int saved = Must_have_memory;
    Must_have_memory = TRUE;
    if (pScr->RealizeCursor)
        pScr->RealizeCursor(pScr, pCurs);
    Must_have_memory = saved;
    if (displayed && pScr->DisplayCursor)
        pScr->DisplayCursor(pScr, pCurs);
}

void dixReferenceCursor(CursorRecord *cursor)
{
    if (cursor)
        cursor->refcnt++;
}

// Compares through the bits, so neither cursor may be null.
int dixCursorHotSpotDiffers(CursorRecord *a, CursorRecord *b)
{
    return a->bits->xhot != b->bits->xhot || a->bits->yhot != b->bits->yhot;
}

} // extern "C"
