// Puts every global of the configuration store back to its state at program
// start, so that tests do not depend on each other's order.
#include <array>
#include <cstring>
#include <tuple>

#include "Cfg/CfgAccess.h"
#include "Cfg/CfgDefault.h"
#include "Cfg/CfgProduct.h"
#include "Cfg/CfgRecord.h"
#include "Cfg/CfgSetter.h"
#include "Cfg/CfgStore.h"
#include "Cfg/cfg_account.h"
#include "Cfg/cfg_line.h"
#include "Cfg/cfg_network.h"

namespace
{

// A copy of one global, taken before any test runs.
template <class T> struct Saved {
    explicit Saved(T &g) : global(g) { std::memcpy(&copy, &g, sizeof(T)); }
    void Restore() const { std::memcpy(&global, &copy, sizeof(T)); }
    T &global;
    T copy;
};

template <class... T> auto SaveAll(T &...g)
{
    return std::make_tuple(Saved<T>(g)...);
}

// Trivially copyable globals only; the account view's atomics are reset by
// CfgZeroAccountView.
const auto gInitial =
    SaveAll(CfgBuffer, Aid2Pid, Chn2Pid, CfgCheckSum, CfgFileBuffer, OldFeaturesAttr, gCfgSaveTimes,
            gCfgStoreServices, gCfgSetterServices, gCfgAccessServices, gCfgProductServices, gSipCallBack,
            StSmsSendMessage, CompanyStr, DeviceTypeStr, OEMTypeStr, TervaloCfg, gCfgNetworkHooks,
            MagicOffset, AllForwardFlag, gCfgAccountHooks, FxoDelayBeforeDial, FxoDtmfDigitLen,
            FxoDtmfDigitVol, FxoDtmfDialPause, FxoStageMethod, FxsChn2Aid, FxoChn2Aid, Pstn2VoipUserId,
            Pstn2VoipProfile, Pstn2VoipSipPort, RingCfg, DTMF_GEN_Gain, CfgRebuildSteps);

} // namespace

void CfgStoreResetForTest()
{
    std::apply([](const auto &...s) { (s.Restore(), ...); }, gInitial);
    CfgZeroAccountView();
    WanIpConflict = 0;
}
