// Helpers of the font tests: scratch directories with font files, the two
// renderers compiled into the test, and a fake renderer per entry kind.
#pragma once

#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vantor/atom.h"
#include "vantor/font.h"

// C linkage must match the definitions in the renderer sources, or the test does not link.
extern "C" void pcfRegisterFontFileFunctions(void);
extern "C" void bdfRegisterFontFileFunctions(void);

namespace fonttest {

// VANTOR_FIXTURES has to be defined by the build as the directory that holds fonts/.
inline std::string fixture(const std::string &name)
{
    return std::string(VANTOR_FIXTURES) + "/fonts/" + name;
}

// A file that cannot be opened gives an empty string, just as an empty file does, so callers
// cannot tell the two apart.
inline std::string readAll(const std::string &path)
{
    std::string data;
    FILE *f = fopen(path.c_str(), "rb");
    if (!f)
        return data;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        data.append(buf, n);
    fclose(f);
    return data;
}

// Replaces existing contents, which lets table tests rewrite the same file each round. A failed
// ASSERT returns from this helper only; the calling test goes on.
inline void writeAll(const std::string &path, const std::string &data)
{
    FILE *f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    fwrite(data.data(), 1, data.size(), f);
    fclose(f);
}

// A scratch directory removed with its files.
class TempDir {
public:
    TempDir()
    {
        // mkdtemp writes the chosen name over the X characters, so this must be a writable array
        // and not a literal.
        char tmpl[] = "/tmp/vantor-fonts-XXXXXX";
        path = mkdtemp(tmpl);
    }
    // Not recursive: a subdirectory would survive unlink and make rmdir fail, so tests should
    // create plain files or FIFOs directly in here.
    ~TempDir()
    {
        if (DIR *d = opendir(path.c_str())) {
            while (dirent *e = readdir(d))
                if (strcmp(e->d_name, ".") && strcmp(e->d_name, ".."))
                    unlink((path + "/" + e->d_name).c_str());
            closedir(d);
        }
        rmdir(path.c_str());
    }
    std::string file(const std::string &name) const { return path + "/" + name; }
    void write(const std::string &name, const std::string &data) const { writeAll(file(name), data); }

    std::string path;
};

// A renderer for ".fake" files (bitmap only) and one for ".scal" files
// (scalable only, matrix-capable); neither reads anything.
inline int fakeOpenBitmap(FontPathElementPtr, FontPtr *, int, FontEntryRecord *, const char *, fsBitmapFormat,
    fsBitmapFormatMask, FontPtr)
{
    return BadFontName;
}
inline int fakeInfoBitmap(FontPathElementPtr, FontInfoPtr, FontEntryRecord *, const char *)
{
    return BadFontName;
}
inline int fakeOpenScalable(FontPathElementPtr, FontPtr *, int, FontEntryRecord *, const char *, FontScalablePtr,
    fsBitmapFormat, fsBitmapFormatMask, FontPtr)
{
    return BadFontName;
}
inline int fakeInfoScalable(FontPathElementPtr, FontInfoPtr, FontEntryRecord *, void *, const char *,
    FontScalablePtr)
{
    return BadFontName;
}
// The number after the suffix is its length. The null entries are the scalable open and info
// functions, which this renderer lacks.
inline FontRendererRec fakeBitmapRenderer = {".fake", 5, fakeOpenBitmap, nullptr, fakeInfoBitmap, nullptr, 0, 0};
inline FontRendererRec fakeScalableRenderer = {".scal", 5, fakeOpenBitmap, fakeOpenScalable, fakeInfoBitmap,
                                               fakeInfoScalable, 0, CAP_MATRIX};

// The fake records are inline variables with static storage, so the pointers handed over stay
// valid for the whole program.
inline void registerRenderers()
{
    pcfRegisterFontFileFunctions();
    bdfRegisterFontFileFunctions();
    FontFileRegisterRenderer(&fakeBitmapRenderer);
    FontFileRegisterRenderer(&fakeScalableRenderer);
}

} // namespace fonttest
