// LLDP-MED agent: announces the device as a voice endpoint to its switch on
// the raw interface "eth0" and takes over the voice VLAN that the switch
// advertises. Its thread "LLDP_Pro" is not started in this build.
#pragma once

#include <cstddef>
#include <cstdint>

#include "RTOS/oss/vos/hook_slots.h"

inline constexpr uint16_t LLDP_ETHERTYPE = 0x88CC;
inline constexpr uint8_t LLDP_MULTICAST[6] = {0x01, 0x80, 0xC2, 0x00, 0x00, 0x0E};
inline constexpr size_t LLDP_MIN_FRAME = 64;

enum : uint8_t {
    END_OF_LLDPDU_TLV = 0,
    CHASSIS_ID_TLV = 1,
    PORT_ID_TLV = 2,
    TIME_TO_LIVE_TLV = 3,
    PORT_DESCRIPTION_TLV = 4,
    SYSTEM_NAME_TLV = 5,
    SYSTEM_DESCRIPTION_TLV = 6,
    SYSTEM_CAPABILITIES_TLV = 7,
    MANAGEMENT_ADDRESS_TLV = 8,
    ORG_SPECIFIC_TLV = 127,
};

struct lldp_tlv {
    uint8_t type;    // 0..127
    uint16_t length; // 0..511
    uint8_t *info_string;
};

struct lldp_flat_tlv {
    uint16_t size;
    uint8_t *tlv;
};

struct lldp_tlv_list {
    lldp_tlv_list *next;
    lldp_tlv *tlv;
};

struct lldp_rx {
    uint8_t *frame;
    size_t recvsize;
    uint64_t statsFramesInTotal;
    uint64_t statsFramesDiscardedTotal;
    uint64_t statsFramesInErrorsTotal;
};

struct lldp_tx {
    uint8_t *frame;
    size_t sendsize;
    uint16_t txTTL;
};

struct lldp_port {
    int socket; // 0 = none
    char if_name[16];
    int if_index;
    int mtu;
    uint8_t source_mac[6];
    uint8_t source_ipaddr[4];
    lldp_rx rx;
    lldp_tx tx;
    uint8_t portEnabled;
};

// What the agent calls of other subsystems; filled at start.
// clang-format off
#define LLDP_HOOKS_SLOTS(X) \
    X(DeviceRebootNote, int(int value)) /* the screen's restart notice */
HOOK_TABLE(LldpHooks, LLDP_HOOKS_SLOTS);
// clang-format on
extern LldpHooks gLldpHooks;

extern lldp_port g_lldp_port;

// ---- agent (lldp_agent.cpp) ------------------------------------------------
[[noreturn]] void lldpc_main();
// One pass of the thread's loop (at most about one second).
void lldpc_pass(lldp_port *port);
int socketInitializeLLDP(lldp_port *port);
void mibConstrInfoLLDPDU(lldp_port *port);
int lldp_write(lldp_port *port);
int lldp_read(lldp_port *port);
int rxProcessFrame(lldp_port *port);
// Closes the socket, frees both buffers and clears the record.
void lldp_port_release(lldp_port *port);

// ---- TLVs (lldp_tlv.cpp) ---------------------------------------------------
lldp_tlv *create_lldp_tlv(uint8_t type, uint16_t length); // bytes zeroed; null on failure
lldp_tlv *create_chassis_id_tlv(const lldp_port *port);
lldp_tlv *create_port_id_tlv(const lldp_port *port);
lldp_tlv *create_ttl_tlv(const lldp_port *port);
lldp_tlv *create_system_name_tlv();
lldp_tlv *create_system_description_tlv();
lldp_tlv *create_system_capabilities_tlv();
lldp_tlv *create_port_description_tlv();
lldp_tlv *create_mac_phy_tlv();
lldp_tlv *create_med_capabilities_tlv();
lldp_tlv *create_med_network_policy_tlv();
lldp_tlv *create_med_power_tlv();
lldp_tlv *create_med_firmware_tlv();
lldp_tlv *create_med_serial_tlv();
lldp_tlv *create_med_manufacturer_tlv();
lldp_tlv *create_med_model_tlv();
lldp_tlv *create_med_asset_tlv();
lldp_tlv *create_end_of_lldpdu_tlv();

lldp_flat_tlv *flatten_tlv(const lldp_tlv *tlv);
// Appends at the end; returns the list's head (a new one for a null list).
lldp_tlv_list *add_tlv(lldp_tlv *tlv, lldp_tlv_list *list);
void destroy_tlv(lldp_tlv **tlv);
void destroy_flattened_tlv(lldp_flat_tlv **tlv);
void destroy_tlv_list(lldp_tlv_list **list);
lldp_tlv *tlvcpy(const lldp_tlv *src);

// Length checks of received TLVs: 0 when valid, 255 otherwise.
uint8_t validate_end_of_lldpdu_tlv(const lldp_tlv *tlv);
uint8_t validate_chassis_id_tlv(const lldp_tlv *tlv);
uint8_t validate_port_id_tlv(const lldp_tlv *tlv);
uint8_t validate_ttl_tlv(const lldp_tlv *tlv);
uint8_t validate_port_description_tlv(const lldp_tlv *tlv);
uint8_t validate_system_name_tlv(const lldp_tlv *tlv);
uint8_t validate_system_description_tlv(const lldp_tlv *tlv);
uint8_t validate_system_capabilities_tlv(const lldp_tlv *tlv);
uint8_t validate_management_address_tlv(const lldp_tlv *tlv);
uint8_t validate_organizationally_specific_tlv(const lldp_tlv *tlv);
uint8_t validate_generic_tlv(const lldp_tlv *tlv);
