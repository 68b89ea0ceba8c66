// Terminations: start-up and the verbs of call control and the SIP user
// agent.
#include "MS/ms_term.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "BSP/board_audio.h"
#include "Cfg/CfgAccess.h"
#include "Cfg/cfg_account.h"
#include "Cfg/cfg_network.h"
#include "Global/build_profile.h"
#include "RTOS/midware/wyxudp.h"
#include "RTOS/midware/log/zv_log.h"
#include "RTOS/oss/vos/vos_task.h"

// The tables below are indexed by chn * MS_MAX_LINE + line. The stride is the compiled maximum,
// not LineNums, so an index doesn't move when fewer lines are configured.
MSTermStruct MSTermBuf[MS_MAX_CHN * MS_MAX_LINE];
MSTermStruct *ChnPort2TermTable[MS_MAX_CHN * MS_MAX_LINE];
MSTermStruct *MSTerm[MS_MAX_CHN * MS_MAX_LINE];
LIST MSTermIdleList[MS_MAX_CHN];
uint16_t HookStartUdpPort[MS_MAX_CHN];
uint16_t HookEndUdpPort[MS_MAX_CHN];
MEDIA_INFO DefaultMedia;
MSHooks gMSHooks{};
HOOK_TABLE_REPORT(gMSHooks);

namespace
{

// The lock is recursive: verbs called by a lock holder just nest.
struct Locked {
    // Taken at the top of a verb, this releases the lock on every return path.
    Locked() { taskLock(); }
    ~Locked() { taskUnlock(); }
};

// Tests the configured count and the array bound, so a channel that passes may index the tables.
// MSTermLibInit also uses it as its loop condition.
bool IsChannel(unsigned chn)
{
    return chn < PhyChnNums && chn < MS_MAX_CHN;
}
unsigned Lines()
{
    return LineNums < MS_MAX_LINE ? LineNums : MS_MAX_LINE;
}

// Called before each use of the range, so that a base port changed in the configuration takes
// effect without a restart.
void RefreshPortRange(unsigned chn)
{
    HookStartUdpPort[chn] = static_cast<uint16_t>(CfgGetMSBasePort(chn));
    HookEndUdpPort[chn] = static_cast<uint16_t>(CfgGetMSEndPort(chn));
}

NODE_INFO NodeOf(const MSTermStruct *t, uint32_t ip, unsigned port)
{
    NODE_INFO n{};
    n.SrcIpAddr = ip;
    n.SrcPort = static_cast<uint16_t>(port);
    n.Event = UDP_EVENT_RTP;
    n.Pno = 0xFFFF;
    n.bNetLayerID = 1;
    n.NetId = (static_cast<uint32_t>(t->PhyChn) + 1) << 16 | static_cast<uint32_t>(t->TermIndex);
    return n;
}

// Writes two bytes more than it reads: dst needs SRTP_MASTER_LEN + 2 bytes, src only
// SRTP_MASTER_LEN.
void SetKey(uint8_t *dst, const uint8_t *src)
{
    std::memcpy(dst, src, SRTP_MASTER_LEN);
    dst[SRTP_MASTER_LEN] = dst[SRTP_MASTER_LEN + 1] = 0;
}

// getrandom may return fewer bytes than asked or be interrupted by a signal, so the loop goes on
// until n bytes are there. After false, out may be partly filled and must not be used.
bool RandomBytes(uint8_t *out, size_t n)
{
    size_t got = 0;
    while (got < n) {
        ssize_t r = getrandom(out + got, n - got, 0);
        if (r > 0)
            got += static_cast<size_t>(r);
        else if (r < 0 && errno != EINTR)
            return false;
    }
    return true;
}

// Port 0 means that no peer is known yet, and the flag records that.
void TakePeer(MSTermStruct *t, uint32_t ip, uint16_t port)
{
    t->RemoteIP = ip;
    t->RemotePort = port;
    t->HasAddPortFlag = port != 0 ? 1 : 0;
}

} // namespace

void MSDTMFTermObjInit(MSTermStruct *t)
{
    if (t == nullptr)
        return;
    std::memset(&t->MSDTMFAttr, 0, sizeof t->MSDTMFAttr);
    t->MSDTMFAttr.CurSendDigit = 65535;
}

// Puts all nodes of both pools on the idle lists. The heads are reset without unlinking anything,
// so no other task may be using a frame while this runs.
int IniTermJittList(MSTermStruct *t)
{
    if (t == nullptr || t->JittInBufPtr == nullptr || t->JittOutBufPtr == nullptr)
        return -1;
    MSlstInit(&t->JittInIdleList);
    MSlstInit(&t->JittInBusyList);
    MSlstInit(&t->JittOutIdleList);
    MSlstInit(&t->JittOutBusyList);
    for (int i = 0; i < MS_POOL_NODES; ++i) {
        MSlstAdd(&t->JittInIdleList, &t->JittInBufPtr[i].node);
        MSlstAdd(&t->JittOutIdleList, &t->JittOutBufPtr[i].node);
    }
    return 0;
}

int InitTermUdp(MSTermStruct *t, uint32_t LocalIP, unsigned Port)
{
    NODE_INFO n = NodeOf(t, LocalIP, Port);
    // CreateUdpSocket reports failure as 0; UdpPos then keeps its earlier value.
    int pos = CreateUdpSocket(&n);
    if (pos == 0) {
        zv_printf("MSTerm Port %d, Creat UDP Socket Fail!!!\n", Port);
        return -1;
    }
    t->UdpPos = pos;
    return 0;
}

// Builds one termination from nothing. A socket that can't be made is only logged and leaves
// UdpPos at -1, while a missing frame pool fails the start.
int IniNode(unsigned PhyChn, unsigned TermIndex, unsigned Port, MSTermStruct *t)
{
    // The frame pools live for the process; a second start keeps them.
    JitterNodeStruct *in = t->JittInBufPtr, *out = t->JittOutBufPtr;
    if (in == nullptr)
        in = static_cast<JitterNodeStruct *>(std::calloc(MS_POOL_NODES, sizeof(JitterNodeStruct)));
    if (out == nullptr)
        out = static_cast<JitterNodeStruct *>(std::calloc(MS_POOL_NODES, sizeof(JitterNodeStruct)));
    // Clears the pool pointers as well, which is why they were saved above and are put back below,
    // even when one is null, so that a later start can reuse the other.
    std::memset(t, 0, sizeof *t);
    t->Self = t;
    t->TermIndex = static_cast<int>(TermIndex);
    t->PhyChn = static_cast<uint16_t>(PhyChn);
    t->DspChn = static_cast<uint16_t>(PhyChnNums * TermIndex + PhyChn);
    // Channel in the upper half, local port in the lower: channel 1 with port 10002 gives 0x12712.
    // MSTid2TermObj takes it apart again.
    t->Tid = static_cast<uint32_t>(PhyChn) << 16 | (Port & 0xFFFF);
    // On a phone with several accounts each line belongs to an account; otherwise the channel
    // does.
    t->aid = IsPhone == 1 && AidNums > 1 ? static_cast<int>(TermIndex) : static_cast<int>(PhyChn);
    t->LocalIP = GetAccountWanIP(t->aid);
    t->LocalPort = static_cast<uint16_t>(Port);
    t->LocalSSRC = Port & 0xFFFF;
    t->CodecType = DefaultMedia.CodecType;
    t->PacketInterval = DefaultMedia.Interval;
    t->Direct = 3;
    t->RecFlashTimes = 3;
    t->UdpPos = -1;
    MSlstInit(&t->Context);
    MSlstInit(&t->NetInUdpList);
    NODE_INFO n = NodeOf(t, t->LocalIP, Port);
    int pos = CreateUdpSocket(&n);
    if (pos == 0)
        zv_printf("MSTerm Chn %d Port %d, Creat UDP Socket Fail!!!\n", PhyChn, Port);
    else
        t->UdpPos = pos;
    t->JittInBufPtr = in;
    t->JittOutBufPtr = out;
    if (in == nullptr || out == nullptr) {
        zv_printf("MSIniNode: NULL==JittInBufPtr||NULL==JittOutBufPtr!\n");
        return -1;
    }
    if (IniTermJittList(t) == 0)
        zv_printf("MSTerm Ini JittList OK: Chn %d, TermIdex %d\n", PhyChn, TermIndex);
    else
        zv_printf("MSTerm Ini JittList Fail: Chn %d, TermIdex %d\n", PhyChn, TermIndex);
    MSDspObjInit(t);
    t->MSConfAttr.Group = 65535;
    if (gMSHooks.MSConfTermObjInit)
        gMSHooks.MSConfTermObjInit(t);
    MSDTMFTermObjInit(t);
    // These point into the object itself, so a byte copy of a termination would still use the keys
    // of the original.
    t->key_sender = t->key_buf[0];
    t->key_rcvr = t->key_buf[1];
    t->is_srtp = 0;
    t->profile = srtp_profile_aes128_cm_sha1_80;
    return 0;
}

// Sets the defaults first because IniNode copies them, then fills the tables and idle lists, and
// starts the DSP, tone and conference parts last.
int MSTermLibInit()
{
    std::memset(&DefaultMedia, 0, sizeof DefaultMedia);
    DefaultMedia.CodecType = 0;
    DefaultMedia.Interval = 2;
    int result = 0;
    for (unsigned chn = 0; IsChannel(chn); ++chn) {
        MSlstInit(&MSTermIdleList[chn]);
        RefreshPortRange(chn);
        for (unsigned line = 0; line < Lines(); ++line) {
            unsigned idx = chn * MS_MAX_LINE + line;
            MSTermStruct *t = &MSTermBuf[idx];
            if (IniNode(chn, line, HookStartUdpPort[chn] + 2 * line, t) != 0) {
                zv_printf("MSTerm Ini Node Fail: Chn %d, TermIdex %d\n", chn, line);
                result = -1;
                // A failed line ends its channel: this line and those after it get neither a table
                // entry nor a place on the idle list. The other channels still start, but the
                // result stays -1.
                break;
            }
            ChnPort2TermTable[idx] = MSTerm[idx] = t;
            zv_printf("MSTerm Ini Node OK: Chn %d, TermIdex %d\n", chn, line);
            MSlstAdd(&MSTermIdleList[chn], &t->node);
        }
    }
    zv_printf("MSDspLibIni ... \n");
    MSDspLibIni();
    zv_printf("MSToneLibInit ... \n");
    if (gMSHooks.MSToneLibInit)
        gMSHooks.MSToneLibInit();
    zv_printf("MSConfLibInit ... \n");
    if (gMSHooks.MSConfLibInit)
        gMSHooks.MSConfLibInit();
    return result;
}

MSTermStruct *MSTid2TermObj(uint32_t Tid)
{
    unsigned chn = (Tid >> 16) & 0x3F;
    if (!IsChannel(chn))
        return nullptr;
    RefreshPortRange(chn);
    unsigned port = Tid & 0xFFFF;
    unsigned start = HookStartUdpPort[chn];
    // The unsigned subtraction is sound only because port < start is tested before it.
    if (port < start || port > HookEndUdpPort[chn] || port - start >= 65)
        return nullptr;
    unsigned line = (port - start) / 2;
    if (line >= MS_MAX_LINE)
        return nullptr;
    MSTermStruct *t = MSTerm[chn * MS_MAX_LINE + line];
    // The division by two would accept odd ports and the mask drops high channel bits; comparing
    // the whole id and port rejects both. It also rejects an id from before a change of base port,
    // until MSTermIdGet renews it.
    if (t == nullptr || t->Tid != Tid || t->LocalPort != port || t->PhyChn != chn)
        return nullptr;
    return t;
}

// Takes a termination off the channel's idle list, resets its counters and hands back its id. An
// unknown channel or an empty list leaves Result 1 and tid 0.
void MSAddTermCallBack(const MSAddTermStruct *req, MSAddTermAckStruct *ack)
{
    if (req == nullptr || ack == nullptr)
        return;
    Locked lock;
    ack->Result = 1;
    ack->tid = 0;
    unsigned chn = req->PhyInfo.Chn;
    if (!IsChannel(chn))
        return;
    NODE *n = MSlstGet(&MSTermIdleList[chn]);
    if (n == nullptr)
        return;
    // The list hands out the node, so node must stay the first member of MSTermStruct for this
    // cast to hold.
    MSTermStruct *t = reinterpret_cast<MSTermStruct *>(n);
    t->Self = t;
    t->DomainFlag = req->DomainFlag;
    t->State = 2;
    // The address comes as two 16-bit halves, high one first, then the port: 0xC0A8 and 0x0105
    // make 192.168.1.5.
    TakePeer(t, static_cast<uint32_t>(req->AudioAttr[0]) << 16 | req->AudioAttr[1], req->AudioAttr[2]);
    t->dwRecPackets = t->dwSendPackets = 0;
    t->RevSeqNum = 0;
    t->HasRecFlag = 0;
    t->RecFlashTimes = 3;
    t->Cookie = req->Cookie;
    std::memcpy(t->AudioAttr, req->AudioAttr, sizeof t->AudioAttr);
    ack->Result = 0;
    ack->tid = t->Tid;
}

MSTermStruct *RFC2833Chn2TermObj(unsigned Chn_2833)
{
    // At least 1, so that the division below can't be by zero when no lines are configured.
    unsigned lines = Lines() != 0 ? Lines() : 1;
    unsigned chn = Chn_2833 / lines, line = Chn_2833 % lines;
    if (chn >= MS_MAX_CHN)
        return nullptr;
    MSTermStruct *t = MSTerm[chn * MS_MAX_LINE + line];
    if (t == nullptr || static_cast<unsigned>(t->TermIndex) != Chn_2833 / lines) {
        zv_printf("RFC2833Chn2TermObj: TermPtr->TermIndex != Chn \n");
        return nullptr;
    }
    return t;
}

// Works out the id from the current base port and also writes it into the termination, so it is
// more than a getter: without that, MSTid2TermObj would refuse the id after a port change. 0 means
// a bad channel or line.
uint32_t MSTermIdGet(unsigned Chn, unsigned Line)
{
    Locked lock;
    if (!IsChannel(Chn) || Line >= Lines())
        return 0;
    RefreshPortRange(Chn);
    MSTermStruct *t = MSTerm[Chn * MS_MAX_LINE + Line];
    uint16_t port = static_cast<uint16_t>(HookStartUdpPort[Chn] + 2 * Line);
    uint32_t tid = static_cast<uint32_t>(Chn) << 16 | port;
    if (t != nullptr) {
        t->Tid = tid;
        t->LocalPort = port;
        // The SSRC follows the port; when it changes, the next MSSRtpCreate makes new contexts.
        t->LocalSSRC = port;
    }
    return tid;
}

void MSModifyTermCallBack(const MSModifyTermStruct *req, MSModifyTermAckStruct *ack)
{
    if (req == nullptr || ack == nullptr)
        return;
    Locked lock;
    MSTermStruct *t = MSTid2TermObj(req->tid);
    if (t == nullptr) {
        ack->Result = 1;
        return;
    }
    t->State = 3;
    t->HasAddPortFlag = t->RemotePort != 0 ? 1 : 0;
    t->RemoteIP = req->RemoteIP;
    t->RemotePort = req->RemotePort;
    ack->Result = 0;
}

// Fills in what the local side offers to the peer. Besides reading, it refreshes the account, the
// SRTP switch and the local address of the termination.
int MSTermGetLocalMediaInfo(uint32_t TermId, MEDIA_INFO *m, int PhoneAid)
{
    if (TermId == 0)
        return -1;
    // The SIP process calls this without the lock; a torn key breaks a call.
    Locked lock;
    MSTermStruct *t = MSTid2TermObj(TermId);
    if (t == nullptr) {
        zv_printf("GetLocalMediaInfo: TermId %d, TermObjPtr is NULL!!!\n", TermId);
        return -1;
    }
    if (t->DspChn >= MS_DSP_CHANNELS) {
        zv_printf("GetLocalMediaInfo: TermObj.DspChn > %d\n", 16);
        return -1;
    }
    if (m == nullptr) {
        zv_printf("GetLocalMediaInfo: MInfoPtr is NULL!!!\n");
        return -1;
    }
    // The lines aren't tied to one account here, so the caller's account decides the address, SRTP
    // mode and NAT settings used below.
    if (IsPhone == 1 && AidNums > 1)
        t->aid = PhoneAid;
    if (CfgGetSRtpMode(t->aid) == 0)
        t->is_srtp = 0;
    t->LocalIP = GetAccountWanIP(t->aid);
    m->wMediaIP = t->LocalIP;
    m->MediaPort = t->LocalPort;
    m->Interval = t->PacketInterval;
    m->CodecType = t->CodecType;
    m->AudioType = t->AudioType;
    m->Direct = t->Direct;
    m->is_srtp = t->is_srtp;
    m->profile = t->profile;
    std::memcpy(m->key_sender, t->key_sender, SRTP_MASTER_LEN);
    std::memcpy(m->key_rcvr, t->key_rcvr, SRTP_MASTER_LEN);
    int natAid = IsPhone == 1 ? t->aid : t->PhyChn;
    // Without STUN (type 1) a configured NAT address replaces the local one and the port stays.
    // With STUN both parts come from MSTermKeepStunTraversal, and only if both are set; otherwise
    // the local pair stands.
    if (CfgGetNATTraversalType(t->aid) != 1) {
        if (uint32_t nat = CfgGetUseNATIP(natAid))
            m->wMediaIP = nat;
    } else if (t->StunIP != 0 && t->StunPort != 0) {
        m->wMediaIP = t->StunIP;
        m->MediaPort = t->StunPort;
    }
    return 0;
}

int MSTermSetLocalMediaInfo(uint32_t TermId, const MEDIA_INFO *m)
{
    Locked lock;
    MSTermStruct *t = MSTid2TermObj(TermId);
    if (t == nullptr || m == nullptr)
        return -1;
    t->RemoteIP = m->wMediaIP;
    t->RemotePort = m->MediaPort;
    t->PacketInterval = m->Interval;
    t->CodecType = m->CodecType;
    t->AudioType = m->AudioType;
    t->is_srtp = m->is_srtp;
    t->profile = static_cast<srtp_profile_t>(m->profile);
    // Only the receiving key comes from the peer's media; key_sender stays the one made by
    // MSCreateNewSrtpKey.
    SetKey(t->key_rcvr, m->key_rcvr);
    // The direction is given from the other side, so the one-way values swap: 1 becomes 2 and 2
    // becomes 1. Anything else becomes 3.
    t->Direct = m->Direct == 1 ? 2 : m->Direct == 2 ? 1 : 3;
    return 0;
}

// Resets codec, interval and direction only; peer address and SRTP state stay as they are.
int MSTermSetDefaultMedia(uint32_t TermId)
{
    Locked lock;
    MSTermStruct *t = MSTid2TermObj(TermId);
    if (t == nullptr)
        return -1;
    t->PacketInterval = DefaultMedia.Interval;
    t->CodecType = DefaultMedia.CodecType;
    t->AudioType = 0;
    t->Direct = 3;
    return 0;
}

// Makes a new sending key. The live context isn't touched: MSSRtpCreate notices the changed key
// and rebuilds the sender. With SRTP off in the configuration this clears is_srtp and still
// returns 0.
int MSCreateNewSrtpKey(uint32_t TermId)
{
    Locked lock;
    MSTermStruct *t = MSTid2TermObj(TermId);
    if (t == nullptr)
        return -1;
    if (CfgGetSRtpMode(t->aid) == 0) {
        t->is_srtp = 0;
        return 0;
    }
    // Key and salt are 30 random bytes (the SDP carries their Base64); a
    // generator that fails leaves the old key rather than a guessable one.
    uint8_t key[SRTP_MASTER_LEN];
    if (!RandomBytes(key, sizeof key))
        return -1;
    SetKey(t->key_sender, key);
    // A plain memset of a local that is not read again could be optimised away, leaving the key on
    // the stack.
    explicit_bzero(key, sizeof key);
    t->profile = srtp_profile_aes128_cm_sha1_80;
    t->is_srtp = 1;
    return 0;
}

// Joins a termination to the DSP channel of its own PhyChn; Chn is only checked for range.
int MSTermReqConnectDsp(unsigned Chn, uint32_t TermId, const MEDIA_INFO *m)
{
    Locked lock;
    MSTermStruct *t = MSTid2TermObj(TermId);
    if (t == nullptr || m == nullptr || !IsChannel(Chn & 0xFFFF) || t->DspChn >= MS_DSP_CHANNELS)
        return -1;
    t->State = 5;
    t->Function |= MS_FUNC_VOICE;
    TakePeer(t, m->wMediaIP, m->MediaPort);
    t->PacketInterval = m->Interval;
    t->CodecType = m->CodecType;
    t->AudioType = m->AudioType;
    t->is_srtp = m->is_srtp;
    t->profile = static_cast<srtp_profile_t>(m->profile);
    SetKey(t->key_rcvr, m->key_rcvr);
    DspChnST *c = GetDspChnObj(t->PhyChn);
    // The termination is attached before the channel is activated, so the DSP side finds it in
    // place.
    c->CurTermPtr = t;
    MSDspChnActive(t->PhyChn);
    if (IsPhone == 1) {
        // Codec 9 is G.722, which samples at 16 kHz unless G722_use_8K is 1. For the rest the
        // codec returns to 8 kHz, and only if it isn't there already.
        if (m->CodecType == 9 && G722_use_8K != 1)
            SetCodec_16KHz();
        else if (CodecSamples != 8000)
            SetCodec_8KHz();
    }
    return 0;
}

// Clears the voice bit and the peer address; other bits in Function stay set.
int MSTermReqDisConnectDsp(uint32_t TermId)
{
    Locked lock;
    MSTermStruct *t = MSTid2TermObj(TermId);
    if (t == nullptr)
        return -1;
    t->Function &= ~MS_FUNC_VOICE;
    t->RemoteIP = 0;
    t->RemotePort = 0;
    DspChnST *c = GetDspChnObj(t->PhyChn);
    // Another line may have connected to this channel meanwhile; its termination must not be
    // detached here.
    if (c != nullptr && c->CurTermPtr == t)
        c->CurTermPtr = nullptr;
    return 0;
}
