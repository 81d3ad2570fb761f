// ListFonts and ListFontsWithInfo as restartable steps over a copy of the
// font path. Both follow aliases through the whole path (at most 20 deep),
// sleep when an element answers suspended, and end every element listing
// they started, so element state never outlives the request.
#include <string.h>

#include "dix/dispatch.h"
#include "dix/font.h"
#include "dix/request_reply.h"
#include "fonts/xfont2.h"
#include "vantor/os.h"


namespace {

// Puts the client to sleep on its listing the first time the listing has
// to wait; it is resumed through the same closure.
template <class Closure>
void sleepOnce(ClientPtr client, ClientSleepProcPtr resume, Closure *c)
{
    // The flag keeps repeated waits from calling ClientSleep again. It also tells the cleanup code
    // whether a ClientWakeup is owed, so it stays set until the closure is freed.
    if (!c->slept) {
        c->slept = TRUE;
        ClientSleep(client, resume, c);
    }
}

// Largest number of answers drained from an abandoned element listing.
constexpr int kDrainLimit = 100000;

// One search position: a counted pattern without a terminator, the index of the path element being
// asked, and that element's open listing. It is a plain value, so following an alias saves the
// whole position by assignment and restores it the same way.
struct ListCursor {
    char pattern[FontNameMax];
    int patlen;
    int current_fpe;
    // ListFonts holds this against the total of names gathered so far, while ListFontsWithInfo
    // counts it down by one per reply.
    int max_names;
    // True while privateData belongs to a listing the element still has open. It decides whether
    // to start or continue, and whether a drain is needed.
    int list_started;
    void *privateData;
};

// Everything a ListFonts request must remember across a sleep. Names collect in one record, and a
// single reply goes out at the end. While an alias is followed, saved holds the interrupted
// position and savedName the name to report for it.
struct ListFontsState {
    ClientPtr client;
    FontPathElementPtr *fpe_list;
    int num_fpes;
    FontNamesPtr names;
    ListCursor current;
    ListCursor saved;
    int haveSaved;
    char *savedName;
    int savedNameLen;
    int aliascount;
    int slept;
};

// The ListFontsWithInfo counterpart. It gathers no names, since each font is answered at once;
// reply is a buffer reused from font to font, and length is its present size in bytes.
struct LFWIState {
    ClientPtr client;
    FontPathElementPtr *fpe_list;
    int num_fpes;
    ListCursor current;
    ListCursor saved;
    int haveSaved;
    int savedNumFonts;
    char *savedName;
    int savedNameLen;
    int aliascount;
    xListFontsWithInfoReply *reply;
    int length;
    int slept;
};

// Ends an element listing left half done, so the element frees its state.
void drainAliases(ClientPtr client, FontPathElementPtr *list, int num, ListCursor &cur)
{
    // The index check matters because following an alias sets current_fpe to -1 for a moment, and
    // a finished search leaves it equal to num.
    if (!cur.list_started || cur.current_fpe < 0 || cur.current_fpe >= num)
        return;
    FontPathElementPtr fpe = list[cur.current_fpe];
    // Answers are thrown away until one is neither a font nor an alias. The bound keeps an element
    // that never stops answering from holding the server in this loop.
    for (int i = 0; i < kDrainLimit; ++i) {
        char *name, *resolved;
        int namelen, resolvedlen;
        int err = (*fpe_functions[fpe->type].list_next_font_or_alias)(client, fpe, &name, &namelen, &resolved,
                                                                     &resolvedlen, cur.privateData);
        if (err != Successful && err != FontNameAlias)
            break;
    }
    cur.list_started = FALSE;
}

// Same idea as drainAliases, for listings opened by start_list_fonts_with_info. The two are not
// interchangeable, because privateData must go back to the matching next function.
void drainInfo(ClientPtr client, FontPathElementPtr *list, int num, ListCursor &cur)
{
    if (!cur.list_started || cur.current_fpe < 0 || cur.current_fpe >= num)
        return;
    FontPathElementPtr fpe = list[cur.current_fpe];
    for (int i = 0; i < kDrainLimit; ++i) {
        char *name;
        int namelen, numFonts;
        FontInfoPtr info;
        int err = (*fpe_functions[fpe->type].list_next_font_with_info)(client, fpe, &name, &namelen, &info,
                                                                      &numFonts, cur.privateData);
        if (err != Successful && err != FontNameAlias)
            break;
    }
    cur.list_started = FALSE;
}

// For a swapped client the swap procedure does the writing, so replySwapProc must be set for the
// current request before this is called.
void writeThrough(ClientPtr client, int size, void *data)
{
    if (client->swapped)
        (*client->replySwapProc)(client, size, data);
    else
        WriteToClient(client, size, data);
}

// Runs until the request is finished or an element suspends. After a sleep it is entered again
// from the top with the same closure, so progress must live in the closure and not in locals. It
// returns TRUE in both cases, and the closure is already freed when the request has finished.
int doListFontsAndAliases(ClientPtr client, void *closure)
{
    auto *c = static_cast<ListFontsState *>(closure);
    int err = Successful;

    // A client can go away while it sleeps. The current element is told first, then the request is
    // torn down with no reply and no error.
    if (client->clientGone) {
        if (c->current.current_fpe < c->num_fpes) {
            FontPathElementPtr fpe = c->fpe_list[c->current.current_fpe];
            if (fpe_functions[fpe->type].client_died)
                (*fpe_functions[fpe->type].client_died)(client, fpe);
        }
        err = Successful;
        goto bail;
    }
    // An empty pattern asks no element and gets a reply with zero names.
    if (!c->current.patlen)
        goto finish;
    while (c->current.current_fpe < c->num_fpes) {
        FontPathElementPtr fpe = c->fpe_list[c->current.current_fpe];
        FPEFunctionsRec &f = fpe_functions[fpe->type];
        // Starting each pass from Successful lets one with an open listing skip the start call and
        // go straight to the next name.
        err = Successful;
        char *name = nullptr, *resolved = nullptr;
        int namelen = 0, resolvedlen = 0;
        // Elements without the stepwise calls add their matches to the record in one call, within
        // the room that is left. If that call suspends, the whole call is made again on resume.
        if (!f.start_list_fonts_and_aliases) {
            err = (*f.list_fonts)(client, fpe, c->current.pattern, c->current.patlen,
                                  c->current.max_names - c->names->nnames, c->names);
            if (err == Suspended) {
                sleepOnce(client, doListFontsAndAliases, c);
                return TRUE;
            }
            if (err == AllocError)
                goto bail;
            // BadFontName doubles as the mark for "this element is done" and leads to the step
            // that moves to the next one.
            err = BadFontName;
        } else {
            if (!c->current.list_started) {
                err = (*f.start_list_fonts_and_aliases)(client, fpe, c->current.pattern, c->current.patlen,
                                                        c->current.max_names - c->names->nnames,
                                                        &c->current.privateData);
                if (err == Suspended) {
                    sleepOnce(client, doListFontsAndAliases, c);
                    return TRUE;
                }
                if (err == Successful)
                    c->current.list_started = TRUE;
            }
            if (err == Successful) {
                // One name is fetched per pass. current_fpe does not change, so the loop comes
                // back to this element until it answers something else.
                err = (*f.list_next_font_or_alias)(client, fpe, &name, &namelen, &resolved, &resolvedlen,
                                                   c->current.privateData);
                if (err == Suspended) {
                    sleepOnce(client, doListFontsAndAliases, c);
                    return TRUE;
                }
                // The element has ended the listing itself, so the flag is cleared to keep the
                // drain code from calling it again with old state.
                if (err != Successful && err != FontNameAlias)
                    c->current.list_started = FALSE;
            }
            if (err == Successful) {
                // While an alias is followed, the client is given the name that matched its
                // pattern, not the name of the font the alias leads to.
                if (c->haveSaved) {
                    if (c->savedName)
                        err = xfont2_add_font_names_name(c->names, c->savedName, c->savedNameLen);
                } else {
                    err = xfont2_add_font_names_name(c->names, name, namelen);
                }
                if (err != Successful)
                    goto bail;
            } else if (err == FontNameAlias) {
                // A target that does not fit the pattern cursor is a bad name.
                if (!resolved || resolvedlen <= 0 || resolvedlen > FontNameMax) {
                    // Only this alias is dropped. The same element is asked for its next name, and
                    // its listing stays open.
                    err = Successful;
                    continue;
                }
                // Copied before the drain below, which calls the element again and may change the
                // buffer that resolved points to.
                char target[FontNameMax];
                memcpy(target, resolved, static_cast<size_t>(resolvedlen));
                if (c->haveSaved) {
                    drainAliases(client, c->fpe_list, c->num_fpes, c->current);
                    // The first alias sets the count to 20 and each further one takes 1 off, so 19
                    // more are followed and the next gives up. This is what ends a loop of aliases
                    // that name each other.
                    if (--c->aliascount <= 0) {
                        err = BadFontName;
                        goto endElement;
                    }
                } else {
                    // Only the first alias saves the position. Later ones in the chain replace
                    // current alone, so the way back leads to the client's own pattern and its
                    // still open listing.
                    c->saved = c->current;
                    c->haveSaved = TRUE;
                    Xfree(c->savedName);
                    c->savedName = static_cast<char *>(Xalloc(namelen > 0 ? namelen : 1));
                    if (c->savedName)
                        memcpy(c->savedName, name, static_cast<size_t>(namelen));
                    c->savedNameLen = namelen;
                    c->aliascount = FontAliasDepth;
                }
                memcpy(c->current.pattern, target, static_cast<size_t>(resolvedlen));
                c->current.patlen = resolvedlen;
                // One match is enough for an alias. With 3 names gathered the limit becomes 4, and
                // reaching it brings the saved position back.
                c->current.max_names = c->names->nnames + 1;
                // The target is searched from the start of the path: the BadFontName set below
                // sends control through the end-of-element step, which raises -1 to 0.
                c->current.current_fpe = -1;
                c->current.privateData = nullptr;
                c->current.list_started = FALSE;
                err = BadFontName;
            } else if (err == AllocError) {
                goto bail;
            } else {
                // Any other answer ends this element's listing.
                err = BadFontName;
            }
        }
    endElement:
        // Control gets here after every pass, but the position advances and the name limit is
        // tested only when an element is done.
        if (err == BadFontName) {
            if (c->current.list_started)
                drainAliases(client, c->fpe_list, c->num_fpes, c->current);
            c->current.list_started = FALSE;
            c->current.current_fpe++;
            err = Successful;
            // The alias search is over, either because its one name was found or because the path
            // ran out. The restored cursor still has its listing open, so the next pass takes the
            // name after the alias.
            if (c->haveSaved &&
                (c->names->nnames == c->current.max_names || c->current.current_fpe == c->num_fpes)) {
                c->haveSaved = FALSE;
                c->current = c->saved;
                // Continuing the element listing that was interrupted.
            }
            // After a restore this compares with the client's own limit again, not the alias limit
            // of one more name.
            if (c->names->nnames == c->current.max_names)
                break;
        }
    }
finish: {
    FontNamesPtr names = c->names;
    long total = 0;
    int count = 0;
    // This first pass only measures. Each name is sent behind a one-byte length, so names over 255
    // bytes are left out, and the copy pass below must skip the same ones for the sizes to agree.
    for (int i = 0; i < names->nnames; ++i) {
        if (names->length[i] > 255)
            continue;
        total += names->length[i] + 1;
        ++count;
    }
    auto *bufStart = static_cast<char *>(Xalloc(total ? total : 1));
    if (!bufStart) {
        err = AllocError;
        goto bail;
    }
    char *p = bufStart;
    for (int i = 0; i < names->nnames; ++i) {
        int n = names->length[i];
        if (n > 255)
            continue;
        *p++ = static_cast<char>(n);
        memcpy(p, names->names[i], static_cast<size_t>(n));
        p += n;
    }
    xListFontsReply reply{};
    reply.type = X_Reply;
    // Counted in 4-byte units, rounded up. Names of 5 and 10 bytes take 6 + 11 = 17 bytes, which
    // gives a length of 5 and 20 bytes sent.
    reply.length = static_cast<CARD32>((total + 3) >> 2);
    reply.nFonts = static_cast<CARD16>(count);
    reply.sequenceNumber = static_cast<CARD16>(client->sequence);
    client->replySwapProc = ReplySwapVector[X_ListFonts];
    writeThrough(client, sizeof(reply), &reply);
    // The strings go padded to the length the header gives.
    long padded = (total + 3) & ~3L;
    auto *out = static_cast<char *>(Xalloc(padded ? padded : 1));
    if (out) {
        memset(out, 0, static_cast<size_t>(padded ? padded : 1));
        memcpy(out, bufStart, static_cast<size_t>(total));
        // The strings are plain bytes, so they are written directly even to a swapped client.
        WriteToClient(client, static_cast<int>(padded), out);
        Xfree(out);
    }
    Xfree(bufStart);
}
bail:
    // Two listings can be open at once, the one for an alias target and the one it interrupted,
    // and each needs its own drain.
    if (c->current.list_started)
        drainAliases(client, c->fpe_list, c->num_fpes, c->current);
    if (c->haveSaved && c->saved.list_started)
        drainAliases(client, c->fpe_list, c->num_fpes, c->saved);
    // ListFonts has already returned or will return Success, so a failure in the step can reach
    // the client only from here.
    if (err != Successful && !client->clientGone)
        SendErrorToClient(client, X_ListFonts, 0, 0, FontToXError(err));
    if (c->slept)
        ClientWakeup(client);
    // Drops the references taken by CopyFontPath. It comes after the drains, which still call
    // through these elements.
    ReleaseFontPath(c->fpe_list, c->num_fpes);
    xfont2_free_font_names(c->names);
    Xfree(c->savedName);
    Xfree(c);
    return TRUE;
}

} // namespace

// Sends one reply per font as it is found, then a closing reply. Sleeping and resuming work as in
// doListFontsAndAliases, and the closure is likewise freed before the final return.
extern "C" int doListFontsWithInfo(ClientPtr client, void *closure)
{
    auto *c = static_cast<LFWIState *>(closure);
    int err = Successful;

    if (client->clientGone) {
        if (c->current.current_fpe < c->num_fpes) {
            FontPathElementPtr fpe = c->fpe_list[c->current.current_fpe];
            if (fpe_functions[fpe->type].client_died)
                (*fpe_functions[fpe->type].client_died)(client, fpe);
        }
        err = Successful;
        goto bail;
    }
    client->replySwapProc = ReplySwapVector[X_ListFontsWithInfo];
    // An empty pattern skips the loop, so the client gets just the closing reply.
    while (c->current.patlen && c->current.current_fpe < c->num_fpes) {
        FontPathElementPtr fpe = c->fpe_list[c->current.current_fpe];
        FPEFunctionsRec &f = fpe_functions[fpe->type];
        err = Successful;
        char *name = nullptr;
        int namelen = 0, numFonts = 0;
        FontInfoPtr pFontInfo = nullptr;
        if (!c->current.list_started) {
            err = (*f.start_list_fonts_with_info)(client, fpe, c->current.pattern, c->current.patlen,
                                                  c->current.max_names, &c->current.privateData);
            if (err == Suspended) {
                sleepOnce(client, doListFontsWithInfo, c);
                return TRUE;
            }
            if (err == Successful)
                c->current.list_started = TRUE;
        }
        if (err == Successful) {
            err = (*f.list_next_font_with_info)(client, fpe, &name, &namelen, &pFontInfo, &numFonts,
                                                c->current.privateData);
            if (err == Suspended) {
                sleepOnce(client, doListFontsWithInfo, c);
                return TRUE;
            }
            if (err != Successful && err != FontNameAlias)
                c->current.list_started = FALSE;
        }
        if (err == FontNameAlias) {
            if (!name || namelen <= 0 || namelen > FontNameMax) {
                err = Successful;
                continue;
            }
            if (c->haveSaved) {
                drainInfo(client, c->fpe_list, c->num_fpes, c->current);
                if (--c->aliascount <= 0) {
                    err = BadFontName;
                    goto endElement;
                }
            } else {
                c->saved = c->current;
                c->haveSaved = TRUE;
                // The reply for an alias carries the count that came with the alias, not the one
                // found for its target.
                c->savedNumFonts = numFonts;
                memcpy(c->savedName, name, static_cast<size_t>(namelen));
                c->savedNameLen = namelen;
                c->aliascount = FontAliasDepth;
            }
            char target[FontNameMax];
            memcpy(target, name, static_cast<size_t>(namelen));
            memcpy(c->current.pattern, target, static_cast<size_t>(namelen));
            c->current.patlen = namelen;
            c->current.max_names = 1;
            // Set to 0 rather than -1, because the continue below bypasses the end-of-element step
            // and its increment.
            c->current.current_fpe = 0;
            c->current.privateData = nullptr;
            c->current.list_started = FALSE;
            continue;
        }
        if (err == Successful) {
            // The metrics and properties sent are those of the font the alias led to; only the
            // name and count are put back to the alias's.
            if (c->haveSaved) {
                numFonts = c->savedNumFonts;
                name = c->savedName;
                namelen = c->savedNameLen;
            }
            if (!name)
                namelen = 0;
            int nprops = pFontInfo->nprops;
            // Header and properties without the name. The name is padded to 4 bytes wherever a
            // total is formed: 2 properties and a 10-byte name need 60 + 16 + 12 = 88 bytes.
            int length = static_cast<int>(sizeof(xListFontsWithInfoReply)) + nprops * static_cast<int>(sizeof(xFontProp));
            if (c->length < length + ((namelen + 3) & ~3)) {
                int want = length + ((namelen + 3) & ~3);
                auto *grown = static_cast<xListFontsWithInfoReply *>(Xrealloc(c->reply, want));
                if (!grown) {
                    // The listing ends with its last reply.
                    err = Successful;
                    goto finish;
                }
                c->reply = grown;
                c->length = want;
            }
            xListFontsWithInfoReply *reply = c->reply;
            // Clearing the whole buffer removes the previous font's data and makes the padding
            // behind the name zero.
            memset(reply, 0, static_cast<size_t>(c->length));
            reply->type = X_Reply;
            // Counts only what follows the 32-byte generic reply, in 4-byte units. For the 88-byte
            // case, (28 + 16 + 10 + 3) >> 2 is 14, and 32 + 14 * 4 is 88 again.
            reply->length = static_cast<CARD32>(
                (sizeof(xListFontsWithInfoReply) - sizeof(xGenericReply) + nprops * sizeof(xFontProp) + namelen + 3) >> 2);
            reply->sequenceNumber = static_cast<CARD16>(client->sequence);
            reply->nameLength = static_cast<CARD8>(namelen);
            reply->minBounds = pFontInfo->ink_minbounds;
            reply->maxBounds = pFontInfo->ink_maxbounds;
            reply->minCharOrByte2 = pFontInfo->firstCol;
            reply->maxCharOrByte2 = pFontInfo->lastCol;
            reply->defaultChar = pFontInfo->defaultCh;
            reply->nFontProps = static_cast<CARD16>(nprops);
            reply->drawDirection = static_cast<CARD8>(pFontInfo->drawDirection);
            reply->minByte1 = static_cast<CARD8>(pFontInfo->firstRow);
            reply->maxByte1 = static_cast<CARD8>(pFontInfo->lastRow);
            reply->allCharsExist = static_cast<BOOL>(pFontInfo->allExist);
            reply->fontAscent = pFontInfo->fontAscent;
            reply->fontDescent = pFontInfo->fontDescent;
            reply->nReplies = static_cast<CARD32>(numFonts);
            // The properties follow the fixed header directly, and the name follows the last
            // property.
            auto *prop = reinterpret_cast<xFontProp *>(reply + 1);
            for (int i = 0; i < nprops; ++i) {
                prop[i].name = static_cast<CARD32>(pFontInfo->props[i].name);
                prop[i].value = static_cast<CARD32>(pFontInfo->props[i].value);
            }
            if (namelen)
                memcpy(reinterpret_cast<char *>(prop + nprops), name, static_cast<size_t>(namelen));
            writeThrough(client, length + ((namelen + 3) & ~3), reply);
            if (c->haveSaved) {
                // The alias is answered: back to the listing it interrupted.
                drainInfo(client, c->fpe_list, c->num_fpes, c->current);
                c->current = c->saved;
                c->haveSaved = FALSE;
            }
            // The saved position is already back at this point, so an answered alias takes one
            // from the client's own count.
            c->current.max_names--;
            if (c->current.max_names <= 0)
                break;
            continue;
        }
        // Running out of memory in an element ends the request with an error and no closing reply.
        if (err == AllocError)
            goto bail;
        // A bad font name, or any other answer, ends this element.
        err = BadFontName;
    endElement:
        if (c->current.list_started)
            drainInfo(client, c->fpe_list, c->num_fpes, c->current);
        c->current.list_started = FALSE;
        c->current.current_fpe++;
        err = Successful;
        // The alias target was found nowhere on the path. Nothing is sent for that alias, and the
        // interrupted listing goes on.
        if (c->haveSaved && c->current.current_fpe == c->num_fpes) {
            c->haveSaved = FALSE;
            c->current = c->saved;
        }
    }
finish: {
    xListFontsWithInfoReply last{};
    last.type = X_Reply;
    last.sequenceNumber = static_cast<CARD16>(client->sequence);
    // The closing reply has no properties and a name length of zero, which marks the end of the
    // series. Its length is (60 - 32) >> 2, or 7 units.
    last.length = (sizeof(xListFontsWithInfoReply) - sizeof(xGenericReply)) >> 2;
    writeThrough(client, sizeof(last), &last);
}
bail:
    // Reaching the client's limit leaves the loop with the element's listing still open, so this
    // also runs after a normal finish.
    if (c->current.list_started)
        drainInfo(client, c->fpe_list, c->num_fpes, c->current);
    if (c->haveSaved && c->saved.list_started)
        drainInfo(client, c->fpe_list, c->num_fpes, c->saved);
    if (err != Successful && !client->clientGone)
        SendErrorToClient(client, X_ListFontsWithInfo, 0, 0, FontToXError(err));
    if (c->slept)
        ClientWakeup(client);
    ReleaseFontPath(c->fpe_list, c->num_fpes);
    Xfree(c->reply);
    Xfree(c->savedName);
    Xfree(c);
    return TRUE;
}

extern "C" {

// Returns an error only when the request cannot be set up. Once the step has run, c may be freed
// or waiting with a sleeping client, so it must not be touched again here.
int ListFonts(ClientPtr client, unsigned char *pattern, unsigned length, unsigned max_names)
{
    // The protocol has no BadName for this request.
    if (length > FontNameMax)
        return BadAlloc;
    auto *c = static_cast<ListFontsState *>(Xalloc(sizeof(ListFontsState)));
    if (!c)
        return BadAlloc;
    // The zeroed state is the starting position: first element, no listing open, no alias saved,
    // not asleep.
    memset(c, 0, sizeof(*c));
    // Sets only the first size of the record, kept between 1 and 100: a limit of 0 gives 1, 40
    // gives 40 and 5000 gives 100.
    c->names = xfont2_make_font_names_record(max_names < 100 ? (max_names ? max_names : 1) : 100);
    // The request works on its own copy of the path, with references held, so the elements stay
    // valid if the path is changed while the client sleeps.
    c->fpe_list = c->names ? CopyFontPath(&c->num_fpes) : nullptr;
    if (!c->names || !c->fpe_list) {
        if (c->names)
            xfont2_free_font_names(c->names);
        Xfree(c);
        return BadAlloc;
    }
    memcpy(c->current.pattern, pattern, length);
    c->current.patlen = static_cast<int>(length);
    c->current.max_names = static_cast<int>(max_names);
    c->client = client;
    doListFontsAndAliases(client, c);
    return Success;
}

// Sets up the state and runs the first step, under the same rule as ListFonts: c is not to be used
// after the step returns.
int StartListFontsWithInfo(ClientPtr client, int length, unsigned char *pattern, int max_names)
{
    // length is signed here, so negative values are refused before the cast to size_t; the upper
    // bound is the size of the pattern array.
    if (length < 0 || length > FontNameMax)
        return BadAlloc;
    auto *c = static_cast<LFWIState *>(Xalloc(sizeof(LFWIState)));
    if (!c)
        return BadAlloc;
    // Zeroing also leaves reply null with length 0, so the first font found allocates the reply
    // buffer.
    memset(c, 0, sizeof(*c));
    c->fpe_list = CopyFontPath(&c->num_fpes);
    // Allocated once at full size, so saving an alias name later cannot fail for lack of memory.
    // Names longer than this are skipped before the copy.
    c->savedName = static_cast<char *>(Xalloc(FontNameMax));
    if (!c->fpe_list || !c->savedName) {
        if (c->fpe_list)
            ReleaseFontPath(c->fpe_list, c->num_fpes);
        Xfree(c->savedName);
        Xfree(c);
        return BadAlloc;
    }
    memcpy(c->current.pattern, pattern, static_cast<size_t>(length));
    c->current.patlen = length;
    c->current.max_names = max_names;
    c->client = client;
    doListFontsWithInfo(client, c);
    return Success;
}

} // extern "C"
