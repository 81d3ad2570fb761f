// The font layer: the element-type table, the font path and its element
// references, opening fonts as a restartable step, closing them, the
// QueryFont body, setting and reporting the path, the default path and
// font of a generation, and the hooks the font library asks of its host.
#include <string.h>

#include "dix/dispatch.h"
#include "dix/font.h"
#include "fonts/fpe.h"
#include "fonts/xfont2.h"
#include "os/osapi.h"
#include "vantor/atom.h"
#include "vantor/os.h"
#include "vantor/resource.h"


// Opens, shares and closes fonts through a table of per-type functions, which a path element picks
// by its type index. InitFonts has to run before anything else, then element types are registered
// and a path is set, and FreeFonts takes all of that down again. Two kinds of count hold it
// together: an open font keeps one reference on its element, and the current path and copied paths
// keep their own, so the path can change while fonts are in use. Names travel with explicit
// lengths. A pattern cache short-cuts repeated opens and is emptied when the path changes.
extern "C" void FontFileLoadRenderers(void);

namespace {

// The bitmap format every element is asked for.
constexpr fsBitmapFormat kFontFormat =
    BitmapFormatByteOrderLSB | BitmapFormatBitOrderLSB | BitmapFormatImageRectMin | BitmapFormatScanlinePad32 |
    BitmapFormatScanlineUnit8;
// Says which fields of kFontFormat count; a field added there needs its mask bit here too.
constexpr fsBitmapFormatMask kFontFormatMask = BitmapFormatMaskByte | BitmapFormatMaskBit |
                                               BitmapFormatMaskImageRectangle | BitmapFormatMaskScanLinePad |
                                               BitmapFormatMaskScanLineUnit;

xfont2_pattern_cache_ptr patternCache = nullptr;

// The buffer of the last GetFontPath answer.
unsigned char *fontPathText = nullptr;
long fontPathTextSize = 0;

// Elements waiting for input.
FontPathElementPtr *sleepingFPEs = nullptr;
// Entries in use; sizeSleepingFPEs is the allocated capacity, which grows by four and is not
// shrunk when entries leave.
int numSleepingFPEs = 0;
int sizeSleepingFPEs = 0;

// The font-server handler pair.
int fsHandlersInstalled = 0;
// The generation fsHandlersInstalled belongs to; a count from another generation is discarded in
// init_fs_handlers.
unsigned long lastServerGeneration = 0;

// The font library is told about its host once per process.
bool libraryReady = false;

// One open in progress. OpenFont allocates it and doOpenFont frees it on finishing, so an open
// that has to wait can resume at the element where it stopped.
struct OpenFontState {
    ClientPtr client;
    XID fontid;
    Mask flags;
    // The name now being looked up, not NUL-terminated. An alias answer replaces it.
    char *fontname;
    int fnamelen;
    // The name as it was asked for. It is kept apart from fontname because the finished font is
    // cached under this name, not under the alias target.
    char *origFontName;
    int origFontNameLen;
    // A counted copy of the path. Without it, a path change during a wait could free these
    // elements or make current_fpe point at a different one.
    FontPathElementPtr *fpe_list;
    int num_fpes;
    int current_fpe;
    // A font the cache found for this name but which is not marked cachable, or null. It is passed
    // only to the element it came from.
    FontPtr non_cachable_font;
    // Set once the client has been put to sleep, so a second suspension does not sleep it again
    // and the end knows it must wake it.
    int slept;
};

// ---- Hooks of the font library's host table ----

int hookAuthGeneration(ClientPtr)
{
    return 0;
}

Bool hookClientSignal(ClientPtr client)
{
    return ClientSignal(client);
}

void hookVErrorF(const char *f, va_list ap)
{
    VErrorF(f, ap);
}

FontPtr hookFindOldFont(FSID id)
{
    // RT_NONE is the type StoreFontClientFont files fonts under, so both must change together.
    return static_cast<FontPtr>(SecurityLookupIDByType(nullptr, id, RT_NONE, 0));
}

uint32_t hookTimeInMillis(void)
{
    return static_cast<uint32_t>(GetTimeInMillis());
}

int hookInitFsHandlers(FontPathElementPtr, FontBlockHandlerProcPtr)
{
    return Successful;
}

// The font library's own element types are not registered: local
// directories are this system's own, and so is the font-server type.
int hookRegisterFpeFuncs(const xfont2_fpe_funcs_rec *)
{
    return -1;
}

void hookRemoveFsHandlers(FontPathElementPtr, FontBlockHandlerProcPtr, Bool)
{
}

void *hookServerClient(void)
{
    return serverClient;
}

int hookSetAuthorizations(char **, int *, void *)
{
    return 0;
}

Atom hookMakeAtom(const char *string, unsigned len, int makeit)
{
    return MakeAtom(string, len, makeit);
}

int hookValidAtom(Atom atom)
{
    return ValidAtom(atom);
}

const char *hookNameForAtom(Atom atom)
{
    return NameForAtom(atom);
}

unsigned long hookServerGeneration(void)
{
    return static_cast<unsigned long>(serverGeneration);
}

int hookAddFsFd(int, FontFdHandlerProcPtr, void *)
{
    return FALSE;
}

void hookRemoveFsFd(int)
{
}

void hookAdjustWait(void *, unsigned long)
{
}

// Functions whose signatures already match are entered directly; the others go through the small
// hooks above, which convert types or decline the request.
constinit const xfont2_client_funcs_rec libraryHooks = {
    .version = XFONT2_CLIENT_FUNCS_VERSION,
    .client_auth_generation = hookAuthGeneration,
    .client_signal = hookClientSignal,
    .delete_font_client_id = DeleteFontClientID,
    .verrorf = hookVErrorF,
    .find_old_font = hookFindOldFont,
    .get_client_resolutions = GetClientResolutions,
    .get_default_point_size = GetDefaultPointSize,
    .get_new_font_client_id = GetNewFontClientID,
    .get_time_in_millis = hookTimeInMillis,
    .init_fs_handlers = hookInitFsHandlers,
    .register_fpe_funcs = hookRegisterFpeFuncs,
    .remove_fs_handlers = hookRemoveFsHandlers,
    .get_server_client = hookServerClient,
    .set_font_authorizations = hookSetAuthorizations,
    .store_font_client_font = StoreFontClientFont,
    .make_atom = hookMakeAtom,
    .valid_atom = hookValidAtom,
    .name_for_atom = hookNameForAtom,
    .get_server_generation = hookServerGeneration,
    .add_fs_fd = hookAddFsFd,
    .remove_fs_fd = hookRemoveFsFd,
    .adjust_fs_wait_for_delay = hookAdjustWait,
};

// ---- Steps ----

void freeOpenState(OpenFontState *c)
{
    // Drops the path references as well as the memory, so a font opened from one of these elements
    // must already hold its own reference on it.
    ReleaseFontPath(c->fpe_list, c->num_fpes);
    Xfree(c->fontname);
    Xfree(c->origFontName);
    Xfree(c);
}

// Runs once directly from OpenFont and again after each wait, with all progress kept in the
// closure. Returning TRUE while suspended leaves the closure alive; the exit through bail frees
// it.
int doOpenFont(ClientPtr client, void *closure)
{
    auto *c = static_cast<OpenFontState *>(closure);
    FontPtr pfont = nullptr;
    char *alias = nullptr;
    int aliascount = FontAliasDepth;
    int err = Successful;

    // The client went away while the open was waiting. The element being asked is told to forget
    // it, and err is Successful so that no error is sent to a client that is gone.
    if (client->clientGone) {
        if (c->current_fpe < c->num_fpes) {
            FontPathElementPtr fpe = c->fpe_list[c->current_fpe];
            if (fpe_functions[fpe->type].client_died)
                (*fpe_functions[fpe->type].client_died)(client, fpe);
        }
        err = Successful;
        goto bail;
    }
    while (c->current_fpe < c->num_fpes) {
        FontPathElementPtr fpe = c->fpe_list[c->current_fpe];
        err = (*fpe_functions[fpe->type].open_font)(
            client, fpe, c->flags, c->fontname, c->fnamelen, kFontFormat, kFontFormatMask, c->fontid, &pfont,
            &alias, c->non_cachable_font && c->non_cachable_font->fpe == fpe ? c->non_cachable_font : nullptr);
        // An alias starts the search over from the first element, since the new name may live in
        // any of them. The alias text is copied because it belongs to the element.
        if (err == FontNameAlias && alias) {
            int newlen = static_cast<int>(strlen(alias));
            auto *newname = static_cast<char *>(Xrealloc(c->fontname, newlen ? newlen : 1));
            if (!newname) {
                err = AllocError;
                break;
            }
            memmove(newname, alias, static_cast<size_t>(newlen));
            c->fontname = newname;
            c->fnamelen = newlen;
            c->current_fpe = 0;
            // Bounds alias chains, so a pair such as a -> b and b -> a ends instead of looping.
            // The counter is local and starts afresh after a wait.
            if (--aliascount <= 0)
                break;
            continue;
        }
        // Only an unknown name moves on to the next element; other failures end the search at
        // once.
        if (err == BadFontName) {
            c->current_fpe++;
            continue;
        }
        // The element will answer later. The closure now belongs to the sleeping client and must
        // stay intact until this function is called again.
        if (err == Suspended) {
            if (!c->slept) {
                c->slept = TRUE;
                ClientSleep(client, doOpenFont, c);
            }
            return TRUE;
        }
        break;
    }
    // An open that ends on an alias answer names no font.
    if (err == FontNameAlias)
        err = BadFontName;
    if (err != Successful)
        goto bail;
    // Reached without a font when, for example, the path is empty: the loop never runs and err is
    // still Successful.
    if (!pfont) {
        err = BadFontName;
        goto bail;
    }
    // The loop leaves current_fpe at the element that answered, so it is the owner when the
    // element did not fill one in itself.
    if (!pfont->fpe)
        pfont->fpe = c->fpe_list[c->current_fpe];
    pfont->refcnt++;
    // The first reference makes the font live: it pins its element and is realized on each screen.
    // A font that already had holders has been through this and skips it.
    if (pfont->refcnt == 1) {
        UseFPE(pfont->fpe);
        for (int i = 0; i < screenInfo.numScreens; ++i) {
            ScreenRecord *pScr = screenInfo.screens[i];
            if (pScr->RealizeFont && !(*pScr->RealizeFont)(pScr, pfont)) {
                // Dropping the sole reference runs the full close, including the release of the
                // element reference just taken.
                CloseFont(pfont, 0);
                err = AllocError;
                goto bail;
            }
        }
    }
    // A failed AddResource has closed the font again.
    if (!AddResource(c->fontid, RT_FONT, pfont)) {
        err = AllocError;
        goto bail;
    }
    if (pfont != c->non_cachable_font)
        xfont2_cache_font_pattern(patternCache, c->origFontName, c->origFontNameLen, pfont);
bail:
    // The open may finish long after the request returned, so the failure is sent from here. The
    // server's own opens get no error; SetDefaultFont finds out by looking the font up.
    if (err != Successful && c->client != serverClient)
        SendErrorToClient(c->client, X_OpenFont, 0, c->fontid, FontToXError(err));
    if (c->slept)
        ClientWakeup(c->client);
    // Must come last, since the error and the wakeup above still read the closure.
    freeOpenState(c);
    return TRUE;
}

// Makes an element for name (length bytes) or reuses the current one of
// the same name; null with *status set on failure.
FontPathElementPtr makeElement(const unsigned char *name, int len, int *status)
{
    // An element of the current path is reset and shared, which keeps its state across a path
    // change. If the reset fails, the search goes on and ends in a fresh element.
    for (int i = 0; i < num_fpes; ++i) {
        FontPathElementPtr fpe = font_path_elements[i];
        if (fpe->name_length == len && memcmp(name, fpe->name, static_cast<size_t>(len)) == 0) {
            int err = (*fpe_functions[fpe->type].reset_fpe)(fpe);
            if (err == Successful) {
                UseFPE(fpe);
                return fpe;
            }
        }
    }
    auto *fpe = static_cast<FontPathElementPtr>(Xalloc(sizeof(FontPathElementRec)));
    // One byte more for the NUL, because name_check takes the copy without a length.
    char *copy = static_cast<char *>(Xalloc(len + 1));
    if (!fpe || !copy) {
        Xfree(fpe);
        Xfree(copy);
        *status = BadAlloc;
        return nullptr;
    }
    memcpy(copy, name, static_cast<size_t>(len));
    copy[len] = 0;
    fpe->refcount = 1;
    fpe->name_length = len;
    fpe->name = copy;
    fpe->privateData = nullptr;
    fpe->type = -1;
    // Types are tried in registration order and the first that accepts the name wins, so that
    // order decides between overlapping name forms.
    for (int t = 0; t < num_fpe_types; ++t) {
        if ((*fpe_functions[t].name_check)(copy)) {
            fpe->type = t;
            break;
        }
    }
    // free_fpe is not called on this path, so an init_fpe that fails has to clean up after itself.
    if (fpe->type < 0 || (*fpe_functions[fpe->type].init_fpe)(fpe) != Successful) {
        Xfree(copy);
        Xfree(fpe);
        *status = BadValue;
        return nullptr;
    }
    return fpe;
}

// Builds the whole new list before touching the current one, so a bad entry leaves the old path in
// force. The input is a run of length byte plus name, and bad receives the zero-based index of the
// entry that failed.
int SetFontPathList(int npaths, unsigned char *paths, int *bad)
{
    for (int t = 0; t < num_fpe_types; ++t)
        if (fpe_functions[t].set_path_hook)
            (*fpe_functions[t].set_path_hook)();
    FontPathElementPtr *fplist = nullptr;
    if (npaths > 0) {
        fplist = static_cast<FontPathElementPtr *>(Xalloc(static_cast<long>(sizeof(FontPathElementPtr)) * npaths));
        if (!fplist) {
            *bad = 0;
            return BadAlloc;
        }
    }
    int made = 0;
    int err = Success;
    for (int i = 0; i < npaths; ++i) {
        int len = *paths++;
        if (len == 0) {
            err = BadValue;
            *bad = i;
            break;
        }
        FontPathElementPtr fpe = makeElement(paths, len, &err);
        if (!fpe) {
            *bad = i;
            break;
        }
        fplist[made++] = fpe;
        paths += len;
    }
    if (err != Success) {
        // Releases just the elements made so far; reused ones survive because the current path
        // still counts them.
        ReleaseFontPath(fplist, made);
        return err;
    }
    // The old path goes only after the new one holds its references. In the other order, an
    // element present in both could drop to zero and be freed.
    ReleaseFontPath(font_path_elements, num_fpes);
    font_path_elements = fplist;
    num_fpes = made;
    // Cached names were resolved against the old path and could name a different font on the new
    // one.
    if (patternCache)
        xfont2_empty_font_pattern_cache(patternCache);
    return Success;
}

} // namespace

extern "C" {

FontPtr defaultFont = nullptr;
FPEFunctionsRec *fpe_functions = nullptr;
int num_fpe_types = 0;
FontPathElementPtr *font_path_elements = nullptr;
int num_fpes = 0;

void *dixFontPatternCache(void)
{
    return patternCache;
}

// Appends one element type and returns its index, or -1 when memory runs out, in which case the
// existing table stays valid.
int RegisterFPEFunctions(NameCheckFunc name_func, InitFpeFunc init_func, FreeFpeFunc free_func,
    ResetFpeFunc reset_func, OpenFontFunc open_func, CloseFontFunc close_func, ListFontsFunc list_func,
    StartLfwiFunc start_lfwi_func, NextLfwiFunc next_lfwi_func, WakeupFpeFunc wakeup_func,
    ClientDiedFunc client_died, LoadGlyphsFunc load_glyphs, StartLaFunc start_list_alias_func,
    NextLaFunc next_list_alias_func, SetPathFunc set_path_func)
{
    // Growing may move the table. Elements therefore store an index rather than a pointer, and a
    // reference into the table must not be kept across a registration.
    auto *grown = static_cast<FPEFunctionsRec *>(
        Xrealloc(fpe_functions, static_cast<long>(sizeof(FPEFunctionsRec)) * (num_fpe_types + 1)));
    if (!grown)
        return -1;
    fpe_functions = grown;
    FPEFunctionsRec &f = fpe_functions[num_fpe_types];
    f.name_check = name_func;
    f.init_fpe = init_func;
    f.reset_fpe = reset_func;
    f.free_fpe = free_func;
    f.open_font = open_func;
    f.close_font = close_func;
    f.list_fonts = list_func;
    f.start_list_fonts_and_aliases = start_list_alias_func;
    f.list_next_font_or_alias = next_list_alias_func;
    f.start_list_fonts_with_info = start_lfwi_func;
    f.list_next_font_with_info = next_lfwi_func;
    f.wakeup_fpe = wakeup_func;
    f.client_died = client_died;
    f.load_glyphs = load_glyphs;
    f.set_path_hook = set_path_func;
    return num_fpe_types++;
}

void UseFPE(FontPathElementPtr fpe)
{
    fpe->refcount++;
}

void FreeFPE(FontPathElementPtr fpe)
{
    // The type's free_fpe runs while the name and the record still exist; only then are they
    // freed.
    if (--fpe->refcount == 0) {
        (*fpe_functions[fpe->type].free_fpe)(fpe);
        Xfree(const_cast<char *>(fpe->name));
        Xfree(fpe);
    }
}

// Takes a reference on each element, to be returned with ReleaseFontPath. An empty path still
// yields a non-null list, so null means that memory ran out; count is set even then.
FontPathElementPtr *CopyFontPath(int *count)
{
    *count = num_fpes;
    auto *list = static_cast<FontPathElementPtr *>(
        Xalloc(static_cast<long>(sizeof(FontPathElementPtr)) * (num_fpes ? num_fpes : 1)));
    if (!list)
        return nullptr;
    for (int i = 0; i < num_fpes; ++i) {
        list[i] = font_path_elements[i];
        UseFPE(list[i]);
    }
    return list;
}

void ReleaseFontPath(FontPathElementPtr *list, int count)
{
    for (int i = 0; i < count; ++i)
        FreeFPE(list[i]);
    Xfree(list);
}

// Turns font-library results into protocol errors. A code without a case passes through unchanged,
// which lets a value that is already a protocol error keep its meaning.
int FontToXError(int err)
{
    switch (err) {
    case Successful:
        return Success;
    case AllocError:
        return BadAlloc;
    case BadFontName:
    case BadFontPath:
        return BadName;
    case BadCharRange:
    case BadFontFormat:
        return BadValue;
    default:
        return err;
    }
}

// Success means the request was accepted, not that the font is open. Failures found during the
// search are reported by doOpenFont, possibly after a wait.
int OpenFont(ClientPtr client, XID fid, Mask flags, unsigned lenfname, const char *pfontname)
{
    if (lenfname == 0 || lenfname > FontNameMax)
        return BadName;
    FontPtr cached = nullptr;
    if (patternCache) {
        cached = xfont2_find_cached_font_pattern(patternCache, pfontname, static_cast<int>(lenfname));
        if (cached && cached->info.cachable) {
            // The reference is taken first: a failed AddResource closes
            // the font once, which must not drop another holder's reference.
            cached->refcnt++;
            if (!AddResource(fid, RT_FONT, cached))
                return BadAlloc;
            return Success;
        }
    }
    auto *c = static_cast<OpenFontState *>(Xalloc(sizeof(OpenFontState)));
    if (!c)
        return BadAlloc;
    // Zeroing sets the start state: first element, not slept, nothing else filled in.
    memset(c, 0, sizeof(*c));
    c->fontname = static_cast<char *>(Xalloc(static_cast<long>(lenfname)));
    c->origFontName = static_cast<char *>(Xalloc(static_cast<long>(lenfname)));
    c->fpe_list = CopyFontPath(&c->num_fpes);
    if (!c->fontname || !c->origFontName || !c->fpe_list) {
        // The list is tested first because CopyFontPath has already set num_fpes even when it
        // returned null.
        if (c->fpe_list)
            ReleaseFontPath(c->fpe_list, c->num_fpes);
        Xfree(c->fontname);
        Xfree(c->origFontName);
        Xfree(c);
        return BadAlloc;
    }
    memcpy(c->fontname, pfontname, lenfname);
    memcpy(c->origFontName, pfontname, lenfname);
    c->fnamelen = c->origFontNameLen = static_cast<int>(lenfname);
    c->client = client;
    c->fontid = fid;
    c->flags = flags;
    c->non_cachable_font = cached;
    // The closure may be freed by the time this returns, so it must not be used afterwards.
    doOpenFont(client, c);
    return Success;
}

// Drops one reference and tears the font down on the last. The unused id gives it the shape of a
// resource delete function.
int CloseFont(void *value, XID)
{
    auto *pfont = static_cast<FontPtr>(value);
    if (!pfont)
        return Success;
    if (--pfont->refcnt == 0) {
        if (patternCache && pfont->info.cachable)
            xfont2_remove_cached_font_pattern(patternCache, pfont);
        for (int i = 0; i < screenInfo.numScreens; ++i) {
            ScreenRecord *pScr = screenInfo.screens[i];
            if (pScr->UnrealizeFont)
                (*pScr->UnrealizeFont)(pScr, pfont);
        }
        // defaultFont has no count of its own, so it is cleared here rather than left pointing at
        // a closed font.
        if (pfont == defaultFont)
            defaultFont = nullptr;
        // The element is read out first because close_font takes the font away. FreeFPE then
        // returns the reference doOpenFont took on the first open.
        FontPathElementPtr fpe = pfont->fpe;
        (*fpe_functions[fpe->type].close_font)(fpe, pfont);
        FreeFPE(fpe);
    }
    return Success;
}

// Writes the fixed reply, then the properties, then the character metrics right behind it. The
// caller must have allocated room for info.nprops properties and nProtoCCIStructs metrics after
// the reply.
void QueryFont(FontPtr pFont, xQueryFontReply *pReply, int nProtoCCIStructs)
{
    const FontInfoRec &info = pFont->info;
    pReply->minBounds = info.ink_minbounds;
    pReply->maxBounds = info.ink_maxbounds;
    pReply->minCharOrByte2 = info.firstCol;
    pReply->defaultChar = info.defaultCh;
    pReply->maxCharOrByte2 = info.lastCol;
    pReply->drawDirection = static_cast<CARD8>(info.drawDirection);
    pReply->allCharsExist = static_cast<BOOL>(info.allExist);
    pReply->minByte1 = static_cast<CARD8>(info.firstRow);
    pReply->maxByte1 = static_cast<CARD8>(info.lastRow);
    pReply->fontAscent = info.fontAscent;
    pReply->fontDescent = info.fontDescent;
    pReply->nFontProps = static_cast<CARD16>(info.nprops);
    pReply->nCharInfos = static_cast<CARD32>(nProtoCCIStructs);

    auto *prFP = reinterpret_cast<xFontProp *>(pReply + 1);
    for (int i = 0; i < info.nprops; ++i, ++prFP) {
        prFP->name = static_cast<CARD32>(info.props[i].name);
        prFP->value = static_cast<CARD32>(info.props[i].value);
    }
    auto *prCI = reinterpret_cast<xCharInfo *>(prFP);
    int written = 0;
    // Room for one row: 256 characters of two bytes each, row first and column second.
    unsigned char chars[512];
    xCharInfo *charInfos[256];
    // Asks for metrics one row at a time. With firstRow 0 and columns 32 to 126, one pass builds
    // the 95 pairs (0,32) to (0,126). Both loops stop at nProtoCCIStructs, so the caller's room is
    // not exceeded.
    for (int r = info.firstRow; r <= info.lastRow && written < nProtoCCIStructs; ++r) {
        int ncols = 0;
        for (int col = info.firstCol; col <= info.lastCol && ncols < 256; ++col) {
            chars[2 * ncols] = static_cast<unsigned char>(r);
            chars[2 * ncols + 1] = static_cast<unsigned char>(col);
            ++ncols;
        }
        unsigned long count = 0;
        (*pFont->get_metrics)(pFont, static_cast<unsigned long>(ncols), chars, TwoD16Bit, &count, charInfos);
        for (unsigned long i = 0; i < count && written < nProtoCCIStructs; ++i, ++written)
            *prCI++ = *charInfos[i];
    }
    // Characters the font does not answer for stay zero.
    for (; written < nProtoCCIStructs; ++written)
        memset(prCI++, 0, sizeof(xCharInfo));
}

int SetFontPath(ClientPtr, int npaths, unsigned char *paths, int *error)
{
    // An empty list asks for the default path, and a failure there is reported as BadName whatever
    // its cause.
    if (npaths == 0) {
        if (SetDefaultFontPath(defaultFontPath) != Success)
            return BadName;
        return Success;
    }
    return SetFontPathList(npaths, paths, error);
}

int SetDefaultFontPath(char *path)
{
    // Each element's length travels in one byte: a longer one is refused.
    if (!path)
        return BadValue;
    size_t len = strlen(path);
    // Each comma turns into a length byte and the first element needs one more, so len + 1 bytes
    // are written: "a,bc" has 4 characters and becomes 1 a 2 b c, 5 bytes.
    auto *list = static_cast<unsigned char *>(Xalloc(static_cast<long>(len + 2)));
    if (!list)
        return BadAlloc;
    int npaths = 0;
    unsigned char *out = list;
    const char *start = path;
    for (;;) {
        const char *end = strchr(start, ',');
        // Two commas in a row give n = 0, which SetFontPathList refuses with BadValue; the path in
        // force then stays.
        size_t n = end ? static_cast<size_t>(end - start) : strlen(start);
        if (n > 255) {
            ErrorF("font path element \"%.*s...\" is longer than 255 bytes\n", 40, start);
            Xfree(list);
            return BadValue;
        }
        *out++ = static_cast<unsigned char>(n);
        memcpy(out, start, n);
        out += n;
        ++npaths;
        if (!end)
            break;
        start = end + 1;
    }
    int bad = 0;
    int err = SetFontPathList(npaths, list, &bad);
    Xfree(list);
    return err;
}

// Returns the path as length-prefixed names in a buffer kept here: the caller must not free it,
// and the next call overwrites it. length counts the names without their length bytes, so "a" and
// "bc" fill 5 bytes but report 3.
unsigned char *GetFontPath(int *count, int *length)
{
    long total = 0;
    for (int i = 0; i < num_fpes; ++i)
        total += font_path_elements[i]->name_length + 1;
    auto *grown = static_cast<unsigned char *>(Xrealloc(fontPathText, total ? total : 1));
    if (!grown)
        return nullptr;
    fontPathText = grown;
    fontPathTextSize = total;
    unsigned char *p = fontPathText;
    int namelen = 0;
    for (int i = 0; i < num_fpes; ++i) {
        FontPathElementPtr fpe = font_path_elements[i];
        *p++ = static_cast<unsigned char>(fpe->name_length);
        memcpy(p, fpe->name, static_cast<size_t>(fpe->name_length));
        p += fpe->name_length;
        namelen += fpe->name_length;
    }
    *count = num_fpes;
    *length = namelen;
    return fontPathText;
}

// Opens the font as the server's own client. The resource under fid holds the reference;
// defaultFont merely points at the font.
int SetDefaultFont(char *defaultfontname)
{
    XID fid = FakeClientID(0);
    int err = OpenFont(serverClient, fid, FontLoadAll | FontOpenSync, static_cast<unsigned>(strlen(defaultfontname)),
                       defaultfontname);
    if (err != Success)
        return FALSE;
    // OpenFont also returns Success when the search failed, so the lookup is the real test of
    // whether a font was opened.
    auto *pf = static_cast<FontPtr>(LookupIDByType(fid, RT_FONT));
    if (!pf)
        return FALSE;
    defaultFont = pf;
    return TRUE;
}

void ResetGlyphCachingMode(void)
{
    xfont2_init_glyph_caching();
}

// Repeated for each generation except for the host table. FreeFonts has to run between two calls,
// since patternCache is simply overwritten.
void InitFonts(void)
{
    if (!libraryReady) {
        xfont2_init(&libraryHooks);
        libraryReady = true;
    }
    patternCache = xfont2_make_font_pattern_cache();
    FontFileLoadRenderers();
    fs_register_fpe_functions();
}

// Fonts should be closed before this, because CloseFont needs both the elements and the function
// table. The table goes last, as FreeFPE still calls through it.
void FreeFonts(void)
{
    if (patternCache) {
        xfont2_free_font_pattern_cache(patternCache);
        patternCache = nullptr;
    }
    for (int i = 0; i < num_fpes; ++i) {
        FontPathElementPtr fpe = font_path_elements[i];
        int found = 0;
        // One element may stand in the path more than once, and each remaining place holds one
        // reference. With the same element at 0 and 2, the first pass expects 2 and frees one, and
        // the later pass expects 1.
        for (int j = i; j < num_fpes; ++j)
            if (font_path_elements[j] == fpe)
                ++found;
        if (fpe->refcount != found) {
            ErrorF("FreeFontPath: FPE \"%.*s\" refcount is %d, should be %d; fixing.\n", fpe->name_length,
                   fpe->name, fpe->refcount, found);
            fpe->refcount = found;
        }
        FreeFPE(fpe);
    }
    Xfree(font_path_elements);
    font_path_elements = nullptr;
    num_fpes = 0;
    Xfree(fpe_functions);
    fpe_functions = nullptr;
    num_fpe_types = 0;
}

// Tells the elements of the current path that the client is gone; client_died is optional for a
// type.
void DeleteClientFontStuff(ClientPtr client)
{
    for (int i = 0; i < num_fpes; ++i) {
        FontPathElementPtr fpe = font_path_elements[i];
        if (fpe_functions[fpe->type].client_died)
            (*fpe_functions[fpe->type].client_died)(client, fpe);
    }
}

// A type without load_glyphs has nothing to fetch on demand, so this counts as success.
int LoadGlyphs(ClientPtr client, FontPtr pfont, unsigned nchars, int item_size, unsigned char *data)
{
    if (fpe_functions[pfont->fpe->type].load_glyphs)
        return (*fpe_functions[pfont->fpe->type].load_glyphs)(client, pfont, 0, nchars, item_size, data);
    return Successful;
}

int GetDefaultPointSize(void)
{
    return 120;
}

// A client with its own resolution procedure gets that answer. Otherwise the result is a static
// record that the next such call overwrites, so it must not be freed or kept.
FontResolutionPtr GetClientResolutions(int *num)
{
    static FontResolutionRec res;
    ClientPtr client = requestingClient;
    if (client && client->fontResolutionProc && !client->clientGone)
        return static_cast<FontResolutionPtr>((*client->fontResolutionProc)(client, num));
    *num = 1;
    res.x_resolution = 75;
    res.y_resolution = 75;
    res.point_size = 120;
    if (screenInfo.numScreens > 0 && screenInfo.screens[0]) {
        ScreenRecord *pScr = screenInfo.screens[0];
        // A screen that reports no physical size keeps 75 dots per inch.
        if (pScr->mmWidth > 0) {
            // Pixels times 25.4 over millimetres, scaled by ten to stay in integers: 1920 pixels
            // on 508 mm give 487680 / 5080 = 96, which is reported as 100. Below 88 the answer is
            // 75.
            long dpi = pScr->width * 254L / (pScr->mmWidth * 10L);
            res.x_resolution = dpi < 88 ? 75 : 100;
        }
        if (pScr->mmHeight > 0) {
            long dpi = pScr->height * 254L / (pScr->mmHeight * 10L);
            res.y_resolution = dpi < 88 ? 75 : 100;
        }
    }
    return &res;
}

// Adds an element at most once, so one removal is enough. If the list cannot grow, the element is
// left out and gets no wakeup calls from FontWakeup.
void QueueFontWakeup(FontPathElementPtr fpe)
{
    for (int i = 0; i < numSleepingFPEs; ++i)
        if (sleepingFPEs[i] == fpe)
            return;
    if (numSleepingFPEs == sizeSleepingFPEs) {
        auto *grown = static_cast<FontPathElementPtr *>(
            Xrealloc(sleepingFPEs, static_cast<long>(sizeof(FontPathElementPtr)) * (sizeSleepingFPEs + 4)));
        if (!grown)
            return;
        sleepingFPEs = grown;
        sizeSleepingFPEs += 4;
    }
    sleepingFPEs[numSleepingFPEs++] = fpe;
}

void RemoveFontWakeup(FontPathElementPtr fpe)
{
    for (int i = 0; i < numSleepingFPEs; ++i) {
        if (sleepingFPEs[i] == fpe) {
            // Closes the gap by shifting, which keeps the remaining elements in the order they
            // were queued.
            for (int j = i; j < numSleepingFPEs - 1; ++j)
                sleepingFPEs[j] = sleepingFPEs[j + 1];
            numSleepingFPEs--;
            return;
        }
    }
}

void FontWakeup(void *, int count, void *LastSelectMask)
{
    // A negative count means the wait failed, so the mask holds no usable descriptors.
    if (count < 0)
        return;
    for (int i = 0; i < numSleepingFPEs; ++i) {
        FontPathElementPtr fpe = sleepingFPEs[i];
        if (fpe_functions[fpe->type].wakeup_fpe)
            (*fpe_functions[fpe->type].wakeup_fpe)(fpe, static_cast<unsigned long *>(LastSelectMask));
    }
}

Font GetNewFontClientID(void)
{
    return FakeClientID(0);
}

int StoreFontClientFont(FontPtr pfont, Font id)
{
    // Stored as RT_NONE, the type hookFindOldFont looks up and DeleteFontClientID frees.
    return AddResource(id, RT_NONE, pfont);
}

void DeleteFontClientID(Font id)
{
    FreeResource(id, RT_NONE);
}

// The handler pair stays registered while any font-server element still
// uses it: the count follows installations and removals.
int init_fs_handlers(FontPathElementPtr fpe, BlockHandlerProcPtr block_handler)
{
    // Handlers counted in an earlier generation no longer count, so the first installation of a
    // new one registers the pair again.
    if (lastServerGeneration != static_cast<unsigned long>(serverGeneration)) {
        fsHandlersInstalled = 0;
        lastServerGeneration = static_cast<unsigned long>(serverGeneration);
    }
    if (fsHandlersInstalled == 0) {
        if (!RegisterBlockAndWakeupHandlers(block_handler, FontWakeup, nullptr))
            return AllocError;
    }
    fsHandlersInstalled++;
    QueueFontWakeup(fpe);
    return Successful;
}

// Takes the element off the wakeup list in either case, but lowers the count only when all is set.
// The pair is unregistered when the count reaches zero, and block_handler must be the one it was
// registered with.
void remove_fs_handlers(FontPathElementPtr fpe, BlockHandlerProcPtr block_handler, Bool all)
{
    if (all && fsHandlersInstalled > 0) {
        if (--fsHandlersInstalled == 0)
            RemoveBlockAndWakeupHandlers(block_handler, FontWakeup, nullptr);
    }
    RemoveFontWakeup(fpe);
}

} // extern "C"
