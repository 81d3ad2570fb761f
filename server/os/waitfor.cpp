// WaitForSomething: the one place where the server blocks.
#include <errno.h>
#include <string.h>
#include <sys/select.h>

#include "dix/dix_os.h"
#include "os/osapi.h"
#include "os/osdep.h"
#include "vantor/os.h"
#include "dix/globals.h"

namespace {

// Waits longer than this are cut; a time-out is never negative.
constexpr int32_t kLongestWait = 0x7FFFFFFF;

void toFdSet(const FdSet &in, fd_set *out)
{
    // Clears the descriptors beyond the 256 that the copy fills.
    FD_ZERO(out);
    static_assert(sizeof(fd_set) >= sizeof in.bits);
    memcpy(out, in.bits, sizeof in.bits);
}

void fromFdSet(const fd_set *in, FdSet &out)
{
    memcpy(out.bits, in, sizeof out.bits);
}

void setWait(struct timeval &tv, int32_t ms)
{
    // select refuses a negative time-out, so an overdue time becomes an immediate poll. 1500 ms
    // gives 1 s and 500000 us.
    if (ms < 0)
        ms = 0;
    tv.tv_sec = ms / 1000;
    tv.tv_usec = (ms % 1000) * 1000;
}

bool inputPending()
{
    // Two pointers that may be unset; differing values behind them mean that device input is
    // waiting.
    return checkForInput[0] && checkForInput[1] && *checkForInput[0] != *checkForInput[1];
}

// Screen saver and display power (step 5); may shorten the wait.
void screenSaverAndPower(uint32_t now, struct timeval &waitTime, struct timeval *&wt)
{
    bool dpmsActive = DPMSControlOn && (DPMSStandbyTimeout || DPMSSuspendTimeout || DPMSOffTimeout);
    if (!ScreenSaverTime && !dpmsActive)
        return;
    // Unsigned subtraction keeps the idle time right across the clock's wrap.
    uint32_t idle = now - lastDeviceEventTime.milliseconds;
    TimerRecord *first = TimerFirstPending();
    int32_t timerLeft = first ? static_cast<int32_t>(first->expiry - now) : kLongestWait;
    int32_t timeout;
    if (ScreenSaverTime)
        timeout = static_cast<int32_t>(ScreenSaverTime - idle);
    else
        timeout = timerLeft;
    // These are meaningless for a setting of 0, so each use below tests the setting first.
    int32_t standbyLeft = static_cast<int32_t>(DPMSStandbyTimeout - idle);
    int32_t suspendLeft = static_cast<int32_t>(DPMSSuspendTimeout - idle);
    int32_t offLeft = static_cast<int32_t>(DPMSOffTimeout - idle);

    if (ScreenSaverTime) {
        if (timeout > 0) {
            // An event stamped after now makes idle wrap: 5 ms ahead with a saver time of 600000
            // gives 600005, which is cut back to 600000.
            if (static_cast<uint32_t>(timeout) > ScreenSaverTime)
                timeout = static_cast<int32_t>(ScreenSaverTime);
            screenSaverNext = 0;
        } else {
            int32_t sinceSave = -timeout;
            // screenSaverNext counts from the moment the saver fell due. It starts at 0, so the
            // first pass saves at once; -1 stops further passes until input resets it.
            if (sinceSave >= screenSaverNext && screenSaverNext >= 0) {
                ResetOsBuffers();
                SaveScreens(SCREEN_SAVER_ON, ScreenSaverActive);
                if (ScreenSaverInterval && DPMSPowerLevel == 0) {
                    uint32_t interval = ScreenSaverInterval;
                    // The next multiple of the interval after sinceSave: with an interval of 1000,
                    // 0 gives 1000 and 2300 gives 3000, so missed cycles are skipped rather than
                    // made up.
                    screenSaverNext = static_cast<int32_t>(
                        interval * ((static_cast<uint32_t>(sinceSave) + interval) / interval));
                } else {
                    screenSaverNext = -1;
                }
            }
            timeout = screenSaverNext - sinceSave;
        }
    } else {
        screenSaverNext = 0;
    }

    if (DPMSControlOn) {
        // A saver that is done cycling does not hold back the power-down
        // steps: their own remaining times still bound the wait.
        if (timeout <= 0)
            timeout = kLongestWait;
        const struct {
            uint32_t setting;
            int32_t left;
        } steps[] = {{DPMSStandbyTimeout, standbyLeft}, {DPMSSuspendTimeout, suspendLeft}, {DPMSOffTimeout, offLeft}};
        for (const auto &s : steps)
            if (s.setting && s.left > 0 && s.left < timeout)
                timeout = s.left;
    }

    // Only ever shortens the wait: an earlier timer keeps its own value, and kLongestWait stands
    // for no limit.
    if (timeout > 0 && timeout != kLongestWait && (!wt || timeout < timerLeft)) {
        setWait(waitTime, timeout);
        wt = &waitTime;
    }

    // The tests on the current level let power only step down here, and keep a reached level from
    // being set again. With only the off time set, the level goes from 0 straight to 3.
    if (DPMSControlOn) {
        if (DPMSStandbyTimeout && standbyLeft <= 0 && DPMSPowerLevel == 0)
            DPMSSet(1);
        if (DPMSSuspendTimeout && suspendLeft <= 0 && DPMSPowerLevel <= 1)
            DPMSSet(2);
        if (DPMSOffTimeout && offLeft <= 0 && DPMSPowerLevel <= 2)
            DPMSSet(3);
    }
}

// Lists only the clients of the highest priority found. Each descriptor below MAXCLIENTS adds at
// most one entry, so ready cannot overflow.
int buildReadyList(const FdSet &readable, int *ready)
{
    int count = 0;
    int highest = 0;
    for (int w = 0; w < FD_SET_WORDS; w++) {
        uint32_t bits = readable.bits[w];
        while (bits) {
            int bit = __builtin_ctz(bits);
            // Clears the lowest set bit, so the loop runs once for each descriptor in the word.
            bits &= bits - 1;
            int fd = w * 32 + bit;
            if (fd >= MAXCLIENTS)
                continue;
            int index = ConnectionTranslation[fd];
            ClientPtr client = index ? clients[index] : nullptr;
            if (!client)
                continue;
            int priority = client->priority;
            // A higher priority discards what was gathered: priorities 0, 0, 5, 5 leave only the
            // last two. The count test lets a negative priority start the list.
            if (count == 0 || priority > highest) {
                ready[0] = index;
                count = 1;
                highest = priority;
            } else if (priority == highest) {
                ready[count++] = index;
            }
        }
    }
    return count;
}

} // namespace

extern "C" {

int32_t screenSaverNext = 0;

// Each round runs queued work, returns at once if input is already buffered, runs due timers,
// works out the wait, and blocks in select between the block and wakeup handlers. Client or device
// input ends the loop; other wake-ups start a new round unless an exception, signalled device
// input or the loss of all clients makes it return 0.
int WaitForSomething(int *ready)
{
    FdSet readable;
    FdSetClear(&readable);
    FdSet writable;
    FdSetClear(&writable);

    for (;;) {
        if (workQueue)
            ProcessWorkQueue();
        // Requests already read into a buffer would not make select report the descriptor, so they
        // must be served before blocking.
        if (!FdSetEmpty(&ClientsWithInput)) {
            readable = ClientsWithInput;
            break;
        }

        // The clock is read only if something below uses it; otherwise now stays 0 unused.
        uint32_t now = 0;
        if (ScreenSaverTime || DPMSControlOn || TimerFirstPending())
            now = osWaitSeam.now();

        struct timeval waitTime;
        struct timeval *wt = nullptr;
        if (TimerFirstPending()) {
            TimerRunDue(now);
            if (TimerRecord *first = TimerFirstPending()) {
                setWait(waitTime, static_cast<int32_t>(first->expiry - now));
                wt = &waitTime;
            }
        }
        screenSaverAndPower(now, waitTime, wt);

        // A copy, since the handlers and select change the mask while AllSockets must stay whole.
        LastSelectMask = AllSockets;
        BlockHandler(&wt, &LastSelectMask);
        // Output must leave before the server sleeps, or clients could wait for replies still held
        // in buffers.
        if (NewOutputPending)
            FlushAllOutput();
        // Pushed clients that are ignored or shut out by a grab keep the
        // computed wait, so timers still run while they wait.

        int result;
        int selectErrno = 0;
        // Skips the blocking but still runs the wakeup handler, which pairs with the block handler
        // above; the function then returns 0.
        if (dispatchException) {
            result = -1;
        } else {
            if (wt) {
                // A block handler may have left a value select refuses.
                if (wt->tv_sec < 0 || wt->tv_usec < 0) {
                    wt->tv_sec = 0;
                    wt->tv_usec = 0;
                } else if (wt->tv_usec >= 1000000) {
                    // Carries whole seconds over: 2500000 us becomes 2 s more and 500000 us.
                    wt->tv_sec += wt->tv_usec / 1000000;
                    wt->tv_usec %= 1000000;
                }
            }
            fd_set readFds;
            toFdSet(LastSelectMask, &readFds);
            if (AnyClientsWriteBlocked) {
                fd_set writeFds;
                toFdSet(ClientsWriteBlocked, &writeFds);
                result = osWaitSeam.select(SELECT_FD_COUNT, &readFds, &writeFds, nullptr, wt);
                // Saved at once, because the wakeup handler may change errno before it is
                // examined.
                selectErrno = errno;
                fromFdSet(&writeFds, writable);
            } else {
                result = osWaitSeam.select(SELECT_FD_COUNT, &readFds, nullptr, nullptr, wt);
                selectErrno = errno;
                FdSetClear(&writable);
            }
            fromFdSet(&readFds, LastSelectMask);
            // After a time-out or an error the sets name no usable descriptors; after an error
            // they may still hold what was asked for.
            if (result <= 0) {
                FdSetClear(&LastSelectMask);
                FdSetClear(&writable);
            }
        }
        // Pushed input lies in memory, where select cannot see it.
        FdSetOr(&LastSelectMask, &LastSelectMask, &PushedInputClients);
        WakeupHandler(result, &LastSelectMask);

        if (result > 0) {
            if (AnyClientsWriteBlocked && !FdSetEmpty(&writable)) {
                // Writable clients move from blocked to pending, so a later flush retries their
                // output.
                NewOutputPending = 1;
                FdSetOr(&OutputPending, &OutputPending, &writable);
                FdSetAndNot(&ClientsWriteBlocked, &ClientsWriteBlocked, &writable);
                if (FdSetEmpty(&ClientsWriteBlocked))
                    AnyClientsWriteBlocked = 0;
            }
            FdSet devices;
            FdSetAnd(&devices, &LastSelectMask, &EnabledDevices);
            FdSetAnd(&readable, &LastSelectMask, &AllClients);
            // Accepting is left to the work queue. The mask is passed by address and must stay
            // unchanged until then; the queue runs at the top of the loop, before the mask is
            // refilled. Only listening descriptors 0 to 31 are tested.
            if (LastSelectMask.bits[0] & WellKnownConnections.bits[0])
                QueueWorkProc(EstablishNewConnections, nullptr, &LastSelectMask);
            if (!FdSetEmpty(&devices) && DPMSPowerLevel)
                DPMSSet(0);
            if (!FdSetEmpty(&devices) || !FdSetEmpty(&readable))
                break;
            // Only a new connection or a writable client woke the loop, so another round handles
            // the queue and the flush.
            continue;
        }

        if (dispatchException)
            return 0;
        FdSetClear(&writable);
        if (result < 0) {
            // A descriptor in the mask is no longer open, so the connections are checked before
            // select is tried again.
            if (selectErrno == EBADF) {
                CheckConnections();
                if (FdSetEmpty(&AllClients))
                    return 0;
            } else if (selectErrno == EINVAL) {
                FatalError("WaitForSomething(): select: errno=%d\n", selectErrno);
            } else if (selectErrno != EINTR) {
                ErrorF("WaitForSomething(): select: errno=%d\n", selectErrno);
            }
        }
        // Reads the clock again, since select may have slept past the earlier time.
        if (TimerFirstPending())
            TimerRunDue(osWaitSeam.now());
        if (inputPending()) {
            if (DPMSPowerLevel)
                DPMSSet(0);
            return 0;
        }
    }

    return buildReadyList(readable, ready);
}

} // extern "C"
