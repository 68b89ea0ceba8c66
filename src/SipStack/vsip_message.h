// The SIP message record, its parser, printer and bodies.
#pragma once

#include "SipStack/vsip_headers.h"

// The UDP receive size: a text up to this long is parsed in the copy each
// thread keeps for it.
constexpr size_t VSIP_MAX_MESSAGE = 16384;

// One body part, kept as a pool element in the bodies list of a message and released through
// vsip_body_free.
typedef struct vsip_body {
    char *body;
    // The size is kept apart from the text because a body may hold zero bytes, so it must not be
    // measured with strlen.
    uint32_t length;
    vsip_list_t headers;
    vsip_content_type_t content_type;
} vsip_body_t;

// message_property values
enum { VSIP_MSG_VALID = 1, VSIP_MSG_CHANGED = 2, VSIP_MSG_NEW = 3 };

// One record serves requests and responses. Headers that may occur more than once are lists of
// pool elements owned by the message; single ones are embedded and count as absent while their
// first text field is empty. Blocks are released by vsip_message_free, and a field added here has
// to be considered there and in clone_parts.
typedef struct vsip_message {
    // "SIP/2.0" is seven characters, so with its terminator it fills this field exactly.
    char sip_version[8];
    // Meaningful in a request. An empty scheme means that no URI is set, and the clone then skips
    // it.
    vsip_uri_t req_uri;
    // Room for 15 characters and the terminator, which covers the standard methods; the longest of
    // these, SUBSCRIBE, has nine.
    char sip_method[16];
    // 0 in a request and the answer's code in a response. The two macros below look at nothing
    // else.
    int status_code;
    // Room for 49 characters and the terminator. The longest default phrase, "Call/Transaction
    // Does Not Exist", needs 31.
    char reason_phrase[50];
    // The elements are vsip_content_type_t, as an Accept entry has the form of a media type with
    // parameters.
    vsip_list_t accepts;
    vsip_list_t accept_encodings;
    // Shares the element type of accept_encodings, so both lists use the same clone and free
    // functions.
    vsip_list_t accept_languages;
    vsip_list_t alert_infos;
    // The elements are vsip_content_length_t, used here as a plain holder for one value;
    // content_encodings does the same.
    vsip_list_t allows;
    vsip_list_t authentication_infos;
    vsip_list_t authorizations;
    // Present when its number is not empty.
    vsip_call_id_t call_id;
    vsip_list_t call_infos;
    vsip_list_t contacts;
    vsip_list_t content_encodings;
    vsip_content_length_t content_length;
    // The message's own Content-Type. It is embedded, so only its parameter list is freed, whereas
    // the entries of accepts are freed as whole blocks.
    vsip_content_type_t content_type;
    vsip_cseq_t cseq;
    vsip_list_t error_infos;
    // The URL and the parameter list inside it own memory and are released one by one, though the
    // record itself is part of the message.
    vsip_from_t from;
    vsip_mime_version_t mime_version;
    vsip_list_t proxy_authenticates;
    vsip_list_t proxy_authentication_infos;
    vsip_list_t proxy_authorizations;
    // Order matters in this list and in routes, since SIP reads them as a path from hop to hop.
    // Cloning keeps the order.
    vsip_list_t record_routes;
    vsip_list_t routes;
    vsip_to_t to;
    // The topmost Via is at index 0, where vsip_message_fix_last_via_header looks for it.
    vsip_list_t vias;
    vsip_list_t www_authenticates;
    // Holds name and value pairs as vsip_header_t, for headers that have no field of their own.
    vsip_list_t headers;
    vsip_list_t bodies;
    // Tells how the stored text relates to the fields. Code that edits a field directly should set
    // VSIP_MSG_CHANGED, as vsip_message_fix_last_via_header does, or a text made earlier still
    // counts as current.
    int message_property;
    // The message as text, or null when there is none. It is a pool block owned by the record and
    // freed with it.
    char *message;
    // Counts the text without a terminator; the clone allocates one byte more than this.
    uint32_t message_length;
    // Belongs to the user of the stack: it is neither freed with the message nor passed on to a
    // clone.
    void *application_data;
} vsip_message_t;

// ---- record life and start line ----------------------------------------

int vsip_message_init(vsip_message_t *sip);
// Frees the record as well as its contents, so the pointer is dead afterwards. Null is allowed.
void vsip_message_free(vsip_message_t *sip);
// On failure dest has already been freed, so the caller must drop its pointer and not free it
// again.
int vsip_message_clone(const vsip_message_t *sip, vsip_message_t *dest);
void vsip_message_set_method(vsip_message_t *sip, const char *s);
void vsip_message_set_version(vsip_message_t *sip, const char *s);
void vsip_message_set_status_code(vsip_message_t *sip, int code);
void vsip_message_set_reason_phrase(vsip_message_t *sip, const char *s);
char *vsip_message_get_method(vsip_message_t *sip);
char *vsip_message_get_version(vsip_message_t *sip);
char *vsip_message_get_reason_phrase(vsip_message_t *sip);
int vsip_message_get_status_code(const vsip_message_t *sip);
vsip_uri_t *vsip_message_get_uri(vsip_message_t *sip);
// Null for a code without a default phrase, so check the result before copying it.
const char *vsip_message_get_reason(int status_code);
// Despite the word last in the name, it works on the first Via in the list. For use on a received
// request before its answer is built.
int vsip_message_fix_last_via_header(vsip_message_t *request, const char *ip_addr, int port);

// Both macros dereference m without a test, so it must not be null. They are defined on the same
// field and are exact opposites.
#define MSG_IS_RESPONSE(m) ((m)->status_code != 0)
#define MSG_IS_REQUEST(m) ((m)->status_code == 0)

// ---- message-level header setters and getters --------------------------

int vsip_message_set_from(vsip_message_t *sip, const char *v);
int vsip_message_set_to(vsip_message_t *sip, const char *v);
int vsip_message_set_contact(vsip_message_t *sip, const char *v);
int vsip_message_set_route(vsip_message_t *sip, const char *v);
int vsip_message_set_record_route(vsip_message_t *sip, const char *v);
int vsip_message_set_via(vsip_message_t *sip, const char *v);
int vsip_message_set_call_id(vsip_message_t *sip, const char *v);
int vsip_message_set_cseq(vsip_message_t *sip, const char *v);
int vsip_message_set_header(vsip_message_t *sip, const char *name, const char *value);
// The parser's form: name and value trimmed, of the lengths given.
int vsip_message_add_parsed_header(vsip_message_t *sip, const char *name, size_t nlen, const char *value,
                                   size_t vlen);
// Takes the same arguments as vsip_message_set_header, so a call to the wrong one of the two
// compiles without a warning.
int vsip_message_set_topheader(vsip_message_t *sip, const char *name, const char *value);
int vsip_message_set_accept(vsip_message_t *sip, const char *v);
int vsip_message_set_content_type(vsip_message_t *sip, const char *v);
int vsip_message_set_accept_encoding(vsip_message_t *sip, const char *v);
int vsip_message_set_accept_language(vsip_message_t *sip, const char *v);
int vsip_message_set_call_info(vsip_message_t *sip, const char *v);
int vsip_message_set_alert_info(vsip_message_t *sip, const char *v);
int vsip_message_set_error_info(vsip_message_t *sip, const char *v);
int vsip_message_set_content_length(vsip_message_t *sip, const char *v);
int vsip_message_set_allow(vsip_message_t *sip, const char *v);
int vsip_message_set_content_encoding(vsip_message_t *sip, const char *v);
int vsip_message_set_mime_version(vsip_message_t *sip, const char *v);
int vsip_message_set_www_authenticate(vsip_message_t *sip, const char *v);
int vsip_message_set_proxy_authenticate(vsip_message_t *sip, const char *v);
int vsip_message_set_authorization(vsip_message_t *sip, const char *v);
int vsip_message_set_proxy_authorization(vsip_message_t *sip, const char *v);
int vsip_message_set_authentication_info(vsip_message_t *sip, const char *v);
int vsip_message_set_proxy_authentication_info(vsip_message_t *sip, const char *v);

int vsip_message_get_contact(const vsip_message_t *sip, int pos, vsip_contact_t **dest);
int vsip_message_get_route(const vsip_message_t *sip, int pos, vsip_route_t **dest);
int vsip_message_get_record_route(const vsip_message_t *sip, int pos, vsip_record_route_t **dest);
int vsip_message_get_via(const vsip_message_t *sip, int pos, vsip_via_t **dest);
int vsip_message_get_header(const vsip_message_t *sip, int pos, vsip_header_t **dest);
int vsip_message_header_get_byname(const vsip_message_t *sip, const char *name, int pos,
                                   vsip_header_t **dest);
// The value of the first header of that name (any case) at index pos or later:
// null when there is none, or no message.
const char *vsip_message_header_value(const vsip_message_t *sip, const char *name, int pos = 0);
int vsip_message_get_accept(const vsip_message_t *sip, int pos, vsip_accept_t **dest);
int vsip_message_get_accept_encoding(const vsip_message_t *sip, int pos, vsip_accept_encoding_t **dest);
int vsip_message_get_accept_language(const vsip_message_t *sip, int pos, vsip_accept_language_t **dest);
int vsip_message_get_alert_info(const vsip_message_t *sip, int pos, vsip_alert_info_t **dest);
int vsip_message_get_allow(const vsip_message_t *sip, int pos, vsip_allow_t **dest);
int vsip_message_get_authentication_info(const vsip_message_t *sip, int pos,
                                         vsip_authentication_info_t **dest);
int vsip_message_get_authorization(const vsip_message_t *sip, int pos, vsip_authorization_t **dest);
int vsip_message_get_call_info(const vsip_message_t *sip, int pos, vsip_call_info_t **dest);
int vsip_message_get_content_encoding(const vsip_message_t *sip, int pos, vsip_content_encoding_t **dest);
int vsip_message_get_error_info(const vsip_message_t *sip, int pos, vsip_error_info_t **dest);
int vsip_message_get_proxy_authenticate(const vsip_message_t *sip, int pos, vsip_proxy_authenticate_t **dest);
int vsip_message_get_proxy_authentication_info(const vsip_message_t *sip, int pos,
                                               vsip_proxy_authentication_info_t **dest);
int vsip_message_get_proxy_authorization(const vsip_message_t *sip, int pos,
                                         vsip_proxy_authorization_t **dest);
int vsip_message_get_www_authenticate(const vsip_message_t *sip, int pos, vsip_www_authenticate_t **dest);
// This getter and those after it take a message that is not const and return a pointer that can be
// written through, while the indexed getters above report through dest.
vsip_from_t *vsip_message_get_from(vsip_message_t *sip);
vsip_to_t *vsip_message_get_to(vsip_message_t *sip);
vsip_call_id_t *vsip_message_get_call_id(vsip_message_t *sip);
vsip_cseq_t *vsip_message_get_cseq(vsip_message_t *sip);
vsip_content_type_t *vsip_message_get_content_type(vsip_message_t *sip);
vsip_content_length_t *vsip_message_get_content_length(vsip_message_t *sip);
vsip_mime_version_t *vsip_message_get_mime_version(vsip_message_t *sip);

// ---- parser -------------------------------------------------------------

int parser_init();
int vsip_message_parse(vsip_message_t *sip, const char *buf, size_t length);
int vsip_message_parse_sipfrag(vsip_message_t *sip, const char *buf, size_t length);
// The "400 Bad Request" for a request text the parser refused, written from
// its own Via, From, To, Call-ID and CSeq lines into out (a To tag added
// when it has none). The length, or -1 for a response, an ACK, a text
// without one of those lines, or an answer over size bytes.
int vsip_refusal_of_unparsed(const char *text, size_t len, char *out, size_t size);
int __vsip_message_is_known_header(const char *hname);
int __vsip_message_call_method(int i, vsip_message_t *sip, const char *value);
int vsip_message_set__header(vsip_message_t *sip, const char *hname, const char *hvalue);
// hname is not const here, unlike in vsip_message_set__header, so pass a writable buffer and not a
// string literal.
int vsip_message_set_multiple_header(vsip_message_t *sip, char *hname, const char *hvalue);
// Works on the caller's text in place, so the buffer must be writable and the original spacing is
// lost.
void vsip_util_replace_all_lws(char *text);
int __vsip_find_next_crlf(const char *start, const char **end_of_header);
int __vsip_find_next_crlfcrlf(const char *start, const char **end_of_headers);

// ---- printer ------------------------------------------------------------

int vsip_message_to_str(vsip_message_t *sip, char **dest, size_t *length);
// Like vsip_message_to_str, it takes the message as non-const, so do not assume that printing
// leaves the record untouched or that two threads may print the same one at once.
int vsip_message_to_str_sipfrag(vsip_message_t *sip, char **dest, size_t *length);
int vsip_message_force_update(vsip_message_t *sip);
int vsip_message_get__property(const vsip_message_t *sip);

// ---- bodies -------------------------------------------------------------

int vsip_body_init(vsip_body_t *body);
void vsip_body_free(vsip_body_t *body);
int vsip_body_parse(vsip_body_t *body, const char *buf, size_t length);
int vsip_body_parse_mime(vsip_body_t *body, const char *buf, size_t length);
int vsip_body_parse_header(vsip_body_t *body, const char *start_of_header, const char **next_body);
int vsip_body_set_contenttype(vsip_body_t *body, const char *value);
int vsip_body_set_header(vsip_body_t *body, const char *name, const char *value);
int vsip_body_clone(const vsip_body_t *body, vsip_body_t *dest);
int vsip_body_to_str(const vsip_body_t *body, vsip_wbuf *w);
// An overload of the function above for a plain buffer. Two functions of one name need C++
// linkage, so these declarations cannot be wrapped in extern "C".
int vsip_body_to_str(const vsip_body_t *body, char *dest, size_t size, size_t *length);
int vsip_message_set_body(vsip_message_t *sip, const char *buf, size_t length);
int vsip_message_set_body_mime(vsip_message_t *sip, const char *buf, size_t length);
int vsip_message_get_body(const vsip_message_t *sip, int pos, vsip_body_t **dest);
int msg_vsip_body_parse(vsip_message_t *sip, const char *start_of_buf, const char **next_body, size_t length);
int __vsip_find_next_occurence(const char *str, const char *buf, const char **index_of_str,
                               const char *end_of_buf);
