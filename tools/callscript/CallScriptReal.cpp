// The scenario harness's real mode ("real sip,media"): the program's wiring
// behind the script, so that the real SIP process with the UDP service and the
// real media server answer call control. It links the whole program; the
// scripted core (CallScript.cpp) links only call control's units.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "BSP/board_audio.h"
#include "Call/CallCtlData.h"
#include "Call/CallPeers.h"
#include "CallScript.h"
#include "CallScriptInternal.h"
#include "Cfg/CfgStore.h"
#include "Global/build_profile.h"
#include "MS/ms_term.h"
#include "Media/engine_double.h"
#include "RTOS/midware/wyxudp.h"
#include "RTOS/oss/oss_sche.h"
#include "RTOS/oss/vos/start/start_wiring.h"
#include "RTOS/oss/vos/vos_task.h"
#include "host/paths.h"

namespace
{

// The wiring, the stored file loaded as at start, the board's host audio
// device and the engine double. Call control stays the harness's (its entry
// and the played rows are set after this).
std::string Wire(bool sip, bool media)
{
    std::error_code ec;
    std::filesystem::create_directories(host::path("/dev"), ec);
    std::filesystem::create_directories(host::path("/tmp"), ec);
    if (media && !std::filesystem::exists(host::path("/dev/pcm0"))) {
        FILE *f = std::fopen(host::path("/dev/pcm0").c_str(), "w");
        if (f == nullptr)
            return "cannot make the audio device";
        std::fputs("cx20709", f);
        std::fclose(f);
    }
    start_wire();
    CfgProc();
    const OssProcHooks wired = gOssProcHooks;
    const CallMediaDouble real = CallMediaReal();
    const CallPeerServices peers = gCallPeers;
    gOssProcHooks = OssProcHooks{};
    if (sip)
        gOssProcHooks.SIPPro = wired.SIPPro;
    gCallMediaDouble = CallScriptMediaDoubles(media ? &real : nullptr);
    gCallPeers = sip ? peers : CallScriptPeerDoubles();
    if (CallScriptHTTPCRecordURL != nullptr)
        gCallPeers.HTTPCRecordURL = CallScriptHTTPCRecordURL;
    if (media) {
        EngineDoubleInstall(true);
        init_pcm_slic();
        SRTPLibIni();
    }
    WyxUdpInit();
    if (media)
        MSTermLibInit();
    return {};
}

// The real media server's count of the packets of each line of a channel.
std::vector<std::string> Terms(int chn)
{
    std::vector<std::string> out;
    taskLock();
    for (int line = 0; line < LineNums && line < CALL_MAX_LINE; ++line) {
        const uint32_t tid = CallCtlData[chn].TermId[line];
        if (const MSTermStruct *term = tid != 0 ? MSTid2TermObj(tid) : nullptr)
            out.push_back("TERM " + std::to_string(chn) + " " + std::to_string(line) +
                          " tid=" + std::to_string(tid) + " remote=" + std::to_string(term->RemotePort) +
                          " sent=" + std::to_string(term->dwSendPackets) +
                          " received=" + std::to_string(term->dwRecPackets));
    }
    taskUnlock();
    return out;
}

void Reset(bool media)
{
    if (media)
        EngineDoubleRemove();
}

constexpr CallScriptRealMode kReal{.Wire = Wire, .Terms = Terms, .Reset = Reset};

} // namespace

void CallScriptRealInstall()
{
    gCallScriptReal = &kReal;
}
