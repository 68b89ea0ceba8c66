// The LLDP-MED agent in-process: the frame it announces, the walk over a
// received frame with its error counts, the voice policy it takes over, and
// the length checks. The agent against lldpd is tests/peers/lldp_lldpd_test.py.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Cfg/CfgAccess.h"
#include "Cfg/CfgRecord.h"
#include "Cfg/CfgStore.h"
#include "iNet/lldp/lldp.h"

namespace
{

using Bytes = std::vector<uint8_t>;

// Builds LLDP frames byte by byte, hands them to the agent's receive path and checks the error
// count, the counters and the voice settings left in the configuration. In the other direction it
// has the agent construct its own frame and walks that TLV by TLV. The small builders nest: bodies
// become TLVs, and TLVs are joined behind an Ethernet header. They do not check order or
// completeness, so a test can put together a broken frame as easily as a good one.
Bytes tlv(uint8_t type, const Bytes &body = {})
{
    // The first byte holds the 7-bit type and the top bit of the 9-bit length, the second the
    // rest. Type 127 with 8 bytes gives FE 08.
    Bytes out{static_cast<uint8_t>(type << 1 | body.size() >> 8), static_cast<uint8_t>(body.size())};
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// The two destinations differ only in the last byte, 0E or 03; the false case is the one the
// receiver counts as a wrong destination. The source address and type 0x88CC complete the 14-byte
// header.
Bytes frame(std::initializer_list<Bytes> tlvs, bool multicast = true)
{
    Bytes f =
        multicast ? Bytes{0x01, 0x80, 0xC2, 0x00, 0x00, 0x0E} : Bytes{0x01, 0x80, 0xC2, 0x00, 0x00, 0x03};
    f.insert(f.end(), {2, 0, 0, 0, 0, 9, 0x88, 0xCC});
    for (const Bytes &t : tlvs)
        f.insert(f.end(), t.begin(), t.end());
    return f;
}

const Bytes kChassis = tlv(1, {4, 2, 0, 0, 0, 0, 9});
const Bytes kPort = tlv(2, {7, 's', 'w'});
const Bytes kTtl = tlv(3, {0, 120});
const Bytes kEnd = tlv(0);

// A network policy TLV: application, tagged/unknown flags, VLAN, priority, DSCP.
Bytes policy(uint8_t app, bool unknown, bool tagged, unsigned vlan, unsigned priority, unsigned dscp)
{
    // From the top: unknown in bit 23, tagged in bit 22, VLAN from bit 9, priority from bit 6 and
    // DSCP in the low six. Tagged, VLAN 100, priority 5, DSCP 46 gives 0x40C96E, sent as 40 C9 6E.
    const uint32_t bits = (unknown ? 1u : 0u) << 23 | (tagged ? 1u : 0u) << 22 | (vlan & 0xFFF) << 9 |
                          (priority & 7) << 6 | (dscp & 0x3F);
    return tlv(127, {0x00, 0x12, 0xBB, 0x02, app, static_cast<uint8_t>(bits >> 16),
                     static_cast<uint8_t>(bits >> 8), static_cast<uint8_t>(bits)});
}

// Each test gets a fresh port with zeroed buffers and a configuration with VLAN and priority 0.
// The notes are static because the hook is a lambda without captures and could not reach a member
// of the test object.
class LldpTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        CfgStoreResetForTest();
        CfgSetVoipVlanId(0);
        CfgSetVoipL2Pri(0);
        notes.clear();
        gLldpHooks.DeviceRebootNote = [](int v) {
            notes.push_back(v);
            return v;
        };
        port = lldp_port{};
        port.mtu = 1500;
        // The port holds both buffers until TearDown passes it to lldp_port_release, so a test
        // must not free them itself.
        port.rx.frame = static_cast<uint8_t *>(std::calloc(1, 1500));
        port.tx.frame = static_cast<uint8_t *>(std::calloc(1, 1498));
    }
    void TearDown() override
    {
        lldp_port_release(&port);
        gLldpHooks.DeviceRebootNote = nullptr;
    }
    // The copy is not checked against the 1500-byte buffer, so frames must stay below that. Bytes
    // of an earlier, longer frame remain behind a shorter one; recvsize alone marks where the new
    // one ends.
    int receive(const Bytes &f)
    {
        std::memcpy(port.rx.frame, f.data(), f.size());
        port.rx.recvsize = f.size();
        return rxProcessFrame(&port);
    }

    lldp_port port;
    static inline std::vector<int> notes;
};

TEST_F(LldpTest, AnnouncedFrame)
{
    const uint8_t mac[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
    std::memcpy(port.source_mac, mac, 6);
    const uint8_t ip[4] = {172, 20, 68, 85};
    std::memcpy(port.source_ipaddr, ip, 4);
    // 120 is 00 78 and 3600 is 0E 10, so the second value shows that the high byte is sent too.
    // Building twice on one port also shows that the second frame starts afresh.
    for (uint16_t ttl : {uint16_t{120}, uint16_t{3600}}) {
        port.tx.txTTL = ttl;
        mibConstrInfoLLDPDU(&port);
        const uint8_t *f = port.tx.frame;
        ASSERT_GE(port.tx.sendsize, 64u);
        EXPECT_EQ(Bytes(f, f + 14), (Bytes{0x01, 0x80, 0xC2, 0x00, 0x00, 0x0E, 0x00, 0x11, 0x22, 0x33, 0x44,
                                           0x55, 0x88, 0xCC}));
        // type, length and (where fixed) the bytes of each TLV, in order
        struct Want {
            uint8_t type;
            int length; // -1: any
            Bytes info;
        };
        // The order is part of the check. A length of -1 skips both length and content, leaving
        // only the type to compare.
        const std::vector<Want> want = {
            {1, 6, {5, 1, 172, 20, 68, 85}},
            {2, 7, {3, 0x00, 0x11, 0x22, 0x33, 0x44, 0x55}},
            {3, 2, {static_cast<uint8_t>(ttl >> 8), static_cast<uint8_t>(ttl)}},
            {5, 5, {'V', 'Y', '8', 'x', 'x'}},
            {6, -1, {}},
            {7, 4, {0x00, 0x34, 0x00, 0x24}},
            {4, 8, {'W', 'A', 'N', ' ', 'P', 'O', 'R', 'T'}},
            {127, 9, {0x00, 0x12, 0x0F, 1, 0x03, 0x6C, 0x00, 0x00, 15}},
            {127, 7, {0x00, 0x12, 0xBB, 1, 0x00, 0x33, 3}},
            {127, 8, {0x00, 0x12, 0xBB, 2, 1, 0x80, 0x00, 0x00}},
            {127, 7, {0x00, 0x12, 0xBB, 4, 0x52, 0x00, 70}},
            {127, -1, {}},
            {127, 11, {0x00, 0x12, 0xBB, 8, '0', '.', '0', '.', '0', '.', '0'}},
            {127, -1, {}},
            {127, -1, {}},
            {127, 4, {0x00, 0x12, 0xBB, 11}},
            {0, 0, {}},
        };
        // The walk starts behind the Ethernet header and moves by the lengths found in the frame,
        // so one wrong length also upsets the TLVs after it.
        size_t at = 14;
        for (size_t i = 0; i < want.size(); ++i) {
            ASSERT_LE(at + 2, port.tx.sendsize);
            const uint8_t type = f[at] >> 1;
            const int length = (f[at] & 1) << 8 | f[at + 1];
            EXPECT_EQ(type, want[i].type) << "TLV " << i + 1;
            if (want[i].length >= 0) {
                EXPECT_EQ(length, want[i].length) << "TLV " << i + 1;
                EXPECT_EQ(Bytes(f + at + 2, f + at + 2 + length), want[i].info) << "TLV " << i + 1;
            }
            at += 2 + static_cast<size_t>(length);
        }
        // A frame shorter than 64 bytes is filled up to 64; a longer one ends exactly after its
        // last TLV.
        EXPECT_EQ(port.tx.sendsize, at < 64 ? 64 : at);
    }
}

TEST_F(LldpTest, ReceivedFramesAndTheirErrors)
{
    struct Case {
        const char *name;
        Bytes frame;
        int errors;
        uint64_t in, discarded; // counters after the frame
    };
    // The last TLV announces five bytes, but after the cut only two are left, so its length points
    // three bytes past the data.
    Bytes too_long = frame({kChassis, kPort, kTtl, tlv(5, {'V', 'Y', '8', 'x', 'x'})});
    too_long.resize(too_long.size() - 3);
    // Only a TLV out of its place among the first three adds to the discarded count. A missing end
    // or an overlong TLV is an error without a discard, and a wrong destination is not even
    // counted as a frame received.
    const Case cases[] = {
        {"good", frame({kChassis, kPort, kTtl, kEnd}), 0, 1, 0},
        {"second TLV of type 4", frame({kChassis, tlv(4, {'p'}), kTtl, kEnd}), 1, 1, 1},
        {"all three out of order", frame({kTtl, kChassis, kPort, kEnd}), 3, 1, 3},
        {"3 bytes past the data", too_long, 1, 1, 0},
        {"no end", frame({kChassis, kPort, kTtl}), 1, 1, 0},
        {"wrong destination", frame({kChassis, kPort, kTtl, kEnd}, false), 1, 0, 0},
        {"header only", frame({}), 1, 1, 0},
    };
    for (const Case &c : cases) {
        // All cases share one port, so the counters are cleared to make each expected number stand
        // for one frame.
        port.rx.statsFramesInTotal = port.rx.statsFramesDiscardedTotal = port.rx.statsFramesInErrorsTotal = 0;
        EXPECT_EQ(receive(c.frame), c.errors) << c.name;
        EXPECT_EQ(port.rx.statsFramesInTotal, c.in) << c.name;
        EXPECT_EQ(port.rx.statsFramesDiscardedTotal, c.discarded) << c.name;
        EXPECT_EQ(port.rx.statsFramesInErrorsTotal, c.discarded) << c.name;
    }
    // Ten bytes do not even cover the 14-byte header; this must come back as one error.
    Bytes cut = frame({});
    cut.resize(10);
    EXPECT_EQ(receive(cut), 1);
}

TEST_F(LldpTest, VoicePolicyOfTheSwitch)
{
    struct Case {
        const char *name;
        Bytes tlv;
        bool multicast;
        unsigned vlan, priority; // after the frame
        std::vector<int> notes;
    };
    // tlv() has already fixed the length at 5, so the bytes added next lie outside this TLV. A
    // reader that ignored the length would take 0x425840 as its policy.
    Bytes short_policy = tlv(127, {0x00, 0x12, 0xBB, 0x02, 0x01});
    // Bytes after it that would read as a tagged VLAN 300, priority 1.
    short_policy.insert(short_policy.end(), {0x42, 0x58, 0x40});
    // The rows build on each other, so their order matters: a refused policy must leave the values
    // of the row before. The note carries the new priority and comes only when VLAN or priority
    // changes, which is why the repeated policy leaves none.
    const Case cases[] = {
        {"voice, tagged", policy(1, false, true, 100, 5, 46), true, 100, 5, {5}},
        {"the same again", policy(1, false, true, 100, 5, 46), true, 100, 5, {}},
        {"same VLAN, other priority", policy(1, false, true, 100, 6, 46), true, 100, 6, {6}},
        {"untagged", policy(1, false, false, 200, 3, 0), true, 100, 6, {}},
        {"unknown", policy(1, true, true, 200, 3, 0), true, 100, 6, {}},
        {"voice signalling", policy(2, false, true, 200, 3, 0), true, 100, 6, {}},
        {"short TLV", short_policy, true, 100, 6, {}},
        // An error that does not end the walk leaves the policy in force.
        {"wrong destination", policy(1, false, true, 4095, 7, 0), false, 4095, 7, {7}},
    };
    for (const Case &c : cases) {
        notes.clear();
        receive(frame({kChassis, kPort, kTtl, c.tlv, kEnd}, c.multicast));
        EXPECT_EQ(CfgGetVoipVlanId(), c.vlan) << c.name;
        EXPECT_EQ(CfgGetVoipL2Pri(), c.priority) << c.name;
        EXPECT_EQ(notes, c.notes) << c.name;
    }
}

// Each check gives 0 within its range and 255 outside. The lengths tried sit on and around the
// limits, such as 167 and 168 for the management address or 255 to 257 for the names and ids.
TEST_F(LldpTest, LengthChecks)
{
    struct Case {
        uint8_t (*check)(const lldp_tlv *);
        uint16_t good_min, good_max;
    };
    const Case cases[] = {
        {validate_end_of_lldpdu_tlv, 0, 0},
        {validate_chassis_id_tlv, 2, 256},
        {validate_port_id_tlv, 2, 256},
        {validate_ttl_tlv, 2, 2},
        {validate_port_description_tlv, 0, 255},
        {validate_system_name_tlv, 0, 255},
        {validate_system_description_tlv, 0, 255},
        {validate_system_capabilities_tlv, 4, 4},
        {validate_management_address_tlv, 9, 167},
        {validate_organizationally_specific_tlv, 4, 511},
        {validate_generic_tlv, 0, 511},
    };
    for (const Case &c : cases)
        for (int len : {0, 1, 2, 3, 4, 8, 9, 167, 168, 255, 256, 257, 511}) {
            // There is no content behind the length, so a check that read the information bytes
            // would fail here.
            lldp_tlv t{0, static_cast<uint16_t>(len), nullptr};
            EXPECT_EQ(c.check(&t), len >= c.good_min && len <= c.good_max ? 0 : 255) << len;
        }
}

TEST_F(LldpTest, TlvCopiesAndLists)
{
    lldp_tlv *a = create_system_name_tlv();
    lldp_tlv *b = tlvcpy(a);
    ASSERT_NE(b, nullptr);
    // The copy needs its own bytes; with a shared buffer, releasing one TLV would leave the other
    // pointing at freed memory.
    ASSERT_NE(b->info_string, a->info_string);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(b->info_string), b->length), "VY8xx");
    lldp_flat_tlv *flat = flatten_tlv(b);
    ASSERT_NE(flat, nullptr);
    // 0x0A is type 5 shifted left by one, with the ninth length bit clear.
    EXPECT_EQ(Bytes(flat->tlv, flat->tlv + flat->size), (Bytes{0x0A, 5, 'V', 'Y', '8', 'x', 'x'}));
    destroy_flattened_tlv(&flat);
    // A null list starts a new one, and later additions go to the end, so b is found behind a.
    lldp_tlv_list *list = add_tlv(a, nullptr);
    list = add_tlv(b, list);
    ASSERT_EQ(list->next->tlv, b);
    // The list is passed by address so that the caller's pointer can be set to null, which is what
    // makes the repeated call below harmless.
    destroy_tlv_list(&list);
    EXPECT_EQ(list, nullptr);
    destroy_tlv_list(&list); // logs the warning, no harm
}

} // namespace
