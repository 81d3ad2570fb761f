// The millisecond clock and the wait loop's time-out helper.
#include <sys/time.h>

#include "vantor/os.h"

// Gives wall-clock milliseconds and shortens select time-outs to a wanted delay.
extern "C" unsigned long GetTimeInMillis(void)
{
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    return static_cast<unsigned long>(tv.tv_sec) * 1000UL + static_cast<unsigned long>(tv.tv_usec) / 1000UL;
}

extern "C" void AdjustWaitForDelay(struct timeval **timeout, unsigned long delay)
{
    // Static because *timeout still points here after the return; the next call that starts from
    // null overwrites it.
    static struct timeval delayTime;
    if (!*timeout) {
        delayTime.tv_sec = static_cast<time_t>(delay / 1000);
        delayTime.tv_usec = static_cast<suseconds_t>((delay % 1000) * 1000);
        *timeout = &delayTime;
        return;
    }
    struct timeval *tv = *timeout;
    unsigned long current = static_cast<unsigned long>(tv->tv_sec) * 1000UL + static_cast<unsigned long>(tv->tv_usec) / 1000UL;
    // Only ever shortens: with 2000 ms waiting, 1500 gives 1 s and 500000 us, while 3000 changes
    // nothing.
    if (delay < current) {
        tv->tv_sec = static_cast<time_t>(delay / 1000);
        tv->tv_usec = static_cast<suseconds_t>((delay % 1000) * 1000);
    }
}
