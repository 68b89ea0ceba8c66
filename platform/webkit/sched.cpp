// Scheduler: one-shot callbacks run from the server loop when due.
#include "webkit/uemf.h"

#include <time.h>

#include <cstdint>
#include <limits>
#include <vector>

namespace
{

struct Event {
    emfSchedProc *proc;
    void *arg;
    std::int64_t due; // monotonic milliseconds (a 32-bit long wraps after 24 days)
    bool used;
};

std::vector<Event> gEvents;
constexpr std::int64_t kRunning = std::numeric_limits<std::int64_t>::max();

std::int64_t nowMs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return std::int64_t{ts.tv_sec} * 1000 + ts.tv_nsec / 1000000;
}

} // namespace

int emfSchedCallback(int delay, emfSchedProc *proc, void *arg)
{
    if (proc == nullptr)
        return -1;
    size_t id = 0;
    while (id < gEvents.size() && gEvents[id].used)
        id++;
    if (id == gEvents.size())
        gEvents.push_back({});
    gEvents[id] = Event{proc, arg, nowMs() + (delay > 0 ? delay : 0), true};
    return static_cast<int>(id);
}

void emfReschedCallback(int id, int delay)
{
    if (id < 0 || id >= static_cast<int>(gEvents.size()) || !gEvents[id].used)
        return;
    gEvents[id].due = nowMs() + (delay > 0 ? delay : 0);
}

void emfUnschedCallback(int id)
{
    if (id < 0 || id >= static_cast<int>(gEvents.size()))
        return;
    gEvents[id].used = false;
}

void emfSchedProcess(void)
{
    std::int64_t now = nowMs();
    // A callback may schedule or cancel events; index, never iterators.
    // A due event stays held while it runs, so that it may reschedule itself;
    // otherwise it is freed after the call.
    for (size_t i = 0; i < gEvents.size(); i++) {
        if (gEvents[i].used && gEvents[i].due <= now) {
            Event e = gEvents[i];
            gEvents[i].due = kRunning;
            e.proc(e.arg, static_cast<int>(i));
            if (gEvents[i].used && gEvents[i].due == kRunning)
                gEvents[i].used = false;
        }
    }
}

int emfSchedNext(void)
{
    std::int64_t now = nowMs();
    std::int64_t best = -1;
    for (auto &e : gEvents) {
        if (!e.used || e.due == kRunning)
            continue;
        std::int64_t d = e.due > now ? e.due - now : 0;
        if (best < 0 || d < best)
            best = d;
    }
    return static_cast<int>(best);
}
