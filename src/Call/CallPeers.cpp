/*
 * Defines the key states the SIP process writes and the hook table through which call control
 * reaches its neighbours. The table is filled with local stubs, an account status reader and three
 * global functions, so every slot has a callable target before the wiring replaces it. Callers
 * must treat a null BLF entry and -1 results as ordinary answers.
 */
#include "Call/CallPeers.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <arpa/inet.h>

#include "Cfg/cfg_account.h"
#include "Global/absent_engines.h"

PID SIPProPID = {0, ROS_NULL_PNO};
int MultiKeyState[216];

namespace
{

int RegStatusOfAccount(int aid)
{
    // An aid outside 0 to 7, such as -1 for no account, reads as status 0.
    return aid >= 0 && aid < 8 ? AccountInfo[aid].RegStatus : 0;
}
int NoMwi(int)
{
    return 0;
}
int NoVoiceMail()
{
    return -1;
}
int NoFeatureCode(int, int)
{
    return -1;
}
const char *NoBlfList(int)
{
    return nullptr;
}
int NoHttp(const char *, uint32_t, uint16_t, const char *, char *)
{
    return -1;
}
int NoCallItem(int, TActionURLAddItem *)
{
    return -1;
}

} // namespace

CallPeerServices CallPeerStandIns()
{
    return CallPeerServices{
        .GetAccountRegStatus = RegStatusOfAccount,
        .GetMWIFlag = NoMwi,
        .HaveVoiceMail = NoVoiceMail,
        .SendFeatureCodeEvent2Sip = NoFeatureCode,
        .GetBLFListKeyValue = NoBlfList,
        .ParseSerPathPtr = ::ParseSerPathPtr,
        .HTTPCRecordURL = NoHttp,
        .GetActionURLAddItem = NoCallItem,
        .FXOConnectStatus = ::FXOConnectStatus,
        .FXOLoopCurrent = ::FXOLoopCurrent,
        .HaveRevDTMF = [](uint16_t, uint16_t) { return 0; },
        .SendForwardFlag2LCM = [](int) {},
    };
}

CallPeerServices gCallPeers = CallPeerStandIns();
HOOK_TABLE_REPORT(gCallPeers);
