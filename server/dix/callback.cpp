// Callback lists and the manager that deletes every list at a server reset.
#include "vantor/hooks.h"
#include "vantor/os.h"

extern "C" {
// Keeps lists of procedures to be called with their own data and the caller's. A list comes into
// being at the first AddCallback, carries its own table of operations, and is recorded by the
// address of its pointer so that InitCallbackManager can delete it later. Changes made while a
// list is being called are the delicate part: inCallback counts the nested calls, deletions are
// merely marked during them, and the outermost call carries them out.
CallbackListPtr ClientStateCallback = nullptr;
CallbackListPtr ServerGrabCallback = nullptr;
CallbackListPtr EventCallback = nullptr;
CallbackListPtr DeviceEventCallback = nullptr;
CallbackListPtr ReplyCallback = nullptr;
CallbackListPtr FlushCallback = nullptr;
CallbackListPtr SkippedRequestsCallback = nullptr;
}

namespace {

// The addresses of the list pointers of every list created; null slots are free.
CallbackListPtr **listsToCleanup = nullptr;
int numCallbackListsToCleanup = 0;

// Puts the entry at the head, so the latest addition runs first, and an entry added while the list
// is being called is not reached by that call. The same pair may be added twice and then runs
// twice.
int DefaultAddCallback(CallbackListPtr *pcbl, CallbackProcPtr callback, void *data)
{
    auto *cb = static_cast<CallbackRec *>(Xalloc(sizeof(CallbackRec)));
    if (!cb)
        return FALSE;
    cb->proc = callback;
    cb->data = data;
    cb->deleted = FALSE;
    cb->next = (*pcbl)->list;
    (*pcbl)->list = cb;
    return TRUE;
}

int DefaultDeleteCallback(CallbackListPtr *pcbl, CallbackProcPtr callback, void *data)
{
    CallbackListPtr cbl = *pcbl;
    CallbackRec **prev = &cbl->list;
    for (CallbackRec *cb = cbl->list; cb; prev = &cb->next, cb = cb->next) {
        if (cb->deleted || cb->proc != callback || cb->data != data)
            continue;
        // A running DefaultCallCallbacks still reads this entry's next link after the procedure
        // returns, so the entry may be unlinked and freed at once only when no call is in
        // progress.
        if (cbl->inCallback) {
            cb->deleted = TRUE;
            cbl->numDeleted++;
        } else {
            *prev = cb->next;
            Xfree(cb);
        }
        return TRUE;
    }
    return FALSE;
}

void DefaultDeleteCallbackList(CallbackListPtr *pcbl)
{
    CallbackListPtr cbl = *pcbl;
    // During a call the list is left in place with its mark; DefaultCallCallbacks comes back here
    // once inCallback has dropped to zero.
    if (cbl->inCallback) {
        cbl->deleted = TRUE;
        return;
    }
    // The slot is cleared so that InitCallbackManager does not delete the list a second time and
    // ManageList can use the slot again.
    for (int i = 0; i < numCallbackListsToCleanup; i++) {
        if (listsToCleanup[i] == pcbl) {
            listsToCleanup[i] = nullptr;
            break;
        }
    }
    CallbackRec *next;
    for (CallbackRec *cb = cbl->list; cb; cb = next) {
        next = cb->next;
        Xfree(cb);
    }
    Xfree(cbl);
    *pcbl = nullptr;
}

void DefaultCallCallbacks(CallbackListPtr *pcbl, void *callData)
{
    CallbackListPtr cbl = *pcbl;
    cbl->inCallback++;
    // Entries marked deleted during this call still run in it.
    for (CallbackRec *cb = cbl->list; cb; cb = cb->next)
        cb->proc(pcbl, cb->data, callData);
    // A nested call on the same list brings inCallback to 2; the inner one leaves with 1 and
    // touches nothing, because the outer loop still holds a pointer into the list.
    if (--cbl->inCallback)
        return;
    // A deleted list frees its entries along with itself, so the sweep below must not run after
    // it.
    if (cbl->deleted) {
        DefaultDeleteCallbackList(pcbl);
        return;
    }
    if (cbl->numDeleted) {
        CallbackRec **prev = &cbl->list;
        while (CallbackRec *cb = *prev) {
            if (cb->deleted) {
                *prev = cb->next;
                Xfree(cb);
            } else {
                prev = &cb->next;
            }
        }
        cbl->numDeleted = 0;
    }
}

constinit const CallbackFuncsRec DefaultCbFuncs = {
    .AddCallback = DefaultAddCallback,
    .DeleteCallback = DefaultDeleteCallback,
    .CallCallbacks = DefaultCallCallbacks,
    .DeleteCallbackList = DefaultDeleteCallbackList,
};

// Remembers the list pointer's address; FALSE when the manager cannot grow.
bool ManageList(CallbackListPtr *pcbl)
{
    for (int i = 0; i < numCallbackListsToCleanup; i++) {
        if (!listsToCleanup[i]) {
            listsToCleanup[i] = pcbl;
            return true;
        }
    }
    auto **grown = static_cast<CallbackListPtr **>(
        Xrealloc(listsToCleanup, (numCallbackListsToCleanup + 1) * static_cast<long>(sizeof(CallbackListPtr *))));
    if (!grown)
        return false;
    listsToCleanup = grown;
    listsToCleanup[numCallbackListsToCleanup++] = pcbl;
    return true;
}

} // namespace

extern "C" {

// The address pcbl is remembered, so the pointer variable itself has to stay in place as long as
// the list exists. It is written last: on failure the caller's pointer keeps its old value.
int CreateCallbackList(CallbackListPtr *pcbl, const CallbackFuncsRec *cbfuncs)
{
    if (!pcbl)
        return FALSE;
    auto *cbl = static_cast<CallbackListPtr>(Xalloc(sizeof(struct _CallbackList)));
    if (!cbl)
        return FALSE;
    cbl->funcs = cbfuncs ? *cbfuncs : DefaultCbFuncs;
    cbl->inCallback = 0;
    cbl->deleted = FALSE;
    cbl->numDeleted = 0;
    cbl->list = nullptr;
    if (!ManageList(pcbl)) {
        Xfree(cbl);
        return FALSE;
    }
    *pcbl = cbl;
    return TRUE;
}

int AddCallback(CallbackListPtr *pcbl, CallbackProcPtr callback, void *data)
{
    if (!pcbl)
        return FALSE;
    if (!*pcbl && !CreateCallbackList(pcbl, nullptr))
        return FALSE;
    return (*pcbl)->funcs.AddCallback(pcbl, callback, data);
}

int DeleteCallback(CallbackListPtr *pcbl, CallbackProcPtr callback, void *data)
{
    if (!pcbl || !*pcbl)
        return FALSE;
    return (*pcbl)->funcs.DeleteCallback(pcbl, callback, data);
}

void RunCallbackList(CallbackListPtr *pcbl, void *callData)
{
    if (!pcbl || !*pcbl)
        return;
    (*pcbl)->funcs.CallCallbacks(pcbl, callData);
}

void CallCallbacks(CallbackListPtr *pcbl, void *callData)
{
    RunCallbackList(pcbl, callData);
}

void DeleteCallbackList(CallbackListPtr *pcbl)
{
    if (!pcbl || !*pcbl)
        return;
    (*pcbl)->funcs.DeleteCallbackList(pcbl);
}

void InitCallbackManager(void)
{
    // Deleting a list may clear its slot but neither moves the array nor lowers the count, so the
    // loop can go on by index.
    for (int i = 0; i < numCallbackListsToCleanup; i++) {
        if (listsToCleanup[i])
            DeleteCallbackList(listsToCleanup[i]);
    }
    Xfree(listsToCleanup);
    listsToCleanup = nullptr;
    numCallbackListsToCleanup = 0;
}

} // extern "C"
