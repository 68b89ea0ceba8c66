// SDP offer and answer.
#include "SIP/vua_sdp.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Call/CallCtlData.h"
#include "Call/CallPeers.h"
#include "Cfg/CfgAccess.h"
#include "Cfg/cfg_account.h"
#include "Global/build_profile.h"
#include "Global/text/base64.h"
#include "Global/text/dotted_quad.h"
#include "RTOS/midware/log/zv_log.h"
#include "SIP/vua_build.h"

namespace
{

// Version number for the o= line, shared by all accounts. build() raises it for each body, so two
// bodies in a row never carry the same one.
uint16_t sess_ver_count;

// The device's own code for iLBC, used in the configuration and in kCodecs. The payload number on
// the wire is a setting of the account and may differ.
constexpr int ILBC = 98;

struct CodecRow {
    int code;
    const char *rtpmap; // "%d" replaced by the payload number
    // True for a codec that may be listed in an offer but is passed over when the single codec of
    // an answer is looked up.
    bool offers_only;
};
constexpr CodecRow kCodecs[] = {
    {0, "0 PCMU/8000", false},  {2, "2 G726-32/8000", false}, {3, "3 GSM/8000", false},
    {4, "4 G723/8000", false},  {8, "8 PCMA/8000", false},    {9, "9 G722/8000", false},
    {15, "15 G728/8000", true}, {18, "18 G729/8000", false},  {ILBC, "%d iLBC/8000", true},
};

// With offer false, codes 15 and ILBC find nothing even though they have rows. Callers must be
// ready for nullptr.
const CodecRow *codec_row(int code, bool offer)
{
    for (const CodecRow &r : kCodecs)
        if (r.code == code && (offer || !r.offers_only))
            return &r;
    return nullptr;
}

// Text to a host-order address; 0 when it is not a dotted quad.
uint32_t ip_number(const char *s)
{
    uint32_t a = 0;
    return DottedQuadParse(s, &a) == 0 ? a : 0;
}

// The payload list keeps the pointer it is given, hence the heap copy. Once added, the copy goes
// with sdp_message_free; only a failed add frees it here. Index 0 is the first media, so the m=
// line must have been added before.
int add_payload(sdp_message_t *sdp, const char *text)
{
    char *p = vsip_strdup(text);
    if (!p)
        return -1;
    if (sdp_message_m_payload_add(sdp, 0, p) != 0) {
        vsip_free(p);
        return -1;
    }
    return 0;
}

// Writes to the first media as well, so build() may call it only after sdp_message_m_media_add.
int add_attr(sdp_message_t *sdp, const char *field, const char *value)
{
    return sdp_message_a_attribute_add(sdp, 0, field, value);
}

// One codec: its payload, rtpmap and fmtp.
int add_codec(sdp_message_t *sdp, const CodecRow &row, int aid)
{
    char pt[8], map[32], fmtp[32];
    // Only iLBC has a configurable number: a setting of 97 gives payload "97" and rtpmap "97
    // iLBC/8000". For the other rows the code is the payload number itself.
    const int number = row.code == ILBC ? CfgGetiLBCPayloadType(aid) : row.code;
    std::snprintf(pt, sizeof pt, "%d", number);
    if (row.code == ILBC)
        std::snprintf(map, sizeof map, row.rtpmap, number);
    else
        std::snprintf(map, sizeof map, "%s", row.rtpmap);
    if (add_payload(sdp, pt) != 0 || add_attr(sdp, "rtpmap", map) != 0)
        return -1;
    // A G.729 description without this line implies Annex B, so it has to be refused explicitly
    // unless voice activity detection is on.
    if (row.code == 18 && CfgGetVADFlag(aid) != 1)
        return add_attr(sdp, "fmtp", "18 annexb=no");
    if (row.code == ILBC) {
        // Three 10 ms frames per packet select the 30 ms mode, any other count the 20 ms one.
        // add_ptime_for_offer makes the same test; change both together, or mode and ptime will
        // disagree.
        std::snprintf(fmtp, sizeof fmtp, "%d mode=%d", number,
                      CfgGetVoiceFramesPerTX(ILBC, aid) == 3 ? 30 : 20);
        return add_attr(sdp, "fmtp", fmtp);
    }
    return 0;
}

// The packet time is the configured frame count times 10 ms, so 2 frames give "20". G.723 is fixed
// at 30 because its frame lasts 30 ms. A code not listed adds no line and still counts as success.
int add_ptime_for_offer(sdp_message_t *sdp, int code, int aid)
{
    int ms;
    switch (code) {
    case 0:
    case 2:
    case 3:
    case 8:
    case 9:
    case 15:
    case 18:
        ms = CfgGetVoiceFramesPerTX(static_cast<unsigned>(code), static_cast<unsigned>(aid)) * 10;
        break;
    case 4:
        ms = 30;
        break;
    case ILBC:
        ms = CfgGetVoiceFramesPerTX(ILBC, static_cast<unsigned>(aid)) == 3 ? 30 : 20;
        break;
    default:
        return 0;
    }
    char t[12];
    std::snprintf(t, sizeof t, "%d", ms);
    t[2] = '\0'; // two digits at most
    return add_attr(sdp, "ptime", t);
}

// Adds nothing and reports success when the account does not send DTMF by RFC 2833. The range 0-11
// covers the digits, star and pound; 16 is the hook flash.
int add_telephone_event(sdp_message_t *sdp, int aid)
{
    if (CfgGetDTMFVia2833Flag(aid) != 1)
        return 0;
    const int pt = CfgGetDTMFPayloadType(static_cast<unsigned>(aid));
    char num[8], map[40], fmtp[24];
    std::snprintf(num, sizeof num, "%d", pt);
    std::snprintf(map, sizeof map, "%d telephone-event/8000", pt);
    std::snprintf(fmtp, sizeof fmtp, "%d 0-11,16", pt);
    if (add_payload(sdp, num) != 0 || add_attr(sdp, "rtpmap", map) != 0 || add_attr(sdp, "fmtp", fmtp) != 0)
        return -1;
    return 0;
}

// Without SRTP, or with a profile other than 1 or 2, no line is added and the result is still 0.
int add_crypto(sdp_message_t *sdp, const MEDIA_INFO *m)
{
    if (m->is_srtp != 1 || (m->profile != 1 && m->profile != 2))
        return 0;
    char b64[48];
    uint16_t n = 0;
    // The 30 bytes are a 16-byte master key followed by a 14-byte salt. They encode to exactly 40
    // characters without padding, so the text and its terminator fit in b64.
    Base64Encode(m->key_sender, 30, b64, &n);
    b64[n] = '\0';
    char value[128];
    std::snprintf(value, sizeof value, "1 %s inline:%s",
                  m->profile == 1 ? "AES_CM_128_HMAC_SHA1_80" : "AES_CM_128_HMAC_SHA1_32", b64);
    return add_attr(sdp, "crypto", value);
}

// A null result tells build() to leave the direction line out, which a peer reads as sendrecv.
const char *direction_of(int direct)
{
    switch (direct) {
    case 3:
        return "sendrecv";
    case 1:
        return "sendonly";
    case 2:
        return "recvonly";
    case SDP_DIRECT_INACTIVE:
        return "inactive";
    default:
        return nullptr;
    }
}

// Fills an initialised sdp in a fixed order: session lines, then the m= line, then payloads and
// attributes, which need that media to exist. It stops at the first failure and leaves freeing the
// half-built sdp to the caller.
int build(sdp_message_t *sdp, MEDIA_INFO *m, int aid, int kind)
{
    char ip[16];
    DottedQuadText(m->wMediaIP, ip);
    zv_printf("SIP: sdp_message_pro: Local IP is %s\n", ip);
    // Zero is skipped on wrap: 65535 is followed by 1. The longest text is five digits, which fits
    // in ver.
    if (++sess_ver_count == 0)
        sess_ver_count = 1;
    char ver[8];
    std::snprintf(ver, sizeof ver, "%d", sess_ver_count);
    if (sdp_message_v_version_set(sdp, "0") != 0 ||
        sdp_message_o_origin_set(sdp, "-", "6666", ver, "IN", "IP4", ip) != 0 ||
        sdp_message_s_name_set(sdp, "SIP Call") != 0)
        return -1;
    if (sdp_message_c_connection_add(sdp, -1, "IN", "IP4", kind == SDP_KIND_HOLD ? "0.0.0.0" : ip, nullptr,
                                     nullptr) != 0 ||
        sdp_message_t_time_descr_add(sdp, "0", "0") != 0)
        return -1;
    char port[8];
    std::snprintf(port, sizeof port, "%u", m->MediaPort);
    // A T.38 body ends inside this branch: it gets no direction, codec, telephone-event or crypto
    // line.
    if (kind == SDP_KIND_T38) {
        if (sdp_message_m_media_add(sdp, "image", port, nullptr, "udptl") != 0 ||
            add_payload(sdp, "t38") != 0)
            return -1;
        static const char *const t38[][2] = {
            {"T38FaxVersion", "0"},
            {"T38MaxBitRate", "9600"},
            {"T38FaxRateManagement", "transferredTCF"},
            {"T38FaxMaxBuffer", "400"},
            {"T38FaxMaxDatagram", "280"},
            {"T38FaxUdpEC", "t38UDPRedundancy"},
        };
        for (const auto &a : t38)
            if (add_attr(sdp, a[0], a[1]) != 0)
                return -1;
        return 0;
    }
    if (sdp_message_m_media_add(sdp, "audio", port, nullptr, m->is_srtp == 1 ? "RTP/SAVP" : "RTP/AVP") != 0)
        return -1;
    // Changes the caller's MEDIA_INFO, not just the text: after an offer Direct remains 3.
    if (kind == SDP_KIND_OFFER)
        m->Direct = 3;
    // Hold becomes sendonly whatever Direct says, except that a stream already inactive stays
    // inactive.
    const char *dir =
        kind == SDP_KIND_HOLD && m->Direct != SDP_DIRECT_INACTIVE ? "sendonly" : direction_of(m->Direct);
    if (dir && add_attr(sdp, dir, "") != 0)
        return -1;
    if (kind == SDP_KIND_OFFER) {
        CFG_VOCODER_INFO info{};
        CfgGetVocoderInfo(&info, static_cast<unsigned>(aid));
        bool first = true;
        // Codecs are listed in configured order, at most six. One without a row is skipped and
        // does not use up "first", so ptime, which applies to the whole media, follows the first
        // codec really written.
        for (int i = 0; i < info.VocoderNums && i < 6; ++i) {
            const CodecRow *row = codec_row(info.CodecType[i], true);
            if (!row)
                continue;
            if (add_codec(sdp, *row, aid) != 0)
                return -1;
            if (first && add_ptime_for_offer(sdp, row->code, aid) != 0)
                return -1;
            first = false;
        }
    } else if (kind == SDP_KIND_FAX) {
        // Fax over audio offers PCMA alone with silence suppression off, because a compressing
        // codec or cut silence would damage the modem signal. The telephone-event lines are left
        // out for this kind further down.
        if (add_payload(sdp, "8") != 0 || add_attr(sdp, "rtpmap", "8 PCMA/8000") != 0 ||
            add_attr(sdp, "ptime", "20") != 0 || add_attr(sdp, "silenceSupp", "off") != 0 ||
            add_attr(sdp, "fax", "") != 0)
            return -1;
    } else {
        const CodecRow *row = codec_row(m->CodecType, false);
        if (row && add_codec(sdp, *row, aid) != 0)
            return -1;
        // G.723 has 30 ms frames and cannot be sent in 20 ms packets.
        if (add_attr(sdp, "ptime", m->CodecType == 4 ? "30" : "20") != 0)
            return -1;
    }
    if (kind != SDP_KIND_FAX && add_telephone_event(sdp, aid) != 0)
        return -1;
    return add_crypto(sdp, m);
}

// A port of the media line ("6000", or "6000/2" for a count): 0..65535.
bool port_in_range(const char *p)
{
    unsigned long v = 0;
    const char *q = p;
    // Stopping once v passes 65535 keeps a long digit string from overflowing: "99999" ends the
    // loop with v too large and is refused. "6000/2" stops at the slash with 6000; an empty text
    // or "-1" leaves q at p and fails.
    for (; *q >= '0' && *q <= '9' && v <= 65535; ++q)
        v = v * 10 + static_cast<unsigned>(*q - '0');
    return q != p && v <= 65535 && (*q == '\0' || *q == '/');
}

// The key of a crypto attribute's value; nothing when it names another
// suite or its key is not 30 bytes. The key itself is never logged.
void take_crypto(const char *value, MEDIA_INFO *m, int aid)
{
    const int profile = std::strstr(value, "AES_CM_128_HMAC_SHA1_80")   ? 1
                        : std::strstr(value, "AES_CM_128_HMAC_SHA1_32") ? 2
                                                                        : 0;
    zv_printf("crypto:%s inline:<hidden>\n", profile == 1   ? "AES_CM_128_HMAC_SHA1_80"
                                             : profile == 2 ? "AES_CM_128_HMAC_SHA1_32"
                                                            : "other");
    zv_syslog(6, "crypto:%s inline:<hidden>\n",
              profile == 1   ? "AES_CM_128_HMAC_SHA1_80"
              : profile == 2 ? "AES_CM_128_HMAC_SHA1_32"
                             : "other");
    if (profile == 0)
        return;
    const char *in = std::strstr(value, "inline");
    if (!in || !(in = std::strchr(in, ':')))
        return;
    ++in;
    while (*in == ' ')
        ++in;
    // Lifetime and MKI fields after '|' do not count as key. Thirty bytes need 40 base64
    // characters, so anything shorter cannot be a full key.
    size_t n = std::strcspn(in, "|");
    if (n < 40)
        return;
    // Larger than the 30 bytes wanted: SdesKeyDecode accepts up to 44 characters, which is 33
    // bytes. An overlong key is thus decoded whole and then refused by its length.
    uint8_t key[48];
    const int got = SdesKeyDecode(in, key, sizeof key);
    if (got != 30) {
        zv_printf("SIP: ERROR - key len after Base64decode: %d\n", got);
        return;
    }
    // Clears the whole field first so that nothing of an earlier key remains behind the new one.
    std::memset(m->key_rcvr, 0, sizeof m->key_rcvr);
    std::memcpy(m->key_rcvr, key, 30);
    m->profile = profile;
    m->is_srtp = 1;
    if (DeviceType == DEVICE_TYPE_PHONE_2LINE_A)
        CallMedia::SRTPIconLight(1);
    (void)aid;
}

} // namespace

// The next body built after this carries version 1.
void SdpResetForTest()
{
    sess_ver_count = 0;
}

// Decodes up to the first '|' or white space, so the text may still have its trailing parameters.
// Returns -1 for null, empty or more than 44 characters, otherwise the result of Base64Decode,
// which take_crypto compares with the expected byte count.
int SdesKeyDecode(const char *text, uint8_t *out, std::size_t out_size)
{
    if (!text || !out)
        return -1;
    const size_t n = std::strcspn(text, "| \t\r\n");
    if (n == 0 || n > 44)
        return -1;
    return Base64Decode(text, n, out, out_size);
}

// Builds the body in a temporary sdp and prints it into SdpBody, at most size bytes. Returns 0, or
// -1 for bad arguments or any failed step; len is written only on success. An offer also sets
// MPtr->Direct.
int eX_sdp_message_pro(char *SdpBody, int *len, MEDIA_INFO *MPtr, int aid, int AudioType, std::size_t size)
{
    if (!SdpBody || !len || !MPtr || AudioType < SDP_KIND_OFFER || AudioType > SDP_KIND_T38)
        return -1;
    auto *sdp = static_cast<sdp_message_t *>(vsip_malloc(sizeof(sdp_message_t)));
    if (!sdp || sdp_message_init(sdp) != 0) {
        vsip_free(sdp);
        return -1;
    }
    int r = build(sdp, MPtr, aid, AudioType);
    if (r == 0)
        r = sdp_message_to_str(sdp, SdpBody, size);
    // Reached whether building or printing failed or not, so the sdp is released exactly once.
    sdp_message_free(sdp);
    if (r != 0)
        return -1;
    *len = static_cast<int>(std::strlen(SdpBody));
    return 0;
}

// Chooses one codec from the payloads of the first media, then reads that media's attributes.
// Returns 0, SDP_NOT_ACCEPTABLE when no payload is usable, or -1 when 16 kHz sampling finds no
// G.722. The sdp remains the caller's.
int GetFirstCodecInfo(int aid, sdp_message_t *sdp, MEDIA_INFO *m)
{
    // Defaults for whatever the peer leaves out: 20 ms packets (Interval counts units of 10 ms),
    // both directions, plain RTP.
    m->CodecType = 0;
    m->Interval = 2;
    m->AudioType = 0;
    m->Direct = 3;
    m->is_srtp = 0;
    CFG_VOCODER_INFO info{};
    CfgGetVocoderInfo(&info, static_cast<unsigned>(aid));
    // -1 when the account has no codec configured; it never equals a candidate, so the search
    // below then runs through the whole list.
    const int first = info.VocoderNums > 0 ? info.CodecType[0] : -1;

    if (CfgGetDTMFVia2833Flag(aid) == 1 && GetServerType(aid) == 1) {
        for (int i = 0; i < 26; ++i) {
            const char *p = sdp_message_m_payload_get(sdp, 0, i);
            if (!p)
                break;
            if (std::strcmp(p, "101") == 0) {
                CfgSet_IfS2833_Flag(aid, 1);
                break;
            }
        }
    }

    // Payloads 0 and 8 replace any candidate; the others replace only those ranked below them, in
    // the order 8, 18, 4, 2, 3. Reaching the account's first codec ends the search. With payloads
    // "0 18 8", an account preferring 18 stops at 18, while one preferring 4 goes on and ends with
    // 8.
    int cand = -1;
    for (int i = 0; i < 26; ++i) {
        const char *p = sdp_message_m_payload_get(sdp, 0, i);
        if (!p)
            break;
        zv_printf("SIP: aid %d, SDP Payload pos %d, Type %s\n", aid, i, p);
        zv_syslog(6, "SIP: aid %d, SDP Payload pos %d, Type %s\n", aid, i, p);
        char t[SDP_PAYLOAD_BLOCK];
        vsip_set(t, p);
        vsip_tolower(t);
        // T.38 wins as soon as it is met, even after audio payloads. The attributes are not read,
        // so Direct and is_srtp keep their defaults.
        if (std::strncmp(t, "t38", 3) == 0) {
            m->CodecType = 138;
            m->AudioType = 2;
            return 0;
        }
        const int pt = std::atoi(t);
        // Dynamic numbers mean something only through their rtpmap, which is not consulted here.
        // iLBC and telephone-event are therefore never chosen as the codec.
        if (pt >= 96 && pt <= 127)
            continue;
        // With 16 kHz sampling only G.722 can become the candidate.
        if (CodecSamples == 16000 && pt != 9)
            continue;
        switch (pt) {
        case 0:
            cand = 0;
            break;
        case 8:
            cand = 8;
            break;
        case 18:
            if (cand != 8 && cand != 18)
                cand = 18;
            break;
        case 4:
            if (cand != 8 && cand != 18 && cand != 4)
                cand = 4;
            break;
        case 2:
            if (cand != 8 && cand != 18 && cand != 4 && cand != 2)
                cand = 2;
            break;
        case 3:
            if (cand != 8 && cand != 18 && cand != 4 && cand != 2 && cand != 3)
                cand = 3;
            break;
        case 9:
            if (IsPhone)
                cand = 9;
            break;
        default:
            break;
        }
        // Leaving now keeps a later payload 0 or 8 from displacing the preferred codec.
        if (cand >= 0 && cand == first)
            break;
    }
    if (CodecSamples == 16000 && cand != 9)
        return -1;
    // Only codecs the device does not know: nothing to answer with.
    if (cand < 0) {
        m->CodecType = 0;
        return SDP_NOT_ACCEPTABLE;
    }
    m->CodecType = static_cast<uint16_t>(cand);
    // The first crypto line that yields a key is kept. One with another suite or a bad key leaves
    // this false, so the next line gets its turn.
    bool keyed = false;
    for (int i = 0; i < 16; ++i) {
        sdp_attribute_t *a = sdp_message_attribute_get(sdp, 0, i);
        if (!a)
            break;
        char field[sizeof a->a_att_field];
        // Only the field name is lowered for comparison. The value must keep its case, since
        // base64 key text depends on it.
        vsip_set(field, a->a_att_field);
        vsip_tolower(field);
        // Direct records the peer's own wording, so its sendonly gives 1. If several direction
        // lines are present, the last one counts.
        if (std::strcmp(field, "sendrecv") == 0) {
            m->Direct = 3;
        } else if (std::strcmp(field, "sendonly") == 0) {
            m->Direct = 1;
        } else if (std::strcmp(field, "recvonly") == 0) {
            m->Direct = 2;
        } else if (std::strcmp(field, "inactive") == 0) {
            m->Direct = 0;
        } else if (std::strcmp(field, "ptime") == 0) {
            const int ms = std::atoi(a->a_att_value);
            // Division rounds down, so 25 ms becomes 2. Values outside 10 to 60 keep the default
            // of 20 ms.
            if (ms >= 10 && ms <= 60)
                m->Interval = static_cast<uint16_t>(ms / 10);
        } else if (std::strcmp(field, "crypto") == 0) {
            if (CfgGetSRtpMode(aid) != 0 && !keyed) {
                take_crypto(a->a_att_value, m, aid);
                keyed = m->is_srtp == 1;
            }
        } else if (std::strncmp(field, "x-fax", 5) == 0 || std::strncmp(field, "fax", 3) == 0) {
            m->AudioType = 1;
        }
    }
    // Packets must hold whole codec frames: GSM has 20 ms frames, so only 20 or 40 ms are kept,
    // and G.723 has 30 ms frames, so 30 or 60. A ptime of 20 with G.723 becomes 30.
    if (m->CodecType == 3 && m->Interval != 2 && m->Interval != 4)
        m->Interval = 2;
    if (m->CodecType == 4 && m->Interval != 3 && m->Interval != 6)
        m->Interval = 3;
    return 0;
}

// Takes over the sdp and frees it on every path, so the caller must not touch it afterwards.
// Returns 0, -2 without a MediaPtr, SDP_NOT_ACCEPTABLE for a port out of range or no known codec,
// and -1 otherwise. MediaPtr may be partly filled after a failure.
int GetMediaInfoFromSdp(int aid, sdp_message_t *sdp, MEDIA_INFO *MediaPtr)
{
    if (!MediaPtr) {
        sdp_message_free(sdp);
        return -2;
    }
    if (!sdp)
        return -1;
    sdp_connection_t *c = vua_get_audio_connection(sdp);
    // No connection line, or an address that is not a dotted quad, gives 0, which counts as hold
    // further down.
    uint32_t ip = c ? ip_number(c->c_addr) : 0;
    sdp_media_t *audio = vua_get_audio_media(sdp);
    // Checked on the text, before atoi and the later cast to 16 bits, which would silently turn
    // 70000 into 4464.
    if (audio && !port_in_range(audio->m_port)) {
        zv_printf("SIP: SDP not acceptable: port %s\n", audio->m_port);
        sdp_message_free(sdp);
        return SDP_NOT_ACCEPTABLE;
    }
    unsigned port = audio ? static_cast<unsigned>(std::atoi(audio->m_port)) : 0;
    if (const int r = GetFirstCodecInfo(aid, sdp, MediaPtr); r != 0) {
        sdp_message_free(sdp);
        return r == SDP_NOT_ACCEPTABLE ? r : -1;
    }
    char ipt[16];
    // A fax stream is an image media, not the audio one looked up above. Its port comes from the
    // first media and its address from the session level; without a session-level line the address
    // found earlier stays.
    if (MediaPtr->AudioType == 2) {
        if (sdp->c_connection)
            ip = ip_number(sdp->c_connection->c_addr);
        auto *m0 = static_cast<sdp_media_t *>(vsip_list_get(&sdp->m_medias, 0));
        // Port 0 means a refused stream and is an error for audio, except with server type 2,
        // where it is passed on as it is.
        port = m0 ? static_cast<unsigned>(std::atoi(m0->m_port)) : 0;
    } else if (port == 0 && GetServerType(aid) != 2) {
        DottedQuadText(ip, ipt);
        zv_printf("SIP: SDP ERR: IP %s, Port %u,\n", ipt, port);
        zv_syslog(3, "SIP: SDP ERR: IP %s, Port %u,\n", ipt, port);
        sdp_message_free(sdp);
        return -1;
    }
    MediaPtr->wMediaIP = ip;
    MediaPtr->MediaPort = static_cast<uint16_t>(port);
    MediaPtr->IsHoldSdp = ip == 0 || MediaPtr->Direct == 0 ? 1 : 0;
    DottedQuadText(ip, ipt);
    zv_printf("SIP: SDP IP %s, Port %u, Interval %d, codec %d, audio %d, direct %d\n", ipt, port,
              MediaPtr->Interval, MediaPtr->CodecType, MediaPtr->AudioType, MediaPtr->Direct);
    zv_syslog(6, "SIP: SDP IP %s, Port %u, Interval %d, codec %d, audio %d, direct %d\n", ipt, port,
              MediaPtr->Interval, MediaPtr->CodecType, MediaPtr->AudioType, MediaPtr->Direct);
    sdp_message_free(sdp);
    return 0;
}

// Parses the message's SDP afresh and frees it here. A message without SDP counts as not inactive.
bool SdpOfferIsInactive(vsip_message *msg)
{
    sdp_message_t *sdp = vua_get_sdp_info(msg);
    if (!sdp)
        return false;
    bool inactive = false;
    for (int i = 0; i < 16; ++i) {
        sdp_attribute_t *a = sdp_message_attribute_get(sdp, 0, i);
        if (!a)
            break;
        // The last direction line decides, as in GetFirstCodecInfo: "inactive" followed by
        // "sendrecv" gives false.
        if (vsip_strcasecmp(a->a_att_field, "inactive") == 0)
            inactive = true;
        else if (vsip_strcasecmp(a->a_att_field, "sendrecv") == 0 ||
                 vsip_strcasecmp(a->a_att_field, "sendonly") == 0 ||
                 vsip_strcasecmp(a->a_att_field, "recvonly") == 0)
            inactive = false;
    }
    sdp_message_free(sdp);
    return inactive;
}
