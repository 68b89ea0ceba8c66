// The 64-slot ring between the bridge and the GUI kit's event thread.
#include <cstdlib>
#include <cstring>

#include "RTOS/midware/log/zv_log.h"
#include "lcmcfg/lcm_bridge.h"

TLcmmsgquene Lcmmsg[LCM_RING_SLOTS];
std::atomic<TLcmmsgquene *> setmsgptr{&Lcmmsg[0]};
std::atomic<TLcmmsgquene *> getmsgptr{&Lcmmsg[0]};

namespace
{
void *(*g_alloc)(std::size_t) = nullptr;
}

void LcmSetAllocForTest(void *(*alloc)(std::size_t))
{
    g_alloc = alloc;
}

int LCMSendMessage(int event, const void *data, int len, PID dest)
{
    if (dest.pno != LCM_GUI_PNO)
        return -1;
    TLcmmsgquene *slot = setmsgptr.load(std::memory_order_relaxed);
    if (slot->usedflag.load(std::memory_order_acquire) != 0)
        return -1; // full: the newest message is lost
    slot->msg.event = static_cast<int16_t>(event);
    slot->msg.len = static_cast<int16_t>(len);
    slot->msg.data = nullptr;
    if (data != nullptr && len > 0) {
        void *copy =
            g_alloc ? g_alloc(static_cast<std::size_t>(len)) : std::malloc(static_cast<std::size_t>(len));
        if (copy == nullptr)
            zv_printf("pdata malloc error!\n");
        else
            std::memcpy(copy, data, static_cast<std::size_t>(len));
        slot->msg.data = copy;
    }
    slot->usedflag.store(1, std::memory_order_release);
    setmsgptr.store(slot->next, std::memory_order_release);
    gui_lw_event_wake();
    return 0;
}

int getdmlcdmsg(int *event, void **data)
{
    TLcmmsgquene *slot = getmsgptr.load(std::memory_order_relaxed);
    if (slot->usedflag.load(std::memory_order_acquire) == 0) {
        // Not filled: the ring is empty when the writer stands here. The writer
        // may have filled the slot and moved on between the two reads, so look
        // again before a slot is stepped over (else it would stay used for good).
        if (slot == setmsgptr.load(std::memory_order_acquire))
            return 0;
        if (slot->usedflag.load(std::memory_order_acquire) == 0) {
            getmsgptr.store(slot->next, std::memory_order_relaxed);
            gui_lw_event_wake(); // the slots after it may hold events
            return 0;
        }
    }
    *event = slot->msg.event;
    *data = slot->msg.data;
    slot->usedflag.store(0, std::memory_order_release);
    getmsgptr.store(slot->next, std::memory_order_relaxed);
    return 1;
}

int ZV_GetLWEvent(GUI_LW_EVENT *ev)
{
    int event = 0;
    void *data = nullptr;
    if (ev == nullptr || getdmlcdmsg(&event, &data) == 0)
        return 0;
    ev->type = 1;
    // GUI numbers above 0x7FFF (the auto-test's pauses) keep their 16 bits.
    ev->key.event = static_cast<uint16_t>(event);
    ev->key.scancode = reinterpret_cast<uintptr_t>(data);
    ev->key.status = 0;
    return 1;
}
