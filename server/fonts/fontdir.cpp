// The name tables of a local font directory: entries, scaled instances,
// sorting, and the exact and wildcard lookups the directory element type
// serves its opens and listings with.
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "fonts/fontdir.h"
#include "fonts/xfont2.h"
#include "vantor/os.h"


namespace {

// Table growth step.
constexpr int kTableStep = 100;
// Names longer than this are not kept.
constexpr int kMaxNameLength = 1024;

// Tells whether a character makes a name a pattern. The text before the first such character is
// the literal prefix that setupWildMatch can bisect on.
bool isWild(char c)
{
    return c == '*' || c == '?';
}

// The pattern match: "*" any run, "?" one character, everything else
// itself. A name with fewer dashes than the pattern cannot match; beyond
// that the match backtracks only to the last "*", so it takes time in
// proportion to the pattern's and the name's lengths, whatever the
// pattern.
int patternMatch(const char *pat, int patdashes, const char *string, int stringdashes)
{
    // A pattern without wildcards comes with patdashes -1, which lets it pass this test for any
    // name.
    if (stringdashes < patdashes)
        return 0;
    // star is the pattern position just after the last "*", and mark is where in the name the text
    // after that star is being tried. With "*-b" against "a-a-b", the first dash matches but the
    // next character does not, so the search resumes from mark and succeeds at the second dash.
    const char *p = pat, *s = string, *star = nullptr, *mark = nullptr;
    while (*s) {
        if (*p == '*') {
            // The star starts out matching an empty run, and grows only when the text after it
            // fails to match.
            star = ++p;
            mark = s;
        } else if (*p && (*p == '?' || *p == *s)) {
            ++p;
            ++s;
        } else if (star) {
            // Let the last star take one more character and try the rest of the pattern again from
            // there.
            p = star;
            s = ++mark;
        } else {
            return 0;
        }
    }
    // At the end of the name the remaining stars can match nothing, so "a*" matches "a". Anything
    // else left in the pattern means no match.
    while (*p == '*')
        ++p;
    return *p == 0;
}

// Bisection over a sorted table: an exact hit's index, or -1 with the
// range [*left, *right) to scan; *priv is the pattern's dash count for the
// scan (-1 without wildcards).
int setupWildMatch(FontTablePtr table, FontNamePtr pat, int *leftp, int *rightp, int *privatep)
{
    const char *name = pat->name;
    const char *t = name;
    while (*t && !isWild(*t))
        ++t;
    bool wild = *t != 0;
    int left = 0, right = table->used;
    *privatep = wild ? pat->ndashes : -1;
    // Bisection needs the order, so an unsorted table is scanned whole, for exact names as well.
    if (!table->sorted) {
        *leftp = left;
        *rightp = right;
        return -1;
    }
    // The loop stops at the first entry that shares the literal prefix. Whatever was cut off
    // before differs from the prefix, so the range still holds all entries that have it, along
    // with some that the scan must reject. For "*" the prefix is empty, the first comparison gives
    // 0 and the whole table remains.
    if (wild) {
        size_t prefix = static_cast<size_t>(t - name);
        while (left < right) {
            int center = (left + right) / 2;
            int result = strncmp(name, table->entries[center].name.name, prefix);
            if (result == 0)
                break;
            if (result < 0)
                right = center;
            else
                left = center + 1;
        }
        *leftp = left;
        *rightp = right;
        return -1;
    }
    // The comparison must be the strcmp order that FontDirSortTable sorts by. Among entries of
    // equal name, whichever one the bisection meets is returned.
    while (left < right) {
        int center = (left + right) / 2;
        int result = strcmp(name, table->entries[center].name.name);
        if (result == 0)
            return center;
        if (result < 0)
            right = center;
        else
            left = center + 1;
    }
    *leftp = 1;
    *rightp = 0;
    // A missing exact name leaves the empty range from 1 to 0, so the callers' scan loops do
    // nothing.
    return -1;
}

// Whether the entry's renderer can serve what vals asks for.
bool capable(const FontEntryRec &entry, FontScalablePtr vals)
{
    // Without vals there is nothing to ask of the renderer, and the name alone decides.
    if (!vals)
        return true;
    // A bitmap entry keeps 0 and so is refused for matrix sizes and character subsets. An alias
    // gets every capability bit, because its target is not known here.
    int caps = 0;
    if (entry.type == FONT_ENTRY_SCALABLE)
        caps = entry.u.scalable.renderer ? entry.u.scalable.renderer->capabilities : 0;
    else if (entry.type == FONT_ENTRY_ALIAS)
        caps = ~0;
    if (((vals->values_supplied & PIXELSIZE_MASK) == PIXELSIZE_ARRAY ||
         (vals->values_supplied & POINTSIZE_MASK) == POINTSIZE_ARRAY) &&
        !(caps & CAP_MATRIX))
        return false;
    if ((vals->values_supplied & CHARSUBSET_SPECIFIED) && !(caps & CAP_CHARSUBSETTING))
        return false;
    return true;
}

} // namespace

extern "C" {

// Counts within the given length, so the name need not be terminated.
int FontFileCountDashes(const char *name, int length)
{
    int n = 0;
    for (int i = 0; i < length; ++i)
        if (name[i] == '-')
            ++n;
    return n;
}

// The copy belongs to the caller, who releases it with Xfree; null means that the allocation
// failed.
char *FontDirSaveString(const char *s)
{
    size_t n = strlen(s);
    auto *copy = static_cast<char *>(Xalloc(static_cast<long>(n + 1)));
    if (copy)
        memcpy(copy, s, n + 1);
    return copy;
}

// A size of zero or less allocates nothing and leaves entries null. The first FontDirAddEntry then
// allocates the array.
int FontDirInitTable(FontTablePtr table, int size)
{
    table->entries = nullptr;
    if (size < 0)
        size = 0;
    if (size > 0) {
        table->entries = static_cast<FontEntryPtr>(Xalloc(static_cast<long>(sizeof(FontEntryRec)) * size));
        if (!table->entries)
            return FALSE;
    }
    table->used = 0;
    table->size = size;
    table->sorted = FALSE;
    return TRUE;
}

// Appends a copy of the prototype with its own copy of the name. The prototype's other pointers,
// such as the file name, pass to the table on success and stay the caller's when null is returned.
// The returned pointer holds until the next addition or sort, which can move the entries.
FontEntryPtr FontDirAddEntry(FontTablePtr table, FontEntryPtr prototype)
{
    // A sorted table is closed to additions: an appended entry would break the order that
    // bisection relies on, and growth would move entries that others point at.
    if (table->sorted || prototype->name.length > kMaxNameLength)
        return nullptr;
    if (table->used == table->size) {
        // Ends growth at about 16.7 million entries, far below the point where newsize would
        // overflow an int.
        if (table->size > (1 << 24))
            return nullptr;
        int newsize = table->size + kTableStep;
        auto *grown = static_cast<FontEntryPtr>(
            Xrealloc(table->entries, static_cast<long>(sizeof(FontEntryRec)) * newsize));
        if (!grown)
            return nullptr;
        // The table's fields change only after the growth has succeeded. A table of size 0 goes to
        // 100, then to 200.
        table->entries = grown;
        table->size = newsize;
    }
    FontEntryPtr entry = &table->entries[table->used];
    *entry = *prototype;
    // The slot's name pointer is still the prototype's until this line. Because used is raised
    // last, a failed allocation leaves the half-filled slot outside the table.
    entry->name.name = static_cast<char *>(Xalloc(prototype->name.length + 1));
    if (!entry->name.name)
        return nullptr;
    memcpy(entry->name.name, prototype->name.name, static_cast<size_t>(prototype->name.length));
    entry->name.name[entry->name.length] = 0;
    table->used++;
    return entry;
}

// Frees what the entry owns but not the entry itself, which lives in the table's array. The fonts
// in the pFont fields are not closed here.
void FontDirFreeEntry(FontEntryPtr entry)
{
    Xfree(entry->name.name);
    entry->name.name = nullptr;
    switch (entry->type) {
    case FONT_ENTRY_SCALABLE: {
        Xfree(entry->u.scalable.fileName);
        FontScalableExtraPtr extra = entry->u.scalable.extra;
        if (extra) {
            // An instance's bitmap and bitmapName refer to another table's entry, so only its
            // ranges are released.
            for (int i = 0; i < extra->numScaled; ++i)
                Xfree(extra->scaled[i].vals.ranges);
            Xfree(extra->scaled);
            Xfree(extra);
        }
        break;
    }
    case FONT_ENTRY_BITMAP:
        Xfree(entry->u.bitmap.fileName);
        break;
    case FONT_ENTRY_ALIAS:
        Xfree(entry->u.alias.resolved);
        break;
    default:
        break;
    }
}

void FontDirFreeTable(FontTablePtr table)
{
    for (int i = 0; i < table->used; ++i)
        FontDirFreeEntry(&table->entries[i]);
    Xfree(table->entries);
    table->entries = nullptr;
    // With used at 0, a second call has no entries to walk.
    table->used = table->size = 0;
}

// Sorting moves the records, so entry pointers taken earlier no longer refer to the same entry.
// The name strings are separate allocations and stay where they are.
void FontDirSortTable(FontTablePtr table)
{
    if (table->sorted)
        return;
    std::sort(table->entries, table->entries + table->used,
              [](const FontEntryRec &a, const FontEntryRec &b) { return strcmp(a.name.name, b.name.name) < 0; });
    table->sorted = TRUE;
}

// Records one size of a scalable entry. The bitmapName string is kept by pointer, not copied, so
// it must outlive the instance's wait for FontDirSort. FALSE means that the array could not grow
// and nothing was recorded.
int FontDirAddScaledInstance(FontEntryPtr entry, FontScalablePtr vals, FontPtr pFont, char *bitmapName)
{
    FontScalableExtraPtr extra = entry->u.scalable.extra;
    if (extra->numScaled == extra->sizeScaled) {
        int newsize = extra->sizeScaled + 4;
        auto *grown = static_cast<FontScaledPtr>(
            Xrealloc(extra->scaled, static_cast<long>(sizeof(FontScaledRec)) * newsize));
        if (!grown)
            return FALSE;
        extra->scaled = grown;
        extra->sizeScaled = newsize;
    }
    FontScaledRec &s = extra->scaled[extra->numScaled++];
    s.vals = *vals;
    // The ranges stay with the caller's vals. Keeping the pointer here would give the memory two
    // owners, as FontDirFreeEntry frees an instance's ranges.
    s.vals.ranges = nullptr;
    s.vals.nranges = 0;
    s.pFont = pFont;
    s.bitmap = nullptr;
    s.bitmapName = bitmapName;
    return TRUE;
}

// Splits the element name at the first semicolon into a path and attributes, and stores both
// behind the record in a single block.
FontDirectoryPtr FontDirMake(const char *elementName, int count)
{
    const char *semi = strchr(elementName, ';');
    size_t dirlen = semi ? static_cast<size_t>(semi - elementName) : strlen(elementName);
    bool needSlash = dirlen == 0 || elementName[dirlen - 1] != '/';
    size_t attrlen = semi ? strlen(semi + 1) : 0;
    // The 2 covers a possible slash and the terminator. For "misc;unscaled" the strings take 4 + 2
    // + 9 = 15 bytes: "misc/" and "unscaled", each with its terminator.
    long size = static_cast<long>(sizeof(FontDirectoryRec) + dirlen + 2 + (semi ? attrlen + 1 : 0));
    auto *dir = static_cast<FontDirectoryPtr>(Xalloc(size));
    if (!dir)
        return nullptr;
    memset(dir, 0, sizeof(*dir));
    // The count is only a first size for the table, which grows on demand, so capping it loses no
    // fonts.
    if (count > FontDirMaxInitialCount)
        count = FontDirMaxInitialCount;
    // The scalable table starts at size 0 and allocates nothing, so if the second table fails the
    // record is the only block to free.
    if (!FontDirInitTable(&dir->scalable, 0) || !FontDirInitTable(&dir->nonScalable, count)) {
        Xfree(dir);
        return nullptr;
    }
    dir->directory = reinterpret_cast<char *>(dir + 1);
    memcpy(dir->directory, elementName, dirlen);
    if (needSlash)
        dir->directory[dirlen++] = '/';
    dir->directory[dirlen] = 0;
    // The attributes begin after the path's terminator; attrlen + 1 copies their own terminator
    // too. Without a semicolon the pointer stays null from the memset.
    if (semi) {
        dir->attributes = dir->directory + dirlen + 1;
        memcpy(dir->attributes, semi + 1, attrlen + 1);
    }
    return dir;
}

void FontDirFree(FontDirectoryPtr dir)
{
    if (!dir)
        return;
    FontDirFreeTable(&dir->scalable);
    FontDirFreeTable(&dir->nonScalable);
    // The path and attribute strings lie in the same block as the record and go with it.
    Xfree(dir);
}

// Enters one font file under its lowercased name. Depending on the name and on what the renderer
// offers, this makes a bitmap entry, a scalable entry, or both with the bitmap recorded as a
// scaled instance.
int FontDirAddFontFile(FontDirectoryPtr dir, char *fontName, const char *fileName)
{
    FontRendererPtr renderer = FontFileMatchRenderer(fileName);
    if (!renderer)
        return FALSE;
    char lowered[kMaxNameLength + 1];
    // A name longer than 1024 characters is cut here, which also keeps it within the buffer;
    // FontDirAddAlias refuses such a name instead.
    int namelen = static_cast<int>(strnlen(fontName, kMaxNameLength));
    fontDirLower(lowered, fontName, namelen);
    FontEntryRec entry{};
    entry.name.name = lowered;
    entry.name.length = static_cast<short>(namelen);
    entry.name.ndashes = static_cast<short>(FontFileCountDashes(lowered, namelen));

    FontScalableRec vals{};
    // Only a well-formed name with 14 dashes can stand for a scalable font. One that spells out a
    // matrix size or an enhancement is kept as a fixed name.
    bool isscale = entry.name.ndashes == 14 && FontParseXLFDName(lowered, &vals, FONT_XLFD_REPLACE_NONE) &&
                   (vals.values_supplied & PIXELSIZE_MASK) != PIXELSIZE_ARRAY &&
                   (vals.values_supplied & POINTSIZE_MASK) != POINTSIZE_ARRAY &&
                   !(vals.values_supplied & ENHANCEMENT_SPECIFY_MASK);
    if (isscale && dir->attributes) {
        // Attributes are ";"-separated; "unscaled" makes every font fixed-size.
        for (const char *p = dir->attributes; p; p = strchr(p, ';')) {
            // The first round starts at the text itself, later ones at a semicolon. Stepping over
            // it is also what moves the loop forward.
            if (*p == ';')
                ++p;
            if (strncmp(p, "unscaled", 8) == 0) {
                isscale = false;
                break;
            }
        }
    }
    FontEntryPtr bitmap = nullptr;
    // A name that cannot be scaled, or that has size bits set in values_supplied, gets a bitmap
    // entry, provided the renderer can open bitmaps.
    if (!isscale || (vals.values_supplied & 0xf)) {
        if (renderer->OpenBitmap && renderer->GetInfoBitmap) {
            entry.type = FONT_ENTRY_BITMAP;
            entry.u.bitmap.renderer = renderer;
            entry.u.bitmap.pFont = nullptr;
            entry.u.bitmap.fileName = FontDirSaveString(fileName);
            if (!entry.u.bitmap.fileName)
                return FALSE;
            bitmap = FontDirAddEntry(&dir->nonScalable, &entry);
            // The table took nothing, so the copied file name is still owned here.
            if (!bitmap) {
                Xfree(entry.u.bitmap.fileName);
                return FALSE;
            }
        }
    }
    if (isscale && renderer->OpenScalable && renderer->GetInfoScalable) {
        if (vals.values_supplied & 0xf) {
            // The name is rewritten with its sizes set to zero, so that files of one face in
            // several sizes share a single scalable entry.
            FontScalableRec zeroVals = vals;
            zeroVals.values_supplied = (zeroVals.values_supplied & ~(PIXELSIZE_MASK | POINTSIZE_MASK)) |
                                       PIXELSIZE_SCALAR | POINTSIZE_SCALAR;
            for (int i = 0; i < 4; ++i)
                zeroVals.pixel_matrix[i] = zeroVals.point_matrix[i] = 0.0;
            if (!FontParseXLFDName(lowered, &zeroVals, FONT_XLFD_REPLACE_ZERO))
                return TRUE;
            // The parser has rewritten the name in place, so its length and dash count must be
            // taken again.
            entry.name.length = static_cast<short>(strlen(lowered));
            entry.name.ndashes = static_cast<short>(FontFileCountDashes(lowered, entry.name.length));
            // The table is still unsorted while fonts are being added, so the search is a plain
            // scan by exact name.
            for (int i = 0; i < dir->scalable.used; ++i) {
                FontEntryPtr existing = &dir->scalable.entries[i];
                if (strcmp(existing->name.name, lowered) != 0)
                    continue;
                // The point size is compared in tenths: a point_matrix[3] of 12.0 gives 120.
                bool defaultSize = (vals.values_supplied & POINTSIZE_MASK) == POINTSIZE_SCALAR &&
                                   static_cast<int>(vals.point_matrix[3] * 10.0) == GetDefaultPointSize();
                if (defaultSize) {
                    // Copying first means that a failed allocation leaves the old defaults
                    // together with the old file name.
                    char *copy = FontDirSaveString(fileName);
                    if (copy) {
                        existing->u.scalable.extra->defaults = vals;
                        Xfree(existing->u.scalable.fileName);
                        existing->u.scalable.fileName = copy;
                    }
                }
                // The file is one more size of the known face. The instance borrows the bitmap
                // entry's name string, because the entry's address can still change.
                if (bitmap) {
                    FontFileCompleteXLFD(&vals, &vals);
                    FontDirAddScaledInstance(existing, &vals, nullptr, bitmap->name.name);
                }
                return TRUE;
            }
        }
        auto *extra = static_cast<FontScalableExtraPtr>(Xalloc(sizeof(FontScalableExtraRec)));
        if (!extra)
            return FALSE;
        // Zeroing leaves the instance list empty, so the first FontDirAddScaledInstance allocates
        // it.
        memset(extra, 0, sizeof(*extra));
        bool defaultSize = (vals.values_supplied & POINTSIZE_MASK) == POINTSIZE_SCALAR &&
                           static_cast<int>(vals.point_matrix[3] * 10.0) == GetDefaultPointSize();
        if (defaultSize) {
            extra->defaults = vals;
        } else {
            // With another size in the name, or none, the defaults are 12 points at the resolution
            // from the name. If that is missing, the first client resolution is used, and 75 by 75
            // when there is none.
            FontScalableRec &d = extra->defaults;
            d.point_matrix[0] = d.point_matrix[3] = 12.0;
            d.point_matrix[1] = d.point_matrix[2] = 0.0;
            d.values_supplied = POINTSIZE_SCALAR;
            d.width = -1;
            if (vals.x > 0 && vals.y > 0) {
                d.x = vals.x;
                d.y = vals.y;
            } else {
                int num = 0;
                FontResolutionPtr res = GetClientResolutions(&num);
                d.x = num > 0 && res ? res[0].x_resolution : 75;
                d.y = num > 0 && res ? res[0].y_resolution : 75;
            }
        }
        // Must run before the entry is used, since the defaults also fill the gaps in vals for the
        // instance added below.
        FontFileCompleteXLFD(&extra->defaults, &extra->defaults);
        entry.type = FONT_ENTRY_SCALABLE;
        entry.u.scalable.renderer = renderer;
        entry.u.scalable.extra = extra;
        entry.u.scalable.fileName = FontDirSaveString(fileName);
        if (!entry.u.scalable.fileName) {
            Xfree(extra);
            return FALSE;
        }
        FontEntryPtr scalable = FontDirAddEntry(&dir->scalable, &entry);
        // As with the bitmap entry, a refused addition leaves the file name and extra with this
        // function, which frees both.
        if (!scalable) {
            Xfree(entry.u.scalable.fileName);
            Xfree(extra);
            return FALSE;
        }
        // This first file of the face had a size of its own, so it also becomes the new entry's
        // first scaled instance.
        if ((vals.values_supplied & 0xf) && bitmap) {
            FontFileCompleteXLFD(&vals, &extra->defaults);
            FontDirAddScaledInstance(scalable, &vals, nullptr, bitmap->name.name);
        }
    }
    return TRUE;
}

// Aliases go in the non-scalable table, next to the bitmaps. The alias name is lowercased, while
// the target is stored as given.
int FontDirAddAlias(FontDirectoryPtr dir, const char *aliasName, const char *fontName)
{
    int len = static_cast<int>(strlen(aliasName));
    if (len > kMaxNameLength)
        return FALSE;
    char lowered[kMaxNameLength + 1];
    fontDirLower(lowered, aliasName, len);
    FontEntryRec entry{};
    entry.name.name = lowered;
    entry.name.length = static_cast<short>(len);
    entry.name.ndashes = static_cast<short>(FontFileCountDashes(lowered, len));
    entry.type = FONT_ENTRY_ALIAS;
    entry.u.alias.resolved = FontDirSaveString(fontName);
    if (!entry.u.alias.resolved)
        return FALSE;
    if (!FontDirAddEntry(&dir->nonScalable, &entry)) {
        // The refused entry did not take over the target string.
        Xfree(entry.u.alias.resolved);
        return FALSE;
    }
    return TRUE;
}

// Called after the last addition, since sorted tables accept no more. Both tables are sorted
// before the instances are linked, so that the pointers taken below refer to final positions.
void FontDirSort(FontDirectoryPtr dir)
{
    FontDirSortTable(&dir->scalable);
    FontDirSortTable(&dir->nonScalable);
    // Scaled instances name their bitmap entries until the table is sorted;
    // then they point at them.
    for (int i = 0; i < dir->scalable.used; ++i) {
        FontScalableExtraPtr extra = dir->scalable.entries[i].u.scalable.extra;
        for (int s = 0; s < extra->numScaled; ++s) {
            FontScaledRec &scaled = extra->scaled[s];
            if (!scaled.bitmapName)
                continue;
            FontNameRec name{scaled.bitmapName, static_cast<short>(strlen(scaled.bitmapName)), 0};
            name.ndashes = static_cast<short>(FontFileCountDashes(name.name, name.length));
            // The lookup bisects the table that was just sorted. The pointer stays valid because a
            // sorted table no longer grows.
            scaled.bitmap = FontFileFindNameInDir(&dir->nonScalable, &name);
            // Clearing the name marks the instance as linked, so a repeated call passes over it.
            scaled.bitmapName = nullptr;
        }
    }
}

// An exact name in a sorted table is returned straight from the bisection, and vals play a part
// only in the scan. The scan returns the first entry that matches the pattern and whose renderer
// can serve vals. The result points into the table and is not the caller's to free.
FontEntryPtr FontDirFindNameScalable(FontTablePtr table, FontNamePtr pat, FontScalablePtr vals)
{
    int left, right, priv;
    int hit = setupWildMatch(table, pat, &left, &right, &priv);
    if (hit >= 0)
        return &table->entries[hit];
    for (int i = left; i < right; ++i) {
        FontEntryRec &e = table->entries[i];
        if (patternMatch(pat->name, priv, e.name.name, e.name.ndashes) && capable(e, vals))
            return &e;
    }
    return nullptr;
}

FontEntryPtr FontFileFindNameInDir(FontTablePtr table, FontNamePtr pat)
{
    return FontDirFindNameScalable(table, pat, nullptr);
}

// Adds up to max matching names to the list and reports through newmax how many may still be
// added, so that a caller can carry the limit over to another table. With max at zero or below it
// returns at once and leaves newmax unset.
int FontDirFindNamesScalable(FontTablePtr table, FontNamePtr pat, int max, FontNamesPtr names,
    FontScalablePtr vals, int aliasBehavior, int *newmax)
{
    if (max <= 0)
        return Successful;
    int left, right, priv;
    int hit = setupWildMatch(table, pat, &left, &right, &priv);
    if (hit >= 0) {
        FontEntryRec &e = table->entries[hit];
        // An exact hit needs no scan unless it is an alias that aliasBehavior treats specially.
        if (aliasBehavior == 0 || e.type != FONT_ENTRY_ALIAS) {
            if (newmax)
                *newmax = max - 1;
            return xfont2_add_font_names_name(names, e.name.name, e.name.length);
        }
        // Narrow the range to the one alias, so that the loop below applies the alias handling to
        // it.
        left = hit;
        right = hit + 1;
    }
    int result = Successful;
    for (int i = left; i < right && max > 0; ++i) {
        FontEntryRec &e = table->entries[i];
        if (!patternMatch(pat->name, priv, e.name.name, e.name.ndashes) || !capable(e, vals))
            continue;
        if ((aliasBehavior & 2) && e.type == FONT_ENTRY_ALIAS) {
            FontScalableRec tmp{};
            char copy[kMaxNameLength + 1];
            memcpy(copy, e.name.name, static_cast<size_t>(e.name.length) + 1);
            if (!FontParseXLFDName(copy, &tmp, FONT_XLFD_REPLACE_NONE) || !(tmp.values_supplied & 0xf))
                continue;
        }
        result = xfont2_add_font_names_name(names, e.name.name, e.name.length);
        if (result != Successful)
            break;
        if ((aliasBehavior & 1) && e.type == FONT_ENTRY_ALIAS) {
            // A negative length marks the name as an alias whose target is the next name in the
            // list: "fixed" is stored with -5. The pair counts once against max.
            names->length[names->nnames - 1] = -names->length[names->nnames - 1];
            result = xfont2_add_font_names_name(names, e.u.alias.resolved,
                                                static_cast<int>(strlen(e.u.alias.resolved)));
            if (result != Successful)
                break;
        }
        // Reached only after the entry was added in full, so skipped entries do not use up the
        // limit.
        --max;
    }
    if (newmax)
        *newmax = max;
    return result;
}

int FontDirFindNames(FontTablePtr table, FontNamePtr pat, int max, FontNamesPtr names)
{
    return FontDirFindNamesScalable(table, pat, max, names, nullptr, 0, nullptr);
}

// Tests one name against a pattern by wrapping it in a one-entry table on the stack, so the
// matching rules are those of the directory lookups. Nothing is allocated, and the case of the
// name is left as it is.
int FontDirMatchName(const char *name, int length, FontNamePtr pat)
{
    if (length > kMaxNameLength)
        return FALSE;
    char copy[kMaxNameLength + 1];
    memcpy(copy, name, static_cast<size_t>(length));
    copy[length] = 0;
    FontEntryRec entry{};
    entry.name.name = copy;
    entry.name.length = static_cast<short>(length);
    entry.name.ndashes = static_cast<short>(FontFileCountDashes(copy, length));
    // A table of one entry is in order by itself, so it can be flagged as sorted and take the
    // bisection path.
    FontTableRec table{1, 1, &entry, TRUE};
    return FontFileFindNameInDir(&table, pat) != nullptr;
}

// This and the next two functions pass straight through to the xfont2 library, so a record made
// here is to be released with FreeFontNames.
FontNamesPtr MakeFontNamesRecord(unsigned size)
{
    return xfont2_make_font_names_record(size);
}

void FreeFontNames(FontNamesPtr pFN)
{
    xfont2_free_font_names(pFN);
}

int AddFontNamesName(FontNamesPtr names, char *name, int length)
{
    return xfont2_add_font_names_name(names, name, length);
}

} // extern "C"
