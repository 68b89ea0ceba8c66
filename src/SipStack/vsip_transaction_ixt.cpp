// Resending an INVITE's 2xx until its ACK arrives, and the ACK of a 2xx,
// outside any transaction (the user agent starts them).
#include "SipStack/vsip_dialog.h"

// Keeps a list of copied 2xx and ACK messages and resends each on a slowing schedule. A start
// function makes the record, vsip_retransmissions_execute has to be called regularly to send what
// is due, and the record goes when its count runs out, its ACK arrives or its dialog is stopped.
// Records own their message copies but only borrow the dialog.
int ixt_init(ixt_t **ixt)
{
    auto *x = (ixt_t *)vsip_malloc(sizeof(ixt_t));
    *ixt = x;
    if (!x)
        return -1;
    x->dialog = nullptr;
    x->msg2xx = nullptr;
    x->ack = nullptr;
    x->interval = 1000;
    vsip_gettime(&x->start);
    // First resend after 1.01 s. The interval then doubles before it is added, so the next ones
    // fall at 3.01, 7.01 and 11.01 s, and the tenth and last at 35.01 s.
    add_gettimeofday(&x->start, 1010);
    x->counter = 10;
    x->port = 5060;
    x->sock = -1;
    return 0;
}

void ixt_free(ixt_t *ixt)
{
    if (!ixt)
        return;
    vsip_message_free(ixt->ack);
    vsip_message_free(ixt->msg2xx);
    vsip_free(ixt);
}

void vsip_add_ixt(vsip_t *vsip, ixt_t *ixt)
{
    vsip_list_add(&vsip->ixt_retransmissions, ixt, 0);
}

void vsip_remove_ixt(vsip_t *vsip, ixt_t *ixt)
{
    vsip_list_iterator_t it;
    for (auto *x = (ixt_t *)vsip_list_get_first(&vsip->ixt_retransmissions, &it); x;
         x = (ixt_t *)vsip_list_get_next(&it)) {
        if (x == ixt) {
            vsip_list_iterator_remove(&it);
            return;
        }
    }
}

// A pool copy of the message; none when it cannot be made.
static vsip_message_t *copy_message(const vsip_message_t *sip)
{
    auto *copy = (vsip_message_t *)vsip_malloc(sizeof(vsip_message_t));
    if (!copy)
        return nullptr;
    if (vsip_message_clone(sip, copy) != 0)
        return nullptr; // the clone gave the block back
    return copy;
}

void vsip_start_200ok_retransmissions(vsip_t *vsip, vsip_dialog_t *dialog, vsip_message_t *msg200ok, int sock)
{
    if (!vsip || !msg200ok)
        return;
    ixt_t *ixt;
    if (ixt_init(&ixt) != 0)
        return;
    ixt->dialog = dialog;
    ixt->msg2xx = copy_message(msg200ok);
    if (!ixt->msg2xx) {
        // Not yet in the list, so freeing the record is enough.
        ixt_free(ixt);
        return;
    }
    // Replaces the default port 5060 set by ixt_init.
    vsip_response_copy_destination(ixt->msg2xx, ixt->dest, &ixt->port);
    ixt->sock = sock;
    vsip_add_ixt(vsip, ixt);
}

void vsip_start_ack_retransmissions(vsip_t *vsip, vsip_dialog_t *dialog, vsip_message_t *ack,
                                    const char *dest, int port, int sock)
{
    if (!vsip || !ack)
        return;
    ixt_t *ixt;
    if (ixt_init(&ixt) != 0)
        return;
    ixt->dialog = dialog;
    ixt->ack = copy_message(ack);
    if (!ixt->ack) {
        ixt_free(ixt);
        return;
    }
    if (dest)
        vsip_set(ixt->dest, dest);
    ixt->port = (uint16_t)port;
    ixt->sock = sock;
    vsip_add_ixt(vsip, ixt);
}

void ixt_retransmit(vsip_t *vsip, ixt_t *ixt, const struct timeval *current)
{
    if (!vsip_timer_due(&ixt->start, current))
        return;
    ixt->interval = ixt->interval * 2 > 4000 ? 4000 : ixt->interval * 2;
    // Added to the old due time and not to now, so a late pass does not shift the schedule.
    add_gettimeofday(&ixt->start, ixt->interval);
    vsip_message_t *msg = ixt->ack ? ixt->ack : ixt->msg2xx;
    // There is no transaction behind these sends, hence the null first argument.
    if (vsip->cb_send_message && msg)
        vsip->cb_send_message(nullptr, msg, ixt->dest, ixt->port, ixt->sock,
                              ixt->dialog ? ixt->dialog->aid : 0);
    // Counts down even when no send callback is set, so a record cannot stay in the list for ever.
    ixt->counter--;
}

void vsip_retransmissions_execute(vsip_t *vsip)
{
    struct timeval now;
    vsip_gettime(&now);
    vsip_list_iterator_t it;
    auto *ixt = (ixt_t *)vsip_list_get_first(&vsip->ixt_retransmissions, &it);
    while (ixt) {
        ixt_retransmit(vsip, ixt, &now);
        if (ixt->counter <= 0) {
            ixt_t *gone = ixt;
            // Removing moves the iterator on and returns the next record, so the old one is freed
            // only after that and no further step is taken.
            ixt = (ixt_t *)vsip_list_iterator_remove(&it);
            ixt_free(gone);
        } else {
            ixt = (ixt_t *)vsip_list_get_next(&it);
        }
    }
}

vsip_dialog_t *vsip_stop_200ok_retransmissions(vsip_t *vsip, vsip_message_t *ack)
{
    if (!vsip || !ack)
        return nullptr;
    vsip_list_iterator_t it;
    for (auto *ixt = (ixt_t *)vsip_list_get_first(&vsip->ixt_retransmissions, &it); ixt;
         ixt = (ixt_t *)vsip_list_get_next(&it)) {
        // Records without a dialog cannot be matched to an ACK and simply run out their count. A
        // match is reported as 0.
        if (ixt->dialog && vsip_dialog_match_as_uas(ixt->dialog, ack) == 0) {
            vsip_dialog_t *dialog = ixt->dialog;
            vsip_list_iterator_remove(&it);
            ixt_free(ixt);
            // Stops at the first match, so one call ends at most one resend.
            return dialog;
        }
    }
    return nullptr;
}

void vsip_stop_retransmissions_from_dialog(vsip_t *vsip, vsip_dialog_t *dialog)
{
    if (!vsip || !dialog)
        return;
    vsip_list_iterator_t it;
    auto *ixt = (ixt_t *)vsip_list_get_first(&vsip->ixt_retransmissions, &it);
    while (ixt) {
        // Walks on after a hit, since a dialog may have several records, such as a 2xx and an ACK
        // from different INVITEs.
        if (ixt->dialog == dialog) {
            ixt_t *gone = ixt;
            ixt = (ixt_t *)vsip_list_iterator_remove(&it);
            ixt_free(gone);
        } else {
            ixt = (ixt_t *)vsip_list_get_next(&it);
        }
    }
}
