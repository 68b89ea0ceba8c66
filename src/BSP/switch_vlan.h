// Ethernet switch access through its driver's private request on "eth0":
// register access, the expansion port's voice VLAN and downlink, the VLAN
// ranges set up at start, and the hardware resource commands.
#pragma once

#include <cstdint>

enum : unsigned {
    RTL8367_IOCTL_WAN_LINK = 2300,
    RTL8367_IOCTL_OLD_READ = 2301,
    RTL8367_IOCTL_OLD_WRITE = 2302,
    RTL8367_IOCTL_READ = 2305,
    RTL8367_IOCTL_WRITE = 2306,
    RTL8367_IOCTL_VLAN_SET = 2307,
    RTL8367_IOCTL_VLAN_RANGE = 2320,
    RTL8367_IOCTL_REINIT = 2321,
    RTL8367_IOCTL_RESET = 2322,
    USE_NET_IOCTL_REINIT_LCD = 2323,
    USE_NET_IOCTL_RESET_LCD = 2324,
};

extern int old_host_pid, old_host_pri, old_pc_id;

// Register access.
unsigned Read8367REG(unsigned Reg); // all ones when no socket opens
void Set8367REG(unsigned Reg, unsigned value);
unsigned combine_words(unsigned high, unsigned low);

// Voice VLAN of the expansion port and its downlink.
void SetVlanConfig();
void rtl8367RB_vlan_set(unsigned port2, unsigned pvid, unsigned untag_port);
void SetExpansionDownLink(int mode); // 1 open, 0 close
int bsp_set_phy_vlan_leaky(int port2, int mode);

// VLAN ranges at start (sleeps 8 s first).
void vlan_subsequenent();
void rtl8367RB_vlan_subsequenent(unsigned first, unsigned end);

void HW_RESOURCE_CTL(unsigned cmd);

// PHY switch: nothing in this build.
int bsp_set_phy_status(int phyid, int mode);
void set_PHY_status(int PHYid);

// The older switch core (no caller in this build).
unsigned ReadReg4VLAN(unsigned Reg);
void SetReg4VLAN(unsigned Reg, unsigned value);
void SetVlanPortID(int port2, unsigned prio, unsigned pid);
void SetVlanTable(int index, unsigned pvid, unsigned untag, unsigned mem_port);
void SetHostVlanConfig(int index, unsigned pvid, unsigned untag, unsigned mem_port);
void SetPCVlanConfig(int index, unsigned pvid, unsigned untag, unsigned mem_port);
void SetWanVlanConfig(int index, unsigned pvid, unsigned untag, unsigned mem_port);
void BspReadVLANDircReg();
void BspReadVlanTable();
void GetAllOldVlanConfig();
