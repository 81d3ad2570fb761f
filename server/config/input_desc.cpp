// Input device descriptions (.xic).
#include <string.h>

#include "config/xcfg_desc.h"

namespace {

// Reads an input device description into a heap record, and frees or duplicates such records.
// XcfgReadXIC insists on the [DEVICE_INFO] section, then visits the optional sections and lets the
// read helpers append to pairs of array and count in the record. The record owns its strings and
// arrays, and XcfgFreeXIC is the counterpart that releases them. XcfgDupXIC builds a deep copy and
// hands a half-built one to XcfgFreeXIC, so the record has to be in a freeable state at each point
// where copying can fail.
constexpr const char *kInputTemplate = "%H/xic/%N";
// Marks the end of the name and number pairs given to XcfgGetEnum, whose lists differ in length.
constexpr const char *kEnd = nullptr;

// Visits every section of name after the file's start, in file order.
template <class Read>
void eachSection(XcfgFile *file, const char *name, Read read)
{
    XcfgFile *s = XcfgSection(file, nullptr, name);
    while (s) {
        // read borrows the handle and must not destroy it, since the next step moves on from it.
        read(s);
        XcfgSection(s, &s, nullptr);
    }
}

// Up to max integers of a nested list into out (the rest stay as they are).
template <class T>
void readList(XcfgFile *h, const char *name, T *out, int max)
{
    XcfgFile *s = XcfgSection(h, nullptr, name);
    if (!s)
        return;
    int32_t *values;
    int32_t n = XcfgGetIntArray(s, &values);
    // The integers are in an array of their own, freed below, so the section can be closed before
    // they are used.
    XcfgDestroy(s);
    if (n < 0)
        return;
    // Of 40 entries with max 32 the last 8 are dropped. A list of 2 with max 4 leaves out[2] and
    // out[3] alone, which is why callers pass zeroed records.
    for (int32_t i = 0; i < n && i < max; i++)
        out[i] = static_cast<T>(values[i]);
    free(values);
}

void readChannel(XcfgFile *c, XcfgXICRec *x)
{
    x->channelType = XcfgGetEnum(c, "TYPE", "NULL", "NULL", 0, "SERIAL", 1, "PS2", 2, "KBD", 3, "APM", 4, "USB", 5,
                                 "JOYSTICK", 6, "BYTESTREAM", 7, "XQUEUE", 8, kEnd);
    x->parity = XcfgGetEnum(c, "PARITY", "DEFAULT", "DEFAULT", 0, "NONE", 1, "EVEN", 2, "ODD", 3, kEnd);
    // Without a DEVICE key this stays null, and XcfgDupXIC keeps that null instead of turning it
    // into an empty string.
    x->channelDevice = XcfgGetStringCopy(c, "DEVICE", nullptr);
    x->baudRate = XcfgGetInt(c, "BAUDRATE", "0");
    x->dataBits = XcfgGetInt(c, "DATABITS", "7");
    int32_t stop = XcfgGetInt(c, "STOPBITS", "0");
    // Any number other than 1 or 2 is stored as 0, the same as a missing key; 3 becomes 0.
    x->stopBits = stop == 1 || stop == 2 ? stop : 0;
    x->async = static_cast<uint32_t>(XcfgGetBool(c, "ASYNC", "YES"));
}

XcfgXICButtonRec readButton(XcfgFile *s)
{
    XcfgXICButtonRec b{};
    b.map = static_cast<uint8_t>(XcfgGetInt(s, "MAP", "0"));
    b.type = static_cast<uint8_t>(XcfgGetEnum(s, "TYPE", "NORMAL", "NORMAL", 0, "EMULATE", 1, "PROXIMITY", 2,
                                              "PRESSURE", 3, kEnd));
    // The extra keys are read just for the type that uses them. For other types the fields keep
    // the zero from b{}, even if the file sets those keys.
    if (b.type == XCFG_BUTTON_EMULATE) {
        b.emulButton1 = static_cast<uint8_t>(XcfgGetInt(s, "EMULBUTTON1", "1"));
        b.emulButton2 = static_cast<uint8_t>(XcfgGetInt(s, "EMULBUTTON2", "2"));
        b.emulTimeout = XcfgGetInt(s, "EMULTIMEOUT", "250");
    } else if (b.type == XCFG_BUTTON_PRESSURE) {
        b.pressureThreshold = XcfgGetInt(s, "PRESSURETHRESHOLD", "1");
    }
    return b;
}

// Turns one section into one record and appends it to the array for its type, so the order within
// a type follows the file while the order between types is lost.
void readFeedback(XcfgFile *s, XcfgXICRec *x)
{
    // A section without TYPE counts as INTEGER, kind 3.
    int32_t kind = XcfgGetEnum(s, "TYPE", "INTEGER", "KEYBOARD", 0, "POINTER", 1, "STRING", 2, "INTEGER", 3, "LED",
                               4, "BELL", 5, "SCALE", 6, kEnd);
    auto num = [&](const char *key) { return XcfgGetInt(s, key, "0"); };
    switch (kind) {
    case 0: {
        XcfgXICKbdFeedbackRec k{};
        k.clickVolume = num("CLICKVOLUME");
        k.bellVolume = num("BELLVOLUME");
        k.bellPitch = num("BELLPITCH");
        k.bellDuration = num("BELLDURATION");
        k.ledMask = num("LEDMASK");
        k.globalRepeat = num("GLOBALREPEAT");
        readList(s, "[AUTO_REPEATS]", k.autoRepeats, 32);
        XcfgAppend(&x->kbdFeedbacks, &x->numKbdFeedbacks, k);
        break;
    }
    case 1: {
        XcfgXICPtrFeedbackRec p{num("ACCELNUM"), num("ACCELDEN"), num("THRESHOLD")};
        XcfgAppend(&x->ptrFeedbacks, &x->numPtrFeedbacks, p);
        break;
    }
    case 2: {
        XcfgXICStringFeedbackRec t{num("MAXSYMS"), num("REPORTEDSYMS"), XcfgGetStringCopy(s, "STRING", "0")};
        // This record owns a heap string, so it must be freed if the array did not take it. The
        // other feedback records hold plain numbers and can simply be dropped.
        if (!XcfgAppend(&x->stringFeedbacks, &x->numStringFeedbacks, t))
            free(t.string);
        break;
    }
    case 3: {
        XcfgXICIntFeedbackRec i{num("RESOLUTION"), num("MINVAL"), num("MAXVAL")};
        XcfgAppend(&x->intFeedbacks, &x->numIntFeedbacks, i);
        break;
    }
    case 4: {
        XcfgXICLedFeedbackRec l{num("VALUES"), num("MASK")};
        XcfgAppend(&x->ledFeedbacks, &x->numLedFeedbacks, l);
        break;
    }
    case 5: {
        XcfgXICBellFeedbackRec b{num("VOLUME"), num("PITCH"), num("DURATION")};
        XcfgAppend(&x->bellFeedbacks, &x->numBellFeedbacks, b);
        break;
    }
    default: {
        // Must start zeroed: the coefficient lists may be short and the flags are set by OR.
        XcfgXICScaleRec c{};
        readList(s, "[XCOEFFS]", c.xCoeffs, 4);
        readList(s, "[YCOEFFS]", c.yCoeffs, 4);
        c.xShear = XcfgGetSignedInt(s, "XSHEAR", "0");
        c.yShear = XcfgGetSignedInt(s, "YSHEAR", "0");
        c.screen = num("SCREEN");
        if (XcfgGetBool(s, "SWAPAXES", "NO"))
            c.flags |= XCFG_SCALE_SWAP_AXES;
        if (XcfgGetBool(s, "SCALEEXTENDED", "NO"))
            c.flags |= XCFG_SCALE_EXTENDED;
        XcfgAppend(&x->scales, &x->numScales, c);
        break;
    }
    }
}

// Frees the arrays but not the struct itself, which is either a local variable or an element of
// the controls array.
void freeControl(XcfgXICControlRec *c)
{
    free(c->resolution);
    free(c->minResolution);
    free(c->maxResolution);
}

void readControl(XcfgFile *s, XcfgXICRec *x)
{
    XcfgXICControlRec c{};
    c.type = XcfgGetEnum(s, "TYPE", "RESOLUTION", "RESOLUTION", 0, kEnd);
    XcfgFile *v = XcfgSection(s, nullptr, "[VALUATOR_CONTROL]");
    while (v) {
        // The three arrays run in parallel under one count, but XcfgAppend advances the counter it
        // is given. With c.count at 2, n is set back to 2 before each append so that all three
        // write index 2, and 3 becomes the new count.
        int32_t n = c.count;
        bool ok = XcfgAppend(&c.resolution, &n, XcfgGetInt(v, "RESOLUTION", "0"));
        n = c.count;
        ok = ok && XcfgAppend(&c.minResolution, &n, XcfgGetInt(v, "MINRESOLUTION", "0"));
        n = c.count;
        ok = ok && XcfgAppend(&c.maxResolution, &n, XcfgGetInt(v, "MAXRESOLUTION", "0"));
        // If one append fails, c.count keeps its old value. An array that already grew has a spare
        // entry at its end, and the entries below c.count are complete in all three.
        if (!ok) {
            // Leaving the loop here skips the step that moves the handle on, so it has to be
            // closed by hand.
            XcfgDestroy(v);
            break;
        }
        c.count = n;
        XcfgSection(v, &v, nullptr);
    }
    // The record is stored by value and its array pointers go with it, so they are freed here only
    // if the append failed.
    if (!XcfgAppend(&x->controls, &x->numControls, c))
        freeControl(&c);
}

// Copies bytes, so it suits element types without pointers of their own; controls and string
// feedbacks are copied one by one in XcfgDupXIC. An empty or missing source succeeds with null,
// and after a failed allocation *to is null too, so the target can be freed either way.
template <class T>
bool copyArray(T **to, const T *from, int32_t count)
{
    *to = nullptr;
    if (count <= 0 || !from)
        return true;
    *to = static_cast<T *>(malloc(static_cast<size_t>(count) * sizeof(T)));
    if (!*to)
        return false;
    memcpy(*to, from, static_cast<size_t>(count) * sizeof(T));
    return true;
}

} // namespace

// Returns a record to be released with XcfgFreeXIC, or null if the file cannot be opened, lacks
// [DEVICE_INFO] or the record cannot be allocated. Failures further on do not abort the read; the
// item concerned is left out or null.
XcfgXICRec *XcfgReadXIC(const char *name)
{
    XcfgFile *file = XcfgOpenDescription(name, kInputTemplate);
    if (!file)
        return nullptr;
    XcfgFile *info = XcfgSection(file, nullptr, "[DEVICE_INFO]");
    if (!info) {
        XcfgError(file, "missing/invalid %s section\n", "[DEVICE_INFO]");
        XcfgDestroy(file);
        return nullptr;
    }
    // Zeroed memory gives the null arrays and zero counts from which the appends below start, and
    // which XcfgFreeXIC accepts.
    auto *x = static_cast<XcfgXICRec *>(calloc(1, sizeof(XcfgXICRec)));
    if (!x) {
        XcfgDestroy(info);
        XcfgDestroy(file);
        return nullptr;
    }
    x->module = XcfgGetStringCopy(info, "MODULE", "null.lid");
    x->vendor = XcfgGetStringCopy(info, "VENDOR", "");
    x->model = XcfgGetStringCopy(info, "MODEL", "");
    x->deviceType = XcfgGetEnum(info, "TYPE", "NULL", "NULL", 0, "KEYBOARD", 1, "MOUSE", 2, "TABLET", 3, "SPACEBALL",
                                4, "TOUCHSCREEN", 5, "JOYSTICK", 6, "APM", 7, "HYBRID", 8, kEnd);
    x->mode = XcfgGetEnum(info, "MODE", "EXTENDED", "KEYBOARD", 0, "POINTER", 1, "EXTENDED", 2, kEnd);
    x->motion = XcfgGetEnum(info, "MOTION", "RELATIVE", "RELATIVE", 0, "ABSOLUTE", 1, kEnd);
    x->focusClasses = XcfgGetInt(info, "FOCUSCLASSES", "0");
    x->proximityClasses = XcfgGetInt(info, "PROXCLASSES", "0");
    XcfgDestroy(info);

    if (XcfgFile *k = XcfgSection(file, nullptr, "[KEYBOARD]")) {
        x->keyboard = static_cast<XcfgXICKeyboardRec *>(calloc(1, sizeof(XcfgXICKeyboardRec)));
        if (x->keyboard) {
            x->keyboard->keymap = XcfgGetStringCopy(k, "KEYMAP", "");
            x->keyboard->capsLock = static_cast<uint32_t>(XcfgGetBool(k, "CAPSLOCK", "FALSE"));
            x->keyboard->numLock = static_cast<uint32_t>(XcfgGetBool(k, "NUMLOCK", "FALSE"));
            x->keyboard->scrollLock = static_cast<uint32_t>(XcfgGetBool(k, "SCROLLLOCK", "FALSE"));
        }
        XcfgDestroy(k);
    }
    // The defaults in readChannel apply to missing keys, not to a missing section: without
    // [CHANNEL], dataBits is 0, not 7.
    if (XcfgFile *c = XcfgSection(file, nullptr, "[CHANNEL]")) {
        readChannel(c, x);
        XcfgDestroy(c);
    }
    eachSection(file, "[BUTTON]", [&](XcfgFile *s) { XcfgAppend(&x->buttons, &x->numButtons, readButton(s)); });
    eachSection(file, "[VALUATOR]", [&](XcfgFile *s) {
        XcfgXICValuatorRec v{XcfgGetInt(s, "MINVAL", nullptr), XcfgGetInt(s, "MAXVAL", nullptr),
                             XcfgGetInt(s, "RESOLUTION", nullptr), XcfgGetInt(s, "MINRES", nullptr),
                             XcfgGetInt(s, "MAXRES", nullptr)};
        XcfgAppend(&x->valuators, &x->numValuators, v);
    });
    XcfgReadPrivates(file, &x->numPrivates, &x->privates);
    eachSection(file, "[FEEDBACK]", [&](XcfgFile *s) { readFeedback(s, x); });
    eachSection(file, "[CONTROL]", [&](XcfgFile *s) { readControl(s, x); });
    XcfgDestroy(file);
    return x;
}

// Accepts null and partly filled records. numControls, numStringFeedbacks and numPrivates must
// match their arrays, because the elements behind them own memory and are walked before the array
// goes.
void XcfgFreeXIC(XcfgXICRec *x)
{
    if (!x)
        return;
    free(x->module);
    free(x->vendor);
    free(x->model);
    free(x->channelDevice);
    if (x->keyboard)
        free(x->keyboard->keymap);
    free(x->keyboard);
    free(x->buttons);
    free(x->valuators);
    for (int32_t i = 0; i < x->numControls; i++)
        freeControl(&x->controls[i]);
    free(x->controls);
    free(x->kbdFeedbacks);
    free(x->ptrFeedbacks);
    free(x->intFeedbacks);
    for (int32_t i = 0; i < x->numStringFeedbacks; i++)
        free(x->stringFeedbacks[i].string);
    free(x->stringFeedbacks);
    free(x->bellFeedbacks);
    free(x->ledFeedbacks);
    free(x->scales);
    XcfgFreeValues(x->numPrivates, x->privates);
    free(x);
}

XcfgXICRec *XcfgDupXIC(const XcfgXICRec *from)
{
    if (!from)
        return nullptr;
    auto *x = static_cast<XcfgXICRec *>(calloc(1, sizeof(XcfgXICRec)));
    if (!x)
        return nullptr;
    // Scalars first; every owned pointer is then replaced by its own copy,
    // counts follow their arrays so that a failure leaves a freeable record.
    *x = *from;
    // After the struct copy these pointers still refer to the source's memory. They must be
    // cleared before the first step that can fail, or XcfgFreeXIC would free what from owns.
    x->module = x->vendor = x->model = x->channelDevice = nullptr;
    x->keyboard = nullptr;
    x->buttons = nullptr;
    x->valuators = nullptr;
    x->controls = nullptr;
    x->kbdFeedbacks = nullptr;
    x->ptrFeedbacks = nullptr;
    x->intFeedbacks = nullptr;
    x->stringFeedbacks = nullptr;
    x->bellFeedbacks = nullptr;
    x->ledFeedbacks = nullptr;
    x->scales = nullptr;
    x->privates = nullptr;
    // These three arrays are grown entry by entry, so their counts restart at 0. The other counts
    // can keep the copied value, since copyArray fills an array in one go and XcfgFreeXIC does not
    // use them.
    x->numControls = x->numStringFeedbacks = x->numPrivates = 0;

    bool ok = (x->module = XcfgCopyString(from->module)) && (x->vendor = XcfgCopyString(from->vendor)) &&
              (x->model = XcfgCopyString(from->model));
    if (ok && from->channelDevice)
        ok = (x->channelDevice = strdup(from->channelDevice)) != nullptr;
    if (ok && from->keyboard) {
        x->keyboard = static_cast<XcfgXICKeyboardRec *>(malloc(sizeof(XcfgXICKeyboardRec)));
        ok = x->keyboard != nullptr;
        if (ok) {
            *x->keyboard = *from->keyboard;
            // Replaces the pointer shared with from straight after the struct copy; if this copy
            // fails the field holds null, not the source's keymap.
            ok = (x->keyboard->keymap = XcfgCopyString(from->keyboard->keymap)) != nullptr;
        }
    }
    ok = ok && copyArray(&x->buttons, from->buttons, from->numButtons) &&
         copyArray(&x->valuators, from->valuators, from->numValuators) &&
         copyArray(&x->kbdFeedbacks, from->kbdFeedbacks, from->numKbdFeedbacks) &&
         copyArray(&x->ptrFeedbacks, from->ptrFeedbacks, from->numPtrFeedbacks) &&
         copyArray(&x->intFeedbacks, from->intFeedbacks, from->numIntFeedbacks) &&
         copyArray(&x->bellFeedbacks, from->bellFeedbacks, from->numBellFeedbacks) &&
         copyArray(&x->ledFeedbacks, from->ledFeedbacks, from->numLedFeedbacks) &&
         copyArray(&x->scales, from->scales, from->numScales);
    for (int32_t i = 0; ok && i < from->numControls; i++) {
        const XcfgXICControlRec &c = from->controls[i];
        XcfgXICControlRec copy{c.type, c.count, nullptr, nullptr, nullptr};
        ok = copyArray(&copy.resolution, c.resolution, c.count) &&
             copyArray(&copy.minResolution, c.minResolution, c.count) &&
             copyArray(&copy.maxResolution, c.maxResolution, c.count) &&
             XcfgAppend(&x->controls, &x->numControls, copy);
        if (!ok)
            freeControl(&copy);
    }
    for (int32_t i = 0; ok && i < from->numStringFeedbacks; i++) {
        XcfgXICStringFeedbackRec copy = from->stringFeedbacks[i];
        // Until this assignment copy.string is the source's own pointer, so it must be replaced
        // before any path that frees it.
        copy.string = XcfgCopyString(copy.string);
        ok = copy.string && XcfgAppend(&x->stringFeedbacks, &x->numStringFeedbacks, copy);
        if (!ok)
            free(copy.string);
    }
    // XcfgCopyValues leaves a matching count and array even when it fails, so the cleanup below
    // can walk them.
    ok = ok && XcfgCopyValues(from->numPrivates, from->privates, &x->numPrivates, &x->privates);
    if (!ok) {
        XcfgFreeXIC(x);
        return nullptr;
    }
    return x;
}
