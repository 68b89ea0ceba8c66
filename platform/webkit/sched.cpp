// Scheduler: one-shot callbacks run from the server loop when due.
#include "webkit/uemf.h"

#include <time.h>

#include <vector>

namespace
{

struct Event {
    emfSchedProc *proc;
    void *arg;
    long due; // monotonic milliseconds
    bool used;
};

std::vector<Event> gEvents;
constexpr long kRunning = 0x7fffffffffffffffL;

long nowMs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000L + ts.tv_nsec / 1000000L;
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
    long now = nowMs();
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
    long now = nowMs();
    long best = -1;
    for (auto &e : gEvents) {
        if (!e.used || e.due == kRunning)
            continue;
        long d = e.due > now ? e.due - now : 0;
        if (best < 0 || d < best)
            best = d;
    }
    return static_cast<int>(best);
}
