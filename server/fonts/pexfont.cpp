// PEX stroke font files (".phont") for the PEX extension module: the
// search directory, listing names that match a pattern, and loading one
// file into the module's font record. The files come from a directory any
// user may name, so every count, offset and length is checked against the
// file's size before anything is allocated or read, and names and
// patterns are bounded.
#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "fonts/fontdir.h"
#include "vantor/atom.h"
#include "vantor/os.h"
#include "vantor/pexfont.h"
#include "vantor/xcfg.h"

namespace {

// Last resort of PexFontDirectory, also returned when the chosen path cannot be copied.
constexpr const char *kBuiltinDir = "/usr/lib/X11/Lumenor/fonts/PEX";
constexpr const char *kSuffix = ".phont";
// Must equal the length of kSuffix, because fontEntryName uses it both to find the suffix and to
// cut it off.
constexpr size_t kSuffixLen = 6;
// Longest name (pattern, requested name, entry name without suffix).
constexpr size_t kMaxName = 99;
// Most names one listing returns.
constexpr int kMaxNames = 200;
// Bytes read in one go from the start of the file: the name at 4, three floats at 84, 88 and 92,
// the glyph count at 96 and the property count at 100.
constexpr long kHeaderSize = 108;
// Properties start here and the glyph table follows them directly. With 2 properties and 3 glyphs
// the table starts at 256 + 320 = 576 and ends at 612, the smallest size such a file may have.
constexpr long kPropsOffset = 256;
// Two fields of 80 bytes, the name and then the value.
constexpr long kPropSize = 160;
// Two floats and the file offset of the glyph's data; offset 0 marks a glyph without data.
constexpr long kGlyphEntrySize = 12;

// Filled by the first PexFontDirectory call that can allocate and kept from then on, so later
// changes to the environment have no effect.
char *searchDir = nullptr;

// Computed at each call because PexErrorBase is a writable global that starts at 0.
int fontError()
{
    return PexErrorBase + 7;
}

// Writes n + 1 bytes, so dest needs room for the zero; src needs none. Letters are folded as
// Latin-1: 0xC9 becomes 0xE9, while 0xD7, the multiplication sign, stays.
void lowerInto(char *dest, const char *src, size_t n)
{
    for (size_t i = 0; i < n; ++i) {
        auto c = static_cast<unsigned char>(src[i]);
        if ((c >= 'A' && c <= 'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7))
            c = static_cast<unsigned char>(c + 0x20);
        dest[i] = static_cast<char>(c);
    }
    dest[n] = 0;
}

// The entry's name without ".phont", lowered, into buf; false when it is
// not a font file or its name is too long.
bool fontEntryName(const char *entry, char buf[kMaxName + 1])
{
    size_t n = strlen(entry);
    // The length test comes first so that the suffix pointer cannot land before the string; it
    // also turns away a bare ".phont". The suffix itself is compared with its case.
    if (n <= kSuffixLen || strcmp(entry + n - kSuffixLen, kSuffix) != 0 || n - kSuffixLen > kMaxName)
        return false;
    lowerInto(buf, entry, n - kSuffixLen);
    return true;
}

int closeFile(FILE *f)
{
    return fclose(f);
}

bool seekTo(FILE *f, long offset)
{
    return fseek(f, offset, SEEK_SET) == 0;
}

// A short read counts as failure. Asking for 0 bytes succeeds, which an empty glyph table relies
// on.
bool readExact(FILE *f, void *buf, size_t n)
{
    return fread(buf, 1, n, f) == n;
}

// Little-endian whatever the host's order: 01 02 00 00 gives 513. The bytes are widened to
// unsigned first so that the shift by 24 cannot overflow a signed int.
int32_t word(const unsigned char *p)
{
    return static_cast<int32_t>(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
}

// Copies the bit pattern instead of converting the number: 00 00 80 3F is the word 0x3F800000 and
// gives 1.0.
float real(const unsigned char *p)
{
    uint32_t w = static_cast<uint32_t>(word(p));
    float f;
    memcpy(&f, &w, sizeof f);
    return f;
}

bool charMatches(char p, char c)
{
    return p == '?' || p == c;
}

} // namespace

extern "C" {

int PexReqCode = 0;
int PexEventBase = 0;
int PexErrorBase = 0;
// LoadPEXFontFile sets this to null when it fails from the glyph block allocation onwards while
// loading into this very handle.
PexFontHandle *defaultPEXFont = nullptr;

// The first non-null source wins: PEX_FONTPATH, then the resolved path name, then the built-in
// directory. The string stays owned here, so callers must not free it.
const char *PexFontDirectory(void)
{
    if (searchDir)
        return searchDir;
    const char *env = getenv("PEX_FONTPATH");
    const char *chosen = env;
    if (!chosen)
        chosen = XcfgResolvePathname(nullptr, "PEX", nullptr, "%H/fonts/%N");
    if (!chosen)
        chosen = kBuiltinDir;
    // A private copy is kept because a later setenv or putenv may change the string getenv
    // returned.
    size_t n = strlen(chosen);
    searchDir = static_cast<char *>(Xalloc(static_cast<long>(n + 1)));
    // Nothing is cached in this case, so the next call goes through the choice again.
    if (!searchDir)
        return kBuiltinDir;
    memcpy(searchDir, chosen, n + 1);
    return searchDir;
}

// firstStar is the index of the first '*' and afterLastStar the index just past the last; both
// equal patLen when there is none. For "ro*an*t" they are 2 and 6 with patLen 7, and "romanfont"
// matches: "ro" in front, "t" at the end, "an" found at 3. Case counts here, so callers lower both
// strings first.
int PexMatchName(const char *name, const char *pattern, int firstStar, int afterLastStar, int patLen)
{
    int nameLen = static_cast<int>(strlen(name));
    // The prefix, position by position.
    if (firstStar > nameLen)
        return 0;
    // The length test above keeps name[i] inside the string.
    for (int i = 0; i < firstStar; ++i)
        if (!charMatches(pattern[i], name[i]))
            return 0;
    // Without a star the prefix was the whole pattern, so only the lengths are left to compare.
    if (firstStar == patLen)
        return nameLen == patLen ? 1 : 0;
    // The suffix against the end of the name.
    int suffixLen = patLen - afterLastStar;
    // The suffix may not reuse characters of the prefix: "a*a" does not match "a", as 1 is more
    // than 1 - 1.
    if (suffixLen > nameLen - firstStar)
        return 0;
    int end = nameLen - suffixLen;
    for (int i = 0; i < suffixLen; ++i)
        if (!charMatches(pattern[afterLastStar + i], name[end + i]))
            return 0;
    // Each run between two stars, leftmost first, inside [pos, end).
    int pos = firstStar;
    int p = firstStar;
    while (p < afterLastStar) {
        // Neighbouring stars act as one, since no run lies between them.
        while (p < afterLastStar && pattern[p] == '*')
            ++p;
        if (p >= afterLastStar)
            break;
        int runEnd = p;
        while (runEnd < afterLastStar && pattern[runEnd] != '*')
            ++runEnd;
        int runLen = runEnd - p;
        bool found = false;
        // Taking the leftmost fit is enough: it leaves the most room for later runs, so an earlier
        // run never has to be tried again further right.
        for (int start = pos; start + runLen <= end; ++start) {
            int k = 0;
            while (k < runLen && charMatches(pattern[p + k], name[start + k]))
                ++k;
            if (k == runLen) {
                pos = start + runLen;
                found = true;
                break;
            }
        }
        if (!found)
            return 0;
        p = runEnd;
    }
    return 1;
}

// Returns 1 and hands the array and its strings to the caller, or returns 0 with both outputs
// cleared. Names come back lowered and without suffix, in directory order. A maximum of 0 still
// succeeds and yields an array with no names.
int pex_get_matching_names(int patLen, char *pattern, int maxNames, int *numNames, char ***names)
{
    *numNames = 0;
    *names = nullptr;
    if (patLen < 0 || static_cast<size_t>(patLen) > kMaxName || maxNames < 0)
        return 0;
    char pat[kMaxName + 1];
    lowerInto(pat, pattern, static_cast<size_t>(patLen));
    // Sized for the full 200 pointers at once, so the loop never has to grow it.
    auto **list = static_cast<char **>(Xalloc(static_cast<long>(sizeof(char *)) * kMaxNames));
    DIR *dir = list ? opendir(PexFontDirectory()) : nullptr;
    if (!dir) {
        Xfree(list);
        return 0;
    }
    // Starting at patLen is how PexMatchName is told that the pattern has no star.
    int firstStar = patLen, afterLastStar = patLen;
    for (int i = 0; i < patLen; ++i) {
        if (pat[i] == '*') {
            if (firstStar == patLen)
                firstStar = i;
            afterLastStar = i + 1;
        }
    }
    // The array holds at most 200 names, whatever the maximum.
    int limit = maxNames < kMaxNames ? maxNames : kMaxNames;
    int count = 0;
    while (count < limit) {
        dirent *e = readdir(dir);
        if (!e)
            break;
        char entry[kMaxName + 1];
        if (!fontEntryName(e->d_name, entry) || PexMatchName(entry, pat, firstStar, afterLastStar, patLen) <= 0)
            continue;
        size_t n = strlen(entry);
        list[count] = static_cast<char *>(Xalloc(static_cast<long>(n + 1)));
        if (!list[count]) {
            // A partial list is never returned: the strings stored so far go, then the array.
            for (int i = 0; i < count; ++i)
                Xfree(list[i]);
            Xfree(list);
            closedir(dir);
            return 0;
        }
        // The count moves only once the slot is filled, so the clean-up above frees exactly the
        // finished strings.
        memcpy(list[count++], entry, n + 1);
    }
    closedir(dir);
    *numNames = count;
    *names = list;
    return 1;
}

// Returns 0, BadAlloc or the module's font error. The name comes without suffix and its case is
// ignored. Failures up to the reading of the header leave the font record untouched; later ones
// leave it partly filled.
int LoadPEXFontFile(unsigned length, char *name, PexFontHandle *handle)
{
    if (length > kMaxName || !handle || !handle->font)
        return fontError();
    PexFontRecord *font = handle->font;
    char wanted[kMaxName + 1];
    lowerInto(wanted, name, length);
    const char *dirName = PexFontDirectory();
    DIR *dir = opendir(dirName);
    if (!dir)
        return fontError();
    char *path = nullptr;
    // The directory is scanned instead of building a path from the name, because the file's own
    // spelling may differ in case. The first entry that matches is taken, and a name with a slash
    // matches none.
    while (dirent *e = readdir(dir)) {
        char entry[kMaxName + 1];
        if (!fontEntryName(e->d_name, entry) || strcmp(entry, wanted) != 0)
            continue;
        // The two extra bytes are for the slash and the final zero.
        size_t n = strlen(dirName) + 1 + strlen(e->d_name) + 1;
        path = static_cast<char *>(Xalloc(static_cast<long>(n)));
        if (path)
            snprintf(path, n, "%s/%s", dirName, e->d_name);
        break;
    }
    closedir(dir);
    if (!path)
        return fontError();
    // Only a regular file is read: a FIFO there would stop the server.
    int fd = FontFileOpenRegular(path);
    Xfree(path);
    // Once fdopen succeeds the stream owns the descriptor; if it fails, the descriptor is still
    // open and has to be closed here.
    FILE *f = fd >= 0 ? fdopen(fd, "rb") : nullptr;
    if (!f) {
        if (fd >= 0)
            close(fd);
        return fontError();
    }

    // Assume failure: a jump to done that sets nothing else reports a font error, and only the end
    // of the load sets 0.
    int status = fontError();
    unsigned char header[kHeaderSize];
    unsigned char *props = nullptr, *table = nullptr;
    PexGlyphRecord *block = nullptr;
    struct stat st;
    // Declared here without values because C++ does not let a goto jump over an initialised
    // variable in the same scope. The later steps sit in a block of their own for the same reason.
    long fileSize;
    int32_t glyphs, nprops;
    // The size is taken from the open file, not from its path, so it belongs to the data being
    // read even if the name is replaced meanwhile.
    if (fstat(fileno(f), &st) != 0 || !readExact(f, header, sizeof header))
        goto done;
    fileSize = static_cast<long>(st.st_size);
    font->zero = 0;
    memcpy(font->name, header + 4, sizeof font->name);
    // A name without its zero ends at the field's last byte.
    font->name[sizeof font->name - 1] = 0;
    glyphs = word(header + 96);
    nprops = word(header + 100);
    font->numGlyphs = glyphs;
    font->top = real(header + 84);
    font->bottom = real(header + 88);
    font->maxWidth = real(header + 92);
    font->numProps = nprops;
    // Cleared before the counts are checked, so a rejected file leaves null pointers beside
    // whatever counts it claimed.
    font->glyphs = nullptr;
    font->props = nullptr;
    font->firstGlyph = font->lastGlyph = 0;
    // Counts must fit the file before they size anything.
    if (nprops < 0 || glyphs < 0 || nprops > (fileSize - kPropsOffset) / kPropSize + 1 ||
        static_cast<long long>(kPropsOffset) + static_cast<long long>(nprops) * kPropSize +
                static_cast<long long>(glyphs) * kGlyphEntrySize > fileSize)
        goto done;
    if (nprops > 0) {
        props = static_cast<unsigned char *>(Xalloc(nprops * kPropSize));
        if (!props) {
            status = BadAlloc;
            goto done;
        }
        if (!seekTo(f, kPropsOffset) || !readExact(f, props, static_cast<size_t>(nprops * kPropSize)))
            goto done;
        font->props = static_cast<PexFontProp *>(Xalloc(static_cast<long>(sizeof(PexFontProp)) * nprops));
        if (!font->props) {
            status = BadAlloc;
            goto done;
        }
        for (int32_t i = 0; i < nprops; ++i) {
            const char *pname = reinterpret_cast<const char *>(props + i * kPropSize);
            const char *pvalue = pname + 80;
            // strnlen stops at the field's end, so text that fills all 80 bytes needs no zero.
            // TRUE makes MakeAtom create an atom for a new string.
            font->props[i].name = MakeAtom(pname, static_cast<unsigned>(strnlen(pname, 80)), TRUE);
            font->props[i].value = MakeAtom(pvalue, static_cast<unsigned>(strnlen(pvalue, 80)), TRUE);
        }
    }
    {
        long tableBytes = static_cast<long>(glyphs) * kGlyphEntrySize;
        // Never a request for zero bytes, so a null result can be read as lack of memory and not
        // as an empty table.
        table = static_cast<unsigned char *>(Xalloc(tableBytes ? tableBytes : 1));
        if (!table) {
            status = BadAlloc;
            goto done;
        }
        if (!seekTo(f, kPropsOffset + nprops * kPropSize) || !readExact(f, table, static_cast<size_t>(tableBytes)))
            goto done;
        font->glyphs = static_cast<PexGlyphRecord **>(
            Xalloc(static_cast<long>(sizeof(PexGlyphRecord *)) * (glyphs ? glyphs : 1)));
        if (!font->glyphs) {
            status = BadAlloc;
            goto done;
        }
        // Counts the glyphs with data so that one block can hold all their records. Each slot is
        // also set to null here, which the clean-up at done depends on.
        int32_t withData = 0;
        for (int32_t i = 0; i < glyphs; ++i) {
            font->glyphs[i] = nullptr;
            if (word(table + i * kGlyphEntrySize + 8) != 0)
                ++withData;
        }
        block = static_cast<PexGlyphRecord *>(
            Xalloc(static_cast<long>(sizeof(PexGlyphRecord)) * (withData ? withData : 1)));
        if (!block) {
            // The default is dropped so that it does not go on naming a font whose glyphs are
            // incomplete. The failures below do the same.
            if (handle == defaultPEXFont)
                defaultPEXFont = nullptr;
            status = BadAlloc;
            goto done;
        }
        // Records not reached before a failure then show no paths instead of random pointers.
        memset(block, 0, sizeof(PexGlyphRecord) * static_cast<size_t>(withData ? withData : 1));
        bool first = true;
        // Moves on once per non-zero offset, the same test the count used, so it cannot run past
        // the block.
        PexGlyphRecord *next = block;
        for (int32_t i = 0; i < glyphs; ++i) {
            const unsigned char *e = table + i * kGlyphEntrySize;
            uint32_t offset = static_cast<uint32_t>(word(e + 8));
            if (offset == 0)
                continue;
            PexGlyphRecord *g = next++;
            // Stored before the data is read. If the read fails, done sees the block in use and
            // leaves it to the font.
            font->glyphs[i] = g;
            g->center = real(e);
            g->right = real(e + 4);
            unsigned char words[12];
            if (offset > static_cast<uint64_t>(fileSize) || !seekTo(f, static_cast<long>(offset)) ||
                !readExact(f, words, sizeof words)) {
                if (handle == defaultPEXFont)
                    defaultPEXFont = nullptr;
                goto done;
            }
            g->first = static_cast<uint32_t>(word(words));
            int32_t npaths = word(words + 4);
            // The file's own figure, which stands only for a glyph without paths; otherwise the
            // sum counted below replaces it.
            g->numPoints = word(words + 8);
            g->pathList.type = 2;
            g->pathList.numPaths = 0;
            g->pathList.maxPaths = 0;
            g->pathList.paths = nullptr;
            // Such a glyph keeps its record but does not count for firstGlyph and lastGlyph.
            if (npaths == 0)
                continue;
            // Every path takes at least 8 bytes of the file.
            long left = fileSize - static_cast<long>(offset) - 12;
            // Bounds the allocation by what the file can hold: with 40 bytes left after the
            // glyph's 12, at most 5 paths are accepted.
            if (npaths < 0 || npaths > left / 8) {
                if (handle == defaultPEXFont)
                    defaultPEXFont = nullptr;
                status = BadAlloc;
                goto done;
            }
            g->pathList.paths = static_cast<PexPath *>(Xalloc(static_cast<long>(sizeof(PexPath)) * npaths));
            if (!g->pathList.paths) {
                if (handle == defaultPEXFont)
                    defaultPEXFont = nullptr;
                status = BadAlloc;
                goto done;
            }
            g->pathList.numPaths = g->pathList.maxPaths = npaths;
            memset(g->pathList.paths, 0, sizeof(PexPath) * static_cast<size_t>(npaths));
            int32_t total = 0;
            for (int32_t p = 0; p < npaths; ++p) {
                unsigned char ph[8];
                bool ok = readExact(f, ph, sizeof ph);
                int32_t npoints = ok ? word(ph) : -1;
                // Keeps the bound on points current. From 40 bytes, a path header leaves 32, room
                // for 4 points; if it has 3, the next path starts with 8 left.
                left -= 8;
                PexPath &path = g->pathList.paths[p];
                // The sum is tested by subtraction, before adding, because the addition itself
                // could overflow.
                if (!ok || npoints < 0 || npoints > left / 8 || total > INT32_MAX - npoints) {
                    if (handle == defaultPEXFont)
                        defaultPEXFont = nullptr;
                    status = BadAlloc;
                    goto done;
                }
                path.points = static_cast<PexPoint *>(Xalloc(static_cast<long>(sizeof(PexPoint)) * (npoints ? npoints : 1)));
                if (!path.points) {
                    if (handle == defaultPEXFont)
                        defaultPEXFont = nullptr;
                    status = BadAlloc;
                    goto done;
                }
                path.numPoints = npoints;
                // Eight bytes for each point, two 4-byte floats: 3 points give 24.
                path.size = 8 * npoints;
                for (int32_t k = 0; k < npoints; ++k) {
                    unsigned char pt[8];
                    if (!readExact(f, pt, sizeof pt)) {
                        if (handle == defaultPEXFont)
                            defaultPEXFont = nullptr;
                        status = BadAlloc;
                        goto done;
                    }
                    path.points[k].x = real(pt);
                    path.points[k].y = real(pt + 4);
                }
                left -= 8L * npoints;
                total += npoints;
            }
            g->numPoints = total;
            if (first) {
                font->firstGlyph = i;
                first = false;
            }
            font->lastGlyph = i;
        }
        block = nullptr; // the records now belong to the font
        status = 0;
    }
done:
    // Records filled before a failure are left to the module, except the
    // glyph block when no glyph points into it yet.
    if (block && font->glyphs) {
        // The block exists only after the counting loop has set every slot, so this scan reads no
        // uninitialised pointer.
        bool used = false;
        for (int32_t i = 0; i < font->numGlyphs && !used; ++i)
            used = font->glyphs[i] != nullptr;
        if (!used)
            Xfree(block);
    }
    Xfree(props);
    Xfree(table);
    // Closes the descriptor under the stream as well.
    closeFile(f);
    return status;
}

} // extern "C"
