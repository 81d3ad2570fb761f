// Host access control: the access list rebuilt from the hosts file at each
// generation, the server's own addresses, and the admission test.
#include <arpa/inet.h>
#include <ctype.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include "dix/client.h"
#include "os/ext_hooks.h"
#include "os/os_stubs.h"
#include "os/osapi.h"
#include "os/osdep.h"
#include "platform/syspath.h"
#include "vantor/os.h"

namespace {

// Decides which peer hosts may connect without a valid cookie. Two linked lists drive it: the
// access list, freed and refilled from the hosts file by ResetHosts, and the list of the server's
// own addresses, which DefineSelf and AugmentSelf extend and ResetHosts leaves alone. Socket
// addresses pass through AddressFamilyOf, which reduces them to a family and raw address bytes,
// the form both lists compare. InvalidHost gives the verdict, while the request handlers first ask
// mayChangeList whether the client has the right to edit. A local peer is judged by
// localHostAllowed or by any own address found in the access list.
struct HostEntry {
    int16_t family;
    int16_t length;
    unsigned char *address;     // stored right after the record
    HostEntry *next;
};

HostEntry *accessList = nullptr;
HostEntry *selfHostList = nullptr;
// Nonzero while InvalidHost consults the list. ResetHosts sets it again from
// accessControlDisabled, so a client's change through ChangeAccessControl lasts until the next
// reset.
int accessControlOn = 1;
// Admits local peers at once, without a search of the list. AddHost and RemoveHost keep it in step
// with the FamilyLocalHostEntry entry.
int localHostAllowed = 0;

constexpr size_t kHostsNameMax = 4095;
// Built by the first ResetHosts call and kept; a later call with another display name still uses
// this one. Null means no hosts file is read.
char *hostsFileName = nullptr;
bool hostsFileNameMade = false;

constexpr int kIfconfBuffer = 2048;
// The static_assert ties this to the real structure, since DefineSelf steps through the kernel's
// answer by this size: 2048 bytes hold 64 records.
constexpr int kIfreqSize = 32;
static_assert(sizeof(struct ifreq) == kIfreqSize);

// The longest line piece read at once, newline included.
constexpr int kHostsLineMax = 120;

// Record and address share one allocation, so a single Xfree(h) releases both. The bytes are
// copied, and the caller's buffer may change afterwards. Returns null when memory runs out; a zero
// length allows a null address.
HostEntry *newEntry(int family, const void *address, unsigned int length)
{
    auto *h = static_cast<HostEntry *>(Xalloc(static_cast<long>(sizeof(HostEntry) + length)));
    if (!h)
        return nullptr;
    h->family = static_cast<int16_t>(family);
    h->length = static_cast<int16_t>(length);
    h->address = reinterpret_cast<unsigned char *>(h + 1);
    if (length)
        memcpy(h->address, address, length);
    h->next = nullptr;
    return h;
}

// Compares the length before the bytes, so memcmp stays within both addresses. With length 0 the
// pointers are not read, which lets FamilyLocalHostEntry use a null address.
bool sameAddress(const HostEntry *h, int family, const void *address, unsigned int length)
{
    return h->family == family && static_cast<unsigned int>(h->length) == length &&
           (length == 0 || memcmp(h->address, address, length) == 0);
}

HostEntry *findIn(HostEntry *list, int family, const void *address, unsigned int length)
{
    for (HostEntry *h = list; h; h = h->next)
        if (sameAddress(h, family, address, length))
            return h;
    return nullptr;
}

void addToSelf(int family, const void *address, unsigned int length)
{
    if (findIn(selfHostList, family, address, length))
        return;
    if (HostEntry *h = newEntry(family, address, length)) {
        h->next = selfHostList;
        selfHostList = h;
    }
}

// May the client change the access list (a null client is the server).
bool mayChangeList(ClientPtr client)
{
    // A null client passes at once; RemoveLocalHosts relies on this when it calls RemoveHost.
    if (!client || accessControlDisabled)
        return true;
    // A client with a nonzero trust level is refused and audited before its address is looked at.
    if (client->trustLevel != 0) {
        SecurityAudit("client %d attempted to change host access\n", client->index);
        return false;
    }
    OsCommPtr oc = ClientConnection(client);
    if (!oc || !oc->transport)
        return false;
    int family = 0;
    int length = 0;
    Xtransaddr *addr = nullptr;
    if (_XSERVTransGetPeerAddr(oc->transport, &family, &length, &addr) < 0)
        return false;
    const void *bytes = nullptr;
    int len = length;
    // Works on a copy of the length because AddressFamilyOf rewrites it, for example from 16 to 4
    // for an IPv4 address. The bytes it returns point into addr, so addr is freed only after the
    // search.
    int fam = AddressFamilyOf(addr, &len, &bytes);
    bool may = fam == FamilyLocalConnection ||
               (fam != FamilyUnknown && findIn(selfHostList, fam, bytes, static_cast<unsigned int>(len)));
    free(addr);
    return may;
}

// False when the name does not resolve.
bool addHostByName(const char *name)
{
    struct hostent *he = gethostbyname(name);
    if (!he || !he->h_addr_list || !he->h_addr_list[0])
        return false;
    // The name did resolve, just not to IPv4, so the answer is true and readHostsFile does not
    // look it up a second time.
    if (he->h_addrtype != AF_INET || he->h_length != 4)
        return true;
    // A host with several addresses gets an entry for each. The resolver's result lives in static
    // storage that the next lookup overwrites; AddValidHost copies what it adds.
    for (char **a = he->h_addr_list; *a; a++)
        AddValidHost(FamilyInternetHost, *a, 4);
    return true;
}

bool startsWithLower(const char *lowered, const char *prefix)
{
    return strncmp(lowered, prefix, strlen(prefix)) == 0;
}

void readHostsFile(FILE *f)
{
    char line[kHostsLineMax];
    while (fgets(line, sizeof line, f)) {
        // Only a # in the first column marks a comment.
        if (line[0] == '#')
            continue;
        line[strcspn(line, "\n")] = '\0';
        // The lowered copy serves the prefix tests alone; names go to the resolver as written. It
        // has the same size as line, so the terminator fits too.
        char lowered[kHostsLineMax];
        size_t i = 0;
        for (; line[i]; i++)
            lowered[i] = static_cast<char>(tolower(static_cast<unsigned char>(line[i])));
        lowered[i] = '\0';
        if (startsWithLower(lowered, "local:")) {
            AddValidHost(FamilyLocalHostEntry, nullptr, 0);
            continue;
        }
        if (startsWithLower(lowered, "inet:")) {
            // Skips the five characters of the prefix: "inet:alpha" looks up "alpha". A failed
            // lookup is tried once more before the line is given up.
            const char *name = line + 5;
            if (!addHostByName(name))
                addHostByName(name);
            continue;
        }
        // An empty line is skipped; a line without a known prefix is taken as a host name.
        if (line[0])
            addHostByName(line);
    }
}

} // namespace

extern "C" {

int accessControlDisabled = 0;
int xdmcpInUse = 0;

// Callers pass the socket address length in *len. For IPv4 both outputs are rewritten to the 4
// address bytes inside saddr, so *addr is valid only as long as saddr is. For other results *addr
// and *len stay as they were.
int AddressFamilyOf(const void *saddr, int *len, const void **addr)
{
    // A zero length counts as local, and saddr is not read, so it may be null here.
    if (*len == 0)
        return FamilyLocalConnection;
    const auto *sa = static_cast<const struct sockaddr *>(saddr);
    switch (sa->sa_family) {
    case AF_UNSPEC:
    case AF_UNIX:
        return FamilyLocalConnection;
    case AF_INET:
        if (*len < static_cast<int>(sizeof(struct sockaddr_in)))
            return FamilyUnknown;
        *len = 4;
        *addr = &static_cast<const struct sockaddr_in *>(saddr)->sin_addr;
        return FamilyInternetHost;
    default:
        return FamilyUnknown;
    }
}

int CheckHostAddress(int family, const void *, unsigned int length)
{
    if (family == FamilyInternetHost && length == 4)
        return 4;
    return -1;
}

// Returns 1 when the address is in the list afterwards, whether new or already there, and 0 when
// memory runs out. Because of the duplicate test, RemoveHost can stop at the first match.
int AddValidHost(int family, const void *address, unsigned int length)
{
    if (findIn(accessList, family, address, length))
        return 1;
    HostEntry *h = newEntry(family, address, length);
    if (!h)
        return 0;
    h->next = accessList;
    accessList = h;
    return 1;
}

// Asks the kernel for the interface addresses through fd. It runs once for each network listener,
// so repeated addresses are expected.
void DefineSelf(int fd)
{
    char buffer[kIfconfBuffer];
    memset(buffer, 0, sizeof buffer);
    struct ifconf ifc;
    ifc.ifc_len = sizeof buffer;
    ifc.ifc_buf = buffer;
    if (ioctl(fd, SIOCGIFCONF, &ifc) < 0) {
        Error("Getting interface configuration");
        // On failure the record count becomes 0, but the local host entry below is still added.
        ifc.ifc_len = 0;
    }
    int records = ifc.ifc_len > 0 ? ifc.ifc_len / kIfreqSize : 0;
    for (int i = 0; i < records; i++) {
        auto *ifr = reinterpret_cast<struct ifreq *>(buffer + i * kIfreqSize);
        int len = 16;
        const void *addr = nullptr;
        int family = AddressFamilyOf(&ifr->ifr_addr, &len, &addr);
        if (family == FamilyUnknown || family == FamilyLocalConnection)
            continue;
        // addToSelf would drop a duplicate as well; testing here also keeps a second listener from
        // reporting the same interface to XDMCP again.
        if (findIn(selfHostList, family, addr, static_cast<unsigned int>(len)))
            continue;
        addToSelf(family, addr, static_cast<unsigned int>(len));
        if (family != FamilyInternetHost)
            continue;
        const auto *in = static_cast<const struct in_addr *>(addr);
        if (in->s_addr == htonl(INADDR_LOOPBACK))
            continue;
        XdmcpAddConnection(family, addr, len);
        // The request needs the interface name from the record, and its answer lands in the union
        // that also holds the address. Working on a copy keeps the bytes addr points to intact.
        struct ifreq flags = *ifr;
        if (ioctl(fd, SIOCGIFFLAGS, &flags) < 0)
            continue;
        if (!(flags.ifr_flags & IFF_UP) || !(flags.ifr_flags & IFF_BROADCAST))
            continue;
        struct ifreq broadcast = *ifr;
        if (ioctl(fd, SIOCGIFBRDADDR, &broadcast) < 0)
            continue;
        XdmcpAddBroadcastAddress(&broadcast.ifr_broadaddr);
    }
    // This entry matches a "local:" line of the hosts file when InvalidHost compares the two
    // lists.
    if (!findIn(selfHostList, FamilyLocalHostEntry, nullptr, 0))
        addToSelf(FamilyLocalHostEntry, nullptr, 0);
}

void AugmentSelf(const void *saddr, int len)
{
    const void *addr = nullptr;
    int family = AddressFamilyOf(saddr, &len, &addr);
    if (family == FamilyUnknown || family == FamilyLocalConnection)
        return;
    addToSelf(family, addr, static_cast<unsigned int>(len));
}

void ResetHosts(const char *displayName)
{
    accessControlOn = !accessControlDisabled;
    localHostAllowed = 0;
    // The head moves on before the record is freed, since next lies inside it.
    while (HostEntry *h = accessList) {
        accessList = h->next;
        Xfree(h);
    }
    if (!hostsFileNameMade) {
        // Set before the attempt, so a name that is too long or an allocation that fails is not
        // tried again.
        hostsFileNameMade = true;
        // For display "0" this is 6 + 1 + 6 = 13 characters, and 14 bytes are allocated with the
        // terminator.
        size_t length = strlen("/etc/X") + strlen(displayName) + strlen(".hosts");
        if (length <= kHostsNameMax) {
            hostsFileName = static_cast<char *>(Xalloc(static_cast<long>(length + 1)));
            if (hostsFileName)
                snprintf(hostsFileName, length + 1, "%s%s%s", "/etc/X", displayName, ".hosts");
        }
    }
    if (!hostsFileName)
        return;
    // The extra 1024 bytes leave room for a path that platformSystemPath makes longer than the
    // name.
    char path[kHostsNameMax + 1024];
    const char *where = platformSystemPath(hostsFileName, path, sizeof path);
    if (!where)
        return;
    FILE *f = fopen(where, "r");
    if (!f)
        return;
    readHostsFile(f);
    fclose(f);
}

// Returns 0 to admit and 1 to refuse. With access control off, even an address of unknown family
// is admitted.
int InvalidHost(const void *saddr, int len)
{
    if (!accessControlOn)
        return 0;
    const void *addr = nullptr;
    int family = AddressFamilyOf(saddr, &len, &addr);
    if (family == FamilyUnknown)
        return 1;
    if (family == FamilyLocalConnection) {
        if (localHostAllowed)
            return 0;
        // A local peer could have come in by any of the server's own addresses, so one of them in
        // the access list is enough.
        for (HostEntry *self = selfHostList; self; self = self->next)
            if (findIn(accessList, self->family, self->address, static_cast<unsigned int>(self->length)))
                return 0;
        return 1;
    }
    return findIn(accessList, family, addr, static_cast<unsigned int>(len)) ? 0 : 1;
}

static int checkHostArguments(ClientPtr client, int family, unsigned int length, const void *address)
{
    switch (family) {
    case FamilyLocalHostEntry:
        return Success;
    case FamilyInternetHost:
    case FamilyDECnetHost:
    case FamilyChaosHost:
        // DECnet and Chaos are known families, but CheckHostAddress accepts only 4-byte Internet
        // addresses, so they end in BadValue with the length as the error value.
        if (CheckHostAddress(family, address, length) < 0) {
            if (client)
                client->errorValue = length;
            return BadValue;
        }
        return Success;
    default:
        if (client)
            client->errorValue = static_cast<XID>(family);
        return BadValue;
    }
}

int AddHost(ClientPtr client, int family, unsigned int length, const void *address)
{
    if (!mayChangeList(client))
        return BadAccess;
    int status = checkHostArguments(client, family, length, address);
    if (status != Success)
        return status;
    if (family == FamilyLocalHostEntry)
        localHostAllowed = 1;
    return AddValidHost(family, address, length) ? Success : BadAlloc;
}

int RemoveHost(ClientPtr client, int family, unsigned int length, const void *address)
{
    if (!mayChangeList(client))
        return BadAccess;
    int status = checkHostArguments(client, family, length, address);
    if (status != Success)
        return status;
    if (family == FamilyLocalHostEntry)
        localHostAllowed = 0;
    // Walks the links rather than the records, so removing the head needs no special case. An
    // absent address is no error, and the answer is still Success.
    for (HostEntry **prev = &accessList; *prev; prev = &(*prev)->next) {
        if (sameAddress(*prev, family, address, length)) {
            HostEntry *gone = *prev;
            *prev = gone->next;
            Xfree(gone);
            break;
        }
    }
    return Success;
}

int GetHosts(void **data, int *count, int *length, uint8_t *enabled)
{
    *enabled = accessControlOn ? 1 : 0;
    int n = 0;
    long long bytes = 0;
    for (HostEntry *h = accessList; h; h = h->next) {
        n++;
        // Each entry takes a 4-byte header plus its address rounded up to a multiple of 4: 8 bytes
        // for IPv4, 4 for the local host entry. One of each gives 12.
        bytes += 4 + ((h->length + 3) & ~3);
    }
    *count = n;
    *length = static_cast<int>(bytes);
    *data = nullptr;
    // Each entry adds at least 4 bytes, so zero means an empty list, returned with null data.
    if (bytes == 0)
        return Success;
    auto *out = static_cast<unsigned char *>(Xalloc(static_cast<long>(bytes)));
    if (!out)
        return BadAlloc;
    unsigned char *p = out;
    for (HostEntry *h = accessList; h; h = h->next) {
        int padded = (h->length + 3) & ~3;
        p[0] = static_cast<unsigned char>(h->family);
        p[1] = 0;
        uint16_t len16 = static_cast<uint16_t>(h->length);
        memcpy(p + 2, &len16, 2);
        // Clears the whole padded area first, so that padding bytes carry no old heap contents to
        // the client.
        memset(p + 4, 0, static_cast<size_t>(padded));
        memcpy(p + 4, h->address, static_cast<size_t>(h->length));
        p += 4 + padded;
    }
    *data = out;
    return Success;
}

int ChangeAccessControl(ClientPtr client, int enabled)
{
    if (!mayChangeList(client))
        return BadAccess;
    accessControlOn = enabled;
    return Success;
}

int AccessControlEnabled(void)
{
    return accessControlOn;
}

void AddLocalHosts(void)
{
    for (HostEntry *self = selfHostList; self; self = self->next)
        AddValidHost(self->family, self->address, static_cast<unsigned int>(self->length));
}

void EnableLocalHost(void)
{
    // With XDMCP in use, a missing or empty authority file does not open the server to local
    // clients.
    if (!xdmcpInUse) {
        localHostAllowed = 1;
        AddLocalHosts();
    }
}

void RemoveLocalHosts(void)
{
    localHostAllowed = 0;
    // Goes through RemoveHost as the server. The loop walks the server's own list while records
    // leave the access list, so its next pointers stay valid.
    for (HostEntry *self = selfHostList; self; self = self->next)
        RemoveHost(nullptr, self->family, static_cast<unsigned int>(self->length), self->address);
}

void UseXdmcpAccessRules(void)
{
    xdmcpInUse = 1;
    localHostAllowed = 0;
}

} // extern "C"
