// System time at start-up, the screen's clock and the time-zone table.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "RTOS/oss/proc_if.h"
#include "RTOS/midware/log/zv_log.h"
#include "RTOS/oss/oss_timer.h"
#include "host/clock.h"
#include "phone/ext_board.h"

TLCMData LCMData;
TLCMData LCMDataStart;
int LCMDataInitialflag = 1;

namespace
{

// UTC offsets in minutes of the configuration's time-zone list, with repeats.
struct ZoneRun {
    short offset;
    unsigned char count;
};
constexpr ZoneRun kZones[] = {
    {-660, 1}, {-600, 2}, {-540, 1}, {-480, 3}, {-420, 4}, {-360, 4}, {-300, 4}, {-270, 1},
    {-240, 6}, {-210, 1}, {-180, 4}, {-120, 1}, {-60, 1},  {0, 8},    {60, 16},  {120, 14},
    {180, 3},  {210, 1},  {240, 5},  {300, 4},  {330, 1},  {360, 2},  {420, 2},  {480, 3},
    {540, 2},  {570, 2},  {600, 4},  {630, 1},  {660, 1},  {720, 1},  {765, 1},  {780, 1},
};

constexpr int zone_count()
{
    int n = 0;
    for (const ZoneRun &z : kZones)
        n += z.count;
    return n;
}
static_assert(zone_count() == 105, "the time-zone list has 105 entries");

// Two decimal digits at text[at]; -1 when they are not digits.
int digits(const char *text, int at, int n)
{
    int v = 0;
    for (int i = 0; i < n; ++i) {
        char c = text[at + i];
        if (c < '0' || c > '9')
            return -1;
        v = v * 10 + (c - '0');
    }
    return v;
}

} // namespace

void SetSystemTime(char *text)
{
    if (text == nullptr || std::strlen(text) < 19)
        return;
    tm t{};
    t.tm_year = digits(text, 0, 4) - 1900;
    t.tm_mon = digits(text, 5, 2) - 1;
    t.tm_mday = digits(text, 8, 2);
    t.tm_hour = digits(text, 11, 2);
    t.tm_min = digits(text, 14, 2);
    t.tm_sec = digits(text, 17, 2);
    t.tm_wday = 1;
    t.tm_isdst = -1;
    if (t.tm_year < 70 || t.tm_mon < 0 || t.tm_mday < 0 || t.tm_hour < 0 || t.tm_min < 0 || t.tm_sec < 0)
        return; // fields that are not numbers never set the clock
    std::time_t when = std::mktime(&t);
    if (when == static_cast<std::time_t>(-1) || host::set_system_time(when) != 0)
        zv_printf("stime failed!: %s\n", std::strerror(errno));
}

void InitLCMData()
{
    std::memset(&LCMData, 0, sizeof LCMData);
}

void LCMAdjustTime(WORD32 secs, const T_SYS_CLOCK *clock)
{
    TLCMData &d = LCMDataInitialflag ? LCMDataStart : LCMData;
    d.LCMCount1s = secs;
    if (clock != nullptr)
        d.Clock = *clock;
}

void LCMClockAdvance()
{
    LCMData.LCMCount1s += 1;
    T_SYS_CLOCK &c = LCMData.Clock;
    if (++c.wSysSec <= 59)
        return;
    c.wSysSec = 0;
    if (++c.wSysMin <= 59)
        return;
    c.wSysMin = 0;
    if (c.wSysHour + 1 <= 23) {
        ++c.wSysHour;
        return;
    }
    // A new day: month and weekday come from the seconds counter.
    TIME_TO_CLOCK(&LCMData.LCMCount1s, &c);
}

uint16_t IndexTransTimeZone(uint32_t index)
{
    if (index > 104)
        return 0;
    for (const ZoneRun &z : kZones) {
        if (index < z.count)
            return static_cast<uint16_t>(z.offset + 720);
        index -= z.count;
    }
    return 0;
}

int GetActionURLAddItem(int did, ActionURLAddItemTag *item)
{
    // The module keeps no call list.
    (void)did;
    (void)item;
    return -1;
}
