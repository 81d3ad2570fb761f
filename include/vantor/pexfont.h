// PEX stroke fonts: the records the server's loader fills for the PEX
// extension module, which owns them, and the calls and variables it binds
// to. Layouts are i386 and fixed: the module is built against them.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <X11/X.h>

extern "C" {

struct PexPoint {
    float x, y;
};

struct PexPath {
    int32_t numPoints;
    int32_t size;       // allocated bytes, 8 per point
    PexPoint *points;
};

struct PexPathList {
    int16_t type;       // 2
    int16_t unused;
    int32_t numPaths;
    int32_t maxPaths;   // = numPaths
    PexPath *paths;
};

struct PexGlyphRecord {
    uint32_t first;     // the glyph data's first word
    float center;
    float right;
    int32_t numPoints;  // all paths' points; the data's third word without paths
    PexPathList pathList;
};

struct PexFontProp {
    Atom name;
    Atom value;
};

struct PexFontRecord {
    uint32_t zero;
    char name[80];
    int32_t numGlyphs;
    float top, bottom, maxWidth;
    PexGlyphRecord **glyphs;  // numGlyphs entries; null for glyphs without data
    int32_t firstGlyph, lastGlyph;
    uint32_t notSet[2];
    int32_t numProps;
    PexFontProp *props;
};

// The handle the module passes: its second word points to the record.
struct PexFontHandle {
    uint32_t id;
    PexFontRecord *font;
};

static_assert(sizeof(PexGlyphRecord) == 32);
static_assert(offsetof(PexFontRecord, glyphs) == 100);
static_assert(offsetof(PexFontRecord, props) == 124);
static_assert(offsetof(PexFontHandle, font) == 4);

// The module's major opcode, first event and first error.
extern int PexReqCode;
extern int PexEventBase;
extern int PexErrorBase;
// The module's default font handle; null until it sets one.
extern PexFontHandle *defaultPEXFont;

// The directory of ".phont" files, chosen at the first call.
const char *PexFontDirectory(void);
// Names of the directory's fonts that match the pattern, newly allocated
// (array and names); 1 on success, 0 on failure.
int pex_get_matching_names(int patLen, char *pattern, int maxNames, int *numNames, char ***names);
// Loads the named font into the handle's record: 0, BadAlloc, or
// PexErrorBase + 7 (the PEX font error).
int LoadPEXFontFile(unsigned length, char *name, PexFontHandle *font);
// A positive value when the whole name matches the pattern.
int PexMatchName(const char *name, const char *pattern, int firstStar, int afterLastStar, int patLen);

} // extern "C"
