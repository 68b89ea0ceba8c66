// Session descriptions: the record, its line parser and its printer. Text
// only: nothing here interprets codecs, directions or keys.
#pragma once

#include "SipStack/vsip_port.h"

// The buffer size the user agent prints into.
constexpr size_t SDP_PRINT_SIZE = 3900;

// One c= line. In all these records the values are text in fixed fields, and an empty string means
// the part is absent: the printer leaves out an optional part and refuses a missing required one.
typedef struct sdp_connection {
    char c_nettype[16];
    char c_addrtype[16];
    char c_addr[32];
    // First part after a slash in the address, 127 in "host/127/3".
    char c_addr_multicast_ttl[8];
    // Second part after a slash, 3 in "host/127/3".
    char c_addr_multicast_int[8];
} sdp_connection_t;

// One b= line, split at its colon: AS and 64 for "b=AS:64".
typedef struct sdp_bandwidth {
    char b_bwtype[16];
    char b_bandwidth[16];
} sdp_bandwidth_t;

// One t= line together with the r= lines that follow it.
typedef struct sdp_time_descr {
    char t_start_time[64];
    char t_stop_time[64];
    // Owned strings, each the whole value of an r= line without splitting.
    vsip_list_t r_repeats;
} sdp_time_descr_t;

// One k= line; k_keydata stays empty when the line has no colon.
typedef struct sdp_key {
    char k_keytype[32];
    char k_keydata[64];
} sdp_key_t;

// One a= line; a_att_value stays empty for a flag without a colon. Longer values are cut by the
// parser without an error.
typedef struct sdp_attribute {
    char a_att_field[64];
    char a_att_value[192];
} sdp_attribute_t;

// One m= line and the lines below it up to the next m=. The section owns its lists and its key.
typedef struct sdp_media {
    char m_media[16];
    char m_port[8];
    // The part after the slash in a port such as "5004/2", here 2; empty without a slash.
    char m_number_of_port[8];
    char m_proto[16];
    // Owned strings in the order of the m= line, not numbers.
    vsip_list_t m_payloads;
    char i_info[64];
    vsip_list_t c_connections;
    vsip_list_t b_bandwidths;
    vsip_list_t a_attributes;
    // Null when the section has no k= line.
    sdp_key_t *k_key;
} sdp_media_t;

// The session part and its media sections. It owns everything its lists and pointers lead to, and
// sdp_message_free releases the lot.
typedef struct sdp_message {
    char v_version[32];
    char o_username[64];
    char o_sess_id[64];
    char o_sess_version[32];
    char o_nettype[16];
    char o_addrtype[16];
    char o_addr[64];
    char s_name[64];
    char i_info[64];
    char u_uri[64];
    vsip_list_t e_emails;
    vsip_list_t p_phones;
    // A single connection for the session, or null; media sections have lists of their own.
    sdp_connection_t *c_connection;
    vsip_list_t b_bandwidths;
    vsip_list_t t_descrs;
    // The whole z= value, kept unsplit.
    char z_adjustments[64];
    sdp_key_t *k_key;
    vsip_list_t a_attributes;
    // Sections in text order. Once this is not empty, the parsers for i=, c=, b=, k= and a= write
    // to its last entry.
    vsip_list_t m_medias;
} sdp_message_t;

// Size of a parsed payload string block (at most one byte less of text).
constexpr size_t SDP_PAYLOAD_BLOCK = 228;

// Must run before the first use, on a record allocated by the caller.
int sdp_message_init(sdp_message_t *sdp);
// Returns 0 or -1, and the record must be freed in both cases. buf must be a terminated string.
int sdp_message_parse(sdp_message_t *sdp, const char *buf);
// Prints into buf of size bytes (SDP_PRINT_SIZE for the user agent); -1
// when a required field is missing or the text does not fit.
int sdp_message_to_str(const sdp_message_t *sdp, char *buf, size_t size);
// Frees the record block as well as its contents.
void sdp_message_free(sdp_message_t *sdp);

// The setters and add functions return 0 or -1, unlike the line parsers, where 1 is success. A
// null text argument is skipped and is not an error.
int sdp_message_v_version_set(sdp_message_t *sdp, const char *v);
int sdp_message_o_origin_set(sdp_message_t *sdp, const char *username, const char *sess_id,
                             const char *sess_version, const char *nettype, const char *addrtype,
                             const char *addr);
int sdp_message_s_name_set(sdp_message_t *sdp, const char *name);
char *sdp_message_e_email_get(sdp_message_t *sdp, int pos);
// pos_media is a section index, or -1 for the session, as in the attribute calls.
int sdp_message_c_connection_add(sdp_message_t *sdp, int pos_media, const char *nettype, const char *addrtype,
                                 const char *addr, const char *ttl, const char *count);
sdp_connection_t *sdp_message_connection_get(sdp_message_t *sdp, int pos_media, int pos);
int sdp_message_t_time_descr_add(sdp_message_t *sdp, const char *start, const char *stop);
int sdp_message_a_attribute_add(sdp_message_t *sdp, int pos_media, const char *field, const char *value);
sdp_attribute_t *sdp_message_attribute_get(sdp_message_t *sdp, int pos_media, int pos);
int sdp_message_m_media_add(sdp_message_t *sdp, const char *media, const char *port,
                            const char *number_of_port, const char *proto);
// Takes ownership of payload on success only.
int sdp_message_m_payload_add(sdp_message_t *sdp, int pos_media, char *payload);
char *sdp_message_m_payload_get(sdp_message_t *sdp, int pos_media, int pos);

// The init functions below allocate a block, unlike sdp_message_init. On failure they return -1
// and set the pointer to null.
int sdp_connection_init(sdp_connection_t **c);
int sdp_bandwidth_init(sdp_bandwidth_t **b);
int sdp_key_init(sdp_key_t **k);
int sdp_attribute_init(sdp_attribute_t **a);
int sdp_time_descr_init(sdp_time_descr_t **t);
int sdp_media_init(sdp_media_t **m);
// Only for blocks that are not attached to a record; attached ones are freed by their owner.
void sdp_connection_free(sdp_connection_t *c);
void sdp_bandwidth_free(sdp_bandwidth_t *b);
void sdp_key_free(sdp_key_t *k);
void sdp_attribute_free(sdp_attribute_t *a);
void sdp_time_descr_free(sdp_time_descr_t *t);
void sdp_media_free(sdp_media_t *m);

// Line parsers: 1 stored (next set), 0 another letter's line, -1 error.
int sdp_message_parse_v(sdp_message_t *sdp, const char *buf, const char **next);
int sdp_message_parse_o(sdp_message_t *sdp, const char *buf, const char **next);
int sdp_message_parse_s(sdp_message_t *sdp, const char *buf, const char **next);
int sdp_message_parse_i(sdp_message_t *sdp, const char *buf, const char **next);
int sdp_message_parse_u(sdp_message_t *sdp, const char *buf, const char **next);
int sdp_message_parse_e(sdp_message_t *sdp, const char *buf, const char **next);
int sdp_message_parse_p(sdp_message_t *sdp, const char *buf, const char **next);
int sdp_message_parse_c(sdp_message_t *sdp, const char *buf, const char **next);
int sdp_message_parse_b(sdp_message_t *sdp, const char *buf, const char **next);
int sdp_message_parse_t(sdp_message_t *sdp, const char *buf, const char **next);
int sdp_message_parse_r(sdp_message_t *sdp, const char *buf, const char **next);
int sdp_message_parse_z(sdp_message_t *sdp, const char *buf, const char **next);
int sdp_message_parse_k(sdp_message_t *sdp, const char *buf, const char **next);
int sdp_message_parse_a(sdp_message_t *sdp, const char *buf, const char **next);
int sdp_message_parse_m(sdp_message_t *sdp, const char *buf, const char **next);

// The append functions print at cur and set next to the new position on success. size is the full
// size of buf, and a failed call leaves next alone.
int sdp_append_connection(char *buf, size_t size, char *cur, const sdp_connection_t *c, char **next);
int sdp_append_bandwidth(char *buf, size_t size, char *cur, const sdp_bandwidth_t *b, char **next);
int sdp_append_time_descr(char *buf, size_t size, char *cur, const sdp_time_descr_t *t, char **next);
int sdp_append_key(char *buf, size_t size, char *cur, const sdp_key_t *k, char **next);
int sdp_append_attribute(char *buf, size_t size, char *cur, const sdp_attribute_t *a, char **next);
int sdp_append_media(char *buf, size_t size, char *cur, const sdp_media_t *m, char **next);
