// Dialogs as caller (UAC) and callee (UAS).
#include "SipStack/vsip_dialog.h"

#include "RTOS/midware/log/zv_log.h"
#include "SIP/public_route/sip_public_route.h"

#include <cstdlib>

// Gives a pointer into the header's own parameter, so it is valid only while that message lives. A
// missing tag and an empty one both come back as null, so callers need a single test.
static const char *tag_of(const vsip_from_t *f)
{
    vsip_uri_param_t *tag = nullptr;
    vsip_uri_param_get_byname(&f->gen_params, "tag", &tag);
    return tag && tag->gvalue[0] ? tag->gvalue : nullptr;
}

// Tags and Call-IDs are keys: a value that does not fit is refused (-1).
template <size_t N> static int set_key(char (&dst)[N], const char *src)
{
    return vsip_set(dst, src) == 0 ? 0 : -1;
}

// The CSeq number is kept as text in the header model. Text without leading digits converts to 0,
// so a caller that must tell "absent" from 0 has to check the text first.
static uint32_t cseq_number(const vsip_cseq_t *c)
{
    return (uint32_t)std::strtoul(c->number, nullptr, 10);
}

static int call_id_text(const vsip_message_t *sip, char (&out)[256])
{
    // An empty number part means there is no Call-ID to use as a key. Storing and matching both go
    // through this function, so the two texts being compared are always printed in the same form.
    if (!sip->call_id.number[0])
        return -1;
    return vsip_call_id_to_str(&sip->call_id, out, sizeof out);
}

static void free_route_set(vsip_list_t *routes)
{
    while (vsip_list_size(routes) > 0) {
        // The list holds only pointers, so the element is fetched before its node is removed;
        // afterwards nothing would lead to it. The list ends up empty and can be filled again.
        auto *rr = (vsip_record_route_t *)vsip_list_get(routes, 0);
        vsip_list_remove(routes, 0);
        vsip_record_route_free(rr);
    }
}

// Copies one Record-Route into a new pool block; none on failure.
static vsip_record_route_t *copy_route(const vsip_record_route_t *src)
{
    auto *rr = (vsip_record_route_t *)vsip_malloc(sizeof(vsip_record_route_t));
    if (!rr)
        return nullptr;
    if (vsip_record_route_clone(src, rr) != 0) {
        vsip_record_route_free(rr);
        return nullptr;
    }
    return rr;
}

// The route set must be a valid list before anything can fail, because give_up walks it through
// vsip_dialog_free. The URI records are not touched here, so a release at an early stage relies on
// the block as vsip_malloc delivers it.
static vsip_dialog_t *new_dialog()
{
    auto *d = (vsip_dialog_t *)vsip_malloc(sizeof(vsip_dialog_t));
    if (d) {
        vsip_list_init(&d->route_set);
        d->your_instance = nullptr;
    }
    return d;
}

// Shared failure exit of the three init functions: it releases whatever the half-built dialog
// already owns and returns -1, so a caller can write return give_up(...) at any step after
// new_dialog.
static int give_up(vsip_dialog_t **out, vsip_dialog_t *d)
{
    VSIP_TRACE(VSIP_ERROR, "Could not establish dialog!\n");
    vsip_dialog_free(d);
    *out = nullptr;
    return -1;
}

static bool is_2xx(const vsip_message_t *m)
{
    return m->status_code >= 200 && m->status_code <= 299;
}

// The dialog's identity: Call-ID, the local tag (required) and the remote
// tag (traced with `missing` when absent). 0, or -1 when a value does not fit.
static int set_ids(vsip_dialog_t *d, const vsip_message_t *sip, const vsip_from_t *local_hdr,
                   const vsip_from_t *remote_hdr, const char *missing)
{
    if (call_id_text(sip, d->call_id) != 0)
        return -1;
    // Without a local tag the peer's later messages could not be tied to this dialog, so its
    // absence is an error, unlike that of the remote tag.
    const char *local = tag_of(local_hdr);
    if (!local || set_key(d->local_tag, local) != 0)
        return -1;
    if (const char *remote = tag_of(remote_hdr))
        return set_key(d->remote_tag, remote);
    // A peer that sends no tag is tolerated. For a caller dialog, vsip_dialog_update_tag_as_uac
    // can still fill in the remote tag from a later response.
    VSIP_TRACE(VSIP_WARNING, "%s", missing);
    return 0;
}

// Copies every Record-Route of `sip` into the route set, each at `pos`
// (0: in front, reversing the order; -1: at the end).
static int copy_route_set(vsip_dialog_t *d, const vsip_message_t *sip, int pos)
{
    // With Record-Routes A, B, C, pos 0 inserts each in front and yields C, B, A, the order a
    // caller needs; pos -1 yields A, B, C for the callee.
    for (int i = 0; i < vsip_list_size(&sip->record_routes); ++i) {
        vsip_record_route_t *rr = copy_route((vsip_record_route_t *)vsip_list_get(&sip->record_routes, i));
        // When the copy or the insertion fails, rr belongs to no list and is freed here; the free
        // accepts null. Routes added earlier stay in the dialog and are released by the caller's
        // give_up.
        if (!rr || vsip_list_add(&d->route_set, rr, pos) < 0) {
            vsip_record_route_free(rr);
            return -1;
        }
    }
    return 0;
}

// The remote target from the first Contact (traced with `missing` when absent).
static int set_remote_contact(vsip_dialog_t *d, const vsip_message_t *sip, const char *missing)
{
    auto *contact = (vsip_contact_t *)vsip_list_get(&sip->contacts, 0);
    // A missing Contact counts as success and leaves the remote target unset; only a failed copy
    // is reported as an error.
    if (!contact) {
        VSIP_TRACE(VSIP_WARNING, "%s", missing);
        return 0;
    }
    return vsip_contact_clone(contact, &d->remote_contact_uri);
}

// A response repeats the From and To of our own request, so From is the local side and To the
// remote one. A 2xx makes the dialog confirmed at once, any other status makes it early.
int vsip_dialog_init_as_uac(vsip_dialog_t **dialog, vsip_message_t *response)
{
    if (!dialog)
        return -1;
    *dialog = nullptr;
    if (!response)
        return -1;
    vsip_dialog_t *d = new_dialog();
    if (!d)
        return -1;
    d->type = CALLER;
    d->state = is_2xx(response) ? DIALOG_CONFIRMED : DIALOG_EARLY;
    if (set_ids(d, response, &response->from, &response->to,
                "Remote UA is not compliant: missing a tag in response!\n") != 0 ||
        copy_route_set(d, response, 0) != 0)
        return give_up(dialog, d);
    // The response echoes the CSeq of the request it answers, so this is the number we last used
    // ourselves.
    d->local_cseq = cseq_number(&response->cseq);
    // No request from the peer has been seen yet. The largest 32-bit value stands in until
    // vsip_dialog_update_vsip_cseq_as_uas stores a real number.
    d->remote_cseq = (uint32_t)-1;
    if (vsip_to_clone(&response->to, &d->remote_uri) != 0 ||
        vsip_from_clone(&response->from, &d->local_uri) != 0 ||
        set_remote_contact(d, response, "Remote UA is not compliant: missing a contact in response!\n") != 0)
        return give_up(dialog, d);
    d->secure = -1;
    *dialog = d;
    return 0;
}

// Covers a request from the peer that arrives before any response has created the dialog. We are
// still the caller, but the peer wrote this message, so its From is the remote side and its To is
// ours. No route set is taken from it, and the dialog starts as early.
int vsip_dialog_init_as_uac_with_remote_request(vsip_dialog_t **dialog, vsip_message_t *next_request,
                                                uint32_t local_cseq)
{
    if (!dialog)
        return -1;
    *dialog = nullptr;
    if (!next_request)
        return -1;
    vsip_dialog_t *d = new_dialog();
    if (!d)
        return -1;
    d->type = CALLER;
    d->state = DIALOG_EARLY;
    if (set_ids(d, next_request, &next_request->to, &next_request->from,
                "Remote UA is not compliant: missing a tag in next request!\n") != 0)
        return give_up(dialog, d);
    // The request carries the peer's numbering only, so our own sequence number has to be passed
    // in.
    d->local_cseq = local_cseq;
    d->remote_cseq = cseq_number(&next_request->cseq);
    if (vsip_to_clone(&next_request->from, &d->remote_uri) != 0 ||
        vsip_from_clone(&next_request->to, &d->local_uri) != 0 ||
        set_remote_contact(d, next_request, "Remote UA is not compliant? missing a contact in response!\n") !=
            0)
        return give_up(dialog, d);
    d->secure = -1;
    *dialog = d;
    return 0;
}

// Both messages are needed: the response holds the tag we added to To, along with the Call-ID and
// routes, while the peer's Contact is found only in the INVITE.
int vsip_dialog_init_as_uas(vsip_dialog_t **dialog, vsip_message_t *invite, vsip_message_t *response)
{
    if (!dialog)
        return -1;
    *dialog = nullptr;
    if (!invite || !response)
        return -1;
    vsip_dialog_t *d = new_dialog();
    if (!d)
        return -1;
    d->type = CALLEE;
    d->state = is_2xx(response) ? DIALOG_CONFIRMED : DIALOG_EARLY;
    if (set_ids(d, response, &response->to, &response->from,
                "Remote UA is not compliant: missing a tag in response!\n") != 0 ||
        copy_route_set(d, response, -1) != 0)
        return give_up(dialog, d);
    // Both counters start from the INVITE's number as echoed in the response: with CSeq 7,
    // local_cseq and remote_cseq are both 7.
    d->local_cseq = d->remote_cseq = cseq_number(&response->cseq);
    if (vsip_to_clone(&response->from, &d->remote_uri) != 0 ||
        vsip_from_clone(&response->to, &d->local_uri) != 0 ||
        set_remote_contact(d, invite, "Remote UA is not compliant: missing a contact in response!\n") != 0)
        return give_up(dialog, d);
    d->secure = -1;
    *dialog = d;
    return 0;
}

// Accepts null and also half-built dialogs. What your_instance points to is not released here and
// stays with whoever set it.
void vsip_dialog_free(vsip_dialog_t *dialog)
{
    if (!dialog)
        return;
    // The three name-address records are embedded in the dialog, so they are cleared with
    // vsip_to_free; vsip_contact_free would also hand the record's address back to the pool as if
    // it were a block of its own.
    vsip_to_free(&dialog->remote_contact_uri);
    vsip_to_free(&dialog->local_uri);
    vsip_to_free(&dialog->remote_uri);
    free_route_set(&dialog->route_set);
    vsip_free(dialog);
}

// Stores the state without checking the transition. Moving to DIALOG_CONFIRMED also freezes the
// route set for vsip_dialog_update_route_set_as_uac.
void vsip_dialog_set_state(vsip_dialog_t *dialog, state_t state)
{
    if (dialog)
        dialog->state = state;
}

int vsip_dialog_update_route_set_as_uac(vsip_dialog_t *dialog, vsip_message_t *response)
{
    if (!dialog || !response)
        return -1;
    auto *contact = (vsip_contact_t *)vsip_list_get(&response->contacts, 0);
    if (!contact) {
        VSIP_TRACE(VSIP_WARNING, "missing a contact in response!\n");
    } else {
        // The clone overwrites its destination without releasing it, so the old target's lists
        // must be freed first.
        vsip_to_free(&dialog->remote_contact_uri);
        if (vsip_contact_clone(contact, &dialog->remote_contact_uri) != 0)
            return -1;
    }
    // A confirmed dialog keeps its route set: an answer within it (a target
    // refresh) may change the remote target only, and carries no
    // Record-Route of the dialog.
    if (dialog->state == DIALOG_CONFIRMED)
        return 0;
    // While the dialog is early, each response replaces the whole route set rather than adding to
    // it, so routes from an earlier provisional answer do not pile up.
    free_route_set(&dialog->route_set);
    for (int i = 0; i < vsip_list_size(&response->record_routes); ++i) {
        vsip_record_route_t *rr =
            copy_route((vsip_record_route_t *)vsip_list_get(&response->record_routes, i));
        if (!rr)
            return -1;
        // With IfNeedUpdateRoute set, every route is taken. Otherwise a route is kept only if the
        // check on its host returns 0; the others are dropped with a log line and the loop goes
        // on.
        if (IfNeedUpdateRoute || CheckIfAddrsIsPublicIP(rr->url.host) == 0) {
            // Inserting in front reverses the header order, as in vsip_dialog_init_as_uac.
            if (vsip_list_add(&dialog->route_set, rr, 0) < 0) {
                vsip_record_route_free(rr);
                return -1;
            }
        } else {
            vsip_record_route_free(rr);
            zv_printf("Vsip:%d=====This isn't a public IP,And do not to update route=====\r\n", 143);
        }
    }
    // This has to come last: were the state set before the check above, the routes of the very 2xx
    // that confirms the dialog would be skipped.
    if (is_2xx(response))
        dialog->state = DIALOG_CONFIRMED;
    return 0;
}

int vsip_dialog_update_tag_as_uac(vsip_dialog_t *dialog, vsip_message_t *response)
{
    if (!dialog || !response || (!response->to.url.host[0] && !response->to.url.string[0]))
        return -1;
    // The remote tag is part of the dialog's identity and is set once. Even a response carrying
    // the same tag gets -1 here, so callers should use this only while the tag is empty.
    if (dialog->remote_tag[0]) {
        VSIP_TRACE(VSIP_WARNING, "This dialog already have a remote tag: it can't be changed!\n");
        return -1;
    }
    const char *tag = tag_of(&response->to);
    if (!tag) {
        VSIP_TRACE(VSIP_WARNING, "Remote UA is not compliant: missing a tag in response!\n");
        return 0;
    }
    return set_key(dialog->remote_tag, tag);
}

// Refreshes only the remote target; the route set stays as it was when the dialog was made. A
// request without a Contact keeps the old target and still returns 0.
int vsip_dialog_update_route_set_as_uas(vsip_dialog_t *dialog, vsip_message_t *request)
{
    if (!dialog || !request)
        return -1;
    auto *contact = (vsip_contact_t *)vsip_list_get(&request->contacts, 0);
    if (!contact) {
        VSIP_TRACE(VSIP_WARNING, "missing a contact in invite!\n");
        return 0;
    }
    vsip_to_free(&dialog->remote_contact_uri);
    if (vsip_contact_clone(contact, &dialog->remote_contact_uri) != 0) {
        zv_printf("SIP: dialog_update_route_set_as_uas, contact_clone fail!!!\n");
        return -1;
    }
    return 0;
}

int vsip_dialog_update_vsip_cseq_as_uas(vsip_dialog_t *dialog, vsip_message_t *request)
{
    // An empty number is refused here because the conversion would turn it into 0 and overwrite
    // the stored value.
    if (!dialog || !request || !request->cseq.number[0])
        return -1;
    dialog->remote_cseq = cseq_number(&request->cseq);
    return 0;
}

// A URI kept as plain text has no host, so either field is enough to count as an address.
static bool has_uri(const vsip_from_t *f)
{
    return f->url.host[0] || f->url.string[0];
}

// Returns 0 on a match and -1 otherwise. In a request from the peer, From is the remote side, so
// its tag is held against remote_tag.
int vsip_dialog_match_as_uas(vsip_dialog_t *dialog, vsip_message_t *request)
{
    if (!dialog || !request || !request->call_id.number[0] || !has_uri(&request->from) ||
        !has_uri(&request->to))
        return -1;
    char cid[256];
    if (call_id_text(request, cid) != 0 || std::strcmp(cid, dialog->call_id) != 0 || !dialog->local_tag[0])
        return -1;
    const char *from_tag = tag_of(&request->from);
    // A dialog that knows the peer's tag cannot own a request that lacks one.
    if (!from_tag && dialog->remote_tag[0])
        return -1;
    // With a tag on both sides the tags alone decide, and the URIs are not compared.
    if (from_tag && dialog->remote_tag[0])
        return std::strcmp(from_tag, dialog->remote_tag) == 0 ? 0 : -1;
    if (from_tag)
        VSIP_TRACE(VSIP_WARNING, "Remote UA is not compliant: missing a tag in To feilds!\n");
    // The dialog has no remote tag to go by, so the addresses decide: From must agree with the
    // remote URI and To with the local one.
    if (vsip_from_compare(&dialog->remote_uri, &request->from) == 0 &&
        vsip_from_compare(&dialog->local_uri, &request->to) == 0)
        return 0;
    return -1;
}

// The mirror of vsip_dialog_match_as_uas: a response carries our tag in From, which must equal
// local_tag, and the peer's tag in To.
int vsip_dialog_match_as_uac(vsip_dialog_t *dialog, vsip_message_t *response)
{
    if (!dialog || !response || !response->call_id.number[0] || !has_uri(&response->from) ||
        !has_uri(&response->to))
        return -1;
    VSIP_TRACE(VSIP_WARNING, "Using this method is discouraged. See source code explanations!\n");
    char cid[256];
    if (call_id_text(response, cid) != 0 || std::strcmp(cid, dialog->call_id) != 0)
        return -1;
    const char *from_tag = tag_of(&response->from);
    if (!from_tag || !dialog->local_tag[0] || std::strcmp(from_tag, dialog->local_tag) != 0)
        return -1;
    const char *to_tag = tag_of(&response->to);
    // Fallback for when the To tags cannot be compared. It is a lambda so that the URI comparison
    // runs only in the branches that need it.
    auto uris_agree = [&]() {
        return vsip_from_compare(&dialog->local_uri, &response->from) == 0 &&
                       vsip_from_compare(&dialog->remote_uri, &response->to) == 0
                   ? 0
                   : -1;
    };
    // An untagged response fits only a dialog that has no remote tag either, and then the
    // addresses must agree.
    if (!to_tag)
        return dialog->remote_tag[0] ? -1 : uris_agree();
    if (!dialog->remote_tag[0]) {
        VSIP_TRACE(VSIP_WARNING, "Remote UA is not compliant: missing a tag in To fields!\n");
        return uris_agree();
    }
    // One INVITE can be answered by several peers under the same Call-ID and From tag; the To tag
    // is what separates their dialogs.
    return std::strcmp(to_tag, dialog->remote_tag) == 0 ? 0 : -1;
}
