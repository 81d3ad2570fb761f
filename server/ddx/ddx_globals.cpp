// The device layer's exported state.
#include "ddx/ddx.h"

extern "C" {

// While config is null, ddxOpenPanicFile writes its report as plain text, not as a script.
DDXInfoRec ddxInfo = {
    .flags = DDX_SHOW_LOGO | DDX_NETWORK,
    .flags2 = 0,
    .switchCount = 0,
    .numScreens = 0,
    .screens = {},
    .config = nullptr,
    .screenDescriptions = {},
    .screenEDID = {},
    .numInputNames = 0,
    .inputModule = nullptr,
    .inputNames = {},
    .vgaSaved = 0,
    .vgaState = {},
};
// Points at a string literal: replace the pointer, never write through it or free it.
char *ddxConsoleName = const_cast<char *>("");
int ddxScreenIndex = -1;
DDXScreenPrivateRec *ddxScreenInstance = nullptr;
int ddxNoBanner = 0;
char *ddxServerHome = const_cast<char *>("");

} // extern "C"
