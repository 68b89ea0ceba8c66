// SNMP v1/v2c agent: a fixed MIB answered from the UDP service's receive
// thread (no thread of its own), SNMPv2 traps to up to four managers, and the
// small BER codec both use. Addresses and ports are in host byte order.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr int SNMP_MAX_OIDS = 16;      // sub-identifiers of an OID
inline constexpr int SNMP_MAX_REQUEST = 16;   // bindings of a request
inline constexpr int SNMP_MAX_VALUES = 90;    // bindings of an answer, entries of the MIB
inline constexpr int SNMP_MAX_COMMUNITY = 64; // with the terminator
inline constexpr int SNMP_BUFFER = 2048;      // a message, received or sent
inline constexpr uint16_t SNMP_PORT = 161;
inline constexpr uint16_t SNMP_TRAP_PORT = 162;

enum : uint8_t {
    BER_TYPE_BOOLEAN = 0x01,
    BER_TYPE_INTEGER = 0x02,
    BER_TYPE_BIT_STRING = 0x03,
    BER_TYPE_OCTET_STRING = 0x04,
    BER_TYPE_NULL = 0x05,
    BER_TYPE_OID = 0x06,
    BER_TYPE_SEQUENCE = 0x30,
    BER_TYPE_COUNTER = 0x41,
    BER_TYPE_GAUGE = 0x42,
    BER_TYPE_TIME_TICKS = 0x43,
    BER_TYPE_NO_SUCH_OBJECT = 0x80,
    BER_TYPE_NO_SUCH_INSTANCE = 0x81,
    BER_TYPE_END_OF_MIB_VIEW = 0x82,
    BER_TYPE_SNMP_GET = 0xA0,
    BER_TYPE_SNMP_GETNEXT = 0xA1,
    BER_TYPE_SNMP_RESPONSE = 0xA2,
    BER_TYPE_SNMP_SET = 0xA3,
    BER_TYPE_SNMP_GETBULK = 0xA5,
    BER_TYPE_SNMP_INFORM = 0xA6,
    BER_TYPE_SNMP_TRAP = 0xA7,
};

enum : int {
    SNMP_VERSION_1 = 0,
    SNMP_VERSION_2C = 1,
    SNMP_STATUS_OK = 0,
    SNMP_STATUS_NO_SUCH_NAME = 2,
    SNMP_STATUS_BAD_VALUE = 3, // version 1
    SNMP_STATUS_WRONG_VALUE = 10,
    SNMP_STATUS_GEN_ERR = 5,
    SNMP_STATUS_NO_ACCESS = 6,
    SNMP_STATUS_NOT_WRITABLE = 17,
};

struct oid_t {
    uint32_t subid_list[SNMP_MAX_OIDS];
    uint16_t subid_list_length;
    uint16_t encoded_length; // of the whole element: type, length and value bytes
};

// One BER element. Buffers of get routines come from the kernel pool; the
// exception values point at constants.
struct data_t {
    uint8_t *buffer;
    uint16_t max_length;
    uint16_t encoded_length;
};

// In a namespace of its own: the web kit has another value_t.
namespace snmpd
{
struct value_t;
}
typedef int (*snmp_get_t)(snmpd::value_t *value); // 0, or -1
// set: SetsnmpValue; non-zero when the value is refused (a wrong password).
typedef int (*snmp_set_t)(snmpd::value_t *value, const uint8_t *set);

// A MIB entry, or a binding of an answer (oid and data).
struct snmpd::value_t {
    oid_t oid;
    data_t data;
    snmp_get_t get;
    snmp_set_t set;
};

struct request_t {
    char community[SNMP_MAX_COMMUNITY];
    int type;
    int version;
    int32_t id;
    int32_t non_repeaters;
    int32_t max_repetitions;
    oid_t oid_list[SNMP_MAX_REQUEST];
    int oid_list_length;
};

struct response_t {
    int error_status;
    int error_index;
    snmpd::value_t value_list[SNMP_MAX_VALUES];
    int value_list_length;
};

struct client_t {
    uint32_t timestamp; // Count10ms at arrival
    uint32_t addr;
    uint16_t port;
    uint8_t *packet; // SNMP_BUFFER bytes
    size_t size;
    int outgoing;
};

// Trap kinds; the trap OID is m_trap_oid followed by the kind + 1.
enum NotifyOid {
    vySystemColdstart = 0,
    vyWanLinkUp,
    vySpkMicMulf,
    vySpkMicOK,
    vyBLF1Mulf,
    vyBLF1OK,
    vyBLF2Mulf,
    vyBLF2OK,
    vyCallIdle,
    vyCallProgress,
    vyCallTalked,
    vySIPReady,
    vySIPUnregistered,
    vySIPAuthErr,
    vySIPServerUnready,
    vySensorOpened,
    vySensorClosed,
    vyContactOpened,
    vyContactClosed,
};

struct trap_dst_t {
    uint32_t dip;
    uint8_t enable;
};

extern snmpd::value_t g_mib[SNMP_MAX_VALUES];
extern int g_mib_length;
extern char g_r_community[SNMP_MAX_COMMUNITY];
extern char g_w_community[SNMP_MAX_COMMUNITY];
extern uint8_t SetsnmpValue[64];
extern trap_dst_t trap_dst[4];
extern int snmp_ini_flag;
extern int g_verbose;
extern client_t g_udp_client;
extern const char g_description[];
extern const char g_location[];
extern const char g_reset[];
extern const char g_factoryreset[];
extern char g_vendor[48];
extern const char *const g_contact;
extern const oid_t m_system_oid, m_corvane_oid, m_vyports_oid, m_vyportsEntry_oid, m_system_ticks, snmpgrp_id,
    m_trap_oid;
// snmpTrapOID.0: a trap's second binding names its kind for any manager.
extern const oid_t m_snmp_trap_oid;
extern const data_t snmp_null, snmp_no_such_object, snmp_no_such_instance, snmp_end_of_mib_view;

// ---- agent (snmp_agent.cpp) -----------------------------------------------
void snmp_init();
void snmp_recv(char *src, int result, uint32_t addr, uint16_t port);
int snmp(client_t *client);
int snmp_send_response(client_t *client);
int snmp_send_trap(int generic_trap);
int SNMPSendTrap(int id, int generic_trap);
void snmp_trap_dst_ip_set(int dst_idx, uint32_t dst);
int decode_snmp_request(request_t *request, client_t *client);
int encode_snmp_response(request_t *request, response_t *response, client_t *client);
int lprintf(int level, const char *format, ...) __attribute__((format(printf, 2, 3)));
// Present and doing nothing.
void SetSnmpLongValue(int index, const char *value);
void Codec_snmp_setting_to_str();
int SNMPGetSetValue();
// The agent's row of the UDP service (0 before snmp_init or after a failure).
int snmp_socket_pos();
// Tests: forgets the start (the MIB, the destinations, the socket row).
void snmp_reset_for_test();

// ---- MIB (snmp_mib.cpp) ---------------------------------------------------
int mib_build();
int mib_build_entry(const oid_t *prefix, int column, int row, int type, snmp_get_t get, snmp_set_t set);
int mib_build_entries(const oid_t *prefix, int column, int row_from, int row_to, int type, snmp_get_t get,
                      snmp_set_t set);
int mib_find(const oid_t *oid);
int mib_findnext(const oid_t *oid);
int oid_cmp(const oid_t *a, const oid_t *b);
char *oid_ntoa(const oid_t *oid);
oid_t *oid_aton(const char *text);
// Frees a binding's value unless it is one of the constants.
void snmp_free_value(data_t *data);
// Equal texts of at most 64 bytes, compared in time that does not depend on
// where they differ.
bool snmp_secret_equal(const uint8_t *a, const char *b, size_t a_size);

// ---- BER codec (snmp_ber.cpp) ---------------------------------------------
// Decoders read at *pos of buffer[0, size) and advance *pos past what they
// read; 0 on success, -1 on a fault (logged at level 7).
int decode_snmp_element_type_length(const uint8_t *buffer, size_t size, size_t *pos, int *type,
                                    size_t *length);
int decode_snmp_element_value_integer(const uint8_t *buffer, size_t size, size_t *pos, size_t length,
                                      int32_t *value);
int decode_snmp_element_value_string(const uint8_t *buffer, size_t size, size_t *pos, size_t length,
                                     char *str, size_t max_length);
int decode_snmp_element_value_oid(const uint8_t *buffer, size_t size, size_t *pos, size_t length, oid_t *oid);
int decode_snmp_element_value_void(const uint8_t *buffer, size_t size, size_t *pos, size_t length);
int decode_snmp_element_value_Integer_void(const uint8_t *buffer, size_t size, size_t *pos, size_t length);

// Encoders that write backwards: the element ends at *pos, which moves back to
// its first byte; -1 when it does not fit in front of *pos.
int encode_snmp_integer(uint8_t *buffer, int *pos, int32_t value);
int encode_snmp_ticks(uint8_t *buffer, int *pos, uint32_t ticks);
int encode_snmp_string(uint8_t *buffer, int *pos, const char *str, size_t length);
int encode_snmp_oid(uint8_t *buffer, int *pos, const oid_t *oid);
int encode_snmp_sequence_header(uint8_t *buffer, int *pos, int type, size_t length);
// The same with the two-byte length form whatever the length (traps).
int encode_snmp_trap_header(uint8_t *buffer, int *pos, int type, size_t length);
int encode_snmp_varbind(uint8_t *buffer, int *pos, const snmpd::value_t *value);
// Forward encoders into a value buffer (encoded_length set).
int encode_snmp_element_integer(data_t *data, int32_t value);
int encode_snmp_element_string(data_t *data, const char *str, size_t length);

// Whole element lengths.
int get_integer_length(int32_t value);
int get_string_length(size_t length);
int get_sequence_header_length(size_t length);
int get_oid_length(const oid_t *oid);
