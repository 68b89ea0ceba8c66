/*
 * Generates and detects tones, digits, caller ID and fax signals on the DSP channels. The request
 * functions just set up a channel's attribute block and its function bits. The MSDspGen functions
 * and MSDspConfGenSignal then produce one playout frame per call, while MSDspDetectSignal and
 * MSDspReqCode run incoming audio through the engine and turn its verdicts into messages to the
 * line, call or FXO process. A channel has one generator setting, so a new request replaces the
 * signal in progress.
 */
#include "MS/ms_signal.h"

#include <cstdio>
#include <cstring>
#include <ctime>

#include "Cfg/CfgAccess.h"
#include "Global/absent_engines.h"
#include "Global/build_profile.h"
#include "MS/ms_dsp.h"
#include "MS/ms_rfc2833.h"
#include "MS/ms_term.h"
#include "RTOS/midware/log/zv_log.h"
#include "RTOS/oss/vos/vos_task.h"

// Number of disconnect patterns loaded by MSDspReqToneDetect; a detected tone with a lower index
// is one of them.
int DetectToneNum;
uint16_t FxoDTASIndex = 0xFFFF;
MSSignalHooks gMSSignalHooks{};
HOOK_TABLE_REPORT(gMSSignalHooks);

namespace
{

enum : uint16_t {
    kDigit = 3,        // to the line process
    kDisconnect = 317, // FXO disconnect tone or silence
    kDtas = 358,
    kFaxTone = 353, // to call control
    kParallel = 387,
};
// Event number for silence; Generate zeroes the frame when it sees it.
constexpr int kSilence = 39321;
// Value of GenSigTime that is not counted down; the signal lasts until it is stopped.
constexpr int kUnlimited = 65535;

DspChnST *Ctl(unsigned chn)
{
    return GetDspChnObj(chn);
}
bool Fxo(unsigned chn)
{
    // The range test guards the table read; channels from 4 up count as not FXO.
    return chn < 4 && Fxs_or_Fxo[chn] == 0;
}

// Takes the function that yields the process, not the process itself, so an empty hook simply
// drops the message.
void Send(PID (*who)(), uint16_t event, const void *data, uint16_t len)
{
    if (who != nullptr)
        TPMsg(event, data, len, who());
}

void ToLine(unsigned chn, uint16_t event, const void *data, uint16_t len)
{
    if (Fxo(chn))
        TPMsg(event, data, len, FXOCallPID);
    else
        Send(gMSSignalHooks.LinePid, event, data, len);
}

// Starts a signal for a number of frames. The function bits are added to those already set, while
// type, event and time overwrite the previous signal.
void Play(DspChnST *c, int type, int event, int ticks, uint16_t down)
{
    Sys_Channel_Attribute_Struct *a = c->DspPtr;
    a->Channel_Id = c->DspChn;
    a->Generator_Signal_Type = type;
    a->Generator_Signal_Event = event;
    a->GenSigTime = ticks;
    c->PlayToneFlag = 1;
    c->Status = 1;
    c->DownFunction |= down;
}

// One frame of the generator into the playout queue.
void Generate(DspChnST *c, void *addition, bool uplink)
{
    PhyDspChnT *p = c->PhyDspChnPtr;
    NODE *n = MSlstGet(&p->DSPOutIdleList);
    // With no free node the oldest waiting frame is overwritten, so playout keeps the newest
    // sound. If both lists are empty they are set up again and this frame is lost.
    if (n == nullptr)
        n = MSlstGet(&p->DSPOutBusyList);
    if (n == nullptr) {
        AbortIniOutList(p);
        return;
    }
    auto *node = reinterpret_cast<DspBufNodeStruct *>(n);
    Sys_Channel_Attribute_Struct *a = c->DspPtr;
    a->Channel_State = 0;
    Media_Moudule_Interface(2, a, nullptr, node->buffer, nullptr, nullptr, addition);
    // The engine still runs for silence; its output is then replaced by zeros.
    if (a->Generator_Signal_Event == kSilence)
        std::memset(node->buffer, 0, sizeof node->buffer);
    // Overwrites the latest captured frame, so the far end hears the signal in place of the
    // microphone or line.
    if (uplink)
        if (int16_t *newest = Get_New_CodecRev_DataPtr(c->PhyChn))
            std::memcpy(newest, node->buffer, sizeof node->buffer);
    MSlstAdd(&p->DSPOutBusyList, n);
}

// Keeps a verdict that has been dealt with from being handled again on the next frame.
void Clear(Sys_Channel_Attribute_Struct *a)
{
    a->Detector_Signal_Type = 0;
    a->Detector_Signal_Event = 0;
}

void FaxReport(unsigned chn, int event)
{
    FaxToneStruct f{};
    f.PhyInfo = {static_cast<uint16_t>(chn), 0};
    f.FaxEvent = static_cast<uint16_t>(event);
    zv_printf("MS: Chn %d detect fax tone %d\n", chn, event);
    Send(gMSSignalHooks.CallPid, kFaxTone, &f, sizeof f);
}

void DigitReport(unsigned chn, int event, uint16_t duration)
{
    DTMFCodeStruct d{};
    d.PhyInfo = {static_cast<uint16_t>(chn), 0};
    d.Number = static_cast<uint16_t>(event);
    d.Duration = duration;
    ToLine(chn, kDigit, &d, sizeof d);
}

// Tone verdicts of an FXO port (both the idle and the sending detector).
bool FxoTone(unsigned chn, int event)
{
    PHY_INFO phy{static_cast<uint16_t>(chn), 0};
    // With 3 patterns loaded, events 0, 1 and 2 mean disconnect. Returning true tells the caller
    // that a message went out.
    if (CurDetectToneType[chn] == 1 && event < DetectToneNum && CfgGetFXODetectDisToneFlag() != 0) {
        zv_printf("MS: FXO %d detect disconnect tone\n", chn);
        TPMsg(kDisconnect, &phy, sizeof phy, FXOCallPID);
        return true;
    }
    if (CurDetectToneType[chn] == 2 && event == FxoDTASIndex) {
        zv_printf("MS: FXO %d detect DTAS\n", chn);
        TPMsg(kDtas, &phy, sizeof phy, FXOCallPID);
        return true;
    }
    // Event 15 is the silence timeout and sends the same message as a disconnect tone.
    if (event == 15 && CfgGetFXOSilenceDisFlag() == 1) {
        zv_printf("MS: FXO %d detect Silence Timeout\n", chn);
        TPMsg(kDisconnect, &phy, sizeof phy, FXOCallPID);
        return true;
    }
    return false;
}

} // namespace

void MSDspReqPlayTone(unsigned PhyChn, unsigned ToneType)
{
    if (DspChnST *c = Ctl(PhyChn)) {
        c->DspPtr->Channel_State = 1;
        Play(c, 7, static_cast<int>(ToneType), kUnlimited, DOWN_TONE);
    }
}

// Without the DOWN_TONE bit, but with UP_TONE_PLAY, which makes MSDspGenSignal copy the frames
// into the captured audio.
void MSDspReqPlayTone2Net(unsigned PhyChn, unsigned ToneType)
{
    if (DspChnST *c = Ctl(PhyChn)) {
        c->DspPtr->Channel_State = 1;
        Play(c, 7, static_cast<int>(ToneType), kUnlimited, 0);
        c->UpFunction |= UP_TONE_PLAY;
    }
}

void MSDspReqPlayVoice(unsigned PhyChn)
{
    DspChnST *c = Ctl(PhyChn);
    if (c == nullptr)
        return;
    // A timed signal still running is stopped and its queued frames are dropped; an unlimited one
    // is left as it is.
    if (c->DspPtr->GenSigTime != kUnlimited)
        MSDspReqStopTone(PhyChn, 0);
    c->DspPtr->Channel_Id = c->DspChn;
    c->PlayToneFlag = 1;
    c->Status = 1;
    c->DownFunction |= DOWN_TONE;
}

// Plays a digit for GenSigTime frames of 10 ms. Detection stays off afterwards until
// MSDspReqDTMFDetect, or MSDspReqCode on a device that is not a phone, turns it on.
int MSDspReqPlayDTMFTone(unsigned Chn, unsigned key, unsigned GenSigTime)
{
    DspChnST *c = Ctl(Chn);
    if (c == nullptr)
        return -1;
    Play(c, 1, static_cast<int>(key), static_cast<int>(GenSigTime), DOWN_DTMF);
    c->DspPtr->Dtmf_On_Off = 0; // the channel must not hear its own digit
    return 0;
}

void MSDspReqPlayDTMF2PCM(unsigned Chn, unsigned Digit, unsigned GenSigTime)
{
    MSDspReqPlayDTMFTone(Chn, Digit, GenSigTime);
}

void MSDspReqPlayDTAS(unsigned Chn)
{
    // Tone 37 for 10 frames, which is 100 ms.
    if (DspChnST *c = Ctl(Chn))
        Play(c, 7, 37, 10, DOWN_TONE);
}

void MSDspReqPlayDTMFTone2Net(unsigned Chn, unsigned Digit, unsigned GenSigTime)
{
    // Key values to event numbers: 10 is digit 0, 11 becomes 10 and 12 becomes 11; the others
    // stay.
    unsigned code = Digit == 10 ? 0 : Digit == 11 ? 10 : Digit == 12 ? 11 : Digit;
    if (DspChnST *c = Ctl(Chn))
        c->UpFunction |= UP_DTMF_PLAY;
    MSDspReqPlayDTMFTone(0, code, GenSigTime);
    zv_printf("MS: Play DTMF %d to Net\n", code);
}

// Builds the caller ID message in the channel's MediaCIDBuf and starts the FSK generator, which
// reads that buffer frame by frame. The buffer must therefore stay unchanged until the signal
// stops.
int MSDspReqShowCID(unsigned PhyChn, const PlayFskReqStruct *req, int Type)
{
    DspChnST *c = Ctl(PhyChn);
    if (c == nullptr || req == nullptr || PhyChn >= MS_PHY_CHANNELS)
        return -1;
    if (req->CallerNoLen == 0 || req->CallerNoLen > 40)
        return -1;
    struct tm now {
    };
    CURRENT_CLOCK(&now);
    // Month, day, hour and minute: 5 March 14:07 gives 03051407. The remainders hold each part to
    // two digits, so the text is 8 characters long.
    char date[12];
    std::snprintf(date, sizeof date, "%02u%02u%02u%02u", static_cast<unsigned>(now.tm_mon + 1) % 100u,
                  static_cast<unsigned>(now.tm_mday) % 100u, static_cast<unsigned>(now.tm_hour) % 100u,
                  static_cast<unsigned>(now.tm_min) % 100u);
    // Stops at the field's end, the stated length or the first zero byte, whichever comes first.
    size_t numLen = 0;
    while (numLen < sizeof req->CallerNo && numLen < req->CallerNoLen && req->CallerNo[numLen] != '\0')
        ++numLen;
    char number[31] = {};
    std::memcpy(number, req->CallerNo, numLen);
    zv_printf("MS: caller number is %s\n", number);
    int16_t *w = MediaCIDBuf[PhyChn];
    std::memset(w, 0, sizeof MediaCIDBuf[PhyChn]);
    // A parameter: type, length, the bytes packed two to a word.
    int pos = 10;
    auto put = [&](int type, const char *data, int n) {
        w[pos] = static_cast<int16_t>(type);
        w[pos + 1] = static_cast<int16_t>(n);
        auto *bytes = reinterpret_cast<unsigned char *>(w + pos + 2);
        std::memcpy(bytes, data, static_cast<size_t>(n));
        // Reserves a word per byte, so a parameter takes 2 + n words: the date runs from word 10
        // to 19 and the number starts at 20.
        pos += 2 + n;
    };
    put(1, date, 8);
    put(2, number, static_cast<int>(numLen));
    int used = pos - 10;
    if (req->CallerNameLen != 0) {
        // The name with its own type and length words keeps the
        // parameters within 54 words.
        int room = 54 - used - 2;
        // An 11-digit number leaves 54 - 23 - 2 = 29 for the name. The text is also limited to the
        // size of its field.
        int n = req->CallerNameLen < room ? req->CallerNameLen : room;
        if (n > static_cast<int>(sizeof req->CallerName))
            n = sizeof req->CallerName;
        if (n > 0)
            put(7, req->CallerName, n);
    } else {
        // Type 8 gives the reason for a missing name; ParseMultiple reads the same type on
        // reception.
        put(8, "O", 1);
    }
    // Message type and length go in last, as the length is known just now.
    w[8] = 128;
    w[9] = static_cast<int16_t>(pos - 10);
    Sys_Channel_Attribute_Struct *a = c->DspPtr;
    a->Channel_Id = c->DspChn;
    a->Generator_Signal_Type = 25;
    // Event 1 is the one MSDspGenSignal breaks off on a hook change. Other values of Type leave
    // the event as it was.
    if (Type == 1)
        a->Generator_Signal_Event = 1;
    else if (Type == 2)
        a->Generator_Signal_Event = 3;
    // No countdown: MSDspGenSignal ends the signal when the engine reports that the message is
    // out.
    a->GenSigTime = kUnlimited;
    a->Dtmf_On_Off = 0;
    c->PlayToneFlag = 1;
    c->Status = 1;
    c->DownFunction |= DOWN_FSK;
    return 0;
}

void MSDspReqStopTone(unsigned Chn, unsigned)
{
    DspChnST *c = Ctl(Chn);
    if (c == nullptr)
        return;
    Sys_Channel_Attribute_Struct *a = c->DspPtr;
    a->Channel_Id = c->DspChn;
    a->Generator_Signal_Type = 0;
    a->Generator_Signal_Event = 0;
    // Leaves the channel in the unlimited state, which MSDspReqPlayVoice takes as nothing to stop.
    a->GenSigTime = kUnlimited;
    c->PlayToneFlag = 0;
    c->DownFunction &= static_cast<uint16_t>(~DOWN_TONE);
    c->UpFunction &= static_cast<uint16_t>(~(UP_DTMF_PLAY | UP_TONE_PLAY));
    PhyDspChnT *p = c->PhyDspChnPtr;
    // Frames already queued are taken back, so the sound ends now and not after the queue has
    // played. The pool size bounds the loop.
    for (int i = 0; i < MS_POOL_NODES; ++i) {
        NODE *n = MSlstGet(&p->DSPOutBusyList);
        if (n == nullptr)
            break;
        MSlstAdd(&p->DSPOutIdleList, n);
    }
}

// Sets the engine's switch and the function bit together; MSDspReqDTMFUnDetect takes both back but
// leaves Status.
void MSDspReqDTMFDetect(unsigned PhyChn)
{
    if (DspChnST *c = Ctl(PhyChn)) {
        c->DspPtr->Channel_Id = c->DspChn;
        c->DspPtr->Dtmf_On_Off = 1;
        c->Status = 1;
        c->UpFunction |= UP_DTMF_DETECT;
    }
}

void MSDspReqDTMFUnDetect(unsigned Chn)
{
    if (DspChnST *c = Ctl(Chn)) {
        c->DspPtr->Channel_Id = c->DspChn;
        c->DspPtr->Dtmf_On_Off = 0;
        c->UpFunction &= static_cast<uint16_t>(~UP_DTMF_DETECT);
    }
}

void MSDspReqCIDDetect(unsigned Chn)
{
    if (DspChnST *c = Ctl(Chn)) {
        c->DspPtr->Channel_Id = c->DspChn;
        c->DspPtr->Cid_On_Off = 1;
        c->Status = 1;
        c->UpFunction |= UP_CID_DETECT;
        // CanStartSend is cleared together with the start of caller ID detection;
        // MSDspReqCIDUnDetect does not set it again.
        c->CanStartSend = 0;
    }
}

void MSDspReqCIDUnDetect(unsigned PhyChn)
{
    if (DspChnST *c = Ctl(PhyChn)) {
        c->DspPtr->Channel_Id = c->DspChn;
        c->DspPtr->Cid_On_Off = 0;
        c->UpFunction &= static_cast<uint16_t>(~UP_CID_DETECT);
    }
}

void MSDspReqToneDetect(unsigned PhyChn, unsigned DetectType)
{
    DspChnST *c = Ctl(PhyChn);
    if (c == nullptr || PhyChn >= MS_PHY_CHANNELS)
        return;
    // Tone detection is for FXO ports and for channel 0 of this one device type; elsewhere the
    // request is ignored.
    if (!Fxo(PhyChn) && !(DeviceType == DEVICE_TYPE_RING_LED_PHONE_C && PhyChn == 0))
        return;
    Sys_Channel_Attribute_Struct *a = c->DspPtr;
    a->Channel_Id = c->DspChn;
    a->Tone_On_Off = 1;
    c->Status = 1;
    c->UpFunction |= UP_TONE_DETECT;
    Tone_Generator_Config_Data_Struct block[2];
    std::memset(block, 0, sizeof block);
    if (DetectType == 1) {
        CurDetectToneType[PhyChn] = 1;
        // With an empty hook the count is 0, so no tone index can pass as a disconnect tone.
        DetectToneNum = gMSSignalHooks.CfgSetDetectDisTone ? gMSSignalHooks.CfgSetDetectDisTone(block) : 0;
    } else if (DetectType == 2) {
        CurDetectToneType[PhyChn] = 2;
        if (gMSSignalHooks.CfgSetDetectDTAS)
            gMSSignalHooks.CfgSetDetectDTAS(block);
    } else {
        return;
    }
    // Call 6 hands the patterns to the engine, so the hooks must have filled the block first.
    Media_Moudule_Interface(6, a, nullptr, nullptr, nullptr, nullptr, block);
}

void MSDspReqToneUnDetect(unsigned PhyChn)
{
    if (DspChnST *c = Ctl(PhyChn)) {
        c->DspPtr->Channel_Id = c->DspChn;
        c->DspPtr->Tone_On_Off = 0;
        c->UpFunction &= static_cast<uint16_t>(~UP_TONE_DETECT);
    }
}

void MSDspReqVoiceDetect(unsigned PhyChn)
{
    if (DspChnST *c = Ctl(PhyChn)) {
        c->DspPtr->Channel_Id = c->DspChn;
        // Switched off again by MSDspReqCode once it has reported event 165.
        c->DspPtr->FXO_Conversation_Detect = 1;
    }
}

void MSDspReqFaxToneDetect(unsigned PhyChn)
{
    if (DspChnST *c = Ctl(PhyChn)) {
        c->DspPtr->Channel_Id = c->DspChn;
        c->DspPtr->FaxModem_On_Off = 1;
        c->Status = 1;
        // Fax and tone detection share this bit, so ending one of them clears it for both.
        c->UpFunction |= UP_TONE_DETECT;
    }
}

void MSDspReqFaxToneUnDetect(unsigned Chn)
{
    if (DspChnST *c = Ctl(Chn)) {
        c->DspPtr->Channel_Id = c->DspChn;
        c->DspPtr->FaxModem_On_Off = 0;
        c->UpFunction &= static_cast<uint16_t>(~UP_TONE_DETECT);
    }
}

// Produces one 10 ms frame of the current signal and decides when it ends. Unlimited signals run
// until stopped, caller ID until the engine is done, and timed ones until GenSigTime reaches 0.
void MSDspGenSignal(unsigned Chn)
{
    DspChnST *c = Ctl(Chn);
    if (c == nullptr)
        return;
    Sys_Channel_Attribute_Struct *a = c->DspPtr;
    if (a->GenSigTime == kUnlimited) {
        bool cid = a->Generator_Signal_Type == 25;
        // The line's hook status became 1 during this kind of caller ID, so the rest is not sent.
        if (cid && a->Generator_Signal_Event == 1 && gMSSignalHooks.GetLineHookStatus &&
            gMSSignalHooks.GetLineHookStatus(static_cast<int>(c->PhyChn)) == 1) {
            MSDspReqStopTone(Chn, 0);
            return;
        }
        Generate(c, cid && c->PhyChn < MS_PHY_CHANNELS ? MediaCIDBuf[c->PhyChn] : nullptr, false);
        // The status is written by the engine inside Generate, so it has to be read after that
        // call.
        if (cid && a->Generator_Signal_Status != 1)
            MSDspReqStopTone(Chn, 0);
        return;
    }
    if (a->GenSigTime <= 0) {
        // On an FXO port a finished digit is followed by silence, which separates it from the
        // next. A digit of 10 frames is followed by 10 silent ones, and the call after that stops
        // the generator.
        if (!Fxo(c->PhyChn) || a->Generator_Signal_Event == kSilence || a->Generator_Signal_Type != 1) {
            MSDspReqStopTone(Chn, 0);
            return;
        }
        MSDspReqPlayDTMFTone(Chn, kSilence, 10);
    }
    --a->GenSigTime;
    // Digits reach the far end this way on phones alone, tones on any device.
    bool uplink = (IsPhone == 1 && (c->UpFunction & UP_DTMF_PLAY)) || (c->UpFunction & UP_TONE_PLAY);
    Generate(c, nullptr, uplink);
}

// Variant with timed signals only: unlimited ones are skipped, an FXO digit gets no silence after
// it, and UP_TONE_PLAY is not looked at.
void MSDspConfGenSignal(unsigned Chn)
{
    DspChnST *c = Ctl(Chn);
    if (c == nullptr)
        return;
    Sys_Channel_Attribute_Struct *a = c->DspPtr;
    if (a->GenSigTime == kUnlimited)
        return;
    if (a->GenSigTime <= 0) {
        MSDspReqStopTone(Chn, 0);
        return;
    }
    --a->GenSigTime;
    Generate(c, nullptr, IsPhone == 1 && (c->UpFunction & UP_DTMF_PLAY));
}

void MSDspGenT38Data(unsigned Chn)
{
    DspChnST *c = Ctl(Chn);
    if (c == nullptr)
        return;
    Sys_Channel_Attribute_Struct *a = c->DspPtr;
    PhyDspChnT *p = c->PhyDspChnPtr;
    // As in Generate, the oldest waiting frame is reused when no node is free, but here empty
    // lists just end the call.
    NODE *n = MSlstGet(&p->DSPOutIdleList);
    if (n == nullptr)
        n = MSlstGet(&p->DSPOutBusyList);
    if (n == nullptr)
        return;
    a->Channel_State = 3;
    a->T38MaxBitRate = 9600;
    a->T38FaxMaxBuffer = 400;
    a->T38FaxMaxDatagram = 280;
    Media_Moudule_Interface(2, a, nullptr, reinterpret_cast<DspBufNodeStruct *>(n)->buffer, nullptr, nullptr,
                            nullptr);
    MSlstAdd(&p->DSPOutBusyList, n);
    c->CanStartRev = 2;
}

namespace
{

constexpr uint16_t kCallerId = 309;
// Words in the engine's result buffer; the parsers' length limits must keep their reads below it.
constexpr size_t kResultWords = 256;

// Takes the low byte of each word and stops at cap without adding a terminator, so a full field is
// not a C string.
void CopyBytes(char *dst, size_t cap, const uint16_t *src, size_t n)
{
    for (size_t i = 0; i < n && i < cap; ++i)
        dst[i] = static_cast<char>(src[i] & 0xFF);
}

// Scheme 10: a 64 among the first 8 words, the message length after it, then
// parameters of type, length and data, each length + 3 words on.
void ParseScheme10(const uint16_t *w, Detect_FSKDATA *d)
{
    size_t p = 0;
    while (p < 8 && w[p] != 64)
        ++p;
    // The marker is at word 7 at most and the length at 53, so the message ends by word 62.
    if (p == 8 || w[p + 1] < 3 || w[p + 1] > 53)
        return;
    size_t end = p + 2 + w[p + 1];
    // The condition makes sure that the length word itself is inside the message before it is
    // read.
    for (size_t q = p + 2; q + 1 < end; q += w[q + 1] + 3u) {
        unsigned type = w[q], len = w[q + 1];
        // Every parameter lies within the message.
        if (q + 2 + len > end)
            return;
        if (type == 2 && len >= 1 && len <= 16) {
            CopyBytes(d->cCIDNo, sizeof d->cCIDNo, w + q + 2, len);
            return;
        }
    }
}

void ParseMultiple(const uint16_t *w, Detect_FSKDATA *d)
{
    // Two words of type and length come before the parameters. With Len 23, a date of 8 takes
    // words 2 to 11 and a number of 11 takes 12 to 24, which ends the message at 25.
    size_t end = 2 + static_cast<size_t>(d->Len);
    for (size_t q = 2; q + 1 < end; q += w[q + 1] + 2u) {
        unsigned type = w[q], len = w[q + 1];
        if (q + 2 + len > end)
            return;
        const uint16_t *data = w + q + 2;
        switch (type) {
        case 1:
            CopyBytes(d->tDateTime, sizeof d->tDateTime, data, len);
            break;
        case 2:
            // Cleared first, so that a shorter number leaves nothing of an earlier parameter
            // behind.
            std::memset(d->cCIDNo, 0, sizeof d->cCIDNo);
            CopyBytes(d->cCIDNo, sizeof d->cCIDNo, data, len);
            break;
        case 4:
            std::memset(d->cCIDNo, 0, sizeof d->cCIDNo);
            // The reason text goes into the number field, so a call without a number still counts
            // as parsed and is reported.
            std::strcpy(d->cCIDNo, len >= 1 && (data[0] & 0xFF) == 'O' ? "Unknown" : "Anonymous");
            break;
        case 7:
            std::memset(d->Name, 0, sizeof d->Name);
            // One byte less than the field, because the name is printed as a terminated string.
            CopyBytes(d->Name, sizeof d->Name - 1, data, len);
            zv_printf("MS: caller name: %s\n", d->Name);
            break;
        case 8:
            if (len >= 1)
                zv_printf("MS: No Caller Name Reason: %c\n", static_cast<char>(data[0] & 0xFF));
            break;
        default:
            break;
        }
    }
}

void ReportCallerId(unsigned chn, const uint16_t *words)
{
    Detect_FSKDATA d{};
    if (MSDspParseFSK(chn, words, &d) == 1) {
        // The precision bounds the print, as the number may fill its field without a terminator.
        zv_printf("MS: FXO %d Detect FSK %.*s\n", chn, static_cast<int>(sizeof d.cCIDNo), d.cCIDNo);
        TPMsg(kCallerId, &d, sizeof d, FXOCallPID);
        return;
    }
    zv_printf("MS: FXO %d Detect FSK:\n", chn);
    // Len comes from the received message and can be too large, so the dump is held to 218 words.
    size_t n = static_cast<size_t>(d.Len) + 2 < 218 ? static_cast<size_t>(d.Len) + 2 : 218;
    for (size_t i = 0; i < n; ++i)
        zv_printf("NO_%2d, 0x%2x\n", static_cast<int>(i), words[i]);
}

} // namespace

// Returns 1 if a number, or a text in its place, was found. The words must come from a buffer of
// kResultWords, because lengths are checked against the message and not against the caller's
// array.
int MSDspParseFSK(unsigned Chn, const uint16_t *w, Detect_FSKDATA *d)
{
    if (w == nullptr || d == nullptr)
        return 0;
    *d = Detect_FSKDATA{};
    d->Chn = static_cast<uint16_t>(Chn);
    if (CfgGetCallerIDScheme(Chn) == 10) {
        ParseScheme10(w, d);
    } else {
        d->Type = w[0];
        d->Len = w[1];
        // Single format: 8 words of date and time, then the number. Len 19 leaves 11 digits, and
        // the minimum of 9 leaves one.
        if (d->Type == 4 && d->Len >= 9 && d->Len <= 64) {
            CopyBytes(d->tDateTime, sizeof d->tDateTime, w + 2, 8);
            CopyBytes(d->cCIDNo, sizeof d->cCIDNo, w + 10, static_cast<size_t>(d->Len - 8));
        } else if (d->Type == 128 && d->Len <= 218) {
            ParseMultiple(w, d);
        }
    }
    static_assert(2 + 218 <= kResultWords);
    return d->cCIDNo[0] != '\0' ? 1 : 0;
}

void MSDspDetectSignal(unsigned Chn, int16_t *frame)
{
    DspChnST *c = Ctl(Chn);
    if (c == nullptr)
        return;
    Sys_Channel_Attribute_Struct *a = c->DspPtr;
    uint16_t result[256] = {};
    // The engine call needs an output; what it writes here is not used.
    unsigned char scratch[512];
    a->FaxModem_On_Off = IsPhone == 1 ? 0 : 1;
    a->Vad_Enable = 0;
    a->PCM_Data_Length = 80;
    a->Channel_State = 0;
    Media_Moudule_Interface(1, a, frame, nullptr, scratch, nullptr, result);
    unsigned chn = c->PhyChn;
    bool handled = false;
    switch (a->Detector_Signal_Type) {
    case 1:
        if (IsPhone == 1)
            break;
        if (Fxo(chn)) {
            uint32_t now = tickGet();
            // Drops a digit that follows too soon on an FXO port. After a report at tick 1000, one
            // of 100 ms has to arrive later than tick 1015.
            if (now > c->LastRecDTMFTicks + result[0] / 10u + 5u) {
                DigitReport(chn, a->Detector_Signal_Event, result[0]);
                c->LastRecDTMFTicks = now;
            }
        } else {
            DigitReport(chn, a->Detector_Signal_Event, result[0]);
        }
        handled = true;
        break;
    case 25:
        if (IsPhone == 1 || a->Detector_Signal_Event != 1)
            break;
        ReportCallerId(chn, result);
        handled = true;
        break;
    case 120:
        if (IsPhone == 1)
            break;
        FaxReport(chn, a->Detector_Signal_Event);
        handled = true;
        break;
    case 7:
        if (Fxo(chn)) {
            // On an FXO port the verdict is cleared even if FxoTone had nothing to send.
            handled = FxoTone(chn, a->Detector_Signal_Event) || true;
        } else if (DeviceType == DEVICE_TYPE_RING_LED_PHONE_C && chn == 0 && CurDetectToneType[0] == 1 &&
                   a->Detector_Signal_Event < DetectToneNum && CfgGetFXODetectDisToneFlag() != 0) {
            zv_printf("MS: Chn %d Detect Test Tone\n", chn);
            PHY_INFO phy{0, 0};
            Send(gMSSignalHooks.CallPid, kDisconnect, &phy, sizeof phy);
            handled = true;
        }
        break;
    default:
        break;
    }
    if (handled)
        Clear(a);
}

// Encodes a block and detects signals in the same engine call. A result of -1 makes SendVoice hold
// the packet back, which keeps a digit out of the audio when it is not wanted there.
int MSDspReqCode(unsigned DspChn, unsigned codec, int16_t *src, unsigned char *dst)
{
    DspChnST *c = Ctl(DspChn);
    if (c == nullptr)
        return -1;
    Sys_Channel_Attribute_Struct *a = c->DspPtr;
    bool phone = IsPhone == 1;
    a->Channel_State = 1;
    a->Coder_Model = static_cast<int32_t>(codec);
    a->Vad_Enable = 0;
    a->Dtmf_On_Off = phone ? 0 : 1;
    a->Cid_On_Off = 0;
    a->FaxModem_On_Off = phone ? 0 : 1;
    // Matches the samples SendVoice collects for one call of the codec.
    a->PCM_Data_Length = codec == 3 ? 160 : codec == 4 ? 240 : 80;
    uint16_t result[256] = {};
    Media_Moudule_Interface(1, a, src, nullptr, dst, nullptr, result);
    // Phones just encode; the steps below serve the other devices.
    if (phone)
        return 0;
    int aid = static_cast<int>(DspChn % 4);
    bool events = CfgGetDTMFVia2833Flag(aid) == 1;
    bool inAudio = CfgGetDTMFInAudioFlag(aid) != 0;
    MSTermStruct *t = c->CurTermPtr;
    int r = 0;
    bool ended = a->Detector_Signal_Type == 1;
    // The digit is still being heard. Once it has ended, the Detector fields carry the verdict and
    // the switch below takes over.
    if (a->Detecting_Signal_Type == 1) {
        if (events && !ended && t != nullptr)
            for (int i = 0; i < a->PCM_Data_Length / 80; ++i)
                MSSending2833CallBack(t, static_cast<unsigned>(a->Detecting_Signal_Event), 80, 0);
        a->Detecting_Signal_Type = 0;
        a->Detecting_Signal_Event = 0;
        if (!inAudio)
            r = -1;
    } else if (events && !ended && t != nullptr) {
        // No digit in this block: Flag -1 lets the sender close an event that is still open.
        MSSending2833CallBack(t, 13, 1, -1);
    }
    // The replacement by 1 avoids a division by zero while no channels are configured.
    unsigned chn = c->PhyChn % (PhyChnNums != 0 ? PhyChnNums : 1);
    switch (a->Detector_Signal_Type) {
    case 120:
        FaxReport(chn, a->Detector_Signal_Event);
        Clear(a);
        break;
    case 1:
        DigitReport(chn, a->Detector_Signal_Event, result[0]);
        if (events && t != nullptr) {
            // Closes the event with the measured duration, after the digit has gone to the line
            // process.
            MSSending2833CallBack(t, static_cast<unsigned>(a->Detector_Signal_Event), result[0], 1);
            zv_printf("MS: aid %d send 2833 Digit %d end, Duration %d\n", aid, a->Detector_Signal_Event,
                      result[0]);
        }
        Clear(a);
        if (!inAudio)
            r = -1;
        break;
    case 7: {
        int ev = a->Detector_Signal_Event;
        // An FXO verdict that led to a message ends here. Otherwise event 165 is reported to call
        // control once, since the detection is switched off with it.
        if (!(Fxo(chn) && FxoTone(chn, ev)) && ev == 165) {
            PHY_INFO phy{static_cast<uint16_t>(chn), 0};
            Send(gMSSignalHooks.CallPid, kParallel, &phy, sizeof phy);
            a->FXO_Conversation_Detect = 0;
        }
        Clear(a);
        break;
    }
    default:
        break;
    }
    return r;
}
