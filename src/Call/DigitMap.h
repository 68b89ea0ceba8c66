// Digit map (dial plan): one object per account slot, built from the slot's
// setting; the line process offers it one key at a time.
#pragma once

#include <cstdint>

inline constexpr int DIGITMAP_NUMBER_SIZE = 40; // number buffer: 39 characters and a NUL
inline constexpr int DIGITMAP_MAX_SUB = 16;
inline constexpr int DIGITMAP_MAX_OBJ = 8;

typedef struct DIGIT_SUBSTR_TAG {
    char *head; // first pattern character
    char *tail; // the "|" or "}" that ends the alternative
    char Add[20];
    char Change[24];
    uint8_t MatchFlag; // 0 partial, 1 complete, 4 reached ",", 254 no match
    uint8_t NextMatchPos;
    uint8_t IsExclude;
    uint8_t IsAdd;
    uint8_t IsChange;
    uint8_t ChangedLen;
    uint8_t IsDel;
    uint8_t DelLen;
    uint8_t IsLifeOut;
    uint8_t IsUnRegOut;
} DIGIT_SUBSTR;

typedef struct DIGIT_MAP_OBJ_TAG {
    int MaxSubObjNums;
    DIGIT_SUBSTR SubStrObj[DIGITMAP_MAX_SUB];
} CHN_DIGIT_MAP_OBJ;

typedef struct SERVICEDIGITMAPTAG {
    char *DefaultDigitmapStr;
    int DigitmapObjNums;
} DEV_DIGIT_MAP_OBJ;

struct DeviceDigitmapStore {
    DEV_DIGIT_MAP_OBJ head;
    CHN_DIGIT_MAP_OBJ obj[DIGITMAP_MAX_OBJ];
};
extern DeviceDigitmapStore DeviceDigitmap;
extern DEV_DIGIT_MAP_OBJ *DeviceDigitmapPtr;
extern char DefaultDialPlanStr[];

int DigitMapLibInit(uint16_t ChnNums);
int DigitMapChnAdd(int Chn, char *DigitmapStr);
int DigitmapChnObjConstruct(int Chn, char *DigitmapStr, char *DefaultStr);
int DigitmapChnObjInit(CHN_DIGIT_MAP_OBJ *ChnObjPtr, char *ObjStr, int Chn);
int DigitmapCheckStrValidity(const char *digistr);
int DigitmapProReq(uint16_t Chn, uint8_t digit, char *RetDTMFPtr);
int DigitmapProStop(uint16_t Chn);
