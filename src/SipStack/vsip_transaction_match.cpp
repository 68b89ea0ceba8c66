// Finding the transaction of a message (RFC 3261 17.1.3 and 17.2.3), always
// within the message's SIP account.
#include "SipStack/vsip_transaction.h"

// Pairs a SIP message with its transaction, which sits in one of four lists chosen by
// __vsip_find_transaction from direction and CSeq method. vsip_transaction_find first asks a hash
// index keyed on kind, top Via branch and method, and walks the list only when the index cannot
// answer. For received messages the two matching functions decide on both paths; other events are
// matched by transaction id. The index lives in vsip->tr_index and in the index_next, index_hash
// and indexed fields of the transactions, so a transaction must be taken out of it before its
// memory goes.
static const char *branch_of(const vsip_via_t *via)
{
    vsip_uri_param_t *b = nullptr;
    vsip_uri_param_get_byname(&via->via_params, "branch", &b);
    return b ? b->gvalue : nullptr;
}

// Returns 0 on a match and -1 otherwise. The method is compared as well as the branch because a
// CANCEL carries the branch of the INVITE it cancels: on branch alone, the 200 to the CANCEL would
// land in the INVITE's transaction. The account is not checked here; the searches compare aid
// before calling.
int __vsip_transaction_matching_response_vsip_to_xict_17_1_3(vsip_transaction_t *tr, vsip_message_t *response)
{
    if (!tr || (!tr->ict_context.valide && !tr->nict_context.valide) || !response ||
        !response->cseq.method[0])
        return -1;
    auto *via = (vsip_via_t *)vsip_list_get(&response->vias, 0);
    if (!via) {
        VSIP_TRACE(VSIP_ERROR, "Remote UA is not compliant: missing a Via header!\n");
        return -1;
    }
    const char *mine = branch_of(&tr->topvia);
    if (!mine) {
        VSIP_TRACE(VSIP_BUG, "You created a transaction without any branch! THIS IS NOT ALLOWED\n");
        return -1;
    }
    const char *theirs = branch_of(via);
    if (!theirs) {
        VSIP_TRACE(VSIP_BUG, "Remote UA is not compliant: missing a branch parameter in  Via header!\n");
        return -1;
    }
    if (std::strcmp(mine, theirs) != 0 || std::strcmp(tr->cseq.method, response->cseq.method) != 0)
        return -1;
    return 0;
}

// Makes a Via without a port equal to one that names 5060, so "" and "5060" compare as the same
// sender.
static const char *port_or_default(const char *port)
{
    return port[0] ? port : "5060";
}

// Returns 0 on a match and -1 otherwise. Two magic-cookie branches are settled by branch, sender
// and method alone and never reach the header comparison below; requests without the cookie, or
// with no branch on either side, go on to it.
int __vsip_transaction_matching_request_vsip_to_xist_17_2_3(vsip_transaction_t *tr, vsip_message_t *request)
{
    if (!tr || (!tr->ist_context.valide && !tr->nist_context.valide) || !request || !request->cseq.method[0])
        return -1;
    auto *via = (vsip_via_t *)vsip_list_get(&request->vias, 0);
    if (!via) {
        VSIP_TRACE(VSIP_ERROR, "Remote UA is not compliant: missing a Via header!\n");
        return -1;
    }
    const char *b_req = branch_of(via);
    const char *b_tr = branch_of(&tr->topvia);
    // A branch on one side only is a mismatch, so from here on there are two branches or none.
    if ((b_req == nullptr) != (b_tr == nullptr))
        return -1;
    if (b_req && b_tr) {
        // This also binds branches without the cookie: "1" against "12" is refused before the
        // dialog headers are looked at.
        if (!b_req[0] || !b_tr[0] || std::strlen(b_req) != std::strlen(b_tr))
            return -1;
        if (std::strncmp(b_req, "z9hG4bK", 7) == 0 && std::strncmp(b_tr, "z9hG4bK", 7) == 0) {
            if (std::strcmp(b_req, b_tr) != 0)
                return -1;
            // Two senders may pick the same branch, so the Via host and port must agree too.
            if (!via->host[0] || !tr->topvia.host[0] || std::strcmp(via->host, tr->topvia.host) != 0)
                return -1;
            if (std::strcmp(port_or_default(via->port), port_or_default(tr->topvia.port)) != 0)
                return -1;
            // The ACK to a failed INVITE reuses the INVITE's branch and must reach its
            // transaction. A CANCEL reuses it as well but is refused here, so it gets a
            // transaction of its own.
            if (std::strcmp(tr->cseq.method, request->cseq.method) != 0 &&
                !(std::strcmp(request->cseq.method, "ACK") == 0 &&
                  std::strcmp(tr->cseq.method, "INVITE") == 0))
                return -1;
            return 0;
        }
    }
    // RFC 2543 peers: no usable branch, match on the dialog headers.
    if (vsip_call_id_match(&tr->callid, &request->call_id) != 0)
        return -1;
    if (std::strcmp(request->sip_method, "ACK") != 0) {
        if (vsip_to_tag_match(&tr->to, &request->to) != 0)
            return -1;
    } else {
        vsip_uri_param_t *tag = nullptr;
        // The first INVITE usually has no To tag, while its ACK carries the one from the response.
        // The tags are compared only if the stored To has one; otherwise such an ACK would never
        // match.
        vsip_uri_param_get_byname(&tr->to.gen_params, "tag", &tag);
        if (tag && vsip_to_tag_match(&tr->to, &request->to) != 0)
            return -1;
    }
    if (vsip_from_tag_match(&tr->from, &request->from) != 0 ||
        vsip_cseq_match(&tr->cseq, &request->cseq) != 0)
        return -1;
    auto *trvia = &tr->topvia;
    return vsip_via_match(trvia, via);
}

// The cookie is seven characters and case counts. A shorter branch is simply false, as the
// comparison stops at its end.
static bool magic(const char *branch)
{
    return std::strncmp(branch, "z9hG4bK", 7) == 0;
}

// A transaction whose branch differs from the message's cannot match, so
// the full rules run only where the branches leave it open. The message's
// branch is looked up once per search, not once per transaction.
static bool branch_rules_out(vsip_transaction_t *tr, const char *theirs, bool request)
{
    if (!theirs)
        return false;
    const char *mine = branch_of(&tr->topvia);
    if (!mine)
        return false;
    // Without the cookie on both sides a request may still match on its headers, so differing
    // branches prove nothing. A response has no such second way and is always judged by its
    // branch.
    if (request && !(magic(theirs) && magic(mine)))
        return false;
    return std::strcmp(mine, theirs) != 0;
}

// ---- the branch index ----------------------------------------------------------

static uint32_t key_hash(int kind, const char *branch, const char *method)
{
    // An ACK looks for its INVITE: both share one key.
    if (std::strcmp(method, "ACK") == 0)
        method = "INVITE";
    // The kind goes into the start value, so one branch used in two kinds gives two different
    // keys.
    uint32_t h = 2166136261u ^ (uint32_t)kind;
    for (const char *p = branch; *p; ++p)
        h = (h ^ (unsigned char)*p) * 16777619u;
    // The space keeps branch and method apart: "ab" with "c" is not hashed as the same bytes as
    // "a" with "bc".
    h = (h ^ (unsigned char)' ') * 16777619u;
    for (const char *p = method; *p; ++p)
        h = (h ^ (unsigned char)*p) * 16777619u;
    return h;
}

// Guards the unindexed array, which is subscripted by kind.
static bool valid_kind(int kind)
{
    return kind >= ICT && kind <= NIST;
}

// Appends at the bucket's end: among transactions of one key the first to
// join is found first, as in the list.
static void bucket_append(vsip_tr_index_t *ix, vsip_transaction_t *tr)
{
    // The size is a power of two, so the mask picks the bucket: hash 200 in a table of 64 gives
    // 200 & 63 = 8. Walking the links rather than the transactions lets an empty bucket and a
    // chain's end be handled alike.
    vsip_transaction_t **at = &ix->bucket[tr->index_hash & (ix->size - 1)];
    while (*at)
        at = &(*at)->index_next;
    tr->index_next = nullptr;
    *at = tr;
}

// Must be a power of two for the bucket mask; doubling it six times gives exactly INDEX_MAX_SIZE.
constexpr uint32_t INDEX_FIRST_SIZE = 64;
// The most buckets one pool block holds, rounded down to a power of two.
constexpr uint32_t INDEX_MAX_SIZE = 4096;
static_assert(INDEX_MAX_SIZE * sizeof(vsip_transaction_t *) <= VSIP_MAX_BLOCK);

// Room for one more: false only when there is no table at all.
static bool index_room(vsip_tr_index_t *ix)
{
    // The table doubles once it holds as many transactions as buckets: with 64 in 64, the next one
    // makes it 128. At the maximum size the chains just grow longer.
    if (ix->size && ((uint32_t)ix->count < ix->size || ix->size >= INDEX_MAX_SIZE))
        return true;
    uint32_t size = ix->size ? ix->size * 2 : INDEX_FIRST_SIZE;
    // The new slots must start out null, since bucket_append follows each one until it meets a
    // null.
    auto **bucket = (vsip_transaction_t **)vsip_malloc(size * sizeof(vsip_transaction_t *));
    if (!bucket)
        return ix->size != 0; // longer chains, still whole
    vsip_tr_index_t grown = *ix;
    grown.bucket = bucket;
    grown.size = size;
    // Chains are moved front to back, so transactions of one key keep their joining order in the
    // new table.
    for (uint32_t i = 0; i < ix->size; ++i) {
        for (vsip_transaction_t *tr = ix->bucket[i], *next; tr; tr = next) {
            // Read first, because bucket_append clears index_next.
            next = tr->index_next;
            bucket_append(&grown, tr);
        }
    }
    vsip_free(ix->bucket);
    *ix = grown;
    return true;
}

// Call this once the top Via, CSeq method and ctx_type are set: the hash is stored now and not
// computed again.
void __vsip_index_add(vsip_t *vsip, vsip_transaction_t *tr)
{
    if (!vsip || !tr || !valid_kind(tr->ctx_type))
        return;
    vsip_tr_index_t *ix = &vsip->tr_index;
    const char *branch = branch_of(&tr->topvia);
    // A transaction that cannot be indexed is counted under its kind. While that count is above
    // zero, index_find leaves the whole kind to the list walk, so the transaction is still found.
    if (!branch || !magic(branch) || !index_room(ix)) {
        ix->unindexed[tr->ctx_type]++;
        tr->indexed = 2;
        return;
    }
    tr->index_hash = key_hash(tr->ctx_type, branch, tr->cseq.method);
    bucket_append(ix, tr);
    tr->indexed = 1;
    ix->count++;
}

// Goes by the stored hash, so a later change to the Via does no harm, but ctx_type must be the
// same as when it was added. A second call finds indexed at 0 and changes nothing in the table.
void __vsip_index_remove(vsip_t *vsip, vsip_transaction_t *tr)
{
    if (!vsip || !tr || !valid_kind(tr->ctx_type))
        return;
    vsip_tr_index_t *ix = &vsip->tr_index;
    if (tr->indexed == 2 && ix->unindexed[tr->ctx_type] > 0) {
        ix->unindexed[tr->ctx_type]--;
    } else if (tr->indexed == 1 && ix->size) {
        // The walk holds the link that points at the transaction, so the head of a chain is
        // unlinked like any other member.
        for (vsip_transaction_t **at = &ix->bucket[tr->index_hash & (ix->size - 1)]; *at;
             at = &(*at)->index_next) {
            if (*at == tr) {
                *at = tr->index_next;
                ix->count--;
                break;
            }
        }
        // A stack with no transaction holds no table.
        if (ix->count == 0) {
            vsip_free(ix->bucket);
            ix->bucket = nullptr;
            ix->size = 0;
        }
    }
    tr->index_next = nullptr;
    tr->indexed = 0;
}

void __vsip_index_free(vsip_t *vsip)
{
    if (!vsip)
        return;
    vsip_free(vsip->tr_index.bucket);
    std::memset(&vsip->tr_index, 0, sizeof vsip->tr_index);
}

// Tells the kind from the list's address; any other list gives -1 and is searched by walking.
static int kind_of_list(const vsip_t *vsip, const vsip_list_t *list)
{
    if (list == &vsip->vsip_ict_transactions)
        return ICT;
    if (list == &vsip->vsip_ist_transactions)
        return IST;
    if (list == &vsip->vsip_nict_transactions)
        return NICT;
    if (list == &vsip->vsip_nist_transactions)
        return NIST;
    return -1;
}

// The index answers for a received message whose top Via carries a branch
// (a magic-cookie one for a request) while every live transaction of the
// kind is indexed; otherwise, nullptr with *used false: walk the list.
static vsip_transaction_t *index_find(vsip_t *vsip, vsip_list_t *list, vsip_event_t *evt, const char *theirs,
                                      bool *used)
{
    *used = false;
    bool request = evt->type == RCV_REQINVITE || evt->type == RCV_REQACK || evt->type == RCV_REQUEST;
    bool response =
        evt->type == RCV_STATUS_1XX || evt->type == RCV_STATUS_2XX || evt->type == RCV_STATUS_3456XX;
    const vsip_tr_index_t *ix = &vsip->tr_index;
    int kind = kind_of_list(vsip, list);
    if ((!request && !response) || !theirs || (request && !magic(theirs)) || kind < 0 || !ix->size ||
        ix->unindexed[kind] != 0)
        return nullptr;
    *used = true;
    uint32_t h = key_hash(kind, theirs, evt->sip->cseq.method);
    for (vsip_transaction_t *tr = ix->bucket[h & (ix->size - 1)]; tr; tr = tr->index_next) {
        // Different keys share a bucket and equal hashes are no proof, so the cheap fields sort
        // out strangers before the full match runs.
        if (tr->index_hash != h || (int)tr->ctx_type != kind || tr->aid != evt->aid)
            continue;
        if (request ? __vsip_transaction_matching_request_vsip_to_xist_17_2_3(tr, evt->sip) == 0
                    : __vsip_transaction_matching_response_vsip_to_xict_17_1_3(tr, evt->sip) == 0)
            return tr;
    }
    return nullptr;
}

vsip_transaction_t *vsip_transaction_find(vsip_list_t *transactions, vsip_event_t *evt)
{
    vsip_list_iterator_t it;
    auto *tr = (vsip_transaction_t *)vsip_list_get_first(transactions, &it);
    // The first transaction leads to the stack and its index, so an empty list is answered at
    // once.
    if (!tr || !tr->config)
        return nullptr;
    const char *theirs = nullptr;
    if (evt->sip)
        if (auto *via = (vsip_via_t *)vsip_list_get(&evt->sip->vias, 0))
            theirs = branch_of(via);
    bool used;
    vsip_transaction_t *found = index_find(tr->config, transactions, evt, theirs, &used);
    // When the index was used, its nullptr is final and the list is not walked.
    if (used)
        return found;
    for (; tr; tr = (vsip_transaction_t *)vsip_list_get_next(&it)) {
        switch (evt->type) {
        case RCV_REQINVITE:
        case RCV_REQACK:
        case RCV_REQUEST:
            if (tr->aid == evt->aid && !branch_rules_out(tr, theirs, true) &&
                __vsip_transaction_matching_request_vsip_to_xist_17_2_3(tr, evt->sip) == 0)
                return tr;
            break;
        case RCV_STATUS_1XX:
        case RCV_STATUS_2XX:
        case RCV_STATUS_3456XX:
            if (tr->aid == evt->aid && !branch_rules_out(tr, theirs, false) &&
                __vsip_transaction_matching_response_vsip_to_xict_17_1_3(tr, evt->sip) == 0)
                return tr;
            break;
        default:
            // Timers, outgoing messages and other events are matched by id alone, without the
            // account.
            if (tr->transactionid == evt->transactionid)
                return tr;
            break;
        }
    }
    return nullptr;
}

// With consume at 1 and a transaction returned, evt has been queued or freed and the caller must
// not touch it again. With nullptr returned, or consume at 0, evt still belongs to the caller.
vsip_transaction_t *__vsip_find_transaction(vsip_t *vsip, vsip_event_t *evt, int consume)
{
    if (!vsip || !evt || !evt->sip || !evt->sip->cseq.number[0])
        return nullptr;
    const vsip_message_t *sip = evt->sip;
    bool invite = std::strcmp(sip->cseq.method, "INVITE") == 0;
    bool invite_or_ack = invite || std::strcmp(sip->cseq.method, "ACK") == 0;
    vsip_list_t *list;
    // A received request and a sent response belong to the server lists, a received response and a
    // sent request to the client ones. An ACK is looked up among INVITE transactions; for
    // responses only INVITE is tested, as an ACK is never answered.
    if (EVT_IS_INCOMING(evt->type)) {
        if (MSG_IS_REQUEST(sip))
            list = invite_or_ack ? &vsip->vsip_ist_transactions : &vsip->vsip_nist_transactions;
        else
            list = invite ? &vsip->vsip_ict_transactions : &vsip->vsip_nict_transactions;
    } else if (EVT_IS_OUTGOING(evt->type)) {
        if (MSG_IS_RESPONSE(sip))
            list = invite ? &vsip->vsip_ist_transactions : &vsip->vsip_nist_transactions;
        else
            list = invite_or_ack ? &vsip->vsip_ict_transactions : &vsip->vsip_nict_transactions;
    } else {
        return nullptr;
    }
    vsip_transaction_t *tr = vsip_transaction_find(list, evt);
    // A flooded transaction drops the message here: handing it back would
    // make the caller take a retransmission for a new request.
    if (tr && consume == 1 && vsip_transaction_add_event(tr, evt) != 0)
        vsip_event_free(evt);
    return tr;
}

vsip_transaction_t *vsip_get_transaction_and_add_event(vsip_t *vsip, vsip_event_t *evt)
{
    return __vsip_find_transaction(vsip, evt, 1);
}

vsip_transaction_t *vsip_find_transaction(vsip_t *vsip, vsip_event_t *evt)
{
    return __vsip_find_transaction(vsip, evt, 0);
}

// 0 means evt is gone, even if the transaction refused it; -1 leaves it with the caller.
int vsip_find_transaction_and_add_event(vsip_t *vsip, vsip_event_t *evt)
{
    return __vsip_find_transaction(vsip, evt, 1) ? 0 : -1;
}
