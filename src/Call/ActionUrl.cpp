// Action URL: per event type a configured URL, expanded with the device's
// and the call's details and queued for a sending task. This build does not
// start the task, so every request ends at the "NOT ACTIVE" log line.
#include <sys/prctl.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "Call/CallCtlData.h"
#include "Call/CallPeers.h"
#include "Cfg/CfgProduct.h"
#include "Cfg/CfgRecord.h"
#include "Cfg/cfg_network.h"
#include "Global/text/hex.h"
#include "RTOS/midware/lstLib.h"
#include "RTOS/midware/log/zv_log.h"
#include "RTOS/oss/vos/vos_task.h"
#include "iNet/client/client.h"

// Turns a configured template into a finished URL and hands it from the calling threads to one
// worker through a locked list. ActionURLReq checks the start flag and the type, lets
// ParseActionURL fill in the $ names, and appends the result. ActionUrlTask calls ActionUrlListPro
// in a loop, which takes one entry off the list and passes it to HttpGetActionUrl. ActionUrlStart
// has to run before requests are accepted, since it sets the flag that ActionUrlReset clears. A
// node and its text belong to the list while queued, and to whoever removed them afterwards, until
// FreeNode releases both.
int ActionUrlStartFlag = 0;
int url_call_id = 0;

namespace
{

constexpr int kMaxType = 32;
constexpr std::size_t kUrlSize = 512;

struct ActionUrlNodeStruct {
    // Must stay the first member: the list hands back NODE pointers, which are cast straight to
    // ActionUrlNodeStruct.
    NODE node;
    char *UrlPtr;
};

LIST ActionUrlList = {{nullptr, nullptr}, 0};
std::mutex ActionUrlLock; // callers of several threads and the task share the queue

// A URL for the log: "user:password@" shows as "***@".
std::string Masked(const char *url)
{
    std::string s(url);
    const std::size_t scheme = s.find("://");
    const std::size_t start = scheme == std::string::npos ? 0 : scheme + 3;
    const std::size_t slash = s.find('/', start);
    const std::size_t at = s.rfind('@', slash == std::string::npos ? std::string::npos : slash);
    if (at != std::string::npos && at >= start)
        s.replace(start, at - start, "***");
    return s;
}

// Bytes a call's value may carry into the request as they are.
bool Plain(unsigned char c)
{
    // '$' and '%' are not in the set, so Encoded escapes them. A caller's name that contains
    // "$mac" arrives as "%24mac" and cannot be taken for a placeholder by a later ReplaceFirst.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~' || c == ':' || c == '@';
}

std::string Encoded(const char *v)
{
    std::string out;
    // Read as unsigned bytes, so that a byte above 127 shifts to a high digit of 8 to 15 instead
    // of a negative number.
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(v); *p != '\0'; ++p) {
        if (Plain(*p)) {
            out += static_cast<char>(*p);
        } else {
            out += '%';
            out += HexDigitChar(*p >> 4, true);
            out += HexDigitChar(*p, true);
        }
    }
    return out;
}

// Replaces the first occurrence of name; the result stays within 511.
void ReplaceFirst(std::string &work, const char *name, const std::string &value)
{
    const std::size_t at = work.find(name);
    if (at == std::string::npos)
        return;
    work = work.substr(0, at) + value + work.substr(at + std::strlen(name));
    if (work.size() > kUrlSize - 1)
        work.resize(kUrlSize - 1);
}

std::string ActiveUser(const char *url)
{
    if (url == nullptr)
        return {};
    // With "sip:1001@host" the text after "sip:" is cut at the '@' and "1001" remains. Without
    // "sip:" the cut starts from the beginning of the text, and without '@' everything is kept, up
    // to 127 characters.
    const char *p = std::strstr(url, "sip:");
    std::string s(p != nullptr ? p + 4 : url);
    const std::size_t at = s.find('@');
    if (at != std::string::npos)
        s.resize(at);
    if (s.size() > 127)
        s.resize(127);
    return s;
}

std::string ActiveHost(const char *url)
{
    // Everything after the first '@' counts as host, including a port or parameters. A null
    // pointer or a text without '@' gives an empty string.
    const char *at = url != nullptr ? std::strchr(url, '@') : nullptr;
    return at != nullptr ? std::string(at + 1) : std::string();
}

std::string Text(const char *v)
{
    // A std::string must not be built from a null pointer, and ActionURLReq is often called with
    // null arguments.
    return v != nullptr ? std::string(v) : std::string();
}

void FreeNode(ActionUrlNodeStruct *n)
{
    // The text goes first, because the node holds the pointer to it.
    RetMCB(n->UrlPtr);
    RetMCB(n);
}

} // namespace

// Fills the template of one event type into out, which must hold at least 512 bytes. Returns 0, or
// -1 for a null out, a type outside 0 to 32 or a template that does not parse. An unknown detail
// is replaced by an empty text, so its placeholder does not stay in the request.
int ParseActionURL(int type, char *out, const char *active_url, const char *local_uri, const char *remote_uri,
                   const char *local_name, const char *remote_name, int did)
{
    if (out == nullptr || type < 0 || type > kMaxType)
        return -1;
    char conf[sizeof CfgBuffer.ActionURL[0]];
    std::snprintf(conf, sizeof conf, "%s", CfgBuffer.ActionURL[type]);
    FWSerInfostruct ser{};
    ser.SerType = 3;
    // The parse only decides whether the template is usable; its result is not read here. It sees
    // the URL before expansion, with the $ names still in it.
    if (gCallPeers.ParseSerPathPtr(conf, &ser) != 0) {
        zv_printf("ActionURL: type - %d, Parse SerPath fail !!!!\n", type);
        return -1;
    }
    std::string work(conf);
    if (work.size() > kUrlSize - 1)
        work.resize(kUrlSize - 1);

    char mac[32] = {};
    if (gCfgNetworkHooks.GetNetIfEthaddr != nullptr)
        gCfgNetworkHooks.GetNetIfEthaddr(mac);
    std::string model = std::string(DeviceTypeStr) + OEMTypeStr;
    if (model.size() > 31)
        model.resize(31);
    char firmware[64] = {};
    if (gCfgProductServices.GetVersionStr != nullptr)
        gCfgProductServices.GetVersionStr(firmware, 1);

    TActionURLAddItem item{};
    bool haveItem = false;
    // Requests that belong to no call pass -1 and skip the lookup. haveItem then stays false, and
    // the call details come out empty or "unknown".
    if (did > 0) {
        if (gCallPeers.GetActionURLAddItem(did, &item) == 0) {
            haveItem = true;
            // Both texts are ended by force before they are logged with %s and encoded below.
            item.callID[sizeof item.callID - 1] = '\0';
            item.calledNumber[sizeof item.calledNumber - 1] = '\0';
            zv_printf("ActionURL: did %d, duration %d, direction %d, CID %s, calledNumber %s\n", did,
                      item.duration, item.callDirection, item.callID, item.calledNumber);
        } else {
            zv_printf("ActionURL: did %d, Get CallInfo form GUI Fail!!!\n", did);
        }
    }

    ReplaceFirst(work, "$mac", mac);
    ReplaceFirst(work, "$ip", Text(CfgGetWanIPStr()));
    ReplaceFirst(work, "$model", model);
    ReplaceFirst(work, "$firmware", firmware);
    // Values handed in by the caller are encoded, while the device's own values above go in as
    // they are.
    ReplaceFirst(work, "$active_url", Encoded(Text(active_url).c_str()));
    ReplaceFirst(work, "$active_user", Encoded(ActiveUser(active_url).c_str()));
    ReplaceFirst(work, "$active_host", Encoded(ActiveHost(active_url).c_str()));
    ReplaceFirst(work, "$local", Encoded(Text(local_uri).c_str()));
    ReplaceFirst(work, "$remote", Encoded(Text(remote_uri).c_str()));
    ReplaceFirst(work, "$display_local", Encoded(Text(local_name).c_str()));
    ReplaceFirst(work, "$display_remote", Encoded(Text(remote_name).c_str()));
    // The counter moves only when the template asks for it, so templates without $call_id use up
    // no number. The first id handed out is 0.
    if (work.find("$call_id") != std::string::npos)
        ReplaceFirst(work, "$call_id", std::to_string(url_call_id++));
    ReplaceFirst(work, "$duration", haveItem ? std::to_string(item.duration) : std::string());
    const int dir = haveItem ? item.callDirection : 0;
    ReplaceFirst(work, "$callDirection", dir == 1 ? "in" : dir == 2 ? "out" : "unknown");
    ReplaceFirst(work, "$callerID", haveItem ? Encoded(item.callID) : std::string());
    ReplaceFirst(work, "$calledNumber", haveItem ? Encoded(item.calledNumber) : std::string());

    std::snprintf(out, kUrlSize, "%s", work.c_str());
    return 0;
}

// Queues one request and returns 0, or returns -1 with nothing queued. The text pointers are only
// used during the call, as the expanded copy in the node is what the task later reads.
int ActionURLReq(int type, char *active_url, char *local_uri, char *remote_uri, char *local_name,
                 char *remote_name, int did)
{
    // The acquire load pairs with the release stores in ActionUrlStart and ActionUrlReset, so the
    // flag can be tested without taking the lock.
    if (std::atomic_ref<int>(ActionUrlStartFlag).load(std::memory_order_acquire) != 1) {
        zv_printf("ActionURL: type - %d, ActionUrl Task NOT ACTIVE !!!!\n", type);
        return -1;
    }
    if (type < 0 || type > kMaxType) {
        zv_printf("ActionURL: type - %d, Error\n", type);
        return -1;
    }
    const char *conf = CfgBuffer.ActionURL[type];
    const std::size_t len = strnlen(conf, sizeof CfgBuffer.ActionURL[type]);
    // No URL configured for this event is the ordinary case and ends without a log line.
    if (len == 0)
        return -1;
    if (len <= 6) {
        zv_printf("ActionURL: type - %d, URL: %s\n", type, Masked(std::string(conf, len).c_str()).c_str());
        return -1;
    }
    auto *node = static_cast<ActionUrlNodeStruct *>(GetMCB(sizeof(ActionUrlNodeStruct)));
    if (node == nullptr) {
        zv_printf("ActionURL: type - %d, malloc ActionUrlNode fail !!!!\n", type);
        return -1;
    }
    node->UrlPtr = static_cast<char *>(GetMCB(kUrlSize));
    if (node->UrlPtr == nullptr) {
        zv_printf("ActionURL: type - %d, malloc ActionNewUrlStr fail !!!!\n", type);
        RetMCB(node);
        return -1;
    }
    if (ParseActionURL(type, node->UrlPtr, active_url, local_uri, remote_uri, local_name, remote_name, did) !=
        0) {
        zv_printf("ActionURL: type - %d, Parse ActionURL Fail!!!!!\n", type);
        FreeNode(node);
        return -1;
    }
    // Expansion is finished by now, so the lock covers just the append and the log line. The log
    // has to stay inside: once the lock is released, the task may take the node and free its text.
    std::lock_guard<std::mutex> g(ActionUrlLock);
    lstAdd(&ActionUrlList, &node->node);
    zv_printf("ActionURL: type %d, Add (%s) to ActionUrl List\n", type, Masked(node->UrlPtr).c_str());
    return 0;
}

void HttpGetActionUrl(const char *url)
{
    if (url == nullptr || url[0] == '\0')
        return;
    FWSerInfostruct ser{};
    ser.SerType = 3;
    if (gCallPeers.ParseSerPathPtr(url, &ser) != 0) {
        zv_printf("HttpGet ActionUrl: Parse Ser_Path %s fail !!!!\n", Masked(url).c_str());
        return;
    }
    constexpr uint16_t kReply = 4098;
    auto *buf = static_cast<char *>(GetMCB(kReply));
    if (buf == nullptr) {
        zv_printf("Http Get ActionUrl: GetMCB fail !!!!\n");
        return;
    }
    // A URL without a port parses to 0 and goes to port 80.
    const uint16_t port = ser.port != 0 ? ser.port : 80;
    const char *host = ser.domain[0] != '\0' ? ser.domain : ser.ipaddr;
    const int n = gCallPeers.HTTPCRecordURL(host, ser.dwIPAddr, port, ser.path, buf);
    // Bounds the %s below to the buffer, however long the reply was.
    buf[kReply - 1] = '\0';
    if (n > 0)
        zv_printf("Http_ActionUrl: response:%s\n", buf);
    else
        zv_printf("Http_ActionUrl: Fail!!!\n");
    RetMCB(buf);
}

// Sends at most one URL per call, so a long queue empties over several rounds of the task.
void ActionUrlListPro()
{
    ActionUrlNodeStruct *next = nullptr;
    {
        std::lock_guard<std::mutex> g(ActionUrlLock);
        if (ActionUrlStartFlag != 1 || lstCount(&ActionUrlList) == 0)
            return;
        int count = lstCount(&ActionUrlList);
        zv_printf("###### ActionUrlList Counts is %d !!!!!!\n", count);
        // A backlog above 25 is cut from the front, oldest first, until 7 are left. With 26
        // waiting, 19 are dropped, one is taken below and 6 remain.
        if (count > 25) {
            zv_printf("ActionURL: ###### ActionUrl ListCounts is %d\n", count);
            while (lstCount(&ActionUrlList) > 7)
                FreeNode(reinterpret_cast<ActionUrlNodeStruct *>(lstGet(&ActionUrlList)));
        }
        next = reinterpret_cast<ActionUrlNodeStruct *>(lstGet(&ActionUrlList));
    }
    // The lock is already released here, so threads that queue new URLs do not wait for the
    // network.
    if (next != nullptr) {
        HttpGetActionUrl(next->UrlPtr);
        FreeNode(next);
    }
}

void ActionUrlReset()
{
    std::lock_guard<std::mutex> g(ActionUrlLock);
    while (NODE *n = lstGet(&ActionUrlList))
        FreeNode(reinterpret_cast<ActionUrlNodeStruct *>(n));
    lstInit(&ActionUrlList);
    std::atomic_ref<int>(ActionUrlStartFlag).store(0, std::memory_order_release);
}

void ActionUrlStart()
{
    // Reset takes the same mutex, which is not recursive. It must run before the guard below, or
    // this thread would block on itself.
    ActionUrlReset();
    std::lock_guard<std::mutex> g(ActionUrlLock);
    std::atomic_ref<int>(ActionUrlStartFlag).store(1, std::memory_order_release);
}

int ActionUrlListCount()
{
    std::lock_guard<std::mutex> g(ActionUrlLock);
    return lstCount(&ActionUrlList);
}

void ActionUrlTask()
{
    prctl(PR_SET_NAME, "ActionUrlTask", 0, 0, 0);
    ActionUrlStart();
    zv_printf("ActionUrlTask Start...\n");
    taskDelay(500);
    for (;;) {
        ActionUrlListPro();
        taskDelay(5);
    }
}
