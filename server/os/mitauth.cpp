// MIT-MAGIC-COOKIE-1: a shared secret compared byte for byte.
#include <string.h>

#include "os/auth.h"
#include "vantor/os.h"

namespace {

// One accepted cookie in a linked list. The node owns `data`, a separate Xalloc block, so both are
// freed when it leaves the list.
struct MitCookie {
    MitCookie *next;
    unsigned short length;
    char *data;
    XID id;
};

MitCookie *mitCookies = nullptr;

constexpr int kCookieLength = 16;
unsigned char generatedCookie[kCookieLength];

// Gives the newest match, as cookies are added at the head. Comparing lengths first keeps memcmp
// within the stored bytes.
MitCookie *find(unsigned short length, const char *data)
{
    for (MitCookie *c = mitCookies; c; c = c->next)
        if (c->length == length && memcmp(c->data, data, length) == 0)
            return c;
    return nullptr;
}

} // namespace

extern "C" {

int MitCookieAdd(unsigned short dataLength, const char *data, XID id)
{
    auto *c = static_cast<MitCookie *>(Xalloc(sizeof(MitCookie)));
    if (!c)
        return 0;
    // Xalloc gives null for size 0, so an empty cookie asks for 1 byte; otherwise it would look
    // like a failed allocation.
    c->data = static_cast<char *>(Xalloc(dataLength ? dataLength : 1));
    if (!c->data) {
        Xfree(c);
        return 0;
    }
    memcpy(c->data, data, dataLength);
    c->length = dataLength;
    c->id = id;
    c->next = mitCookies;
    mitCookies = c;
    return 1;
}

XID MitCookieCheck(unsigned short dataLength, const char *data, ClientPtr, const char **reason)
{
    if (MitCookie *c = find(dataLength, data))
        return c->id;
    if (reason)
        *reason = "Invalid MIT-MAGIC-COOKIE-1 key";
    return static_cast<XID>(-1);
}

XID MitCookieToId(unsigned short dataLength, const char *data)
{
    MitCookie *c = find(dataLength, data);
    return c ? c->id : static_cast<XID>(-1);
}

// The bytes handed back are the list's own, valid until that cookie is removed or the list is
// reset.
int MitCookieFromId(XID id, unsigned short *dataLength, const char **data)
{
    for (MitCookie *c = mitCookies; c; c = c->next) {
        if (c->id == id) {
            *dataLength = c->length;
            *data = c->data;
            return 1;
        }
    }
    return 0;
}

int MitCookieRemove(unsigned short dataLength, const char *data)
{
    // `prev` addresses the link leading to the node, so the head unlinks like any other. If a
    // cookie was added twice, the older entry stays and still matches.
    for (MitCookie **prev = &mitCookies; *prev; prev = &(*prev)->next) {
        MitCookie *c = *prev;
        if (c->length == dataLength && memcmp(c->data, data, dataLength) == 0) {
            *prev = c->next;
            Xfree(c->data);
            Xfree(c);
            return 1;
        }
    }
    return 0;
}

int MitCookieReset(void)
{
    while (MitCookie *c = mitCookies) {
        // Step past the node first, as its `next` cannot be read once it is freed.
        mitCookies = c->next;
        Xfree(c->data);
        Xfree(c);
    }
    return 0;
}

// The caller's bytes are mixed in, then bytes from the kernel's
// cryptographic source, so no cookie can be predicted from the clock.
XID MitCookieGenerate(unsigned dataLength, const char *data, XID id, unsigned *dataLengthReturn, char **dataReturn)
{
    // Input beyond 16 bytes wraps round: i = 16 adds to slot 0 again, modulo 256.
    for (unsigned i = 0; i < dataLength; i++)
        generatedCookie[i % kCookieLength] = static_cast<unsigned char>(generatedCookie[i % kCookieLength] + data[i]);
    unsigned char random[kCookieLength];
    OsRandomBytes(random, sizeof random);
    for (int i = 0; i < kCookieLength; i++)
        generatedCookie[i] ^= random[i];
    // The list takes its own copy, so the next call can overwrite the static buffer returned below
    // without changing this entry.
    if (!MitCookieAdd(kCookieLength, reinterpret_cast<const char *>(generatedCookie), id))
        return static_cast<XID>(-1);
    *dataLengthReturn = kCookieLength;
    *dataReturn = reinterpret_cast<char *>(generatedCookie);
    return id;
}

} // extern "C"
