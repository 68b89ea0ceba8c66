// Files that provisioning stores: the heads of boot and image files, ring,
// phone book and archive files, plain reads and saves, copies into the flash
// file system through the system daemon, the SD card, the version-manage
// record of a dual-image boot (the I2C pair is in BSP/bsp_i2c.h, the SD card in
// BSP/bsp_mount.h). On this board images live as files, so many flash writers are
// empty and only keep the provisioning code unchanged.
#pragma once

#include "RTOS/oss/vos/hook_slots.h"

#include <cstdint>

struct VerManageHeader_t {
    uint32_t WriteFlag, NewUpdateVer, BootVerCur, BootCnt, FirstBootStatus, ImageRunSucessFlag, PreRunImageId,
        ImageRunFailCnt, isImage1Bad, isImage2Bad;
};
static_assert(sizeof(VerManageHeader_t) == 40, "ten 32-bit fields");
extern VerManageHeader_t VerManageHeader;
void set_version_header_default();

// The DSP patch version beside gDspVersion (bits 23..0: three numbers).
extern std::uint32_t gDspPatchVersion;

// Waits of cp_file2flash, in seconds (tests step them).
// clang-format off
#define BSP_FILES_HOOKS_SLOTS(X) \
    X(WaitSeconds, void(unsigned seconds)) \
    /* The image check of a whole file in place (filled by the image checks); 0 ok. */ \
    X(CheckImage, int(std::uint8_t *buf, unsigned len))
HOOK_TABLE(BspFilesHooks, BSP_FILES_HOOKS_SLOTS);
// clang-format on
extern BspFilesHooks gBspFilesHooks;

int GetMTDFileHead(char *buf, int kind, int length);
int GetImageVersionHead(char *buf, int kind, int length);
int GetOtherImageHeader(char *buf, int length);
int GetRingFileHeader(char *buf, unsigned n);
int GetRingFileAddr(char *buf, unsigned n, int length);
int GetFileHeader(char *buf, const char *path);
int read_file(char *buf, const char *path, int size);
int CheckVersionFromFlash(int type, char *buf);
int ZvCheckVersionFromFlash(int type, char *buf);
int GetFileFromFlash(char *buf, int type, int length);
int GetBootFileFromFlash(char *buf, int length);
int GetImageFileFromFlash(char *buf, int length);

int save_file(const char *buf, const char *path, int length);
int cp_file2flash(const char *src, const char *dst, unsigned length);
int WriteImgFileHead(const char *buf, int length, int kind);
int WriteBootHeader(const char *buf, int length);
int WriteImageHeader(const char *buf, int length);
int WriteZvcfgFile(const char *buf, int length);
int WritePBXmlFile2Flash(const char *buf, int length);
int WriteTarFile2Flash(const char *buf, int length, const char *path);
int WriteBroadSoftCallInfo2Flash(const char *buf, int length, int group, int log, int file_kind);
int WriteImage2Flash(const char *body, int length, int type);

void GetDspVerShowStr(char *text);
void printfVerManageHeader();
void printfImageHeader();

// Kept for the provisioning code; nothing is stored on this board.
int WriteBoot2Flash(const char *buf, int length);
int WriteIVRTone2Flash(const char *buf, int length);
int WriteNMMIB2Flash(const char *buf, int length);
int WriteWeb2Flash(const char *buf, int length);
int WriteCall2Flash(const char *buf, int length);
int WriteRingFile2Flash(const char *buf, int length, int n);
int start_update_boot();
int start_update_image();
int Get_Version_Manage_Header();
int Save_Version_Manage_Header();
int UpdateVerManageHeader();
void PreProcessImageHeader();
void RestoreImageManageHeader();
void SetRunSucessedDefault();
void SetRunSucessedTag();
void ClearBadImageTag();
void NeedStartLoadImg();
void end_to_update();
int GetCurImageVer();
int UpgradeUnifontFile();
unsigned GetStartFileAddr();
unsigned GetBootFileAddr();
unsigned GetPBXmlFileAddr();
unsigned GetWebFlashAddr();
unsigned GetIVRToneFlashAddr();
unsigned GetNMMIBFlashAddr();
unsigned GetCfgFileAddr();
unsigned GetCallFileAddr();
