/*
 * Feeds the media dispatcher scripted detector results: tests queue entries per channel, and each
 * detector call takes one from the front, so one entry stands for one block. G.711 is really coded
 * and decoded, and each command the dispatcher completes is added to a text log. The queues, the
 * caller-ID message and the log are shared under g_mu. EngineDoubleInstall makes all this
 * reachable through gMediaEngine; EngineDoubleRemove puts the absent engines back first and then
 * empties the state.
 */
#include "Media/engine_double.h"

#include <cstdio>
#include <cstring>
#include <deque>
#include <vector>
#include <mutex>

#include "Media/media_if.h"
#include "RTOS/midware/log/zv_log.h"

namespace
{

struct Verdict {
    int duration;
    int event;
};

std::mutex g_mu;
std::string g_log;
bool g_print = false;
std::deque<Verdict> g_dtmf[MEDIA_ENGINE_CHANNELS];
std::deque<int> g_tone[MEDIA_ENGINE_CHANNELS];
std::deque<int> g_conv[MEDIA_ENGINE_CHANNELS];
std::vector<unsigned short> g_cid;

bool Valid(int chn)
{
    return chn >= 0 && chn < MEDIA_ENGINE_CHANNELS;
}

// The caller must hold g_mu: g_log and g_print are used here without locking, and a std::mutex
// cannot be locked twice by one thread.
void Log(const char *line)
{
    g_log += line;
    if (g_print)
        zv_printf("%s", line);
}

int Compress(int, const short *pcm, unsigned char *out, int samples, int law)
{
    for (int i = 0; i < samples; ++i)
        out[i] = law == 8 ? EngineDoubleLinearToAlaw(pcm[i]) : EngineDoubleLinearToUlaw(pcm[i]);
    return samples;
}

int Expand(int, const unsigned char *in, short *pcm, int len, int law)
{
    for (int i = 0; i < len; ++i)
        pcm[i] = law == 8 ? EngineDoubleAlawToLinear(in[i]) : EngineDoubleUlawToLinear(in[i]);
    return len;
}

// An empty queue leaves duration and event as the caller set them; the dispatcher presets 0 and -1
// to mean nothing heard. The return value carries no verdict.
int ToneDet(int chn, const short *, int *duration, int *event)
{
    std::lock_guard<std::mutex> g(g_mu);
    if (!Valid(chn) || g_dtmf[chn].empty())
        return 0;
    Verdict v = g_dtmf[chn].front();
    g_dtmf[chn].pop_front();
    *duration = v.duration;
    *event = v.event;
    return 0;
}

// Gives 0 for an empty queue or an invalid channel. The dispatcher acts on values above 0, so a
// queued 0 works as one quiet block.
int Take(std::deque<int> *q, int chn)
{
    std::lock_guard<std::mutex> g(g_mu);
    if (!Valid(chn) || q[chn].empty())
        return 0;
    int v = q[chn].front();
    q[chn].pop_front();
    return v;
}

int ToneDetector(int chn, const short *)
{
    return Take(g_tone, chn);
}
int Conversation(int chn, const short *)
{
    return Take(g_conv, chn);
}

void CommandDone(int iCmd, const Sys_Channel_Attribute_Struct *attr)
{
    std::lock_guard<std::mutex> g(g_mu);
    char line[160];
    std::snprintf(line, sizeof line, "engine: cmd %d chn %d\n", iCmd, attr->Channel_Id);
    Log(line);
    // Command 5 has already copied its records into the generator table when this hook runs, so
    // the lines show the new contents.
    if (iCmd != 5)
        return;
    for (int i = 0; i < 9; ++i) {
        const Tone_Generator_Config_Data_Struct &t = Tone_Generator_Config_DATA[i];
        std::snprintf(line, sizeof line, "engine: tone %d %d %d %d %d %d %d %d %d %d %d\n", i, t.Frequency1,
                      t.Gain1, t.Frequency2, t.Gain2, t.On_Period1, t.Off_Period1, t.On_Period2,
                      t.Off_Period2, t.On_Period3, t.Off_Period3);
        Log(line);
    }
}

} // namespace

unsigned char EngineDoubleLinearToUlaw(short pcm)
{
    constexpr int kBias = 0x84, kClip = 32635;
    int s = pcm;
    int sign = s < 0 ? 0x80 : 0;
    if (s < 0)
        s = -s;
    if (s > kClip)
        s = kClip;
    // The bias puts the leading one between bits 7 and 14, which the scan below turns into exp 0
    // to 7; the clip keeps the sum at 32767 or less. Example: 1000 becomes 1132, leading bit 10,
    // exp 3, mantissa 1; inverting 0x31 gives 0xCE, which decodes to 988.
    s += kBias;
    int exp = 7;
    for (int mask = 0x4000; (s & mask) == 0 && exp > 0; mask >>= 1)
        --exp;
    int mant = (s >> (exp + 3)) & 0x0F;
    return static_cast<unsigned char>(~(sign | (exp << 4) | mant));
}

short EngineDoubleUlawToLinear(unsigned char u)
{
    u = static_cast<unsigned char>(~u);
    int t = ((u & 0x0F) << 3) + 0x84;
    t <<= (u & 0x70) >> 4;
    return static_cast<short>((u & 0x80) ? 0x84 - t : t - 0x84);
}

unsigned char EngineDoubleLinearToAlaw(short pcm)
{
    int s = pcm;
    int mask = 0xD5;
    if (s < 0) {
        mask = 0x55;
        // Maps -1 to 0 and -32768 to 32767, so both signs share the range 0 to 32767.
        s = -s - 1;
    }
    s >>= 3;
    int seg = 0;
    for (int v = s >> 5; v != 0 && seg < 7; v >>= 1)
        ++seg;
    if (s >= 0x1000)
        seg = 7;
    // Segments 0 and 1 have the same step, hence the shift by 1 in both. Example: 1000 >> 3 is
    // 125, segment 2, mantissa 15; 0x2F ^ 0xD5 gives 0xFA, which decodes to 1008.
    int mant = seg == 0 ? (s >> 1) & 0x0F : (s >> seg) & 0x0F;
    if (s >= 0x1000)
        mant = 0x0F;
    return static_cast<unsigned char>(((seg << 4) | mant) ^ mask);
}

short EngineDoubleAlawToLinear(unsigned char a)
{
    a ^= 0x55;
    int t = (a & 0x0F) << 4;
    int seg = (a & 0x70) >> 4;
    // Both branches add half a step; above segment 0, 0x108 also restores the leading one that the
    // code leaves out.
    if (seg == 0)
        t += 8;
    else
        t = (t + 0x108) << (seg - 1);
    return static_cast<short>((a & 0x80) ? t : -t);
}

void EngineDoubleInstall(bool print)
{
    MediaEngineTable t = MediaEngineAbsent();
    t.g711_compress = Compress;
    t.g711_expand = Expand;
    t.tone_det_api = ToneDet;
    t.Tone_Detector = ToneDetector;
    t.off_hook_detect = Conversation;
    // The queued words are handed over once, so out needs room for up to 512 bytes. With out null
    // the message stays queued.
    t.ADSI_Rx_Process = [](const short *, int, unsigned char *out) {
        std::lock_guard<std::mutex> g(g_mu);
        if (g_cid.empty() || out == nullptr)
            return 0;
        std::memcpy(out, g_cid.data(), g_cid.size() * sizeof(unsigned short));
        g_cid.clear();
        return 85; // message complete
    };
    t.command_done = CommandDone;
    {
        std::lock_guard<std::mutex> g(g_mu);
        g_print = print;
    }
    gMediaEngine = t;
}

void EngineDoubleRemove()
{
    gMediaEngine = MediaEngineAbsent();
    std::lock_guard<std::mutex> g(g_mu);
    g_log.clear();
    g_print = false;
    for (int c = 0; c < MEDIA_ENGINE_CHANNELS; ++c) {
        g_dtmf[c].clear();
        g_tone[c].clear();
        g_conv[c].clear();
    }
    g_cid.clear();
}

std::string EngineDoubleLog()
{
    std::lock_guard<std::mutex> g(g_mu);
    return g_log;
}

void EngineDoubleClearLog()
{
    std::lock_guard<std::mutex> g(g_mu);
    g_log.clear();
}

void EngineDoubleHear(int chn, int event, int ms)
{
    std::lock_guard<std::mutex> g(g_mu);
    if (!Valid(chn))
        return;
    // For ms = 40 this queues four running verdicts of duration 0 and then {40, event}, five
    // blocks in all.
    for (int i = 0; i < ms / 10; ++i)
        g_dtmf[chn].push_back({0, event});
    g_dtmf[chn].push_back({ms, event});
}

void EngineDoubleCallerId(const unsigned short *words, int n)
{
    std::lock_guard<std::mutex> g(g_mu);
    // Replaces a message not yet taken; a negative n counts as 0 and leaves none pending.
    g_cid.assign(words, words + (n < 0 ? 0 : n > 256 ? 256 : n));
}

void EngineDoubleToneResult(int chn, int value)
{
    std::lock_guard<std::mutex> g(g_mu);
    if (Valid(chn))
        g_tone[chn].push_back(value);
}

void EngineDoubleConversationResult(int chn, int value)
{
    std::lock_guard<std::mutex> g(g_mu);
    if (Valid(chn))
        g_conv[chn].push_back(value);
}
