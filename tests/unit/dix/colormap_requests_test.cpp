// The core colormap requests: length rules, the checks in their order with
// the error values, and the replies.
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "colormap_support.h"
#include "ddx/ddx.h"
#include "dix/colormap_requests.h"
#include "vantor/resource.h"
#include "vantor/window.h"

namespace cmaptest {
FakeScreen *current = nullptr;
}

using namespace cmaptest;

namespace {
// Bytes sent to the client since the last call of run(), which clears them first.
std::vector<uint8_t> output;
}

extern "C" int __wrap_WriteToClient(ClientPtr, int count, const void *bytes)
{
    const auto *p = static_cast<const uint8_t *>(bytes);
    // Appends, because a reply with a list can arrive as a fixed part followed by the list.
    output.insert(output.end(), p, p + count);
    return count;
}

namespace {

// An ID in client 1's range. The client number sits above CLIENTOFFSET and the low bits are an
// arbitrary local number.
constexpr XID kWindow = (XID(1) << CLIENTOFFSET) | 0x50;

// Adds to the colormap fixture what the request handlers look up: a window resource, a small
// colour database and a client whose request buffer the tests fill.
class ColormapRequests : public ColormapTest {
protected:
    void SetUp() override
    {
        // The record holds just the fields set below and was never created as a real window. It is
        // registered as a resource so that a lookup by ID finds it.
        memset(&window, 0, sizeof window);
        window.drawable.type = DRAWABLE_WINDOW;
        window.drawable.drawableClass = InputOutput;
        window.drawable.id = kWindow;
        window.drawable.pScreen = &fake.screen;
        ASSERT_TRUE(AddResource(kWindow, RT_WINDOW, &window));
        char path[] = "/tmp/vantor-rgb-XXXXXX";
        int fd = mkstemp(path);
        ASSERT_GE(fd, 0);
        // A name may contain a space: everything after the three numbers belongs to it. The length
        // written leaves out the terminating zero.
        const char text[] = "255 0 0 red\n0 0 128 navy blue\n";
        ASSERT_EQ(write(fd, text, sizeof text - 1), ssize_t(sizeof text - 1));
        close(fd);
        // path is a local array, so the global needs a heap copy, which TearDown frees.
        rgbPath = strdup(path);
        // Drops colours loaded earlier, so that the lookups see this file alone.
        ddxDiscardColors();
        ASSERT_TRUE(OsLoadColors());
        client = &clientTable[1];
        output.clear();
    }
    void TearDown() override
    {
        // TRUE removes the ID without running the type's delete function. The window is a member
        // of the fixture and must not be torn down or freed as a real one.
        FreeResourceByType(kWindow, RT_WINDOW, TRUE);
        unlink(rgbPath);
        free(rgbPath);
        rgbPath = nullptr;
        ddxDiscardColors();
    }
    // Runs the handler on the request words; the first word's length field
    // is filled in from the word count.
    int run(int (*handler)(ClientPtr), std::vector<uint32_t> words)
    {
        // The length goes into the upper 16 bits, and the opcode and data byte in the lower 16
        // stay. A test thus makes a request of the wrong length simply by passing too few or too
        // many words.
        words[0] = (words[0] & 0xFFFF) | (uint32_t(words.size()) << 16);
        // Copied into a member because the client keeps pointing at the buffer after this call
        // returns.
        request = words;
        client->requestBuffer = request.data();
        client->requestLength = uint32_t(request.size());
        // Cleared so that an error value left by an earlier request can't satisfy a check.
        client->errorValue = 0;
        output.clear();
        return handler(client);
    }
    static uint32_t head(int op, int data = 0) { return uint32_t(op) | (uint32_t(data) << 8); }
    // A name packed into words after the fixed part.
    static void addName(std::vector<uint32_t> &words, const std::string &name)
    {
        size_t at = words.size();
        // Rounds up to whole words with zero padding: 9 bytes take 3 words. The name must not be
        // empty, as words[at] would then not exist.
        words.resize(at + (name.size() + 3) / 4, 0);
        memcpy(&words[at], name.data(), name.size());
    }
    template <class Reply>
    Reply reply()
    {
        Reply r;
        // EXPECT rather than ASSERT, because ASSERT can't be used in a function that returns a
        // value.
        EXPECT_GE(output.size(), sizeof r);
        memcpy(&r, output.data(), sizeof r);
        return r;
    }
    ColormapRecord *created(XID id) { return static_cast<ColormapRecord *>(LookupIDByType(id, RT_COLORMAP)); }

    WindowRecord window;
    ClientRecord *client = nullptr;
    std::vector<uint32_t> request;
};

TEST_F(ColormapRequests, CreateColormapChecksInOrder)
{
    const XID mid = idOf(1, 7);
    // Each row spoils one argument of an otherwise good request. The bad ID is from client 2's
    // range, and the last row asks for allocation of all cells on a static visual, which has no
    // writable cells.
    struct Case {
        uint32_t alloc, mid, window, visual;
        int status;
        XID errorValue;
    } cases[] = {
        {2, mid, kWindow, kPseudo, BadValue, 2},
        {0, idOf(2, 7), kWindow, kPseudo, BadIDChoice, idOf(2, 7)},
        {0, mid, kWindow + 1, kPseudo, BadWindow, kWindow + 1},
        {0, mid, kWindow, 77, BadValue, 77},
        {1, mid, kWindow, kStaticColor, BadMatch, 0},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(run(ProcCreateColormap, {head(X_CreateColormap, int(c.alloc)), c.mid, c.window, c.visual}), c.status);
        // BadMatch carries no value to the client, so errorValue has no meaning in that row.
        if (c.status != BadMatch)
            EXPECT_EQ(client->errorValue, c.errorValue);
    }
    EXPECT_EQ(run(ProcCreateColormap, {head(X_CreateColormap), mid, kWindow}), BadLength);
    // Uses the ID from the failed cases, which shows that none of them left it taken. The repeat
    // after this fails because the ID is now in use.
    EXPECT_EQ(run(ProcCreateColormap, {head(X_CreateColormap), mid, kWindow, kPseudo}), Success);
    ASSERT_NE(created(mid), nullptr);
    EXPECT_EQ(run(ProcCreateColormap, {head(X_CreateColormap), mid, kWindow, kPseudo}), BadIDChoice);
}

TEST_F(ColormapRequests, NamedColoursComeFromTheDatabase)
{
    ColormapRecord *pmap = make(kPseudo, 1, 1);
    std::vector<uint32_t> words = {head(X_AllocNamedColor), pmap->mid, 8};
    addName(words, "Navy Blue");
    // nbytes says 8 while 9 bytes need three words: the request is too long.
    EXPECT_EQ(run(ProcAllocNamedColor, words), BadLength);
    words[2] = 9;
    ASSERT_EQ(run(ProcAllocNamedColor, words), Success);
    auto r = reply<xAllocNamedColorReply>();
    // An 8-bit component is widened by multiplying by 257, so 128 becomes 32896 (0x8080) and 255
    // becomes 65535. The mixed case of the name also shows that case doesn't matter in the lookup.
    EXPECT_EQ(r.exactBlue, 128 * 257);
    EXPECT_EQ(r.screenBlue, 128 * 257);
    EXPECT_EQ(r.pixel, 0u);
    EXPECT_EQ(pmap->red[0].refcnt, 1);

    words = {head(X_AllocNamedColor), pmap->mid, 5};
    addName(words, "mauve");
    EXPECT_EQ(run(ProcAllocNamedColor, words), BadName);
    // The colour name is still unknown, so both arguments are bad now. BadColor shows that the
    // colormap is checked before the name.
    words[1] = pmap->mid + 1;
    EXPECT_EQ(run(ProcAllocNamedColor, words), BadColor);
    EXPECT_EQ(client->errorValue, pmap->mid + 1);

    words = {head(X_LookupColor), pmap->mid, 3};
    addName(words, "RED");
    ASSERT_EQ(run(ProcLookupColor, words), Success);
    auto l = reply<xLookupColorReply>();
    EXPECT_EQ(l.exactRed, 65535);
    EXPECT_EQ(l.screenGreen, 0);
    EXPECT_EQ(run(ProcLookupColor, {head(X_LookupColor), pmap->mid}), BadLength);

    uint32_t cell;
    // Storing a colour needs a writable cell that the client owns; the cells handed out for named
    // colours are shared and read-only.
    ASSERT_EQ(AllocColorCells(1, pmap, 1, 0, FALSE, &cell, nullptr), Success);
    words = {head(X_StoreNamedColor, DoRed), pmap->mid, cell, 3};
    addName(words, "red");
    ASSERT_EQ(run(ProcStoreNamedColor, words), Success);
    EXPECT_EQ(pmap->red[cell].co.local.red, 65535);
    words[2] = 999;
    EXPECT_EQ(run(ProcStoreNamedColor, words), BadValue);
    EXPECT_EQ(client->errorValue, 999u);
}

TEST_F(ColormapRequests, AllocColorCellsRepliesPixelsThenMasks)
{
    ColormapRecord *pmap = make(kPseudo, 1, 1);
    // The third word has the number of colours in its low half and the number of planes in its
    // high half. Zero colours is an error, with 0 as the error value.
    EXPECT_EQ(run(ProcAllocColorCells, {head(X_AllocColorCells), pmap->mid, 0 | (1u << 16)}), BadValue);
    EXPECT_EQ(client->errorValue, 0u);
    EXPECT_EQ(run(ProcAllocColorCells, {head(X_AllocColorCells, 2), pmap->mid, 1}), BadValue);
    EXPECT_EQ(client->errorValue, 2u);
    ASSERT_EQ(run(ProcAllocColorCells, {head(X_AllocColorCells), pmap->mid, 2 | (1u << 16)}), Success);
    auto r = reply<xAllocColorCellsReply>();
    EXPECT_EQ(r.nPixels, 2);
    EXPECT_EQ(r.nMasks, 1);
    // Two pixels and one mask make three words. The pixels come first, then the mask: 0 and 2 with
    // mask 1 cover the four cells 0 to 3.
    EXPECT_EQ(r.length, 3u);
    ASSERT_EQ(output.size(), sizeof r + 12);
    uint32_t list[3];
    memcpy(list, output.data() + sizeof r, 12);
    EXPECT_EQ(list[0], 0u);
    EXPECT_EQ(list[1], 2u);
    EXPECT_EQ(list[2], 1u);

    // StoreColors: whole items only; then QueryColors reads them back.
    EXPECT_EQ(run(ProcStoreColors, {head(X_StoreColors), pmap->mid, 0, 0}), BadLength);
    xColorItem item = {2, 1000, 2000, 3000, DoRed | DoGreen | DoBlue, 0};
    // A colour item takes 12 bytes, the three words after the fixed part. The request above had
    // two and was refused.
    std::vector<uint32_t> words = {head(X_StoreColors), pmap->mid, 0, 0, 0};
    memcpy(&words[2], &item, sizeof item);
    ASSERT_EQ(run(ProcStoreColors, words), Success);
    ASSERT_EQ(run(ProcQueryColors, {head(X_QueryColors), pmap->mid, 2, 0}), Success);
    auto q = reply<xQueryColorsReply>();
    EXPECT_EQ(q.nColors, 2);
    // Each colour takes 8 bytes in the reply, so two make 4 words. They come in the order asked
    // for: pixel 2 has the stored values, and pixel 0, which was never stored, is black.
    EXPECT_EQ(q.length, 4u);
    xrgb rgb[2];
    memcpy(rgb, output.data() + sizeof q, sizeof rgb);
    EXPECT_EQ(rgb[0].green, 2000);
    EXPECT_EQ(rgb[1].red, 0);
    EXPECT_EQ(run(ProcQueryColors, {head(X_QueryColors), pmap->mid, 2, 300}), BadValue);
    EXPECT_EQ(client->errorValue, 300u);

    // FreeColors with a plane beyond the visual's: BadValue, pixel | mask.
    EXPECT_EQ(run(ProcFreeColors, {head(X_FreeColors), pmap->mid, 0x100, 0}), BadValue);
    EXPECT_EQ(client->errorValue, 0x100u);
    // Pixel 5 lies within the map, but the client never allocated it, so the error is about access
    // and not about the value.
    EXPECT_EQ(run(ProcFreeColors, {head(X_FreeColors), pmap->mid, 0, 5}), BadAccess);
}

TEST_F(ColormapRequests, AllocColorPlanesRepliesTheMasks)
{
    ColormapRecord *pmap = make(kPseudo, 1, 1);
    // Asks for one colour with 1 red, 2 green and 0 blue planes. The masks take the bits in that
    // order from the lowest up: red gets 1, green gets 2 + 4 = 6 and blue gets none.
    ASSERT_EQ(run(ProcAllocColorPlanes, {head(X_AllocColorPlanes), pmap->mid, 1 | (1u << 16), 2 | (0u << 16)}),
              Success);
    auto r = reply<xAllocColorPlanesReply>();
    EXPECT_EQ(r.nPixels, 1);
    EXPECT_EQ(r.redMask, 1u);
    EXPECT_EQ(r.greenMask, 6u);
    EXPECT_EQ(r.blueMask, 0u);
    EXPECT_EQ(output.size(), sizeof r + 4);
}

TEST_F(ColormapRequests, DefaultColormapStaysAndInstallsAreListed)
{
    XID defaultId = FakeClientID(0);
    fake.screen.defaultColormap = defaultId;
    ColormapRecord *root = nullptr;
    ASSERT_EQ(CreateColormap(defaultId, &fake.screen, fake.visual(kPseudo), &root, AllocNone, 0), Success);
    // Freeing or uninstalling the default colormap reports success and changes nothing, so the map
    // and the installed list have to be checked separately.
    EXPECT_EQ(run(ProcFreeColormap, {head(X_FreeColormap), defaultId}), Success);
    EXPECT_NE(created(defaultId), nullptr);
    fake.installed.assign(1, defaultId);
    EXPECT_EQ(run(ProcUninstallColormap, {head(X_UninstallColormap), defaultId}), Success);
    EXPECT_EQ(fake.installed.size(), 1u);

    ColormapRecord *pmap = make(kPseudo, 1, 1);
    EXPECT_EQ(run(ProcInstallColormap, {head(X_InstallColormap), pmap->mid}), Success);
    ASSERT_EQ(run(ProcListInstalledColormaps, {head(X_ListInstalledColormaps), kWindow}), Success);
    auto l = reply<xListInstalledColormapsReply>();
    // The newly installed map has taken the place of the default one, so the list still has a
    // single entry.
    EXPECT_EQ(l.nColormaps, 1);
    uint32_t id;
    memcpy(&id, output.data() + sizeof l, 4);
    EXPECT_EQ(id, pmap->mid);
    EXPECT_EQ(run(ProcListInstalledColormaps, {head(X_ListInstalledColormaps), kWindow + 1}), BadWindow);

    // The copy gets its own ID and record, so it must survive when its source is freed next.
    EXPECT_EQ(run(ProcCopyColormapAndFree, {head(X_CopyColormapAndFree), idOf(1, 9), pmap->mid}), Success);
    EXPECT_NE(created(idOf(1, 9)), nullptr);
    EXPECT_EQ(run(ProcFreeColormap, {head(X_FreeColormap), pmap->mid}), Success);
    EXPECT_EQ(created(pmap->mid), nullptr);
    EXPECT_EQ(run(ProcFreeColormap, {head(X_FreeColormap), idOf(1, 9), 0}), BadLength);
}

TEST_F(ColormapRequests, AllocColorRepliesTheCellsColour)
{
    ColormapRecord *pmap = make(kTrue, 1, 1);
    // The second half of the words is packed: red in the low half, green in the high half, and
    // blue in the next word. A TrueColor pixel keeps the top byte of each, so 0x1234, 0xFFFF and
    // 0x0101 give 0x12FF01. The reply has the colour actually shown, 0x12 widened to 0x1212, not
    // the 0x1234 asked for.
    ASSERT_EQ(run(ProcAllocColor, {head(X_AllocColor), pmap->mid, 0x1234 | (0xFFFFu << 16), 0x0101}), Success);
    auto r = reply<xAllocColorReply>();
    EXPECT_EQ(r.pixel, 0x12FF01u);
    EXPECT_EQ(r.red, 0x1212);
    EXPECT_EQ(run(ProcAllocColor, {head(X_AllocColor), pmap->mid, 0}), BadLength);
}

} // namespace
