// The local font directory element type (type 0): an absolute directory
// path, optionally followed by ";" and attributes. Its private data is the
// directory record; fonts are opened through the renderer of each file's
// suffix, and listings walk the directory's two name tables.
#include <string.h>

#include "fonts/fontdir.h"
#include "fonts/fpe.h"
#include "fonts/xfont2.h"
#include "vantor/os.h"


namespace {

// Longest font name an open or a listing looks up, in bytes.
constexpr int kMaxName = 1024;
// Longest alias target that is followed: longer ones are bad names.
constexpr size_t kMaxAliasTarget = 256;

FontDirectoryPtr dirOf(FontPathElementPtr fpe)
{
    return static_cast<FontDirectoryPtr>(fpe->privateData);
}

// A lowered copy of name in buf (kMaxName + 1 bytes) as a name record.
bool lowerName(const char *name, int len, char *buf, FontNameRec &rec)
{
    // The bound protects buf and keeps the length within the record's short fields. The byte
    // beyond kMaxName is for the NUL that openScaled's strlen relies on.
    if (len < 0 || len > kMaxName)
        return false;
    fontDirLower(buf, name, len);
    rec.name = buf;
    rec.length = static_cast<short>(len);
    rec.ndashes = static_cast<short>(FontFileCountDashes(buf, len));
    return true;
}

// The path of an entry's file: the directory (ending in "/") and the file.
char *entryPath(FontDirectoryPtr dir, const char *file)
{
    size_t d = strlen(dir->directory), f = strlen(file);
    // The caller owns the result and frees it with Xfree. The + 1 is the NUL: "/f/" and "a.pcf"
    // take 3 + 5 + 1 = 9 bytes.
    auto *path = static_cast<char *>(Xalloc(static_cast<long>(d + f + 1)));
    if (path) {
        memcpy(path, dir->directory, d);
        memcpy(path + d, file, f + 1);
    }
    return path;
}

// The entry remembers its open font in u.bitmap.pFont, and later opens return that same font
// without reading the file. A font passed as nonCachable is the exception: it is not handed back,
// and the file is opened again.
int openBitmapEntry(FontPathElementPtr fpe, FontEntryPtr entry, Mask flags, fsBitmapFormat format,
    fsBitmapFormatMask fmask, FontPtr *ppFont, FontPtr nonCachable)
{
    if (entry->u.bitmap.pFont && entry->u.bitmap.pFont != nonCachable) {
        *ppFont = entry->u.bitmap.pFont;
        (*ppFont)->fpe = fpe;
        return Successful;
    }
    FontRendererPtr renderer = entry->u.bitmap.renderer;
    char *path = entryPath(dirOf(fpe), entry->u.bitmap.fileName);
    if (!path)
        return AllocError;
    FontPtr font = nullptr;
    int status = renderer->OpenBitmap(fpe, &font, static_cast<int>(flags), entry, path, format, fmask, nonCachable);
    Xfree(path);
    if (status != Successful || !font)
        return status == Successful ? BadFontName : status;
    font->fpe = fpe;
    // Leads localCloseFont back to the entry. The entry keeps its first font: when nonCachable
    // forced a second open, the older font stays in pFont and the new one is not recorded there.
    font->fpePrivate = entry;
    if (!entry->u.bitmap.pFont)
        entry->u.bitmap.pFont = font;
    *ppFont = font;
    return Successful;
}

// A scaled request served by a scaled instance that a bitmap entry holds.
int openScaled(FontPathElementPtr fpe, FontDirectoryPtr dir, char *lowered, Mask flags, fsBitmapFormat format,
    fsBitmapFormatMask fmask, FontPtr *ppFont, FontPtr nonCachable)
{
    // The low four bits are the scalar and array bits that readSize sets for the pixel and point
    // sizes, so a name that gives neither, with "0" or "*" in both fields, ends here.
    FontScalableRec vals{};
    if (FontFileCountDashes(lowered, static_cast<int>(strlen(lowered))) != 14 ||
        !FontParseXLFDName(lowered, &vals, FONT_XLFD_REPLACE_NONE) || !(vals.values_supplied & 0xf))
        return BadFontName;
    char zero[kMaxName + 1];
    // The scalable table is searched with the size and width fields zeroed:
    // "-misc-fixed-medium-r-normal--0-120-75-75-c-0-iso8859-1" is sought as
    // "-misc-fixed-medium-r-normal--0-0-75-75-c-0-iso8859-1". REPLACE_ZERO rewrites only the name,
    // so vals keeps the sizes read from lowered.
    strcpy(zero, lowered);
    if (!FontParseXLFDName(zero, &vals, FONT_XLFD_REPLACE_ZERO))
        return BadFontName;
    FontNameRec name{zero, static_cast<short>(strlen(zero)), 0};
    name.ndashes = static_cast<short>(FontFileCountDashes(zero, name.length));
    FontEntryPtr scalable = FontDirFindNameScalable(&dir->scalable, &name, &vals);
    if (!scalable || scalable->type != FONT_ENTRY_SCALABLE)
        return BadFontName;
    FontScalableExtraPtr extra = scalable->u.scalable.extra;
    // Derives the missing size, so that the pixel matrix compared below is filled in: 12 points at
    // 75 dpi become 12 * 75 / 72.27 = 12.45 pixels.
    if (!FontFileCompleteXLFD(&vals, &extra->defaults))
        return BadFontName;
    for (int i = 0; i < extra->numScaled; ++i) {
        FontScaledRec &s = extra->scaled[i];
        // Instances match on whole pixels: 12.45 + 0.5 truncates to 12, as does a stored 12.0 +
        // 0.5. Only pixel_matrix is compared, so requests with different point sizes or
        // resolutions can share an instance.
        bool same = true;
        for (int m = 0; m < 4; ++m)
            same = same && static_cast<int>(s.vals.pixel_matrix[m] + 0.5) ==
                               static_cast<int>(vals.pixel_matrix[m] + 0.5);
        if (same && s.bitmap)
            return openBitmapEntry(fpe, s.bitmap, flags, format, fmask, ppFont, nonCachable);
    }
    FontRendererPtr renderer = scalable->u.scalable.renderer;
    if (!renderer->OpenScalable)
        return BadFontName;
    char *path = entryPath(dir, scalable->u.scalable.fileName);
    if (!path)
        return AllocError;
    FontPtr font = nullptr;
    int status = renderer->OpenScalable(fpe, &font, static_cast<int>(flags), scalable, path, &vals, format, fmask,
                                        nonCachable);
    Xfree(path);
    if (status == Successful && font) {
        font->fpe = fpe;
        // Null tells localCloseFont that no bitmap entry has to forget this font.
        font->fpePrivate = nullptr;
        *ppFont = font;
    }
    return status;
}

Bool localNameCheck(const char *name)
{
    return name[0] == '/';
}

int localInit(FontPathElementPtr fpe)
{
    FontDirectoryPtr dir;
    int status = FontDirRead(fpe->name, &dir);
    if (status == Successful)
        fpe->privateData = dir;
    return status;
}

// A changed directory is not reread here; the caller only learns that the loaded tables are out of
// date.
int localReset(FontPathElementPtr fpe)
{
    return FontDirChanged(dirOf(fpe)) ? FPEResetFailed : Successful;
}

// Fonts opened from this element keep entry pointers in fpePrivate, which localCloseFont reads, so
// they must be closed before the directory is freed.
int localFree(FontPathElementPtr fpe)
{
    FontDirFree(dirOf(fpe));
    fpe->privateData = nullptr;
    return Successful;
}

// A name in the nonScalable table wins: a bitmap is opened, while an alias hands back the entry's
// own target string, not a copy, for the caller to look up. Only a name missing from that table is
// tried as a scaled request.
int localOpenFont(void *, FontPathElementPtr fpe, Mask flags, const char *name, int namelen, fsBitmapFormat format,
    fsBitmapFormatMask fmask, XID, FontPtr *ppFont, char **aliasName, FontPtr nonCachable)
{
    char lowered[kMaxName + 1];
    FontNameRec rec;
    if (!lowerName(name, namelen, lowered, rec))
        return BadFontName;
    FontDirectoryPtr dir = dirOf(fpe);
    FontEntryPtr entry = FontFileFindNameInDir(&dir->nonScalable, &rec);
    if (entry) {
        switch (entry->type) {
        case FONT_ENTRY_BITMAP:
            return openBitmapEntry(fpe, entry, flags, format, fmask, ppFont, nonCachable);
        case FONT_ENTRY_ALIAS:
            if (strlen(entry->u.alias.resolved) > kMaxAliasTarget)
                return BadFontName;
            *aliasName = entry->u.alias.resolved;
            return FontNameAlias;
        default:
            return BadFontName;
        }
    }
    return openScaled(fpe, dir, lowered, flags, format, fmask, ppFont, nonCachable);
}

// No users are counted here, though openBitmapEntry may have given the same font to several opens,
// so this must wait until the last of them is done.
void localCloseFont(FontPathElementPtr, FontPtr pFont)
{
    auto *entry = static_cast<FontEntryPtr>(pFont->fpePrivate);
    // The entry must forget the font before it is unloaded, or the next open would return a dead
    // pointer. The comparison spares an entry that holds a different font.
    if (entry && entry->type == FONT_ENTRY_BITMAP && entry->u.bitmap.pFont == pFont)
        entry->u.bitmap.pFont = nullptr;
    if (pFont->unload_font)
        (*pFont->unload_font)(pFont);
}

int localListFonts(void *, FontPathElementPtr fpe, const char *pat, int len, int max, FontNamesPtr names)
{
    char lowered[kMaxName + 1];
    FontNameRec rec;
    if (!lowerName(pat, len, lowered, rec))
        return BadFontName;
    FontDirectoryPtr dir = dirOf(fpe);
    // What remains of max after the first table: if that yields 7 names of 10, the scalable table
    // may add 3, and at 0 it is not searched.
    int left = max;
    int status = FontDirFindNamesScalable(&dir->nonScalable, &rec, max, names, nullptr, 0, &left);
    if (status == Successful && left > 0)
        status = FontDirFindNamesScalable(&dir->scalable, &rec, left, names, nullptr, 0, nullptr);
    return status;
}

// Listing state of one element: the matching names (aliases marked by a
// negated length, their targets right after them), the next index and the
// information of the last font answered.
struct LocalListing {
    FontNamesPtr names;
    int current;
    FontInfoRec info;
    // True while info owns its props and isStringProp arrays; dropInfo frees them only then.
    bool infoFilled;
};

void dropInfo(LocalListing *l)
{
    if (l->infoFilled) {
        Xfree(l->info.props);
        Xfree(l->info.isStringProp);
        l->infoFilled = false;
    }
}

void freeListing(LocalListing *l)
{
    dropInfo(l);
    xfont2_free_font_names(l->names);
    Xfree(l);
}

int startListing(FontPathElementPtr fpe, const char *pat, int len, int max, void **privatep)
{
    char lowered[kMaxName + 1];
    FontNameRec rec;
    if (!lowerName(pat, len, lowered, rec))
        return BadFontName;
    auto *l = static_cast<LocalListing *>(Xalloc(sizeof(LocalListing)));
    if (!l)
        return AllocError;
    // The zeroes leave current at 0 and infoFilled false, so freeListing can run before any
    // information was filled in.
    memset(l, 0, sizeof(*l));
    // Only the starting size, clamped to 1 to 100: a max of 5000 gives 100, and a max of 0 or less
    // gives 1.
    l->names = xfont2_make_font_names_record(static_cast<unsigned>(max < 100 ? (max > 0 ? max : 1) : 100));
    if (!l->names) {
        Xfree(l);
        return AllocError;
    }
    FontDirectoryPtr dir = dirOf(fpe);
    int left = max;
    int status = FontDirFindNamesScalable(&dir->nonScalable, &rec, max, l->names, nullptr, 1, &left);
    if (status == Successful && left > 0)
        status = FontDirFindNamesScalable(&dir->scalable, &rec, left, l->names, nullptr, 1, nullptr);
    if (status != Successful) {
        freeListing(l);
        return status;
    }
    *privatep = l;
    return Successful;
}

int localStartListWithInfo(void *, FontPathElementPtr fpe, const char *pat, int len, int max, void **privatep)
{
    return startListing(fpe, pat, len, max, privatep);
}

int localStartListAliases(void *, FontPathElementPtr fpe, const char *pat, int len, int max, void **privatep)
{
    return startListing(fpe, pat, len, max, privatep);
}

// Fills l->info for a bitmap entry named name.
int infoOf(FontPathElementPtr fpe, LocalListing *l, const char *name, int len)
{
    char lowered[kMaxName + 1];
    FontNameRec rec;
    if (!lowerName(name, len, lowered, rec))
        return BadFontName;
    FontDirectoryPtr dir = dirOf(fpe);
    // Only bitmap entries of the nonScalable table count, so a target that is itself an alias
    // gives BadFontName.
    FontEntryPtr entry = FontFileFindNameInDir(&dir->nonScalable, &rec);
    if (!entry || entry->type != FONT_ENTRY_BITMAP)
        return BadFontName;
    dropInfo(l);
    if (entry->u.bitmap.pFont) {
        FontInfoRec &open = entry->u.bitmap.pFont->info;
        // The copy brings along the open font's property pointers. They are replaced at once, and
        // infoFilled stays false until both new arrays exist, so dropInfo cannot free the font's
        // own.
        l->info = open;
        // The open font keeps its own properties; the listing copies them.
        long n = open.nprops;
        l->info.props = static_cast<FontPropPtr>(Xalloc(static_cast<long>(sizeof(FontPropRec)) * (n ? n : 1)));
        l->info.isStringProp = static_cast<char *>(Xalloc(n ? n : 1));
        if (!l->info.props || !l->info.isStringProp) {
            Xfree(l->info.props);
            Xfree(l->info.isStringProp);
            return AllocError;
        }
        if (n) {
            memcpy(l->info.props, open.props, sizeof(FontPropRec) * static_cast<size_t>(n));
            if (open.isStringProp)
                memcpy(l->info.isStringProp, open.isStringProp, static_cast<size_t>(n));
            else
                memset(l->info.isStringProp, 0, static_cast<size_t>(n));
        }
        l->infoFilled = true;
        return Successful;
    }
    char *path = entryPath(dir, entry->u.bitmap.fileName);
    if (!path)
        return AllocError;
    memset(&l->info, 0, sizeof(l->info));
    int status = entry->u.bitmap.renderer->GetInfoBitmap(fpe, &l->info, entry, path);
    Xfree(path);
    // dropInfo later releases the arrays with Xfree, so the renderer must allocate them to match.
    if (status == Successful)
        l->infoFilled = true;
    return status;
}

// Answers one font for each call. BadFontName means the listing is used up and freed, so priv must
// not be passed again. *pFontInfo points into the listing and holds only until the next call.
int localNextWithInfo(void *, FontPathElementPtr fpe, char **namep, int *namelenp, FontInfoPtr *pFontInfo,
    int *numFonts, void *priv)
{
    auto *l = static_cast<LocalListing *>(priv);
    for (;;) {
        if (l->current >= l->names->nnames) {
            freeListing(l);
            return BadFontName;
        }
        int i = l->current++;
        int len = l->names->length[i];
        // With lengths -5, 54 and 6, the first call takes index 0 as an alias and index 1 as its
        // target, leaving current at 2 and *numFonts at 3 - 2 = 1. That count includes targets
        // still ahead, so it can exceed the fonts left.
        if (len < 0) {
            // An alias: its target follows. A target in this directory is
            // answered here under the alias name; others are handed back.
            int t = l->current++;
            // An alias in the last slot has no target; the next round finds current past nnames
            // and ends the listing.
            if (t >= l->names->nnames)
                continue;
            int status = infoOf(fpe, l, l->names->names[t], l->names->length[t]);
            if (status == AllocError)
                return AllocError;
            if (status == Successful) {
                *namep = l->names->names[i];
                *namelenp = -len;
                *pFontInfo = &l->info;
                *numFonts = l->names->nnames - l->current;
                return Successful;
            }
            *namep = l->names->names[t];
            *namelenp = l->names->length[t];
            *numFonts = l->names->nnames - l->current;
            return FontNameAlias;
        }
        int status = infoOf(fpe, l, l->names->names[i], len);
        if (status == AllocError)
            return AllocError;
        // A name without a usable bitmap entry, or whose information cannot be read, is passed
        // over instead of ending the list.
        if (status != Successful)
            continue;
        *namep = l->names->names[i];
        *namelenp = len;
        *pFontInfo = &l->info;
        *numFonts = l->names->nnames - l->current;
        return Successful;
    }
}

// Walks the list as localNextWithInfo does, but reads no font information. FontNameAlias comes
// with a target, Successful is a plain name and leaves the resolved outputs untouched, and
// BadFontName frees the listing along with the strings handed out from it.
int localNextAlias(void *, FontPathElementPtr, char **namep, int *namelenp, char **resolvedp, int *resolvedlenp,
    void *priv)
{
    auto *l = static_cast<LocalListing *>(priv);
    if (l->current >= l->names->nnames) {
        freeListing(l);
        return BadFontName;
    }
    int i = l->current++;
    int len = l->names->length[i];
    if (len < 0) {
        *namep = l->names->names[i];
        *namelenp = -len;
        int t = l->current++;
        if (t < l->names->nnames) {
            *resolvedp = l->names->names[t];
            *resolvedlenp = l->names->length[t];
        } else {
            *resolvedp = nullptr;
            *resolvedlenp = 0;
        }
        return FontNameAlias;
    }
    *namep = l->names->names[i];
    *namelenp = len;
    return Successful;
}

} // namespace

extern "C" {

int localFontDirType = -1;
FontFileBitmapSourcesRec FontFileBitmapSources = {0, 0, nullptr};

int FontFileOpenBitmap(FontPathElementPtr fpe, FontPtr *pFont, int flags, FontEntryPtr entry, fsBitmapFormat format,
    fsBitmapFormatMask fmask)
{
    if (entry->type != FONT_ENTRY_BITMAP)
        return BadFontName;
    return openBitmapEntry(fpe, entry, static_cast<Mask>(flags), format, fmask, pFont, nullptr);
}

// Unlike infoOf, this asks the renderer even when the entry's font is already open, and the filled
// record is the caller's.
int FontFileGetInfoBitmap(FontPathElementPtr fpe, FontInfoPtr pFontInfo, FontEntryPtr entry)
{
    if (entry->type != FONT_ENTRY_BITMAP)
        return BadFontName;
    char *path = entryPath(dirOf(fpe), entry->u.bitmap.fileName);
    if (!path)
        return AllocError;
    int status = entry->u.bitmap.renderer->GetInfoBitmap(fpe, pFontInfo, entry, path);
    Xfree(path);
    return status;
}

void FontFileCloseFont(FontPathElementPtr fpe, FontPtr pFont)
{
    localCloseFont(fpe, pFont);
}

void FontFileRegisterFpeFunctions(void)
{
    // Procedures are bound by position, with free before reset. The nulls fill wakeup_func,
    // client_died, load_glyphs and set_path_func, so this type offers none of those.
    localFontDirType = RegisterFPEFunctions(localNameCheck, localInit, localFree, localReset, localOpenFont,
                                            localCloseFont, localListFonts, localStartListWithInfo,
                                            localNextWithInfo, nullptr, nullptr, nullptr, localStartListAliases,
                                            localNextAlias, nullptr);
}

} // extern "C"
