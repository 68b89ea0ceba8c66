// The module screen's board side: the board record with its bitmaps and cell
// geometry, the key LED drivers and LED codes, contact photos, the screen
// clock and system time, and the screen hooks other subsystems call.
#pragma once

#include <cstdint>

#include "RTOS/oss/oss_types.h"
#include "RTOS/oss/vos/vos_types.h"
#include "gui/gui.h"

// Bitmap indices of the board record.
enum : int {
    BMP_LEFT_WHITE = 0,
    BMP_LEFT_GRAY,
    BMP_RIGHT_WHITE,
    BMP_RIGHT_GRAY,
    BMP_UNREGISTED,
    BMP_ONHOOK,
    BMP_OFFHOOK,
    BMP_HOLD_OFFHOOK,
    BMP_RING1,
    BMP_RING2,
    BMP_BLF0,
    BMP_BLF1,
    BMP_BLF2,
    BMP_BLF3,
    BMP_SPEED_DIAL,
    BMP_DTMF,
    BMP_PREFIX,
    BMP_RECORD,
    BMP_STOP_RECORD,
    BMP_BROADSOFT,
    BMP_CALL_PARK,
    BMP_CONFERENCE,
    BMP_DND,
    BMP_TRANSFER,
    BMP_FORWARD,
    BMP_HOLD,
    BMP_INTERCOM,
    BMP_PICKUP,
    BMP_SHARED_LINE,
    BMP_SMS,
    BMP_VOICE_MAIL,
    BMP_XML_BROWSER,
    BMP_FUNC2,
    BMP_RD,
    BMP_CALL_RETURN,
    BMP_LDAP,
    BMP_LOCAL_GROUP,
    BMP_XML_GROUP,
    BMP_GROUP_LISTENING,
    BMP_VOICE_MAIL_WHITE,
    BMP_RED16,
    BMP_GREEN16,
    BMP_COUNT
};

inline constexpr int EXT_KEYS = 20;        // keys of one page
inline constexpr int EXT_KEY_ENTRIES = 40; // page * 20 + key

struct EBPhotoRes {
    GUI_BITMAP res;
    char addr[100]; // resource path of the bitmap
};

struct EBExtBoard {
    EBPhotoRes PhotoRes[BMP_COUNT];
    int CurPage;
    int CfgMaxPage;
    GUI_RECT rc[EXT_KEYS];
    GUI_RECT NameRc[EXT_KEYS];
    GUI_RECT NumberRc[EXT_KEYS];
    GUI_POINT Center[EXT_KEYS];
    GUI_POINT BlfCenter[EXT_KEYS];
    GUI_FONT NameFont, NumberFont, ScreenSaverFont;
    int registered[8];
    int line_status[EXT_KEY_ENTRIES];
    int blf_status[EXT_KEY_ENTRIES];
    int led_status[EXT_KEY_ENTRIES];
    int ring_icon[EXT_KEY_ENTRIES];
    int ring_blf_flag[EXT_KEY_ENTRIES];
    int blf_photo_flag[EXT_KEY_ENTRIES];
    int voiceMailFlag;
    int voiceMailCnt;
    int voiceMail[EXT_KEY_ENTRIES];
    int NetWorkStat;
    int DNDFlag, RecordFlag, HoldFlag;
    int ScreenSaverCount;
    int ScreenSaverFlag;
    int ScreenSeepFlag;
    int ScreenSaverX, ScreenSaverY;
    int Xplus, Yplus;
    char ScreenSaverBuf[100];
    int ShowLogFlag;
    int BlfLedMode;
};
// Screen thread only.
extern EBExtBoard ExtBoard;

// Brightness choice 1..10 (the LCD value is choice x 3); in memory only.
extern unsigned LCDBrightnessMode;

// Key index (row-major, 2r left and 2r + 1 right) to LED position
// (column * 10 + row), its reverse, and each position's red LED command
// value (green is red + 1).
extern const int IdxTrans[EXT_KEYS];
extern const int IdxTrans2[EXT_KEYS];
extern const int LedRedValue[EXT_KEYS];

int InitExtBoard();
// Loads the 42 built-in bitmaps into the board record; the number loaded.
int LoadExtBitmaps();
void UnloadExtBitmaps();
// The cell rectangles, text rectangles and centres of the 20 keys.
void InitExtGeometry(EBExtBoard &b);
int InitCurPage(int value);

// Key LEDs: key index 0..39 (20..39 the same physical key); others nothing.
void SetLedOff(int led_index);
void LED_RED_ON_OFF(int led_index, int on);
void LED_GREEN_ON_OFF(int led_index, int on);
void CustomBlfLedProc(int entry, int shown_page);
int XmlBrowserLedCtrl(int page, int key);

// Contact photos. Paths are device paths.
inline constexpr int PHOTO_PATH_LEN = 500;
inline constexpr int PHOTO_BOOK_MAX = 500000;
int GetPhotoPath(const char *number, char *path);
int GetPhonebookPhotoName(const char *number, char *name, int kind);
int GetDefaultPhoto(const char *entry, char *name);
int ReadUploadPhoto();
int CheckFileExist(const char *path);
int FileCopy(const char *src, const char *dst);
// Tests: the pause between unpack checks (1 s on the device).
void SetUploadPhotoWaitForTest(unsigned ms);

// System time and the screen clock.
void SetSystemTime(char *text);
struct TLCMData {
    WORD32 LCMCount1s;
    T_SYS_CLOCK Clock;
};
extern TLCMData LCMData;
extern int LCMDataInitialflag; // 1 until InitExtBoard: clock sets go to the start-up copy
extern TLCMData LCMDataStart;
void InitLCMData();
void LCMAdjustTime(WORD32 secs, const T_SYS_CLOCK *clock);
// The screen clock one second on (the bridge's one-second tick).
void LCMClockAdvance();
uint16_t IndexTransTimeZone(uint32_t index);

struct ActionURLAddItemTag {
    int direction;
    int duration;
    char callID[64];
    char calledNumber[40];
};
int GetActionURLAddItem(int did, ActionURLAddItemTag *item);

// Screen hooks of the phone build: nothing to do on the module.
const char *UpdateExpMKeyShowStr(const char *text);
int NotifyExpMRegisterStat();
int NotifyExpMVoiceMailStat();
int CheckTarLegal(const char *file);
void GuiRebootSave();
int HaveMissCalls();
void SRTPIconLight(int on);
int CheckStopGuiVolume(int value);
int IsBlackListUser(const char *number);
void AddNewIM(const char *from, const char *text);
int KeyPadLockState();
int GetWebLanguageNum();
int SetWebLanguageShow(int index);
int GetScreenSaveNum();
int SetOnePhotoScreenSave(int index);
int WebLanguageScript(char *out);
int AddScreenPhoto(int value);
void UpdateCustomKeySeting();
int GetRingToneID(const char *CallNumber);
void GuiRestore2FactoryMode();
int OldTimeZoneTransToNew(int a);
int SaveToCSVFile(const char *file);
int SaveHistoryToCSVFile(const char *file);
int CheckSettedWebLanguage();
const char *GetWebLanguageFile(int index);
int CheckUploadPhotoNum();
int DeviceRebootNote(int value);
void LoadCfgConfigFromXml(const char *file);
const char *SaveCfgMacXmlFileByCfgbuffer();
int GetDisplayMode();
int SwitchDisplayMode();
void SetDisplayMode(int mode);

// Tests: the board record, clock and brightness as at program start.
void ExtBoardResetForTest();
