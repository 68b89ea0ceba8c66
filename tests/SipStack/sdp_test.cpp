// SDP record: line order, field sizes, printing and the round trip.
#include "SipStack/sdp_message.h"
#include "sip_fixture.h"

namespace
{

using Sdp = SipTest;

// The record belongs to whoever called sdp_parse and has to go back through sdp_message_free, even
// when rc is not 0; the fixture counts pool blocks at the end of each test and fails on one that
// is left.
struct parsed {
    sdp_message_t *sdp;
    int rc;
};

parsed sdp_parse(const std::string &text)
{
    auto *s = (sdp_message_t *)vsip_malloc(sizeof(sdp_message_t));
    sdp_message_init(s);
    // A failed parse still hands the record back, so a caller has one cleanup path for both
    // outcomes; LineOrderRules frees its records without looking at rc.
    return {s, sdp_message_parse(s, text.c_str())};
}

std::string sdp_print(const sdp_message_t *s)
{
    char buf[SDP_PRINT_SIZE];
    // A refused print becomes a text that cannot be a description, so a comparison with expected
    // output fails readably, and BuildAndPrint can test for the refusal itself.
    if (sdp_message_to_str(s, buf, sizeof buf) != 0)
        return "<print failed>";
    return buf;
}

// The lines stand in the order the printer writes them, which is what lets the round trip compare
// whole strings. Lines before the first m= are session level, and each m= opens a new media.
const std::string kOffer = "v=0\r\n"
                           "o=alice 2890844526 2890844527 IN IP4 192.0.2.10\r\n"
                           "s=call\r\n"
                           "i=info\r\n"
                           "u=http://x/y\r\n"
                           "e=a@b.example\r\n"
                           "p=+1 555 0100\r\n"
                           "c=IN IP4 224.2.17.12/127/3\r\n"
                           "b=CT:128\r\n"
                           "t=2873397496 2873404696\r\n"
                           "r=7d 1h 0 25h\r\n"
                           "z=2882844526 -1h\r\n"
                           "k=prompt\r\n"
                           "a=recvonly\r\n"
                           "m=audio 49170/2 RTP/AVP 0 8 101\r\n"
                           "i=voice\r\n"
                           "c=IN IP4 192.0.2.11\r\n"
                           "b=AS:64\r\n"
                           "k=base64:a2V5\r\n"
                           "a=rtpmap:101 telephone-event/8000\r\n"
                           "a=fmtp:101 0-15\r\n"
                           "m=video 51372 RTP/AVP 31\r\n"
                           "a=sendonly\r\n";

TEST_F(Sdp, FullDescriptionParsesAndPrints)
{
    auto [s, rc] = sdp_parse(kOffer);
    ASSERT_EQ(rc, 0);
    EXPECT_STREQ(s->o_sess_version, "2890844527");
    ASSERT_NE(s->c_connection, nullptr);
    EXPECT_STREQ(s->c_connection->c_addr, "224.2.17.12");
    EXPECT_STREQ(s->c_connection->c_addr_multicast_ttl, "127");
    EXPECT_STREQ(s->c_connection->c_addr_multicast_int, "3");
    ASSERT_EQ(vsip_list_size(&s->m_medias), 2);
    auto *m = (sdp_media_t *)vsip_list_get(&s->m_medias, 0);
    EXPECT_STREQ(m->m_port, "49170");
    EXPECT_STREQ(m->m_number_of_port, "2");
    // Indexes count from 0: media 0 lists the payloads "0 8 101", so position 2 is "101".
    EXPECT_STREQ(sdp_message_m_payload_get(s, 0, 2), "101");
    EXPECT_STREQ(m->i_info, "voice");
    ASSERT_NE(m->k_key, nullptr);
    EXPECT_STREQ(m->k_key->k_keydata, "a2V5");
    sdp_attribute_t *a = sdp_message_attribute_get(s, 0, 0);
    ASSERT_NE(a, nullptr);
    EXPECT_STREQ(a->a_att_field, "rtpmap");
    // The split is at the first colon, and the value keeps its inner space and slash.
    EXPECT_STREQ(a->a_att_value, "101 telephone-event/8000");
    // Media position -1 selects the session's own attributes instead of those of a media.
    EXPECT_STREQ(sdp_message_attribute_get(s, -1, 0)->a_att_field, "recvonly");
    // The video media has just a=sendonly at position 0, so asking for position 1 gives null
    // rather than an error.
    EXPECT_EQ(sdp_message_attribute_get(s, 1, 1), nullptr);

    // The printer writes the port alone; everything else comes back as read.
    std::string want = kOffer;
    want.replace(want.find("49170/2"), 7, "49170");
    std::string out = sdp_print(s);
    EXPECT_EQ(out, want);
    sdp_message_free(s);

    // The second parse reads the printed text, not kOffer, because "/2" is already gone from it;
    // from here on printing must change nothing more. The string out is a copy, so freeing the
    // first record does not touch it.
    auto [again, rc2] = sdp_parse(out);
    ASSERT_EQ(rc2, 0);
    EXPECT_EQ(sdp_print(again), out);
    sdp_message_free(again);
}

// Rows with rc 0 and a trace are broken rules the parser tolerates but reports; rows with -1 are
// refused. A row without a trace text has only its result checked.
TEST_F(Sdp, LineOrderRules)
{
    struct row {
        const char *name;
        std::string text;
        int rc;
        const char *trace = nullptr;
    } rows[] = {
        {"s before o", "v=0\r\ns=x\r\no=a 1 1 IN IP4 h\r\nt=0 0\r\n", 0, "The \"s\" parameter is mandatory"},
        {"no e or p", "v=0\r\no=a 1 1 IN IP4 h\r\ns=x\r\nt=0 0\r\n", 0, "at least an email or a phone"},
        {"missing t", "v=0\r\no=a 1 1 IN IP4 h\r\ns=x\r\nm=audio 1 RTP/AVP 0\r\n", -1},
        {"missing v", "o=a 1 1 IN IP4 h\r\nt=0 0\r\n", -1},
        {"r before t", "v=0\r\no=a 1 1 IN IP4 h\r\nr=1\r\nt=0 0\r\n", -1},
        {"unknown letter ends the parse", "v=0\r\no=a 1 1 IN IP4 h\r\nt=0 0\r\nx=1\r\ngarbage", 0},
        {"last line without line end", "v=0\r\no=a 1 1 IN IP4 h\r\nt=0 0\r\na=x", -1},
        {"attribute ending in colon", "v=0\r\no=a 1 1 IN IP4 h\r\nt=0 0\r\na=x:\r\n", -1},
        {"o with a missing token", "v=0\r\no=a 1 1 IN h\r\nt=0 0\r\n", -1},
        {"bare LF line ends", "v=0\no=a 1 1 IN IP4 h\ns=x\nt=0 0\nm=audio 5 RTP/AVP 0\n", 0},
        {"empty value", "v=0\r\no=a 1 1 IN IP4 h\r\ns=\r\nt=0 0\r\n", -1},
    };
    for (auto &r : rows) {
        // The fixture clears the traces once per test, so without this a message left by an
        // earlier row could satisfy a later one.
        traces.clear();
        auto [s, rc] = sdp_parse(r.text);
        EXPECT_EQ(rc, r.rc) << r.name;
        if (r.trace) {
            EXPECT_NE(traces.find(r.trace), std::string::npos) << r.name;
        }
        sdp_message_free(s);
    }
}

TEST_F(Sdp, LinesAfterMediaBelongToTheLastMedia)
{
    auto [s, rc] = sdp_parse("v=0\r\no=a 1 1 IN IP4 h\r\nc=IN IP4 192.0.2.1\r\nt=0 0\r\nk=clear:k1\r\n"
                             "m=audio 1 RTP/AVP 0\r\na=x\r\nc=IN IP4 192.0.2.2\r\n");
    ASSERT_EQ(rc, 0);
    // The k= line comes before the first m=, so it lands on the session record; the a= and the
    // second c= come after it and go to media 0.
    ASSERT_NE(s->k_key, nullptr);
    EXPECT_STREQ(s->k_key->k_keytype, "clear");
    EXPECT_STREQ(s->c_connection->c_addr, "192.0.2.1");
    sdp_connection_t *c = sdp_message_connection_get(s, 0, 0);
    ASSERT_NE(c, nullptr); // read in the last pass, out of order
    EXPECT_STREQ(c->c_addr, "192.0.2.2");
    sdp_message_free(s);
}

// Values that are too long are cut and the parse still succeeds. Each input is longer than its
// limit: 40 characters come back as 31, 70 as 63, 300 as 227 and 200 as 191.
TEST_F(Sdp, FieldLimits)
{
    std::string fmt(300, '9');
    auto [s, rc] =
        sdp_parse("v=" + std::string(40, '0') + "\r\no=a 1 1 IN IP4 h\r\ns=" + std::string(70, 's') +
                  "\r\nt=0 0\r\nm=audio 1 RTP/AVP " + fmt + "\r\na=f:" + std::string(200, 'v') + "\r\n");
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(std::strlen(s->v_version), 31u);
    EXPECT_EQ(std::strlen(s->s_name), 63u);
    EXPECT_EQ(std::strlen(sdp_message_m_payload_get(s, 0, 0)), 227u);
    EXPECT_EQ(std::strlen(sdp_message_attribute_get(s, 0, 0)->a_att_value), 191u);
    sdp_message_free(s);
}

TEST_F(Sdp, BuildAndPrint)
{
    auto *s = (sdp_message_t *)vsip_malloc(sizeof(sdp_message_t));
    sdp_message_init(s);
    // A freshly initialised record has no mandatory lines yet, so the printer refuses it.
    EXPECT_EQ(sdp_print(s), "<print failed>");
    sdp_message_v_version_set(s, "0");
    sdp_message_o_origin_set(s, "zv", "1", "2", "IN", "IP4", "");
    EXPECT_EQ(sdp_print(s), "<print failed>"); // empty o= address
    // Null arguments leave the earlier values alone: the print below still shows "zv 1 2 IN IP4"
    // and only the address is new.
    sdp_message_o_origin_set(s, nullptr, nullptr, nullptr, nullptr, nullptr, "192.0.2.5");
    sdp_message_s_name_set(s, "SIP Call");
    // Position 0 means the first media, and none has been added yet; -1 on the next line puts the
    // connection on the session.
    EXPECT_EQ(sdp_message_c_connection_add(s, 0, "IN", "IP4", "192.0.2.5", nullptr, nullptr), -1);
    EXPECT_EQ(sdp_message_c_connection_add(s, -1, "IN", "IP4", "192.0.2.5", nullptr, nullptr), 0);
    sdp_message_t_time_descr_add(s, "0", "0");
    ASSERT_EQ(sdp_message_m_media_add(s, "audio", "10000", nullptr, "RTP/AVP"), 0);
    char *stray = vsip_strdup("8");
    EXPECT_EQ(sdp_message_m_payload_add(s, 1, stray), -1); // still the caller's
    vsip_free(stray);
    char *pt = vsip_strdup("0");
    // On success the record takes the string over and frees it with itself, so pt must not be
    // freed here, unlike the refused one above.
    EXPECT_EQ(sdp_message_m_payload_add(s, 0, pt), 0);
    // A null value prints the attribute name alone, without a colon.
    EXPECT_EQ(sdp_message_a_attribute_add(s, 0, "sendrecv", nullptr), 0);
    EXPECT_EQ(sdp_print(s),
              "v=0\r\no=zv 1 2 IN IP4 192.0.2.5\r\ns=SIP Call\r\nc=IN IP4 192.0.2.5\r\nt=0 0\r\n"
              "m=audio 10000 RTP/AVP 0\r\na=sendrecv\r\n");
    // A description that does not fit the buffer is refused, not cut.
    char small[40];
    EXPECT_EQ(sdp_message_to_str(s, small, sizeof small), -1);
    sdp_message_free(s);
}

} // namespace
