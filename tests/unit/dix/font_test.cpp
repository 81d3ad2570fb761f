// The font layer in process: opening through aliases (and the alias
// limit), the pattern cache, setting the path and its errors, the default
// path and font, and PolyText's font changes, errors and sleep.
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../fonts/font_fixture.h"
#include "dix/dix_internal.h"
#include "dix/font.h"
#include "dix/fonttext.h"
#include "dix_support.h"
#include "fonts/fpe.h"
#include "vantor/gc.h"
#include "vantor/hooks.h"
#include "vantor/pixmap.h"
#include "vantor/resource.h"
#include "vantor/screen.h"

using namespace fonttest;

namespace {

// Bytes the server sends to clients, collected by __wrap_WriteToClient. firstError reads errors
// back from here, and tests clear it between steps when an earlier error would hide a later one.
std::vector<uint8_t> written;
// The function and closure last given to ClientSleep. Nothing calls them by itself; a test wakes
// the request by calling the function, so it chooses the moment and the state the request finds.
ClientSleepProcPtr sleptFunction;
void *sleptClosure;
// Goes up in createGC and down in destroyGC. It shows when a scratch GC exists, and TearDown
// expects it to be back at zero.
int liveGCs;

// One text call as the recorder saw it, with the font the GC had at that moment, so font changes
// between items can be checked.
struct Drawn {
    int x;
    std::string text;
    FontPtr font;
};
std::vector<Drawn> drawn;

void noValidate(GCRecord *, unsigned long, DrawableHeader *) {}
void noChange(GCRecord *, unsigned long) {}
void noCopy(GCRecord *, unsigned long, GCRecord *) {}
void destroyGC(GCRecord *) { liveGCs--; }
// The clip value handed over belongs to the GC functions from here on, so it is freed even though
// no clip is kept.
void changeClip(GCRecord *pGC, int, void *value, int) { free(value); pGC->clientClipType = CT_NONE; }
void destroyClip(GCRecord *pGC) { pGC->clientClipType = CT_NONE; }
void copyClip(GCRecord *, GCRecord *) {}
GCFuncs funcs = {noValidate, noChange, noCopy, destroyGC, changeClip, destroyClip, copyClip, {}};

// Returns a pen position 10 further for each character, whatever the font, which makes the next
// item's x easy to work out: two characters from 6 end at 26.
int recPolyText8(DrawableHeader *, GCRecord *pGC, int x, int, int count, char *chars)
{
    drawn.push_back({x, std::string(chars, static_cast<size_t>(count)), pGC->font});
    return x + 10 * count;
}
void recImageText8(DrawableHeader *, GCRecord *pGC, int x, int, int count, char *chars)
{
    drawn.push_back({x, std::string(chars, static_cast<size_t>(count)), pGC->font});
}
// Just the two 8-bit text calls are filled in and the other operations stay null, so these tests
// must not reach any other drawing through a GC.
GCOps ops = [] {
    GCOps o = {};
    o.PolyText8 = recPolyText8;
    o.ImageText8 = recImageText8;
    return o;
}();

// The functions and operations must be set here, since a GC is used through these tables from the
// moment it is created.
int createGC(GCRecord *pGC)
{
    pGC->funcs = &funcs;
    pGC->ops = &ops;
    liveGCs++;
    return TRUE;
}

// An element type whose fonts ask to wait once for their glyphs.
int sleepyLoads;
// Claims path elements that begin with '@', so "@sleepy" goes to the functions below and real
// directories are left to the other types.
Bool sleepyName(const char *name) { return name[0] == '@'; }
int sleepyInit(FontPathElementPtr) { return Successful; }
int sleepyFree(FontPathElementPtr) { return Successful; }
int sleepyReset(FontPathElementPtr) { return Successful; }
// Reports success with no glyphs, so text in this font can be processed without any metrics data.
int sleepyGlyphs(FontPtr, unsigned long, unsigned char *, FontEncoding, unsigned long *n, CharInfoPtr *)
{
    *n = 0;
    return Successful;
}
void sleepyUnload(FontPtr f) { DestroyFontRec(f); }
// Makes a font record with just the entry points needed here. A name other than "sleepy" gives
// BadFontName, which lets the search go on to the next path element, where "tiny" is found.
int sleepyOpen(void *, FontPathElementPtr, Mask, const char *name, int len, fsBitmapFormat, fsBitmapFormatMask, XID,
    FontPtr *pFont, char **, FontPtr)
{
    // The name is compared by its length, so the check does not depend on a terminating null.
    if (len != 6 || memcmp(name, "sleepy", 6) != 0)
        return BadFontName;
    FontPtr f = CreateFontRec();
    f->get_glyphs = sleepyGlyphs;
    f->get_metrics = reinterpret_cast<decltype(f->get_metrics)>(sleepyGlyphs);
    f->unload_font = sleepyUnload;
    *pFont = f;
    return Successful;
}
void sleepyClose(FontPathElementPtr, FontPtr f) { (*f->unload_font)(f); }
int sleepyList(void *, FontPathElementPtr, const char *, int, int, FontNamesPtr) { return BadFontName; }
int sleepyStartInfo(void *, FontPathElementPtr, const char *, int, int, void **) { return BadFontName; }
int sleepyNextInfo(void *, FontPathElementPtr, char **, int *, FontInfoPtr *, int *, void *) { return BadFontName; }
// The first load answers Suspended, which makes the text request sleep; later loads succeed, so a
// request that is woken can go on. SetUp resets the counter, giving each test its own first load.
int sleepyLoad(void *, FontPtr, Bool, unsigned, int, unsigned char *)
{
    return sleepyLoads++ == 0 ? Suspended : Successful;
}

// A scalable renderer for ".sbm" files: its bitmaps are the hand-made
// BDF font, its scalable opens are only recorded.
double scaledPixels = 0;
// Ignores the file name it is given and passes the open on to the renderer that handles the BDF
// fixture, so the .sbm files named in fonts.dir need no contents of their own.
int sbmOpenBitmap(FontPathElementPtr fpe, FontPtr *pFont, int flags, FontEntryRecord *entry, const char *,
    fsBitmapFormat format, fsBitmapFormatMask fmask, FontPtr nc)
{
    std::string bdf = fixture("bitmap/tiny.bdf");
    return FontFileMatchRenderer(bdf.c_str())->OpenBitmap(fpe, pFont, flags, entry, bdf.c_str(), format, fmask, nc);
}
int sbmInfoBitmap(FontPathElementPtr, FontInfoPtr, FontEntryRecord *, const char *) { return BadFontName; }
// Keeps the vertical pixel size that was asked for and then fails, so a test can check the
// computed scale without a real scalable font; the client sees BadName.
int sbmOpenScalable(FontPathElementPtr, FontPtr *, int, FontEntryRecord *, const char *, FontScalablePtr vals,
    fsBitmapFormat, fsBitmapFormatMask, FontPtr)
{
    scaledPixels = vals->pixel_matrix[3];
    return BadFontName;
}
int sbmInfoScalable(FontPathElementPtr, FontInfoPtr, FontEntryRecord *, void *, const char *, FontScalablePtr)
{
    return BadFontName;
}
FontRendererRec sbmRenderer = {".sbm", 4, sbmOpenBitmap, sbmOpenScalable, sbmInfoBitmap, sbmInfoScalable, 0, 0};

} // namespace

// The linker's wrap option sends calls of WriteToClient here. C linkage is needed for the symbol
// to have exactly that name, and returning count reports the whole write as done.
extern "C" int __wrap_WriteToClient(ClientPtr, int count, const void *bytes)
{
    auto *p = static_cast<const uint8_t *>(bytes);
    written.insert(written.end(), p, p + count);
    return count;
}

// Returning TRUE tells the caller that the client is asleep. The function is stored and not run,
// so the request stays suspended until the test calls it.
extern "C" int __wrap_ClientSleep(ClientRecord *, ClientSleepProcPtr function, void *closure)
{
    sleptFunction = function;
    sleptClosure = closure;
    return TRUE;
}

// No client is really put to sleep, so there is nothing to wake.
extern "C" void __wrap_ClientWakeup(ClientRecord *) {}

namespace {

// Builds a minimal server around one screen of depth 8 with the real font layer on top. Resources,
// GCs and fonts made by a test have to be gone by the end of TearDown.
class FontTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        InitAtoms();
        written.clear();
        drawn.clear();
        liveGCs = 0;
        sleepyLoads = 0;
        sleptFunction = nullptr;
        screen.totalGCSize = sizeof(GCRecord);
        screen.CreateGC = createGC;
        // Marks the scratch GC slots as taken, so a scratch GC is made through createGC and shows
        // up in liveGCs; the sleeping PolyText test counts on this.
        screen.scratchGCFlags = ~0u;
        depths[0].depth = 8;
        screen.numDepths = 1;
        screen.allowedDepths = depths;
        screen.rootDepth = 8;
        screenInfo.numScreens = 1;
        screenInfo.screens[0] = &screen;
        window.type = DRAWABLE_WINDOW;
        window.depth = 8;
        window.pScreen = &screen;
        window.serialNumber = NextSerialNumber();
        InitFonts();
        registerRenderers();
        // Registers the sleepy element type for every test; it stays idle until a path contains an
        // element starting with '@'.
        RegisterFPEFunctions(sleepyName, sleepyInit, sleepyFree, sleepyReset, sleepyOpen, sleepyClose, sleepyList,
                             sleepyStartInfo, sleepyNextInfo, nullptr, nullptr, sleepyLoad, nullptr, nullptr,
                             nullptr);
        bitmapDir = fixture("bitmap");
        defaultPath = bitmapDir;
        savedDefault = defaultFontPath;
        // The global points into the member string defaultPath, so that string must stay unchanged
        // during the test and TearDown must put the old pointer back.
        defaultFontPath = const_cast<char *>(defaultPath.c_str());
        ASSERT_EQ(SetDefaultFontPath(defaultFontPath), Success);
    }
    void TearDown() override
    {
        // Resources go first because font resources and GCs hold references to fonts, and open
        // fonts in turn hold their path elements; FreeFonts then finds elements with no other
        // users.
        FreeAllResources();
        FreeFonts();
        defaultFontPath = savedDefault;
        screenInfo.numScreens = 0;
        screenInfo.screens[0] = nullptr;
        // A GC that a test or a suspended request did not free shows up here.
        EXPECT_EQ(liveGCs, 0);
    }

    ClientRecord &client() { return clientTable[1]; }
    // Ids are taken from the client's own range, so they are valid for new resources and do not
    // repeat within a test.
    XID newId() { return client().idBase + ++nextId; }

    // The error code of the first error written, or -1.
    int firstError(XID *value = nullptr)
    {
        // Reads the output in 32-byte units, the size of an error. A first byte of 0 marks an
        // error, byte 1 is its code and bytes 4 to 7 the offending value. If no error is found,
        // value is left untouched.
        for (size_t at = 0; at + 32 <= written.size(); at += 32) {
            if (written[at] == 0) {
                if (value)
                    memcpy(value, &written[at + 4], 4);
                return written[at + 1];
            }
        }
        return -1;
    }

    // Opens a font as client 1 and returns it, or null if it could not be opened. OpenFont answers
    // Success even for a missing name, because that error goes to the client later; tests find it
    // with firstError.
    FontPtr open(const char *name, XID *fid = nullptr)
    {
        XID id = newId();
        if (fid)
            *fid = id;
        EXPECT_EQ(OpenFont(&client(), id, 0, static_cast<unsigned>(strlen(name)), name), Success);
        return static_cast<FontPtr>(LookupIDByType(id, RT_FONT));
    }

    // Decodes the list GetFontPath returns: a length byte followed by that many characters for
    // each element, with no terminators.
    std::vector<std::string> path()
    {
        int count = 0, length = 0;
        unsigned char *p = GetFontPath(&count, &length);
        std::vector<std::string> out;
        for (int i = 0; i < count; ++i) {
            out.emplace_back(reinterpret_cast<char *>(p + 1), *p);
            p += 1 + *p;
        }
        return out;
    }

    // Encodes the elements in the same length-prefixed form that path() decodes. The length is a
    // single byte, so an element may have at most 255 characters. After a failure bad holds the
    // zero-based index of the refused element.
    int setPath(const std::vector<std::string> &elements, int *bad)
    {
        std::string data;
        for (auto &e : elements)
            data += char(e.size()) + e;
        return SetFontPath(&client(), static_cast<int>(elements.size()),
                           reinterpret_cast<unsigned char *>(&data[0]), bad);
    }

    dixtest::Clients clientTable;
    ScreenRecord screen = {};
    DepthRecord depths[1] = {};
    DrawableHeader window = {};
    std::string bitmapDir, defaultPath;
    char *savedDefault = nullptr;
    int nextId = 0;
    TempDir tmp;
};

TEST_F(FontTest, AliasesAreFollowedNineteenDeep)
{
    std::string aliases;
    // Writes a0 to a19, each naming the next; the line after the loop ties a20 to a real font
    // name. Starting at a2 uses the aliases a2 to a20, which is 19, and starting at a1 uses 20.
    for (int k = 0; k < 20; ++k)
        aliases += "a" + std::to_string(k) + " a" + std::to_string(k + 1) + "\n";
    aliases += "a20 -vantor-tiny-medium-r-normal--8-80-75-75-c-80-iso8859-1\n";
    tmp.write("fonts.alias", aliases);
    int bad = -1;
    // Both directories are needed: the aliases are in the temporary one and the font they finally
    // name is in the bitmap one.
    ASSERT_EQ(setPath({tmp.path, bitmapDir}, &bad), Success);
    // a2 answers 19 aliases before the font; a1 answers 20.
    EXPECT_NE(open("a2"), nullptr);
    EXPECT_EQ(firstError(), -1);
    EXPECT_EQ(open("a1"), nullptr);
    XID value = 0;
    EXPECT_EQ(firstError(&value), BadName);
}

// Two opens of one name must give one font record with a reference for each resource, and freeing
// one resource must leave the other's reference in place.
TEST_F(FontTest, CachedFontsAreShared)
{
    XID f1, f2;
    FontPtr a = open("tiny", &f1);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->refcnt, 1);
    FontPtr b = open("tiny", &f2);
    EXPECT_EQ(a, b);
    EXPECT_EQ(a->refcnt, 2);
    FreeResource(f1, RT_NONE);
    EXPECT_EQ(a->refcnt, 1);
    // Memory running out while the cached font is recorded keeps the
    // other holder's reference.
    {
        // The failing allocator is confined to this block, so the checks and the open after it
        // work normally again.
        dixtest::FailingAllocator failing;
        EXPECT_EQ(OpenFont(&client(), newId(), 0, 4, "tiny"), BadAlloc);
    }
    EXPECT_EQ(a->refcnt, 1);
    // The same file under another alias name opens the same font.
    EXPECT_EQ(open("-vantor-tiny-medium-r-normal--8-80-75-75-c-80-iso8859-1"), a);
}

TEST_F(FontTest, BadElementsKeepTheOldPath)
{
    struct {
        std::vector<std::string> elements;
        int bad;
    } cases[] = {
        {{bitmapDir, ""}, 1},
        {{"relative"}, 0},
        {{bitmapDir, bitmapDir, "tcp/127.0.0.1:1"}, 2},
        {{"/no/such/font/directory"}, 0},
    };
    // The index is checked along with the path: with two good directories before the bad address,
    // bad must be 2, and none of the good elements may have been taken over.
    for (auto &c : cases) {
        int bad = -1;
        EXPECT_EQ(setPath(c.elements, &bad), BadValue);
        EXPECT_EQ(bad, c.bad);
        EXPECT_EQ(path(), std::vector<std::string>{bitmapDir});
    }
    int bad = -1;
    // If the directory is "/tmp/abc", substr(5) gives "abc" and the second element is
    // "/tmp/abc/../abc". At this point it holds no font files; the next call succeeds after
    // fonts.alias has been written there.
    ASSERT_EQ(setPath({bitmapDir + ";unscaled", tmp.path + "/../" + tmp.path.substr(5)}, &bad), BadValue);
    tmp.write("fonts.alias", "x tiny\n");
    ASSERT_EQ(setPath({bitmapDir + ";unscaled", tmp.path}, &bad), Success);
    // The attribute after the semicolon is part of the element and must come back unchanged.
    EXPECT_EQ(path(), (std::vector<std::string>{bitmapDir + ";unscaled", tmp.path}));
    // No elements: the default path.
    ASSERT_EQ(setPath({}, &bad), Success);
    EXPECT_EQ(path(), std::vector<std::string>{bitmapDir});
}

TEST_F(FontTest, DefaultPathElementsAreBounded)
{
    // The slash and 300 letters make 301 characters, more than the single length byte of a path
    // element can express.
    std::string longElement = "/" + std::string(300, 'x');
    EXPECT_EQ(SetDefaultFontPath(&longElement[0]), BadValue);
    // The doubled comma leaves an empty element between two valid ones, and that is enough to
    // refuse the whole list.
    std::string empty = bitmapDir + ",," + bitmapDir;
    EXPECT_EQ(SetDefaultFontPath(&empty[0]), BadValue);
    EXPECT_EQ(path(), std::vector<std::string>{bitmapDir});
}

TEST_F(FontTest, ClosingTheDefaultFontClearsIt)
{
    // SetDefaultFont takes a writable string, so the name is an array and not a literal.
    char name[] = "tiny";
    ASSERT_TRUE(SetDefaultFont(name));
    ASSERT_NE(defaultFont, nullptr);
    // The server's own resource holds it; freeing resources closes it.
    FreeAllResources();
    EXPECT_EQ(defaultFont, nullptr);
    char missing[] = "nothere";
    EXPECT_FALSE(SetDefaultFont(missing));
}

TEST_F(FontTest, FreeFontsMendsWrongElementCounts)
{
    // Fonts must be closed first, since an open font would hold a further reference to its element
    // and change the count in the message.
    FreeAllResources();
    ASSERT_EQ(num_fpes, 1);
    // Takes one reference that nobody gives back, raising the count from 1 to 2, so that FreeFonts
    // has something to mend.
    UseFPE(font_path_elements[0]);
    testing::internal::CaptureStderr();
    FreeFonts();
    std::string messages = testing::internal::GetCapturedStderr();
    EXPECT_EQ(messages, "FreeFontPath: FPE \"" + bitmapDir + "\" refcount is 2, should be 1; fixing.\n");
    EXPECT_EQ(num_fpes, 0);
    EXPECT_EQ(num_fpe_types, 0);
}

TEST_F(FontTest, ResolutionsWithoutPhysicalSize)
{
    screen.width = 1024;
    screen.height = 768;
    // A physical size of zero gives nothing to divide by, and the answer is then 75 dots per inch.
    screen.mmWidth = 0;
    screen.mmHeight = 0;
    int n = 0;
    FontResolutionPtr r = GetClientResolutions(&n);
    ASSERT_EQ(n, 1);
    EXPECT_EQ(r->x_resolution, 75);
    // 1024 pixels on 260 mm are 1024 x 25.4 / 260, about 100.04 dots per inch, and 768 on 195 mm
    // gives the same, so both axes must report 100.
    screen.mmWidth = 260;
    screen.mmHeight = 195;
    r = GetClientResolutions(&n);
    EXPECT_EQ(r->x_resolution, 100);
    EXPECT_EQ(r->y_resolution, 100);
}

// Builds a PolyText font change: the byte 255 and then the font id with its highest byte first,
// whatever the client's byte order. 0x1DEAD becomes 255, 0, 1, 0xDE, 0xAD.
std::string fontItem(XID fid)
{
    return std::string{char(255), char(fid >> 24), char(fid >> 16), char(fid >> 8), char(fid)};
}

TEST_F(FontTest, PolyTextChangesFontsAndStopsAtAMissingOne)
{
    XID tinyId, fixedId;
    FontPtr tiny = open("tiny", &tinyId);
    tmp.write("fonts.dir", readAll(fixture("bitmap/fonts.dir")));
    int status = -1;
    uint32_t gcFont = static_cast<uint32_t>(tinyId);
    GCRecord *pGC = CreateGC(&window, GCFont, &gcFont, &status);
    ASSERT_EQ(status, Success);
    FontPtr other = open("-vantor-tinypcf-medium-r-normal--8-80-75-75-c-80-iso8859-1", &fixedId);
    ASSERT_NE(other, nullptr);
    ASSERT_NE(other, tiny);
    // A text item is a count, an x offset and the characters. Here "AB" is drawn in tiny, "B" in
    // the other font, and the change to the unknown id must stop the request before the final "A".
    std::string items = std::string{2, 1, 'A', 'B'} + fontItem(fixedId) + std::string{1, 0, 'B'} +
                        fontItem(0x1DEAD) + std::string{1, 0, 'A'};
    auto *p = reinterpret_cast<const unsigned char *>(items.data());
    StartPolyText(&client(), &window, pGC, p, p + items.size(), 5, 9, X_PolyText8, 0x400001);
    ASSERT_EQ(drawn.size(), 2u);
    // The request starts at x 5 and the first item adds its offset 1, giving 6. The recorder then
    // moves on by 2 x 10, so the second item, with offset 0, starts at 26.
    EXPECT_EQ(drawn[0].x, 6);
    EXPECT_EQ(drawn[0].text, "AB");
    EXPECT_EQ(drawn[0].font, tiny);
    EXPECT_EQ(drawn[1].x, 26);
    EXPECT_EQ(drawn[1].font, other);
    XID value = 0;
    EXPECT_EQ(firstError(&value), BadFont);
    EXPECT_EQ(value, 0x1DEADu);
    // A font change item cut short is a length error.
    written.clear();
    // Keeps the marker byte and three of the four id bytes, so the request ends inside the font
    // change.
    std::string cut = std::string{1, 0, 'A'} + fontItem(tinyId).substr(0, 4);
    p = reinterpret_cast<const unsigned char *>(cut.data());
    StartPolyText(&client(), &window, pGC, p, p + cut.size(), 0, 0, X_PolyText8, 0x400001);
    EXPECT_EQ(firstError(), BadLength);
    FreeGC(pGC, 0);
}

TEST_F(FontTest, SleepingPolyTextReleasesItsReferencesWhenTheClientGoes)
{
    int bad = -1;
    ASSERT_EQ(setPath({"@sleepy", bitmapDir}, &bad), Success);
    XID sleepyId, tinyId;
    FontPtr sleepy = open("sleepy", &sleepyId);
    FontPtr tiny = open("tiny", &tinyId);
    ASSERT_NE(sleepy, nullptr);
    ASSERT_NE(tiny, nullptr);
    int status = -1;
    uint32_t gcFont = static_cast<uint32_t>(sleepyId);
    GCRecord *pGC = CreateGC(&window, GCFont, &gcFont, &status);
    ASSERT_EQ(status, Success);
    // Taken after the GC was made, so sleepy's count already includes the GC's reference. That is
    // why it can fall below this value once the GC has changed to tiny.
    int tinyRefs = tiny->refcnt, sleepyRefs = sleepy->refcnt;
    // The first item uses the font whose glyphs are not ready, so the request sleeps before
    // anything is drawn, with the font change and the second item still to come.
    std::string items = std::string{1, 0, 'A'} + fontItem(tinyId) + std::string{1, 0, 'B'};
    auto *p = reinterpret_cast<const unsigned char *>(items.data());
    StartPolyText(&client(), &window, pGC, p, p + items.size(), 0, 0, X_PolyText8, 0x400001);
    ASSERT_NE(sleptFunction, nullptr);
    EXPECT_TRUE(drawn.empty());
    // The rest of the request holds its font; the client's GC shows the
    // request's last font; a scratch GC stands in.
    EXPECT_EQ(tiny->refcnt, tinyRefs + 2);
    EXPECT_EQ(pGC->font, tiny);
    EXPECT_EQ(liveGCs, 2);
    // Marks the client as gone for the wake-up call, so the request must clean up without drawing.
    // The flag is reset afterwards so that the teardown sees an ordinary client.
    client().clientGone = TRUE;
    sleptFunction(&client(), sleptClosure);
    client().clientGone = FALSE;
    EXPECT_TRUE(drawn.empty());
    // The reference held by the suspended request is gone; the one that remains above the starting
    // count is the client's GC, whose font is now tiny.
    EXPECT_EQ(tiny->refcnt, tinyRefs + 1);
    EXPECT_EQ(sleepy->refcnt, sleepyRefs - 1);
    EXPECT_EQ(liveGCs, 1);
    FreeGC(pGC, 0);
}

// Wakes the request with client and drawable still present, so that it completes, unlike the
// PolyText test above, where waking leads to cleanup.
TEST_F(FontTest, ImageTextWaitsForItsGlyphs)
{
    int bad = -1;
    ASSERT_EQ(setPath({"@sleepy", bitmapDir}, &bad), Success);
    XID sleepyId;
    FontPtr sleepy = open("sleepy", &sleepyId);
    ASSERT_NE(sleepy, nullptr);
    int status = -1;
    uint32_t gcFont = static_cast<uint32_t>(sleepyId);
    GCRecord *pGC = CreateGC(&window, GCFont, &gcFont, &status);
    ASSERT_EQ(status, Success);
    int refs = sleepy->refcnt;
    // The drawable is looked up again after the sleep.
    XID windowId = client().idBase + 0x1000;
    // The request keeps the id for its later lookup, so the window has to be found under it as a
    // resource.
    ASSERT_TRUE(AddResource(windowId, RT_WINDOW, &window));
    unsigned char text[] = {'H', 'i'};
    StartImageText(&client(), &window, pGC, 2, text, 3, 4, X_ImageText8, windowId);
    ASSERT_NE(sleptFunction, nullptr);
    EXPECT_TRUE(drawn.empty());
    EXPECT_EQ(sleepy->refcnt, refs + 1);
    // Woken with the drawable still there, it draws its own copy.
    text[0] = 'X';
    sleptFunction(&client(), sleptClosure);
    ASSERT_EQ(drawn.size(), 1u);
    EXPECT_EQ(drawn[0].text, "Hi");
    EXPECT_EQ(drawn[0].x, 3);
    EXPECT_EQ(sleepy->refcnt, refs);
    // The scratch GC used during the sleep has been given back, leaving the test's own GC.
    EXPECT_EQ(liveGCs, 1);
    // The window is a member of the fixture, so its resource is removed without running the type's
    // delete function. This has to happen before TearDown frees the remaining resources, which
    // would run it.
    FreeResourceByType(windowId, RT_WINDOW, TRUE);
    FreeGC(pGC, 0);
}

TEST_F(FontTest, ScaledNamesFindTheirInstances)
{
    FontFileRegisterRenderer(&sbmRenderer);
    // The first line of fonts.dir is the number of entries. The name with zeros for its sizes and
    // average width is the scalable font, and the second is a ready-made 8-pixel instance of it.
    tmp.write("fonts.dir", "2\n"
                           "s.sbm -foo-bar-medium-r-normal--0-0-75-75-p-0-iso8859-1\n"
                           "s8.sbm -foo-bar-medium-r-normal--8-80-75-75-p-80-iso8859-1\n");
    int bad = -1;
    ASSERT_EQ(setPath({tmp.path}, &bad), Success);
    // 8 points at 75 dpi are the 8-pixel instance, served by its bitmap.
    FontPtr eight = open("-foo-bar-medium-r-normal--0-80-75-75-p-0-iso8859-1");
    ASSERT_NE(eight, nullptr);
    EXPECT_EQ(eight, open("-foo-bar-medium-r-normal--8-80-75-75-p-80-iso8859-1"));
    // Checked before the next open, which fails on purpose; firstError reports the earliest error,
    // so a stray one here would otherwise be mistaken for the expected one.
    EXPECT_EQ(firstError(), -1);
    // 12 points have no instance: the scalable open gets 12 x 75 / 72.27 pixels.
    EXPECT_EQ(open("-FOO-bar-medium-r-normal--0-120-75-75-p-0-iso8859-1"), nullptr);
    // The name gives the size in tenths of a point, so 120 is 12 points, and the result is about
    // 12.45 pixels. The capital letters in "-FOO" also show that the case of a name does not
    // matter.
    EXPECT_NEAR(scaledPixels, 12.0 * 75 / 72.27, 1e-6);
    EXPECT_EQ(firstError(), BadName);
}

void fsBlock(void *, void *, void *) {}

// Two elements that use the same block function share one registered handler. The count therefore
// rises by one and not two, and it falls again only when the second element lets go.
TEST_F(FontTest, FontServerHandlersStayWhileAnElementUsesThem)
{
    FontPathElementRec a{}, b{};
    int before = dixBlockHandlerCount();
    EXPECT_EQ(init_fs_handlers(&a, fsBlock), Successful);
    EXPECT_EQ(init_fs_handlers(&b, fsBlock), Successful);
    EXPECT_EQ(dixBlockHandlerCount(), before + 1);
    remove_fs_handlers(&a, fsBlock, TRUE);
    EXPECT_EQ(dixBlockHandlerCount(), before + 1);
    remove_fs_handlers(&b, fsBlock, TRUE);
    EXPECT_EQ(dixBlockHandlerCount(), before);
}

} // namespace
