/*
 * Checks how input device descriptions are read into records by XcfgReadXIC and copied by
 * XcfgDupXIC. The InputDesc fixture writes each text to a temporary directory, reads it and hands
 * the record to an owning pointer; some tests read names from the fixture tree instead. The cases
 * show which defaults apply when a section or key is absent, how repeated sections gather into
 * arrays, and which bad values are replaced rather than refused.
 */
#include <memory>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "config_home.h"
#include "temp_dir.h"

namespace {

using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

struct XicDeleter {
    void operator()(XcfgXICRec *x) const { XcfgFreeXIC(x); }
};
using Xic = std::unique_ptr<XcfgXICRec, XicDeleter>;

class InputDesc : public ConfigHome {
protected:
    Xic read(const std::string &text)
    {
        std::string path = dir.write("device.xic", text);
        // Clears a message left by an earlier read, so a later check sees this one's.
        message();
        return Xic(XcfgReadXIC(path.c_str()));
    }
    TempDir dir;
};

TEST_F(InputDesc, OnlyDeviceInfo)
{
    Xic x = read("[DEVICE_INFO]\n");
    ASSERT_TRUE(x);
    EXPECT_STREQ(x->module, "null.lid");
    EXPECT_EQ(x->deviceType, 0);
    EXPECT_EQ(x->mode, 2);
    EXPECT_EQ(x->motion, 0);
    EXPECT_EQ(x->channelType, 0);
    // Without a [CHANNEL] section the device stays null and the line settings stay 0. The defaults
    // of a channel come in when the section is there, as the ChannelAndKeyboard test shows.
    EXPECT_EQ(x->channelDevice, nullptr);
    EXPECT_EQ(x->dataBits, 0);
    EXPECT_EQ(x->async, 0u);
    EXPECT_EQ(x->keyboard, nullptr);
    EXPECT_EQ(x->numButtons, 0);
    EXPECT_EQ(x->numValuators, 0);
    // Counts are not negative, so a sum of 0 proves that each is 0.
    EXPECT_EQ(x->numKbdFeedbacks + x->numPtrFeedbacks + x->numIntFeedbacks + x->numScales, 0);
}

TEST_F(InputDesc, MissingDeviceInfoIsRefusedWithAMessage)
{
    EXPECT_FALSE(read("[CHANNEL] Type = PS2;\n"));
    EXPECT_THAT(message(), HasSubstr("missing/invalid [DEVICE_INFO] section"));
    EXPECT_FALSE(XcfgReadXIC("no/such.xic"));
}

TEST_F(InputDesc, ChannelAndKeyboard)
{
    Xic x = read("[DEVICE_INFO] Type = KEYBOARD; Mode = KEYBOARD;\n"
                 "[KEYBOARD] Keymap = \"de_DE.xkm\"; NumLock = YES;\n"
                 "[CHANNEL] Type = SERIAL; Device = \"/dev/ttyS0\"; Parity = ODD; StopBits = 3;\n");
    ASSERT_TRUE(x);
    ASSERT_NE(x->keyboard, nullptr);
    EXPECT_STREQ(x->keyboard->keymap, "de_DE.xkm");
    EXPECT_EQ(x->keyboard->numLock, 1u);
    EXPECT_EQ(x->keyboard->capsLock, 0u);
    EXPECT_EQ(x->channelType, 1);
    EXPECT_STREQ(x->channelDevice, "/dev/ttyS0");
    EXPECT_EQ(x->parity, 3);
    EXPECT_EQ(x->stopBits, 0); // only 1 and 2 stand
    // DataBits and the async setting are not in the text. 7 and 1 are the defaults of a channel
    // that is present, against 0 when there is none.
    EXPECT_EQ(x->dataBits, 7);
    EXPECT_EQ(x->async, 1u);
}

TEST_F(InputDesc, ButtonsTakeTheFieldsOfTheirType)
{
    // The first button has no type, so its pressure and emulation keys are ignored. The second and
    // third give a type without its keys and get that type's defaults; the fourth sets its own.
    Xic x = read("[DEVICE_INFO]\n"
                 "[BUTTON] Map = 1; PressureThreshold = 9; EmulTimeout = 5;\n"
                 "[BUTTON] Map = 2; Type = PRESSURE;\n"
                 "[BUTTON] Map = 3; Type = EMULATE;\n"
                 "[BUTTON] Type = EMULATE; EmulButton1 = 4; EmulButton2 = 5; EmulTimeout = 100;\n");
    ASSERT_TRUE(x);
    ASSERT_EQ(x->numButtons, 4);
    EXPECT_EQ(x->buttons[0].map, 1);
    EXPECT_EQ(x->buttons[0].pressureThreshold, 0);
    EXPECT_EQ(x->buttons[0].emulTimeout, 0);
    EXPECT_EQ(x->buttons[1].type, XCFG_BUTTON_PRESSURE);
    EXPECT_EQ(x->buttons[1].pressureThreshold, 1);
    EXPECT_EQ(x->buttons[2].emulButton1, 1);
    EXPECT_EQ(x->buttons[2].emulButton2, 2);
    EXPECT_EQ(x->buttons[2].emulTimeout, 250);
    EXPECT_EQ(x->buttons[3].emulButton1, 4);
    EXPECT_EQ(x->buttons[3].emulTimeout, 100);
}

TEST_F(InputDesc, ValuatorKeysWithoutValueAreZero)
{
    // Negative limits are kept. The keys left out read as 0, not as some other default.
    Xic x = read("[DEVICE_INFO]\n[VALUATOR] MinVal = -5; MaxVal = 1023;\n");
    ASSERT_TRUE(x);
    ASSERT_EQ(x->numValuators, 1);
    EXPECT_EQ(x->valuators[0].minValue, -5);
    EXPECT_EQ(x->valuators[0].maxValue, 1023);
    EXPECT_EQ(x->valuators[0].resolution, 0);
    EXPECT_EQ(x->valuators[0].maxResolution, 0);
}

TEST_F(InputDesc, FeedbackLists)
{
    std::string repeats;
    // Writes 40 numbers, each equal to its position except the first. That one is 0x1ff, too wide
    // for a byte, so both the cut to 8 bits and the cut to 32 entries show.
    for (int i = 0; i < 40; i++)
        repeats += " " + std::to_string(i == 0 ? 0x1ff : i);
    // Each type fills an array of its own, which is why the checks below use index 0 throughout. A
    // list such as [XCOEFFS] belongs to the [FEEDBACK] before it.
    Xic x = read("[DEVICE_INFO]\n"
                 "[FEEDBACK] Type = KEYBOARD; BellVolume = 50;\n  [AUTO_REPEATS]" + repeats + " ;\n"
                 "[FEEDBACK] Type = SCALE; XShear = -3;\n  [XCOEFFS] 1 2 3 4 5 6 ;\n  [YCOEFFS] -1 ;\n"
                 "[FEEDBACK] Type = POINTER; AccelNum = 3;\n"
                 "[FEEDBACK] Type = STRING;\n"
                 "[FEEDBACK] Type = LED; Mask = 7;\n"
                 "[FEEDBACK] Type = BELL; Pitch = 440;\n"
                 "[FEEDBACK] Resolution = 10;\n");
    ASSERT_TRUE(x);
    ASSERT_EQ(x->numKbdFeedbacks, 1);
    EXPECT_EQ(x->kbdFeedbacks[0].bellVolume, 50);
    EXPECT_EQ(x->kbdFeedbacks[0].autoRepeats[0], 0xff); // low 8 bits
    EXPECT_EQ(x->kbdFeedbacks[0].autoRepeats[31], 31); // the first 32 of 40
    ASSERT_EQ(x->numScales, 1);
    // Four coefficients are kept: six given numbers lose the last two, and a single one is filled
    // up with zeros.
    int32_t xs[4] = {1, 2, 3, 4}, ys[4] = {-1, 0, 0, 0};
    EXPECT_THAT(x->scales[0].xCoeffs, ElementsAreArray(xs));
    EXPECT_THAT(x->scales[0].yCoeffs, ElementsAreArray(ys));
    EXPECT_EQ(x->scales[0].xShear, -3);
    ASSERT_EQ(x->numPtrFeedbacks, 1);
    EXPECT_EQ(x->ptrFeedbacks[0].accelNum, 3);
    ASSERT_EQ(x->numStringFeedbacks, 1);
    // The section gives no string, and the default is the text "0" rather than null.
    EXPECT_STREQ(x->stringFeedbacks[0].string, "0");
    ASSERT_EQ(x->numLedFeedbacks, 1);
    EXPECT_EQ(x->ledFeedbacks[0].mask, 7);
    ASSERT_EQ(x->numBellFeedbacks, 1);
    EXPECT_EQ(x->bellFeedbacks[0].pitch, 440);
    ASSERT_EQ(x->numIntFeedbacks, 1); // the default kind
    EXPECT_EQ(x->intFeedbacks[0].resolution, 10);
}

TEST_F(InputDesc, MisspeltFeedbackTypeBecomesAScale)
{
    // A misspelt type is not the same as a missing one, which gives an integer feedback. The
    // section is then read with the keys of a scale, so SwapAxes takes effect.
    Xic x = read("[DEVICE_INFO]\n[FEEDBACK] Type = POINTR; SwapAxes = YES;\n");
    ASSERT_TRUE(x);
    EXPECT_THAT(message(), HasSubstr("Invalid value"));
    ASSERT_EQ(x->numScales, 1);
    EXPECT_EQ(x->scales[0].flags, XCFG_SCALE_SWAP_AXES);
}

TEST_F(InputDesc, ResolutionControlCollectsTheValuatorControlsAfterIt)
{
    Xic x = read("[DEVICE_INFO]\n[CONTROL] Type = RESOLUTION;\n"
                 "  [VALUATOR_CONTROL] Resolution = 100; MinResolution = 10; MaxResolution = 1000;\n"
                 "  [VALUATOR_CONTROL] Resolution = 200;\n"
                 "[DEVICE_PRIVATE] Port STRING \"COM2\"\n");
    ASSERT_TRUE(x);
    ASSERT_EQ(x->numControls, 1);
    // Both [VALUATOR_CONTROL] sections join the one control before them, as parallel arrays with
    // one entry per section. A key left out of a section gives 0 at its index, as maxResolution[1]
    // shows.
    ASSERT_EQ(x->controls[0].count, 2);
    EXPECT_EQ(x->controls[0].resolution[1], 200);
    EXPECT_EQ(x->controls[0].minResolution[0], 10);
    EXPECT_EQ(x->controls[0].maxResolution[1], 0);
    ASSERT_EQ(x->numPrivates, 1);
    EXPECT_STREQ(x->privates[0]->value.string, "COM2");
}

TEST_F(InputDesc, DeepCopyOwnsEverything)
{
    Xic x(XcfgReadXIC("tablet.xic"));
    ASSERT_TRUE(x);
    // Original and copy are each freed by their own pointer at the end, so any block they shared
    // would be freed twice. The checks therefore want different addresses with equal contents,
    // nested arrays included.
    Xic copy(XcfgDupXIC(x.get()));
    ASSERT_TRUE(copy);
    EXPECT_NE(copy->channelDevice, x->channelDevice);
    EXPECT_STREQ(copy->channelDevice, "/dev/ttyS1");
    ASSERT_EQ(copy->numScales, 2);
    EXPECT_NE(copy->scales, x->scales);
    EXPECT_EQ(copy->scales[1].xCoeffs[0], 9);
    EXPECT_EQ(copy->buttons[1].pressureThreshold, 7);
}

} // namespace
