// Ethernet switch requests. Each call makes its own request (its own
// socket on the device), so callers in different threads share nothing.
#include "BSP/switch_vlan.h"

#include "Cfg/CfgAccess.h"
#include "RTOS/midware/log/zv_log.h"
#include "RTOS/oss/vos/vos_task.h"
#include "host/board_dev.h"

// Copy of the settings as they were at the last GetAllOldVlanConfig call; later changes do not
// show here.
int old_host_pid = 0, old_host_pri = 0, old_pc_id = 0;

namespace
{

constexpr unsigned kLeakyReg = 1962;
constexpr unsigned kExpansionPort = 6;
constexpr unsigned kDefaultVoiceVlan = 3182;
constexpr unsigned kOldVlanCtl = 0xBB804D00, kOldVlanAddr = 0xBB804D08, kOldVlanData = 0xBB804D20;
constexpr unsigned kOldVlanTable = 0xBB060000;
constexpr int kOldBusyPolls = 1000;

// -1 when no socket opened (logged), else the driver's answer.
int request(unsigned cmd, unsigned w1, unsigned w2, unsigned w3, std::uint32_t *result = nullptr)
{
    int r = host::switch_request({cmd, w1, w2, w3, result});
    // A missing socket is told apart from a driver error only in the log; any other answer passes
    // through unchanged.
    if (r == host::SWITCH_NO_SOCKET) {
        zv_printf("open socket error\n");
        return -1;
    }
    return r;
}

// A register of the older core that the driver could not read reads as
// all ones in its low half.
bool old_read(unsigned reg, std::uint32_t *value)
{
    *value = 0xFFFF;
    return request(RTL8367_IOCTL_OLD_READ, reg, 0, 0, value) == 0;
}

// Changes only the bits under mask. With mask 0x7FFF and bits 0x3064, a register holding
// 0x12348001 becomes 0x1234B064.
void old_update(unsigned reg, std::uint32_t mask, std::uint32_t bits)
{
    std::uint32_t v = 0;
    old_read(reg, &v);
    SetReg4VLAN(reg, (v & ~mask) | (bits & mask));
}

// The older core's table engine: bounded, so a core that never answers
// (or reads as all ones) cannot hang the caller.
void old_wait_idle()
{
    // Bit 0 of the control register means busy. There is no sleep between the reads, and after
    // 1000 of them the caller simply goes on.
    for (int i = 0; i < kOldBusyPolls && (ReadReg4VLAN(kOldVlanCtl) & 1u) != 0; ++i) {
    }
}

// pvid packs the VLAN id in bits 0-11 and the priority in bits 13-15: 0x6064 gives id 0x64 and
// priority 3.
void old_port_config(const char *fmt, int port, int index, unsigned pvid, unsigned untag, unsigned mem_port)
{
    unsigned id = pvid & 0xFFF, prio = (pvid >> 13) & 0x7;
    zv_printf(fmt, id, prio);
    SetVlanPortID(port, prio, id);
    SetVlanTable(index, id, untag, mem_port);
}

} // namespace

// ---- register access -----------------------------------------------------------

unsigned Read8367REG(unsigned Reg)
{
    // Preset to all ones, which is what the caller gets when the request stores no value.
    std::uint32_t v = 0xFFFFFFFFu;
    request(RTL8367_IOCTL_READ, 0, Reg, 0, &v);
    return v;
}

void Set8367REG(unsigned Reg, unsigned value)
{
    request(RTL8367_IOCTL_WRITE, Reg, value, 0);
}

unsigned combine_words(unsigned high, unsigned low)
{
    // Masking low keeps it out of the upper half: 67 and 66 give 0x00430042.
    return high << 16 | (low & 0xFFFF);
}

// ---- voice VLAN and downlink -------------------------------------------------------

void SetVlanConfig()
{
    unsigned id = CfgGetVoipVlanId();
    // An id of 0 counts as not configured and is replaced by the default.
    if (id == 0)
        id = kDefaultVoiceVlan;
    // The other VLAN settings are read and have no effect on this port.
    (void)CfgGetDHCPFlag();
    (void)CfgGetLanMode();
    (void)CfgGetVoipL2Pri();
    (void)CfgGetDataVlanId();
    zv_printf("======adapt Expasion Vlan id is %d \n", id);
    rtl8367RB_vlan_set(kExpansionPort, id, combine_words(67, 66));
}

void rtl8367RB_vlan_set(unsigned port2, unsigned pvid, unsigned untag_port)
{
    request(RTL8367_IOCTL_VLAN_SET, port2, pvid, untag_port);
}

void SetExpansionDownLink(int mode)
{
    bsp_set_phy_vlan_leaky(1, mode);
}

// Each port has a two-bit field in the register: bits 0-1 for port 0, bits 2-3 for port 1. Mode 0
// sets the field to 2, mode 1 clears it. Returns -1 for a wrong port or mode or a failed read, and
// the register is then left alone.
int bsp_set_phy_vlan_leaky(int port2, int mode)
{
    // Read before the checks, as the driver sees it; a failed read writes
    // nothing (a value made from all ones would close both ports).
    std::uint32_t v = 0;
    bool read = request(RTL8367_IOCTL_READ, 0, kLeakyReg, 0, &v) == 0;
    if (port2 != 0 && port2 != 1) {
        zv_printf("======%s :Please give the right port ID \n ", "bsp_set_phy_vlan_leaky");
        return -1;
    }
    if (mode != 0 && mode != 1) {
        zv_printf("======%s :Please give the right MODE \n ", "bsp_set_phy_vlan_leaky");
        return -1;
    }
    if (!read)
        return -1;
    unsigned shift = port2 == 0 ? 0 : 2;
    // Clears this port's field and keeps the other's: for port 1 in mode 0, 0xF becomes 0x3 and
    // then 0xB.
    v &= ~(3u << shift);
    if (mode == 0)
        v |= 2u << shift;
    Set8367REG(kLeakyReg, v);
    return 0;
}

// ---- VLAN ranges ---------------------------------------------------------------------

void vlan_subsequenent()
{
    // Blocks the calling thread before the first range is sent.
    taskDelay(800);
    // Three adjoining ranges, each starting at the number where the one before ends; numbers below
    // 1024 are not covered.
    rtl8367RB_vlan_subsequenent(1024, 2048);
    rtl8367RB_vlan_subsequenent(2048, 3072);
    rtl8367RB_vlan_subsequenent(3072, 4096);
}

void rtl8367RB_vlan_subsequenent(unsigned first, unsigned end)
{
    request(RTL8367_IOCTL_VLAN_RANGE, 0, first, end);
}

// ---- hardware resources ------------------------------------------------------------

void HW_RESOURCE_CTL(unsigned cmd)
{
    const char *fmt = nullptr;
    switch (cmd) {
    case RTL8367_IOCTL_REINIT:
        fmt = "%s RTL8367_IOCTL_REINIT cmd \n";
        break;
    case RTL8367_IOCTL_RESET:
        fmt = "%s RTL8367_IOCTL_RESET cmd \n";
        break;
    case USE_NET_IOCTL_REINIT_LCD:
        fmt = "%s USE_NET_IOCTL_REINIT_LCD cmd \n";
        break;
    case USE_NET_IOCTL_RESET_LCD:
        fmt = "%s USE_NET_IOCTL_RESET_LCD cmd \n";
        break;
    // Returns before the request, so only the four commands above can reach the driver through
    // here.
    default:
        zv_printf("%s illegal cmd \n", "HW_RESOURCE_CTL");
        return;
    }
    zv_printf(fmt, "HW_RESOURCE_CTL");
    request(cmd, 0, 0, 0);
}

// ---- PHY -------------------------------------------------------------------------------

int bsp_set_phy_status(int, int)
{
    return 0;
}
void set_PHY_status(int) {}

// ---- the older switch core -------------------------------------------------------------

unsigned ReadReg4VLAN(unsigned Reg)
{
    std::uint32_t v = 0;
    old_read(Reg, &v);
    return v;
}

void SetReg4VLAN(unsigned Reg, unsigned value)
{
    // The old-core write takes its value through the pointer that a read uses for its result, not
    // through the argument words.
    std::uint32_t v = value;
    request(RTL8367_IOCTL_OLD_WRITE, Reg, 0, 0, &v);
}

// Each port has its own register and field position. A port other than 1, 2 or 8 changes nothing.
void SetVlanPortID(int port2, unsigned prio, unsigned pid)
{
    switch (port2) {
    case 1:
        old_update(0xBB804A08, 0x0FFF0000, pid << 16);
        break;
    case 2:
        // The priority goes directly above the 12-bit id, so id 0x64 with priority 3 gives 0x3064.
        old_update(0xBB804A0C, 0x7FFF, pid | prio << 12);
        break;
    case 8:
        old_update(0xBB804A18, 0x7FFF, pid);
        break;
    default:
        break;
    }
}

void SetVlanTable(int index, unsigned pvid, unsigned untag, unsigned mem_port)
{
    zv_printf("Setting Vlan Table index %d pvid %d, untag %d \n", index, pvid, untag);
    // Entries lie 0x20 apart, so index 2 is at 0xBB060040. An index outside 0..3 falls back to
    // entry 0.
    unsigned entry = kOldVlanTable + 0x20u * static_cast<unsigned>(index >= 0 && index <= 3 ? index : 0);
    // The table is written indirectly: wait until the engine is idle, set address and data, then
    // start it. Starting before both are set would store an old address or value.
    old_wait_idle();
    SetReg4VLAN(kOldVlanAddr, entry);
    // Members start at bit 0, untagged ports at bit 9 and the id at bit 20: 0x102, 0x2 and 0x64
    // give 0x06400502. mem_port must stay below 0x200 or it runs into the untagged bits.
    SetReg4VLAN(kOldVlanData, mem_port | untag << 9 | pvid << 20);
    // Includes bit 0, the busy bit that old_wait_idle then watches.
    SetReg4VLAN(kOldVlanCtl, 9);
    old_wait_idle();
}

void SetHostVlanConfig(int index, unsigned pvid, unsigned untag, unsigned mem_port)
{
    old_port_config("Set Host Vlan ID 0x%X,prio:0x%X\n", 8, index, pvid, untag, mem_port);
}

// Does not use old_port_config because the PC port always gets priority 0; priority bits in pvid
// are dropped by the mask.
void SetPCVlanConfig(int index, unsigned pvid, unsigned untag, unsigned mem_port)
{
    unsigned id = pvid & 0xFFF;
    zv_printf("Set PC Vlan ID 0x%X\n", id);
    SetVlanPortID(2, 0, id);
    SetVlanTable(index, id, untag, mem_port);
}

void SetWanVlanConfig(int index, unsigned pvid, unsigned untag, unsigned mem_port)
{
    old_port_config("Set Internet Port Vlan ID 0x%X,prio:0x%X\n", 1, index, pvid, untag, mem_port);
}

void BspReadVLANDircReg()
{
    // Covers 0xBB804A08 to 0xBB804A18, which includes the three registers SetVlanPortID can
    // change.
    for (unsigned i = 0; i < 5; ++i)
        zv_printf("ReadVLANDircReg(PVCR%u) %X\n", i, ReadReg4VLAN(0xBB804A08 + 4 * i));
}

void BspReadVlanTable()
{
    zv_printf("ReadVlanTable0 %X PVID Default is 9(fixed) Please Not change it!\n",
              ReadReg4VLAN(kOldVlanTable));
    zv_printf("ReadVlanTable1 %X\n", ReadReg4VLAN(kOldVlanTable + 0x20));
    zv_printf("ReadVlanTable2 %X\n", ReadReg4VLAN(kOldVlanTable + 0x40));
}

// Takes the values from the configuration, not from the switch registers.
void GetAllOldVlanConfig()
{
    old_host_pid = CfgGetVoipVlanId();
    old_host_pri = CfgGetVoipL2Pri();
    old_pc_id = CfgGetDataVlanId();
    zv_printf("GetAllOldVlanConfig HostPVID:%x PRI:%X PC PVID:%X\n", old_host_pid, old_host_pri, old_pc_id);
}
