/*
 * Sends digits as RTP telephone-event packets and turns received ones into local tones and reports
 * to call control. A request stored by MSReqSend2833CallBack is paced out by MSSend2833CallBack,
 * while MSSending2833CallBack follows a digit as it is being detected; both go through Build and
 * then Send. Received packets enter at RFC2833RecCallBack, which hands them to the state machine
 * in RFC2833Decode. These paths keep their state in the termination's MSDTMFAttr, and the two
 * senders share its times, SendStatus and TimeStamp.
 */
#include "MS/ms_rfc2833.h"

#include <cstring>

#include "Cfg/CfgAccess.h"
#include "Cfg/cfg_network.h"
#include "MS/ms_term.h"
#include "RTOS/midware/wyxudp.h"
#include "RTOS/midware/log/zv_log.h"
#include "RTOS/oss/vos/vos_task.h"

// Event code for a key of a queued string. A 0 byte ends that string, so digit 0 travels as key 10
// and becomes event 0, while keys 11 and 12 become events 10 and 11.
const uint8_t ZVDigit2DTMFCode[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 10, 11, 13, 14, 15};
MSEventHooks gMSEventHooks{};
HOOK_TABLE_REPORT(gMSEventHooks);

namespace
{

// Values of SendStatus. Idle must stay 0, since a termination cleared with memset has to start
// idle.
enum : int { kIdle = 0, kQueued = 0xD000, kEvent = 0x8000, kEnd = 0x9000, kGap = 0xE000 };
// 12 bytes of RTP header plus 4 bytes of event payload.
constexpr int kEventLen = 16;

struct Locked {
    Locked() { taskLock(); }
    ~Locked() { taskUnlock(); }
};

void Put16(unsigned char *p, unsigned v)
{
    p[0] = static_cast<unsigned char>(v >> 8);
    p[1] = static_cast<unsigned char>(v);
}

// Builds an event packet in buf: header from the termination (marker on a
// first packet, else the event's timestamp), then event, E and duration.
// Protects it once when SRTP is on; the length, or -1.
int Build(MSTermStruct *t, unsigned char *buf, unsigned event, bool end, unsigned duration, bool first)
{
    unsigned pt = CfgGetDTMFPayloadType(t->PhyChn);
    // Takes the next sequence number of the voice stream, so one call stands for one new packet;
    // the copies made by Send keep that number.
    MSRtpEncode(t, buf, pt);
    if (first) {
        buf[1] |= 0x80;
        // Later packets of the event repeat this timestamp and grow the duration instead, which
        // tells a receiver that they belong together.
        t->MSDTMFAttr.TimeStamp = static_cast<uint32_t>(buf[4]) << 24 | buf[5] << 16 | buf[6] << 8 | buf[7];
    } else {
        uint32_t ts = t->MSDTMFAttr.TimeStamp;
        buf[4] = static_cast<unsigned char>(ts >> 24);
        buf[5] = static_cast<unsigned char>(ts >> 16);
        buf[6] = static_cast<unsigned char>(ts >> 8);
        buf[7] = static_cast<unsigned char>(ts);
    }
    buf[12] = static_cast<unsigned char>(event);
    // Bit 7 marks the end of the event; the low six bits hold the volume, here 16.
    buf[13] = static_cast<unsigned char>((end ? 0x80 : 0) | 16);
    Put16(buf + 14, duration);
    int len = kEventLen;
    // Comes last because SRTP authenticates the header and encrypts the payload, so neither may
    // change afterwards.
    if (t->is_srtp)
        len = MSRfc2833SRtpEncode(t, buf, len);
    return len;
}

// Sends the same protected bytes copies times: libsrtp2 refuses to protect
// one index twice, so a copy is never protected again.
void Send(MSTermStruct *t, const unsigned char *buf, int len, int copies)
{
    if (len <= 0)
        return;
    t->LocalIP = GetAccountWanIP(t->aid);
    if (t->UdpPos < 0)
        InitTermUdp(t, t->LocalIP, t->LocalPort);
    for (int i = 0; i < copies; ++i)
        RtpFastSend(t->LocalIP, t->LocalPort, t->RemoteIP, t->RemotePort, buf, static_cast<unsigned>(len),
                    t->PhyChn, t->UdpPos);
}

// Forgets the received event but leaves the sending fields alone. 255 matches no event that
// RFC2833Decode lets through.
void ClearReceive(MSDTMFAttrStruct &d)
{
    d.CurState = 0;
    d.CurRecCounts = 0;
    d.CurDigit = 255;
    d.CurSeqNum = 0;
    d.LastDuration = 0;
}

void Play(MSTermStruct *t, unsigned digit, unsigned ticks)
{
    if (gMSEventHooks.MSDspReqPlayDTMFTone)
        gMSEventHooks.MSDspReqPlayDTMFTone(t->PhyChn, digit, ticks);
}

} // namespace

void MSReqSend2833CallBack(const ReqSendDTMFStruct *req, SendDTMFAckStruct *ack)
{
    if (req == nullptr || ack == nullptr)
        return;
    Locked lock;
    ack->Result = 1;
    MSTermStruct *t = MSTid2TermObj(req->tid);
    // The string needs a terminator inside the field and at least one key before it; otherwise
    // Result stays 1 and nothing is queued.
    const void *zero = std::memchr(req->sdn, 0, sizeof req->sdn);
    if (t == nullptr || zero == nullptr || zero == req->sdn)
        return;
    MSDTMFAttrStruct &d = t->MSDTMFAttr;
    std::memcpy(d.sdn, req->sdn, sizeof d.sdn);
    // MSTermSendPCM tests this bit before it offers its turn to the event sender.
    t->Function |= MS_FUNC_2833;
    d.Tid = req->tid;
    d.CurPos = 0;
    d.TotalLen = static_cast<int>(static_cast<const uint8_t *>(zero) - req->sdn);
    d.SendStatus = kQueued;
    d.times = 0;
    // Milliseconds rounded to 20 ms packets: 95 gives 5. Below 10 the result is 0, which the
    // sender takes as 6.
    d.Duration = static_cast<uint16_t>((req->Duration + 10) / 20);
    ack->Result = 0;
}

// Returns 0 when an event took this turn, so that MSTermSendPCM sends no voice, and -1 to let the
// voice through. With Duration 5 the packets carry 160, 320, 480, 640 and 800 units and the end
// packet 960; 160 units are 20 ms at 8 kHz.
int MSSend2833CallBack(MSTermStruct *t)
{
    if (t == nullptr)
        return -1;
    MSDTMFAttrStruct &d = t->MSDTMFAttr;
    int D = d.Duration != 0 ? d.Duration : 6;
    if (d.TotalLen == 0) {
        d.SendStatus = kIdle;
        return -1;
    }
    bool first = false, end = false;
    switch (d.SendStatus) {
    case kQueued:
        ++d.times;
        if (d.CurPos >= d.TotalLen) {
            d.SendStatus = kIdle;
            return -1;
        }
        d.SendStatus = kEvent;
        d.times = 0;
        first = true;
        break;
    case kEvent:
        ++d.times;
        if (d.times >= D) {
            d.SendStatus = kEnd;
            d.times = 0;
            end = true;
        }
        break;
    case kEnd:
        // Not reached while the sending bit is cleared with the first end.
        if (++d.times != 2) {
            end = true;
            break;
        }
        if (++d.CurPos < d.TotalLen) {
            d.SendStatus = kGap;
            d.times = 0;
        } else {
            std::memset(&d, 0, sizeof d);
        }
        return -1;
    case kGap:
        if (++d.times < 4)
            return -1;
        d.SendStatus = kEvent;
        d.times = 0;
        first = true;
        break;
    default:
        return -1;
    }
    // The table has 16 entries, so a larger key must stop here.
    unsigned key = d.sdn[d.CurPos];
    if (key > 15)
        return -1;
    unsigned duration = end ? static_cast<unsigned>(D + 1) * 160 : static_cast<unsigned>(d.times + 1) * 160;
    // SendVoice builds its packets in this same buffer, so the event has to be built and sent
    // within this call.
    unsigned char *buf = reinterpret_cast<unsigned char *>(Get_PCMTempBuf_Ptr(t->PhyChn));
    int len = Build(t, buf, ZVDigit2DTMFCode[key], end, duration, first);
    // The first packet and the end matter most to the receiver, so they go out two and three times
    // against loss.
    bool firstEnd = end && d.SendStatus == kEnd && d.times == 0;
    Send(t, buf, len, first ? 2 : firstEnd ? 3 : 1);
    if (firstEnd)
        t->Function &= ~MS_FUNC_2833;
    return 0;
}

// Flag 0 means the digit is being heard (one call per 10 ms), 1 that it has ended with Duration in
// milliseconds, -1 that no digit is heard. A new digit is just remembered on its first call;
// packets follow on every second call after that.
int MSSending2833CallBack(MSTermStruct *t, unsigned Digit, unsigned Duration, int Flag)
{
    if (t == nullptr || Digit >= 16)
        return -1;
    MSDTMFAttrStruct &d = t->MSDTMFAttr;
    unsigned char *buf = reinterpret_cast<unsigned char *>(Get_PCMTempBuf_Ptr(t->PhyChn));
    if (Flag != -1 && (Flag == 1 || Digit == d.CurSendDigit)) {
        ++d.times;
        if (Flag == 0 && (d.times % 2 != 0 || d.times < 2))
            return 0;
        unsigned duration =
            Flag == 0 ? static_cast<unsigned>(d.times + 1) * 80 : (Duration < 80 ? 80 : Duration) * 8;
        // The second repeat sends the first packet, with (2 + 1) * 80 = 240 units for the three
        // blocks heard so far; the next one carries 400.
        bool first = Flag == 0 && d.times == 2;
        int len = Build(t, buf, Digit, Flag == 1, duration, first);
        Send(t, buf, len, 1);
        if (Flag == 1) {
            d.times = 0;
            // 65535 equals no digit, so the next one heard counts as new.
            d.CurSendDigit = 65535;
            d.SendStatus = kIdle;
        } else {
            d.SendStatus = kEvent;
        }
        return 0;
    }
    // Another digit or silence arrived while an event was open: close the old one with an end
    // packet before the new digit takes its place.
    if (d.SendStatus == kEvent && d.CurSendDigit < 16) {
        int len = Build(t, buf, d.CurSendDigit, true, static_cast<unsigned>(d.times + 1) * 80, false);
        Send(t, buf, len, 2);
    }
    d.times = 0;
    d.CurSendDigit = static_cast<uint16_t>(Digit);
    d.SendStatus = kIdle;
    return -1;
}

// Returns 0 to keep the packet from the voice path, even if the decoder refuses it, and -1 to pass
// it on. Payload types below 96 are fixed assignments and thus not events.
int RFC2833RecCallBack(MSTermStruct *t, char *UdpPayload, int Len, unsigned)
{
    auto *p = reinterpret_cast<const unsigned char *>(UdpPayload);
    if (t == nullptr || Len < kEventLen || (p[0] & 0x80) == 0 || IsInT38Status(t->PhyChn))
        return -1;
    unsigned pt = p[1] & 0x7F;
    if (pt < 96)
        return -1;
    RFC2833Decode(t, p, Len - 12, pt);
    return 0;
}

int RFC2833Decode(MSTermStruct *t, const unsigned char *pkt, int PayloadLen, unsigned PT)
{
    unsigned chn = t->PhyChn;
    unsigned line = static_cast<unsigned>(t->TermIndex);
    if (PayloadLen < 4 || PT != CfgGetDTMFPayloadType(chn)) {
        zv_printf("RFC2833Decode Chn:%d bPT:%d invalid payload type for 2833\r\n", chn, PT);
        return -1;
    }
    uint16_t seq = static_cast<uint16_t>(pkt[2] << 8 | pkt[3]);
    unsigned event = pkt[12];
    bool end = (pkt[13] & 0x80) != 0;
    unsigned duration = pkt[14] << 8 | pkt[15];
    MSDTMFAttrStruct &d = t->MSDTMFAttr;
    if (event == 16) {
        // End packets are repeated, so the sequence number limits the log to one line per flash.
        if (end && seq != d.CurSeqNum) {
            d.CurSeqNum = seq;
            zv_printf("Chn %d Line %d Receive DTMF Flash(Type=101) Event\n", chn, line);
        }
        return 0;
    }
    if (event > 12) {
        zv_printf("RFC2833Decode Chn:%d bPT:%d invalid payload type for 2833\r\n", chn, PT);
        return -1;
    }
    switch (d.CurState) {
    case 0:
        // The repeated copies of an end arrive here after ClearReceive and must not open a new
        // event.
        if (!end) {
            d.CurDigit = static_cast<uint16_t>(event);
            d.CurRecCounts = 0;
            d.CurState = 1;
            d.CurSeqNum = seq;
            d.LastDuration = 0;
        }
        break;
    case 1:
        if (end)
            break;
        if (event != d.CurDigit)
            ClearReceive(d); // then taken as the cleared event's next packet
        if (seq != d.CurSeqNum) {
            ++d.CurRecCounts;
            d.CurSeqNum = seq;
            if (duration != 0 && duration > d.LastDuration) {
                Play(t, d.CurDigit, (duration - d.LastDuration) / 80 + 5);
                d.LastDuration = static_cast<uint16_t>(duration);
            }
        }
        d.CurState = 2;
        d.CurRecCounts = 0;
        break;
    case 2:
        if (event != d.CurDigit) {
            ClearReceive(d);
            break;
        }
        if (seq == d.CurSeqNum)
            break;
        if (end) {
            ++d.CurRecCounts;
            d.CurSeqNum = seq;
            zv_printf("Chn %d Line %d Receive DTMF(Type=101) Event - %d\n", chn, line, event);
            if (duration != 0 && duration > d.LastDuration) {
                // Plays the part not yet covered: from 800 to 960 units gives 2 + 2 ticks. Less
                // than 80 new units cut the tone off with silence instead.
                unsigned q = (duration - d.LastDuration) / 80;
                if (q != 0)
                    Play(t, d.CurDigit, q + 2);
                else
                    Play(t, 39321, 10);
            }
            // Reported once per event, because ClearReceive then returns to state 0, where further
            // ends are ignored.
            MSDTMFReport2Call(t, event, duration);
            ClearReceive(d);
        } else if (duration != 0 && duration > d.LastDuration) {
            Play(t, d.CurDigit, (duration - d.LastDuration) / 80 + 5);
            d.LastDuration = static_cast<uint16_t>(duration);
        }
        break;
    case 3:
        if (end)
            ClearReceive(d);
        break;
    default:
        break;
    }
    return 0;
}

int MSDTMFReport2CallReq(uint32_t TermId)
{
    Locked lock;
    MSTermStruct *t = MSTid2TermObj(TermId);
    if (t == nullptr)
        return -1;
    t->MSDTMFAttr.NeedReportDtmf2Call = 1;
    return 0;
}

int MSDTMFStopReport2CallReq(uint32_t TermId)
{
    Locked lock;
    MSTermStruct *t = MSTid2TermObj(TermId);
    if (t == nullptr)
        return -1;
    t->MSDTMFAttr.NeedReportDtmf2Call = 0;
    return 0;
}

void MSDTMFReport2Call(MSTermStruct *t, unsigned Digit, unsigned Duration)
{
    // Without a prior MSDTMFReport2CallReq for this termination the digit is played but not
    // reported.
    if (t == nullptr || t->MSDTMFAttr.NeedReportDtmf2Call == 0 ||
        gMSEventHooks.SendDtmfMsg2CallCallBack == nullptr)
        return;
    gMSEventHooks.SendDtmfMsg2CallCallBack(t->PhyChn, static_cast<uint16_t>(Digit),
                                           static_cast<uint16_t>(Duration));
}
