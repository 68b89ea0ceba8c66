// The agent proper: the socket of the UDP service, the request decoder, the
// GET, GETNEXT, SET and GETBULK handlers, the answer encoder and the traps.
// Requests come one at a time from the UDP service's receive thread.
#include "iNet/snmpd/snmp.h"

#include <arpa/inet.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "Cfg/CfgAccess.h"
#include "Cfg/cfg_network.h"
#include "RTOS/oss/proc_if.h"
#include "RTOS/midware/wyxudp.h"
#include "RTOS/midware/log/zv_log.h"
#include "RTOS/oss/oss_timer.h"
#include "iNet/snmp_settings.h"

using snmpd::value_t;

// Checked against GET, GETNEXT and GETBULK requests, and also sent out as the community of the
// traps. Holds at most 63 characters and the terminator.
char g_r_community[SNMP_MAX_COMMUNITY];
// Checked for SET alone. It does not open the reading requests unless both communities are
// configured alike.
char g_w_community[SNMP_MAX_COMMUNITY];
uint8_t SetsnmpValue[64];
trap_dst_t trap_dst[4];
// Raised near the end of snmp_init, after the MIB is built and the destinations are loaded. While
// it is 0, snmp_send_trap refuses to send.
int snmp_ini_flag = 0;
int g_verbose = 0;
// Describes the datagram being handled. Its packet pointer is valid only while snmp_recv runs and
// is cleared once the buffer is returned.
client_t g_udp_client;
const char g_description[] = "voip device";
const char g_location[] = "";
const char g_reset[] = "restart";
const char g_factoryreset[] = "factory reset";
char g_vendor[48];
const char *const g_contact = kSnmpContact;

namespace
{

// A complete element of two bytes, type and zero length, so the encoder can use it like a value
// made by a get routine.
uint8_t kNull[] = {BER_TYPE_NULL, 0};
uint8_t kNoSuchObject[] = {BER_TYPE_NO_SUCH_OBJECT, 0};
uint8_t kNoSuchInstance[] = {BER_TYPE_NO_SUCH_INSTANCE, 0};
uint8_t kEndOfMibView[] = {BER_TYPE_END_OF_MIB_VIEW, 0};

// 0 stands for no socket, which is why snmp_reset_for_test closes only a non-zero row.
int s_pos = 0; // the agent's row of the UDP service

struct {
    uint32_t ts;
} trap_msg;

bool is_request_type(int t)
{
    return t == BER_TYPE_SNMP_GET || t == BER_TYPE_SNMP_GETNEXT || t == BER_TYPE_SNMP_SET ||
           t == BER_TYPE_SNMP_GETBULK;
}

// ---- decoding a request --------------------------------------------------------

struct Reader {
    const uint8_t *b;
    // End of the readable bytes counted from b, not from pos. For a binding it is that binding's
    // end, which lies before the message's end when more follow.
    size_t size;
    size_t pos;
    int type = 0;
    size_t length = 0;
    // The next element's header; false (and the line logged) when it is not
    // of the type wanted or has a length outside [min, max].
    bool next(const char *what, int want, size_t min, size_t max)
    {
        // Cleared first so that a header that fails to decode is not logged with the previous
        // element's type and length.
        type = 0;
        length = 0;
        // A negative want accepts any type. On success pos stands at the first value byte, and the
        // caller must consume length bytes itself.
        if (decode_snmp_element_type_length(b, size, &pos, &type, &length) != 0 ||
            (want >= 0 && type != want) || length < min || length > max) {
            lprintf(7, "unexpected SNMP %s type %02X length %d\n", what, static_cast<unsigned>(type),
                    static_cast<int>(length));
            return false;
        }
        return true;
    }
    // The same for an element that must cover exactly the rest.
    bool next_rest(const char *what, int want)
    {
        type = 0;
        length = 0;
        // Equality rejects both a truncated message and trailing bytes: in a 40-byte datagram with
        // a 2-byte header, the outer sequence must declare exactly 38.
        if (decode_snmp_element_type_length(b, size, &pos, &type, &length) != 0 ||
            (want >= 0 && type != want) || length != size - pos) {
            lprintf(7, "unexpected SNMP %s type %02X length %d\n", what, static_cast<unsigned>(type),
                    static_cast<int>(length));
            return false;
        }
        return true;
    }
    size_t rest() const { return size - pos; }
};

// Walks the binding list to the end of the message and appends each OID to the request. One
// malformed binding fails the whole request, which then gets no answer.
int decode_bindings(Reader &r, request_t *request)
{
    while (r.pos < r.size) {
        // A 17th binding rejects the request instead of being cut off. The fixed arrays in
        // handle_snmp_set rely on this limit.
        if (request->oid_list_length >= SNMP_MAX_REQUEST) {
            lprintf(7, "overflow for OID list\n");
            return -1;
        }
        if (!r.next("varbinding", BER_TYPE_SEQUENCE, 1, SIZE_MAX))
            return -1;
        // The binding's own bounds: its OID and value lie within it.
        Reader in{r.b, r.pos + r.length, r.pos};
        // The outer reader steps over the whole binding at once; the rest of this pass reads
        // through the inner one.
        r.pos = in.size;
        oid_t &oid = request->oid_list[request->oid_list_length];
        if (!in.next("varbinding OID", BER_TYPE_OID, 1, SIZE_MAX) ||
            decode_snmp_element_value_oid(in.b, in.size, &in.pos, in.length, &oid) != 0)
            return -1;
        if (!in.next("varbinding value", -1, 0, SIZE_MAX))
            return -1;
        const bool null = in.type == BER_TYPE_NULL;
        // NULL must be empty, any other type must carry at least one byte, and the value must end
        // exactly where the binding ends.
        if ((null && in.length != 0) || (!null && in.length == 0) || in.length != in.rest()) {
            lprintf(7, "unexpected SNMP varbinding value type %02X length %d\n",
                    static_cast<unsigned>(in.type), static_cast<int>(in.length));
            return -1;
        }
        // The request keeps no value, only the OID. These calls hand back nothing here but success
        // or failure.
        const int rc = in.type == BER_TYPE_INTEGER
                           ? decode_snmp_element_value_Integer_void(in.b, in.size, &in.pos, in.length)
                           : decode_snmp_element_value_void(in.b, in.size, &in.pos, in.length);
        if (rc != 0)
            return -1;
        // Counted last, so the list length covers only bindings that passed every check.
        ++request->oid_list_length;
    }
    return 0;
}

// ---- handlers --------------------------------------------------------------------

// Adds a binding with a value from the entry's get routine, or a constant.
int add_value(response_t *response, const oid_t &oid, const value_t *entry, const data_t *constant)
{
    // -2 tells a full list apart from a failing get routine (-1), so that overflow() logs only the
    // former.
    if (response->value_list_length >= SNMP_MAX_VALUES)
        return -2;
    value_t &v = response->value_list[response->value_list_length];
    // The slot may hold a value that GETBULK took back, so it is cleared before the get routine
    // sees it.
    v = value_t{};
    v.oid = oid;
    if (entry != nullptr) {
        if (entry->get == nullptr || entry->get(&v) != 0) {
            // The slot is not counted yet, so the cleanup loop in snmp() would not reach a buffer
            // left by the failed get routine.
            snmp_free_value(&v.data);
            return -1;
        }
    } else {
        // Copies the descriptor, not the bytes: the answer points at the shared constant, which
        // snmp_free_value leaves alone.
        v.data = *constant;
    }
    ++response->value_list_length;
    return 0;
}

// Exact is a MIB entry, Instance an OID one sub-identifier short of the entry found, Missing
// everything else. Version 2c answers the last two with different exception values.
enum class Match { Exact, Missing, Instance };

Match lookup(const oid_t &oid, int *pos)
{
    *pos = mib_find(&oid);
    // An index at or past the MIB's length means nothing was found, so g_mib must not be read with
    // it.
    if (*pos >= g_mib_length)
        return Match::Missing;
    // If the entry found has 9 sub-identifiers, a request with 9 gives 0 (Exact), one with 8 gives
    // 1 (Instance), and one with 7 gives 2 (Missing).
    const int extra = g_mib[*pos].oid.subid_list_length - oid.subid_list_length;
    return extra == 0 ? Match::Exact : extra == 1 ? Match::Instance : Match::Missing;
}

// Version 1 has no exception values for single bindings, so the first failing one turns the whole
// answer into an error. The index sent counts from 1: binding 0 is reported as 1.
void fail_v1(response_t *response, int index)
{
    response->error_status = SNMP_STATUS_NO_SUCH_NAME;
    response->error_index = index + 1;
}

// Folds both failures of add_value into -1, on which snmp() drops the request without an answer.
int overflow(const char *what, int rc)
{
    if (rc == -2)
        lprintf(2, "could not handle SNMP %s: value list overflow\n", what);
    return -1;
}

// Returns 0 for an SNMP error as well, because that error must still be encoded and sent. Values
// gathered before it stay in the list, where the encoder ignores them and snmp() frees them.
int handle_snmp_get(request_t *request, response_t *response)
{
    for (int i = 0; i < request->oid_list_length; ++i) {
        const oid_t &oid = request->oid_list[i];
        int pos = 0;
        const Match m = lookup(oid, &pos);
        if (m != Match::Exact && request->version == SNMP_VERSION_1) {
            fail_v1(response, i);
            return 0;
        }
        const int rc = m == Match::Exact     ? add_value(response, oid, &g_mib[pos], nullptr)
                       : m == Match::Missing ? add_value(response, oid, nullptr, &snmp_no_such_object)
                                             : add_value(response, oid, nullptr, &snmp_no_such_instance);
        if (rc != 0)
            return overflow("GET", rc);
    }
    return 0;
}

int handle_snmp_getnext(request_t *request, response_t *response)
{
    for (int i = 0; i < request->oid_list_length; ++i) {
        const oid_t &oid = request->oid_list[i];
        const int pos = mib_findnext(&oid);
        int rc;
        if (pos < g_mib_length) {
            // The answer carries the OID of the entry found, not the one asked for, so the manager
            // can walk on from it.
            rc = add_value(response, g_mib[pos].oid, &g_mib[pos], nullptr);
        } else if (request->version == SNMP_VERSION_1) {
            fail_v1(response, i);
            return 0;
        } else {
            // Past the last entry version 2c echoes the requested OID with the end marker, and the
            // remaining bindings are still answered.
            rc = add_value(response, oid, nullptr, &snmp_end_of_mib_view);
        }
        if (rc != 0)
            return overflow("GETNEXT", rc);
    }
    return 0;
}

// Every binding is checked before any set routine runs, so a refused binding
// leaves the others undone as well.
int handle_snmp_set(request_t *request, response_t *response)
{
    // The lookups of the first pass are kept for the second, indexed like the request's bindings.
    int found[SNMP_MAX_REQUEST];
    Match match[SNMP_MAX_REQUEST];
    for (int i = 0; i < request->oid_list_length; ++i) {
        match[i] = lookup(request->oid_list[i], &found[i]);
        const bool exact = match[i] == Match::Exact;
        // Version 1 refuses unknown and read-only OIDs alike. Version 2c stops here only for
        // read-only entries; an unknown OID passes and gets its exception value in the second
        // pass.
        if ((!exact && request->version == SNMP_VERSION_1) || (exact && g_mib[found[i]].set == nullptr)) {
            if (request->version == SNMP_VERSION_1) {
                fail_v1(response, i);
            } else {
                response->error_status = SNMP_STATUS_NOT_WRITABLE;
                response->error_index = i + 1;
            }
            return 0;
        }
    }
    for (int i = 0; i < request->oid_list_length; ++i) {
        const oid_t &oid = request->oid_list[i];
        int rc;
        if (match[i] == Match::Exact) {
            value_t &entry = g_mib[found[i]];
            if (entry.set(&entry, SetsnmpValue) != 0) {
                response->error_status =
                    request->version == SNMP_VERSION_1 ? SNMP_STATUS_BAD_VALUE : SNMP_STATUS_WRONG_VALUE;
                response->error_index = i + 1;
                return 0;
            }
            // The value answered is read back through the entry's get routine after the set. A
            // writable entry therefore needs a get routine too, or the request ends without an
            // answer.
            rc = add_value(response, oid, &entry, nullptr);
        } else {
            rc = add_value(response, oid, nullptr,
                           match[i] == Match::Missing ? &snmp_no_such_object : &snmp_no_such_instance);
        }
        if (rc != 0)
            return overflow("SET", rc);
    }
    return 0;
}

// The whole answer's length with bindings of varbinds bytes.
int response_length(const request_t *request, size_t varbinds)
{
    // Adds up the nesting from the inside out. With id 1, a 6-character community, 100 bytes of
    // bindings and short BER headers: list 102, PDU content 111, message content 124, whole
    // message 126.
    const size_t list = static_cast<size_t>(get_sequence_header_length(varbinds)) + varbinds;
    // The two zero integers are error status and error index, both 0 in a GETBULK answer, the one
    // this is used for.
    const size_t pdu =
        static_cast<size_t>(get_integer_length(request->id) + 2 * get_integer_length(0)) + list;
    const size_t msg = static_cast<size_t>(get_integer_length(request->version)) +
                       static_cast<size_t>(get_string_length(std::strlen(request->community))) +
                       static_cast<size_t>(get_sequence_header_length(pdu)) + pdu;
    return get_sequence_header_length(msg) + static_cast<int>(msg);
}

size_t varbind_length(const value_t &v)
{
    // encoded_length already includes the value's own type and length bytes, so only the OID and
    // the binding's header are added.
    const size_t n = static_cast<size_t>(get_oid_length(&v.oid)) + v.data.encoded_length;
    return static_cast<size_t>(get_sequence_header_length(n)) + n;
}

// Fills the answer as far as it goes: up to 90 values, or until the next one
// would not fit in one message.
int handle_snmp_getbulk(request_t *request, response_t *response)
{
    const int n = request->oid_list_length;
    // Clamped to 0 through n: with 3 bindings, a count of 5 becomes 3 and leaves none to repeat.
    const int non_repeaters = request->non_repeaters < 0   ? 0
                              : request->non_repeaters > n ? n
                                                           : request->non_repeaters;
    const int max_repetitions = request->max_repetitions < 0 ? 0 : request->max_repetitions;
    size_t varbinds = 0;
    // 1: added, 0: full (the answer stands as it is), -1: failed.
    auto add = [&](const oid_t &oid, int pos) {
        if (response->value_list_length >= SNMP_MAX_VALUES)
            return 0;
        // A position past the MIB passes no entry, which makes add_value take the end marker
        // instead.
        if (add_value(response, oid, pos < g_mib_length ? &g_mib[pos] : nullptr, &snmp_end_of_mib_view) != 0)
            return -1;
        value_t &v = response->value_list[response->value_list_length - 1];
        const size_t len = varbind_length(v);
        // The value's size is known only once its get routine has run, so the binding is added
        // first and taken back when the message would exceed 2048 bytes.
        if (response_length(request, varbinds + len) > SNMP_BUFFER) {
            snmp_free_value(&v.data);
            --response->value_list_length;
            return 0;
        }
        varbinds += len;
        return 1;
    };
    for (int i = 0; i < non_repeaters; ++i) {
        const int pos = mib_findnext(&request->oid_list[i]);
        const int rc = add(pos < g_mib_length ? g_mib[pos].oid : request->oid_list[i], pos);
        // 0 ends the request successfully with what has been gathered; -1 makes it fail.
        if (rc <= 0)
            return rc;
    }
    // Each repetition continues from the OIDs the last one reached, written over the request's own
    // list. The encoder reads that list only for an error answer, and this handler sets no error
    // status.
    oid_t *current = request->oid_list;
    for (int rep = 0; rep < max_repetitions; ++rep) {
        bool any = false;
        for (int i = non_repeaters; i < n; ++i) {
            const int pos = mib_findnext(&current[i]);
            if (pos < g_mib_length) {
                current[i] = g_mib[pos].oid;
                any = true;
            }
            const int rc = add(current[i], pos);
            if (rc <= 0)
                return rc;
        }
        // Once no column moves on, further rows would repeat the end markers. One row of them has
        // already been added, however large max_repetitions is.
        if (!any)
            break;
    }
    return 0;
}

int encode_fail(const char *what)
{
    lprintf(2, "could not encode response: %s overflow\n", what);
    return -1;
}

} // namespace

const data_t snmp_null = {kNull, 2, 2};
const data_t snmp_no_such_object = {kNoSuchObject, 2, 2};
const data_t snmp_no_such_instance = {kNoSuchInstance, 2, 2};
const data_t snmp_end_of_mib_view = {kEndOfMibView, 2, 2};

int lprintf(int level, const char *format, ...)
{
    // Levels from 7 up, used for malformed requests, are printed only when g_verbose is set.
    if (level >= 7 && !g_verbose)
        return 1;
    char text[256];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    // The finished text is passed as an argument, not as the format: it can contain a community
    // from the network, whose percent signs must not be interpreted.
    zv_printf("%s", text);
    return 1;
}

// Reads the message strictly in order and stops at the first fault, leaving the request partly
// filled. The caller may use it only after 0.
int decode_snmp_request(request_t *request, client_t *client)
{
    Reader r{client->packet, client->size, 0};
    int32_t v = 0;
    if (!r.next_rest("header", BER_TYPE_SEQUENCE))
        return -1;
    if (!r.next("version", BER_TYPE_INTEGER, 1, 1) ||
        decode_snmp_element_value_integer(r.b, r.size, &r.pos, r.length, &v) != 0)
        return -1;
    if (v != SNMP_VERSION_1 && v != SNMP_VERSION_2C) {
        lprintf(7, "unsupported SNMP version %d\n", v);
        return -1;
    }
    request->version = v;
    // 63 bytes at most, leaving room for the terminator in the 64-byte field.
    if (!r.next("community", BER_TYPE_OCTET_STRING, 0, SNMP_MAX_COMMUNITY - 1) ||
        decode_snmp_element_value_string(r.b, r.size, &r.pos, r.length, request->community,
                                         sizeof request->community) != 0)
        return -1;
    if (request->community[0] == '\0') {
        lprintf(7, "unsupported SNMP community '%s'\n", request->community);
        return -1;
    }
    // Any type passes here; snmp() sorts out those that are not requests after the decoding.
    if (!r.next_rest("request type", -1))
        return -1;
    request->type = r.type;
    if (!r.next("request id", BER_TYPE_INTEGER, 1, 4) ||
        decode_snmp_element_value_integer(r.b, r.size, &r.pos, r.length, &request->id) != 0)
        return -1;
    // This integer and the next are the non-repeater and repetition counts in GETBULK. In the
    // other requests the same places hold error status and error index, which their handlers do
    // not look at.
    if (!r.next("error state", BER_TYPE_INTEGER, 1, 4) ||
        decode_snmp_element_value_integer(r.b, r.size, &r.pos, r.length, &request->non_repeaters) != 0)
        return -1;
    if (!r.next("error index", BER_TYPE_INTEGER, 1, 4) ||
        decode_snmp_element_value_integer(r.b, r.size, &r.pos, r.length, &request->max_repetitions) != 0)
        return -1;
    if (!r.next_rest("varbindings", BER_TYPE_SEQUENCE))
        return -1;
    return decode_bindings(r, request);
}

// Builds the answer from the end of the packet buffer towards its start, so every header can take
// its length from the bytes already behind it. This overwrites the received message, so everything
// needed must be in request and response by now.
int encode_snmp_response(request_t *request, response_t *response, client_t *client)
{
    uint8_t *b = client->packet;
    int pos = SNMP_BUFFER;
    // Stays 0 until the answer is complete, so a failed encoding sends nothing.
    client->size = 0;
    if (response->error_status != 0) {
        // An error answer returns the requested OIDs with NULL values and drops any values
        // gathered. Both loops run from the last binding to the first, so the message keeps the
        // request's order.
        for (int i = request->oid_list_length - 1; i >= 0; --i) {
            const value_t v{request->oid_list[i], snmp_null, nullptr, nullptr};
            if (encode_snmp_varbind(b, &pos, &v) != 0)
                return -1;
        }
    } else {
        for (int i = response->value_list_length - 1; i >= 0; --i)
            if (encode_snmp_varbind(b, &pos, &response->value_list[i]) != 0)
                return -1;
    }
    if (encode_snmp_sequence_header(b, &pos, BER_TYPE_SEQUENCE, static_cast<size_t>(SNMP_BUFFER - pos)) != 0)
        return encode_fail("VARBINDS");
    // Written in reverse: the finished message reads id, error status, error index.
    if (encode_snmp_integer(b, &pos, response->error_index) != 0)
        return encode_fail("ERROR INDEX");
    if (encode_snmp_integer(b, &pos, response->error_status) != 0)
        return encode_fail("ERROR STATUS");
    if (encode_snmp_integer(b, &pos, request->id) != 0)
        return encode_fail("ID");
    if (encode_snmp_sequence_header(b, &pos, BER_TYPE_SNMP_RESPONSE,
                                    static_cast<size_t>(SNMP_BUFFER - pos)) != 0)
        return encode_fail("PDU");
    if (encode_snmp_string(b, &pos, request->community, std::strlen(request->community)) != 0)
        return encode_fail("COMMUNITY");
    if (encode_snmp_integer(b, &pos, request->version) != 0)
        return encode_fail("VERSION");
    if (encode_snmp_sequence_header(b, &pos, BER_TYPE_SEQUENCE, static_cast<size_t>(SNMP_BUFFER - pos)) != 0)
        return encode_fail("RESPONSE");
    const size_t n = static_cast<size_t>(SNMP_BUFFER - pos);
    // The regions overlap when the answer is longer than half the buffer: 1500 bytes start at 548
    // and move to 0. That rules out memcpy.
    std::memmove(b, b + pos, n);
    client->size = n;
    return 0;
}

int snmp(client_t *client)
{
    // The binding count, value count and error fields are not set before use, so this relies on
    // GetMCB handing out zeroed blocks.
    auto *request = static_cast<request_t *>(GetMCB(sizeof(request_t)));
    auto *response = static_cast<response_t *>(GetMCB(sizeof(response_t)));
    int rc = -1;
    if (request != nullptr && response != nullptr && decode_snmp_request(request, client) == 0 &&
        // Other PDUs (answers, traps) get no answer, whatever their community:
        // two agents would otherwise answer each other's refusals.
        is_request_type(request->type)) {
        const bool set = request->type == BER_TYPE_SNMP_SET;
        const bool allowed =
            snmp_secret_equal(reinterpret_cast<const uint8_t *>(request->community),
                              set ? g_w_community : g_r_community, sizeof request->community);
        if (!allowed) {
            // A wrong community is answered with an error and the requested OIDs, not with
            // silence. No handler has run, so no value is read or set.
            response->error_status =
                request->version == SNMP_VERSION_2C ? SNMP_STATUS_NO_ACCESS : SNMP_STATUS_GEN_ERR;
            rc = 0;
        } else {
            switch (request->type) {
            case BER_TYPE_SNMP_GET:
                rc = handle_snmp_get(request, response);
                break;
            case BER_TYPE_SNMP_GETNEXT:
                rc = handle_snmp_getnext(request, response);
                break;
            case BER_TYPE_SNMP_SET:
                rc = handle_snmp_set(request, response);
                break;
            // Only GETBULK is left here, since is_request_type has let just four types through.
            default:
                rc = handle_snmp_getbulk(request, response);
                break;
            }
        }
        if (rc == 0)
            rc = encode_snmp_response(request, response, client);
    }
    // Until the encoder runs, size still holds the request's length. Without this reset snmp_recv
    // would send the request back as its answer.
    if (rc != 0)
        client->size = 0;
    if (response != nullptr) {
        // Runs after the encoding, which copies from these buffers, and on failures too, where
        // some values may already have been fetched.
        for (int i = 0; i < response->value_list_length; ++i)
            snmp_free_value(&response->value_list[i].data);
        RetMCB(response);
    }
    if (request != nullptr)
        RetMCB(request);
    return rc;
}

int snmp_send_response(client_t *client)
{
    return WyxUdpSend(client->packet, static_cast<unsigned>(client->size), client->addr, client->port,
                      s_pos) < 0
               ? -1
               : 0;
}

void snmp_recv(char *src, int result, uint32_t addr, uint16_t port)
{
    // A datagram that does not fit the message buffer is dropped unanswered.
    if (src == nullptr || result <= 0 || result > SNMP_BUFFER)
        return;
    // A full-size copy is needed because the answer is built in the same buffer and can be longer
    // than the datagram.
    auto *buf = static_cast<uint8_t *>(GetMCB(SNMP_BUFFER));
    if (buf == nullptr)
        return;
    std::memcpy(buf, src, static_cast<size_t>(result));
    g_udp_client = client_t{Count10ms, addr, port, buf, static_cast<size_t>(result), 0};
    snmp(&g_udp_client);
    // The size, not the return value of snmp(), decides whether anything is sent.
    if (g_udp_client.size != 0)
        snmp_send_response(&g_udp_client);
    RetMCB(buf);
    g_udp_client.packet = nullptr;
}

namespace
{

int trap_fail(const char *what)
{
    lprintf(2, "could not encode %s overflow\n", what);
    return -1;
}

// One trap, built backwards into buf; the start of the message in *start.
int build_trap(uint8_t *buf, int *start, int kind)
{
    int pos = SNMP_BUFFER;
    trap_msg.ts = Count10ms;
    oid_t trap = m_trap_oid;
    // Extends a local copy, so m_trap_oid stays unchanged for the next trap. vyWanLinkUp is 1 and
    // gets a last sub-identifier of 2.
    trap.subid_list[trap.subid_list_length++] = static_cast<uint32_t>(kind + 1);
    // Built from the back: the group binding, snmpTrapOID.0, sysUpTime.0.
    int end = pos;
    // The value goes in before its name and the header last. end - pos measures just this binding,
    // so end is taken anew before each one.
    if (encode_snmp_oid(buf, &pos, &trap) != 0 || encode_snmp_oid(buf, &pos, &snmpgrp_id) != 0 ||
        encode_snmp_trap_header(buf, &pos, BER_TYPE_SEQUENCE, static_cast<size_t>(end - pos)) != 0)
        return trap_fail("response: VARBIND");
    end = pos;
    if (encode_snmp_oid(buf, &pos, &trap) != 0 || encode_snmp_oid(buf, &pos, &m_snmp_trap_oid) != 0 ||
        encode_snmp_trap_header(buf, &pos, BER_TYPE_SEQUENCE, static_cast<size_t>(end - pos)) != 0)
        return trap_fail("response: VARBIND");
    end = pos;
    if (encode_snmp_ticks(buf, &pos, trap_msg.ts) != 0 || encode_snmp_oid(buf, &pos, &m_system_ticks) != 0 ||
        encode_snmp_trap_header(buf, &pos, BER_TYPE_SEQUENCE, static_cast<size_t>(end - pos)) != 0)
        return trap_fail("response: VARBIND");
    // Measured from the buffer's end this time, because the list holds all three bindings.
    if (encode_snmp_trap_header(buf, &pos, BER_TYPE_SEQUENCE, static_cast<size_t>(SNMP_BUFFER - pos)) != 0)
        return trap_fail("response: VARBINDS");
    // Error index, error status and request id, all 0.
    if (encode_snmp_integer(buf, &pos, 0) != 0 || encode_snmp_integer(buf, &pos, 0) != 0 ||
        encode_snmp_integer(buf, &pos, 0) != 0)
        return trap_fail("response: ID");
    if (encode_snmp_trap_header(buf, &pos, BER_TYPE_SNMP_TRAP, static_cast<size_t>(SNMP_BUFFER - pos)) != 0)
        return trap_fail("response: PDU");
    if (encode_snmp_string(buf, &pos, g_r_community, std::strlen(g_r_community)) != 0)
        return trap_fail("response: COMMUNITY");
    if (encode_snmp_integer(buf, &pos, SNMP_VERSION_2C) != 0)
        return trap_fail("gen_trap: gen_trap");
    if (encode_snmp_sequence_header(buf, &pos, BER_TYPE_SEQUENCE, static_cast<size_t>(SNMP_BUFFER - pos)) !=
        0)
        return trap_fail("response: RESPONSE");
    *start = pos;
    return 0;
}

// A null or empty setting takes the fallback; a longer text is cut to 63 characters.
void copy_community(char *dst, const char *configured, const char *fallback)
{
    const char *src = configured != nullptr && configured[0] != '\0' ? configured : fallback;
    std::snprintf(dst, SNMP_MAX_COMMUNITY, "%s", src);
}

} // namespace

int snmp_send_trap(int generic_trap)
{
    // Refuses negative kinds, but an upper limit is not checked, so callers should pass NotifyOid
    // values.
    if (!snmp_ini_flag || generic_trap < 0)
        return -1;
    for (const trap_dst_t &d : trap_dst) {
        if (!d.enable || d.dip == 0)
            continue;
        // The message is built anew for each destination. Failing to get a buffer or to encode
        // ends the loop, and later destinations get nothing.
        auto *buf = static_cast<uint8_t *>(GetMCB(SNMP_BUFFER));
        if (buf == nullptr)
            return -1;
        int start = 0;
        const int rc = build_trap(buf, &start, generic_trap);
        // A failed send is not reported and does not keep the other managers from being tried.
        if (rc == 0)
            WyxUdpSend(buf + start, static_cast<unsigned>(SNMP_BUFFER - start), d.dip, SNMP_TRAP_PORT, s_pos);
        RetMCB(buf);
        if (rc != 0)
            return -1;
    }
    return 0;
}

int SNMPSendTrap(int, int generic_trap)
{
    return snmp_send_trap(generic_trap);
}

void snmp_trap_dst_ip_set(int dst_idx, uint32_t dst)
{
    // 127 clears all four rows. 0 to 3 set and enable one, and other indexes are ignored.
    if (dst_idx == 127) {
        for (trap_dst_t &d : trap_dst)
            d = trap_dst_t{};
    } else if (dst_idx >= 0 && dst_idx < 4) {
        trap_dst[dst_idx] = trap_dst_t{dst, 1};
    }
}

void snmp_init()
{
    const uint32_t wan = static_cast<uint32_t>(CfgGetWanIP());
    NODE_INFO node{};
    node.SrcIpAddr = wan;
    node.SrcPort = SNMP_PORT;
    node.Event = UDP_EVENT_SNMP;
    node.Pno = 0xFFFF;
    node.bNetLayerID = 1;
    node.NetId = 0;
    // A failed socket is only logged; the communities, the MIB and the destinations are still set
    // up.
    s_pos = CreateUdpSocket(&node);
    if (s_pos == 0)
        zv_printf("snmp_init port:%d Creat UDP Socket Fail!!!\n", SNMP_PORT);
    std::snprintf(g_vendor, sizeof g_vendor, ".1.3.6.1.4.1.%s.3", kSnmpEnterpriseText);
    copy_community(g_r_community, CfgGetSnmpGetCommunity(), kSnmpReadCommunity);
    copy_community(g_w_community, CfgGetSnmpSetCommunity(), kSnmpWriteCommunity);
    // Leaving here keeps snmp_ini_flag as it was, 0 on a first start, so traps stay refused.
    if (mib_build() != 0)
        return;
    // Empties the table first, so a manager no longer configured does not survive a second call.
    snmp_trap_dst_ip_set(127, 0);
    for (unsigned n = 0; n < 4; ++n) {
        // The configuration counts managers from 1, the table from 0: manager 1 fills row 0.
        const char *text = CfgGetSnmpManagerIp(n + 1);
        in_addr a{};
        // An empty or malformed address leaves its row disabled. ntohl brings the parsed address
        // into the host order the table uses.
        if (text != nullptr && text[0] != '\0' && inet_pton(AF_INET, text, &a) == 1)
            snmp_trap_dst_ip_set(static_cast<int>(n), ntohl(a.s_addr));
    }
    for (const trap_dst_t &d : trap_dst)
        if (d.enable && d.dip != 0)
            UdpFastSend(wan, SNMP_PORT, d.dip, 80, "\r\n\r\n", 4, s_pos);
    trap_msg.ts = 0;
    // Must come before the cold start trap, which snmp_send_trap would otherwise refuse.
    snmp_ini_flag = 1;
    snmp_send_trap(vySystemColdstart);
}

int snmp_socket_pos()
{
    return s_pos;
}

void snmp_reset_for_test()
{
    if (s_pos != 0)
        CloseUdpSocket(s_pos);
    s_pos = 0;
    snmp_ini_flag = 0;
    // With an empty MIB every lookup reports Missing until mib_build runs again. The communities
    // are kept.
    g_mib_length = 0;
    snmp_trap_dst_ip_set(127, 0);
}

void SetSnmpLongValue(int, const char *) {}
void Codec_snmp_setting_to_str() {}
int SNMPGetSetValue()
{
    return 0;
}
