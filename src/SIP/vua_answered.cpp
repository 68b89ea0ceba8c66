// Finished non-INVITE server transactions kept as their key and answer.
#include "SIP/vua_answered.h"

#include <cstring>
#include <deque>
#include <string>
#include <unordered_map>

#include "SIP/sip_pro.h"

namespace
{

// A retransmission reaches the device for as long as the transaction's
// timer J would run (64 times T1 of 500 ms).
constexpr long kKeepSeconds = 32;

struct Answered {
    std::string text;
    long until;
};

std::unordered_map<std::string, Answered> s_answered;
std::deque<std::pair<long, std::string>> s_order; // expiry order

const char *param(const vsip_list_t *params, const char *name)
{
    vsip_uri_param_t *p = nullptr;
    return vsip_uri_param_get_byname(params, name, &p) == 0 ? p->gvalue : "";
}

// The matching rule of RFC 3261 17.2.3: branch, sent-by and method for a
// branch with the magic cookie, else the request's identifying headers.
std::string key_of(const vsip_via_t &via, const vsip_from_t &from, const vsip_call_id_t &cid,
                   const vsip_cseq_t &cseq)
{
    const std::string branch = param(&via.via_params, "branch");
    std::string k = branch + '|' + via.host + ':' + via.port + '|' + cseq.method;
    if (branch.rfind("z9hG4bK", 0) != 0)
        k += std::string("|") + cid.number + '@' + cid.host + '|' + cseq.number + '|' +
             param(&from.gen_params, "tag");
    return k;
}

} // namespace

int vua_answered_keep(vsip_transaction_t *tr)
{
    if (!tr || tr->ctx_type != NIST || tr->state != NIST_COMPLETED || !tr->last_response ||
        tr->last_response->status_code < 200)
        return -1;
    char *text = nullptr;
    size_t len = 0;
    if (vsip_message_to_str(tr->last_response, &text, &len) != 0 || !text) {
        vsip_free(text);
        return -1;
    }
    const std::string key = key_of(tr->topvia, tr->from, tr->callid, tr->cseq);
    const long until = static_cast<long>(vua_now()) + kKeepSeconds;
    s_answered[key] = Answered{std::string(text, len), until};
    s_order.emplace_back(until, key);
    vsip_free(text);
    return 0;
}

int vua_answered_resend(const vsip_message_t *req, uint32_t ip, uint16_t port, int aid)
{
    if (!req || s_answered.empty() || MSG_IS_RESPONSE(req))
        return 0;
    const auto *via = static_cast<const vsip_via_t *>(vsip_list_get(&req->vias, 0));
    if (!via)
        return 0;
    auto it = s_answered.find(key_of(*via, req->from, req->call_id, req->cseq));
    if (it == s_answered.end())
        return 0;
    std::string copy = it->second.text; // the send may scramble it in place
    _vua_sendto(copy.data(), static_cast<int>(copy.size()), ip, port, 0, aid);
    return 1;
}

void vua_answered_expire()
{
    const long now = static_cast<long>(vua_now());
    while (!s_order.empty() && s_order.front().first <= now) {
        auto it = s_answered.find(s_order.front().second);
        // A key kept again later carries the later time.
        if (it != s_answered.end() && it->second.until <= now)
            s_answered.erase(it);
        s_order.pop_front();
    }
}

void vua_answered_clear()
{
    s_answered.clear();
    s_order.clear();
}

size_t vua_answered_count()
{
    return s_answered.size();
}
