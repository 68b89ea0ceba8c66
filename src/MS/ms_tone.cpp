// Tone records, the sound library and the playback engine.
#include "MS/ms_tone.h"

#include <cstring>
#include <initializer_list>
#include <vector>

#include "BSP/bsp_files.h"
#include "Cfg/CfgAccess.h"
#include "Cfg/CfgRecord.h"
#include "Cfg/CfgText.h"
#include "Global/build_profile.h"
#include "MS/ms_dsp.h"
#include "MS/ms_pipeline.h"
#include "MS/ms_signal.h"
#include "MS/tone_text/ms_tone_text.h"
#include "RTOS/midware/log/zv_log.h"
#include "RTOS/oss/vos/vos_task.h"

// Ring files and stored prompts become one table of playable sounds, which a small pool of players
// steps through for the terminations. A play request fills the termination's tone attributes,
// binds an idle player and moves it to the play list; each scan then feeds the next piece either
// to the local receive path or, decoded, to the channel's tone-to-network list. Players point at
// table entries and ring buffers rather than copying them, so both keep fixed addresses while
// their contents are replaced under the lock. MSToneLibInit must succeed first, as until then
// requests are refused and the scan does nothing.
ToneInfoStruct MSToneInfo[MS_TONE_IDS];
// Indexed by sound id. Entries are rewritten in place, so a player that holds a pointer to one
// sees a reload or unload on its next step.
int MaxLoadedRingIndex;
// The ring number 1 to 8, not the sound id. It only grows until the library is initialised again.
int ReportCallId_RingIndex;
// 0 when no ring supplies the digit tones, otherwise the sound id (not the ring number) of the
// ring whose buffer holds them.
unsigned char *ToneDataPtr;
int TotalToneNums;
int MSToneInitStatus;
LIST MSToneIdleList;
LIST MSTonePlayList;

namespace
{

// Scoped hold of the global lock. Holds overlap: PlayOnce keeps one while MSPlayToneCallBack takes
// another, so taskLock has to count its nesting.
struct Locked {
    Locked() { taskLock(); }
    ~Locked() { taskUnlock(); }
};

constexpr size_t kSmallRing = 64 * 1024; // rings 1..3
constexpr size_t kLargeRing = 128 * 1024;
constexpr size_t kRingHead = 512;
constexpr uint32_t kMinWords = 1536, kMaxWords = 131072;
constexpr uint32_t kDigitToneLimit = 61440;
constexpr uint16_t kNoLimit = 0xFFFF;
constexpr uint16_t kFinished = 136, kSending = 102;
constexpr uint16_t kPlaying = 2, kDone = 1;

unsigned char ring1_ptr[kSmallRing], ring2_ptr[kSmallRing], ring3_ptr[kSmallRing];
unsigned char ring4_ptr[kLargeRing], ring5_ptr[kLargeRing], ring6_ptr[kLargeRing], ring7_ptr[kLargeRing],
    ring8_ptr[kLargeRing];
// Indexed by ring number minus 1. The first three entries must be the small buffers, because
// RingCap sizes the copy by ring number alone and a large size on a small buffer would run past
// its end.
unsigned char *const kRingBuf[MS_RING_FILES] = {ring1_ptr, ring2_ptr, ring3_ptr, ring4_ptr,
                                                ring5_ptr, ring6_ptr, ring7_ptr, ring8_ptr};

MSToneNodeStruct MSToneNode[MS_TONE_PLAYERS];
// One pacing counter for every player, advanced once a tick: a step runs on
// every second tick (third for G.723). Advanced per player, two players
// would always see opposite parities and one of them would never play.
unsigned g_pace;

size_t RingCap(unsigned ring)
{
    return ring <= 3 ? kSmallRing : kLargeRing;
}

uint32_t Be32(const unsigned char *p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
uint32_t Be16(const unsigned char *p)
{
    return uint32_t(p[0]) << 8 | p[1];
}

// Packets counts whole steps, so a remainder shorter than a step is left out: 1000 bytes of PCMU
// give 6 steps (960 bytes) and the last 40 are not played.
void Describe(ToneInfoStruct &e, unsigned char *data, uint32_t len, uint16_t codec)
{
    e.ToneLoadInfo = 1;
    e.ToneCache = data;
    e.FileLen = len;
    e.CodecType = codec;
    e.Packets = static_cast<uint16_t>(len / (codec == 18 ? 20 : codec == 4 ? 10 : 160));
}

// Clears everything but the id. ToneLoadInfo becomes 0, which makes StartToneTermObj stop at this
// sound and a running player move past it.
void Unload(unsigned id)
{
    MSToneInfo[id] = ToneInfoStruct{};
    MSToneInfo[id].ToneId = static_cast<uint16_t>(id);
}

// The keypad digit tones of a digit-tone ring file: tone k runs from its
// start word to the next one; the list ends at the first tone that does not
// lie within the bytes read.
void PhoneGetDigitToneInfo(unsigned char *buf, size_t got)
{
    for (unsigned k = 0; k < 10; ++k) {
        const unsigned char *w = buf + 258 + 4 * k;
        // A zero high byte means a start word below 256, which is a byte offset below 512 and so
        // still inside the file head.
        if (w[0] == 0)
            return;
        // Words are 16 bits, so offsets double: start word 256 is byte 512. For the tenth tone the
        // end is read at byte 298, the same word RingToneFromFile takes as the start of the ring
        // itself.
        uint32_t start = Be16(w) * 2, end = Be16(w + 4) * 2;
        if (start > kDigitToneLimit || end <= start || end > got || end - start > kDigitToneLimit)
            return;
        Describe(MSToneInfo[k], buf + start, end - start, 0);
    }
}

bool IsPcm(uint16_t codec)
{
    return codec == 0 || codec == 8;
}

// One step of a sound, padded with silence when the data ends early.
void Chunk(const ToneInfoStruct *s, const CombineStruct &c, unsigned char *out, size_t size)
{
    std::memset(out, s->CodecType == 0 ? 0xFF : s->CodecType == 8 ? 0xD5 : 0, size);
    size_t left = s->FileLen - c.PlayingOffset;
    std::memcpy(out, s->ToneCache + c.PlayingOffset, left < size ? left : size);
}

// Decoded 80-sample blocks onto the channel's tone-to-network list.
void ToNetwork(MSTermStruct *t, uint16_t codec, const unsigned char *data)
{
    PhyDspChnT *p = GetPhyDspChnObj(t->PhyChn);
    if (p == nullptr)
        return;
    int16_t pcm[3 * MS_FRAME_SAMPLES] = {};
    int blocks = 2;
    if (codec == 4) {
        MSDspReqDecode(PhyChnNums + t->PhyChn, codec, data, pcm);
        blocks = 3;
    } else {
        // Bytes behind one 10 ms block: 80 for PCMU and PCMA, 10 for G.729. The second decode
        // starts that far into the step.
        int half = IsPcm(codec) ? 80 : 10;
        MSDspReqDecode(t->PhyChn, codec, data, pcm);
        MSDspReqDecode(t->PhyChn, codec, data + half, pcm + MS_FRAME_SAMPLES);
    }
    for (int b = 0; b < blocks; ++b) {
        NODE *n = MSlstGet(&p->DSPInIdleList);
        if (n == nullptr) {
            // With no idle block left, the channel's input lists are set up anew instead of
            // waiting. The next take relies on that having put blocks back on the idle list.
            AbortIniInList(p);
            n = MSlstGet(&p->DSPInIdleList);
        }
        std::memcpy(reinterpret_cast<DspBufNodeStruct *>(n)->buffer, pcm + b * MS_FRAME_SAMPLES,
                    sizeof(int16_t) * MS_FRAME_SAMPLES);
        MSlstAdd(&p->DSPInToneList, n);
    }
    t->MSToneAttr.PlayInfo.PlayingGuage = kSending;
}

// Every PacketInterval calls, one packet of the waiting blocks.
void SendWaiting(MSTermStruct *t)
{
    DspChnST *c = GetDspChnObj(t->DspChn);
    PhyDspChnT *p = GetPhyDspChnObj(t->PhyChn);
    if (c == nullptr || p == nullptr)
        return;
    // An interval outside 1 to 6 falls back to 2 blocks, which is 20 ms.
    unsigned interval = t->PacketInterval == 0 || t->PacketInterval > 6 ? 2 : t->PacketInterval;
    if (++c->Count10ms < interval)
        return;
    c->Count10ms = 0;
    // The list must hold more than one interval's worth: with interval 2 a packet leaves only when
    // 3 or more blocks wait. The counter has restarted by then, so a miss costs a whole interval.
    if (MSlstCount(&p->DSPInToneList) > static_cast<int>(interval))
        MSTermSendTone2Net(t);
}

void Finish(MSToneAttrStruct &a)
{
    a.PlayInfo.PlayingGuage = kFinished;
    a.PlayFlag = kDone;
}

// Shared path of the local play requests. The list uses 0xFFFF as its end and 0 as a real id,
// while PLAYTONE uses 0 as the end, so ids are translated: {0, 5, 0xFFFF} becomes {0xFFFF, 5, 0}.
// At most 18 ids are taken, and an empty list is refused by MSPlayToneCallBack.
int PlayOnce(uint32_t tid, const uint16_t *ids, uint16_t times)
{
    if (ids == nullptr)
        return -1;
    Locked lock;
    MSTermStruct *t = MSTid2TermObj(tid);
    if (t == nullptr)
        return -1;
    PLAYTONE req{};
    req.tid = tid;
    for (int i = 0; i < 18 && ids[i] != 0xFFFF; ++i)
        req.audioId[i] = ids[i] == 0 ? 0xFFFF : ids[i];
    req.playTime = kNoLimit;
    req.times = times;
    req.Direct = 0;
    // Read before the request, since MSPlayToneCallBack overwrites Function. It is stored in
    // SaveFunction only once the request is accepted, so a refusal leaves the value that a later
    // stop restores.
    int before = t->Function;
    PLAYTONEACK ack{};
    MSPlayToneCallBack(&req, &ack);
    if (ack.Result != 0)
        return -1;
    t->SaveFunction = before;
    MSDspReqPlayVoice(t->PhyChn);
    return 0;
}

// The cadence fills on and off periods in turn: {200, 400} sets On_Period1 and Off_Period1 and
// leaves the rest 0. It may hold at most six values, the size of the pointer table.
Tone_Generator_Config_Data_Struct Tone(uint16_t f1, uint16_t g1, uint16_t f2, uint16_t g2,
                                       std::initializer_list<int> cadence)
{
    Tone_Generator_Config_Data_Struct t{f1, g1, f2, g2, 0, 0, 0, 0, 0, 0};
    int *f[6] = {&t.On_Period1, &t.Off_Period1, &t.On_Period2, &t.Off_Period2, &t.On_Period3, &t.Off_Period3};
    int i = 0;
    for (int v : cadence)
        *f[i++] = v;
    return t;
}

// A configuration text that does not parse is replaced as a whole by the built-in tone, so nothing
// half-parsed stays in the slot.
void FromText(Tone_Generator_Config_Data_Struct *out, const char *field,
              const Tone_Generator_Config_Data_Struct &fallback)
{
    char text[256];
    CfgCopyText(text, field);
    if (ParseCallTone(text, out) != 0)
        *out = fallback;
}

} // namespace

// ---- generated tones ------------------------------------------------------

void CfgSetCallProgressTone(Tone_Generator_Config_Data_Struct *d)
{
    if (d == nullptr)
        return;
    const CfgStructTg &c = CfgBuffer;
    FromText(&d[0], c.DialTone, Tone(350, 130, 440, 130, {100}));
    FromText(&d[1], c.RingBackTone, Tone(440, 190, 480, 190, {200, 400}));
    FromText(&d[2], c.BusyTone, Tone(480, 240, 620, 240, {50, 50}));
    FromText(&d[3], c.ReorderTone, Tone(480, 240, 620, 240, {25, 25}));
    FromText(&d[4], c.ConfirmationTone, Tone(350, 110, 440, 110, {10, 10, 10, 10, 10, 10}));
    FromText(&d[5], c.CallWaitingTone, Tone(440, 130, 440, 130, {30, 1000, 30, 1000}));
    if (IsPhone == 1)
        FromText(&d[6], c.DefaultRingCadence, Tone(440, 130, 480, 130, {2000, 4000}));
    else
        d[6] = Tone(2130, 130, 2750, 130, {10});
    d[7] = Tone(350, 130, 440, 130, {10, 10});
    d[8] = IsPhone == 1 ? Tone_Generator_Config_Data_Struct{} : Tone(450, 130, 450, 130, {100});
}

// Splits the configured text into at most two tones and returns how many parsed. A text that fails
// does not advance the count, so the next one reuses its slot and the valid tones stay packed from
// d[0].
int CfgSetDetectDisTone(Tone_Generator_Config_Data_Struct *d)
{
    if (d == nullptr)
        return 0;
    char text[258];
    CfgCopyText(text, CfgGetFXODisTone());
    int count = 0;
    char *p = text;
    while (count < 2 && *p != '\0') {
        // Each tone text keeps its ";", which ends its cadence.
        char *semi = std::strchr(p, ';');
        char one[258];
        // The length includes the semicolon and is at least 1, since the loop has ruled out the
        // end of the text. The scan therefore always moves forward, even over an empty piece.
        size_t n = semi != nullptr ? static_cast<size_t>(semi - p) + 1 : std::strlen(p);
        CfgCopyText(one, sizeof one, p, n);
        if (ParseCallTone(one, &d[count]) == 0)
            ++count;
        p += n;
    }
    return count;
}

// FxoDTASIndex is 0xFFFF when detection is off, otherwise 0, the slot written here.
void CfgSetDetectDTAS(Tone_Generator_Config_Data_Struct *d)
{
    if (DeviceNeedDetectDTAS() == 0) {
        FxoDTASIndex = 0xFFFF;
        return;
    }
    if (d != nullptr)
        *d = Tone(2130, 0, 2750, 0, {10});
    FxoDTASIndex = 0;
}

// ---- the library ----------------------------------------------------------

int GetRingToneInfo(unsigned ToneId)
{
    if (ToneId < MS_RING_FIRST_ID || ToneId >= MS_RING_FIRST_ID + MS_RING_FILES)
        return -1;
    unsigned ring = ToneId - (MS_RING_FIRST_ID - 1);
    size_t cap = RingCap(ring);
    // Read without the lock; only a file that is whole replaces the ring,
    // under the lock, so a ring that plays never reads a half-read file.
    std::vector<unsigned char> file(cap, 0);
    int read = GetRingFileAddr(reinterpret_cast<char *>(file.data()), ring, static_cast<int>(cap));
    if (read <= 0)
        return -1;
    return RingToneFromFile(ToneId, file.data(), static_cast<size_t>(read));
}

// All checks run on the caller's bytes before the lock is taken and before any shared state
// changes. The sound's entry points into the ring's fixed buffer, not into file, which the caller
// may free afterwards.
int RingToneFromFile(unsigned ToneId, const unsigned char *file, size_t got)
{
    if (ToneId < MS_RING_FIRST_ID || ToneId >= MS_RING_FIRST_ID + MS_RING_FILES || file == nullptr)
        return -1;
    unsigned ring = ToneId - (MS_RING_FIRST_ID - 1);
    size_t cap = RingCap(ring);
    if (got > cap)
        got = cap;
    // Beyond rejecting an empty sound, this guarantees that the header reads below, up to byte
    // 303, lie within the data.
    if (got <= kRingHead)
        return -1;
    uint32_t words = Be32(file);
    if (words < kMinWords || words > kMaxWords)
        return -1;
    static const unsigned char kMark[4] = {0x00, 0xC8, 0x00, 0x01};
    bool digits = std::memcmp(file + 38, kMark, 4) == 0;
    // The head gives the length in 16-bit words, and the shorter of that and the bytes read wins:
    // 20000 words with 30000 bytes read ends at 30000, not 40000. The lower limit of 1536 words
    // keeps the end above the 512-byte head.
    uint32_t start = kRingHead, end = static_cast<uint32_t>(words * 2 < got ? words * 2 : got);
    if (digits) {
        start = Be16(file + 298) * 2;
        end = Be16(file + 302) * 2;
        if (end <= start || end > got)
            return -1;
    }
    uint16_t codec = 0;
    // The digit mark itself puts a 1 in byte 41, so without the digits test every ring with digit
    // tones would be taken for G.729.
    if (!digits && (file[40] != 0 || file[41] != 0 || file[42] != 0))
        codec = 18;

    Locked lock;
    unsigned char *buf = kRingBuf[ring - 1];
    std::memcpy(buf, file, got);
    // Clears what a longer previous ring left behind the new data.
    std::memset(buf + got, 0, cap - got);
    // Must come before PhoneGetDigitToneInfo. The new file may have no digit tones or fewer of
    // them, and old entries would then point at unrelated bytes in the same buffer.
    if (ReportCallId_RingIndex == static_cast<int>(ToneId)) {
        // The digit tones lived in this ring's old data.
        for (unsigned k = 0; k < 10; ++k)
            Unload(k);
        ReportCallId_RingIndex = 0;
    }
    ToneInfoStruct &e = MSToneInfo[ToneId];
    Unload(ToneId);
    Describe(e, buf + start, end - start, codec);
    if (digits) {
        PhoneGetDigitToneInfo(buf, got);
        ReportCallId_RingIndex = static_cast<int>(ToneId);
    }
    zv_printf("MS: ToneId %d Load OK\n", ToneId);
    if (static_cast<int>(ring) > MaxLoadedRingIndex)
        MaxLoadedRingIndex = static_cast<int>(ring);
    return 0;
}

// Hands out the live buffer, whose bytes change when the ring is reloaded. Null for a number
// outside 1 to 8.
const unsigned char *MSRingBuffer(unsigned RingId)
{
    return RingId >= 1 && RingId <= MS_RING_FILES ? kRingBuf[RingId - 1] : nullptr;
}

int GetToneSubFileInfo(unsigned char *store)
{
    if (store == nullptr || store[0] != 0 || store[1] == 0)
        return -1;
    int size = store[1];
    int n = 0;
    for (int i = 0; i < 90; ++i) {
        unsigned start = store[32 + i], end = store[33 + i];
        if (start == 0 || end == 0 || end <= start)
            break;
        if (static_cast<int>(end - start) > size - 496) {
            n = -1;
            break;
        }
        Describe(MSToneInfo[i], store + start, end - start, 4);
        ++n;
    }
    if (n < 6) {
        for (int i = 0; i < 90; ++i)
            Unload(static_cast<unsigned>(i));
        return -1;
    }
    return n;
}

// Works in three stages: table and prompts under the lock, ring files without holding it across
// the reads, then the player lists. MSToneInitStatus stays 0 until the end, so no request or scan
// touches the lists while they are rebuilt. Rings come after prompts because their digit tones
// take over ids 0 to 9.
int MSToneLibInit()
{
    {
        Locked lock;
        MSToneInitStatus = 0;
        for (unsigned i = 0; i < MS_TONE_IDS; ++i)
            Unload(i);
        MaxLoadedRingIndex = 0;
        ReportCallId_RingIndex = 0;
        bool prompts = IsPhone != 1 || DeviceType == DEVICE_TYPE_RING_LED_PHONE_A ||
                       DeviceType == DEVICE_TYPE_RING_LED_PHONE_B ||
                       DeviceType == DEVICE_TYPE_COMPACT_PHONE_A ||
                       DeviceType == DEVICE_TYPE_AUTO_ANSWER_PHONE;
        ToneDataPtr = nullptr;
        TotalToneNums = 0;
        // No store (address 0) means no prompts, not a broken library.
        if (unsigned addr = prompts ? GetIVRToneFlashAddr() : 0) {
            ToneDataPtr = reinterpret_cast<unsigned char *>(static_cast<uintptr_t>(addr));
            TotalToneNums = GetToneSubFileInfo(ToneDataPtr);
            if (TotalToneNums < 0) {
                TotalToneNums = 0;
                return -1;
            }
        }
        if (IsPhone == 1)
            for (unsigned char *b : kRingBuf)
                std::memset(b, 0,
                            b == ring1_ptr || b == ring2_ptr || b == ring3_ptr ? kSmallRing : kLargeRing);
    }
    if (IsPhone == 1)
        for (unsigned id = MS_RING_FIRST_ID; id < MS_RING_FIRST_ID + MS_RING_FILES; ++id)
            GetRingToneInfo(id);
    Locked lock;
    MSlstInit(&MSToneIdleList);
    MSlstInit(&MSTonePlayList);
    for (MSToneNodeStruct &n : MSToneNode) {
        n.TermPtr = nullptr;
        MSlstAdd(&MSToneIdleList, &n.node);
    }
    MSToneInitStatus = 1;
    return 0;
}

void MSUpdateRingToneInfo(unsigned RingId)
{
    if (RingId >= 1 && RingId <= MS_RING_FILES)
        GetRingToneInfo(RingId + MS_RING_FIRST_ID - 1);
}

int MSGetMaxLoadedRingIndex()
{
    return MaxLoadedRingIndex;
}

// At 20 ms a step, 1600 bytes of PCMU are 10 steps and give 200. An unknown or unloaded sound
// gives -1.
int MSToneTimeLen(unsigned ToneIndex)
{
    if (ToneIndex >= MS_TONE_IDS || MSToneInfo[ToneIndex].ToneLoadInfo != 1)
        return -1;
    return MSToneInfo[ToneIndex].Packets * 20;
}

// ---- playback -------------------------------------------------------------

int StartToneTermObj(MSTermStruct *t)
{
    if (t == nullptr)
        return -1;
    NODE *n = MSlstGet(&MSToneIdleList);
    if (n == nullptr)
        return -1;
    MSToneAttrStruct &a = t->MSToneAttr;
    MSlstInit(&a.CombineList);
    int k = 0;
    for (uint16_t id : a.PlayReq.audioId) {
        // Ids 1..99 and 0xFFFF for id 0; the table has no id 100.
        if (id == 0 || (id != 0xFFFF && id >= MS_TONE_IDS))
            break;
        ToneInfoStruct *s = &MSToneInfo[id == 0xFFFF ? 0 : id];
        if (s->ToneLoadInfo != 1)
            break;
        CombineStruct &c = a.Combine[k++];
        c = CombineStruct{};
        c.ToneInfoPtr = s;
        MSlstAdd(&a.CombineList, &c.node);
    }
    // Nothing playable was found, so the player taken above goes back; otherwise each such request
    // would use up one of the pool.
    if (k == 0) {
        MSlstAdd(&MSToneIdleList, n);
        return -1;
    }
    // The cast relies on node being the first member of MSToneNodeStruct, as do the other casts
    // from list nodes here.
    auto *node = reinterpret_cast<MSToneNodeStruct *>(n);
    node->TermPtr = t;
    a.ToneNodePtr = node;
    a.PlayInfo = PlayInfoStruct{};
    a.PlayFlag = kPlaying;
    MSlstAdd(&MSTonePlayList, n);
    return 0;
}

// Gives the player back and makes the termination ready for a new request. Returns -1 when it has
// no player, which is also the case after a sound has used up its repetitions.
int ResetToneTermObj(MSTermStruct *t)
{
    if (t == nullptr)
        return -1;
    MSToneAttrStruct &a = t->MSToneAttr;
    MSToneNodeStruct *n = a.ToneNodePtr;
    if (n == nullptr || n->TermPtr != t)
        return -1;
    a.PlayFlag = 0;
    MSlstDelete(&MSTonePlayList, &n->node);
    n->TermPtr = nullptr;
    MSlstAdd(&MSToneIdleList, &n->node);
    a.ToneNodePtr = nullptr;
    // Wipes the running request too, so TermPlayTone must not go on using its PlayReq after this
    // call.
    a.PlayReq = PLAYTONE{};
    a.PlayInfo = PlayInfoStruct{};
    MSlstInit(&a.CombineList);
    a.Combine[0] = CombineStruct{};
    return 0;
}

void MSPlayToneCallBack(const PLAYTONE *req, PLAYTONEACK *ack)
{
    if (req == nullptr || ack == nullptr)
        return;
    Locked lock;
    // Refused until proven otherwise: each early return below leaves this result.
    ack->Result = 1;
    ack->Cookie = req->Cookie;
    ack->Transaction = req->Transaction;
    // A request needs a time limit or a repetition count. Zero in both is refused, so a count of 0
    // reaches TermPlayTone only together with a time limit.
    if (MSToneInitStatus != 1 || req->audioId[0] == 0 || (req->playTime == 0 && req->times == 0))
        return;
    MSTermStruct *t = MSTid2TermObj(req->tid);
    if (t == nullptr || t->MSToneAttr.PlayFlag != 0)
        return;
    // A refused request leaves the termination as it was.
    MSToneAttrStruct saved = t->MSToneAttr;
    MSToneAttrStruct &a = t->MSToneAttr;
    a.Direct = req->Direct;
    a.SendCodecType = req->SendCodecType;
    a.PlayReq = *req;
    if (StartToneTermObj(t) != 0) {
        a = saved;
        return;
    }
    // Replaces the function bits instead of adding one, so voice or conference stops for as long
    // as the tone plays. SaveFunction is left to the caller.
    t->Function = MS_FUNC_TONE;
    t->State = 5;
    ack->Result = 0;
}

void MSStopToneCallBack(const PLAYTONE *req, PLAYTONEACK *ack)
{
    if (req == nullptr || ack == nullptr)
        return;
    Locked lock;
    ack->Cookie = req->Cookie;
    ack->Transaction = req->Transaction;
    ack->Result = ResetToneTermObj(MSTid2TermObj(req->tid)) == 0 ? 0 : 1;
}

// Plays the sequence once on the local side.
int MSReqPlayCfgTone(uint32_t tid, const uint16_t *ids)
{
    return PlayOnce(tid, ids, 1);
}

// Repeats the sequence 255 times, a large but finite count, since only 0xFFFF is endless.
int MSReqPlayRingTone(uint32_t tid, const uint16_t *ids)
{
    zv_printf("MS: tid %d Req Play RingTone\n", tid);
    return PlayOnce(tid, ids, 255);
}

int MSReqStopCfgTone(uint32_t tid)
{
    Locked lock;
    MSTermStruct *t = MSTid2TermObj(tid);
    if (t == nullptr)
        return -1;
    PLAYTONE req{};
    req.tid = tid;
    PLAYTONEACK ack{};
    MSStopToneCallBack(&req, &ack);
    // A sound that ended by itself released its player already; the
    // termination still goes back to what it did before.
    if (ack.Result == 0 || t->Function == MS_FUNC_TONE)
        t->Function = t->SaveFunction;
    return ack.Result == 0 ? 0 : -1;
}

int MSReqStopRingTone(uint32_t tid)
{
    zv_printf("MS: tid %d Req Stop RingTone\n", tid);
    return tid == 0 ? -1 : MSReqStopCfgTone(tid);
}

// Stops the tone on the first line of the channel and restores its function whether or not a
// player was still attached. Decoded blocks that wait are dropped last, after nothing can add
// more.
int MSReqStopCfgTone2Net(unsigned Chn)
{
    Locked lock;
    if (Chn < MS_MAX_CHN)
        if (MSTermStruct *t = MSTerm[Chn * MS_MAX_LINE]) {
            ResetToneTermObj(t);
            t->Function = t->SaveFunction;
        }
    MSDspClearInToneList(Chn);
    zv_printf("MS: Chn %d Stop Tone2Net\n", Chn);
    return 0;
}

// One scan step for one player. Besides the pacing, some calls only normalise a value
// (repetitions, time limit, sequence position) and return, so the sound itself starts on a later
// call.
void TermPlayTone(MSTermStruct *t)
{
    MSToneAttrStruct &a = t->MSToneAttr;
    PLAYTONE &r = a.PlayReq;
    if (a.PlayFlag == 0 || a.PlayFlag == kDone || a.PlayInfo.PlayingGuage == kFinished)
        return;
    if (r.times == 0) {
        r.times = kNoLimit;
        return;
    }
    int count = MSlstCount(&a.CombineList);
    if (count == 0)
        return;
    if (a.PlayInfo.CombineNo >= count) {
        a.PlayInfo.CombineNo = 0;
        return;
    }
    CombineStruct &c = a.Combine[a.PlayInfo.CombineNo];
    const ToneInfoStruct *s = c.ToneInfoPtr;
    if (a.Direct == 1)
        SendWaiting(t);
    bool g723 = s->CodecType == 4;
    // With a 10 ms tick this gives a step every 20 ms, or every 30 ms for G.723, matching the time
    // added below.
    if (g_pace % (g723 ? 3 : 2) != 0)
        return;
    a.PlayInfo.PlayingTime += g723 ? 30 : 20;
    if (r.playTime < 20) {
        r.playTime = kNoLimit;
        return;
    }
    // Tested before the step is played: with a limit of 50 the time reads 20, 40, then 60, so two
    // steps play and the third ends the sound. Unlike the end of the repetitions, this keeps the
    // player attached, and new requests are refused until a stop request arrives.
    if (r.playTime != kNoLimit && r.playTime < a.PlayInfo.PlayingTime) {
        Finish(a);
        return;
    }
    // A sound reloaded shorter (or unloaded) under a player ends where its data ends.
    if (s->ToneLoadInfo == 1 && s->ToneCache != nullptr && c.PlayingOffset < s->FileLen &&
        c.PlayingPos < s->Packets) {
        unsigned char step[160];
        size_t size = IsPcm(s->CodecType) ? 160 : 40;
        Chunk(s, c, step, size);
        if (a.Direct == 0)
            MSDspRevRtpPacket(t->PhyChn, step, s->CodecType, g723 ? 3 : 2, 1, static_cast<int>(size));
        else if (a.Direct == 1)
            ToNetwork(t, s->CodecType, step);
        if (++c.PlayingPos < s->Packets) {
            c.PlayingOffset += IsPcm(s->CodecType) ? 160 : 10;
            return;
        }
    }
    // Rewinds this sound for the next repetition. A sound that was unloaded or shortened also
    // lands here and passes its turn to the next.
    c.PlayingPos = 0;
    c.PlayingOffset = 0;
    if (++a.PlayInfo.CombineNo < count)
        return;
    a.PlayInfo.CombineNo = 0;
    if (r.times == kNoLimit)
        return;
    // Counts complete runs of the sequence: ids {3, 7} with 2 repetitions play 3, 7, 3, 7, and the
    // count reaches 2 after the second 7.
    if (++a.PlayInfo.PlayingTimes >= r.times) {
        Finish(a);
        ResetToneTermObj(t);
    }
}

void MSScanPlayTone()
{
    if (MSToneInitStatus != 1 || MSlstCount(&MSTonePlayList) == 0)
        return;
    ++g_pace;
    for (NODE *n = MSlstFirst(&MSTonePlayList); n != nullptr;) {
        // Fetched before the step, because TermPlayTone may move this player to the idle list and
        // its link would then lead into that list.
        NODE *next = MSlstNext(n);
        MSTermStruct *t = reinterpret_cast<MSToneNodeStruct *>(n)->TermPtr;
        // A player whose termination has lost the tone bit stays on the list but stands still,
        // keeping its position.
        if (t != nullptr && (t->Function & MS_FUNC_TONE))
            TermPlayTone(t);
        n = next;
    }
}

// Leaves the idle list empty and the status 0, so nothing can play until MSToneLibInit runs again.
void MSToneResetForTest()
{
    Locked lock;
    for (unsigned i = 0; i < MS_TONE_IDS; ++i)
        Unload(i);
    MaxLoadedRingIndex = 0;
    ReportCallId_RingIndex = 0;
    ToneDataPtr = nullptr;
    TotalToneNums = 0;
    MSToneInitStatus = 0;
    MSlstInit(&MSToneIdleList);
    MSlstInit(&MSTonePlayList);
    g_pace = 0;
}
