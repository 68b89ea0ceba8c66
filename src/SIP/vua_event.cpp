// Core events and their queue. An event keeps its own copies of the
// transaction's messages, so it stays readable however long it waits.
#include "SIP/vua.h"

#include "SIP/sip_pro.h"
#include "SIP/vua_refresh.h"

// Indexed by event type, so the order must follow vua_event_type_t: entry 5 is "New call
// received!". Empty strings hold the places of types without a text. A type inserted in the middle
// needs its line at the same position, or all later texts shift.
const char *const vua_event_texts[VUA_EVENT_COUNT] = {
    "",
    "User is successfully registred!",
    "Registration failed!",
    "",
    "",
    "New call received!",
    "INVITE within call received!",
    "No answer for this Call!",
    "Call is being processed!",
    "Remote phone is ringing!",
    "Remote phone has answered!",
    "Call is redirected!",
    "4xx received for Call!",
    "5xx received for Call!",
    "6xx received for Call!",
    "ACK received!",
    "Call has been cancelled!",
    "Timeout. Gave up!",
    "New request received!",
    "request is being processed!",
    "2xx received for request!",
    "3xx received for request!",
    "4xx received for request!",
    "5xx received for request!",
    "5xx received for request!",
    "Bye Received!",
    "Call Context is released!",
    "New request outside call received!",
    "request outside call is being processed!",
    "2xx received for request outside call!",
    "3xx received for request outside call!",
    "4xx received for request outside call!",
    "5xx received for request outside call!",
    "5xx received for request outside call!",
    "",
    "",
    "No answer for this SUBSCRIBE!",
    "SUBSCRIBE is being processed!",
    "2xx received for SUBSCRIBE!",
    "3xx received for SUBSCRIBE!",
    "4xx received for SUBSCRIBE!",
    "5xx received for SUBSCRIBE!",
    "5xx received for SUBSCRIBE!",
    "NOTIFY request for subscription!",
    "Subscription has terminate!",
    "New incoming SUBSCRIBE!",
    "Incoming Subscription has terminate!",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
};

namespace
{

// A null source is a success that leaves *dst null. On -1 *dst is null as well, so the caller
// never holds a half-made copy.
int copy_message(vsip_message_t *src, vsip_message_t **dst)
{
    *dst = nullptr;
    if (!src)
        return 0;
    auto *m = static_cast<vsip_message_t *>(vsip_malloc(sizeof(vsip_message_t)));
    if (!m || vsip_message_clone(src, m) != 0)
        return -1; // the clone freed m
    *dst = m;
    return 0;
}

vua_event_t *new_event(int type)
{
    vua_event_t *e = nullptr;
    return vua_event_init(&e, type) == 0 ? e : nullptr;
}

// The result of the copying is ignored on purpose of delivery: an event with a missing message
// still goes out, and its readers must expect null pointers.
void set_tid(vua_event_t *e, vsip_transaction_t *tr)
{
    if (tr) {
        e->tid = tr->transactionid;
        _vua_event_fill_messages(e, tr);
    }
}

} // namespace

// Sets only type and text. The message pointers keep what vsip_malloc gave them, and
// vua_event_free needs the unused ones to be null.
int vua_event_init(vua_event_t **event, int type)
{
    *event = static_cast<vua_event_t *>(vsip_malloc(sizeof(vua_event_t)));
    if (!*event)
        return -1;
    (*event)->type = static_cast<vua_event_type_t>(type);
    // A type outside the table still gives a valid event, only without a text; the test keeps the
    // index within the array.
    if (type >= 0 && type < VUA_EVENT_COUNT)
        vsip_set((*event)->textinfo, vua_event_texts[type]);
    return 0;
}

// Each message is tried on its own, so one failed copy does not stop the others and -1 means that
// at least one is missing. The pointers are overwritten without being freed, so call this once per
// event, while they are still empty.
int _vua_event_fill_messages(vua_event_t *event, vsip_transaction_t *tr)
{
    if (!event || !tr)
        return -1;
    int r = 0;
    if (tr->orig_request && copy_message(tr->orig_request, &event->request) != 0)
        r = -1;
    if (tr->last_response && copy_message(tr->last_response, &event->response) != 0)
        r = -1;
    if (tr->ack && copy_message(tr->ack, &event->ack) != 0)
        r = -1;
    if (tr->cancel && copy_message(tr->cancel, &event->cancel) != 0)
        r = -1;
    return r;
}

// Only the call is required. Without a dialog did is left unset, and without a transaction there
// are no tid and no messages.
vua_event_t *vua_event_init_for_call(int type, vua_call_t *call, vua_dialog_t *dialog, vsip_transaction_t *tr)
{
    if (!call)
        return nullptr;
    vua_event_t *e = new_event(type);
    if (!e)
        return nullptr;
    e->cid = call->c_id;
    if (dialog)
        e->did = dialog->d_id;
    e->aid = call->aid;
    e->external_reference = call->external_reference;
    set_tid(e, tr);
    return e;
}

// Status and reason are taken as they stand now, so a caller must change the subscription's state
// before it creates the event, as process_notify_within_dialog does for a terminated one.
vua_event_t *vua_event_init_for_subscribe(int type, vua_subscribe_t *sub, vua_dialog_t *dialog,
                                          vsip_transaction_t *tr)
{
    if (!sub)
        return nullptr;
    vua_event_t *e = new_event(type);
    if (!e)
        return nullptr;
    e->sid = sub->s_id;
    if (dialog)
        e->did = dialog->d_id;
    e->aid = sub->aid;
    e->ss_status = sub->s_ss_status;
    e->ss_reason = sub->s_ss_reason;
    set_tid(e, tr);
    return e;
}

// As for a subscription, state and reason are a snapshot of the moment of the call.
vua_event_t *vua_event_init_for_notify(int type, vua_notify_t *notify, vua_dialog_t *dialog,
                                       vsip_transaction_t *tr)
{
    if (!notify)
        return nullptr;
    vua_event_t *e = new_event(type);
    if (!e)
        return nullptr;
    e->nid = notify->n_id;
    if (dialog)
        e->did = dialog->d_id;
    e->aid = notify->aid;
    e->ss_status = notify->n_ss_status;
    e->ss_reason = notify->n_ss_reason;
    set_tid(e, tr);
    return e;
}

// A registration has no dialog, so the event carries just its id, the account and the
// transaction's data.
vua_event_t *vua_event_init_for_reg(int type, vua_reg_t *reg, vsip_transaction_t *tr)
{
    if (!reg)
        return nullptr;
    vua_event_t *e = new_event(type);
    if (!e)
        return nullptr;
    e->rid = reg->r_id;
    e->aid = reg->aid;
    set_tid(e, tr);
    return e;
}

// For requests outside calls and subscriptions: the account can come only from the transaction.
// With a null one the event holds nothing but type and text.
vua_event_t *vua_event_init_for_message(int type, vsip_transaction_t *tr)
{
    vua_event_t *e = new_event(type);
    if (!e)
        return nullptr;
    if (tr)
        e->aid = tr->aid;
    set_tid(e, tr);
    return e;
}

// The event owns its four messages. Whoever fills one by hand must store a copy, since a borrowed
// message would be freed here and again by its owner.
void vua_event_free(vua_event_t *event)
{
    if (!event)
        return;
    vsip_message_free(event->request);
    vsip_message_free(event->response);
    vsip_message_free(event->ack);
    vsip_message_free(event->cancel);
    vsip_free(event);
}

// Above zero while GetTUReportEvent runs inside report_event. It is a counter rather than a flag
// because one report can lead to another before the first returns.
int vua_reporting_depth;

// On 0 the queue owns the event; on -1 the caller still does and must free it.
int vua_event_add(vua_event_t *event)
{
    if (!event)
        return -1;
    return vsip_fifo_add(&vua.j_events, event) == 0 ? 0 : -1;
}

void report_event(vua_event_t *event, vsip_message_t *)
{
    // A full queue loses the event; the translator still runs.
    if (event && vua_event_add(event) != 0)
        vua_event_free(event);
    // GetTUReportEvent runs before report_event returns, so callers must have their call and
    // dialog in order first. A null event, for instance after a failed allocation, still triggers
    // it.
    ++vua_reporting_depth;
    GetTUReportEvent();
    --vua_reporting_depth;
}

void report_call_event(int type, vua_call_t *call, vua_dialog_t *dialog, vsip_transaction_t *tr)
{
    report_event(vua_event_init_for_call(type, call, dialog, tr), nullptr);
}

void report_options_event(int type, vsip_transaction_t *tr)
{
    report_event(vua_event_init_for_message(type, tr), nullptr);
}

// Returns a queued event at once. Otherwise the retransmission pass runs, and a second look can
// find what was queued meanwhile. The two times are only tested for being non-zero; nothing sleeps
// here, and null means no event.
vua_event_t *vua_event_wait(int seconds, int milliseconds)
{
    if (auto *e = static_cast<vua_event_t *>(vsip_fifo_tryget(&vua.j_events)))
        return e;
    vua_retransmit_lost200ok();
    if ((seconds != 0 || milliseconds != 0) && vua.j_stop_ua == 0)
        return static_cast<vua_event_t *>(vsip_fifo_tryget(&vua.j_events));
    return nullptr;
}
