// The extension registry: opcodes, event and error ranges, the
// QueryExtension and ListExtensions requests and close-down.
#include <ctype.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>

#include <X11/Xproto.h>

#include "ddx/ddx.h"
#include "dix/dispatch.h"
#include "dix/stubs.h"
#include "dix/swap.h"
#include "os/osapi.h"
#include "vantor/extension.h"
#include "vantor/gc.h"
#include "vantor/loader.h"
#include "vantor/os.h"
#include "vantor/screen.h"
#include "vantor/xcfg.h"

namespace {

// Keeps an array of extension records whose position fixes each extension's major opcode, and
// hands out event and error codes from two running counters. Initialisers enter through
// AddExtension, which fills a record and plugs its handlers into the dispatch tables. Records read
// from the list file wait in the same array until start-up or a first query loads their module.
// Records outlive a server generation, but close-down rewinds the counters and empties the
// per-screen procedure tables, so InitExtensions has to run again afterwards. The two core
// requests read the array and hide from untrusted clients what is not declared secure.
constexpr int kMaxExtensions = 128;
constexpr int kFirstEvent = 64;
constexpr int kFirstError = 128;

ExtensionRecord **extensions = nullptr;
int numExtensions = 0;

// The source needs no terminator, since the length is given and one is added here. The caller owns
// the copy, which is null when memory runs out.
char *copyText(const char *text, size_t length)
{
    auto *copy = static_cast<char *>(Xalloc(static_cast<long>(length + 1)));
    if (copy) {
        memcpy(copy, text, length);
        copy[length] = '\0';
    }
    return copy;
}

// Leaves an empty list behind, so AddExtensionAlias can start again from a null array and a zero
// count.
void freeAliases(ExtensionRecord *ext)
{
    for (int i = 0; i < ext->numAliases; ++i)
        Xfree(ext->aliases[i]);
    Xfree(ext->aliases);
    ext->aliases = nullptr;
    ext->numAliases = 0;
}

bool nameMatches(const char *text, const char *name, size_t length)
{
    // The length is compared first, so memcmp stays inside text. The name comes straight from a
    // request and has no terminator.
    return strlen(text) == length && memcmp(text, name, length) == 0;
}

bool visibleTo(const ExtensionRecord *ext, ClientPtr client)
{
    return ext->secure || client->trustLevel != XSecurityClientUntrusted;
}

// Loads a listed module and runs its initialisation procedure, which
// registers the extension through AddExtension. FALSE when the procedure
// is not found (a module that failed to load has none).
bool initialiseModule(ExtensionRecord *ext)
{
    // An initialised record had its module loaded in an earlier generation, so only the
    // initialisation procedure is run again.
    if (!ext->initialised)
        (void)XdlOpen(nullptr, ext->moduleFile);
    auto init = reinterpret_cast<void (*)(void)>(XdlSymbol(nullptr, ext->initProcName));
    if (!init) {
        // Clearing the flag makes ProcQueryExtension report the extension as absent and lets a
        // later query try the module again.
        ext->initialised = FALSE;
        return false;
    }
    init();
    ext->initialised = TRUE;
    return true;
}

// Records are tried in registration order, each by its own name before its aliases, so an earlier
// record's alias wins over a later record's name.
ExtensionRecord *findExtension(const char *name, size_t length)
{
    for (int i = 0; i < numExtensions; ++i) {
        ExtensionRecord *ext = extensions[i];
        if (nameMatches(ext->name, name, length))
            return ext;
        for (int a = 0; a < ext->numAliases; ++a)
            if (nameMatches(ext->aliases[a], name, length))
                return ext;
    }
    return nullptr;
}

bool appendRecord(ExtensionRecord *ext)
{
    // Extension opcodes are one byte and start at 128, which leaves exactly 128 of them: index 127
    // gets opcode 255.
    if (numExtensions >= kMaxExtensions)
        return false;
    auto *grown = static_cast<ExtensionRecord **>(
        Xrealloc(extensions, static_cast<long>((numExtensions + 1) * sizeof(ExtensionRecord *))));
    if (!grown)
        return false;
    // The array may have moved, but the records have not, so pointers to records held elsewhere
    // stay valid while pointers into the array do not.
    extensions = grown;
    ext->index = numExtensions;
    extensions[numExtensions++] = ext;
    return true;
}

// Meant for records that did not get into the array. Freeing one that did would leave a dangling
// entry and shift no indices.
void freeRecord(ExtensionRecord *ext)
{
    Xfree(ext->name);
    Xfree(ext->moduleFile);
    Xfree(ext->initProcName);
    Xfree(ext);
}

// Splits a line into at most five words; the count found.
int splitWords(char *line, char *words[5])
{
    int n = 0;
    char *p = line;
    while (n < 5) {
        while (*p && isspace(static_cast<unsigned char>(*p)))
            ++p;
        if (!*p)
            break;
        words[n++] = p;
        while (*p && !isspace(static_cast<unsigned char>(*p)))
            ++p;
        // Ends the word inside the caller's buffer, so the words point into line and last only as
        // long as it does.
        if (*p)
            *p++ = '\0';
    }
    return n;
}

// Makes a deferred record from one entry line; the line is ignored when
// it does not hold four words, and the record dropped when its module
// file cannot be read.
void readEntry(char *line, int lineNumber)
{
    char *words[5];
    // The four words are the first four; anything after them is ignored.
    int n = splitWords(line, words);
    if (n > 0 && words[0][0] == '#')
        return;
    if (n < 4) {
        if (line[0] != '#')
            ErrorF("Syntax Error: Xextensions:%d\n", lineNumber);
        return;
    }
    if (noTestExtensions && (strcmp(words[0], "XTEST") == 0 || strcmp(words[0], "RECORD") == 0))
        return;
    if (!XdlModuleReadable(words[1]))
        return;
    // Nothing is loaded here. The record takes its place in the array now, so its major opcode is
    // settled before its module runs.
    auto *ext = static_cast<ExtensionRecord *>(Xcalloc(sizeof(ExtensionRecord)));
    if (!ext)
        return;
    ext->name = copyText(words[0], strlen(words[0]));
    ext->moduleFile = copyText(words[1], strlen(words[1]));
    ext->initProcName = copyText(words[2], strlen(words[2]));
    ext->loadAtStart = strcasecmp(words[3], "YES") == 0;
    ext->initialised = FALSE;
    // appendRecord comes last in the test, so a record with a failed copy does not reach the
    // array.
    if (!ext->name || !ext->moduleFile || !ext->initProcName || !appendRecord(ext))
        freeRecord(ext);
}

void readExtensionList()
{
    const char *path = XcfgResolvePathname(nullptr, "Xextensions", nullptr, "%H/etc/%N");
    FILE *file = path ? fopen(path, "r") : nullptr;
    if (!file) {
        ErrorF("Failed to open \"%s\".\n", path ? path : "Xextensions");
        return;
    }
    // A line is read with at most 8191 characters; the rest of a longer
    // line is read as the next line.
    char line[8192];
    int lineNumber = 0;
    while (fgets(line, sizeof line, file)) {
        ++lineNumber;
        readEntry(line, lineNumber);
    }
    fclose(file);
}

void writeReply(ClientPtr client, int size, void *reply)
{
    // The swap routine is chosen by the opcode of the request being answered, so this serves core
    // requests with a swapping reply routine.
    if (client->swapped)
        ReplySwapVector[static_cast<const xReq *>(client->requestBuffer)->reqType](client, size, reply);
    else
        WriteToClient(client, size, reply);
}

} // namespace

extern "C" {

ScreenProcTable AuxillaryScreenProcs[MAXSCREENS];
// The next free event code; the codes handed out run from 64 to 127.
int lastEvent = kFirstEvent;
// The next free error code; 254 is the highest that AddExtension hands out.
int lastError = kFirstError;

ExtensionRecord *AddExtension(const char *name, int numEvents, int numErrors, int (*mainProc)(ClientPtr),
                              int (*swappedMainProc)(ClientPtr), void (*closeDownProc)(ExtensionRecord *),
                              unsigned short (*minorOpcodeProc)(ClientPtr))
{
    if (!name || !mainProc || !swappedMainProc || !closeDownProc || !minorOpcodeProc)
        return nullptr;
    // Checked before anything changes, so a refused call uses up no codes. With lastEvent at 120,
    // eight events still fit (128) and nine do not.
    if (numEvents < 0 || numErrors < 0 || lastEvent + numEvents > 128 || lastError + numErrors > 255)
        return nullptr;
    ExtensionRecord *ext = nullptr;
    // A record of this name may come from the list file or an earlier generation. Reusing it keeps
    // its index and therefore its major opcode.
    for (int i = 0; i < numExtensions && !ext; ++i)
        if (strcmp(extensions[i]->name, name) == 0)
            ext = extensions[i];
    if (ext) {
        // The initialiser adds its aliases again after this call, so the old ones would otherwise
        // pile up with each generation.
        freeAliases(ext);
    } else {
        ext = static_cast<ExtensionRecord *>(Xcalloc(sizeof(ExtensionRecord)));
        if (!ext)
            return nullptr;
        ext->name = copyText(name, strlen(name));
        ext->initialised = TRUE;
        if (!ext->name || !appendRecord(ext)) {
            freeRecord(ext);
            return nullptr;
        }
    }
    // Ties the opcode to the array position: index 3 gives 131. MinorOpcodeOfRequest and the
    // dispatch tables rely on this relation.
    ext->base = 128 + ext->index;
    ext->closeDown = closeDownProc;
    ext->minorOpcode = minorOpcodeProc;
    ProcVector[ext->base] = mainProc;
    SwappedProcVector[ext->base] = swappedMainProc;
    if (numEvents) {
        ext->eventBase = lastEvent;
        // One past the last code. Three events starting at 64 give base 64 and last 67, and the
        // next extension starts at 67.
        ext->eventLast = lastEvent + numEvents;
        lastEvent = ext->eventLast;
    } else {
        ext->eventBase = ext->eventLast = 0;
    }
    if (numErrors) {
        ext->errorBase = lastError;
        ext->errorLast = lastError + numErrors;
        lastError = ext->errorLast;
    } else {
        ext->errorBase = ext->errorLast = 0;
    }
    // Each registration starts hidden from untrusted clients until DeclareExtensionSecurity says
    // otherwise.
    ext->secure = FALSE;
    return ext;
}

int AddExtensionAlias(const char *alias, ExtensionRecord *ext)
{
    auto *grown = static_cast<char **>(Xrealloc(ext->aliases, static_cast<long>((ext->numAliases + 1) * sizeof(char *))));
    if (!grown)
        return FALSE;
    // Stored before the text is copied because the old array may be gone. If the copy fails, the
    // count still describes the valid entries.
    ext->aliases = grown;
    char *copy = copyText(alias, strlen(alias));
    if (!copy)
        return FALSE;
    ext->aliases[ext->numAliases++] = copy;
    return TRUE;
}

unsigned short StandardMinorOpcode(ClientPtr client)
{
    return static_cast<const xReq *>(client->requestBuffer)->data;
}

// Core requests, unregistered opcodes and extensions not yet initialised all give 0.
unsigned short MinorOpcodeOfRequest(ClientPtr client)
{
    int major = static_cast<const xReq *>(client->requestBuffer)->reqType;
    if (major < 128)
        return 0;
    int index = major - 128;
    if (index >= numExtensions || !extensions[index]->initialised || !extensions[index]->minorOpcode)
        return 0;
    return static_cast<unsigned short>(extensions[index]->minorOpcode(client));
}

void CloseDownExtensions(void)
{
    // Runs in reverse order of registration, so an extension closes before those registered ahead
    // of it.
    for (int i = numExtensions - 1; i >= 0; --i)
        if (extensions[i]->initialised && extensions[i]->closeDown)
            extensions[i]->closeDown(extensions[i]);
    // The records stay, but their codes are handed out afresh when the initialisers run in the
    // next generation.
    lastEvent = kFirstEvent;
    lastError = kFirstError;
    for (ScreenProcTable &table : AuxillaryScreenProcs) {
        for (int i = 0; i < table.count; ++i)
            Xfree(table.entries[i].name);
        Xfree(table.entries);
        table = {};
    }
}

void InitExtensions(int, char **)
{
    // The order of these calls decides opcodes and event and error bases in the first generation,
    // so moving one renumbers those after it.
    if (!noShmExtensions)
        ShmExtensionInit();
    BigReqExtensionInit();
    XkbExtensionInit();
    LbxExtensionInit();
    SecurityExtensionInit();
    IExtensionInit();
    DPMSExtensionInit();
    SundryExtensionInit();
    if (!noShmExtensions)
        SmtExtensionInit();
    // The records persist, so reading the list again would append every module a second time.
    if (serverGeneration == 1)
        readExtensionList();
    // The count and array are read anew on each pass, because a module's initialiser may append
    // records and move the array.
    for (int i = 0; i < numExtensions; ++i) {
        ExtensionRecord *ext = extensions[i];
        // Built-in records have no module file. The others run if they were in use before or are
        // marked for loading at start; the rest wait for a query.
        if (!ext->moduleFile)
            ext->initialised = TRUE;
        else if (ext->initialised || ext->loadAtStart)
            (void)initialiseModule(ext);
    }
}

void DeclareExtensionSecurity(const char *name, int secure)
{
    ExtensionRecord *ext = findExtension(name, strlen(name));
    if (!ext)
        return;
    ext->secure = secure;
    SecurityDeclareExtension(ext->base, secure);
}

int RegisterScreenProc(const char *name, ScreenRecord *pScreen, ExtensionLookupProc proc)
{
    ScreenProcTable &table = AuxillaryScreenProcs[pScreen->index];
    // Registering a name again replaces its procedure in place, so each name appears once per
    // screen.
    for (int i = 0; i < table.count; ++i) {
        if (strcmp(table.entries[i].name, name) == 0) {
            table.entries[i].proc = proc;
            return TRUE;
        }
    }
    char *copy = copyText(name, strlen(name));
    if (!copy)
        return FALSE;
    auto *grown = static_cast<ScreenProcEntry *>(
        Xrealloc(table.entries, static_cast<long>((table.count + 1) * sizeof(ScreenProcEntry))));
    if (!grown) {
        Xfree(copy);
        return FALSE;
    }
    // The table takes ownership of the name copy, which CloseDownExtensions frees.
    table.entries = grown;
    table.entries[table.count++] = {copy, proc};
    return TRUE;
}

int RegisterProc(const char *name, GCRecord *pGC, ExtensionLookupProc proc)
{
    return RegisterScreenProc(name, pGC->pScreen, proc);
}

ExtensionLookupProc LookupProc(const char *name, GCRecord *pGC)
{
    return LookupScreenProc(name, pGC->pScreen);
}

ExtensionLookupProc LookupScreenProc(const char *name, ScreenRecord *pScreen)
{
    const ScreenProcTable &table = AuxillaryScreenProcs[pScreen->index];
    for (int i = 0; i < table.count; ++i)
        if (strcmp(table.entries[i].name, name) == 0)
            return table.entries[i].proc;
    return nullptr;
}

int ProcQueryExtension(ClientPtr client)
{
    const auto *req = static_cast<const xQueryExtensionReq *>(client->requestBuffer);
    // The fixed part is two 4-byte units and the name is padded to whole units: 5 bytes of name
    // need 2 + 2 = 4 units. The minimum is tested before nbytes is read.
    if (client->requestLength < 2 || client->requestLength != 2 + (req->nbytes + 3u) / 4)
        return BadLength;
    const char *name = reinterpret_cast<const char *>(req + 1);
    ExtensionRecord *found = findExtension(name, req->nbytes);
    // A hidden extension gets the same answer as an unknown one, and its module is not loaded on
    // behalf of this client.
    if (found && !visibleTo(found, client))
        found = nullptr;
    // The first query is what loads a deferred module. Its initialiser fills this same record
    // through AddExtension when the names agree.
    if (found && !found->initialised && found->moduleFile && !initialiseModule(found))
        found = nullptr;
    xQueryExtensionReply reply{};
    reply.type = X_Reply;
    reply.sequenceNumber = static_cast<CARD16>(client->sequence);
    if (found && found->initialised) {
        reply.present = xTrue;
        reply.major_opcode = static_cast<CARD8>(found->base);
        reply.first_event = static_cast<CARD8>(found->eventBase);
        reply.first_error = static_cast<CARD8>(found->errorBase);
    }
    writeReply(client, sizeof(reply), &reply);
    return client->noClientException;
}

int ProcListExtensions(ClientPtr client)
{
    if (client->requestLength != 1)
        return BadLength;
    uint64_t total = 0;
    int count = 0;
    // Both passes share this walk, so the size counted first matches the bytes written second.
    // Deferred extensions are listed before their modules are loaded.
    auto each = [&](auto &&visit) {
        for (int i = 0; i < numExtensions; ++i) {
            const ExtensionRecord *ext = extensions[i];
            if (!visibleTo(ext, client))
                continue;
            visit(ext->name);
            for (int a = 0; a < ext->numAliases; ++a)
                visit(ext->aliases[a]);
        }
    };
    // Names longer than a length byte can say are cut to 255 bytes.
    auto shown = [](const char *text) { size_t n = strlen(text); return n > 255 ? size_t(255) : n; };
    each([&](const char *text) {
        total += 1 + shown(text);
        ++count;
    });
    auto *names = static_cast<char *>(Xalloc(static_cast<long>(total ? total : 1)));
    if (!names)
        return BadAlloc;
    char *p = names;
    each([&](const char *text) {
        size_t n = shown(text);
        *p++ = static_cast<char>(n);
        memcpy(p, text, n);
        p += n;
    });
    xListExtensionsReply reply{};
    reply.type = X_Reply;
    reply.nExtensions = static_cast<CARD8>(count);
    reply.sequenceNumber = static_cast<CARD16>(client->sequence);
    // Length in 4-byte units, rounded up: a single five-letter name takes 1 + 5 = 6 bytes and
    // gives 2.
    reply.length = static_cast<CARD32>((total + 3) / 4);
    writeReply(client, sizeof(reply), &reply);
    WriteToClient(client, static_cast<int>(total), names);
    Xfree(names);
    return client->noClientException;
}

} // extern "C"
