// The link process "ExpMPro": its two timers (supervision each second, key
// resends every 100 ms), key presses and page keys, under the global lock.
#include <sys/prctl.h>

#include <cstring>
#include <vector>

#include "Global/build_profile.h"
#include "PSTN/exp_link.h"
#include "PSTN/exp_text.h"
#include "RTOS/oss/proc_if.h"
#include "RTOS/midware/wyxudp.h"
#include "RTOS/midware/log/zv_log.h"
#include "RTOS/oss/vos/vos_task.h"

namespace
{

// Ticks last 10 ms, so 100 of them make the one-second supervision period and 10 make the 100 ms
// resend period.
constexpr WORD32 kSuperviseTicks = 100;
constexpr WORD32 kResendTicks = 10;

// Counts timer 1 expiries since power-on and is never set back after that.
unsigned s_timer1Count;

// The payload posted is four bytes whatever came in: two bytes 05 00 go out as 05 00 00 00, and a
// longer payload is cut.
void PassToLcm(WORD16 event, const BYTE *data, WORD16 len)
{
    BYTE four[4] = {};
    std::memcpy(four, data, len < 4 ? len : 4);
    ExpPostLcm(event, four, sizeof four);
}

// The message carries a length and no promised terminator, so the parser gets a writable copy with
// a zero byte added. The change event follows the parse, so its receiver finds the new
// configuration.
void ParseUpdate(const BYTE *data, WORD16 len)
{
    std::vector<char> text(reinterpret_cast<const char *>(data), reinterpret_cast<const char *>(data) + len);
    text.push_back('\0');
    ParseRevExpCfg(text.data());
    ExpPostLcm(EV_LCM_EXP_CFG_CHANGED, nullptr, 0);
}

} // namespace

// Runs with the global lock held. True asks the caller to send the announcement after unlocking;
// only the supervision timer can return it.
bool ExpMHandler(WORD16 event, const BYTE *data, WORD16 len)
{
    switch (event) {
    case EV_OSS_TIMER1:
        // Leaving before the timer is set again ends the supervision on a device that is not an
        // expansion module.
        if (DeviceType != DEVICE_TYPE_EXPANSION_MODULE)
            return false;
        EXTRA_SET_TIMER(kSuperviseTicks, 1, 0);
        // The first nine expiries skip the detection; from the tenth, about ten seconds after
        // power-on, it runs on every expiry.
        if (++s_timer1Count >= 10)
            SocketConnDetect();
        return CheckConnectState();
    case EV_OSS_TIMER2:
        EXTRA_SET_TIMER(kResendTicks, 2, 0);
        CheckMessageQueue();
        return false;
    case EV_EXP_CFG_UPDATE:
        if (data != nullptr)
            ParseUpdate(data, len);
        return false;
    case EXPENSION_EVENT_KEY_SYN:
        // The payload is two 16-bit values in host order and the second is the key to send: {3,
        // 17} sends 17.
        if (data != nullptr && len >= 4) {
            uint16_t phy[2];
            std::memcpy(phy, data, sizeof phy);
            SendKeyMessageToPhone(phy[1]);
        }
        return false;
    case EV_L2_KEY_LEFT:
    case EV_L2_KEY_RIGHT:
        SocketConnDetect();
        PassToLcm(event, data, data != nullptr ? len : 0);
        return false;
    default:
        return false;
    }
}

void ExpMPro(BYTE *pMsg, BYTE *, BYTE *)
{
    const WORD16 ev = GET_EVENT();
    // In state 0 anything but the power-on event is dropped, so neither timer runs and no key is
    // handled before the setup below.
    if (GET_STATE() == 0) {
        if (ev != DevicePowerOnEvent)
            return;
        prctl(PR_SET_NAME, "ExpMPro", 0, 0, 0);
        s_timer1Count = 0;
        EXTRA_SET_TIMER(kSuperviseTicks, 1, 0);
        EXTRA_SET_TIMER(kResendTicks, 2, 0);
        zv_printf("Expansion Module Control Process Start...\r\n");
        FAST_LEAVE(1);
    }
    taskLock();
    bool announce = ExpMHandler(ev, pMsg, GET_LENGTH());
    taskUnlock();
    // The announcement may wait up to 10 s: never with the global lock.
    if (announce)
        send_exp_mcast();
}
