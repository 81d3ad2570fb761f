// Operations of the operating-system layer that the protocol core, the
// extensions and the device layer call: timers, the wait loop, connections,
// client I/O, host access and authorization.
#pragma once

#include <stdint.h>
#include <sys/select.h>
#include <sys/time.h>

#include "dix/client.h"

#ifdef __cplusplus
extern "C" {
#endif

// ---- Timers and the wait loop ----

typedef struct _TimerRecord TimerRecord;
// Result 0 leaves the timer idle; r re-arms it r milliseconds from the re-arm.
typedef uint32_t (*TimerCallback)(TimerRecord *timer, uint32_t now, void *arg);

struct _TimerRecord {
    TimerRecord *next;      // next pending timer; null at the end and while idle
    uint32_t expiry;        // absolute, in GetTimeInMillis milliseconds
    TimerCallback callback;
    void *arg;
};

enum { TimerAbsolute = 1, TimerForceOld = 2 };

// Longest relative time accepted; longer ones are cut to it, so that every
// pending expiry lies less than 2^31 ms ahead and signed differences order
// the list across the clock's wrap.
enum : uint32_t { TimerMaxRelative = 0x7FFFFFFFu };

TimerRecord *TimerSet(TimerRecord *timer, int flags, uint32_t millis, TimerCallback callback, void *arg);
void TimerCheck(void);
int TimerForce(TimerRecord *timer);
void TimerCancel(TimerRecord *timer);
void TimerFree(TimerRecord *timer);
void TimerInit(void);
// The first pending timer, null when none is pending.
TimerRecord *TimerFirstPending(void);
// Runs every pending timer due at now, each with that same time.
void TimerRunDue(uint32_t now);

// Fills ready (room for MAXCLIENTS) with the indices of the clients that
// have requests to read; returns their number (0 when only device input or
// a pending exception woke the loop).
int WaitForSomething(int *ready);

// Screen saver state: 0 while not saved, -1 when no further cycle is due.
extern int32_t screenSaverNext;

// The clock and select that the wait loop, the timers and the connection
// time-out use; tests replace them.
typedef struct {
    uint32_t (*now)(void);
    int (*select)(int nfds, fd_set *readfds, fd_set *writefds, fd_set *exceptfds, struct timeval *timeout);
} OsWaitSeam;
extern OsWaitSeam osWaitSeam;

// Display-power data the wait loop reads (owned by the display-power code).
extern uint8_t DPMSControlOn;
extern uint32_t DPMSStandbyTimeout;
extern uint32_t DPMSSuspendTimeout;
extern uint32_t DPMSOffTimeout;
extern uint16_t DPMSPowerLevel;

// ---- Connections ----

void CreateWellKnownSockets(void);
void ResetWellKnownSockets(void);
// Null when admitted, else the reason text.
const char *ClientAuthorized(ClientPtr client, unsigned int nameLength, const char *name,
                             unsigned int dataLength, const char *data);
void CloseDownConnection(ClientPtr client);
void OnlyListenToOneClient(ClientPtr client);
void ListenToAllClients(void);
void IgnoreClient(ClientPtr client);
void AttendClient(ClientPtr client);
void MakeClientGrabImpervious(ClientPtr client);
void MakeClientGrabPervious(ClientPtr client);
void AddEnabledDevice(int fd);
void RemoveEnabledDevice(int fd);
uint32_t ClientAuthorizationId(ClientPtr client);
int ClientFileDescriptor(ClientPtr client);
ClientPtr AllocProxyClientConnection(ClientPtr proxyClient, struct _LbxProxy *proxy);
void SwitchClientProxy(ClientPtr client, struct _LbxProxy *proxy);

// ---- Client I/O ----

int ReadRequestFromClient(ClientPtr client);
int InsertFakeRequest(ClientPtr client, const char *data, int count);
void ResetCurrentRequest(ClientPtr client);
int PushClientInputBuffer(ClientPtr client, char *storage, int length, uint32_t tag);
int WriteToClient(ClientPtr client, int count, const void *bytes);
void FlushAllOutput(void);
void SetCriticalOutputPending(void);
void FlushIfCriticalOutputPending(void);

// ---- Host access ----

enum {
    FamilyInternetHost = 0,
    FamilyDECnetHost = 1,
    FamilyChaosHost = 2,
    FamilyLocalHostEntry = 252,
    FamilyLocalConnection = 256,
    FamilyUnknown = -1,
};

void DefineSelf(int fd);
void ResetHosts(const char *display);
int InvalidHost(const void *saddr, int len);
int AddHost(ClientPtr client, int family, unsigned int length, const void *address);
int RemoveHost(ClientPtr client, int family, unsigned int length, const void *address);
int GetHosts(void **data, int *count, int *length, uint8_t *enabled);
int ChangeAccessControl(ClientPtr client, int enabled);
int AccessControlEnabled(void);
void AddLocalHosts(void);
void EnableLocalHost(void);
void RemoveLocalHosts(void);
void UseXdmcpAccessRules(void);
void AugmentSelf(const void *saddr, int len);
int AddressFamilyOf(const void *saddr, int *len, const void **addr);
int CheckHostAddress(int family, const void *address, unsigned int length);
int AddValidHost(int family, const void *address, unsigned int length);

extern int accessControlDisabled;
extern int xdmcpInUse;

// ---- Authorization ----

void InitAuthorization(const char *fileName);
int LoadAuthorization(void);
void RegisterAuthorizations(void);
XID CheckAuthorization(unsigned int nameLength, const char *name, unsigned int dataLength,
                       const char *data, ClientPtr client, const char **reason);
void ResetAuthorization(void);
int AddAuthorization(unsigned int nameLength, const char *name, unsigned int dataLength, char *data);
XID GenerateAuthorization(unsigned int nameLength, const char *name, unsigned int dataLength,
                          const char *data, unsigned int *dataLengthReturn, char **dataReturn);
XID AuthorizationToID(unsigned short nameLength, const char *name, unsigned short dataLength, const char *data);
int AuthorizationFromID(XID id, unsigned short *nameLength, const char **name,
                        unsigned short *dataLength, const char **data);
int RemoveAuthorization(unsigned short nameLength, const char *name, unsigned short dataLength, const char *data);
void XdmAuthenticationSetKey(const char *text, int length);

#ifdef __cplusplus
}
#endif
