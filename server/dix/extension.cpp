// The extension registry: opcodes, event and error ranges, the
// QueryExtension and ListExtensions requests and close-down.
#include <string.h>

#include <X11/Xproto.h>

#include "dix/swap.h"
#include "os/osapi.h"
#include "vantor/extension.h"
#include "vantor/os.h"

namespace {

constexpr int kMaxExtensions = 128;
constexpr int kFirstEvent = 64;
constexpr int kFirstError = 128;

ExtensionRecord **extensions = nullptr;
int numExtensions = 0;

char *copyText(const char *text, size_t length)
{
    auto *copy = static_cast<char *>(Xalloc(static_cast<long>(length + 1)));
    if (copy) {
        memcpy(copy, text, length);
        copy[length] = '\0';
    }
    return copy;
}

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
    return strlen(text) == length && memcmp(text, name, length) == 0;
}

bool visibleTo(const ExtensionRecord *ext, ClientPtr client)
{
    return ext->secure || client->trustLevel != XSecurityClientUntrusted;
}

void writeReply(ClientPtr client, int size, void *reply)
{
    if (client->swapped)
        ReplySwapVector[static_cast<const xReq *>(client->requestBuffer)->reqType](client, size, reply);
    else
        WriteToClient(client, size, reply);
}

} // namespace

extern "C" {

int lastEvent = kFirstEvent;
int lastError = kFirstError;

ExtensionRecord *AddExtension(const char *name, int numEvents, int numErrors, int (*mainProc)(ClientPtr),
                              int (*swappedMainProc)(ClientPtr), void (*closeDownProc)(ExtensionRecord *),
                              unsigned short (*minorOpcodeProc)(ClientPtr))
{
    if (!name || !mainProc || !swappedMainProc || !closeDownProc || !minorOpcodeProc)
        return nullptr;
    if (numEvents < 0 || numErrors < 0 || lastEvent + numEvents > 128 || lastError + numErrors > 255)
        return nullptr;
    ExtensionRecord *ext = nullptr;
    for (int i = 0; i < numExtensions && !ext; ++i)
        if (strcmp(extensions[i]->name, name) == 0)
            ext = extensions[i];
    if (ext) {
        freeAliases(ext);
    } else {
        if (numExtensions >= kMaxExtensions)
            return nullptr;
        auto *grown = static_cast<ExtensionRecord **>(
            Xrealloc(extensions, static_cast<long>((numExtensions + 1) * sizeof(ExtensionRecord *))));
        if (!grown)
            return nullptr;
        extensions = grown;
        ext = static_cast<ExtensionRecord *>(Xcalloc(sizeof(ExtensionRecord)));
        if (!ext)
            return nullptr;
        ext->name = copyText(name, strlen(name));
        if (!ext->name) {
            Xfree(ext);
            return nullptr;
        }
        ext->index = numExtensions;
        ext->initialised = TRUE;
        extensions[numExtensions++] = ext;
    }
    ext->base = 128 + ext->index;
    ext->closeDown = closeDownProc;
    ext->minorOpcode = minorOpcodeProc;
    ProcVector[ext->base] = mainProc;
    SwappedProcVector[ext->base] = swappedMainProc;
    if (numEvents) {
        ext->eventBase = lastEvent;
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
    ext->secure = FALSE;
    return ext;
}

int AddExtensionAlias(const char *alias, ExtensionRecord *ext)
{
    auto *grown = static_cast<char **>(Xrealloc(ext->aliases, static_cast<long>((ext->numAliases + 1) * sizeof(char *))));
    if (!grown)
        return FALSE;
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
    for (int i = numExtensions - 1; i >= 0; --i)
        if (extensions[i]->initialised && extensions[i]->closeDown)
            extensions[i]->closeDown(extensions[i]);
    lastEvent = kFirstEvent;
    lastError = kFirstError;
}

int ProcQueryExtension(ClientPtr client)
{
    const auto *req = static_cast<const xQueryExtensionReq *>(client->requestBuffer);
    if (client->requestLength < 2 || client->requestLength != 2 + (req->nbytes + 3u) / 4)
        return BadLength;
    const char *name = reinterpret_cast<const char *>(req + 1);
    ExtensionRecord *found = nullptr;
    for (int i = 0; i < numExtensions && !found; ++i) {
        ExtensionRecord *ext = extensions[i];
        if (nameMatches(ext->name, name, req->nbytes))
            found = ext;
        for (int a = 0; a < ext->numAliases && !found; ++a)
            if (nameMatches(ext->aliases[a], name, req->nbytes))
                found = ext;
    }
    xQueryExtensionReply reply{};
    reply.type = X_Reply;
    reply.sequenceNumber = static_cast<CARD16>(client->sequence);
    if (found && visibleTo(found, client) && found->initialised) {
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
    reply.length = static_cast<CARD32>((total + 3) / 4);
    writeReply(client, sizeof(reply), &reply);
    WriteToClient(client, static_cast<int>(total), names);
    Xfree(names);
    return client->noClientException;
}

} // extern "C"
