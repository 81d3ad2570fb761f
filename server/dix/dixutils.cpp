// Server time, save sets, the window and drawable lookups of request
// handlers, serial numbers and the no-op slot fillers.
#include "dix/dix_os.h"
#include "dix/stubs.h"
#include "vantor/drawable.h"
#include "vantor/hooks.h"
#include "vantor/os.h"
#include "vantor/resource.h"
#include "vantor/window.h"

extern "C" {
// The server's clock that the functions below read and move on. months counts the wraps of the
// 32-bit millisecond value, so two stamps stay in order across a wrap.
TimeStamp currentTime = {0, 0};
uint32_t globalSerialNumber = 0;
}

namespace {

// Half the range of a 32-bit millisecond count. A client time further than this from the clock is
// taken to lie beyond a wrap.
constexpr uint32_t HALFMONTH = 1U << 31;

// A null pointer in either slot counts as no input, so this may be called before the pair is
// installed.
bool InputPending()
{
    return checkForInput[0] && checkForInput[1] && *checkForInput[0] != *checkForInput[1];
}

// The clock now, counting a wrap of the milliseconds as a new month.
TimeStamp SystemTime()
{
    TimeStamp systime;
    systime.months = currentTime.months;
    systime.milliseconds = static_cast<uint32_t>(GetTimeInMillis());
    // With currentTime at month 3 and 4294967290 ms, a clock reading of 5 is smaller and gives
    // month 4, 5 ms.
    if (systime.milliseconds < currentTime.milliseconds)
        systime.months++;
    return systime;
}

} // namespace

extern "C" {

int CompareTimeStamps(TimeStamp a, TimeStamp b)
{
    if (a.months < b.months)
        return EARLIER;
    if (a.months > b.months)
        return LATER;
    if (a.milliseconds < b.milliseconds)
        return EARLIER;
    if (a.milliseconds > b.milliseconds)
        return LATER;
    return SAMETIME;
}

TimeStamp ClientTimeToServerTime(uint32_t c)
{
    if (c == CurrentTime)
        return currentTime;
    TimeStamp ts;
    ts.months = currentTime.months;
    ts.milliseconds = c;
    // A client sends no month, so the nearest one is chosen. With the clock at month 5 and 100 ms,
    // c = 4294967000 is more than half the range ahead and becomes month 4; c = 200 stays in month
    // 5.
    if (c > currentTime.milliseconds) {
        if (c - currentTime.milliseconds > HALFMONTH)
            ts.months -= 1;
    } else if (c < currentTime.milliseconds) {
        if (currentTime.milliseconds - c > HALFMONTH)
            ts.months += 1;
    }
    return ts;
}

void UpdateCurrentTime(void)
{
    // The clock is read before input is processed. If an event then moves currentTime past this
    // reading, the comparison below keeps the time from going backwards.
    TimeStamp systime = SystemTime();
    // Input events may advance currentTime.
    if (InputPending())
        ProcessInputEvents();
    if (CompareTimeStamps(systime, currentTime) == LATER)
        currentTime = systime;
}

void UpdateCurrentTimeIf(void)
{
    TimeStamp systime = SystemTime();
    // Input is not processed here, so while some is pending currentTime stays as it is and does
    // not run ahead of the waiting events.
    if (!InputPending())
        currentTime = systime;
}

int AlterSaveSetForClient(ClientRecord *client, WindowRecord *pWin, unsigned int mode)
{
    int numnow = client->numSaved;
    int j = 0;
    // j ends at the window's index, or at numnow when it is absent. Inserting a present window and
    // deleting an absent one both succeed without a change.
    while (j < numnow && client->saveSet[j] != pWin)
        j++;
    if (mode == SetModeInsert) {
        if (j < numnow)
            return Success;
        auto **grown = static_cast<WindowRecord **>(
            Xrealloc(client->saveSet, (numnow + 1) * static_cast<long>(sizeof(WindowRecord *))));
        // On failure the old array and its count are still in the record, so the save set stays
        // usable.
        if (!grown)
            return BadAlloc;
        grown[numnow] = pWin;
        client->saveSet = grown;
        client->numSaved = numnow + 1;
        return Success;
    }
    if (mode == SetModeDelete && j < numnow) {
        for (; j < numnow - 1; j++)
            client->saveSet[j] = client->saveSet[j + 1];
        numnow--;
        if (numnow) {
            auto **shrunk = static_cast<WindowRecord **>(
                Xrealloc(client->saveSet, numnow * static_cast<long>(sizeof(WindowRecord *))));
            // A failed shrink is no error: the old, larger block already holds the moved entries,
            // and numSaved limits what is read.
            if (shrunk)
                client->saveSet = shrunk;
        } else {
            Xfree(client->saveSet);
            client->saveSet = nullptr;
        }
        client->numSaved = numnow;
    }
    return Success;
}

void DeleteWindowFromAnySaveSet(WindowRecord *pWin)
{
    for (int i = 0; i < currentMaxClients; i++) {
        ClientRecord *client = clients[i];
        if (client && client->numSaved)
            AlterSaveSetForClient(client, pWin, SetModeDelete);
    }
}

WindowRecord *SecurityLookupWindow(XID rid, ClientRecord *client, uint32_t accessMode)
{
    // Set ahead of the lookup so that a caller returning an error after a null result reports this
    // ID.
    client->errorValue = rid;
    if (rid == None)
        return nullptr;
    // Untrusted clients skip the cache, so their access mode is passed to the resource lookup
    // every time.
    if (client->trustLevel != XSecurityClientTrusted)
        return static_cast<WindowRecord *>(SecurityLookupIDByType(client, rid, RT_WINDOW, accessMode));
    if (client->lastDrawable && client->lastDrawableID == rid) {
        if (client->lastDrawable->type == DRAWABLE_PIXMAP)
            return nullptr;
        // This cast needs the drawable header to be the first member of WindowRecord.
        return reinterpret_cast<WindowRecord *>(client->lastDrawable);
    }
    auto *pWin = static_cast<WindowRecord *>(SecurityLookupIDByType(client, rid, RT_WINDOW, accessMode));
    if (pWin) {
        client->lastDrawable = &pWin->drawable;
        client->lastDrawableID = rid;
        // The cached GC was paired with the previous drawable. Clearing it makes the next drawing
        // request look up and check a new pair.
        client->lastGC = nullptr;
        client->lastGCID = None;
    }
    return pWin;
}

WindowRecord *LookupWindow(XID rid, ClientRecord *client)
{
    return SecurityLookupWindow(rid, client, 0);
}

DrawableHeader *SecurityLookupDrawable(XID rid, ClientRecord *client, uint32_t accessMode)
{
    if (rid == None)
        return nullptr;
    DrawableHeader *pDraw;
    if (client->trustLevel == XSecurityClientTrusted && client->lastDrawable && client->lastDrawableID == rid)
        pDraw = client->lastDrawable;
    else
        pDraw = static_cast<DrawableHeader *>(SecurityLookupIDByClass(client, rid, RC_DRAWABLE, accessMode));
    // An input-only window is no drawable, whichever way it was found.
    if (pDraw && pDraw->type == UNDRAWABLE_WINDOW)
        return nullptr;
    return pDraw;
}

DrawableHeader *LookupDrawable(XID rid, ClientRecord *client)
{
    return SecurityLookupDrawable(rid, client, 0);
}

void CopyISOLatin1Lowered(unsigned char *dest, const unsigned char *source, int length)
{
    for (int i = 0; i < length; i++) {
        unsigned char c = source[i];
        // The upper-case ranges lie 32 below their lower-case forms, so 0xC9 becomes 0xE9. The gap
        // at 0xD7 is the multiplication sign, which has no case.
        if ((c >= 'A' && c <= 'Z') || (c >= 0xC0 && c <= 0xD6) || (c >= 0xD8 && c <= 0xDE))
            c = static_cast<unsigned char>(c + 32);
        dest[i] = c;
    }
    // dest needs length + 1 bytes; a zero or negative length still writes the terminator at
    // dest[0].
    dest[length > 0 ? length : 0] = '\0';
}

void NoopDDA(void)
{
}

int NoopDDA_FALSE(void)
{
    return FALSE;
}

int NoopDDA_TRUE(void)
{
    return TRUE;
}

} // extern "C"
