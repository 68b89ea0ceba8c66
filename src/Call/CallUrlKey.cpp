// URL keys: the HTTP request runs on a worker of its own, never inside call
// control with the global lock held (which would stop the media scan for as
// long as the server takes); the answer comes back to call control as a
// message for the LED step.
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>

#include "Call/CallMultiLine.h"
#include "Call/CallPeers.h"
#include "RTOS/midware/log/zv_log.h"
#include "RTOS/oss/vos/vos_port.h"

namespace
{

constexpr std::size_t kUrlBuffer = 4098;
constexpr std::size_t kUrlQueueMax = 8;

struct UrlJob {
    uint16_t key;
    int type;
    FWSerInfostruct ser;
    char *buf; // kernel pool buffer of kUrlBuffer bytes, taken and returned by call control
    int result;
};

// Never destroyed: the worker still waits on it while the program exits.
struct UrlQueue {
    std::mutex lock;
    std::condition_variable cv;
    std::deque<UrlJob> jobs;
    std::deque<UrlJob> done;
    bool worker = false;
};
UrlQueue &Q()
{
    static UrlQueue *q = new UrlQueue;
    return *q;
}

int UrlWorker()
{
    for (;;) {
        UrlJob job;
        {
            std::unique_lock<std::mutex> g(Q().lock);
            Q().cv.wait(g, [] { return !Q().jobs.empty(); });
            job = Q().jobs.front();
            Q().jobs.pop_front();
        }
        const char *host = job.ser.domain[0] != '\0' ? job.ser.domain : job.ser.ipaddr;
        job.result = gCallPeers.HTTPCRecordURL(host, job.ser.dwIPAddr, job.ser.port, job.ser.path, job.buf);
        job.buf[kUrlBuffer - 1] = '\0';
        {
            std::lock_guard<std::mutex> g(Q().lock);
            Q().done.push_back(job);
        }
        const UrlKeyAnswerStruct answer{{0, 0}, job.key};
        CallPostMsg(EV_CALL_URL_KEY_ANSWER, &answer, sizeof answer, CallPID);
    }
}

} // namespace

void XPhoneURLKeyPro(BYTE *msg, int URL_Type)
{
    PHY_INFO phy{};
    std::memcpy(&phy, msg, sizeof phy);
    const DssKeyAttrStruct *k = GetDssKeyAttr(phy.Line);
    if (k == nullptr || k->Value[0] == '\0')
        return;
    UrlJob job{};
    job.key = phy.Line;
    job.type = URL_Type;
    if (gCallPeers.ParseSerPathPtr(k->Value, &job.ser) != 0) {
        zv_printf("CallCtl: Parse RecordURL fail!!!\n");
        return;
    }
    job.buf = static_cast<char *>(GetMCB(kUrlBuffer));
    if (job.buf == nullptr) {
        zv_printf("CallCtl: DSS_URLRecord GetMCB fail!!!\n");
        return;
    }
    if (job.ser.port == 0)
        job.ser.port = 80;
    std::lock_guard<std::mutex> g(Q().lock);
    if (Q().jobs.size() >= kUrlQueueMax) {
        RetMCB(job.buf);
        zv_printf("CallCtl: URL key %d dropped, %zu requests waiting\n", job.key, Q().jobs.size());
        return;
    }
    if (!Q().worker) {
        if (VOS_CreateTask("CallUrlKey", 100, 0, 64 * 1024, UrlWorker) < 0) {
            RetMCB(job.buf);
            zv_printf("CallCtl: URL key worker cannot start\n");
            return;
        }
        Q().worker = true;
    }
    Q().jobs.push_back(job);
    Q().cv.notify_one();
}

void XPhoneURLKeyAnswerPro(BYTE *)
{
    UrlJob job;
    {
        std::lock_guard<std::mutex> g(Q().lock);
        if (Q().done.empty())
            return;
        job = Q().done.front();
        Q().done.pop_front();
    }
    if (job.result > 0) {
        zv_printf("CallCtl: RecordURL response:\r\n%s\n", job.buf);
        if (job.type == 1) {
            if (std::strstr(job.buf, "successfully started") != nullptr) {
                CallMedia::ReqLineLedFlash(job.key, 1, 3);
            } else if (std::strstr(job.buf, "successfully stopped") != nullptr) {
                CallMedia::StopLineLedFlash(job.key);
                CallMedia::SetLineLedStatus(job.key, 0);
            }
        }
    }
    RetMCB(job.buf);
}
