// Header records of the SIP message model: URI, the name-address headers,
// Via, Call-ID, CSeq, the generic header, the media-type and token-list
// headers and the digest headers. Every text field is a fixed array; an
// empty text means absent.
//
// Printers: each *_to_str has two forms, one over caller storage with its
// size (refuses, -1, what does not fit; nothing is ever cut) and one over a
// writer (vsip_wbuf) that the message printer grows as needed.
#pragma once

#include "SipStack/vsip_port.h"

// Declares the records that hold parsed SIP headers, and the functions that set up, parse, print,
// copy and release them. Text sits inside each record in fixed char arrays, while parameters hang
// off vsip_list_t lists. Plain assignment of a record with lists therefore copies the list heads
// but not the parameters behind them, and a real copy goes through the clone function. Several
// headers share one record type through typedefs, and some share functions through macros, so a
// change to a field or function can reach headers with other names. The digest records hold text
// only and get their field accessors from a macro.
struct vsip_message;

// ---- URI ----------------------------------------------------------------

typedef struct vsip_uri_param {
    // One name and value pair, with room for 31 and 195 characters before the terminator.
    char gname[32];
    char gvalue[196];
} vsip_uri_param_t;
// These are aliases, not new types, so the compiler does not tell a URI parameter, a URI header
// and a header parameter apart. Which one a record is depends only on the list that holds it.
typedef vsip_uri_param_t vsip_generic_param_t;
typedef vsip_uri_param_t vsip_uri_header_t;

// The text parts take 312 bytes (16 + 64 + 32 + 64 + 8 + 128), and two list heads come on top.
// Records that embed a URI by value, such as vsip_from, carry all of this even when most parts are
// absent.
typedef struct vsip_uri {
    char scheme[16];
    char username[64];
    char password[32];
    char host[64];
    // Kept as text, so numeric use needs a conversion first. An empty text means that the URI
    // named no port, which is different from a port of 0.
    char port[8];
    // __vsip_uri_is_blank reads both the count and the node pointer of these two lists, so a list
    // counts as empty only when both are zero.
    vsip_list_t url_params;
    vsip_list_t url_headers;
    // This text also counts for __vsip_uri_is_blank: a record with nothing but this field set is
    // not blank.
    char string[128];
} vsip_uri_t;

int vsip_uri_init(vsip_uri_t *url);
void vsip_uri_free(vsip_uri_t *url);
int vsip_uri_parse(vsip_uri_t *url, const char *text);
// As vsip_uri_parse, for the len bytes at text (none of them NUL).
int __vsip_uri_parse_range(vsip_uri_t *url, const char *text, size_t len);
// Whether a URI record reads as a fresh one (every text empty, no list):
// a parse into it then need not clear it first.
inline bool __vsip_uri_is_blank(const vsip_uri_t *u)
{
    // Only the first byte of each text is tested, so leftover bytes behind a leading NUL do not
    // matter. A field added to vsip_uri has to be added here as well, or a used record could pass
    // as fresh and keep its old value through the next parse. The pointer must not be null.
    return !u->scheme[0] && !u->username[0] && !u->password[0] && !u->host[0] && !u->port[0] &&
           !u->string[0] && !u->url_params.nb_elt && !u->url_params.node && !u->url_headers.nb_elt &&
           !u->url_headers.node;
}
int vsip_uri_parse_params(vsip_uri_t *url, const char *text);
int vsip_uri_parse_headers(vsip_uri_t *url, const char *text);
int vsip_uri_to_str(const vsip_uri_t *url, vsip_wbuf *w);
int vsip_uri_to_str(const vsip_uri_t *url, char *dest, size_t size);
int vsip_uri_to_str_canonical(const vsip_uri_t *url, char *dest, size_t size);
// The source comes first and the destination second, the reverse of strcpy. The result must be
// checked: ict_create_ack drops the whole ACK when this returns nonzero.
int vsip_uri_clone(const vsip_uri_t *url, vsip_uri_t *dest);
// Works in the caller's buffer and is not told its size, so the result must never be longer than
// the input. Decoding an escape only shrinks the text: "%20" goes from three bytes to one.
void __vsip_uri_unescape(char *s);

char *vsip_uri_get_scheme(vsip_uri_t *u);
char *vsip_uri_get_username(vsip_uri_t *u);
char *vsip_uri_get_password(vsip_uri_t *u);
char *vsip_uri_get_host(vsip_uri_t *u);
char *vsip_uri_get_port(vsip_uri_t *u);
// These setters return nothing, so a caller that must know whether a text fits has to compare its
// length with the field beforehand, for example at most 63 characters for username and 7 for port.
void vsip_uri_set_scheme(vsip_uri_t *u, const char *s);
void vsip_uri_set_username(vsip_uri_t *u, const char *s);
void vsip_uri_set_password(vsip_uri_t *u, const char *s);
void vsip_uri_set_host(vsip_uri_t *u, const char *s);
void vsip_uri_set_port(vsip_uri_t *u, const char *s);

int vsip_uri_param_init(vsip_uri_param_t *p);
void vsip_uri_param_free(vsip_uri_param_t *p);
int vsip_uri_param_set(vsip_uri_param_t *p, const char *name, const char *value);
int vsip_uri_param_add(vsip_list_t *list, const char *name, const char *value);
// Takes a pointer to a pointer, unlike the record clones in this header, which fill storage that
// the caller supplies.
int vsip_uri_param_clone(const vsip_uri_param_t *p, vsip_uri_param_t **dest);
void vsip_uri_param_freelist(vsip_list_t *list);
int vsip_uri_param_get_byname(const vsip_list_t *list, const char *name, vsip_uri_param_t **param);
// Copies every parameter of src onto the end of dest; -1 on no memory.
int vsip_uri_param_clonelist(const vsip_list_t *src, vsip_list_t *dest);

// The generic parameter names are replaced by the preprocessor, so they have no functions of their
// own. A change to a vsip_uri_param function changes the handling of header parameters too.
#define vsip_generic_param_init vsip_uri_param_init
#define vsip_generic_param_free vsip_uri_param_free
#define vsip_generic_param_add vsip_uri_param_add
#define vsip_generic_param_freelist vsip_uri_param_freelist
#define vsip_generic_param_get_byname vsip_uri_param_get_byname
// Unlike the names above, these four are real functions and need their own definitions.
char *vsip_generic_param_get_name(vsip_generic_param_t *p);
char *vsip_generic_param_get_value(vsip_generic_param_t *p);
void vsip_generic_param_set_name(vsip_generic_param_t *p, const char *s);
void vsip_generic_param_set_value(vsip_generic_param_t *p, const char *s);

// Generic parameters ";a=b;c" (header parameters of every type).
int __vsip_generic_param_parseall(vsip_list_t *list, const char *text);
int __vsip_generic_params_print(const vsip_list_t *list, vsip_wbuf *w, const char *sep);

// ---- From, To, Contact, Route, Record-Route ----------------------------

typedef struct vsip_from {
    // One record serves From, To, Contact, Route and Record-Route. Its texts alone take 376 bytes,
    // 64 here and 312 in the embedded URI, which is worth remembering before putting many of them
    // on the stack.
    char displayname[64];
    vsip_uri_t url;
    // Parameters of the header itself, kept apart from those of the URI in url.url_params. In
    // <sip:a@b;transport=tcp>;tag=1 the tag belongs to the header and the transport to the URI.
    vsip_list_t gen_params;
} vsip_from_t;
typedef vsip_from_t vsip_to_t;
typedef vsip_from_t vsip_contact_t;
typedef vsip_from_t vsip_route_t;
typedef vsip_from_t vsip_record_route_t;

int vsip_from_init(vsip_from_t *from);
void vsip_from_free(vsip_from_t *from);
int vsip_from_parse(vsip_from_t *from, const char *value);
int vsip_from_to_str(const vsip_from_t *from, vsip_wbuf *w);
int vsip_from_to_str(const vsip_from_t *from, char *dest, size_t size);
int vsip_from_clone(const vsip_from_t *from, vsip_from_t *dest);
int vsip_from_compare(const vsip_from_t *a, const vsip_from_t *b);
int vsip_from_tag_match(const vsip_from_t *a, const vsip_from_t *b);
int vsip_from_set_url(vsip_from_t *from, const vsip_uri_t *url);
int vsip_from_param_get(const vsip_from_t *from, int pos, vsip_generic_param_t **param);
char *vsip_from_get_displayname(vsip_from_t *from);
void vsip_from_set_displayname(vsip_from_t *from, const char *s);
vsip_uri_t *vsip_from_get_url(vsip_from_t *from);

// The To names expand to the From functions, so a change to vsip_from_clone also changes the To
// header copied into each ACK by ict_create_ack and each reply by ist_create_resp_100.
#define vsip_to_init vsip_from_init
#define vsip_to_parse vsip_from_parse
#define vsip_to_clone vsip_from_clone
#define vsip_to_tag_match vsip_from_tag_match
// A function of its own although vsip_to_t is the same type as vsip_from_t. The compiler accepts
// either free function for either header, so the pairing has to be kept by hand.
void vsip_to_free(vsip_to_t *to);
int vsip_to_to_str(const vsip_to_t *to, vsip_wbuf *w);
int vsip_to_to_str(const vsip_to_t *to, char *dest, size_t size);

// Contact shares the From record but has its own full set of functions instead of macros, so a
// change made for From does not reach it by name.
int vsip_contact_init(vsip_contact_t *c);
int vsip_contact_parse(vsip_contact_t *c, const char *value);
int vsip_contact_to_str(const vsip_contact_t *c, vsip_wbuf *w);
int vsip_contact_to_str(const vsip_contact_t *c, char *dest, size_t size);
int vsip_contact_clone(const vsip_contact_t *c, vsip_contact_t *dest);
void vsip_contact_free(vsip_contact_t *c);
void vsip_contact_clear(vsip_contact_t *c);

// Route and Record-Route share init, parse and clone with From through these macros, while release
// and printing are separate functions declared below.
#define vsip_route_init vsip_from_init
#define vsip_route_parse vsip_from_parse
#define vsip_route_clone vsip_from_clone
#define vsip_record_route_init vsip_from_init
#define vsip_record_route_parse vsip_from_parse
#define vsip_record_route_clone vsip_from_clone
// ict_create_ack calls this both for a route whose clone failed and for one that was cloned but
// could not be added to the list, so it has to cope with a partly filled record.
void vsip_route_free(vsip_route_t *r);
void vsip_record_route_free(vsip_record_route_t *r);
int vsip_record_route_to_str(const vsip_record_route_t *r, vsip_wbuf *w);
int vsip_record_route_to_str(const vsip_record_route_t *r, char *dest, size_t size);
int vsip_route_to_str(const vsip_route_t *r, vsip_wbuf *w);
int vsip_route_to_str(const vsip_route_t *r, char *dest, size_t size);

// ---- Via ----------------------------------------------------------------

typedef struct vsip_via {
    char version[8];
    char protocol[8];
    char host[64];
    // Six bytes hold five digits and the terminator, just enough for the highest port, "65535".
    char port[6];
    char comment[64];
    vsip_list_t via_params;
} vsip_via_t;

int vsip_via_init(vsip_via_t *via);
void vsip_via_free(vsip_via_t *via);
void vsip_tr_via_free(vsip_via_t *via);
int vsip_via_parse(vsip_via_t *via, const char *value);
int vsip_via_to_str(const vsip_via_t *via, vsip_wbuf *w);
int vsip_via_to_str(const vsip_via_t *via, char *dest, size_t size);
// ict_create_ack and ist_create_resp_100 pass storage straight from vsip_malloc, with no
// vsip_via_init in between, and call vsip_via_free after a failure. The copy therefore cannot rely
// on earlier contents of dest and has to leave it fit for release even when it fails.
int vsip_via_clone(const vsip_via_t *via, vsip_via_t *dest);
int vsip_via_match(const vsip_via_t *a, const vsip_via_t *b);
char *via_get_version(vsip_via_t *v);
char *via_get_protocol(vsip_via_t *v);
char *via_get_host(vsip_via_t *v);
char *via_get_port(vsip_via_t *v);
char *via_get_comment(vsip_via_t *v);
void via_set_version(vsip_via_t *v, const char *s);
void via_set_protocol(vsip_via_t *v, const char *s);
void via_set_host(vsip_via_t *v, const char *s);
void via_set_port(vsip_via_t *v, const char *s);
// Alone among the Via setters, this one returns a result.
int via_set_comment(vsip_via_t *v, const char *s);

// ---- Call-ID, CSeq, generic header -------------------------------------

// Call-ID halves are echoed to peers and keyed on by dialogs: a value that
// does not fit is refused rather than cut.
typedef struct vsip_call_id {
    // Each half holds up to 127 characters, and one of 128 is already refused. The limit applies
    // to the halves separately, not to their sum.
    char number[128];
    char host[128];
} vsip_call_id_t;

int vsip_call_id_init(vsip_call_id_t *c);
void vsip_call_id_free(vsip_call_id_t *c);
int vsip_call_id_parse(vsip_call_id_t *c, const char *value);
int vsip_call_id_to_str(const vsip_call_id_t *c, vsip_wbuf *w);
int vsip_call_id_to_str(const vsip_call_id_t *c, char *dest, size_t size);
int vsip_call_id_copy_to_str(const vsip_call_id_t *c, char *dest, size_t size);
int vsip_call_id_clone(const vsip_call_id_t *c, vsip_call_id_t *dest);
int vsip_call_id_match(const vsip_call_id_t *a, const vsip_call_id_t *b);
char *vsip_call_id_get_number(vsip_call_id_t *c);
char *vsip_call_id_get_host(vsip_call_id_t *c);
// No result comes back from these two setters, so a caller that builds a Call-ID has to check for
// at most 127 characters itself to notice a value that does not fit.
void vsip_call_id_set_number(vsip_call_id_t *c, const char *s);
void vsip_call_id_set_host(vsip_call_id_t *c, const char *s);

typedef struct vsip_cseq {
    // The fields stand in the opposite order to the header text, where the number comes first, as
    // in "1 INVITE". Code that fills the record by position would swap them.
    char method[16];
    // The sequence number stays text. A 32-bit value needs at most ten digits, "4294967295", so
    // the field has ample room.
    char number[36];
} vsip_cseq_t;

int vsip_cseq_init(vsip_cseq_t *c);
void vsip_cseq_free(vsip_cseq_t *c);
int vsip_cseq_parse(vsip_cseq_t *c, const char *value);
int vsip_cseq_to_str(const vsip_cseq_t *c, vsip_wbuf *w);
int vsip_cseq_to_str(const vsip_cseq_t *c, char *dest, size_t size);
int vsip_cseq_clone(const vsip_cseq_t *c, vsip_cseq_t *dest);
int vsip_cseq_match(const vsip_cseq_t *a, const vsip_cseq_t *b);
char *vsip_cseq_get_number(vsip_cseq_t *c);
char *vsip_cseq_get_method(vsip_cseq_t *c);
void vsip_cseq_set_number(vsip_cseq_t *c, const char *s);
// ict_create_ack uses this after cloning the CSeq of a response: the number stays and "INVITE"
// becomes "ACK".
void vsip_cseq_set_method(vsip_cseq_t *c, const char *s);

typedef struct vsip_header {
    // The two sizes equal those of vsip_uri_param, but this is a separate type, so the parameter
    // functions do not accept it.
    char hname[32];
    char hvalue[196];
} vsip_header_t;

int vsip_header_init(vsip_header_t *h);
void vsip_header_free(vsip_header_t *h);
int vsip_header_to_str(const vsip_header_t *h, vsip_wbuf *w);
int vsip_header_to_str(const vsip_header_t *h, char *dest, size_t size);
int vsip_header_clone(const vsip_header_t *h, vsip_header_t *dest);
char *vsip_header_get_name(vsip_header_t *h);
char *vsip_header_get_value(vsip_header_t *h);
void vsip_header_set_name(vsip_header_t *h, const char *s);
void vsip_header_set_value(vsip_header_t *h, const char *s);

// ---- media types, token lists, URI information, single values ----------

typedef struct vsip_content_type {
    // The two sides of the slash have separate limits of 31 characters; "application/sdp" uses 11
    // and 3 of them.
    char type[32];
    char subtype[32];
    vsip_list_t gen_params;
} vsip_content_type_t;
// Accept declares only its printers. Init, free, parse and clone are those of vsip_content_type_t,
// so a change there affects both headers.
typedef vsip_content_type_t vsip_accept_t;

int vsip_content_type_init(vsip_content_type_t *ct);
void vsip_content_type_free(vsip_content_type_t *ct);
int vsip_content_type_parse(vsip_content_type_t *ct, const char *value);
int vsip_content_type_to_str(const vsip_content_type_t *ct, vsip_wbuf *w);
int vsip_content_type_to_str(const vsip_content_type_t *ct, char *dest, size_t size);
int vsip_content_type_clone(const vsip_content_type_t *ct, vsip_content_type_t *dest);
int vsip_accept_to_str(const vsip_accept_t *a, vsip_wbuf *w);
int vsip_accept_to_str(const vsip_accept_t *a, char *dest, size_t size);

typedef struct vsip_accept_encoding {
    char element[64];
    vsip_list_t gen_params;
} vsip_accept_encoding_t;
// Accept-Language has no functions of its own and goes through the Accept-Encoding ones
// throughout.
typedef vsip_accept_encoding_t vsip_accept_language_t;

int vsip_accept_encoding_init(vsip_accept_encoding_t *a);
void vsip_accept_encoding_free(vsip_accept_encoding_t *a);
int vsip_accept_encoding_parse(vsip_accept_encoding_t *a, const char *value);
int vsip_accept_encoding_to_str(const vsip_accept_encoding_t *a, vsip_wbuf *w);
int vsip_accept_encoding_to_str(const vsip_accept_encoding_t *a, char *dest, size_t size);
int vsip_accept_encoding_clone(const vsip_accept_encoding_t *a, vsip_accept_encoding_t *dest);
char *vsip_accept_encoding_get_element(vsip_accept_encoding_t *a);
void vsip_accept_encoding_set_element(vsip_accept_encoding_t *a, const char *s);

typedef struct vsip_call_info {
    // The only text in the record, so the accessors named after a URI below can refer to nothing
    // else. The layout matches vsip_accept_encoding, yet the types are distinct and cannot be
    // mixed.
    char element[64];
    vsip_list_t gen_params;
} vsip_call_info_t;
typedef vsip_call_info_t vsip_alert_info_t;
typedef vsip_call_info_t vsip_error_info_t;
// Content-Disposition adds only its own parser, declared below. Its records are set up, printed,
// copied and released by the Call-Info functions.
typedef vsip_call_info_t vsip_content_disposition_t;

int vsip_call_info_init(vsip_call_info_t *c);
void vsip_call_info_free(vsip_call_info_t *c);
int vsip_call_info_parse(vsip_call_info_t *c, const char *value);
int vsip_call_info_to_str(const vsip_call_info_t *c, vsip_wbuf *w);
int vsip_call_info_to_str(const vsip_call_info_t *c, char *dest, size_t size);
int vsip_call_info_clone(const vsip_call_info_t *c, vsip_call_info_t *dest);
char *vsip_call_info_get_uri(vsip_call_info_t *c);
void vsip_call_info_set_uri(vsip_call_info_t *c, const char *s);
int vsip_content_disposition_parse(vsip_content_disposition_t *c, const char *value);

typedef struct vsip_content_length {
    // At most 15 characters, and the limit holds for the aliases below as well. A single method
    // such as "INVITE" fits, while "INVITE, ACK, BYE" with its 16 characters does not, so Allow
    // needs one record per method.
    char value[16];
} vsip_content_length_t;
typedef vsip_content_length_t vsip_allow_t;
typedef vsip_content_length_t vsip_content_encoding_t;
typedef vsip_content_length_t vsip_mime_version_t;

int vsip_content_length_init(vsip_content_length_t *c);
void vsip_content_length_free(vsip_content_length_t *c);
int vsip_content_length_parse(vsip_content_length_t *c, const char *value);
int vsip_content_length_to_str(const vsip_content_length_t *c, vsip_wbuf *w);
int vsip_content_length_to_str(const vsip_content_length_t *c, char *dest, size_t size);
int vsip_content_length_clone(const vsip_content_length_t *c, vsip_content_length_t *dest);

// ---- digest headers -----------------------------------------------------

// realm, nonce and opaque go back to the server verbatim: sized for real
// servers, and a longer value fails the header instead of being cut.
typedef struct vsip_www_authenticate {
    // Nothing but char arrays, 1056 bytes in all and no list, so plain assignment copies the
    // record completely.
    char auth_type[16];
    char realm[256];
    char domain[64];
    char nonce[256];
    char opaque[256];
    char stale[64];
    char algorithm[16];
    char qop_options[64];
    // No accessor is generated for this field below, here or in vsip_authorization, so code has to
    // use the member directly and keep within 63 characters itself.
    char auth_param[64];
} vsip_www_authenticate_t;
typedef vsip_www_authenticate_t vsip_proxy_authenticate_t;

typedef struct vsip_authorization {
    // The answer to a challenge, 1472 bytes of plain text without any list. Proxy-Authorization
    // uses the same record through a typedef.
    char auth_type[16];
    char username[64];
    // Same size as realm in vsip_www_authenticate, and nonce, opaque and algorithm match in the
    // same way. A value that was accepted from a challenge therefore always fits here; enlarge
    // both sides together.
    char realm[256];
    char nonce[256];
    char uri[256];
    // Up to 63 characters; an MD5 response takes 32 hexadecimal digits.
    char response[64];
    char digest[32];
    char algorithm[16];
    char cnonce[128];
    char opaque[256];
    char message_qop[32];
    // Text, not a number: digest authentication writes the count as eight hexadecimal digits, as
    // in "00000001".
    char nonce_count[32];
    char auth_param[64];
} vsip_authorization_t;
typedef vsip_authorization_t vsip_proxy_authorization_t;

typedef struct vsip_authentication_info {
    // As large as the nonce fields of the other two records, so a nonce announced here can be
    // taken over for the next request without a length problem.
    char nextnonce[256];
    char qop_options[64];
    char rspauth[64];
    // Same size as cnonce in vsip_authorization, so a value sent in a request fits when the server
    // echoes it.
    char cnonce[128];
    char nonce_count[32];
} vsip_authentication_info_t;
typedef vsip_authentication_info_t vsip_proxy_authentication_info_t;

int vsip_www_authenticate_init(vsip_www_authenticate_t *w);
void vsip_www_authenticate_free(vsip_www_authenticate_t *w);
int vsip_www_authenticate_parse(vsip_www_authenticate_t *w, const char *value);
int vsip_www_authenticate_to_str(const vsip_www_authenticate_t *a, vsip_wbuf *w);
int vsip_www_authenticate_to_str(const vsip_www_authenticate_t *a, char *dest, size_t size);
int vsip_www_authenticate_clone(const vsip_www_authenticate_t *a, vsip_www_authenticate_t *dest);

int vsip_authorization_init(vsip_authorization_t *a);
void vsip_authorization_free(vsip_authorization_t *a);
int vsip_authorization_parse(vsip_authorization_t *a, const char *value);
int vsip_authorization_to_str(const vsip_authorization_t *a, vsip_wbuf *w);
int vsip_authorization_to_str(const vsip_authorization_t *a, char *dest, size_t size);
int vsip_authorization_clone(const vsip_authorization_t *a, vsip_authorization_t *dest);

int vsip_authentication_info_init(vsip_authentication_info_t *a);
void vsip_authentication_info_free(vsip_authentication_info_t *a);
int vsip_authentication_info_parse(vsip_authentication_info_t *a, const char *value);
int vsip_authentication_info_to_str(const vsip_authentication_info_t *a, vsip_wbuf *w);
int vsip_authentication_info_to_str(const vsip_authentication_info_t *a, char *dest, size_t size);
int vsip_authentication_info_clone(const vsip_authentication_info_t *a, vsip_authentication_info_t *dest);

// Field accessors of the digest records: getters return the field, setters
// copy within the field's size (a value that does not fit is refused, -1).
#define VSIP_DIGEST_FIELD(T, P, F)                                                                           \
    inline char *P##_get_##F(T *r)                                                                           \
    {                                                                                                        \
        return r ? r->F : nullptr;                                                                           \
    }                                                                                                        \
    inline int P##_set_##F(T *r, const char *s)                                                              \
    {                                                                                                        \
        if (!r || !s)                                                                                        \
            return -1;                                                                                       \
        if (std::strlen(s) >= sizeof r->F)                                                                   \
            return -1;                                                                                       \
        vsip_set(r->F, s);                                                                                   \
        return 0;                                                                                            \
    }
// Each use generates a getter and a setter, here vsip_www_authenticate_get_auth_type and
// vsip_www_authenticate_set_auth_type. The getter points into the record, so the pointer lives no
// longer than the record and writes through it skip the length check. The 16 bytes of auth_type
// take 15 characters; a text of 16 returns -1 and leaves the old value. Null is refused too, so a
// field is cleared with an empty string. The size check needs F to be an array, since sizeof a
// pointer would give the wrong limit.
VSIP_DIGEST_FIELD(vsip_www_authenticate_t, vsip_www_authenticate, auth_type)
VSIP_DIGEST_FIELD(vsip_www_authenticate_t, vsip_www_authenticate, realm)
VSIP_DIGEST_FIELD(vsip_www_authenticate_t, vsip_www_authenticate, domain)
VSIP_DIGEST_FIELD(vsip_www_authenticate_t, vsip_www_authenticate, nonce)
VSIP_DIGEST_FIELD(vsip_www_authenticate_t, vsip_www_authenticate, opaque)
VSIP_DIGEST_FIELD(vsip_www_authenticate_t, vsip_www_authenticate, stale)
VSIP_DIGEST_FIELD(vsip_www_authenticate_t, vsip_www_authenticate, algorithm)
VSIP_DIGEST_FIELD(vsip_www_authenticate_t, vsip_www_authenticate, qop_options)
VSIP_DIGEST_FIELD(vsip_authorization_t, vsip_authorization, auth_type)
VSIP_DIGEST_FIELD(vsip_authorization_t, vsip_authorization, username)
VSIP_DIGEST_FIELD(vsip_authorization_t, vsip_authorization, realm)
VSIP_DIGEST_FIELD(vsip_authorization_t, vsip_authorization, nonce)
VSIP_DIGEST_FIELD(vsip_authorization_t, vsip_authorization, uri)
VSIP_DIGEST_FIELD(vsip_authorization_t, vsip_authorization, response)
VSIP_DIGEST_FIELD(vsip_authorization_t, vsip_authorization, digest)
VSIP_DIGEST_FIELD(vsip_authorization_t, vsip_authorization, algorithm)
VSIP_DIGEST_FIELD(vsip_authorization_t, vsip_authorization, cnonce)
VSIP_DIGEST_FIELD(vsip_authorization_t, vsip_authorization, opaque)
VSIP_DIGEST_FIELD(vsip_authorization_t, vsip_authorization, message_qop)
VSIP_DIGEST_FIELD(vsip_authorization_t, vsip_authorization, nonce_count)
VSIP_DIGEST_FIELD(vsip_authentication_info_t, vsip_authentication_info, nextnonce)
VSIP_DIGEST_FIELD(vsip_authentication_info_t, vsip_authentication_info, cnonce)
VSIP_DIGEST_FIELD(vsip_authentication_info_t, vsip_authentication_info, rspauth)
VSIP_DIGEST_FIELD(vsip_authentication_info_t, vsip_authentication_info, nonce_count)
VSIP_DIGEST_FIELD(vsip_authentication_info_t, vsip_authentication_info, qop_options)
#undef VSIP_DIGEST_FIELD
