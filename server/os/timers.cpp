// The server's timer list. Times are GetTimeInMillis milliseconds, which
// wrap every 2^32 ms: expiry times are compared by their signed difference,
// and relative times are cut to TimerMaxRelative so that this stays sound.
#include <sys/select.h>

#include "os/osapi.h"
#include "vantor/os.h"

namespace {

uint32_t realNow()
{
    return static_cast<uint32_t>(GetTimeInMillis());
}

TimerRecord *timers = nullptr;

// True when time a is at or before time b.
inline bool notAfter(uint32_t a, uint32_t b)
{
    return static_cast<int32_t>(a - b) <= 0;
}

void unlink(TimerRecord *timer)
{
    for (TimerRecord **prev = &timers; *prev; prev = &(*prev)->next) {
        if (*prev == timer) {
            *prev = timer->next;
            timer->next = nullptr;
            return;
        }
    }
}

bool pending(TimerRecord *timer)
{
    for (TimerRecord *t = timers; t; t = t->next)
        if (t == timer)
            return true;
    return false;
}

void insert(TimerRecord *timer)
{
    TimerRecord **prev = &timers;
    while (*prev && !notAfter(timer->expiry, (*prev)->expiry))
        prev = &(*prev)->next;
    timer->next = *prev;
    *prev = timer;
}

// The timer is already out of the list, so the callback may arm, cancel or
// free any timer, its own included.
void runTimer(TimerRecord *timer, uint32_t now)
{
    unlink(timer);
    uint32_t rearm = timer->callback(timer, now, timer->arg);
    if (rearm)
        TimerSet(timer, 0, rearm, timer->callback, timer->arg);
}

} // namespace

extern "C" {

constinit OsWaitSeam osWaitSeam = {
    .now = realNow,
    .select = ::select,
};

TimerRecord *TimerFirstPending(void)
{
    return timers;
}

TimerRecord *TimerSet(TimerRecord *timer, int flags, uint32_t millis, TimerCallback callback, void *arg)
{
    uint32_t now = osWaitSeam.now();
    if (!timer) {
        timer = static_cast<TimerRecord *>(Xalloc(sizeof(TimerRecord)));
        if (!timer)
            return nullptr;
        timer->next = nullptr;
    } else if (pending(timer)) {
        unlink(timer);
        if (flags & TimerForceOld)
            timer->callback(timer, now, timer->arg);
    }
    if (millis == 0)
        return timer;
    if (!(flags & TimerAbsolute)) {
        if (millis > TimerMaxRelative)
            millis = TimerMaxRelative;
        millis += now;
    }
    timer->expiry = millis;
    timer->callback = callback;
    timer->arg = arg;
    if (notAfter(millis, now)) {
        timer->next = nullptr;
        uint32_t rearm = callback(timer, now, arg);
        if (!rearm)
            return timer;
        if (rearm > TimerMaxRelative)
            rearm = TimerMaxRelative;
        timer->expiry = now + rearm;
        // The callback may have armed its own timer meanwhile.
        unlink(timer);
    }
    insert(timer);
    return timer;
}

void TimerRunDue(uint32_t now)
{
    while (timers && notAfter(timers->expiry, now))
        runTimer(timers, now);
}

void TimerCheck(void)
{
    TimerRunDue(osWaitSeam.now());
}

int TimerForce(TimerRecord *timer)
{
    if (!timer || !pending(timer))
        return 0;
    runTimer(timer, osWaitSeam.now());
    return 1;
}

void TimerCancel(TimerRecord *timer)
{
    if (timer)
        unlink(timer);
}

void TimerFree(TimerRecord *timer)
{
    if (!timer)
        return;
    unlink(timer);
    Xfree(timer);
}

void TimerInit(void)
{
    while (TimerRecord *t = timers) {
        timers = t->next;
        Xfree(t);
    }
}

} // extern "C"
