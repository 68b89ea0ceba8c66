// Digit map: the first line of the input is the map, the rest the keys.
// Every result is one of the six the callers know, and the number stays a
// terminated text within its buffer.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "Call/DigitMap.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static char map[600];
    const uint8_t *nl = static_cast<const uint8_t *>(std::memchr(data, '\n', size));
    const size_t mapLen = nl != nullptr ? static_cast<size_t>(nl - data) : size;
    const size_t n = mapLen < sizeof map - 1 ? mapLen : sizeof map - 1;
    std::memcpy(map, data, n);
    map[n] = '\0';
    DeviceDigitmap.head.DefaultDigitmapStr = DefaultDialPlanStr;
    DeviceDigitmap.head.DigitmapObjNums = 1;
    DigitmapChnObjConstruct(0, map, DefaultDialPlanStr);
    DigitmapProStop(0);
    char number[DIGITMAP_NUMBER_SIZE + 1] = {};
    number[DIGITMAP_NUMBER_SIZE] = 'Z'; // must never be reached
    for (size_t i = mapLen + 1; i < size; ++i) {
        const size_t len = std::strlen(number);
        if (len < DIGITMAP_NUMBER_SIZE - 1) {
            number[len] = static_cast<char>(data[i]);
            number[len + 1] = '\0';
        }
        const int r = DigitmapProReq(0, data[i], number);
        if (r != 0 && r != 1 && r != 3 && r != 4 && r != 254 && r != -1)
            std::abort();
        if (strnlen(number, DIGITMAP_NUMBER_SIZE) >= DIGITMAP_NUMBER_SIZE ||
            number[DIGITMAP_NUMBER_SIZE] != 'Z')
            std::abort();
        if (r != 0 && r != 4) {
            DigitmapProStop(0);
            number[0] = '\0';
        }
    }
    return 0;
}
