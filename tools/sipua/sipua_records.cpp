/*
 * Turns the binary messages between processes into "field=value" text and back, driven by tables
 * of field name, offset, kind and size. The make functions build one table per destination from
 * the real structs, so offsets follow the structs when these change. SipuaRecordOf builds the
 * tables on first use and finds an id's record in them; SipuaFormat walks that record to print a
 * message, and SipuaFill uses one to write words into a zeroed buffer. The order of fields in a
 * record is therefore also the order in which they are printed.
 */
#include "sipua_records.h"

#include <cstddef>
#include <cstdio>
#include <cstring>

#include "Global/records/CallRecords.h"
#include "Cfg/CfgSetter.h"

namespace
{

// Describes member M of struct S, with the member's own spelling as its name. Offset and size come
// from the compiler, but the kind K is chosen by hand and must agree with the member's width:
// SipuaFormat copies 2 bytes for 'h' and 4 for 'i' without looking at the size.
#define F(S, M, K)                                                                                           \
    SipuaField                                                                                               \
    {                                                                                                        \
#M, static_cast < unsigned>(offsetof(S, M)), K, static_cast < unsigned>(sizeof(S::M))                \
    }

// The fields that open nearly every record; S must have both a PhyInfo and a SipInfo member.
// Nested members are listed under their leaf name, with the two offsets added: were SipInfo at 4
// and did at 8 inside it, "did" would stand at 12.
template <typename S> void head(std::vector<SipuaField> &f)
{
    f.push_back({"Chn", static_cast<unsigned>(offsetof(S, PhyInfo) + offsetof(PHY_INFO, Chn)), 'h', 2});
    f.push_back({"Line", static_cast<unsigned>(offsetof(S, PhyInfo) + offsetof(PHY_INFO, Line)), 'h', 2});
    const unsigned s = offsetof(S, SipInfo);
    f.push_back({"tid", s + static_cast<unsigned>(offsetof(SIP_INFO, tid)), 'i', 4});
    f.push_back({"cid", s + static_cast<unsigned>(offsetof(SIP_INFO, cid)), 'i', 4});
    f.push_back({"did", s + static_cast<unsigned>(offsetof(SIP_INFO, did)), 'i', 4});
    f.push_back({"aid", s + static_cast<unsigned>(offsetof(SIP_INFO, aid)), 'i', 4});
}

// Adds the MediaInfo fields for a struct S that has that member. Callers run it after simple, so
// these print after the channel and the ids.
template <typename S> void media(std::vector<SipuaField> &f)
{
    const unsigned m = offsetof(S, MediaInfo);
    // The offsets passed in count from the start of MEDIA_INFO; adding m makes them count from the
    // start of the record.
    auto add = [&](const char *n, unsigned off, char k, unsigned sz) { f.push_back({n, m + off, k, sz}); };
    add("wMediaIP", offsetof(MEDIA_INFO, wMediaIP), 'u', 4);
    add("MediaPort", offsetof(MEDIA_INFO, MediaPort), 'h', 2);
    add("Interval", offsetof(MEDIA_INFO, Interval), 'h', 2);
    add("CodecType", offsetof(MEDIA_INFO, CodecType), 'h', 2);
    add("AudioType", offsetof(MEDIA_INFO, AudioType), 'h', 2);
    add("Direct", offsetof(MEDIA_INFO, Direct), 'h', 2);
    add("is_srtp", offsetof(MEDIA_INFO, is_srtp), 'h', 2);
    add("IsHoldSdp", offsetof(MEDIA_INFO, IsHoldSdp), 'h', 2);
    add("profile", offsetof(MEDIA_INFO, profile), 'i', 4);
}

// As media does, for a SessionInfo member. Kind and size are fixed in the helper, so a member of
// another width cannot be added through it.
template <typename S> void session(std::vector<SipuaField> &f)
{
    const unsigned m = offsetof(S, SessionInfo);
    auto add = [&](const char *n, unsigned off) { f.push_back({n, m + off, 'h', 2}); };
    add("NeedFresh", offsetof(SESSION_INFO, NeedFresh));
    add("ExpireTime", offsetof(SESSION_INFO, ExpireTime));
    add("FreshTime", offsetof(SESSION_INFO, FreshTime));
    add("MinSE", offsetof(SESSION_INFO, MinSE));
    add("NeedEarly", offsetof(SESSION_INFO, NeedEarly));
    add("Need100rel", offsetof(SESSION_INFO, Need100rel));
}

// Starts a record with the head fields; callers append the rest. The size is that of the whole
// struct, and SipuaFill allocates by it, so a message filled from a few fields still has its full
// length.
template <typename S> SipuaRecord simple(uint16_t ev)
{
    SipuaRecord r{ev, sizeof(S), {}};
    head<S>(r.fields);
    return r;
}

// What call control receives. Ids that share a struct share a loop, so a new id with a known
// layout only needs adding to the right list.
std::vector<SipuaRecord> make_cc()
{
    std::vector<SipuaRecord> v;
    for (uint16_t ev :
         {EV_CALL_SETUP_SENT, EV_CALL_RELEASE_DONE, EV_CALL_RESETUP_SENT, EV_CALL_FAX_REINVITE_SENT,
          EV_CALL_T38_REINVITE_SENT, EV_P_CS_RELEASE, EV_CALL_CANCEL, EV_CALL_NOTIFY_100, NOTIFY_200,
          EV_CALL_NOTIFY_FAIL, EV_CALL_REORDER, EV_CALL_NOTIFY_HOLD}) {
        SipuaRecord r = simple<P_CS_SETUPACK_Struct>(ev);
        r.fields.push_back(F(P_CS_SETUPACK_Struct, CancelFlag, 'i'));
        v.push_back(r);
    }
    for (uint16_t ev : {EV_CALL_REG_OK, EV_CALL_REG_FAIL})
        v.push_back(simple<RegReportStruct>(ev));
    // These two carry media and session data as well, and MediaValid comes last in the printed
    // line because it is pushed last.
    for (uint16_t ev : {EV_CALL_ALERTING, EV_CALL_ANSWER}) {
        SipuaRecord r = simple<P_CS_ANSWER_Struct>(ev);
        media<P_CS_ANSWER_Struct>(r.fields);
        session<P_CS_ANSWER_Struct>(r.fields);
        r.fields.push_back(F(P_CS_ANSWER_Struct, MediaValid, 'h'));
        v.push_back(r);
    }
    for (uint16_t ev : {EV_CALL_SETUP, EV_CALL_RESETUP, EV_CALL_SETUP_REPLACES, EV_CALL_NOTIFY_TALK}) {
        SipuaRecord r = simple<P_CS_SETUP_Struct>(ev);
        media<P_CS_SETUP_Struct>(r.fields);
        session<P_CS_SETUP_Struct>(r.fields);
        using S = P_CS_SETUP_Struct;
        // For the text members the size is that of the whole array, which SipuaFill takes as its
        // limit and SipuaFormat as the end of its search for the terminator.
        r.fields.insert(r.fields.end(), {F(S, PeerNumber, 't'), F(S, PeerName, 't'), F(S, SelfNumber, 't'),
                                         F(S, SelfName, 't'), F(S, MediaValid, 'h'), F(S, AutoAnswer, 'h'),
                                         F(S, RingType, 'h')});
        v.push_back(r);
    }
    {
        SipuaRecord r = simple<P_CS_REFER_Struct>(EV_CALL_REFER);
        using S = P_CS_REFER_Struct;
        r.fields.insert(r.fields.end(), {F(S, ReferTo, 't'), F(S, Replaces, 't'), F(S, ReferredBy, 't')});
        v.push_back(r);
    }
    {
        SipuaRecord r = simple<CS_P_ANSWER_Struct>(EV_CALL_ACK_MEDIA);
        media<CS_P_ANSWER_Struct>(r.fields);
        r.fields.push_back(F(CS_P_ANSWER_Struct, MediaValid, 'h'));
        v.push_back(r);
    }
    return v;
}

// What the SIP process receives. The "send" command looks ids up here, so an id has to be in this
// table before it can be posted from standard input.
std::vector<SipuaRecord> make_sip()
{
    std::vector<SipuaRecord> v;
    for (uint16_t ev : {EV_SIP_CALL_SETUP, EV_SIP_CALL_RESETUP, EV_SIP_CALL_FAX_REINVITE,
                        EV_SIP_CALL_T38_REINVITE, EV_SIP_FEATURE_CODE_CALL}) {
        using S = CS_P_SETUP_Struct;
        SipuaRecord r = simple<S>(ev);
        media<S>(r.fields);
        session<S>(r.fields);
        r.fields.insert(r.fields.end(), {F(S, PeerNumber, 't'), F(S, PeerName, 't'), F(S, SelfNumber, 't'),
                                         F(S, SelfName, 't'), F(S, MediaValid, 'h'), F(S, AutoAnswer, 'h'),
                                         F(S, BlockCallerId, 'h')});
        v.push_back(r);
    }
    // Answers, releases and cancels share one struct, so media fields can be named for a release
    // too; left out, they are zero.
    for (uint16_t ev : {EV_SIP_CALL_ANSWER, EV_SIP_CALL_RELEASE, EV_SIP_CALL_CANCEL,
                        EV_SIP_CALL_REINVITE_ANSWER, EV_SIP_CALL_RELEASE_ACK, EV_SIP_CALL_CANCEL_ACK}) {
        SipuaRecord r = simple<CS_P_ANSWER_Struct>(ev);
        media<CS_P_ANSWER_Struct>(r.fields);
        r.fields.push_back(F(CS_P_ANSWER_Struct, MediaValid, 'h'));
        v.push_back(r);
    }
    {
        SipuaRecord r = simple<CS_P_HOLD_Struct>(EV_SIP_CALL_HOLD);
        media<CS_P_HOLD_Struct>(r.fields);
        r.fields.push_back(F(CS_P_HOLD_Struct, MediaValid, 'h'));
        r.fields.push_back(F(CS_P_HOLD_Struct, HoldType, 'h'));
        v.push_back(r);
    }
    {
        using S = CS_P_SETUPACK_Struct;
        SipuaRecord r = simple<S>(EV_SIP_CALL_SETUPACK);
        media<S>(r.fields);
        r.fields.insert(r.fields.end(), {F(S, MediaValid, 'h'), F(S, Status, 'h'), F(S, NeedEarly, 'h'),
                                         F(S, Need100rel, 'h')});
        v.push_back(r);
    }
    // Uses a struct that make_cc lists for the opposite direction. Only the head and the two peer
    // fields can be named, and the rest of the struct is sent as zero.
    for (uint16_t ev : {EV_SIP_CALL_REJECT_UNAVAILABLE, EV_SIP_CALL_REJECT, EV_SIP_CALL_REJECT_TIMEOUT}) {
        using S = P_CS_SETUP_Struct;
        SipuaRecord r = simple<S>(ev);
        r.fields.insert(r.fields.end(), {F(S, PeerNumber, 't'), F(S, PeerName, 't')});
        v.push_back(r);
    }
    {
        SipuaRecord r = simple<CS_P_MOVE_Struct>(EV_SIP_CALL_FORWARD);
        r.fields.push_back(F(CS_P_MOVE_Struct, CallForwardType, 'h'));
        v.push_back(r);
    }
    {
        SipuaRecord r = simple<CS_P_DTMF_INFO_Struct>(EV_SIP_CALL_DTMF_INFO);
        r.fields.push_back(F(CS_P_DTMF_INFO_Struct, Number, 'h'));
        r.fields.push_back(F(CS_P_DTMF_INFO_Struct, Duration, 'h'));
        v.push_back(r);
    }
    {
        SipuaRecord r = simple<CS_P_NOTIFY_Struct>(EV_SIP_CALL_NOTIFY);
        r.fields.push_back(F(CS_P_NOTIFY_Struct, Status, 'h'));
        v.push_back(r);
    }
    for (uint16_t ev : {EV_SIP_CALL_ATTENDED_TRANSFER, EV_SIP_CALL_BLIND_TRANSFER}) {
        // The two legs: the call to transfer and the target (its did, or a number).
        using S = CS_P_REFER_Struct;
        SipuaRecord r = simple<S>(ev);
        // Each leg is laid out as a whole CS_P_SETUP_Struct inside the record, so a field's place
        // is the leg's offset plus its offset within that struct.
        const unsigned caller = offsetof(S, Caller), callee = offsetof(S, Callee);
        // The same for both legs: were Callee at 200 and this sum 12, "CalleeDid" would stand at
        // 212.
        const unsigned did = offsetof(CS_P_SETUP_Struct, SipInfo) + offsetof(SIP_INFO, did);
        // The leg is part of the name because head has already taken the plain "did", and a name
        // must be unique in a record for SipuaFill to reach the right field.
        r.fields.push_back({"CallerDid", caller + did, 'i', 4});
        r.fields.push_back({"CalleeDid", callee + did, 'i', 4});
        r.fields.push_back({"CalleeNumber",
                            callee + static_cast<unsigned>(offsetof(CS_P_SETUP_Struct, PeerNumber)), 't',
                            static_cast<unsigned>(sizeof(CS_P_SETUP_Struct::PeerNumber))});
        v.push_back(r);
    }
    {
        SipuaRecord r = simple<CS_P_RECORD_INFO_Struct>(EV_SIP_CALL_RECORD_INFO);
        r.fields.push_back(F(CS_P_RECORD_INFO_Struct, on_off, 'i'));
        v.push_back(r);
    }
    {
        SipuaRecord r = simple<CS_P_SUBSCRIBE_Struct>(EV_SIP_LINE_SEIZE_SUBSCRIBE);
        r.fields.push_back(F(CS_P_SUBSCRIBE_Struct, SubType, 'h'));
        v.push_back(r);
    }
    {
        using S = LCMSendIMStruct;
        // Built without simple, as the account is a direct member of this struct; such a message
        // has no "Chn", "Line" or call ids to name.
        v.push_back(SipuaRecord{550, sizeof(S), {F(S, aid, 'i'), F(S, PhoneNumber, 't'), F(S, msg, 't')}});
    }
    // No struct stands behind these two: the message is just a 4-byte account number, so offset
    // and size are written out.
    for (uint16_t ev : {53, 54})
        v.push_back(SipuaRecord{ev, 4, {{"aid", 0, 'i', 4}}});
    return v;
}

std::vector<SipuaRecord> make_lcm()
{
    // 2335: the failure of a call with its status and reason.
    std::vector<SipuaRecord> v;
    return v;
}

// Returns the first record with the id, so a second entry for the same id in one table would never
// be found. The pointer leads into v and holds only while v is not changed.
const SipuaRecord *find(const std::vector<SipuaRecord> &v, uint16_t ev)
{
    for (const SipuaRecord &r : v)
        if (r.event == ev)
            return &r;
    return nullptr;
}

} // namespace

const SipuaRecord *SipuaRecordOf(const char *to, uint16_t event)
{
    // All three tables are built on the first call, whichever one is asked for, and C++ makes that
    // initialisation happen once even with several threads calling. Being static and const, they
    // keep the returned pointers valid until the program ends.
    static const std::vector<SipuaRecord> cc = make_cc();
    static const std::vector<SipuaRecord> sip = make_sip();
    static const std::vector<SipuaRecord> lcm = make_lcm();
    if (std::strcmp(to, "CC") == 0)
        return find(cc, event);
    if (std::strcmp(to, "SIP") == 0)
        return find(sip, event);
    // Every name other than "CC" and "SIP" ends up here; there is no error for an unknown one.
    return find(lcm, event);
}

std::string SipuaFormat(const char *to, uint16_t event, const uint8_t *data, unsigned len)
{
    std::string out;
    const SipuaRecord *rec = SipuaRecordOf(to, event);
    // An id without a record but with exactly four bytes is shown as one signed number: four bytes
    // of ff print as "value=-1".
    if (!rec && len == 4) {
        int32_t v;
        std::memcpy(&v, data, 4);
        return "value=" + std::to_string(v);
    }
    // Any other length is dumped byte by byte, so the bytes 0a ff print as "len=2 hex=0aff". The
    // buffer b holds the two digits and the terminator.
    if (!rec) {
        out = "len=" + std::to_string(len) + " hex=";
        char b[3];
        for (unsigned i = 0; i < len; ++i) {
            std::snprintf(b, sizeof b, "%02x", data[i]);
            out += b;
        }
        return out;
    }
    for (const SipuaField &f : rec->fields) {
        // A message may be shorter than its record. The listing ends at the first field that
        // reaches past len: offset 10 and size 4 need 14 bytes, so with 12 the field is not read.
        if (f.offset + f.size > len)
            break;
        if (!out.empty())
            out += ' ';
        out += f.name;
        out += '=';
        const uint8_t *p = data + f.offset;
        switch (f.kind) {
        case 'h': {
            // Copied out with memcpy, here and in the other cases, because the data is a plain
            // byte buffer that need not be aligned for the type. The bytes are taken in the
            // machine's own order.
            uint16_t v;
            std::memcpy(&v, p, 2);
            out += std::to_string(v);
            break;
        }
        case 'H': {
            int16_t v;
            std::memcpy(&v, p, 2);
            out += std::to_string(v);
            break;
        }
        case 'i': {
            int32_t v;
            std::memcpy(&v, p, 4);
            out += std::to_string(v);
            break;
        }
        case 'u': {
            uint32_t v;
            std::memcpy(&v, p, 4);
            out += std::to_string(v);
            break;
        }
        default:
            // Text ends at its terminator or at the field's size, whichever comes first, so an
            // array filled to the last byte does not lead into the next field.
            out.append(reinterpret_cast<const char *>(p), strnlen(reinterpret_cast<const char *>(p), f.size));
        }
    }
    return out;
}

// On failure the buffer may already hold the fields before the bad word, so callers must drop it;
// why is set only then.
bool SipuaFill(const SipuaRecord &rec, const std::vector<std::string> &words, std::vector<uint8_t> &out,
               std::string &why)
{
    // Clears whatever the caller had in the buffer. The zeros also serve as the value of each
    // field not named and as the terminator of each text copied in below.
    out.assign(rec.size, 0);
    for (const std::string &w : words) {
        // Only the first '=' divides the word, so a text value such as a SIP address with
        // parameters may hold more of them. Without any '=' the whole word is the name and the
        // value is empty.
        const size_t eq = w.find('=');
        const std::string name = w.substr(0, eq);
        const std::string value = eq == std::string::npos ? "" : w.substr(eq + 1);
        const SipuaField *f = nullptr;
        for (const SipuaField &c : rec.fields)
            if (name == c.name)
                f = &c;
        if (!f) {
            why = "unknown field " + name;
            return false;
        }
        uint8_t *p = out.data() + f->offset;
        if (f->kind == 't') {
            // An equal length is refused too, which keeps one byte for the terminator: a field of
            // 32 bytes takes at most 31 characters.
            if (value.size() >= f->size) {
                why = "too long: " + name;
                return false;
            }
            std::memcpy(p, value.data(), value.size());
            continue;
        }
        char *end = nullptr;
        // Base 0 accepts hexadecimal and octal as well: "0x10" is 16 and "010" is 8.
        const long long v = std::strtoll(value.c_str(), &end, 0);
        // The test for an empty value is needed on its own, because strtoll stops at once on an
        // empty string, leaves end at the terminator and would let it pass as 0.
        if (value.empty() || *end != '\0') {
            why = "not a number: " + name;
            return false;
        }
        // The field's size picks the width, so a field that is not text must be 2 or 4 bytes wide.
        // Going through the unsigned type keeps the bit pattern of a negative value: -1 in an 'i'
        // field prints as -1 again, in an 'h' field as 65535.
        if (f->size == 2) {
            const uint16_t x = static_cast<uint16_t>(v);
            std::memcpy(p, &x, 2);
        } else {
            const uint32_t x = static_cast<uint32_t>(v);
            std::memcpy(p, &x, 4);
        }
    }
    return true;
}
