// The command line: the device layer's options first, then the standard
// X server options, the keyboard extension's, XDMCP's and the security
// extension's. Options match as whole strings, except the "vt" and "tty"
// prefixes.
#include <stdlib.h>
#include <string.h>

#include "ddx/ddx.h"
#include "dix/globals.h"
#include "os/ext_hooks.h"
#include "os/osapi.h"
#include "os/osdep.h"
#include "vantor/os.h"

extern "C" {

// Key click and bell are volumes from 0 to 100. The options c, -c, -f, r and -r change these
// values.
KeybdCtrl defaultKeyboardControl = {
    .click = 0, .bell = 50, .bellPitch = 400, .bellDuration = 100, .autoRepeat = 1, .autoRepeats = {}, .leds = 0, .id = 0,
};
// Acceleration is the fraction num/den, applied beyond threshold pixels. The -a option replaces
// only num, so "-a 3" means 3/1.
PtrCtrl defaultPointerControl = {.num = 2, .den = 1, .threshold = 4, .id = 0};
// In milliseconds, ten minutes; -s and -p take minutes and convert.
uint32_t defaultScreenSaverTime = 10 * 60000;
uint32_t defaultScreenSaverInterval = 10 * 60000;
int defaultScreenSaverBlanking = 1;
int defaultScreenSaverAllowExposures = 1;
int logoScreenSaver = 1;
int defaultBackingStore = 0;
int disableBackingStore = 0;
int disableSaveUnders = 0;
int permitOldBugs = 0;
// Stays -1 unless -cc names a class.
int defaultColorVisualClass = -1;
int monitorResolution = 0;
// This and the font strings point into argv once their option is given; nothing is copied, so argv
// must stay in place.
char *rgbPath = nullptr;
char *defaultFontPath = nullptr;
char *defaultTextFont = const_cast<char *>("fixed");
char *defaultCursorFont = const_cast<char *>("cursor");
int terminateAtReset = 0;
int noTestExtensions = 0;
int noShmExtensions = 0;
// The limits stay -1 when not requested. Data and stack space are held in bytes although the
// options take Kb.
int limitDataSpace = -1;
int limitStackSpace = -1;
int limitNoFile = -1;
// 0 defers no glyphs, 1 all of them, 2 only 16-bit ones.
int glyphDeferral = 0;
// Holds the whole argument, "tty" included.
const char *ddxStartTerminal = nullptr;

int ddxDebug = 0;
int ddxStdVga = 0;
int ddxFbOnly = 0;
int ddxVbe = 0;
// -1 means that no terminal was asked for; 0 is a valid number.
int ddxRequestedVT = -1;

int XdmcpProcessOption(int argc, char **argv, int i);
void XdmcpUsage(void);

} // extern "C"

namespace {

// Compares whole strings, so "-a" does not catch "-ac" or "-audit".
bool is(const char *arg, const char *option)
{
    return strcmp(arg, option) == 0;
}

// Only reports; the caller must skip the value itself.
void ignoredWithValue(int argc, char **argv, int i)
{
    if (i + 1 < argc)
        ErrorF("Ignoring unsupported X-Server argument: \"%s %s\"\n", argv[i], argv[i + 1]);
    else
        ErrorF("Missing value for X-Server argument: \"%s\"\n", argv[i]);
}

struct UsageLine {
    const char *option;
    const char *text;
};

// Printed in this order. The table is for display only: an option also needs its branch in
// ProcessCommandLine.
constexpr UsageLine kUsage[] = {
    {"-a #", "mouse acceleration (pixels)"},
    {"-ac", "disable access control restrictions"},
    {"-audit int", "set audit trail level"},
    {"-auth file", "select authorization file"},
    {"bc", "enable bug compatibility"},
    {"-bs", "disable any backing store support"},
    {"-c", "turns off key-click"},
    {"c #", "key-click volume (0-100)"},
    {"-cc int", "default color visual class"},
    {"-co file", "color database file"},
    {"-core", "generate core dump on fatal error"},
    {"-dpi int", "screen resolution in dots per inch"},
    {"dpms", "enables VESA DPMS monitor control"},
    {"-dpms", "disables VESA DPMS monitor control"},
    {"-deferglyphs [none|all|16]", "defer loading of [no|all|16-bit] glyphs"},
    {"-f #", "bell base (0-100)"},
    {"-fc string", "cursor font"},
    {"-fn string", "default font name"},
    {"-fp string", "default font path"},
    {"-help", "prints message with these options"},
    {"-I", "ignore all remaining arguments"},
    {"-ld int", "limit data space to N Kb"},
    {"-lf int", "limit number of open files to N"},
    {"-ls int", "limit stack space to N Kb"},
    {"-logo", "enable logo in screen saver"},
    {"nologo", "disable logo in screen saver"},
    {"-p #", "screen-saver pattern duration (minutes)"},
    {"-pn", "accept failure to listen on all ports"},
    {"-npn", "reject failure to listen on all ports"},
    {"-r", "turns off auto-repeat"},
    {"r", "turns on auto-repeat "},
    {"-s #", "screen-saver timeout (minutes)"},
    {"-sp file", "security policy file"},
    {"-su", "disable any save under support"},
    {"-t #", "mouse threshold (pixels)"},
    {"-terminate", "terminate at server reset"},
    {"-to #", "connection time out"},
    {"-tst", "disable testing extensions"},
    {"ttyxx", "server started from init on /dev/ttyxx"},
    {"v", "video blanking for screen-saver"},
    {"-v", "screen-saver without video blanking"},
    {"-wm", "WhenMapped default backing-store"},
    {"-x string", "loads named extension at init time "},
};

// Reads the value of the option at i; false (after the usage text) when
// there is none.
bool value(int argc, char **argv, int &i, const char *&out)
{
    // A missing value does not end the server: the usage is printed, and the caller skips the
    // assignment, so the default stays.
    if (i + 1 >= argc) {
        UseMsg();
        return false;
    }
    // Moves the caller's own index onto the value, so its loop does not take the value for an
    // option. The result points into argv.
    out = argv[++i];
    return true;
}

} // namespace

// Prints and returns; whether the server then exits is up to the caller.
extern "C" void UseMsg(void)
{
    ErrorF("use: X [:<display>] [option]\n");
    for (const UsageLine &line : kUsage)
        ErrorF("%-24s%s\n", line.option, line.text);
    XdmcpUsage();
    XkbUseMsg();
    ddxUseMsg();
}

extern "C" void ddxUseMsg(void)
{
    ErrorF("\nVantor Dependent Usage:\n\n");
    ErrorF("%-24s%s\n", "vtxx", "use virtual terminal xx (0-based)");
    ErrorF("%-24s%s\n", "-nobanner", "no start-up logo");
    ErrorF("%-24s%s\n", "-noexit", "Ctrl-Alt-Backspace does not end the server");
    ErrorF("%-24s%s\n", "-stdvga", "standard VGA 640x480 16-colour mode");
    ErrorF("%-24s%s\n", "-fbonly", "frame buffer only, no drawing engine");
    ErrorF("\n");
}

// Returns the number of arguments used: 1 for an option, 2 with its value, 0 when it is not one of
// these. It is asked before the standard options, so it wins where both would match.
extern "C" int ddxProcessArgument(int argc, char **argv, int i)
{
    const char *arg = argv[i];
    if (is(arg, "-debug")) {
        ddxDebug = 1;
        return 1;
    }
    if (strncmp(arg, "vt", 2) == 0) {
        // Digits only; anything else leaves the request as it is.
        const char *digits = arg + 2;
        // "vt7" requests terminal 7, while "vt", "vtx" and "vt12345" are accepted without effect.
        // At most four digits keeps atoi within the range of int.
        if (*digits && strspn(digits, "0123456789") == strlen(digits) && strlen(digits) <= 4)
            ddxRequestedVT = atoi(digits);
        return 1;
    }
    if (is(arg, "-nobanner")) {
        ddxInfo.flags &= ~DDX_SHOW_LOGO;
        ddxNoBanner = 1;
        return 1;
    }
    if (is(arg, "-noexit")) {
        ddxInfo.flags2 |= DDX2_NO_EXIT;
        return 1;
    }
    if (is(arg, "-stdvga")) {
        ddxStdVga = 1;
        return 1;
    }
    if (is(arg, "-vbe")) {
        ddxVbe = 1;
        return 1;
    }
    if (is(arg, "-fbonly")) {
        ddxFbOnly = 1;
        return 1;
    }
    if (is(arg, "-xnetaccess")) {
        // With 0 the argument passes on to the later option handlers, just as it does for an
        // unknown word.
        if (i + 1 >= argc)
            return 0;
        const char *v = argv[i + 1];
        // "on" lifts the access control and "off" enforces it; "none" leaves that setting alone
        // and clears the network flag.
        if (is(v, "on"))
            accessControlDisabled = 1;
        else if (is(v, "off"))
            accessControlDisabled = 0;
        else if (is(v, "none"))
            ddxInfo.flags &= ~DDX_NETWORK;
        else
            return 0;
        return 2;
    }
    if (is(arg, "-fromsetup")) {
        ddxInfo.flags |= DDX_FROM_SETUP;
        return 1;
    }
    if (is(arg, "-fromxdm")) {
        ddxInfo.flags2 |= DDX2_FROM_XDM;
        return 1;
    }
    if (is(arg, "-fromprobe")) {
        ddxInfo.flags2 |= DDX2_PROBE_MODE;
        return 1;
    }
    if (is(arg, "-renderer") || is(arg, "-xconfig") || is(arg, "-config") || is(arg, "-cmap")) {
        ignoredWithValue(argc, argv, i);
        // The value is used up as well, or the loop would try it as an option of its own.
        return i + 1 < argc ? 2 : 1;
    }
    if (is(arg, "-probeonly") || is(arg, "-verbose") || is(arg, "-quiet") || is(arg, "-showconfig")) {
        ErrorF("Ignoring unsupported X-Server argument: \"%s\"\n", arg);
        return 1;
    }
    return 0;
}

extern "C" void ProcessCommandLine(int argc, char **argv)
{
    // Auto-repeat is on unless -r follows; of several r and -r the last one counts.
    defaultKeyboardControl.autoRepeat = 1;
    for (int i = 1; i < argc; i++) {
        int used = ddxProcessArgument(argc, argv, i);
        if (used > 0) {
            // The loop adds one itself: for "-xnetaccess on" 2 arguments are used, so i moves by 1
            // here and by 1 there.
            i += used - 1;
            continue;
        }
        const char *arg = argv[i];
        const char *v = nullptr;
        if (arg[0] == ':') {
            // Keeps the text behind the colon: ":1" gives "1".
            display = argv[i] + 1;
        } else if (is(arg, "-a")) {
            if (value(argc, argv, i, v))
                defaultPointerControl.num = atoi(v);
        } else if (is(arg, "-ac")) {
            accessControlDisabled = 1;
        } else if (is(arg, "-audit")) {
            if (value(argc, argv, i, v))
                auditLevel = atoi(v);
        } else if (is(arg, "-auth")) {
            if (value(argc, argv, i, v))
                InitAuthorization(v);
        } else if (is(arg, "bc")) {
            permitOldBugs = 1;
        } else if (is(arg, "-bs")) {
            disableBackingStore = 1;
        } else if (is(arg, "c")) {
            if (value(argc, argv, i, v))
                defaultKeyboardControl.click = atoi(v);
        } else if (is(arg, "-c")) {
            defaultKeyboardControl.click = 0;
        } else if (is(arg, "-cc")) {
            if (value(argc, argv, i, v))
                defaultColorVisualClass = atoi(v);
        } else if (is(arg, "-co")) {
            if (value(argc, argv, i, v))
                rgbPath = const_cast<char *>(v);
        } else if (is(arg, "-core")) {
            CoreDump = 1;
        } else if (is(arg, "-dpi")) {
            if (value(argc, argv, i, v))
                monitorResolution = atoi(v);
        } else if (is(arg, "dpms") || is(arg, "-dpms")) {
            // Power control is decided by the device layer and the extension.
        } else if (is(arg, "-deferglyphs")) {
            // An unknown word prints the usage, leaves the setting unchanged, and the server goes
            // on.
            if (value(argc, argv, i, v)) {
                if (is(v, "none"))
                    glyphDeferral = 0;
                else if (is(v, "all"))
                    glyphDeferral = 1;
                else if (is(v, "16"))
                    glyphDeferral = 2;
                else
                    UseMsg();
            }
        } else if (is(arg, "-f")) {
            if (value(argc, argv, i, v))
                defaultKeyboardControl.bell = atoi(v);
        } else if (is(arg, "-fc")) {
            if (value(argc, argv, i, v))
                defaultCursorFont = const_cast<char *>(v);
        } else if (is(arg, "-fn")) {
            if (value(argc, argv, i, v))
                defaultTextFont = const_cast<char *>(v);
        } else if (is(arg, "-fp")) {
            if (value(argc, argv, i, v))
                defaultFontPath = const_cast<char *>(v);
        } else if (is(arg, "-help")) {
            UseMsg();
            // Asking for help ends with status 0, an unknown argument with 1.
            exit(0);
        } else if (int n = XkbProcessArguments(argc, argv, i); n != 0) {
            // The keyboard extension returns a count of arguments, negative for a bad one, which
            // prints the usage without ending the server. It sees only what the branches above did
            // not take.
            if (n < 0)
                UseMsg();
            else
                i += n - 1;
        } else if (is(arg, "-ld")) {
            if (value(argc, argv, i, v)) {
                limitDataSpace = atoi(v);
                // Only positive values are scaled, so 0 and negative ones keep their meaning: 64
                // becomes 65536, -1 stays -1.
                if (limitDataSpace > 0)
                    limitDataSpace *= 1024;
            }
        } else if (is(arg, "-lf")) {
            if (value(argc, argv, i, v))
                limitNoFile = atoi(v);
        } else if (is(arg, "-ls")) {
            if (value(argc, argv, i, v)) {
                limitStackSpace = atoi(v);
                if (limitStackSpace > 0)
                    limitStackSpace *= 1024;
            }
        } else if (is(arg, "-logo")) {
            logoScreenSaver = 1;
        } else if (is(arg, "nologo")) {
            logoScreenSaver = 0;
        } else if (is(arg, "-p")) {
            // Minutes become milliseconds: "-p 5" gives 300000.
            if (value(argc, argv, i, v))
                defaultScreenSaverInterval = uint32_t(atoi(v)) * 60000u;
        } else if (is(arg, "-pn")) {
            acceptPartialListen = 1;
        } else if (is(arg, "-npn")) {
            acceptPartialListen = 0;
        } else if (is(arg, "r")) {
            defaultKeyboardControl.autoRepeat = 1;
        } else if (is(arg, "-r")) {
            defaultKeyboardControl.autoRepeat = 0;
        } else if (is(arg, "-s")) {
            if (value(argc, argv, i, v))
                defaultScreenSaverTime = uint32_t(atoi(v)) * 60000u;
        } else if (is(arg, "-su")) {
            disableSaveUnders = 1;
        } else if (is(arg, "-t")) {
            if (value(argc, argv, i, v))
                defaultPointerControl.threshold = atoi(v);
        } else if (is(arg, "-terminate")) {
            terminateAtReset = 1;
        } else if (is(arg, "-to")) {
            // Given in seconds and held in milliseconds: 60 becomes 60000.
            if (value(argc, argv, i, v))
                TimeOutValue = uint32_t(atoi(v)) * 1000u;
        } else if (is(arg, "-tst")) {
            noTestExtensions = 1;
        } else if (is(arg, "v")) {
            defaultScreenSaverBlanking = 1;
        } else if (is(arg, "-v")) {
            defaultScreenSaverBlanking = 0;
        } else if (is(arg, "-wm")) {
            defaultBackingStore = 1;
        } else if (is(arg, "-x")) {
            // The extension name is read past and not stored; without this step it would be tried
            // as the next option.
            value(argc, argv, i, v);
        } else if (is(arg, "-I")) {
            // Leaves the loop, so nothing after -I is looked at.
            break;
        } else if (strncmp(arg, "tty", 3) == 0) {
            // A prefix match placed after the whole-word options, so it takes only what they left.
            ddxStartTerminal = arg;
        } else if (int n = XdmcpProcessOption(argc, argv, i); n > i) {
            // This handler returns the index of the next argument, not a count, and i itself when
            // the option is not its own. At i = 3 an option with a value gives 5; i becomes 4 and
            // the loop moves on to 5.
            i = n - 1;
        } else if (int n = SecurityProcessArgument(argc, argv, i); n > i) {
            // The same index convention as for XDMCP.
            i = n - 1;
        } else {
            // No handler knew the argument. Unlike a missing value, this ends the server.
            UseMsg();
            exit(1);
        }
    }
}
