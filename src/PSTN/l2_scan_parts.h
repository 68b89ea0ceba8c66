// What the parts of the line and keypad scan share: the device checks and
// the message helpers.
#pragma once

#include "Global/build_profile.h"
#include "PSTN/l2_scan.h"

namespace l2scan
{

constexpr WORD16 kNoKey = 0xFFFF;
constexpr int kSyslogInfo = 6;

inline bool between(WORD16 v, WORD16 lo, WORD16 hi)
{
    return v >= lo && v <= hi;
}
inline bool is_module()
{
    return DeviceType == DEVICE_TYPE_EXPANSION_MODULE;
}
inline bool is_multi_line_phone()
{
    return between(DeviceType, DEVICE_TYPE_PHONE_2LINE_A, DEVICE_TYPE_PHONE_4LINE_D);
}
inline bool locked()
{
    int f = CallGetPhoneLockFlag();
    return f == 1 || f == 4;
}

template <typename T> void send(WORD16 event, const T &data, PID to)
{
    TPMsg(event, &data, sizeof data, to);
}
template <typename T> void post(WORD16 event, const T &data, PID to)
{
    APMsg(event, &data, sizeof data, to);
}

} // namespace l2scan
