// Who serves whom. A lower layer never calls a higher one by name: it
// declares a table of function pointers in its own header (one per receiving
// module, "<Module>Hooks" with one instance "g<Module>Hooks", each entry named
// after the function it stands for, its slots listed beside it), and this
// file fills them all. The start log names each slot left empty, with the
// reason it stays so (start_report_unwired).
#include "RTOS/oss/vos/hook_slots.h"
#include "RTOS/oss/vos/start/start_wiring.h"

#include <cstdio>
#include <cstring>
#include <string>

#include <arpa/inet.h>

#include "BSP/board.h"
#include "BSP/board_audio.h"
#include "BSP/board_hooks.h"
#include "BSP/switch_vlan.h"
#include "Cfg/AspShow.h"
#include "Cfg/CfgAccess.h"
#include "Cfg/CfgDefault.h"
#include "Cfg/CfgProduct.h"
#include "Cfg/CfgSetter.h"
#include "Cfg/CfgStore.h"
#include "Cfg/cfg_account.h"
#include "Cfg/cfg_network.h"
#include "Call/CallCtlData.h"
#include "Call/CallLeaves.h"
#include "Call/CallPeers.h"
#include "Call/DigitMap.h"
#include "Global/absent_engines.h"
#include "Global/build_profile.h"
#include "MS/ms_conf.h"
#include "MS/ms_scan.h"
#include "MS/ms_tone.h"
#include "MS/ms_term.h"
#include "MS/ms_pipeline.h"
#include "MS/ms_rfc2833.h"
#include "MS/ms_signal.h"
#include "Media/media_if.h"
#include "PSTN/fetch/exp_fetch.h"
#include "PSTN/exp_link.h"
#include "PSTN/l2_hooks.h"
#include "PSTN/l2_process.h"
#include "PSTN/l2_scan.h"
#include "RTOS/oss/proc_if.h"
#include "RTOS/midware/siptcp/sip_tcp.h"
#include "tls/sips/sips.h"
#include "SIP/sip_mcast.h"
#include "RTOS/midware/wyxudp.h"
#include "RTOS/midware/log/zv_log.h"
#include "RTOS/midware/zv_syslog.h"
#include "RTOS/oss/oss_msg.h"
#include "RTOS/oss/oss_sche.h"
#include "RTOS/oss/oss_selftest.h"
#include "RTOS/oss/oss_timer.h"
#include "RTOS/oss/vos/start/start_seq.h"
#include "RTOS/oss/vos/start/start_trim.h"
#include "SIP/sip_feature.h"
#include "SIP/sip_notify.h"
#include "SIP/sip_pro.h"
#include "SIP/sip_register.h"
#include "SIP/sip_subscribe.h"
#include "SIP/vua_translate.h"
#include "SipStack/vsip_port.h"
#include "host/clock.h"
#include "iNet/client/client.h"
#include "iNet/dnsc/resolv.h"
#include "iNet/dnsc/task/dnsc_task.h"
#include "iNet/ftpc/ftpc.h"
#include "iNet/httpc/httpc.h"
#include "iNet/tftpc/tftpc.h"
#include "tls/httpsc/httpsc.h"
#include "iNet/sntp/sntpc.h"
#include "iNet/stun/stun.h"
#include "iNet/ip/net_ip.h"
#include "iNet/openvpn/vpn_ctl.h"
#include "iNet/pcap/pcap_ctl.h"
#include "iNet/lldp/lldp.h"
#include "iNet/snmpd/snmp.h"
#include "BSP/bsp_files.h"
#include "RTOS/midware/imgcheck/img_check.h"
#include "RTOS/midware/prov/prov_info.h"
#include "RTOS/midware/upgrade/upgrade.h"
#include "webs/webs_upload.h"
#include "lcmcfg/lcm_bridge.h"
#include "phone/ext_board.h"
#include "phone/ext_screen.h"
#include "phone/ext_test.h"
#include "phone/utf8_text.h"
#include "webs/um_cfg.h"
#include "webs/webs_start.h"

// Declared by hand here so that wire_MediaIfHooks can store its address. The parameter type is
// part of the linked name in C++, so a change to it at the definition has to be repeated here or
// the link fails.
void ReportDCNEvent2Call(uint16_t Chn);

namespace
{

// The hook slots hold functions while DeviceTypeStr is a variable, so this small getter stands
// between them. It reads the variable at each call, so a caller sees the present text and not the
// one that stood there at wiring time.
const char *device_type_text()
{
    return DeviceTypeStr;
}
const char *oem_type_text()
{
    return OEMTypeStr;
}
// Adapts CfgProc to a slot that must return int. The value is 0 on each call, whatever CfgProc
// did, so it tells the caller nothing about how the load went.
int cfg_proc()
{
    CfgProc();
    return 0;
}
// A function pointer must match its slot's signature exactly, so the wrapper exists to convert the
// result to int.
int cfg_lan_mode()
{
    return CfgGetLanMode();
}
// Looks the slot up when called, not when wired. That matters because the syslog and client rows
// hand this function out before wire_CfgNetworkHooks has filled GetNetIfEthaddr. Until then it
// returns -1 and leaves buf untouched; afterwards the hook's own result passes through.
int mac_text(char *buf)
{
    return gCfgNetworkHooks.GetNetIfEthaddr != nullptr ? gCfgNetworkHooks.GetNetIfEthaddr(buf) : -1;
}

} // namespace

// Builds a fresh table and returns it by value; the global start_hooks is not touched here.
// Designated initialisers must follow the order in which START_HOOKS_SLOTS lists the slots, so a
// new step goes in the same place in both lists. A slot left out here would come back null, which
// the start sequence treats as a step that is not there.
start_hooks_t start_hooks_default(void)
{
    return start_hooks_t{
        .GetVerMakeTimeStr = GetVerMakeTimeStr,
        .SetSystemTime = SetSystemTime,
        .OSS_InitLocalNetAddr = OSS_InitLocalNetAddr,
        // The MAC comes first: the link address and every MAC text derive from it.
        .initNetIp =
            [] {
                InitLocalMac();
                // Only this result goes back to the start sequence; nothing is reported from
                // InitLocalMac.
                return initNetIp();
            },
        .CfgProc = cfg_proc,
        .CfgCodecSetting = CfgCodecSetting,
        .CfgGetLanMode = cfg_lan_mode,
        .SetPHYdisable = SetPHYdisable,
        .init_pcm_slic = init_pcm_slic,
        .init_keypad = init_keypad,
        .InitTimer = InitTimer,
        .GetProductTypeStr = GetProductTypeStr,
        .DeviceTypeStr = device_type_text,
        .OEMTypeStr = oem_type_text,
        .SRTPLibIni = SRTPLibIni,
        .GetFWSerInfo = GetFWSerInfo,
        .GetCfgSerInfo = GetCfgSerInfo,
        .GetPBSerInfo = GetPBSerInfo,
        .WyxUdpInit = WyxUdpInit,
        .MSTermLibInit = MSTermLibInit,
        .InitScheOne = InitScheOne,
        .upgrade_thread = upgrade_thread,
        .GoaheadStart = GoaheadStart,
        .InitCheckExpUdp = InitCheckExpUdp,
        .InitExpTransUdp = InitExpTransUdp,
        .MiniGUIMain_Start = MiniGUIMain_Start,
        .vlan_subsequenent = vlan_subsequenent,
    };
}

// Returns the table without touching gWyxUdpHooks, so it can be had on its own.
// SetExpansionDownLink, MSRecUdpCallBack and snmp_recv are not in it; wire_WyxUdpHooks adds those
// three.
WyxUdpHooks start_wyxudp_hooks(void)
{
    // The lambdas capture nothing, so they convert to plain function pointers, and they cast
    // results to the widths the slots declare. AccountLocalSipPort accepts account ids 0 to 7 and
    // answers 0 for others: 7 reads AccountInfo[7], while 8 and -1 never index the array.
    return WyxUdpHooks{
        // The link's ends and its record's announce state.
        .ExpMRecvPhone = ExpMRecvPhone,
        .PhoneRecvExpM = PhoneRecvExpM,
        .ExpAckCheck = ExpAckCheck,
        .ExpSocketErrorCheck = ExpSocketErrorCheck,
        .InitExpTransUdp = InitExpTransUdp,
        .ExpRebootPending = ExpRebootPending,
        .ExpDownlinkClosed = ExpDownlinkClosed,
        .ExpTakeCloseDownlinkDelay = ExpTakeCloseDownlinkDelay,
        .ExpAnnounceSent = ExpAnnounceSent,
        .CfgGetWanIP = [] { return static_cast<uint32_t>(CfgGetWanIP()); },
        .GetAccountWanIP = [](int aid) { return static_cast<uint32_t>(GetAccountWanIP(aid)); },
        .AccountLocalSipPort =
            [](int aid) { return aid >= 0 && aid < 8 ? AccountInfo[aid].LocalSipPort : uint16_t{0}; },
        .CfgGetMSBasePort = [](unsigned chn) { return static_cast<uint16_t>(CfgGetMSBasePort(chn)); },
        .GetIpAddrOfEth03682ForExp = [] { return static_cast<uint32_t>(GetIpAddrOfEth03682ForExp()); },
        .CfgGetIPQoS = CfgGetIPQoS,
    };
}

// ---- the wiring ------------------------------------------------------------
//
// One function a table, each a row of kWiring. A table is filled whole, in
// one designated initialiser; where its own unit keeps defaults (the store's
// views, call control's stand-ins), the row sets only the slots this build
// serves and the defaults stay.

namespace
{

// Assigns a whole new table, so a slot not named here ends up empty even if it was set before.
// FXOCallPro is such a slot, and kLeftEmpty carries the reason that the report prints for it.
void wire_OssProcHooks()
{
    // Process entries of the kernel's table.
    gOssProcHooks = OssProcHooks{
        .SIPPro = SIPPro,
        .CallCtlPro = CallCtlPro,
        .FXSCallPro = FXSCallPro,
        .LCMEntry = LCMEntry,
        .ExpMPro = ExpMPro,
    };
}

void wire_WyxUdpHooks()
{
    // This assignment replaces the entire table, so it has to come before the single slots below.
    // The other way round it would clear them again.
    gWyxUdpHooks = start_wyxudp_hooks();
    gWyxUdpHooks.SetExpansionDownLink = SetExpansionDownLink;
    // Forwards its six arguments unchanged. The lambda gives the slot its exact signature and lets
    // the compiler convert arguments where MSRecUdpCallBack declares other types.
    gWyxUdpHooks.MSRecUdpCallBack = [](char *data, int len, uint32_t localIp, uint16_t localPort,
                                       uint32_t fromIp, uint16_t fromPort) {
        MSRecUdpCallBack(data, len, localIp, localPort, fromIp, fromPort);
    };
    // The SNMP agent answers in the receive thread; this build never opens
    // its socket (no snmp_init), so nothing reaches it.
    gWyxUdpHooks.snmp_recv = snmp_recv;
}

// Sets slots one by one, so what the table already holds in its other slots stays. Assigning a
// whole table here would drop it.
void wire_CfgSetterServices()
{
    gCfgSetterServices.SetSnmpLongValue = SetSnmpLongValue;
    // The web server's user store takes the password changes while it runs.
    gCfgSetterServices.IsWebsWorking = IsWebsWorking;
    // The slot names and the function names differ in this pair: the setter's umGetUserPassword
    // and umSetUserPassword are served by the umCfg functions.
    gCfgSetterServices.umGetUserPassword = umCfgGetUserPassword;
    gCfgSetterServices.umSetUserPassword = umCfgSetUserPassword;
    gCfgSetterServices.UpdateFontSize = UpdateFontSize;
}

void wire_LldpHooks()
{
    // The LLDP agent's notice of a new voice VLAN (its thread is not started).
    gLldpHooks = LldpHooks{
        .DeviceRebootNote = DeviceRebootNote,
    };
}

// Hands the log a set of getters and not values. Each one is asked when it is called, so a server
// address or level changed after the wiring still takes effect. The MAC getter can be passed this
// early because mac_text looks up its own hook late.
void wire_zv_syslog_set_hooks()
{
    zv_syslog_set_hooks(zv_syslog_hooks_t{
        .server_ip = [] { return static_cast<uint32_t>(CfgGetSyslogSerIP()); },
        .level = CfgGetSyslogLevel,
        .device_type_text = device_type_text,
        .oem_type_text = oem_type_text,
        .mac_text = mac_text,
        .all_chn_idle = BoardAllChnIsIdle,
    });
}

// Runs before the network row has supplied GetNetIfEthaddr. A call made in between gets -1 from
// mac_text, and later calls work without wiring this again.
void wire_client_set_mac_hook()
{
    client_set_mac_hook(mac_text);
}

// Replaces the whole table. ReqLCMShowInfo here is the function of that name, whereas the web
// server's slot of the same name gets BoardReqLCMShowInfo, so the two must not be swapped when
// rows are copied.
void wire_BoardHooks()
{
    gBoardHooks = BoardHooks{
        // The module screen's key LEDs, its restart save and missed calls.
        .LED_RED_ON_OFF = LED_RED_ON_OFF,
        .LED_GREEN_ON_OFF = LED_GREEN_ON_OFF,
        .SetLedOff = SetLedOff,
        .GuiRebootSave = GuiRebootSave,
        .HaveMissCalls = HaveMissCalls,
        .AllChnIsIdle = AllChnIsIdle,
        .IsLineKey = IsLineKey,
        .ReqLCMShowInfo = ReqLCMShowInfo,
        // The delayed restart waits while a provisioning pass runs.
        .IsDoingProvision = IsDoingProvision,
        // The board's commands to the daemon.
        .send_cmd2server = send_cmd2server,
    };
}

// Its place in kWiring is before wire_OssHooks, so on a first wiring the steps are set by the time
// Scan_10ms itself is handed over.
void wire_Scan10msSteps()
{
    // MSDspReqEchoCancel goes through a lambda that calls it without arguments and returns
    // nothing, which gives the slot the plain signature it needs. The other steps match as they
    // are.
    gScan10msSteps = Scan10msSteps{
        .MSDspRevDataFromDMA = MSDspRevDataFromDMA,
        .MSDspSendData2DMA_ATA = MSDspSendData2DMA_ATA,
        .MSDspReqEchoCancel = [] { MSDspReqEchoCancel(); },
        .MSTermProUdp_10ms = MSTermProUdp_10ms,
        .MSDspPro_10ms = MSDspPro_10ms,
        .MSConfScanPro = MSConfScanPro,
        .MSScanPlayTone = MSScanPlayTone,
        .PSTNStatusScan = PSTNStatusScan,
        .LcmPro_10ms = LcmPro_10ms,
        .NetIpDaemon = NetIpDaemon,
        .do_call_test = do_call_test,
        .PerformReboot = PerformReboot,
    };
}

void wire_OssHooks()
{
    // OssUdpRegister is served by WyxUdpRegister, so the kernel layer can register for UDP without
    // naming the socket service.
    gOssHooks = OssHooks{
        .Scan_10ms = Scan_10ms,
        .NEED_REBOOT = NEED_REBOOT,
        .OssUdpRegister = WyxUdpRegister,
    };
}

void wire_BuildProfileHooks()
{
    gBuildProfileHooks = BuildProfileHooks{
        .SetLedStatus = SetLedStatus,
    };
}

// Adds to the step table slot by slot. A whole-table assignment would wipe the steps the store
// filled in for itself.
void wire_CfgRebuildStepTable()
{
    // The store's own steps stay; these are its neighbours'.
    CfgRebuildSteps.SetVlanConfig = SetVlanConfig;
    CfgRebuildSteps.SetPPPoEConfig = SetPPPoEConfig;
    CfgRebuildSteps.Set802_1XConfig = Set802_1XConfig;
    CfgRebuildSteps.startup_VPN = startup_VPN;
    CfgRebuildSteps.protocol_ctl = protocol_ctl;
    CfgRebuildSteps.UpdateCustomKeySeting = UpdateCustomKeySeting;
    CfgRebuildSteps.ReloadRegisterCall = ReloadRegisterCall;
    // The slot shares its name with one in gL2Hooks but gets a different function: a rebuild runs
    // DigitMapRebuild, while the line process reaches DigitMapLibInit itself.
    CfgRebuildSteps.DigitMapLibInit = DigitMapRebuild;
}

// Sets only the slots served by the network side and leaves the table's others as they are.
void wire_CfgNetworkHooks()
{
    // The network view asks the network supervision.
    gCfgNetworkHooks.getIfIp = getIfIp;
    gCfgNetworkHooks.getIfNetmask = getIfNetmask;
    gCfgNetworkHooks.getWanIfNamePPP = getWanIfNamePPP;
    gCfgNetworkHooks.get_vpn_addr = get_vpn_addr;
    gCfgNetworkHooks.check_VPN_cnf_flag = check_VPN_cnf_flag;
    // mac_text reads this very slot, so filling it is what turns the MAC text for the syslog and
    // the client from a -1 answer into a real lookup.
    gCfgNetworkHooks.GetNetIfEthaddr = GetNetIfEthaddr;
    gCfgNetworkHooks.SetSNTPSAddrSuccess = SetSNTPSAddrSuccess;
}

// The slot is called NetIfIsReady but is given WanIfIsReady. The SIP transport's slot of the same
// name, set in wire_SipTransportHooks, gets NetIfIsReady, so the two tables ask different
// functions.
void wire_SipAccountHooks()
{
    gSipAccountHooks = SipAccountHooks{
        .NetIfIsReady = WanIfIsReady,
        .SetRegisterStatus = LcmSetRegisterStatus,
    };
}

void wire_AspStatusHooks()
{
    // Variables such as SipCAfileInfo and SipCAfileCheckOk are wrapped in getters, so a page shows
    // their value at the time it is built. The three web language slots and the three photo slots
    // are not named and stay empty for the reasons in kLeftEmpty.
    gAspStatusHooks = AspStatusHooks{
        // Status keys of the page templates read the line and SIP processes.
        .WebGetHookStatus = [](uint16_t chn) -> uint16_t { return WebGetHookStatus(chn); },
        .GetAccountRegStatus = GetAccountRegStatus,
        .GetDNDStatus = GetDNDStatus,
        .GetForwardInfo = GetForwardInfo,
        // Free memory, the PPP link's pid file and the DSP versions.
        .GetPPPStatus = GetPPPStatus,
        .GetDspVerShowStr =
            [](char *dst, size_t size) {
                // The slot appends to text already in dst, so the version string is first made in
                // a separate, initially empty buffer and then joined on.
                char add[96] = "";
                GetDspVerShowStr(add);
                // dst must hold a string on entry, possibly an empty one. With no terminator
                // inside size bytes, strnlen gives size and the append is skipped, since there is
                // no end to append to.
                const size_t len = strnlen(dst, size);
                // snprintf is given only the room that is left and cuts longer text to fit. With
                // size 16 and 5 characters present it gets 11 bytes, so at most 10 characters are
                // added and then the terminator.
                if (len < size)
                    std::snprintf(dst + len, size - len, "%s", add);
                // The result is the length of the whole text in dst, the part that was there
                // before included, not the number of characters added.
                return static_cast<int>(strnlen(dst, size));
            },
        .free_mem = [] { return free_mem(1); },
        .SipCAfileInfo = [] { return SipCAfileInfo; },
        .SipCAfileCheckOk = [] { return SipCAfileCheckOk; },
    };
}

void wire_CfgStoreServices()
{
    // Provisioning records, and the TLS side's check of a stored CA file.
    gCfgStoreServices.UpdateProvisionServerInfo = [] {
        // Runs the lookups again and keeps their results in the shared flags, so the flags follow
        // the configuration as it is when the store calls this.
        GetFWSerInfoFlag = GetFWSerInfo();
        GetCfgSerInfoFlag = GetCfgSerInfo();
        // The phone book server is looked up only when IsPhone is 1. Otherwise GetPBSerInfoFlag is
        // not cleared but keeps its earlier value.
        if (IsPhone == 1)
            GetPBSerInfoFlag = GetPBSerInfo();
    };
    gCfgStoreServices.NeedReboot = NEED_REBOOT;
    gCfgStoreServices.GuiRestore2FactoryMode = GuiRestore2FactoryMode;
    // The lambda fixes the argument to 0, because the slot takes none.
    gCfgStoreServices.OldTimeZoneTransToNew = [] { OldTimeZoneTransToNew(0); };
    gCfgStoreServices.CfgChangeFeatureCodePro = CfgChangeFeatureCodePro;
    gCfgStoreServices.CheckCAfile = CheckCAfile;
    gCfgStoreServices.UpdateCallTerm = UpdateCallTerm;
    gCfgStoreServices.SipApi_CallBackFuncReg = [] { SipApi_CallBackFuncReg(); };
}

void wire_ProvInfoHooks()
{
    // The three request functions are stored directly, while the URL and the build time are read
    // from their globals at each call. build_time returns the address of zv_version_info itself,
    // not a copy.
    gProvInfoHooks = ProvInfoHooks{
        .ReqResolveFWSerDomain = ReqResolveFWSerDomain,
        .ReqResolveCfgSerDomain = ReqResolveCfgSerDomain,
        .ReqPhoneBookSerDomain = ReqPhoneBookSerDomain,
        // Plug-and-play's URL, for the provisioning server choice.
        .mcast_server_url = []() -> const char * {
            // Turns both a null pointer and an empty text into nullptr, so the caller has a single
            // test for no URL. The null check must come first, as the second test reads the first
            // character.
            return mcast_server_url && mcast_server_url[0] ? mcast_server_url : nullptr;
        },
        .build_time = [] { return static_cast<const char *>(zv_version_info); },
    };
}

// Fills single slots and leaves the rest alone. The three FXO slots named in kLeftEmpty are not
// set here.
void wire_CfgAccessServices()
{
    gCfgAccessServices.GetFWSerInfo = GetFWSerInfo;
    gCfgAccessServices.GetCfgSerInfo = GetCfgSerInfo;
    // The slot passes the channel as unsigned and the function takes int, and function pointers of
    // different types do not convert. This lambda and the three after it cast the channel and pass
    // the other value on as it is.
    gCfgAccessServices.CodecSetRxGain = [](unsigned chn, int gain) {
        CodecSetRxGain(static_cast<int>(chn), gain);
    };
    gCfgAccessServices.CodecSetTxGain = [](unsigned chn, int gain) {
        CodecSetTxGain(static_cast<int>(chn), gain);
    };
    gCfgAccessServices.FXSImpedanceSet = [](unsigned chn, uint8_t v) {
        FXSImpedanceSet(static_cast<int>(chn), v);
    };
    gCfgAccessServices.FXSOnhookVoltageSet = [](unsigned chn, uint8_t v) {
        FXSOnhookVoltageSet(static_cast<int>(chn), v);
    };
    gCfgAccessServices.IndexTransTimeZone = IndexTransTimeZone;
    gCfgAccessServices.GetRingToneID = GetRingToneID;
    gCfgAccessServices.MSGetMaxLoadedRingIndex = MSGetMaxLoadedRingIndex;
}

void wire_CfgProductServices()
{
    gCfgProductServices.GetVersionStr = GetVersionStr;
    gCfgProductServices.GetVerMakeTimeStr = GetVerMakeTimeStr;
    gCfgProductServices.GetImageVersionStr = GetImageVersionStr;
    gCfgProductServices.GetImageVersionTimeStr = GetImageVersionTimeStr;
    // The product view's SetWorkingVolumes is served by the board layer under the name
    // BoardSetWorkingVolumes.
    gCfgProductServices.SetWorkingVolumes = BoardSetWorkingVolumes;
}

void wire_BspFilesHooks()
{
    // The slot passes buffer and length, while VersionFileCheck takes the length last, with a
    // fixed 1 between them. Mixing up the last two would still compile, because both are integers.
    gBspFilesHooks.CheckImage = [](std::uint8_t *buf, unsigned len) { return VersionFileCheck(buf, 1, len); };
}

// The lambdas here do three jobs: they match integer types, turn shared variables such as
// BusyToneLockFlag into functions read at call time, and guard an index. MultiKeyState answers for
// keys 0 to 215 and gives 0 for others, so key 216 does not reach the array.
void wire_L2Hooks()
{
    // SendOnHookDial2Lcm ignores the line it is given and passes nullptr on.
    // SetDoorPhoneCallerCallee is the one entry here that stores directly into a global, so it
    // works as a setter among getters.
    gL2Hooks = L2Hooks{
        .test_mode = [] { return test_mode.load(); },
        .KeyPadLockState = KeyPadLockState,
        .SendDial2Lcm =
            [](const char *digits, int count, WORD16 line, int aid) {
                // Only the pointer type changes, from char to bytes. The digits are not copied,
                // and count goes along with them.
                SendDial2Lcm(reinterpret_cast<const uint8_t *>(digits), count, line, aid);
            },
        .SendOnHookDial2Lcm = [](WORD16) { SendOnHookDial2Lcm(nullptr); },
        .ProgramKeyTranslatePro =
            [](BYTE *data, WORD16 event, WORD16 *next, WORD16 state) {
                return ProgramKeyTranslatePro(data, event, next, state);
            },
        .DssKeyTranslatePro = [](int type, WORD16 key) { DssKeyTranslatePro(type, key); },
        .GetCallCtlState = [](WORD16 chn) { return GetCallCtlState(chn); },
        .GetFirstAvaliableAid = GetFirstAvaliableAid,
        .GetIdleLineKey4Aid = [](int aid) { return static_cast<WORD16>(GetIdleLineKey4Aid(aid)); },
        .BusyToneLockFlag = [] { return BusyToneLockFlag; },
        .PhoneEnterMenuCfg = [] { return PhoneEnterMenuCfg; },
        .DigitMapLibInit = [](int count) { DigitMapLibInit(static_cast<uint16_t>(count)); },
        .DigitmapProStop = [](int chn) { DigitmapProStop(static_cast<uint16_t>(chn)); },
        // The maintenance word "phonebook" fetches the remote phone books.
        .RemotePhoneBookURLPro = RemotePhoneBookURLPro,
        .AutoProvisionRightNow = AutoProvisionRightNow,
        .MSDspReqPlayDTMF2PCM = [](WORD16 chn, WORD16 code,
                                   WORD16 counts) { MSDspReqPlayDTMF2PCM(chn, code, counts); },
        .MSDspReqDTMFDetect = [](WORD16 chn) { MSDspReqDTMFDetect(chn); },
        .MSDspReqDTMFUnDetect = [](WORD16 chn) { MSDspReqDTMFUnDetect(chn); },
        .MSDspChnDeActive = [](WORD16 chn) { MSDspChnDeActive(chn); },
        .MSDspReqStopTone = [](WORD16 chn, WORD16 tone) { MSDspReqStopTone(chn, tone); },
        .MSDspReqPlayTone = [](WORD16 chn, WORD16 tone) { MSDspReqPlayTone(chn, tone); },
        .MSDspChnActive = [](WORD16 chn) { MSDspChnActive(chn); },
        .MSDspReqPlayDTAS = [](WORD16 chn) { MSDspReqPlayDTAS(chn); },
        .MSReqStopRingTone = [](WORD32 tid) { MSReqStopRingTone(tid); },
        // The line state handlers' services, and the line's answers to call control.
        .DigitmapProReq = [](WORD16 aid, BYTE digit,
                             char *number) { return DigitmapProReq(aid, digit, number); },
        .ServicePrePro = [](const char *number,
                            int aid) { return static_cast<WORD16>(ServicePrePro(number, aid)); },
        .GetDssKeyAttr = [](unsigned key) { return GetDssKeyAttr(key); },
        .L2GetIdleLine = [](int aid) { return static_cast<WORD16>(L2GetIdleLine(aid)); },
        .PhoneIsTransfering = PhoneIsTransfering,
        .SetDoorPhoneCallerCallee = [](int who) { DoorPhoneCallerCallee = who; },
        .MultiKeyState = [](int key) { return key >= 0 && key < 216 ? MultiKeyState[key] : 0; },
        .GetBLFListKeyValue =
            [](int key) {
                // Goes through the slot in gCallPeers, which wire_CallPeerServices fills in a
                // later row. Testing it at each call gives nullptr until then, and a replacement
                // put into gCallPeers takes effect here as well.
                return gCallPeers.GetBLFListKeyValue ? gCallPeers.GetBLFListKeyValue(key) : nullptr;
            },
    };
}

void wire_UpgradeHooks()
{
    // GetPhoneBookTFTP swaps its last two arguments, since the slot has the URL before the buffer
    // and boot_tftp_url wants the buffer first. FirstPassDone drops the count from
    // start_trim_pages, so the clean pages are handed back when the upgrade side calls it, not at
    // the end of the wiring.
    gUpgradeHooks = UpgradeHooks{
        .InitUpdateData = InitUpdateData,
        .GetPhoneBookTFTP = [](const char *addr, std::uint16_t port, const char *url,
                               char *buf) { return boot_tftp_url(addr, port, buf, url); },
        .GetPhoneBookFTP =
            [](const char *host, std::uint32_t addr, std::uint16_t port, const char *path, const char *file,
               char *buf) {
                // FTPGetFile wants a place to write this value. The slot has no way to pass it on,
                // so it ends with the call and only the function's result is returned.
                std::uint16_t connect = 0;
                return FTPGetFile(host, addr, port, path, file, buf, &connect);
            },
        .GetPhoneBookHTTPS = [](const char *host, std::uint32_t addr, std::uint16_t port, const char *url,
                                char *buf) { return HttpsGetFile(host, addr, port, url, buf, nullptr); },
        .FirstPassDone = [] { start_trim_pages(); },
    };
}

void wire_WebsHooks()
{
    // sig_handler comes from the start sequence, which lets the web server use the same handler
    // without including its header. ReqLCMShowInfo is the board layer's BoardReqLCMShowInfo here.
    gWebsHooks = WebsHooks{
        .sig_handler = sig_handler,
        .ReqLCMShowInfo = BoardReqLCMShowInfo,
        .URIReqCall = URIReqCall,
        .URIReqHangUp = URIReqHangUp,
        .URIReqKey = URIReqKey,
        .export_pcapfile = export_pcapfile,
        // The SIP process sends the page's text message (message 550, 300 bytes).
        .ReqSendIMCallBack = ReqSendIMCallBack,
        .SaveCfgMacXmlFileByCfgbuffer = SaveCfgMacXmlFileByCfgbuffer,
        .SaveToCSVFile = SaveToCSVFile,
        .SaveHistoryToCSVFile = SaveHistoryToCSVFile,
        .CheckSettedWebLanguage = CheckSettedWebLanguage,
        .GetWebLanguageFile = GetWebLanguageFile,
        .CheckUploadPhotoNum = CheckUploadPhotoNum,
        .LoadCfgConfigFromXml = LoadCfgConfigFromXml,
        .uncomp_VPN_cnf_pack_msg = uncomp_VPN_cnf_pack_msg,
        .start_capture = start_capture,
        .stop_capture = stop_capture,
    };
}

void wire_OssTimeHooks()
{
    g_OssTimeHooks = OssTimeHooks{
        .dateSetByHand = [] { return int(CfgGetDateSettingFlag()); },
        .dhcpOverrideNtp = [] { return int(CfgDHCPOverrideNTP()); },
        // The network view keeps addresses in host order; the clock wants them
        // in network order.
        .dhcpNtpServer = [] { return WORD32(htonl(TervaloCfg.dwDHCP_NTPSer)); },
        .sntpServer = [] { return WORD32(htonl(TervaloCfg.dwSNTPSAddr)); },
        .sntpcTimeGet = [](WORD32 server, int ticks,
                           WORD32 *secs) { return sntpcTimeGetAddr(server, ticks, secs); },
        .dhcpOverrideTimeZone = [] { return int(CfgDHCPOverrideTimeZone()); },
        .dhcpTimeOffset = [] { return WORD32(TervaloCfg.dwTimeOffset); },
        .timeZone = [] { return int(CfgGetTimeZone()); },
        .daylightSaving = [] { return int(CfgDaylightSavingsTime()); },
        .lcmAdjustTime =
            [] {
                // Zeroed first and then filled by OSS_GetSysClk, so the screen is handed the clock
                // as it stands at this call, together with the Count1s counter.
                T_SYS_CLOCK now{};
                OSS_GetSysClk(&now);
                LCMAdjustTime(Count1s, &now);
            },
        .setSystemTime = [](WORD32 secs) { return host::set_system_time(std::time_t(secs)); },
    };
}

void wire_ExpLinkHooks()
{
    // InitCurPage is always called with 0, because the slot takes no argument. SendTap is left out
    // on purpose; tools that show the traffic set it, and must do so after this row, which
    // replaces the whole table.
    gExpLinkHooks = ExpLinkHooks{
        .InitCurPage = [] { InitCurPage(0); },
        .SetScreensaverMode = SetScreensaverMode,
        .SetTelnetFlag = SetTelnetFlag,
        // The phone book and photo fetches: the notices, the fetch after a
        // page sync and the upkeep.
        .GetLocalInfo = ExpRevGetLocalInfo,
        .LocalPbModify = ExpRevLocalPbModify,
        .CheckVersionAck = ExpRevCheckVersionAck,
        .FetchPhoneBook = ExpFetchPhoneBookAfterSync,
        .Upkeep = ExpFetchUpkeep,
    };
}

void wire_zv_set_lcd_log_hook()
{
    // This hook sits behind a setter and belongs to no table, so the report of empty slots learns
    // of it through kLcdLog below.
    zv_set_lcd_log_hook(ModifyLCDLog);
}

void wire_ExpFetchHooks()
{
    gExpFetchHooks = ExpFetchHooks{
        .get_extra_source = get_extra_source,
    };
}

// The kit's event thread reads the source under its lock: the setter takes it.
void wire_gui_lw_event_source()
{
    gui_set_lw_event_source(ZV_GetLWEvent);
}

void wire_SipRegisterHooks()
{
    gSipRegisterHooks = SipRegisterHooks{
        .GetCfgFileMacStr = GetCfgFileMacStr,
    };
}

void wire_Utf8TextHooks()
{
    // The font is fetched at each call because the screen may create it long after the wiring. A
    // copy of ExtBoard.NameFont taken here would stay at the early value.
    gUtf8TextHooks = Utf8TextHooks{
        // The screen's name font, once the screen has made it (UTF-8 until then).
        .text_font = [] { return ExtBoard.NameFont; },
    };
}

void wire_ScreenHooks()
{
    gScreenHooks = ScreenHooks{
        .BSPGetWanLinkStatus = BSPGetWanLinkStatus,
    };
}

void wire_LcmHooks()
{
    gLcmHooks = LcmHooks{
        // A line key's state from the bridge to the module (no account).
        .SendLineStatus = [](int line, int status) { SendLineStatusToExp(line, 238, status); },
    };
}

void wire_CallPeerServices()
{
    // Action URL and URL-key requests go out through the HTTP client.
    gCallPeers.HTTPCRecordURL = HTTPCRecordURL;
    // Feature codes: the do-not-disturb key.
    gCallPeers.SendFeatureCodeEvent2Sip = SendFeatureCodeEvent2Sip;
    // Its peers on the SIP side (message waiting, BLF-list members) and on the
    // screen side (the call list's details for the Action URL).
    gCallPeers.GetMWIFlag = GetMWIFlag;
    gCallPeers.HaveVoiceMail = HaveVoiceMail;
    // The slot's key is signed and the function's is unsigned. Without the test, key -1 would
    // arrive as 4294967295 with a 32-bit unsigned, so negative keys get nullptr instead.
    gCallPeers.GetBLFListKeyValue = [](int key) {
        return key >= 0 ? GetBLFListKeyValue(static_cast<unsigned>(key)) : nullptr;
    };
    // Caller and screen side each have their own structure for these details, with different field
    // names, so the answer is fetched into one and carried over field by field. A cast between the
    // two would rely on their layouts being equal.
    gCallPeers.GetActionURLAddItem = [](int did, TActionURLAddItem *item) {
        ActionURLAddItemTag got{};
        const int r = GetActionURLAddItem(did, &got);
        // The caller's item is written only on result 0 and only if there is one. On any other
        // result it keeps what it held, so callers must look at the result before they use it.
        if (r == 0 && item != nullptr) {
            item->duration = got.duration;
            item->callDirection = got.direction;
            // The sizes are those of the destination fields, so the source fields must be at least
            // as long. A longer source is cut.
            std::memcpy(item->callID, got.callID, sizeof item->callID);
            std::memcpy(item->calledNumber, got.calledNumber, sizeof item->calledNumber);
            // memcpy carries no promise of a terminator, so the last byte of each text is set to
            // zero. A number that fills its whole field loses its last character.
            item->callID[sizeof item->callID - 1] = '\0';
            item->calledNumber[sizeof item->calledNumber - 1] = '\0';
        }
        // Passes the screen side's result on unchanged, also when item was null and nothing was
        // copied.
        return r;
    };
    gCallPeers.HaveRevDTMF = [](uint16_t chn, uint16_t line) {
        return static_cast<int>(HaveRevDTMF(chn, line));
    };
    gCallPeers.SendForwardFlag2LCM = SendForwardFlag2LCM;
    // The same function also serves gAspStatusHooks, so the web pages and call control get the
    // registration state from one source.
    gCallPeers.GetAccountRegStatus = GetAccountRegStatus;
}

// Replaces the whole table, which leaves MSDspReqT38Packet empty as listed in kLeftEmpty.
// StunDetectInetIP loads the atomic at each call, so an address detected later is seen.
void wire_MSHooks()
{
    gMSHooks = MSHooks{
        .MSDspChnUdpCallBack = MSDspChnUdpCallBack,
        .MSDspReqCode = MSDspReqCode,
        .RFC2833RecCallBack = RFC2833RecCallBack,
        .MSSend2833CallBack = MSSend2833CallBack,
        // Tones, ring files and prompts; conferences.
        .CfgSetCallProgressTone = CfgSetCallProgressTone,
        .MSToneLibInit = MSToneLibInit,
        .MSConfLibInit = MSConfLibInit,
        .MSConfTermObjInit = MSConfTermObjInit,
        .MSConfRecUdpCallBack = MSConfRecUdpCallBack,
        // The SIP stack's random numbers for SRTP keys, received RTP through
        // the scrambler, the STUN client.
        .vsip_build_random_number = vsip_build_random_number,
        .EncryptRtpPro = EncryptRtpPro,
        .ZVStunClient = ZVStunClient,
        .StunDetectInetIP = [] { return dwStunDetectInetIP.load(); },
    };
}

void wire_MSSignalHooks()
{
    // The process ids are read through lambdas when needed. Storing their values here would freeze
    // whatever they were at wiring time, before the processes may have been created.
    gMSSignalHooks = MSSignalHooks{
        .LinePid = [] { return FXSCallPID; },
        .CallPid = [] { return L2CallCtlPID; },
        .GetLineHookStatus = GetLineHookStatus,
        .CfgSetDetectDisTone = CfgSetDetectDisTone,
        .CfgSetDetectDTAS = CfgSetDetectDTAS,
    };
}

void wire_MSPipelineHooks()
{
    gMSPipelineHooks = MSPipelineHooks{
        .GetCallCtlState =
            [](unsigned chn) {
                // Asks through gL2Hooks and not the function directly, so whatever stands in that
                // slot answers here too. The state is 0 while the slot is empty.
                return gL2Hooks.GetCallCtlState ? gL2Hooks.GetCallCtlState(static_cast<WORD16>(chn)) : 0;
            },
        .MSDspGenSignal = MSDspGenSignal,
        .MSDspConfGenSignal = MSDspConfGenSignal,
        .MSDspGenT38Data = MSDspGenT38Data,
        .MSDspDetectSignal = MSDspDetectSignal,
    };
}

void wire_MSEventHooks()
{
    gMSEventHooks = MSEventHooks{
        .MSDspReqPlayDTMFTone = MSDspReqPlayDTMFTone,
        .SendDtmfMsg2CallCallBack = SendDtmfMsg2CallCallBack,
    };
}

// The function stored here is the one declared at the top of this file.
void wire_MediaIfHooks()
{
    gMediaIfHooks = MediaIfHooks{
        .ReportDCNEvent2Call = ReportDCNEvent2Call,
    };
}

void wire_CfgAccountHooks()
{
    // Name services: the slot requests of the account view; the TLS link's
    // local ports.
    gCfgAccountHooks = CfgAccountHooks{
        .ReqResolveSSDomain = ReqResolveSSDomain,
        .ReqResolveFailOverSSDomain = ReqResolveFailOverSSDomain,
        .ReqResolveSecondFailOverSSDomain = ReqResolveSecondFailOverSSDomain,
        .SipsGetAidLocalSipPort = SipsGetAidLocalSipPort,
        .ActionURLReq = ActionURLReq,
    };
}

void wire_DnscTaskHooks()
{
    gDnscTaskHooks = DnscTaskHooks{
        .MSTermKeepStunTraversal = MSTermKeepStunTraversal,
    };
}

// Both directions are set together: names to addresses and addresses to names.
void wire_ResolvHooks()
{
    // Names the host table does not hold go to DNS once the resolver runs.
    gResolvHooks = ResolvHooks{
        .hostLibDnsGetByName = resolvHostLibGetByName,
        .hostLibDnsGetByAddr = resolvHostLibGetByAddr,
    };
}

void wire_HttpcHooks()
{
    gHttpcHooks = HttpcHooks{
        .resolvGetHostByName =
            [](const char *name, std::uint32_t *addr) {
                // The alignment lets a dnsc::hostent lie at the start of the raw buffer. The
                // buffer lives only for this call, so the address has to be copied out before
                // returning.
                alignas(dnsc::hostent) char buf[RESOLV_HOST_BUF];
                const dnsc::hostent *h = resolvGetHostByName(name, buf, sizeof buf);
                // A failed lookup, an answer without addresses and a null addr all give -1, and
                // *addr is not written. The list is read only after h has been checked.
                if (h == nullptr || h->h_addr_list[0] == nullptr || addr == nullptr)
                    return -1;
                std::uint32_t a;
                // Takes the first address only, as four bytes of IPv4. memcpy avoids reading
                // through a pointer that may not be aligned for 32 bits. The bytes 10, 0, 0, 5
                // become 0x0A000005 once ntohl has put them in host order.
                std::memcpy(&a, h->h_addr_list[0], 4);
                *addr = ntohl(a);
                return 0;
            },
    };
}

// Uses NetIfIsReady, where the account table's slot of that name was given WanIfIsReady.
void wire_SipTransportHooks()
{
    // SIP over TCP and TLS under the SIP process.
    gSipTransportHooks = SipTransportHooks{
        .NetIfIsReady = NetIfIsReady,
    };
}

void wire_SipTuHooks()
{
    gSipTuHooks = SipTuHooks{
        .Send = SipTuSendByKernel,
    };
}

// In start order: a row may read what an earlier one filled.
constexpr void (*kWiring[])() = {
    wire_OssProcHooks,
    wire_WyxUdpHooks,
    wire_CfgSetterServices,
    wire_LldpHooks,
    wire_zv_syslog_set_hooks,
    wire_client_set_mac_hook,
    wire_BoardHooks,
    wire_Scan10msSteps,
    wire_OssHooks,
    wire_BuildProfileHooks,
    wire_CfgRebuildStepTable,
    wire_CfgNetworkHooks,
    wire_SipAccountHooks,
    wire_AspStatusHooks,
    wire_CfgStoreServices,
    wire_ProvInfoHooks,
    wire_CfgAccessServices,
    wire_CfgProductServices,
    wire_BspFilesHooks,
    wire_L2Hooks,
    wire_UpgradeHooks,
    wire_WebsHooks,
    wire_OssTimeHooks,
    wire_ExpLinkHooks,
    wire_zv_set_lcd_log_hook,
    wire_ExpFetchHooks,
    wire_gui_lw_event_source,
    wire_SipRegisterHooks,
    wire_Utf8TextHooks,
    wire_ScreenHooks,
    wire_LcmHooks,
    wire_CfgAccountHooks,
    wire_CallPeerServices,
    wire_MSHooks,
    wire_MSSignalHooks,
    wire_MSPipelineHooks,
    wire_MSEventHooks,
    wire_MediaIfHooks,
    wire_DnscTaskHooks,
    wire_ResolvHooks,
    wire_HttpcHooks,
    wire_SipTransportHooks,
    wire_SipTuHooks,
};

} // namespace

// Runs the rows from first to last. Calling it again sets the same slots again, so a test that
// replaces an entry must do so after this call. The tables are filled by plain assignment without
// a lock here, so threads that use them should start later.
void start_wire(void)
{
    for (void (*fill)() : kWiring)
        fill();
}

// ---- the report of empty hooks --------------------------------------------

namespace
{

// The slots this build leaves empty on purpose, and why. Any other empty slot
// is reported as a fault of the wiring.
struct LeftEmpty {
    // Must be spelled exactly as start_unwired_hooks builds it: table, dot, slot. If a slot is
    // renamed and its entry here is not, the text no longer matches and the report says "not
    // wired".
    const char *slot;
    const char *reason;
};
// The log's screen copy is a slot too.
const hook_slots::Registrar kLcdLog{[](std::vector<hook_slots::Slot> &out) {
    // The setter's state is asked when this function runs, not when it is registered, so the
    // answer reflects the wiring done by then. If empty, it is reported as loose.zv_lcd_log_hook
    // with the reason "not wired", as kLeftEmpty has no entry for it.
    out.push_back({"loose", "zv_lcd_log_hook", zv_lcd_log_hook_set() != 0});
}};

// The list only supplies reasons and does not keep a slot empty. A test tap that a tool has set
// counts as filled and drops out of the report, though its entry stays here.
constexpr LeftEmpty kLeftEmpty[] = {
    {"gOssProcHooks.FXOCallPro", "no FXO line process: this build has no FXO port"},
    {"gCfgAccessServices.DaaSetTxGain", "no DAA: this build has no FXO port"},
    {"gCfgAccessServices.DaaSetRxGain", "no DAA: this build has no FXO port"},
    {"gCfgAccessServices.FXOACTerminationSet", "no AC termination: this build has no FXO port"},
    {"gMSHooks.MSDspReqT38Packet", "T.38 packets come from the DSP engine this build lacks"},
    {"gMediaEngine.command_done", "the engine this build lacks reports no commands; a test engine sets it"},
    {"gExpLinkHooks.SendTap", "the link's test tap: tools that show the traffic set it"},
    {"gCallCtlHooks.SendTap", "call control's test tap: tests and callscript set it"},
    {"gSipProHooks.EventTap", "the SIP process's test tap: tests set it"},
    {"gVsipPortHooks.trace_sink", "the SIP stack's trace tap: tools and tests set it"},
    {"gAspStatusHooks.GetWebLanguageNum", "the module screen keeps no web languages"},
    {"gAspStatusHooks.SetWebLanguageShow", "the module screen keeps no web languages"},
    {"gAspStatusHooks.WebLanguageScript", "the module screen keeps no web languages"},
    {"gAspStatusHooks.GetScreenSaveNum", "the module screen has no photo screen saver"},
    {"gAspStatusHooks.SetOnePhotoScreenSave", "the module screen has no photo screen saver"},
    {"gAspStatusHooks.AddScreenPhoto", "the module screen has no photo screen saver"},
};

} // namespace

// Collects the state at the moment of the call from the registered slots and changes nothing. The
// result is empty when each slot is filled.
std::vector<UnwiredHook> start_unwired_hooks(void)
{
    std::vector<UnwiredHook> out;
    for (const hook_slots::Slot &s : hook_slots::all()) {
        if (s.filled)
            continue;
        // Joins the two parts into the form used by kLeftEmpty: "gOssProcHooks" and "FXOCallPro"
        // give "gOssProcHooks.FXOCallPro".
        std::string name = std::string(s.table) + "." + s.name;
        // Stands unless the loop finds an entry. The loop runs to the end of the list, so if a
        // slot were listed twice the later reason would win.
        const char *reason = "not wired";
        for (const LeftEmpty &e : kLeftEmpty)
            if (name == e.slot)
                reason = e.reason;
        // The name is moved out, so this must stay after the comparisons; afterwards name no
        // longer holds a text to rely on.
        out.push_back({std::move(name), reason});
    }
    return out;
}

// Makes sense only after start_wire, since before it the slots waiting to be filled would be
// listed as well. It prints one line for each empty slot, those left so on purpose included, and
// prints nothing if there are none.
void start_report_unwired(void)
{
    // The returned vector lives until the loop ends, so the c_str() pointers stay valid during
    // each print.
    for (const UnwiredHook &h : start_unwired_hooks())
        zv_printf("hook left empty: %s (%s)\n", h.slot.c_str(), h.reason.c_str());
}
