// XDM-AUTHORIZATION-1 (DES-encrypted, time-stamped tokens, each accepted
// once) and the key handling of XDM-AUTHENTICATION-1, which shares the key
// and the key generation. The DES transformations are libXdmcp's.
#include <ctype.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>

// Must come before the include of X11/Xdmcp.h, which declares XdmcpWrap and XdmcpUnwrap only when
// this macro is set.
#define HASXDMAUTH 1
#include <X11/Xdmcp.h>

#include "os/auth.h"
#include "os/os_stubs.h"
#include "os/osapi.h"
#include "os/osdep.h"
#include "vantor/os.h"

namespace {

constexpr int kKeyLength = 8;
constexpr int kTokenLength = 24;
// Must stay above kMaxClockOffset, so that an entry is still listed for as long as a copy of its
// token would pass the time test. A token stamped 1000 passes until the adjusted clock reads 2200
// and stays listed until 2500.
constexpr int kReplayWindow = 1500;   // seconds a token stays on the replay list
constexpr int kMaxClockOffset = 1200; // seconds a token's time may differ

// One accepted cookie: the rho a token must begin with, the DES key that decrypts it and the ID
// reported on a match. The record is owned by the xdmAuthorizations list.
struct XdmAuthorization {
    XdmAuthorization *next;
    unsigned char rho[kKeyLength];
    unsigned char key[kKeyLength];
    XID id;
};

// A token already used by a client, kept to refuse its repetition. The six address bytes are bytes
// 8 to 13 of the decrypted token.
struct XdmClientToken {
    XdmClientToken *next;
    unsigned char rho[kKeyLength];
    unsigned char clientAddress[6];
    int32_t time;
};

XdmAuthorization *xdmAuthorizations = nullptr;
XdmClientToken *xdmClients = nullptr;
// Seconds to add to the local clock to get the time that tokens are stamped with. It is learned
// once, from the first token to reach the time test, and XdmCookieReset leaves it alone.
int32_t xdmClockOffset = 0;
bool xdmClockKnown = false;

XdmAuthKeyRec xdmPrivateKey;
XdmAuthKeyRec xdmRho;
// Up only while XdmAuthAddAuth calls AddAuthorization. It tells XdmCookieAdd that 16 bytes of data
// start with the key instead of with rho.
bool authFromXdmcp = false;

// The values that xdmcp.cpp passes as packetType under the names REQUEST and ACCEPT.
enum { XdmcpRequestPacket = 7, XdmcpAcceptPacket = 8 };

void setReason(const char **reason, const char *text)
{
    if (reason)
        *reason = text;
}

// The peer's IPv4 address, when the client is an Internet client.
bool peerInetAddress(ClientPtr client, unsigned char out[4])
{
    OsCommPtr oc = client ? ClientConnection(client) : nullptr;
    if (!oc || !oc->transport)
        return false;
    int family = 0;
    int length = 0;
    Xtransaddr *addr = nullptr;
    if (_XSERVTransGetPeerAddr(oc->transport, &family, &length, &addr) < 0)
        return false;
    const void *bytes = nullptr;
    int len = length;
    bool inet = AddressFamilyOf(addr, &len, &bytes) == FamilyInternetHost && len == 4;
    if (inet)
        memcpy(out, bytes, 4);
    // The copy has to come first, because bytes may point into addr.
    free(addr);
    return inet;
}

// Checks a decrypted token laid out as rho in bytes 0 to 7, address in 8 to 13, time in 14 to 17
// and zeros in 18 to 23. On success the caller owns a new record that is not yet on xdmClients. A
// failed allocation also gives null, but sets no reason.
XdmClientToken *validateToken(const unsigned char *plain, int length, const unsigned char *rho, ClientPtr client,
                              const char **reason)
{
    if (length != kTokenLength) {
        setReason(reason, "Bad XDM authorization key length");
        return nullptr;
    }
    if (memcmp(plain, rho, kKeyLength) != 0) {
        setReason(reason, "Invalid XDM-AUTHORIZATION-1 key (failed key comparison)");
        return nullptr;
    }
    for (int i = 18; i < kTokenLength; i++) {
        if (plain[i] != 0) {
            setReason(reason, "Invalid XDM-AUTHORIZATION-1 key (failed NULL check)");
            return nullptr;
        }
    }
    unsigned char peer[4];
    // The comparison is skipped when there is no client, as in XdmCookieToId, or when the peer has
    // no IPv4 address.
    if (client && peerInetAddress(client, peer) && memcmp(plain + 8, peer, 4) != 0) {
        setReason(reason, "Invalid XDM-AUTHORIZATION-1 key (failed address comparison)");
        return nullptr;
    }
    // The time is big-endian: bytes 00 01 51 80 give 86400.
    int32_t tokenTime = static_cast<int32_t>((uint32_t(plain[14]) << 24) | (uint32_t(plain[15]) << 16) |
                                             (uint32_t(plain[16]) << 8) | plain[17]);
    int32_t now = static_cast<int32_t>(time(nullptr));
    // If the first token says 5000 while the local clock says 4700, the offset becomes 300 and
    // that token's own difference is 0.
    if (!xdmClockKnown) {
        xdmClockOffset = tokenTime - now;
        xdmClockKnown = true;
    }
    now += xdmClockOffset;
    // Expired entries go before the search for a duplicate. Since prev points at the link itself,
    // the head of the list needs no special case. The age is 64 bits wide so that subtracting two
    // 32-bit times cannot overflow.
    for (XdmClientToken **prev = &xdmClients; *prev;) {
        XdmClientToken *t = *prev;
        long long age = static_cast<long long>(now) - t->time;
        if (age > kReplayWindow || age < -kReplayWindow) {
            *prev = t->next;
            Xfree(t);
        } else {
            prev = &t->next;
        }
    }
    long long offset = static_cast<long long>(tokenTime) - now;
    if (offset > kMaxClockOffset || offset < -kMaxClockOffset) {
        setReason(reason, "Excessive XDM-AUTHORIZATION-1 time offset");
        return nullptr;
    }
    // A duplicate must agree in rho, all six address bytes and time; a client that changes one of
    // them presents a new token.
    for (XdmClientToken *t = xdmClients; t; t = t->next) {
        if (memcmp(t->rho, plain, kKeyLength) == 0 && memcmp(t->clientAddress, plain + 8, 6) == 0 &&
            t->time == tokenTime) {
            setReason(reason, "XDM authorization key matches an existing client!");
            return nullptr;
        }
    }
    auto *token = static_cast<XdmClientToken *>(Xalloc(sizeof(XdmClientToken)));
    if (!token)
        return nullptr;
    token->next = nullptr;
    memcpy(token->rho, plain, kKeyLength);
    memcpy(token->clientAddress, plain + 8, 6);
    token->time = tokenTime;
    return token;
}

// Tries every authorization's key on the data; the first token that passes
// and its authorization are returned.
XdmClientToken *findToken(unsigned short length, const char *data, ClientPtr client, const char **reason,
                          XID *id)
{
    // DES decrypts whole blocks of 8 bytes.
    if (length % 8 != 0)
        return nullptr;
    // Empty data still gets a real buffer, so validateToken can refuse it by its length and give
    // the reason.
    auto *plain = static_cast<unsigned char *>(Xalloc(length ? length : kKeyLength));
    if (!plain)
        return nullptr;
    XdmClientToken *token = nullptr;
    for (XdmAuthorization *a = xdmAuthorizations; a && !token; a = a->next) {
        if (length)
            XdmcpUnwrap(reinterpret_cast<unsigned char *>(const_cast<char *>(data)), a->key, plain, length);
        // Each key that fails may overwrite the reason, so after a complete failure it describes
        // the last key that gave one.
        token = validateToken(plain, length, a->rho, client, reason);
        if (token)
            *id = a->id;
    }
    Xfree(plain);
    return token;
}

// Value of one hex digit, or -1 for any other character: '7' gives 7, 'b' and 'B' give 11.
int hexValue(int c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    c = tolower(c);
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// Accept proves that the manager knows the private key by returning rho plus one, encrypted. The
// data is decrypted in place, so the caller's array changes. Other packet types and lengths give
// 0.
int XdmAuthValidator(void *, void *incoming, int packetType)
{
    auto *data = static_cast<ARRAY8Ptr>(incoming);
    XdmcpUnwrap(data->data, xdmPrivateKey.data, data->data, data->length);
    if (packetType == XdmcpAcceptPacket && data->length == kKeyLength) {
        XdmAuthKeyRec value;
        memcpy(value.data, data->data, kKeyLength);
        XdmcpDecrementKey(&value);
        return XdmcpCompareKeys(&value, &xdmRho);
    }
    return 0;
}

// Request carries rho encrypted with the private key; other packets get an empty array. The caller
// must dispose of the array. The result is 1 even if the allocation fails and the array stays
// empty.
int XdmAuthGenerator(void *, void *outgoing, int packetType)
{
    auto *data = static_cast<ARRAY8Ptr>(outgoing);
    data->length = 0;
    data->data = nullptr;
    if (packetType == XdmcpRequestPacket) {
        if (XdmcpAllocARRAY8(data, kKeyLength))
            XdmcpWrap(xdmRho.data, xdmPrivateKey.data, data->data, kKeyLength);
    }
    return 1;
}

// Decrypts the authorization data of Accept in place before storing it, so the caller's buffer
// holds plain text afterwards.
int XdmAuthAddAuth(unsigned short nameLength, const char *name, unsigned short dataLength, char *data)
{
    XdmcpUnwrap(reinterpret_cast<unsigned char *>(data), xdmPrivateKey.data, reinterpret_cast<unsigned char *>(data),
                dataLength);
    authFromXdmcp = true;
    int result = AddAuthorization(nameLength, name, dataLength, data);
    authFromXdmcp = false;
    return result;
}

} // namespace

extern "C" {

// Takes 8 bytes as a key that goes with xdmRho, and 16 bytes as rho followed by key, or as key
// first with xdmRho when authFromXdmcp is set. Returns 1 when the cookie is stored, 0 for another
// length, an unfit key or no memory.
int XdmCookieAdd(unsigned short dataLength, const char *data, XID id)
{
    unsigned char rho[kKeyLength];
    unsigned char key[kKeyLength];
    if (dataLength == 16) {
        if (authFromXdmcp) {
            memcpy(rho, xdmRho.data, kKeyLength);
            memcpy(key, data, kKeyLength);
            // The 56 key bits lie in the last seven bytes; clearing the first lets the key pass
            // the test below.
            key[0] = 0;
        } else {
            memcpy(rho, data, kKeyLength);
            memcpy(key, data + 8, kKeyLength);
        }
    } else if (dataLength == 8) {
        memcpy(rho, xdmRho.data, kKeyLength);
        memcpy(key, data, kKeyLength);
    } else {
        return 0;
    }
    if (key[0] != 0)
        return 0;
    auto *a = static_cast<XdmAuthorization *>(Xalloc(sizeof(XdmAuthorization)));
    if (!a)
        return 0;
    memcpy(a->rho, rho, kKeyLength);
    memcpy(a->key, key, kKeyLength);
    a->id = id;
    // New entries go to the head, so findToken tries the latest cookie first.
    a->next = xdmAuthorizations;
    xdmAuthorizations = a;
    return 1;
}

// Admits a client: a token that passes goes on the replay list, so presenting it again fails. The
// result is the authorization's ID, or -1 cast to XID.
XID XdmCookieCheck(unsigned short dataLength, const char *data, ClientPtr client, const char **reason)
{
    XID id = static_cast<XID>(-1);
    XdmClientToken *token = findToken(dataLength, data, client, reason, &id);
    if (!token)
        return static_cast<XID>(-1);
    token->next = xdmClients;
    xdmClients = token;
    return id;
}

// Looks up the ID without using the token up: the record is freed instead of listed. A token that
// is already on the replay list still gives -1.
XID XdmCookieToId(unsigned short dataLength, const char *data)
{
    XID id = static_cast<XID>(-1);
    XdmClientToken *token = findToken(dataLength, data, nullptr, nullptr, &id);
    if (!token)
        return static_cast<XID>(-1);
    Xfree(token);
    return id;
}

// Hands out a pointer into the record, not a copy, so the bytes last until XdmCookieRemove or
// XdmCookieReset frees it. The outputs are untouched when the ID is unknown.
int XdmCookieFromId(XID id, unsigned short *dataLength, const char **data)
{
    for (XdmAuthorization *a = xdmAuthorizations; a; a = a->next) {
        if (a->id == id) {
            // rho and key lie next to each other in the record.
            static_assert(offsetof(XdmAuthorization, key) == offsetof(XdmAuthorization, rho) + kKeyLength);
            *dataLength = 16;
            *data = reinterpret_cast<const char *>(a->rho);
            return 1;
        }
    }
    return 0;
}

// Removes the first entry in which both rho and key match. Data of 8 bytes is a key paired with
// the current xdmRho.
int XdmCookieRemove(unsigned short dataLength, const char *data)
{
    const unsigned char *rho;
    const unsigned char *key;
    if (dataLength == 16) {
        rho = reinterpret_cast<const unsigned char *>(data);
        key = rho + 8;
    } else if (dataLength == 8) {
        rho = xdmRho.data;
        key = reinterpret_cast<const unsigned char *>(data);
    } else {
        return 0;
    }
    for (XdmAuthorization **prev = &xdmAuthorizations; *prev; prev = &(*prev)->next) {
        XdmAuthorization *a = *prev;
        if (memcmp(a->rho, rho, kKeyLength) == 0 && memcmp(a->key, key, kKeyLength) == 0) {
            *prev = a->next;
            Xfree(a);
            return 1;
        }
    }
    return 0;
}

// Empties both the authorizations and the replay list; the private key and rho remain for the next
// generation.
int XdmCookieReset(void)
{
    while (XdmAuthorization *a = xdmAuthorizations) {
        xdmAuthorizations = a->next;
        Xfree(a);
    }
    while (XdmClientToken *t = xdmClients) {
        xdmClients = t->next;
        Xfree(t);
    }
    return 0;
}

// Text starting with 0x is read as hex from byte 0: "0x00a1" gives 00 a1 and six zeros. Other text
// fills bytes 1 to 7, leaving byte 0 zero as the key format wants, so characters after the seventh
// are ignored.
void XdmAuthenticationSetKey(const char *text, int length)
{
    memset(xdmPrivateKey.data, 0, kKeyLength);
    if (length >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        // Two characters of prefix and 16 digits for eight bytes.
        if (length > 18)
            length = 18;
        int byte = 0;
        // A lone last digit or a pair with a bad digit ends the reading; the bytes read so far
        // stay and the rest are zero.
        for (int i = 2; i + 1 < length && byte < kKeyLength; i += 2) {
            int hi = hexValue(static_cast<unsigned char>(text[i]));
            int lo = hexValue(static_cast<unsigned char>(text[i + 1]));
            if (hi < 0 || lo < 0)
                break;
            xdmPrivateKey.data[byte++] = static_cast<BYTE>(hi << 4 | lo);
        }
    } else {
        if (length > 7)
            length = 7;
        for (int i = 0; i < length; i++)
            xdmPrivateKey.data[i + 1] = static_cast<BYTE>(text[i]);
    }
    // Has to precede the registration, which stores a copy of rho.
    XdmcpGenerateKey(&xdmRho);
    XdmcpAddAuthentication("XDM-AUTHENTICATION-1", 20, reinterpret_cast<const char *>(xdmRho.data), kKeyLength,
                           XdmAuthValidator, XdmAuthGenerator, XdmAuthAddAuth);
}

} // extern "C"
