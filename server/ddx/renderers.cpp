// The font renderer registry: renderers register themselves by file-name
// suffix; the ones named in Xrenderers are loaded from their modules the
// first time a file with their suffix is looked up.
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "fonts/fpe.h"
#include "vantor/ddx_info.h"
#include "vantor/loader.h"
#include "vantor/os.h"
#include "vantor/screen.h"
#include "vantor/xcfg.h"

namespace {

// One Xrenderers entry: suffix, entry point, module file.
struct DemandEntry {
    char *suffix;
    char *entry;
    char *module;
};

// Holds the renderer pointers themselves, not copies, so a registered renderer must stay valid for
// as long as lookups can happen.
FontRendererPtr *renderers = nullptr;
int numRenderers = 0;

DemandEntry *demand = nullptr;
int numDemand = 0;
bool listRead = false;

// Longest line of Xrenderers that is read.
constexpr int kLineMax = 8192;

char *copyText(const char *s)
{
    size_t n = strlen(s);
    auto *c = static_cast<char *>(Xalloc(static_cast<long>(n + 1)));
    if (c)
        memcpy(c, s, n + 1);
    return c;
}

// An entry whose module cannot be read is dropped silently, so a lookup never sees it.
void addDemand(const char *suffix, const char *entry, const char *module)
{
    if (!XdlModuleReadable(module))
        return;
    DemandEntry e{copyText(suffix), copyText(entry), copyText(module)};
    auto *grown = static_cast<DemandEntry *>(
        Xrealloc(demand, static_cast<long>(sizeof(DemandEntry)) * (numDemand + 1)));
    // The copies and the larger array are all attempted before this one check. If the array did
    // grow, its new address must be kept even though the entry is dropped, because the old block
    // may be gone.
    if (!e.suffix || !e.entry || !e.module || !grown) {
        Xfree(e.suffix);
        Xfree(e.entry);
        Xfree(e.module);
        if (grown)
            demand = grown;
        return;
    }
    demand = grown;
    demand[numDemand++] = e;
}

void readRendererList()
{
    const char *path = XcfgResolvePathname(nullptr, "Xrenderers", nullptr, "%H/etc/%N");
    FILE *file = path ? fopen(path, "r") : nullptr;
    if (!file) {
        ErrorF("Failed to open \"%s\".\n", path ? path : "Xrenderers");
        return;
    }
    auto *line = static_cast<char *>(Xalloc(4 * kLineMax));
    if (!line) {
        fclose(file);
        return;
    }
    // One allocation is split into four buffers of kLineMax bytes: the line and its three words.
    // The 8191 in the scan format leaves room for the terminator and must change along with
    // kLineMax.
    char *w1 = line + kLineMax, *w2 = w1 + kLineMax, *w3 = w2 + kLineMax;
    int lineNo = 0;
    while (fgets(line, kLineMax, file)) {
        ++lineNo;
        if (sscanf(line, "%8191s %8191s %8191s", w1, w2, w3) == 3) {
            // A comment of three or more words also scans as an entry, so it has to be filtered
            // here as well as in the branch below.
            if (w1[0] != '#')
                addDemand(w1, w2, w3);
        } else if (line[0] != 0 && line[0] != '#') {
            ErrorF("Syntax Error: Xrenderers:%d\n", lineNo);
        }
        // The rest of an over-long line is not a line of its own.
        if (!strchr(line, '\n')) {
            int c;
            while ((c = getc(file)) != EOF && c != '\n') {
            }
        }
    }
    Xfree(line);
    fclose(file);
}

FontRendererPtr matchRegistered(const char *fileName)
{
    int len = static_cast<int>(strlen(fileName));
    for (int i = 0; i < numRenderers; ++i) {
        FontRendererPtr r = renderers[i];
        // The length test keeps the offset from going negative. For "6x13.pcf" and the suffix
        // ".pcf" the comparison starts at offset 4. If several suffixes fit, the renderer
        // registered first wins.
        if (r->fileSuffixLen <= len && strcmp(fileName + len - r->fileSuffixLen, r->fileSuffix) == 0)
            return r;
    }
    return nullptr;
}

} // namespace

extern "C" {

// A suffix that is already registered counts as success, but the earlier renderer stays and the
// new one is ignored.
int FontFileRegisterRenderer(FontRendererPtr renderer)
{
    for (int i = 0; i < numRenderers; ++i)
        if (strcmp(renderers[i]->fileSuffix, renderer->fileSuffix) == 0)
            return TRUE;
    auto *grown = static_cast<FontRendererPtr *>(
        Xrealloc(renderers, static_cast<long>(sizeof(FontRendererPtr)) * (numRenderers + 1)));
    if (!grown)
        return FALSE;
    renderers = grown;
    // The number is the renderer's index in the array; entries are not removed, so it stays valid.
    renderer->number = numRenderers;
    renderers[numRenderers++] = renderer;
    return TRUE;
}

// Registered renderers are tried first, so a module is opened only when none of them fits the file
// name.
FontRendererPtr FontFileMatchRenderer(const char *fileName)
{
    if (FontRendererPtr r = matchRegistered(fileName))
        return r;
    size_t len = strlen(fileName);
    for (int i = 0; i < numDemand; ++i) {
        const DemandEntry &e = demand[i];
        size_t s = strlen(e.suffix);
        if (s > len || strcmp(fileName + len - s, e.suffix) != 0)
            continue;
        if (!XdlOpen(nullptr, e.module))
            continue;
        auto entry = reinterpret_cast<void (*)(void)>(XdlSymbol(nullptr, e.entry));
        if (!entry)
            continue;
        entry();
        // The entry point is expected to register its renderer, so the registry is searched again.
        // If it added nothing suitable, the next entry with a fitting suffix gets its turn.
        if (FontRendererPtr r = matchRegistered(fileName))
            return r;
    }
    return nullptr;
}

void FontFileLoadRenderers(void)
{
    if (!listRead) {
        // Set before reading, so a list that could not be opened is not tried again on later
        // calls.
        listRead = true;
        readRendererList();
    }
    FontFileRegisterFpeFunctions();
}

} // extern "C"
