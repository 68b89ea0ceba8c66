// The agent's MIB: a table in ascending OID order, built once at start, each
// entry with the routine that encodes its current value (and, for the
// restart and factory-reset objects, the one that acts on a SET).
#include "iNet/snmpd/snmp.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Cfg/CfgAccess.h"
#include "Cfg/CfgProduct.h"
#include "Cfg/CfgRecord.h"
#include "Cfg/CfgStore.h"
#include "Cfg/cfg_account.h"
#include "Cfg/cfg_network.h"
#include "Global/build_profile.h"
#include "RTOS/oss/proc_if.h"
#include "RTOS/oss/oss_timer.h"
#include "iNet/snmp_settings.h"

using snmpd::value_t;

// Keeps the objects the agent can answer for, looks them up by OID, and reads or sets them.
// mib_build fills g_mib from two fixed lists; the lookups scan its first g_mib_length entries and
// return g_mib_length when nothing fits. An entry's get routine encodes the current value into a
// new pool buffer held by value->data, which snmp_free_value gives back. The two set routines act
// only if the received bytes equal a configured password. The OID text conversions return static
// storage that the next call overwrites.
value_t g_mib[SNMP_MAX_VALUES];
int g_mib_length = 0;

namespace
{

constexpr oid_t make_oid(std::initializer_list<uint32_t> subs)
{
    // Only the sub-ids and their count are filled in. encoded_length stays 0 in these constants,
    // and mib_build_entry computes it for the entries made from them.
    oid_t o{};
    for (uint32_t s : subs)
        o.subid_list[o.subid_list_length++] = s;
    return o;
}

// The value of a string object in a fresh pool buffer.
int get_text(value_t *value, const char *text, size_t length)
{
    // Four bytes cover the largest string header: the type, 0x82 and two length bytes. The bound
    // keeps length + 4 within the 16-bit size passed to GetMCB.
    if (length > 65535 - 4) {
        lprintf(2, "could not encode '%s': string overflow\n", oid_ntoa(&value->oid));
        return -1;
    }
    auto *buf = static_cast<uint8_t *>(GetMCB(static_cast<uint16_t>(length + 4)));
    if (buf == nullptr)
        return -1;
    value->data = data_t{buf, static_cast<uint16_t>(length + 4), 0};
    // After a failed encoding the buffer goes back to the pool here, so a caller that gets -1 has
    // nothing to release.
    if (encode_snmp_element_string(&value->data, text, length) != 0) {
        snmp_free_value(&value->data);
        return -1;
    }
    return 0;
}

int get_text(value_t *value, const char *text)
{
    return get_text(value, text, std::strlen(text));
}

int get_integer(value_t *value, int32_t v)
{
    // Six bytes hold the longest INTEGER: type, length and four value bytes.
    auto *buf = static_cast<uint8_t *>(GetMCB(6));
    if (buf == nullptr)
        return -1;
    value->data = data_t{buf, 6, 0};
    return encode_snmp_element_integer(&value->data, v);
}

int snmpgethostname(value_t *value)
{
    char model[72];
    // A longer name is cut to 71 characters and still terminated.
    std::snprintf(model, sizeof model, "%s%s", DeviceTypeStr, OEMTypeStr);
    return get_text(value, model);
}
int snmpgetvendor(value_t *value)
{
    return get_text(value, g_vendor);
}
int snmpgetsystemuptime(value_t *value)
{
    return get_integer(value, static_cast<int32_t>(Count10ms));
}
int snmpgetcontact(value_t *value)
{
    return get_text(value, g_contact);
}
int snmpgetdescription(value_t *value)
{
    return get_text(value, g_description);
}
int snmpgetlocation(value_t *value)
{
    return get_text(value, g_location);
}
int snmpgetservice(value_t *value)
{
    return get_integer(value, 6);
}
int snmpgetversion(value_t *value)
{
    char text[160] = {};
    GetVerShowStr(text, 0, sizeof text);
    // The limit of strncat counts the characters added, not the buffer size, so it is the space
    // left less one for the terminator.
    std::strncat(text, "  ", sizeof text - std::strlen(text) - 1);
    GetVerShowStr(text, 1, sizeof text);
    return get_text(value, text);
}
int snmpgetmac(value_t *value)
{
    char mac[32] = {};
    // Without the hook the array stays zeroed and an empty text is returned.
    if (gCfgNetworkHooks.GetNetIfEthaddr != nullptr)
        gCfgNetworkHooks.GetNetIfEthaddr(mac);
    // The cast to unsigned char is needed because tolower is undefined for negative values other
    // than EOF. The zero bytes after the text are unchanged by it.
    for (char &c : mac)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return get_text(value, mac);
}
int snmpgetWANIP(value_t *value)
{
    const char *ip = CfgGetWanIPStr();
    // get_text takes strlen of its argument, so a null pointer has to be replaced first.
    return get_text(value, ip != nullptr ? ip : "");
}
int snmpgetDeviceMode(value_t *value)
{
    return get_integer(value, CfgBuffer.LanDeviceMode);
}
int snmpgetReset(value_t *value)
{
    return get_text(value, g_reset);
}
int snmpgetfactoryreset(value_t *value)
{
    return get_text(value, g_factoryreset);
}
int snmpgetAidNumber(value_t *value)
{
    return get_integer(value, AidNums);
}

// N comes from the array type, so a field filled to its last byte, with no terminator, is still
// read only within its bounds.
template <size_t N> int get_field(value_t *value, const char (&field)[N])
{
    return get_text(value, field, strnlen(field, N));
}

// One routine serves the whole account table and takes its place from the end of the OID: in
// ...2.2.1.6.3 the column is 6 and the row 3, which selects account index 2 and the SIP server of
// that account's profile.
int snmpGetAccountInfo(value_t *value)
{
    const oid_t &o = value->oid;
    const uint32_t column = o.subid_list[o.subid_list_length - 2];
    const uint32_t row = o.subid_list[o.subid_list_length - 1];
    // Rows count from 1 and the arrays from 0. Row 0 has to be refused before the subtraction
    // below.
    if (row < 1 || row > 8)
        return -1;
    const int aid = static_cast<int>(row) - 1;
    const AccountInfoStruct &a = AccountInfo[aid];
    // A profile number of 4 or more falls back to profile 0 before it is used as an index.
    const unsigned pid = Aid2Pid[aid] < 4 ? Aid2Pid[aid] : 0;
    // There is no case 4, and mib_build creates no column 4 either. A new column needs an entry in
    // both places.
    switch (column) {
    case 1:
        return get_integer(value, static_cast<int32_t>(row));
    case 2:
        // A 2 in the first element applies to every row; otherwise the first four accounts report
        // their own element and the others 0.
        return get_integer(value, Fxs_or_Fxo[0] == 2 ? 2 : aid < 4 ? Fxs_or_Fxo[aid] : 0);
    case 3:
        return get_integer(value, a.valide);
    case 5:
        return get_integer(value, a.RegStatus);
    case 6:
        return get_field(value, CfgBuffer.SIPServer[pid]);
    case 7:
        return get_field(value, CfgBuffer.OutboundProxy[pid]);
    case 8:
        return get_field(value, a.UserName);
    case 9:
        return get_field(value, a.AuthID);
    default:
        return -1;
    }
}

// Either password is accepted. set must point to 64 readable bytes, the size given to
// snmp_secret_equal.
int snmpsetReset(value_t *, const uint8_t *set)
{
    // Both compared, so the time does not tell which one matched.
    const bool user = snmp_secret_equal(set, CfgGetUserPassword(), 64);
    const bool admin = snmp_secret_equal(set, CfgGetAdminPassword(), 64);
    if (!(user || admin))
        return -1; // the manager is told it failed
    reset();
    return 0;
}

int snmpsetfactoryreset(value_t *, const uint8_t *set)
{
    // Only the administrator's password counts here; unlike snmpsetReset, the user's is not tried.
    if (!snmp_secret_equal(set, CfgGetAdminPassword(), 64))
        return -1;
    RestoreFactoryCfg();
    return 0;
}

} // namespace

// Most of these are prefixes to which mib_build_entry adds a column and a row; those ending in 0
// already name a single instance.
const oid_t m_system_oid = make_oid({1, 3, 6, 1, 2, 1, 1});
const oid_t m_corvane_oid = make_oid({1, 3, 6, 1, 4, 1, kSnmpEnterprise, 1});
const oid_t m_vyports_oid = make_oid({1, 3, 6, 1, 4, 1, kSnmpEnterprise, 2});
const oid_t m_vyportsEntry_oid = make_oid({1, 3, 6, 1, 4, 1, kSnmpEnterprise, 2, 2, 1});
const oid_t m_system_ticks = make_oid({1, 3, 6, 1, 2, 1, 1, 3, 0});
const oid_t snmpgrp_id = make_oid({1, 3, 6, 1, 4, 1, kSnmpEnterprise, 2, 1});
const oid_t m_trap_oid = make_oid({1, 3, 6, 1, 4, 1, kSnmpEnterprise, 3});
// The standard snmpTrapOID.0, whose value in a notification tells which trap it is.
const oid_t m_snmp_trap_oid = make_oid({1, 3, 6, 1, 6, 3, 1, 1, 4, 1, 0});

int mib_build_entry(const oid_t *prefix, int column, int row, int, snmp_get_t get, snmp_set_t set)
{
    // Entries are appended without sorting, so calls must come in ascending OID order;
    // mib_findnext depends on it.
    if (g_mib_length >= SNMP_MAX_VALUES) {
        lprintf(2, "could not create MIB entry '%s.%d.%d': table overflow\n", oid_ntoa(prefix), column, row);
        return -1;
    }
    // Column and row add two sub-ids, so their room is checked before the prefix is copied and
    // extended.
    if (prefix->subid_list_length + 2 > SNMP_MAX_OIDS) {
        lprintf(2, "could not create MIB entry '%s.%d.%d': oid overflow\n", oid_ntoa(prefix), column, row);
        return -1;
    }
    value_t &e = g_mib[g_mib_length];
    e = value_t{};
    e.oid = *prefix;
    e.oid.subid_list[e.oid.subid_list_length++] = static_cast<uint32_t>(column);
    e.oid.subid_list[e.oid.subid_list_length++] = static_cast<uint32_t>(row);
    e.oid.encoded_length = static_cast<uint16_t>(get_oid_length(&e.oid));
    e.get = get;
    e.set = set;
    // Counted only once the entry is complete, so the lookups do not see a partly filled one.
    ++g_mib_length;
    return 0;
}

int mib_build_entries(const oid_t *prefix, int column, int row_from, int row_to, int type, snmp_get_t get,
                      snmp_set_t set)
{
    // Both ends are included, and no entry is made when row_to is below row_from. After a failure
    // the rows already added stay in the table.
    for (int row = row_from; row <= row_to; ++row)
        if (mib_build_entry(prefix, column, row, type, get, set) != 0)
            return -1;
    return 0;
}

int mib_build()
{
    struct Entry {
        const oid_t *prefix;
        int column;
        int type;
        snmp_get_t get;
        snmp_set_t set;
    };
    // The order of the lines is the order of the table and must stay ascending. Scalars get row 0,
    // so the first one becomes 1.3.6.1.2.1.1.1.0.
    const Entry scalars[] = {
        {&m_system_oid, 1, BER_TYPE_OCTET_STRING, snmpgethostname, nullptr},
        {&m_system_oid, 2, BER_TYPE_OCTET_STRING, snmpgetvendor, nullptr},
        {&m_system_oid, 3, BER_TYPE_INTEGER, snmpgetsystemuptime, nullptr},
        {&m_system_oid, 4, BER_TYPE_OCTET_STRING, snmpgetcontact, nullptr},
        {&m_system_oid, 5, BER_TYPE_OCTET_STRING, snmpgetdescription, nullptr},
        {&m_system_oid, 6, BER_TYPE_OCTET_STRING, snmpgetlocation, nullptr},
        {&m_system_oid, 7, BER_TYPE_INTEGER, snmpgetservice, nullptr},
        {&m_corvane_oid, 1, BER_TYPE_OCTET_STRING, snmpgetversion, nullptr},
        {&m_corvane_oid, 2, BER_TYPE_OCTET_STRING, snmpgethostname, nullptr},
        {&m_corvane_oid, 3, BER_TYPE_OCTET_STRING, snmpgetmac, nullptr},
        {&m_corvane_oid, 4, BER_TYPE_OCTET_STRING, snmpgetWANIP, nullptr},
        {&m_corvane_oid, 5, BER_TYPE_INTEGER, snmpgetDeviceMode, nullptr},
        {&m_corvane_oid, 6, BER_TYPE_OCTET_STRING, snmpgetReset, snmpsetReset},
        {&m_corvane_oid, 7, BER_TYPE_OCTET_STRING, snmpgetfactoryreset, snmpsetfactoryreset},
        {&m_vyports_oid, 1, BER_TYPE_INTEGER, snmpgetAidNumber, nullptr},
    };
    // Starting from zero makes a repeated build replace the table instead of adding to it.
    g_mib_length = 0;
    for (const Entry &e : scalars)
        if (mib_build_entry(e.prefix, e.column, 0, e.type, e.get, e.set) != 0)
            return -1;
    struct Column {
        int column;
        int type;
    };
    const Column columns[] = {{1, BER_TYPE_INTEGER},      {2, BER_TYPE_INTEGER},
                              {3, BER_TYPE_INTEGER},      {5, BER_TYPE_INTEGER},
                              {6, BER_TYPE_OCTET_STRING}, {7, BER_TYPE_OCTET_STRING},
                              {8, BER_TYPE_OCTET_STRING}, {9, BER_TYPE_OCTET_STRING}};
    // Columns form the outer loop because the column stands before the row in the OID: two
    // accounts give 1.1, 1.2, 2.1, 2.2. With the 15 scalars and 8 columns, 8 accounts need 15 + 64
    // = 79 entries, which must fit SNMP_MAX_VALUES.
    for (const Column &c : columns)
        if (mib_build_entries(&m_vyportsEntry_oid, c.column, 1, AidNums, c.type, snmpGetAccountInfo,
                              nullptr) != 0)
            return -1;
    return 0;
}

int oid_cmp(const oid_t *a, const oid_t *b)
{
    const int n = a->subid_list_length > b->subid_list_length ? a->subid_list_length : b->subid_list_length;
    for (int i = 0; i < n; ++i) {
        // A missing sub-id counts as -1, below 0, so a prefix sorts before its extensions: 1.3.6
        // comes before 1.3.6.0.
        const int64_t x = i < a->subid_list_length ? static_cast<int32_t>(a->subid_list[i]) : -1;
        const int64_t y = i < b->subid_list_length ? static_cast<int32_t>(b->subid_list[i]) : -1;
        if (x != y)
            return x < y ? -1 : 1;
    }
    return 0;
}

int mib_find(const oid_t *oid)
{
    // Finds the first entry that begins with the given OID, so a hit need not be an exact match:
    // 1.3.6.1.2.1.1 finds entry 0, 1.3.6.1.2.1.1.1.0. A caller that wants one instance must
    // compare the lengths as well.
    for (int pos = 0; pos < g_mib_length; ++pos) {
        const oid_t &e = g_mib[pos].oid;
        if (e.subid_list_length >= oid->subid_list_length &&
            std::memcmp(e.subid_list, oid->subid_list, oid->subid_list_length * sizeof(uint32_t)) == 0)
            return pos;
    }
    return g_mib_length;
}

int mib_findnext(const oid_t *oid)
{
    // The first larger entry is the successor only because the table ascends. The given OID need
    // not be in it: both 1.3.6.1.2.1.1.1 and 1.3.6.1.2.1.1 lead to entry 0.
    for (int pos = 0; pos < g_mib_length; ++pos)
        if (oid_cmp(&g_mib[pos].oid, oid) > 0)
            return pos;
    return g_mib_length;
}

char *oid_ntoa(const oid_t *oid)
{
    // Shared by all calls, so one lprintf cannot show two different OIDs through it.
    static char text[162];
    size_t n = 0;
    text[0] = '\0';
    // snprintf returns the length it wanted, so n can pass the buffer size when the text is cut.
    // The test on n ends the loop before the subtraction below could wrap.
    for (int i = 0; i < oid->subid_list_length && n < sizeof text; ++i) {
        const int w = std::snprintf(text + n, sizeof text - n, ".%u", oid->subid_list[i]);
        if (w < 0)
            break;
        n += static_cast<size_t>(w);
    }
    return text;
}

oid_t *oid_aton(const char *text)
{
    static oid_t oid;
    oid = oid_t{};
    const char *p = text;
    if (p == nullptr)
        return nullptr;
    if (*p == '.')
        ++p;
    while (*p != '\0') {
        // The digit test also turns away the blanks and signs that strtoull would accept, and an
        // empty part as in 1..3.
        if (oid.subid_list_length >= SNMP_MAX_OIDS || !std::isdigit(static_cast<unsigned char>(*p)))
            return nullptr;
        char *end = nullptr;
        // 64-bit on every board: a 32-bit strtoul stops at 2^32 - 1, which fits.
        const unsigned long long v = std::strtoull(p, &end, 10);
        if (v > 0xFFFFFFFFull)
            return nullptr;
        oid.subid_list[oid.subid_list_length++] = static_cast<uint32_t>(v);
        p = end;
        // A dot is skipped only if something follows it, so 1.3. with a trailing dot is refused.
        if (*p == '.' && p[1] != '\0')
            ++p;
        else if (*p != '\0')
            return nullptr;
    }
    // The first two numbers must fit the one byte they share: 1.3 gives 43. The 64-bit product
    // keeps a large first number from wrapping into the range.
    if (oid.subid_list_length < 2 || oid.subid_list[0] * 40ull + oid.subid_list[1] >= 256)
        return nullptr;
    oid.encoded_length = static_cast<uint16_t>(get_oid_length(&oid));
    return &oid;
}

void snmp_free_value(data_t *data)
{
    // The four shared constants do not come from the pool and must not be returned to it. Clearing
    // the descriptor afterwards makes a second call harmless.
    const uint8_t *b = data->buffer;
    if (b != nullptr && b != snmp_null.buffer && b != snmp_no_such_object.buffer &&
        b != snmp_no_such_instance.buffer && b != snmp_end_of_mib_view.buffer)
        RetMCB(data->buffer);
    *data = data_t{};
}

bool snmp_secret_equal(const uint8_t *a, const char *b, size_t a_size)
{
    // The secret is padded with zeros to 64 bytes and compared over the full width, so a must hold
    // zeros behind its text. The decoders ensure this by clearing SetsnmpValue before they fill
    // it.
    uint8_t padded[64] = {};
    const size_t n = b != nullptr ? strnlen(b, sizeof padded) : 0;
    // An empty secret matches nothing (not the INTEGER 0 nor an empty text).
    if (n == 0 || n >= sizeof padded || a_size > sizeof padded)
        return false;
    std::memcpy(padded, b, n);
    // Differences are gathered with OR and the loop runs to the end, so its length does not depend
    // on where the first mismatch lies. volatile keeps the compiler from shortening it.
    volatile uint8_t diff = 0;
    for (size_t i = 0; i < sizeof padded; ++i)
        diff = static_cast<uint8_t>(diff | ((i < a_size ? a[i] : 0) ^ padded[i]));
    return diff == 0;
}
