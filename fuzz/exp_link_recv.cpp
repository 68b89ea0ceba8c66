// Fuzzes both receive handlers of the expansion link with arbitrary
// datagrams: the module end (in each link state, and the check group's
// handler) and the phone end. The first byte picks the end and the state.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "Global/build_profile.h"
#include "PSTN/exp_link.h"
#include "RTOS/oss/oss_test_harness.h"
#include "host/netif.h"
#include "host/shell.h"

namespace
{

constexpr uint32_t kPhone = 0xAC140001u;
constexpr uint32_t kModule = 0xAC140304u;

void Drop(BYTE *, BYTE *, BYTE *) {}

// The kernel with quiet neighbours, once; no UDP service, so sends fail.
bool Setup()
{
    OSS_TestReset();
    OSS_TestSetRow(8, "LCMEntry", Drop, 1);
    OSS_TestSetRow(6, "FXSCallPro", Drop, 1);
    OSS_TestStart();
    const uint8_t mac[6] = {0, 0, 0, 0, 3, 4};
    host::netif_set("eth0", nullptr, nullptr, mac);
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool ready = Setup();
    (void)ready;
    if (size == 0 || size > 16384)
        return 0;
    const uint8_t mode = data[0];
    std::vector<char> text(data + 1, data + size);
    text.push_back('\0');
    if (mode & 0x80) {
        CfgBuffer.ExpansionKeyConfig[mode % 6].ExpPhyInfo.IsUsed = 1;
        CfgBuffer.ExpansionKeyConfig[mode % 6].ExpPhyInfo.PeerIpAddr = kModule;
        CfgBuffer.ExpansionKeyConfig[mode % 6].ExpPhyInfo.PeerPort = EXP_LINK_PORT;
        PhoneRecvExpM(text.data(), kModule, EXP_LINK_PORT);
    } else {
        ExpM_Cfg.State = static_cast<uint16_t>(mode % 3);
        ExpM_Cfg.ExpPhyInfo.PeerIpAddr = kPhone;
        ExpM_Cfg.ExpPhyInfo.PeerPort = EXP_LINK_PORT;
        IfCfgSynOk = (mode >> 2) & 1;
        ExpMRecvPhone(text.data(), kPhone, EXP_LINK_PORT);
        if (mode & 0x40) {
            ExpM_Cfg.State = EXP_STATE_ANNOUNCED;
            ExpAckCheck(text.data(), kPhone, 40000);
        }
        ClearMessageQueue();
    }
    host::shell_commands_clear();
    return 0;
}
