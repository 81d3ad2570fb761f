// The module list file: symbol patterns mapped to module files.
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>

#include "loader/loader_private.h"
#include "platform/syspath.h"
#include "vantor/os.h"
#include "vantor/xcfg.h"

namespace {

constexpr size_t kLineSize = 8192; // a line of at most 8191 characters
// Includes the line ends, so the third word compares equal to "YES" without a trailing newline or
// carriage return.
constexpr char kSpace[] = " \t\r\n\v\f";

// Holds the copies of one line until the list has grown to take them.
struct Entry {
    char *pattern;
    char *file;
    int load;
};

char *copyString(const char *s)
{
    size_t len = strlen(s);
    auto *copy = static_cast<char *>(Xalloc(static_cast<long>(len + 1)));
    if (copy)
        memcpy(copy, s, len + 1);
    return copy;
}

} // namespace

// A module file counts when the server's real user may read it.
extern "C" int XdlModuleReadable(const char *file)
{
    // Names starting with '/' or '.' are used as paths; others are searched for, and the result is
    // merely tested for null.
    if (file[0] == '/' || file[0] == '.') {
        char mapped[kLineSize];
        const char *p = platformSystemPath(file, mapped, sizeof mapped);
        return p && access(p, R_OK) == 0;
    }
    return XcfgResolvePathname(nullptr, file, nullptr, "%H/modules/%N") != nullptr;
}

namespace {

// Splits a line into its first three words; false when it has fewer.
bool splitLine(char *line, char *words[3])
{
    // strtok_r writes NULs into line and the words point into it, so they must be copied before
    // the buffer is used again. Words after the third are ignored.
    char *save = nullptr;
    char *w = strtok_r(line, kSpace, &save);
    for (int i = 0; i < 3; i++) {
        if (!w)
            return false;
        words[i] = w;
        w = strtok_r(nullptr, kSpace, &save);
    }
    return true;
}

} // namespace

extern "C" ModulePattern *XdlReadModuleFile(const char *path)
{
    FILE *f = path ? fopen(path, "r") : nullptr;
    if (!f) {
        ErrorF("Failed to open \"%s\"\n", path ? path : "Xmodules");
        return nullptr;
    }
    // Zeroed memory makes this one entry a valid empty list, so a file without usable lines yields
    // an empty list and not null.
    auto *list = static_cast<ModulePattern *>(Xcalloc(sizeof(ModulePattern)));
    int32_t count = 0;
    char line[kLineSize];
    int lineNo = 0;
    while (list && fgets(line, sizeof line, f)) {
        lineNo++;
        size_t len = strlen(line);
        bool whole = (len > 0 && line[len - 1] == '\n') || feof(f);
        if (!whole) {
            // A line of exactly 8191 characters still fits; a longer one
            // is skipped to its end.
            int c = fgetc(f);
            // Decided before the loop below discards the rest, so an overlong line still counts as
            // one line in lineNo.
            whole = c == '\n' || c == EOF;
            while (c != EOF && c != '\n')
                c = fgetc(f);
        }
        if (line[0] == '#')
            continue;
        char *words[3];
        // An empty line has fewer than three words and is reported like other bad lines, as is a
        // '#' that follows leading space.
        if (!whole || !splitLine(line, words) || words[0][0] == '#') {
            ErrorF("Syntax Error: Xmodules:%d\n", lineNo);
            continue;
        }
        if (!XdlModuleReadable(words[1]))
            continue;
        Entry e = { copyString(words[0]), copyString(words[1]), strcasecmp(words[2], "YES") == 0 };
        // Room for the new entry and the terminator: with count 0 this asks for two elements.
        auto *grown = static_cast<ModulePattern *>(Xrealloc(list, static_cast<long>(sizeof(ModulePattern)) * (count + 2)));
        if (!e.pattern || !e.file || !grown) {
            Xfree(e.pattern);
            Xfree(e.file);
            // A successful Xrealloc may have moved the list even though a string copy failed, so
            // the new pointer is taken over. The old terminator is still in place, and the entries
            // read so far are returned.
            if (grown)
                list = grown;
            break;
        }
        list = grown;
        list[count] = { e.pattern, e.file, e.load };
        count++;
        list[count] = { nullptr, nullptr, 0 };
    }
    fclose(f);
    return list;
}

extern "C" ModulePattern *XdlReadModuleList(void)
{
    return XdlReadModuleFile(XcfgResolvePathname(nullptr, "Xmodules", nullptr, "%H/etc/%N"));
}

extern "C" void XdlFreeModuleList(ModulePattern *patterns)
{
    if (!patterns)
        return;
    // A null pattern ends the list; the reader never stores an entry whose copies failed.
    for (ModulePattern *p = patterns; p->pattern; p++) {
        Xfree(p->pattern);
        Xfree(p->file);
    }
    Xfree(patterns);
}
