// STUN mapping of the media ports. Only the name-resolution task calls it,
// and this build does not start that task.
#include <cstdio>
#include <cstring>

#include "Cfg/CfgAccess.h"
#include "Cfg/CfgText.h"
#include "Cfg/cfg_account.h"
#include "Cfg/cfg_network.h"
#include "Global/build_profile.h"
#include "MS/ms_term.h"

// Used when no STUN server is configured.
char MSDefaultStunServer[64] = "stun.example.invalid";

namespace
{

// Maps a local port from the device's address; false without a mapping.
bool Map(char *server, unsigned port, uint32_t *ip, uint16_t *mapped)
{
    // Both hooks are needed: one runs the query, the other gives the public address it found.
    if (gMSHooks.ZVStunClient == nullptr || gMSHooks.StunDetectInetIP == nullptr)
        return false;
    char own[16] = {};
    CfgCopyText(own, sizeof own, CfgGetWanIPStr());
    short mapPort = 0;
    // The address is read after the query because it is a result of it. mapPort starts at 0, so a
    // query that leaves it alone counts as no mapping.
    gMSHooks.ZVStunClient(server, 200, 0, own, nullptr, nullptr, port, &mapPort);
    *ip = gMSHooks.StunDetectInetIP();
    *mapped = static_cast<uint16_t>(mapPort);
    return *ip != 0 && *mapped != 0;
}

// Maps the SIP port of one account and, when lines is set, the RTP port of each line of channel
// chn. Lines that get no mapping keep their earlier StunIP and StunPort.
void MapAccount(char *server, int aid, unsigned chn, bool lines)
{
    if (CfgGetNATTraversalType(aid) != 1)
        return;
    int16_t sip = 0, rtp = 0;
    if (CfgGetLocalSipRtpPort(aid, &sip, &rtp) != 0 || sip == 0 || rtp == 0)
        return;
    uint32_t ip = 0;
    uint16_t mapped = 0;
    // Ports are held as int16_t, so those above 32767 read as negative; the cast restores them,
    // for example -25536 to 40000.
    if (Map(server, static_cast<uint16_t>(sip), &ip, &mapped))
        CfgSetStunSipPort(aid, ip, mapped);
    if (!lines)
        return;
    for (unsigned line = 0; line < LineNums && line < MS_MAX_LINE; ++line) {
        MSTermStruct *t = MSTerm[chn * MS_MAX_LINE + line];
        // RTP ports are two apart, as in MSTermLibInit: base 10000 gives 10000, 10002, 10004. The
        // entry is null where the termination failed to start.
        if (t != nullptr && Map(server, static_cast<uint16_t>(rtp) + 2 * line, &ip, &mapped)) {
            t->StunIP = ip;
            t->StunPort = mapped;
        }
    }
}

} // namespace

void MSTermKeepStunTraversal()
{
    char server[96] = {};
    const char *configured = CfgGetSTUNServer();
    CfgCopyText(server, sizeof server,
                configured != nullptr && configured[0] ? configured : MSDefaultStunServer);
    // On a phone the accounts share the lines of channel 0. Only the first usable account maps
    // them, or later accounts would repeat the queries and overwrite the results; the others map
    // just their SIP port.
    if (IsPhone == 1) {
        bool first = true;
        for (int aid = 0; aid < AidNums && aid < 8; ++aid) {
            int16_t sip = 0, rtp = 0;
            bool usable = CfgGetNATTraversalType(aid) == 1 && CfgGetLocalSipRtpPort(aid, &sip, &rtp) == 0 &&
                          sip != 0 && rtp != 0;
            MapAccount(server, aid, 0, usable && first);
            if (usable)
                first = false;
        }
        return;
    }
    // Otherwise each channel is its own account, so the channel number serves as both arguments.
    for (unsigned chn = 0; chn < PhyChnNums && chn < MS_MAX_CHN; ++chn)
        MapAccount(server, static_cast<int>(chn), chn, true);
}
