// Screen hooks that other subsystems call. They act on a phone with a full
// screen; the module has none of what they serve, so each gives its neutral
// answer.
#include "phone/ext_board.h"

// Answers calls from other subsystems with fixed values or with the caller's own argument, keeping
// no state and drawing nothing. The functions do not depend on each other and may be called in any
// order.
const char *UpdateExpMKeyShowStr(const char *text)
{
    // The caller's own pointer comes back, not a copy, so it is valid just as long as text is.
    return text;
}
int NotifyExpMRegisterStat()
{
    return 0;
}
int NotifyExpMVoiceMailStat()
{
    return 0;
}
int CheckTarLegal(const char *)
{
    return -1;
}
void GuiRebootSave() {}
int HaveMissCalls()
{
    return 0;
}
void SRTPIconLight(int) {}
int CheckStopGuiVolume(int value)
{
    return value;
}
int IsBlackListUser(const char *)
{
    return 0;
}
void AddNewIM(const char *, const char *) {}
int KeyPadLockState()
{
    return 0;
}
int GetWebLanguageNum()
{
    return 0;
}
int SetWebLanguageShow(int)
{
    return 0;
}
int GetScreenSaveNum()
{
    return 0;
}
int SetOnePhotoScreenSave(int)
{
    return 0;
}
int WebLanguageScript(char *)
{
    return 0;
}
int AddScreenPhoto(int value)
{
    return value;
}
void UpdateCustomKeySeting() {}
int GetRingToneID(const char *)
{
    return 0;
}
void GuiRestore2FactoryMode() {}
int OldTimeZoneTransToNew(int a)
{
    return a;
}
int SaveToCSVFile(const char *)
{
    // Unlike the history export below, this one answers 1, so the two results must not be treated
    // alike.
    return 1;
}
int SaveHistoryToCSVFile(const char *)
{
    return 0;
}
int CheckSettedWebLanguage()
{
    return -1;
}
const char *GetWebLanguageFile(int)
{
    // Null stands for no file; a caller must test it before using it as a string.
    return nullptr;
}
int CheckUploadPhotoNum()
{
    return 0;
}
int DeviceRebootNote(int value)
{
    return value;
}
void LoadCfgConfigFromXml(const char *) {}
const char *SaveCfgMacXmlFileByCfgbuffer()
{
    // No file is written and no name is given, so the result needs a null test.
    return nullptr;
}
int GetDisplayMode()
{
    return 0;
}
int SwitchDisplayMode()
{
    return 0;
}
void SetDisplayMode(int) {}
