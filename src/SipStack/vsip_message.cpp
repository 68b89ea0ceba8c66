// The message record: life, clone, start-line accessors, default reason
// phrases and the received-request Via adjustment.
#include "SipStack/vsip_message.h"

#include <cstdio>
#include <initializer_list>

namespace
{

// One walk over the nodes; most lists of a message are empty.
template <typename T> void free_list(vsip_list_t *l, void (*f)(T *))
{
    __node_t *n = l->node;
    if (!n)
        return;
    // The list is detached before any element is released, so it never points at freed nodes. Only
    // the node is freed here, so f must release the element's own block along with what it holds.
    l->nb_elt = 0;
    l->node = l->tail = nullptr;
    while (n) {
        __node_t *next = n->next;
        T *el = (T *)n->element;
        vsip_free(n);
        f(el);
        n = next;
    }
}

// vsip_content_type_free leaves the block itself alone, so it is freed here. The pair gives
// accepts the one-call release that free_list and clone_list expect.
void free_ct_block(vsip_content_type_t *ct)
{
    vsip_content_type_free(ct);
    vsip_free(ct);
}
// For elements that are one block and own nothing further: the entries of allows and
// content_encodings.
void free_plain_block(vsip_content_length_t *c)
{
    vsip_free(c);
}

// Copies each element into a new pool block. Some clone functions release
// their destination block on failure themselves (frees_dest).
template <typename T>
int clone_list(const vsip_list_t *src, vsip_list_t *dst, int (*clone)(const T *, T *), void (*release)(T *),
               bool frees_dest)
{
    // On failure the copies made so far stay in dst, and vsip_message_clone drops them by freeing
    // the whole destination message. The source order is kept because each copy is appended.
    VSIP_LIST_FOR(node, src)
    {
        T *d = (T *)vsip_malloc(sizeof(T));
        if (!d)
            return -1;
        if (clone((const T *)node->element, d) != 0) {
            // frees_dest has to match the clone function: false for one that releases its block
            // itself would free d twice, and true for one that does not would leak it.
            if (!frees_dest)
                release(d);
            return -1;
        }
        if (vsip_list_add(dst, d, -1) < 0) {
            // Here the clone has succeeded, so d is a complete element that no list owns yet, and
            // it is released whatever frees_dest says.
            release(d);
            return -1;
        }
    }
    return 0;
}

// One row of the default phrase tables. The phrases are string literals, so the pointers handed
// out stay valid for the whole run and must not be freed.
struct code_to_reason {
    int code;
    const char *reason;
};

// There is one table for each hundred, so a lookup scans only its own class. A code added to the
// wrong table would never be found, because vsip_message_get_reason picks the table by code / 100.
constexpr code_to_reason reasons1xx[] = {{100, "Trying"},
                                         {180, "Ringing"},
                                         {181, "Call Is Being Forwarded"},
                                         {182, "Queued"},
                                         {183, "Session Progress"}};
constexpr code_to_reason reasons2xx[] = {{200, "OK"}, {202, "Accepted"}};
constexpr code_to_reason reasons3xx[] = {{300, "Multiple Choices"},
                                         {301, "Moved Permanently"},
                                         {302, "Moved Temporarily"},
                                         {305, "Use Proxy"},
                                         {380, "Alternative Service"}};
constexpr code_to_reason reasons4xx[] = {{400, "Bad Request"},
                                         {401, "Unauthorized"},
                                         {402, "Payment Required"},
                                         {403, "Forbidden"},
                                         {404, "Not Found"},
                                         {405, "Method Not Allowed"},
                                         {406, "Not Acceptable"},
                                         {407, "Proxy Authentication Required"},
                                         {408, "Request Timeout"},
                                         {409, "Conflict"},
                                         {410, "Gone"},
                                         {411, "Length Required"},
                                         {412, "Conditional Request Failed"},
                                         {413, "Request Entity Too Large"},
                                         {414, "Request-URI Too Large"},
                                         {415, "Unsupported Media Type"},
                                         {416, "Unsupported Uri Scheme"},
                                         {420, "Bad Extension"},
                                         {422, "Session Interval Too Small"},
                                         {423, "Interval Too Short"},
                                         {433, "Anonymity Disallowed"},
                                         {480, "Temporarily not available"},
                                         {481, "Call/Transaction Does Not Exist"},
                                         {482, "Loop Detected"},
                                         {483, "Too Many Hops"},
                                         {484, "Address Incomplete"},
                                         {485, "Ambiguous"},
                                         {486, "Busy Here"},
                                         {487, "Request Cancelled"},
                                         {488, "Not Acceptable Here"},
                                         {489, "Bad Event"},
                                         {491, "Request Pending"},
                                         {493, "Undecipherable"}};
constexpr code_to_reason reasons5xx[] = {{500, "Internal Server Error"}, {501, "Not Implemented"},
                                         {502, "Bad Gateway"},           {503, "Service Unavailable"},
                                         {504, "Gateway Time-out"},      {505, "SIP Version not supported"}};
constexpr code_to_reason reasons6xx[] = {
    {600, "Busy Everywhere"}, {603, "Decline"}, {604, "Does not exist anywhere"}, {606, "Not Acceptable"}};

} // namespace

// Overwrites the record without releasing anything, so a message that already owns lists or text
// must go through vsip_message_free instead. Afterwards all lists are empty and status_code is 0,
// which makes the record a request until a code is set.
int vsip_message_init(vsip_message_t *sip)
{
    if (!sip)
        return -1;
    *sip = vsip_message_t{};
    sip->message_property = VSIP_MSG_NEW;
    return 0;
}

// Releases the contents and then the record itself, so sip must be a pool block of its own and not
// a local or a member of another struct. application_data is not touched: whoever set it has to
// release what it points to. A new list field needs its line here and in clone_parts.
void vsip_message_free(vsip_message_t *sip)
{
    if (!sip)
        return;
    vsip_uri_free(&sip->req_uri);
    free_list<vsip_content_type_t>(&sip->accepts, free_ct_block);
    free_list<vsip_accept_encoding_t>(&sip->accept_encodings, vsip_accept_encoding_free);
    free_list<vsip_accept_encoding_t>(&sip->accept_languages, vsip_accept_encoding_free);
    free_list<vsip_call_info_t>(&sip->alert_infos, vsip_call_info_free);
    free_list<vsip_content_length_t>(&sip->allows, free_plain_block);
    free_list<vsip_authentication_info_t>(&sip->authentication_infos, vsip_authentication_info_free);
    free_list<vsip_authorization_t>(&sip->authorizations, vsip_authorization_free);
    free_list<vsip_call_info_t>(&sip->call_infos, vsip_call_info_free);
    free_list<vsip_contact_t>(&sip->contacts, vsip_contact_free);
    free_list<vsip_content_length_t>(&sip->content_encodings, free_plain_block);
    free_list<vsip_call_info_t>(&sip->error_infos, vsip_call_info_free);
    free_list<vsip_www_authenticate_t>(&sip->proxy_authenticates, vsip_www_authenticate_free);
    free_list<vsip_authentication_info_t>(&sip->proxy_authentication_infos, vsip_authentication_info_free);
    free_list<vsip_authorization_t>(&sip->proxy_authorizations, vsip_authorization_free);
    free_list<vsip_record_route_t>(&sip->record_routes, vsip_record_route_free);
    free_list<vsip_route_t>(&sip->routes, vsip_route_free);
    free_list<vsip_via_t>(&sip->vias, vsip_via_free);
    free_list<vsip_www_authenticate_t>(&sip->www_authenticates, vsip_www_authenticate_free);
    free_list<vsip_header_t>(&sip->headers, vsip_header_free);
    free_list<vsip_body_t>(&sip->bodies, vsip_body_free);
    // The embedded records go with the block: only their lists are freed.
    vsip_uri_param_freelist(&sip->content_type.gen_params);
    // From and To are embedded, so they get the inner releases by hand; vsip_from_clone fills the
    // same two parts when a message is copied.
    for (vsip_from_t *f : {&sip->from, &sip->to}) {
        vsip_uri_free(&f->url);
        vsip_uri_param_freelist(&f->gen_params);
    }
    vsip_free(sip->message);
    // The record goes last, since all the list heads and embedded headers read above live inside
    // it.
    vsip_free(sip);
}

// Copies field by field into a freshly initialised d and stops at the first failure, leaving d
// partly filled but consistent, so that vsip_message_free can release it. application_data is not
// copied and stays null in the clone.
static int clone_parts(const vsip_message_t *s, vsip_message_t *d)
{
    vsip_set(d->sip_method, s->sip_method);
    vsip_set(d->sip_version, s->sip_version);
    d->status_code = s->status_code;
    vsip_set(d->reason_phrase, s->reason_phrase);
    // An embedded header counts as present when its first text field is not empty. An absent one
    // is skipped, which leaves the zeroed state from vsip_message_init; a response, for instance,
    // may have no request URI.
    if (s->req_uri.scheme[0] && vsip_uri_clone(&s->req_uri, &d->req_uri) != 0)
        return -1;
    // The chain stops at the first list that returns non-zero. The last argument of each call
    // follows the clone function used, so the two must be changed together.
    if (clone_list<vsip_content_type_t>(&s->accepts, &d->accepts, vsip_content_type_clone, free_ct_block,
                                        false) ||
        clone_list<vsip_accept_encoding_t>(&s->accept_encodings, &d->accept_encodings,
                                           vsip_accept_encoding_clone, vsip_accept_encoding_free, true) ||
        clone_list<vsip_accept_encoding_t>(&s->accept_languages, &d->accept_languages,
                                           vsip_accept_encoding_clone, vsip_accept_encoding_free, true) ||
        clone_list<vsip_call_info_t>(&s->alert_infos, &d->alert_infos, vsip_call_info_clone,
                                     vsip_call_info_free, true) ||
        clone_list<vsip_content_length_t>(&s->allows, &d->allows, vsip_content_length_clone, free_plain_block,
                                          false) ||
        clone_list<vsip_authentication_info_t>(&s->authentication_infos, &d->authentication_infos,
                                               vsip_authentication_info_clone, vsip_authentication_info_free,
                                               false) ||
        clone_list<vsip_authorization_t>(&s->authorizations, &d->authorizations, vsip_authorization_clone,
                                         vsip_authorization_free, false))
        return -1;
    if (s->call_id.number[0] && vsip_call_id_clone(&s->call_id, &d->call_id) != 0)
        return -1;
    if (clone_list<vsip_call_info_t>(&s->call_infos, &d->call_infos, vsip_call_info_clone,
                                     vsip_call_info_free, true) ||
        clone_list<vsip_contact_t>(&s->contacts, &d->contacts, vsip_contact_clone, vsip_contact_free,
                                   false) ||
        clone_list<vsip_content_length_t>(&s->content_encodings, &d->content_encodings,
                                          vsip_content_length_clone, free_plain_block, false))
        return -1;
    // Plain assignment is enough as long as this record owns no memory. If it ever gained an owned
    // pointer, both messages would free the same block. The same goes for mime_version below.
    if (s->content_length.value[0])
        d->content_length = s->content_length;
    if (s->content_type.type[0] && vsip_content_type_clone(&s->content_type, &d->content_type) != 0)
        return -1;
    if (s->cseq.number[0] && vsip_cseq_clone(&s->cseq, &d->cseq) != 0)
        return -1;
    if (clone_list<vsip_call_info_t>(&s->error_infos, &d->error_infos, vsip_call_info_clone,
                                     vsip_call_info_free, true))
        return -1;
    if (s->from.url.scheme[0] && vsip_from_clone(&s->from, &d->from) != 0)
        return -1;
    if (s->mime_version.value[0])
        d->mime_version = s->mime_version;
    // Routes and record routes are cloned with vsip_from_clone because they share the From
    // header's layout, yet each keeps its own release function.
    if (clone_list<vsip_www_authenticate_t>(&s->proxy_authenticates, &d->proxy_authenticates,
                                            vsip_www_authenticate_clone, vsip_www_authenticate_free, true) ||
        clone_list<vsip_authentication_info_t>(&s->proxy_authentication_infos, &d->proxy_authentication_infos,
                                               vsip_authentication_info_clone, vsip_authentication_info_free,
                                               false) ||
        clone_list<vsip_authorization_t>(&s->proxy_authorizations, &d->proxy_authorizations,
                                         vsip_authorization_clone, vsip_authorization_free, false) ||
        clone_list<vsip_record_route_t>(&s->record_routes, &d->record_routes, vsip_from_clone,
                                        vsip_record_route_free, false) ||
        clone_list<vsip_route_t>(&s->routes, &d->routes, vsip_from_clone, vsip_route_free, false))
        return -1;
    if (s->to.url.scheme[0] && vsip_from_clone(&s->to, &d->to) != 0)
        return -1;
    if (clone_list<vsip_via_t>(&s->vias, &d->vias, vsip_via_clone, vsip_via_free, false) ||
        clone_list<vsip_www_authenticate_t>(&s->www_authenticates, &d->www_authenticates,
                                            vsip_www_authenticate_clone, vsip_www_authenticate_free, true) ||
        clone_list<vsip_header_t>(&s->headers, &d->headers, vsip_header_clone, vsip_header_free, true) ||
        clone_list<vsip_body_t>(&s->bodies, &d->bodies, vsip_body_clone, vsip_body_free, true))
        return -1;
    if (s->message) {
        // One byte more than the text, so 500 bytes of text take a block of 501. The copy below
        // writes only message_length bytes and leaves the last one as vsip_malloc delivered it.
        d->message = (char *)vsip_malloc(s->message_length + 1);
        if (!d->message)
            return -1;
        std::memcpy(d->message, s->message, s->message_length);
        d->message_length = s->message_length;
        // With the text copied along, the clone stands in the same relation to its text as the
        // source does, so the property carries over unchanged.
        d->message_property = s->message_property;
    } else {
        // VSIP_MSG_VALID says the stored text matches the fields, which cannot hold without a
        // text. It becomes VSIP_MSG_CHANGED; the other values are kept.
        d->message_property = s->message_property == VSIP_MSG_VALID ? VSIP_MSG_CHANGED : s->message_property;
    }
    return 0;
}

// dest must be a pool block of its own, because every failure with a non-null dest frees it: after
// -1 the caller must neither use nor free it. What dest owned before a successful call is not
// released, so hand in one that owns nothing.
int vsip_message_clone(const vsip_message_t *sip, vsip_message_t *dest)
{
    if (!dest)
        return -1;
    if (!sip) {
        // The free walks the lists of dest before any initialisation has taken place, so on this
        // path the block must already be zeroed or initialised.
        vsip_message_free(dest);
        return -1;
    }
    vsip_message_init(dest);
    if (clone_parts(sip, dest) != 0) {
        vsip_message_free(dest);
        return -1;
    }
    return 0;
}

// A null s is ignored and the old method stays; pass an empty string to clear it. Like the other
// start-line setters, it leaves message_property as it is.
void vsip_message_set_method(vsip_message_t *sip, const char *s)
{
    if (sip && s)
        vsip_set(sip->sip_method, s);
}
void vsip_message_set_version(vsip_message_t *sip, const char *s)
{
    if (sip && s)
        vsip_set(sip->sip_version, s);
}
// This also decides the kind of message: 0 makes it a request and any other value a response, as
// MSG_IS_REQUEST and MSG_IS_RESPONSE test nothing else.
void vsip_message_set_status_code(vsip_message_t *sip, int code)
{
    if (sip)
        sip->status_code = code;
}
void vsip_message_set_reason_phrase(vsip_message_t *sip, const char *s)
{
    if (sip && s)
        vsip_set(sip->reason_phrase, s);
}
// Hands out the record's own buffer, not a copy: it lives as long as the message, and writing
// through it changes the message.
char *vsip_message_get_method(vsip_message_t *sip)
{
    return sip ? sip->sip_method : nullptr;
}
char *vsip_message_get_version(vsip_message_t *sip)
{
    return sip ? sip->sip_version : nullptr;
}
char *vsip_message_get_reason_phrase(vsip_message_t *sip)
{
    return sip ? sip->reason_phrase : nullptr;
}
// A request gives 0 and a null message -1, so test for a response with a value above 0 rather than
// with non-zero.
int vsip_message_get_status_code(const vsip_message_t *sip)
{
    return sip ? sip->status_code : -1;
}
// The address of the embedded URI, never null for a real message, even when no URI was set. An
// empty scheme is how clone_parts recognises that case.
vsip_uri_t *vsip_message_get_uri(vsip_message_t *sip)
{
    return sip ? &sip->req_uri : nullptr;
}

// Maps 486 to "Busy Here": 486 / 100 is 4, and the 4xx table holds the code. A code absent from
// its table, such as 499, gives null, as does one outside 100 to 699, so callers need a fallback.
const char *vsip_message_get_reason(int code)
{
    // The lambda is generic because the tables are arrays of different lengths and therefore of
    // different types; passing them by reference keeps the length for the range loop.
    auto find = [code](const auto &table) -> const char * {
        for (const auto &r : table)
            if (r.code == code)
                return r.reason;
        return nullptr;
    };
    switch (code / 100) {
    case 1:
        return find(reasons1xx);
    case 2:
        return find(reasons2xx);
    case 3:
        return find(reasons3xx);
    case 4:
        return find(reasons4xx);
    case 5:
        return find(reasons5xx);
    case 6:
        return find(reasons6xx);
    default:
        return nullptr;
    }
}

// Records in the topmost Via where a request really came from, so that the answer can be sent back
// there, also through an address translator. Call it with the packet's source address and port.
// Returns 0 when done or when nothing needed changing, and -1 when there is no usable Via or
// address.
int vsip_message_fix_last_via_header(vsip_message_t *request, const char *ip_addr, int port)
{
    if (!request)
        return -1;
    // A response carries the Via headers of the request it answers, so they are left alone, and
    // this counts as success.
    if (MSG_IS_RESPONSE(request))
        return 0;
    // Index 0 is the topmost Via, the one added by the hop that sent the request to us.
    auto *via = (vsip_via_t *)vsip_list_get(&request->vias, 0);
    if (!via || !via->host[0] || !ip_addr)
        return -1;
    vsip_uri_param_t *rport = nullptr;
    vsip_uri_param_get_byname(&via->via_params, "rport", &rport);
    // Only an rport without a value is a request to fill it in. A missing one leaves the pointer
    // null, and one that already has a value is kept.
    if (rport && !rport->gvalue[0]) {
        // The mask keeps the number within 16 bits, so at most five digits are written: 40000
        // stays 40000, and 70596 would become 5060.
        std::snprintf(rport->gvalue, sizeof rport->gvalue, "%u", (unsigned)(port & 0xFFFF));
        request->message_property = VSIP_MSG_CHANGED;
    }
    // The comparison is by text, so a Via that gives a host name gets the received parameter even
    // if that name resolves to the same address.
    if (std::strcmp(via->host, ip_addr) != 0) {
        if (vsip_uri_param_add(&via->via_params, "received", ip_addr) != 0)
            return -1;
        // The fields now differ from any stored text, so the property must say so, or the old text
        // could still pass for current. An rport filled above has set it already, even if adding
        // received fails.
        request->message_property = VSIP_MSG_CHANGED;
    }
    return 0;
}
