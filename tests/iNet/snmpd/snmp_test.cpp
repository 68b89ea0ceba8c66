// The SNMP agent in-process: the codec's integer forms, requests the decoder
// must drop, the value a SET compares, the restart and factory-reset
// passwords and the pool's failures. The whole agent against net-snmp's
// tools is tests/peers/snmp_netsnmp_test.py.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "Cfg/CfgRecord.h"
#include "Cfg/CfgSetter.h"
#include "Cfg/CfgStore.h"
#include "RTOS/oss/oss_hooks.h"
#include "RTOS/oss/oss_msg.h"
#include "iNet/snmpd/snmp.h"
#include "support/temp_dev_root.h"

using snmpd::value_t;

namespace
{

using Bytes = std::vector<uint8_t>;

// Builds one BER element with the shortest length form: 100 bytes give 0x64, 200 give 0x81 0xC8,
// 300 give 0x82 0x01 0x2C. A body must stay below 65536 bytes, since only two length bytes are
// written.
Bytes tlv(uint8_t tag, const Bytes &body)
{
    Bytes out{tag};
    const size_t n = body.size();
    if (n < 128) {
        out.push_back(static_cast<uint8_t>(n));
    } else if (n < 256) {
        out.insert(out.end(), {0x81, static_cast<uint8_t>(n)});
    } else {
        out.insert(out.end(), {0x82, static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)});
    }
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

Bytes text(const std::string &s)
{
    return Bytes(s.begin(), s.end());
}

// The first byte packs the first two numbers as 1 * 40 + 3 = 0x2B.
const Bytes kSysName = {0x2B, 6, 1, 2, 1, 1, 5, 0};
// 32473 takes three bytes in base 128: 1 * 16384 + 125 * 128 + 89, with the top bit set on all but
// the last, hence 0x81 0xFD 0x59.
const Bytes kRestart = {0x2B, 6, 1, 4, 1, 0x81, 0xFD, 0x59, 1, 6, 0}; // 1.3.6.1.4.1.32473.1.6.0
const Bytes kFactory = {0x2B, 6, 1, 4, 1, 0x81, 0xFD, 0x59, 1, 7, 0};

// The value must come as a complete element with its own tag and length; it is copied unchecked,
// which lets a test pass a malformed one.
Bytes binding(const Bytes &oid, const Bytes &value)
{
    return tlv(0x30, cat({tlv(0x06, oid), value}));
}

// The version is the number on the wire, 0 for SNMPv1 and 1 for SNMPv2c. The three integers are
// the request id, then error status and error index; in a bulk request (0xA5) the last two mean
// non-repeaters and repetitions instead.
Bytes request(uint8_t pdu, const std::string &community, const std::vector<Bytes> &bindings, int version = 1,
              uint8_t repetitions = 0)
{
    Bytes list;
    for (const Bytes &b : bindings)
        list = cat({list, b});
    const Bytes body = cat({tlv(0x02, {7}), tlv(0x02, {0}), tlv(0x02, {repetitions}), tlv(0x30, list)});
    return tlv(0x30,
               cat({tlv(0x02, {static_cast<uint8_t>(version)}), tlv(0x04, text(community)), tlv(pdu, body)}));
}

class SnmpTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        CfgStoreResetForTest();
        CfgProc();
        snmp_reset_for_test();
        std::snprintf(g_r_community, sizeof g_r_community, "morvex");
        std::snprintf(g_w_community, sizeof g_w_community, "quendor");
        ASSERT_EQ(mib_build(), 0);
        // The list is static and would otherwise carry entries over from the test before.
        reboots.clear();
        // Both hooks feed one list, and the offset of 100 tells them apart: 4 is a direct restart
        // of kind 4, while 107 is kind 7 requested through the configuration store.
        gOssHooks.NEED_REBOOT = [](int kind) { reboots.push_back(kind); };
        gCfgStoreServices.NeedReboot = [](int kind) { reboots.push_back(100 + kind); };
    }
    // The hooks and the failure counter are global, so they are put back here even when a failed
    // assertion ends a test early.
    void TearDown() override
    {
        gOssHooks.NEED_REBOOT = nullptr;
        gCfgStoreServices.NeedReboot = nullptr;
        OSS_UBFailAfter(-1);
        snmp_reset_for_test();
    }

    // The answer to one datagram, empty for none.
    Bytes ask(const Bytes &datagram)
    {
        uint8_t buf[SNMP_BUFFER] = {};
        EXPECT_LE(datagram.size(), sizeof buf);
        std::memcpy(buf, datagram.data(), datagram.size());
        // Request and answer share the buffer: size goes in as the length of the request and comes
        // back as the length of the answer, with 0 for no answer.
        client_t c{0, 0x7F000001, 4000, buf, datagram.size(), 0};
        snmp(&c);
        return Bytes(buf, buf + c.size);
    }

    TempDevRoot root_{"zsp", {"/tmp", "/zvcfg"}};
    // Static because the hooks are lambdas without a capture and can't reach a member of the
    // fixture object.
    static inline std::vector<int> reboots;
};

TEST_F(SnmpTest, IntegersInTheFewestBytes)
{
    struct Case {
        int32_t value;
        Bytes encoded;
    };
    // The values sit on both sides of each change of length. 128 needs a zero in front, as 0x80
    // alone reads as -128, and -129 needs 0xFF 0x7F because it is below the one-byte range.
    const Case cases[] = {
        {0, {2, 1, 0}},
        {127, {2, 1, 0x7F}},
        {128, {2, 2, 0, 0x80}},
        {-128, {2, 1, 0x80}},
        {-129, {2, 2, 0xFF, 0x7F}},
        {32767, {2, 2, 0x7F, 0xFF}},
        {32768, {2, 3, 0, 0x80, 0}},
        {-8388609, {2, 4, 0xFF, 0x7F, 0xFF, 0xFF}},
        {INT32_MIN, {2, 4, 0x80, 0, 0, 0}},
    };
    for (const Case &c : cases) {
        uint8_t buf[8] = {};
        // This encoder fills the buffer from its end towards the front; pos starts one past the
        // last byte and comes back as the index of the tag.
        int pos = sizeof buf;
        ASSERT_EQ(encode_snmp_integer(buf, &pos, c.value), 0);
        EXPECT_EQ(Bytes(buf + pos, buf + sizeof buf), c.encoded) << c.value;
        // The length counts the tag and length bytes too, so 127 gives 3.
        EXPECT_EQ(get_integer_length(c.value), static_cast<int>(c.encoded.size()));
        // Six bytes are just enough for the longest form, a tag, a length and four bytes of value;
        // this encoder writes forwards.
        uint8_t fwd[6] = {};
        data_t d{fwd, 6, 0};
        ASSERT_EQ(encode_snmp_element_integer(&d, c.value), 0);
        EXPECT_EQ(Bytes(fwd, fwd + d.encoded_length), c.encoded);
        // The decoder starts behind the tag and length, and is given the length separately.
        size_t at = 2;
        int32_t back = 0;
        ASSERT_EQ(
            decode_snmp_element_value_integer(c.encoded.data(), c.encoded.size(), &at, c.encoded[1], &back),
            0);
        EXPECT_EQ(back, c.value);
    }
    // Time ticks are unsigned: a set top bit takes a byte of zero in front.
    uint8_t buf[8] = {};
    int pos = sizeof buf;
    ASSERT_EQ(encode_snmp_ticks(buf, &pos, 0x80000000u), 0);
    EXPECT_EQ(Bytes(buf + pos, buf + sizeof buf), (Bytes{0x43, 5, 0, 0x80, 0, 0, 0}));
}

TEST_F(SnmpTest, MalformedRequestsGetNoAnswer)
{
    const Bytes get = binding(kSysName, {0x05, 0});
    const Bytes good = request(0xA0, "morvex", {get});
    // Without this check the empty answers below would prove nothing, since a broken setup would
    // also give them.
    ASSERT_FALSE(ask(good).empty());
    Bytes trailing = good;
    trailing.push_back(0);
    Bytes short_by_one = good;
    short_by_one.pop_back();
    // The good request is under 128 bytes, so its header is two bytes and the rest is the bare
    // content. Wrapped again with 0x83, it differs in the length form alone.
    const Bytes body(good.begin() + 2, good.end()); // a three-byte length form
    const Bytes long_form = cat({{0x30, 0x83, 0, 0, static_cast<uint8_t>(body.size())}, body});
    struct Case {
        const char *name;
        Bytes datagram;
    };
    // Most rows spoil one detail of a request that is otherwise answered. The OID of 17 has only
    // 16 bytes, but its first byte stands for two numbers.
    const Case cases[] = {
        {"version 2", request(0xA0, "morvex", {get}, 2)},
        {"trailing byte", trailing},
        {"cut short", short_by_one},
        {"length of three bytes", long_form},
        {"empty community", request(0xA0, "", {get})},
        {"community of 64", request(0xA0, std::string(64, 'm'), {get})},
        {"NULL with a length", request(0xA0, "morvex", {binding(kSysName, {0x05, 1, 0})})},
        {"empty value", request(0xA0, "morvex", {binding(kSysName, {0x04, 0})})},
        {"no value", request(0xA0, "morvex", {tlv(0x30, tlv(0x06, kSysName))})},
        {"OID start byte 128", request(0xA0, "morvex", {binding({0x80, 1}, {0x05, 0})})},
        {"OID of 17", request(0xA0, "morvex", {binding(Bytes(16, 1), {0x05, 0})})},
        {"unknown type", request(0xA0, "morvex", {binding(kSysName, {0x44, 1, 0})})},
        {"17 bindings", request(0xA0, "morvex", std::vector<Bytes>(17, get))},
        // Answers and traps are never answered, whatever their community.
        {"response", request(0xA2, "morvex", {get})},
        {"trap, wrong community", request(0xA7, "x", {get})},
    };
    for (const Case &c : cases)
        EXPECT_TRUE(ask(c.datagram).empty()) << c.name;
    // Sixteen bindings are still answered, which puts the limit exactly between this and the row
    // of 17.
    EXPECT_FALSE(ask(request(0xA0, "morvex", std::vector<Bytes>(16, get))).empty());
}

TEST_F(SnmpTest, SetComparesTheLastValue)
{
    struct Case {
        Bytes value;
        Bytes stored; // first bytes of SetsnmpValue, the rest zero
    };
    // An integer is stored as four bytes, high byte first and with its sign: 0xFF becomes four
    // 0xFF bytes, 0x0102 becomes 0 0 1 2. Text fits up to 63 bytes; with 64 nothing is stored and
    // the buffer is all zero.
    const Case cases[] = {
        {{0x02, 1, 0xFF}, {0xFF, 0xFF, 0xFF, 0xFF}},
        {{0x02, 2, 0x01, 0x02}, {0, 0, 1, 2}},
        {tlv(0x04, text("abc")), text("abc")},
        {tlv(0x04, Bytes(63, 'a')), Bytes(63, 'a')},
        {tlv(0x04, Bytes(64, 'a')), {}},
    };
    for (const Case &c : cases) {
        // The fill pattern exposes bytes left from an earlier value, as the whole buffer is
        // compared with a zero-padded one.
        std::memset(SetsnmpValue, 0x55, sizeof SetsnmpValue);
        // The answer is not looked at: sysName refuses a SET, but the value still reaches
        // SetsnmpValue.
        ask(request(0xA3, "quendor", {binding(kSysName, c.value)}));
        Bytes want = c.stored;
        want.resize(64, 0);
        EXPECT_EQ(Bytes(SetsnmpValue, SetsnmpValue + 64), want);
    }
}

TEST_F(SnmpTest, RestartAndFactoryResetTakeThePassword)
{
    std::snprintf(CfgBuffer.AdminPassword, sizeof CfgBuffer.AdminPassword, "vesko");
    std::snprintf(CfgBuffer.EndUserPassword, sizeof CfgBuffer.EndUserPassword, "enduser");
    struct Case {
        const Bytes &oid;
        Bytes value;
        std::vector<int> reboots; // 4: restart; 107: factory reset
        int version;
        int status; // a wrong password is an error the manager sees
    };
    // A restart takes either password, a factory reset only the administrator's. One character
    // less, one more or another case must fail, so the whole text counts. The refusal is status 10
    // (wrongValue) in version 2c and 3 (badValue) in version 1, which has no finer code.
    const Case cases[] = {
        {kRestart, tlv(0x04, text("vesko")), {4}, 1, 0},   {kRestart, tlv(0x04, text("enduser")), {4}, 1, 0},
        {kRestart, tlv(0x04, text("vesk")), {}, 1, 10},    {kRestart, tlv(0x04, text("veskoo")), {}, 1, 10},
        {kRestart, tlv(0x04, text("VESKO")), {}, 0, 3},    {kFactory, tlv(0x04, text("enduser")), {}, 1, 10},
        {kFactory, tlv(0x04, text("vesko")), {107}, 1, 0}, {kFactory, tlv(0x04, text("x")), {}, 0, 3},
    };
    for (const Case &c : cases) {
        reboots.clear();
        const Bytes answer = ask(request(0xA3, "quendor", {binding(c.oid, c.value)}, c.version));
        EXPECT_FALSE(answer.empty());
        EXPECT_EQ(reboots, c.reboots);
        // error status, then error index
        const Bytes tail{0x02, 1, static_cast<std::uint8_t>(c.status),
                         0x02, 1, c.status != 0 ? std::uint8_t{1} : std::uint8_t{0}};
        // The pair is searched for because its offset varies with the lengths in front of it. The
        // index counts from 1, and 0 goes with success.
        EXPECT_NE(std::search(answer.begin(), answer.end(), tail.begin(), tail.end()), answer.end())
            << c.status;
    }
    // An empty password matches nothing, not even the INTEGER 0.
    CfgBuffer.EndUserPassword[0] = '\0';
    reboots.clear();
    // The INTEGER 0 is stored as zero bytes and the text below is a single zero byte, so as C
    // strings both would equal the empty password.
    ask(request(0xA3, "quendor", {binding(kRestart, {0x02, 1, 0})}));
    ask(request(0xA3, "quendor", {binding(kRestart, tlv(0x04, Bytes(1, 0)))}));
    EXPECT_TRUE(reboots.empty());
}

TEST_F(SnmpTest, ARefusedBindingLeavesTheOthersUndone)
{
    std::snprintf(CfgBuffer.AdminPassword, sizeof CfgBuffer.AdminPassword, "vesko");
    const Bytes pw = tlv(0x04, text("vesko"));
    // The first binding alone would restart the device, so every binding must be checked before
    // one takes effect. sysName is refused with 17 (notWritable) in version 2c and 2 (noSuchName)
    // in version 1.
    for (int version : {0, 1}) {
        reboots.clear();
        const Bytes answer =
            ask(request(0xA3, "quendor", {binding(kRestart, pw), binding(kSysName, pw)}, version));
        ASSERT_FALSE(answer.empty());
        EXPECT_TRUE(reboots.empty());
        // error status, then error index 2
        const Bytes tail = version == 1 ? Bytes{0x02, 1, 17, 0x02, 1, 2} : Bytes{0x02, 1, 2, 0x02, 1, 2};
        EXPECT_NE(std::search(answer.begin(), answer.end(), tail.begin(), tail.end()), answer.end());
    }
}

TEST_F(SnmpTest, PoolFailuresEndTheRequestWithoutAnswer)
{
    // Every buffer taken for the answer to a walk step and to a bulk, failing
    // in turn: no answer, and nothing left taken (the leak check).
    const std::vector<Bytes> datagrams = {
        request(0xA1, "morvex", {binding(kSysName, {0x05, 0}), binding(kRestart, {0x05, 0})}),
        request(0xA5, "morvex", {binding(kSysName, {0x05, 0})}, 1, 2),
    };
    for (const Bytes &d : datagrams) {
        // The complete answer comes first, to show that the datagram is good and that only the
        // forced failure silences it later.
        const Bytes whole = ask(d);
        ASSERT_FALSE(whole.empty());
        // Each round lets one more buffer through before the failure. All four must end without an
        // answer, so each datagram needs at least four buffers.
        for (long n = 0; n < 4; ++n) {
            OSS_UBFailAfter(n);
            EXPECT_TRUE(ask(d).empty()) << n;
            OSS_UBFailAfter(-1);
        }
    }
}

TEST_F(SnmpTest, OidTexts)
{
    const oid_t *o = oid_aton(".1.3.6.1.2.1.1.5.0");
    ASSERT_NE(o, nullptr);
    EXPECT_STREQ(oid_ntoa(o), ".1.3.6.1.2.1.1.5.0");
    EXPECT_EQ(mib_find(o), 4);
    // Refused are empty text, a single number, a bad start, a letter, empty parts, too many parts,
    // and 4294967296, which is one more than 32 bits hold.
    for (const char *bad :
         {"", "1", "6.16", "1.3.x", "1..3", "1.3.", "1.3.6.1.1.1.1.1.1.1.1.1.1.1.1.1.1", "1.3.4294967296"})
        EXPECT_EQ(oid_aton(bad), nullptr) << bad;
    // Both results are copied out, so a later call can't disturb the values that are compared.
    oid_t a = *oid_aton("1.3.6"), b = *oid_aton("1.3.6.0");
    // When one OID is the beginning of the other, the shorter one sorts first; a walk depends on
    // this order.
    EXPECT_EQ(oid_cmp(&a, &b), -1);
    EXPECT_EQ(oid_cmp(&b, &a), 1);
    EXPECT_EQ(oid_cmp(&a, &a), 0);
}

} // namespace
