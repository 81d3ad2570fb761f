// Input devices: creation, start and close-down in each generation, the
// class records a device layer attaches, keysym and modifier maps, and the
// MappingNotify broadcast.
#include <string.h>

#include <initializer_list>

#include "ddx/ddx.h"
#include "dix/events.h"
#include "dix/input.h"
#include "vantor/os.h"
#include "vantor/xdefs.h"

namespace {

// Stand-by input routine for a device that is not registered as a core device, so the two input
// pointers are never null.
void noProcessInput(xEvent *, DeviceRecord *, int) {}

// The motion-hint word while no core pointer has a valuator class.
WindowRecord *spareMotionHint;

// Compares addresses only, so it can be asked about a null device, which is never found.
bool onList(DeviceRecord *list, DeviceRecord *dev)
{
    for (; list; list = list->next)
        if (list == dev)
            return true;
    return false;
}

// Unlinks dev from *list; FALSE when it is not there.
bool unlink(DeviceRecord **list, DeviceRecord *dev)
{
    // Walking the links instead of the records lets the head and a middle record be removed in the
    // same way.
    for (DeviceRecord **link = list; *link; link = &(*link)->next) {
        if (*link == dev) {
            *link = dev->next;
            // Clears the link, so a caller that moves the device to another list must set next
            // after this call and not before.
            dev->next = nullptr;
            return true;
        }
    }
    return false;
}

template <typename Record> void freeFeedbacks(Record *list)
{
    while (list) {
        // The link is read before the record is freed. This serves the feedback records that own
        // no further memory; string feedbacks are freed by hand in closeDevice.
        Record *next = list->next;
        Xfree(list);
        list = next;
    }
}

// Frees a device with all its class records. It does not unlink the device, so the caller must
// drop the list that holds it.
void closeDevice(DeviceRecord *dev)
{
    // The device layer is told first, while the class records it may still use exist. A device
    // whose DEVICE_INIT failed is not told.
    if (dev->inited)
        (void)dev->deviceProc(dev, DEVICE_CLOSE);
    Xfree(dev->name);
    if (dev->key) {
        Xfree(dev->key->curKeySyms.map);
        Xfree(dev->key->modifierKeyMap);
        Xfree(dev->key);
    }
    // One free is enough: the axes and their values lie in the same block as the valuator record.
    Xfree(dev->valuator);
    Xfree(dev->button);
    if (dev->focus) {
        Xfree(dev->focus->trace);
        Xfree(dev->focus);
    }
    Xfree(dev->proximity);
    freeFeedbacks(dev->kbdfeed);
    freeFeedbacks(dev->ptrfeed);
    freeFeedbacks(dev->intfeed);
    freeFeedbacks(dev->scalefeed);
    for (StringFeedbackRecord *s = dev->stringfeed; s;) {
        StringFeedbackRecord *next = s->next;
        Xfree(s->ctrl.symbolsSupported);
        Xfree(s->ctrl.symbolsDisplayed);
        Xfree(s);
        s = next;
    }
    freeFeedbacks(dev->bell);
    freeFeedbacks(dev->leds);
    Xfree(dev->sync.event);
    Xfree(dev);
}

// Gives a copy that closeDevice can free, or null when memory runs out, which leaves the device
// without a name.
char *copyName(const char *name)
{
    size_t n = strlen(name) + 1;
    char *copy = static_cast<char *>(Xalloc(static_cast<long>(n)));
    if (copy)
        memcpy(copy, name, n);
    return copy;
}

// The ID a new record of a feedback list gets.
template <typename Record> uint8_t nextFeedbackId(Record *head)
{
    return head ? static_cast<uint8_t>(head->ctrl.id + 1) : 0;
}

// Rows of the modifier key map: each modifier's key codes 8..255 in
// ascending order, as many columns as the busiest modifier needs.
bool buildModifierKeyMap(KeyClassRecord *keyc)
{
    // The first pass counts keys per modifier to find the row width and the second fills the rows.
    // With keys 50 and 62 on modifier 0 and key 66 on modifier 1, the width is 2 and the rows
    // begin 50, 62 and 66, 0. A key with several modifier bits appears in each of those rows.
    int counts[8] = {};
    for (int key = 8; key < 256; key++)
        for (int m = 0; m < 8; m++)
            if (keyc->modifierMap[key] & (1 << m))
                counts[m]++;
    int widest = 0;
    for (int m = 0; m < 8; m++)
        if (counts[m] > widest)
            widest = counts[m];
    keyc->maxKeysPerModifier = static_cast<uint8_t>(widest);
    keyc->modifierKeyMap = nullptr;
    // Without modifier keys there is no map at all: the pointer stays null, the width is 0, and
    // this counts as success.
    if (widest == 0)
        return true;
    auto *map = static_cast<uint8_t *>(Xcalloc(8L * widest));
    if (!map)
        return false;
    int used[8] = {};
    for (int key = 8; key < 256; key++)
        for (int m = 0; m < 8; m++)
            if (keyc->modifierMap[key] & (1 << m))
                map[m * widest + used[m]++] = static_cast<uint8_t>(key);
    keyc->modifierKeyMap = map;
    return true;
}

} // namespace

extern "C" {

// The server-wide device state. A device is on one of two lists, devices when it is on and
// off_devices when it is not, and keyboard and pointer name the core pair among them.
InputInfo inputInfo;

// The keyboard and pointer defaults live with the command line that sets them.
IntegerCtrl defaultIntegerControl = {
    .resolution = 1000, .minValue = 0, .maxValue = 100, .integerDisplayed = 0, .id = 0,
};
BellCtrl defaultBellControl = {.percent = 50, .pitch = 400, .duration = 100, .id = 0};
// Each of the 32 mask bits is set, and the LEDs start dark.
LedCtrl defaultLedControl = {.ledValues = 0, .ledMask = 0xffffffffu, .id = 0};
ScaleCtrl defaultScaleControl = {
    .count = 4, .xCoeffs = {0, 1000, 0, 0}, .yCoeffs = {0, 1000, 0, 0}, .further = {0, 0, 0, 0}, .id = 0,
};

// Gives the address of the motion-hint word and is never null. The address changes when the core
// pointer gains a valuator class or is closed, so callers should ask again and not keep it.
WindowRecord **dixMotionHintSlot(void)
{
    DeviceRecord *pointer = inputInfo.pointer;
    return pointer && pointer->valuator ? &pointer->valuator->motionHintWin : &spareMotionHint;
}

void ProcessInputEvents(void)
{
    (void)ddxProcessInputEvents();
}

// Creates a device that is neither initialized nor on. It goes to the head of off_devices and
// waits there for InitAndStartDevices. Null means that the device limit is reached or memory ran
// out.
DeviceRecord *AddInputDevice(DeviceProc deviceProc, int autoStart)
{
    if (inputInfo.numDevices >= MAX_DEVICES)
        return nullptr;
    auto *dev = static_cast<DeviceRecord *>(Xcalloc(sizeof(DeviceRecord)));
    if (!dev)
        return nullptr;
    // The ID is the count before this device, so devices are numbered from 0 in order of creation.
    // The number is taken only after the allocation succeeded.
    dev->id = static_cast<uint8_t>(inputInfo.numDevices++);
    dev->deviceProc = deviceProc;
    dev->startup = autoStart;
    dev->processInputProc = noProcessInput;
    dev->realInputProc = noProcessInput;
    dev->enqueueInputProc = EnqueueEvent;
    dev->grabTime = currentTime;
    dev->next = inputInfo.off_devices;
    inputInfo.off_devices = dev;
    return dev;
}

// Turns on an initialized device from the off list. The device layer is asked before the lists are
// touched, so a refusal leaves the device where it was.
int EnableDevice(DeviceRecord *dev)
{
    if (!onList(inputInfo.off_devices, dev) || !dev->inited || dev->deviceProc(dev, DEVICE_ON) != Success)
        return FALSE;
    unlink(&inputInfo.off_devices, dev);
    dev->next = inputInfo.devices;
    inputInfo.devices = dev;
    return TRUE;
}

// The opposite of EnableDevice, except that the device moves to the off list whatever the device
// layer answers.
int DisableDevice(DeviceRecord *dev)
{
    if (!onList(inputInfo.devices, dev))
        return FALSE;
    (void)dev->deviceProc(dev, DEVICE_OFF);
    unlink(&inputInfo.devices, dev);
    dev->next = inputInfo.off_devices;
    inputInfo.off_devices = dev;
    return TRUE;
}

// Initializes all waiting devices, then turns on those marked for automatic start. It succeeds
// only if a core keyboard and a core pointer are both registered and on.
int InitAndStartDevices(void)
{
    for (DeviceRecord *dev = inputInfo.off_devices; dev; dev = dev->next)
        dev->inited = dev->deviceProc(dev, DEVICE_INIT) == Success;
    for (DeviceRecord *dev = inputInfo.off_devices; dev;) {
        // EnableDevice moves the record to the other list and rewrites its link, so the next one
        // is saved first. The walk runs from newest to oldest and each device is put in front, so
        // devices created as A, B end up as A, B on the active list.
        DeviceRecord *next = dev->next;
        if (dev->inited && dev->startup)
            (void)EnableDevice(dev);
        dev = next;
    }
    DeviceRecord *keyboard = inputInfo.keyboard;
    DeviceRecord *pointer = inputInfo.pointer;
    if (!keyboard || !pointer || !onList(inputInfo.devices, keyboard) || !onList(inputInfo.devices, pointer))
        return BadImplementation;
    return Success;
}

// Closes the active devices first and then the others. Both list heads are copied before the walk
// starts.
void CloseDownDevices(void)
{
    for (DeviceRecord *list : {inputInfo.devices, inputInfo.off_devices}) {
        while (list) {
            DeviceRecord *next = list->next;
            closeDevice(list);
            list = next;
        }
    }
    // Nothing may reach the freed records until InitEvents runs.
    inputInfo.devices = nullptr;
    inputInfo.off_devices = nullptr;
    inputInfo.keyboard = nullptr;
    inputInfo.pointer = nullptr;
}

// Makes dev the core pointer by giving it the core event and grab routines in place of the
// stand-by ones. A name the device already has is kept.
void RegisterPointerDevice(DeviceRecord *dev)
{
    inputInfo.pointer = dev;
    dev->processInputProc = ProcessCorePointerEvent;
    dev->realInputProc = ProcessCorePointerEvent;
    dev->ActivateGrab = ActivatePointerGrab;
    dev->DeactivateGrab = DeactivatePointerGrab;
    if (!dev->name)
        dev->name = copyName("pointer");
}

// The keyboard counterpart of RegisterPointerDevice, with the same rule for the name.
void RegisterKeyboardDevice(DeviceRecord *dev)
{
    inputInfo.keyboard = dev;
    dev->processInputProc = ProcessCoreKeyboardEvent;
    dev->realInputProc = ProcessCoreKeyboardEvent;
    dev->ActivateGrab = ActivateKeyboardGrab;
    dev->DeactivateGrab = DeactivateKeyboardGrab;
    if (!dev->name)
        dev->name = copyName("keyboard");
}

DeviceRecord *LookupKeyboardDevice(void)
{
    return inputInfo.keyboard;
}

DeviceRecord *LookupPointerDevice(void)
{
    return inputInfo.pointer;
}

// Searches the active devices and then those that are off. Only the low 8 bits of id count, so 259
// finds device 3.
DeviceRecord *LookupDeviceById(int id)
{
    for (DeviceRecord *list : {inputInfo.devices, inputInfo.off_devices})
        for (DeviceRecord *dev = list; dev; dev = dev->next)
            if (dev->id == (id & 0xff))
                return dev;
    return nullptr;
}

// Without a core keyboard that has a key class, both outputs stay untouched, so the caller should
// set them beforehand.
void QueryMinMaxKeyCodes(int *minCode, int *maxCode)
{
    DeviceRecord *keyboard = inputInfo.keyboard;
    if (!keyboard || !keyboard->key)
        return;
    *minCode = keyboard->key->curKeySyms.minKeyCode;
    *maxCode = keyboard->key->curKeySyms.maxKeyCode;
}

int NumMotionEvents(void)
{
    DeviceRecord *pointer = inputInfo.pointer;
    return pointer && pointer->valuator ? static_cast<int>(pointer->valuator->numMotionEvents) : 0;
}

// Records an LED in the keyboard's first feedback record without calling the control routine. LEDs
// count from 1, so LED 3 is bit 0x4; numbers outside 1 to 32 are ignored.
void NoteLedState(DeviceRecord *keyboard, int led, int on)
{
    if (!keyboard->kbdfeed || led < 1 || led > 32)
        return;
    uint32_t bit = 1u << (led - 1);
    if (on)
        keyboard->kbdfeed->ctrl.leds |= bit;
    else
        keyboard->kbdfeed->ctrl.leds &= ~bit;
}

int Ones(uint32_t mask)
{
    int n = 0;
    // Each pass clears the lowest set bit, so the loop runs once per set bit: 0x16 goes to 0x14,
    // 0x10 and 0, giving 3.
    for (; mask; mask &= mask - 1)
        n++;
    return n;
}

// Copies the source's rows of keysyms into the matching key codes of dst, whose key range is fixed
// and must cover the source's. The width of dst can grow but never shrinks. FALSE leaves dst as it
// was.
int SetKeySymsMap(KeySymsRec *dst, const KeySymsRec *src)
{
    // A source range outside the destination's would write past its map.
    if (src->minKeyCode < dst->minKeyCode || src->maxKeyCode > dst->maxKeyCode ||
        src->minKeyCode > src->maxKeyCode || src->mapWidth < 0)
        return FALSE;
    const int srcRows = src->maxKeyCode - src->minKeyCode + 1;
    const int rowDif = src->minKeyCode - dst->minKeyCode;
    // A narrower source fills its own columns, and the rest of each copied row becomes NoSymbol so
    // that no old symbols remain there.
    if (src->mapWidth < dst->mapWidth) {
        for (int row = 0; row < srcRows; row++)
            for (int col = 0; col < dst->mapWidth; col++)
                dst->map[(row + rowDif) * dst->mapWidth + col] =
                    col < src->mapWidth ? src->map[row * src->mapWidth + col] : NoSymbol;
        return TRUE;
    }
    if (src->mapWidth > dst->mapWidth) {
        // A wider source needs a new map for the whole range of dst. With codes 8 to 255 and width
        // 4 that is 248 * 4 = 992 symbols. Old rows are copied to the new width, and their added
        // columns stay 0, which is NoSymbol.
        const int dstRows = dst->maxKeyCode - dst->minKeyCode + 1;
        auto *map = static_cast<KeySym *>(
            Xcalloc(static_cast<long>(dstRows) * src->mapWidth * static_cast<long>(sizeof(KeySym))));
        if (!map)
            return FALSE;
        if (dst->map)
            for (int row = 0; row < dstRows; row++)
                for (int col = 0; col < dst->mapWidth; col++)
                    map[row * src->mapWidth + col] = dst->map[row * dst->mapWidth + col];
        // Reached only after the new map is filled, so a failed allocation keeps the old one.
        Xfree(dst->map);
        dst->map = map;
        dst->mapWidth = src->mapWidth;
    }
    // Both widths are equal here, so the rows form one run. A source starting at key 10 in a map
    // starting at 8 with width 4 goes to element 2 * 4 = 8.
    if (src->mapWidth > 0)
        memmove(&dst->map[rowDif * src->mapWidth], src->map,
                static_cast<size_t>(srcRows) * src->mapWidth * sizeof(KeySym));
    return TRUE;
}

// TRUE when a nonzero entry lies outside low to high or occurs twice; errorValue then holds that
// entry and is otherwise not written. Zero means an unused place and may repeat.
int BadDeviceMap(const uint8_t *map, int length, unsigned int low, unsigned int high, XID *errorValue)
{
    for (int i = 0; i < length; i++) {
        if (!map[i])
            continue;
        if (map[i] < low || map[i] > high) {
            *errorValue = map[i];
            return TRUE;
        }
        for (int j = i + 1; j < length; j++) {
            if (map[i] == map[j]) {
                *errorValue = map[i];
                return TRUE;
            }
        }
    }
    return FALSE;
}

// Tells whether the modifier map can change from map1 to map2. A key that is held down blocks the
// change unless map2 has it in the same modifier's row, so a held key that moves to another
// modifier gives FALSE.
int AllModifierKeysAreUp(DeviceRecord *dev, const uint8_t *map1, int per1, const uint8_t *map2, int per2)
{
    const uint8_t *down = dev->key->down;
    for (int m = 0; m < 8; m++) {
        for (int i = 0; i < per1; i++) {
            uint8_t key = map1[m * per1 + i];
            // The down state has one bit per key: key 50 is byte 6, bit 2.
            if (!key || !(down[key >> 3] & (1 << (key & 7))))
                continue;
            bool kept = false;
            for (int j = 0; j < per2 && !kept; j++)
                kept = map2[m * per2 + j] == key;
            if (!kept)
                return FALSE;
        }
    }
    return TRUE;
}

// Tells each running client that a map changed. The key range is filled in just for a keyboard
// change and stays zero for the other kinds.
void SendMappingNotify(int request, unsigned int firstKeyCode, unsigned int count, ClientPtr)
{
    xEvent event;
    memset(&event, 0, sizeof event);
    event.u.u.type = MappingNotify;
    event.u.mappingNotify.request = static_cast<CARD8>(request);
    if (request == MappingKeyboard) {
        event.u.mappingNotify.firstKeyCode = static_cast<CARD8>(firstKeyCode);
        event.u.mappingNotify.count = static_cast<CARD8>(count);
    }
    // Client 0 is the server itself and gets no events.
    for (int i = 1; i < currentMaxClients; i++) {
        ClientPtr client = clients[i];
        if (!client || client->clientState != ClientStateRunning)
            continue;
        // The one event is reused for all clients, so the sequence number must be set anew for
        // each.
        event.u.u.sequenceNumber = static_cast<CARD16>(client->sequence);
        WriteEventsToClient(client, 1, &event);
    }
}

// Attaches a key class with its own copies of the keysyms and modifier map. The device gets the
// record only when all parts are built, so a failure leaves dev->key unchanged.
int InitKeyClassDeviceStruct(DeviceRecord *dev, KeySymsRec *keySyms, const uint8_t *modifierMap)
{
    auto *keyc = static_cast<KeyClassRecord *>(Xcalloc(sizeof(KeyClassRecord)));
    if (!keyc)
        return FALSE;
    // The range has to be set first, because SetKeySymsMap checks the source against it and sizes
    // the new map from it.
    keyc->curKeySyms.minKeyCode = keySyms->minKeyCode;
    keyc->curKeySyms.maxKeyCode = keySyms->maxKeyCode;
    if (modifierMap)
        memcpy(keyc->modifierMap, modifierMap, sizeof keyc->modifierMap);
    if (!SetKeySymsMap(&keyc->curKeySyms, keySyms) || !buildModifierKeyMap(keyc)) {
        Xfree(keyc->curKeySyms.map);
        Xfree(keyc);
        return FALSE;
    }
    dev->key = keyc;
    return TRUE;
}

// The button map is indexed by button number from 1, so the caller's array needs numButtons + 1
// entries and entry 0 is not read. The limit of 255 matches the one-byte count.
int InitButtonClassDeviceStruct(DeviceRecord *dev, int numButtons, const uint8_t *map)
{
    if (numButtons < 0 || numButtons > 255)
        return FALSE;
    auto *butc = static_cast<ButtonClassRecord *>(Xcalloc(sizeof(ButtonClassRecord)));
    if (!butc)
        return FALSE;
    butc->numButtons = static_cast<uint8_t>(numButtons);
    for (int i = 1; i <= numButtons; i++)
        butc->map[i] = map[i];
    dev->button = butc;
    return TRUE;
}

int InitValuatorClassDeviceStruct(DeviceRecord *dev, int numAxes, GetMotionProc motionProc, int numMotionEvents,
                                  int mode)
{
    if (numAxes < 0 || numAxes > 0xffff)
        return FALSE;
    // The record, the axis descriptions and the current axis values share one zeroed block in that
    // order. The two pointers set below lead into it and must never be freed alone.
    long size = static_cast<long>(sizeof(ValuatorClassRecord)) + numAxes * static_cast<long>(sizeof(AxisInfo)) +
                numAxes * static_cast<long>(sizeof(int32_t));
    auto *valc = static_cast<ValuatorClassRecord *>(Xcalloc(size));
    if (!valc)
        return FALSE;
    valc->GetMotionEvents = motionProc;
    valc->numMotionEvents = static_cast<uint32_t>(numMotionEvents);
    valc->axes = reinterpret_cast<AxisInfo *>(valc + 1);
    valc->numAxes = static_cast<uint16_t>(numAxes);
    valc->axisVal = reinterpret_cast<int32_t *>(valc->axes + numAxes);
    valc->mode = static_cast<uint8_t>(mode);
    dev->valuator = valc;
    return TRUE;
}

// The focus starts at PointerRoot, so keys go to the window under the pointer until a client sets
// it otherwise.
int InitFocusClassDeviceStruct(DeviceRecord *dev)
{
    auto *focc = static_cast<FocusClassRecord *>(Xcalloc(sizeof(FocusClassRecord)));
    if (!focc)
        return FALSE;
    focc->win = PointerRootWin;
    focc->revert = RevertToNone;
    focc->time = currentTime;
    dev->focus = focc;
    return TRUE;
}

// Adds a keyboard feedback at the head of the device's list. The control routine is called last,
// when the record is complete and linked, to bring the hardware to the starting values.
int InitKbdFeedbackClassDeviceStruct(DeviceRecord *dev, BellProc bellProc, KbdCtrlProc controlProc)
{
    auto *feedc = static_cast<KbdFeedbackRecord *>(Xcalloc(sizeof(KbdFeedbackRecord)));
    if (!feedc)
        return FALSE;
    feedc->BellProc = bellProc;
    feedc->CtrlProc = controlProc;
    // This changes the shared default itself, so keyboards set up later also start with
    // auto-repeat on.
    defaultKeyboardControl.autoRepeat = TRUE;
    feedc->ctrl = defaultKeyboardControl;
    feedc->ctrl.id = nextFeedbackId(dev->kbdfeed);
    feedc->next = dev->kbdfeed;
    dev->kbdfeed = feedc;
    if (controlProc)
        controlProc(dev, &feedc->ctrl);
    return TRUE;
}

int InitPtrFeedbackClassDeviceStruct(DeviceRecord *dev, PtrCtrlProc controlProc)
{
    auto *feedc = static_cast<PtrFeedbackRecord *>(Xcalloc(sizeof(PtrFeedbackRecord)));
    if (!feedc)
        return FALSE;
    feedc->CtrlProc = controlProc;
    feedc->ctrl = defaultPointerControl;
    // The copied default brings its own ID along, so the list's next ID must be written after the
    // copy.
    feedc->ctrl.id = nextFeedbackId(dev->ptrfeed);
    feedc->next = dev->ptrfeed;
    dev->ptrfeed = feedc;
    if (controlProc)
        controlProc(dev, &feedc->ctrl);
    return TRUE;
}

int InitIntegerFeedbackClassDeviceStruct(DeviceRecord *dev, IntegerCtrlProc controlProc)
{
    auto *feedc = static_cast<IntegerFeedbackRecord *>(Xcalloc(sizeof(IntegerFeedbackRecord)));
    if (!feedc)
        return FALSE;
    feedc->CtrlProc = controlProc;
    feedc->ctrl = defaultIntegerControl;
    feedc->ctrl.id = nextFeedbackId(dev->intfeed);
    feedc->next = dev->intfeed;
    dev->intfeed = feedc;
    if (controlProc)
        controlProc(dev, &feedc->ctrl);
    return TRUE;
}

int InitScaleFeedbackClassDeviceStruct(DeviceRecord *dev, ScaleCtrlProc controlProc)
{
    auto *feedc = static_cast<ScaleFeedbackRecord *>(Xcalloc(sizeof(ScaleFeedbackRecord)));
    if (!feedc)
        return FALSE;
    feedc->CtrlProc = controlProc;
    feedc->ctrl = defaultScaleControl;
    feedc->ctrl.id = nextFeedbackId(dev->scalefeed);
    feedc->next = dev->scalefeed;
    dev->scalefeed = feedc;
    if (controlProc)
        controlProc(dev, &feedc->ctrl);
    return TRUE;
}

// Adds a string feedback with a copy of the supported symbols and an empty display of up to
// maxSymbols. Both arrays belong to the record and are freed with it in closeDevice.
int InitStringFeedbackClassDeviceStruct(DeviceRecord *dev, StringCtrlProc controlProc, int maxSymbols,
                                        int numSymbolsSupported, const KeySym *symbols)
{
    if (maxSymbols < 0 || numSymbolsSupported < 0)
        return FALSE;
    auto *feedc = static_cast<StringFeedbackRecord *>(Xcalloc(sizeof(StringFeedbackRecord)));
    if (!feedc)
        return FALSE;
    // The extra byte keeps the size above zero when there are no symbols, so null can be taken as
    // lack of memory.
    feedc->ctrl.symbolsSupported =
        static_cast<KeySym *>(Xcalloc(numSymbolsSupported * static_cast<long>(sizeof(KeySym)) + 1));
    feedc->ctrl.symbolsDisplayed = static_cast<KeySym *>(Xcalloc(maxSymbols * static_cast<long>(sizeof(KeySym)) + 1));
    if (!feedc->ctrl.symbolsSupported || !feedc->ctrl.symbolsDisplayed) {
        Xfree(feedc->ctrl.symbolsSupported);
        Xfree(feedc->ctrl.symbolsDisplayed);
        Xfree(feedc);
        return FALSE;
    }
    if (numSymbolsSupported)
        memcpy(feedc->ctrl.symbolsSupported, symbols, numSymbolsSupported * sizeof(KeySym));
    feedc->CtrlProc = controlProc;
    feedc->ctrl.maxSymbols = maxSymbols;
    feedc->ctrl.numSymbolsSupported = numSymbolsSupported;
    feedc->ctrl.numSymbolsDisplayed = 0;
    feedc->ctrl.id = nextFeedbackId(dev->stringfeed);
    feedc->next = dev->stringfeed;
    dev->stringfeed = feedc;
    if (controlProc)
        controlProc(dev, &feedc->ctrl);
    return TRUE;
}

int InitBellFeedbackClassDeviceStruct(DeviceRecord *dev, BellProc bellProc, BellCtrlProc controlProc)
{
    auto *feedc = static_cast<BellFeedbackRecord *>(Xcalloc(sizeof(BellFeedbackRecord)));
    if (!feedc)
        return FALSE;
    feedc->BellProc = bellProc;
    feedc->CtrlProc = controlProc;
    feedc->ctrl = defaultBellControl;
    feedc->ctrl.id = nextFeedbackId(dev->bell);
    feedc->next = dev->bell;
    dev->bell = feedc;
    if (controlProc)
        controlProc(dev, &feedc->ctrl);
    return TRUE;
}

int InitLedFeedbackClassDeviceStruct(DeviceRecord *dev, LedCtrlProc controlProc)
{
    auto *feedc = static_cast<LedFeedbackRecord *>(Xcalloc(sizeof(LedFeedbackRecord)));
    if (!feedc)
        return FALSE;
    feedc->CtrlProc = controlProc;
    feedc->ctrl = defaultLedControl;
    feedc->ctrl.id = nextFeedbackId(dev->leds);
    feedc->next = dev->leds;
    dev->leds = feedc;
    if (controlProc)
        controlProc(dev, &feedc->ctrl);
    return TRUE;
}

// Attaches what a core pointer needs: buttons, two axes and a feedback. It stops at the first
// failure; records already attached stay on the device until closeDevice frees them.
int InitPointerDeviceStruct(DeviceRecord *dev, const uint8_t *map, int numButtons, GetMotionProc motionProc,
                            PtrCtrlProc controlProc, int numMotionEvents)
{
    return InitButtonClassDeviceStruct(dev, numButtons, map) &&
           InitValuatorClassDeviceStruct(dev, 2, motionProc, numMotionEvents, 0) &&
           InitPtrFeedbackClassDeviceStruct(dev, controlProc);
}

// Attaches keys, focus and a feedback in that order, again stopping at the first failure and
// leaving the earlier records attached.
int InitKeyboardDeviceStruct(DeviceRecord *dev, KeySymsRec *keySyms, const uint8_t *modifierMap, BellProc bellProc,
                             KbdCtrlProc controlProc)
{
    return InitKeyClassDeviceStruct(dev, keySyms, modifierMap) && InitFocusClassDeviceStruct(dev) &&
           InitKbdFeedbackClassDeviceStruct(dev, bellProc, controlProc);
}

} // extern "C"
