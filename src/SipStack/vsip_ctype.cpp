// Media-type, token-list, URI-information and single-value headers.
#include "SipStack/vsip_message.h"

// ---- Content-Type and Accept ------------------------------------------------------

int vsip_content_type_init(vsip_content_type_t *ct)
{
    if (!ct)
        return -1;
    *ct = vsip_content_type_t{};
    return 0;
}

// Empties the value but does not free the struct, because it also lives as a member of messages
// and bodies. It can be filled again right away.
void vsip_content_type_free(vsip_content_type_t *ct)
{
    if (!ct)
        return;
    vsip_uri_param_freelist(&ct->gen_params);
    *ct = vsip_content_type_t{};
}

// A quote left open in a list element would pair with one of the next
// element once the list is printed on one line, and the line would split
// differently.
static bool open_quote(const char *value)
{
    // bs counts the backslashes directly before the current character, and an odd count escapes a
    // quote. In a\"b the quote is ignored; in a\\"b the two backslashes form a pair and the quote
    // counts.
    int quotes = 0, bs = 0;
    for (const char *p = value; *p; ++p) {
        if (*p == '"' && bs % 2 == 0)
            ++quotes;
        bs = *p == '\\' ? bs + 1 : 0;
    }
    return quotes % 2 != 0;
}

// Expects an empty record, as the parameters are added to its list. A failure can leave some of
// them behind, so callers free the contents afterwards.
int vsip_content_type_parse(vsip_content_type_t *ct, const char *value)
{
    if (!ct)
        return -1;
    // An empty value succeeds and changes nothing.
    if (!value || !value[0])
        return 0;
    const char *slash = std::strchr(value, '/');
    if (!slash)
        return -1;
    if (open_quote(value))
        return -1;
    const char *semi = std::strchr(value, ';');
    // A slash found only inside the parameters does not separate type from subtype: a;b/c is
    // refused.
    if (semi && semi < slash)
        return -1;
    if (semi && __vsip_generic_param_parseall(&ct->gen_params, semi) != 0)
        return -1;
    vsip_set_range_trim(ct->type, value, (size_t)(slash - value));
    // The subtype ends at the first semicolon or at the end of the text: text/plain;charset=utf-8
    // gives text and plain.
    const char *send = semi ? semi : slash + std::strlen(slash);
    vsip_set_range_trim(ct->subtype, slash + 1, (size_t)(send - slash - 1));
    // Checked after trimming, so blanks on either side of the slash do not pass as a name.
    if (!ct->type[0] || !ct->subtype[0])
        return -1;
    // Type and subtype are tokens: a quote in them cannot be held.
    if (std::strchr(ct->type, '"') || std::strchr(ct->subtype, '"'))
        return -1;
    return 0;
}

static int media_type_print(const vsip_content_type_t *ct, vsip_wbuf *w, bool accept)
{
    if (!ct || !w)
        return -1;
    size_t mark = w->len;
    // An empty Accept header is legal and is kept as an empty record, which prints as a single
    // blank.
    if (accept && !ct->type[0] && !ct->subtype[0]) {
        w->addc(' ');
        return w->finish(mark);
    }
    if (!accept && (!ct->type[0] || !ct->subtype[0]))
        return -1;
    w->add(ct->type).addc('/').add(ct->subtype);
    VSIP_LIST_FOR(node_, &ct->gen_params)
    {
        auto *p = (const vsip_uri_param_t *)node_->element;
        // A parameter without a value makes the whole header fail, and the text written so far is
        // taken back.
        if (!p->gvalue[0]) {
            w->truncate(mark);
            return -1;
        }
        w->add("; ").add(p->gname).addc('=').add(p->gvalue);
    }
    return w->finish(mark);
}

int vsip_content_type_to_str(const vsip_content_type_t *ct, vsip_wbuf *w)
{
    return media_type_print(ct, w, false);
}
int vsip_accept_to_str(const vsip_accept_t *a, vsip_wbuf *w)
{
    return media_type_print(a, w, true);
}

// dest is overwritten without being freed, so it must not own parameters. On failure it is left
// empty and still belongs to the caller, unlike in the other copies here.
int vsip_content_type_clone(const vsip_content_type_t *ct, vsip_content_type_t *dest)
{
    if (!ct || !dest)
        return -1;
    vsip_content_type_init(dest);
    std::memcpy(dest->type, ct->type, sizeof dest->type);
    std::memcpy(dest->subtype, ct->subtype, sizeof dest->subtype);
    if (vsip_uri_param_clonelist(&ct->gen_params, &dest->gen_params) != 0) {
        vsip_content_type_free(dest);
        return -1;
    }
    return 0;
}

// ---- Accept-Encoding, Accept-Language ----------------------------------------------

int vsip_accept_encoding_init(vsip_accept_encoding_t *a)
{
    if (!a)
        return -1;
    vsip_list_init(&a->gen_params);
    return 0;
}

// Frees the block as well as the parameters, so it suits list records only.
void vsip_accept_encoding_free(vsip_accept_encoding_t *a)
{
    if (!a)
        return;
    vsip_uri_param_freelist(&a->gen_params);
    vsip_free(a);
}

// element[;params]: shared by Accept-Encoding and Content-Disposition.
// With whole, an element that does not fit its field is refused.
static int element_params_parse(char (&element)[64], vsip_list_t *params, const char *value, bool whole)
{
    // A value starting with a semicolon has parameters but no element.
    if (!value || value[0] == ';')
        return -1;
    const char *semi = std::strchr(value, ';');
    // A non-zero result tells that the text was cut. That is an error only when whole is set;
    // otherwise the shortened element is kept.
    if (vsip_set_range_trim(element, value, semi ? (size_t)(semi - value) : std::strlen(value)) && whole)
        return -1;
    if (semi && __vsip_generic_param_parseall(params, semi) != 0)
        return -1;
    return 0;
}

int vsip_accept_encoding_parse(vsip_accept_encoding_t *a, const char *value)
{
    if (!a)
        return -1;
    if (value && open_quote(value))
        return -1;
    // A cut element is another value, and a cut through a quoted string
    // leaves its quote open on the printed line.
    return element_params_parse(a->element, &a->gen_params, value, true);
}

// Prints the element as stored, then its parameters with ";" as separator.
static int element_print(const char *element, const vsip_list_t *params, vsip_wbuf *w)
{
    size_t mark = w->len;
    w->add(element);
    __vsip_generic_params_print(params, w, ";");
    return w->finish(mark);
}

int vsip_accept_encoding_to_str(const vsip_accept_encoding_t *a, vsip_wbuf *w)
{
    if (!a || !w)
        return -1;
    return element_print(a->element, &a->gen_params, w);
}

// Makes a deep copy: the parameters are cloned, so either record can be freed without harm to the
// other.
int vsip_accept_encoding_clone(const vsip_accept_encoding_t *a, vsip_accept_encoding_t *dest)
{
    if (!a || !dest)
        return -1;
    // Every failure releases the destination block, as the message copy expects.
    if (!a->element[0]) {
        vsip_free(dest);
        return -1;
    }
    *dest = vsip_accept_encoding_t{};
    std::memcpy(dest->element, a->element, sizeof dest->element);
    if (vsip_uri_param_clonelist(&a->gen_params, &dest->gen_params) != 0) {
        vsip_accept_encoding_free(dest);
        return -1;
    }
    return 0;
}

// Gives access to the record's own array. It must not be freed and lives only as long as the
// record.
char *vsip_accept_encoding_get_element(vsip_accept_encoding_t *a)
{
    return a ? a->element : nullptr;
}
void vsip_accept_encoding_set_element(vsip_accept_encoding_t *a, const char *s)
{
    // A null string leaves the element as it is.
    if (a && s)
        vsip_set(a->element, s);
}

// ---- Call-Info, Alert-Info, Error-Info, Content-Disposition -------------------------

int vsip_call_info_init(vsip_call_info_t *c)
{
    if (!c)
        return -1;
    *c = vsip_call_info_t{};
    return 0;
}

// Alert-Info and Error-Info records are released through this too. The block goes with the
// parameters.
void vsip_call_info_free(vsip_call_info_t *c)
{
    if (!c)
        return;
    vsip_uri_param_freelist(&c->gen_params);
    vsip_free(c);
}

// An element is a token or "<" URI ">", then parameters. Junk before "<"
// or after ">" refuses it, as does an element that does not fit: either
// would print as another element.
int vsip_call_info_parse(vsip_call_info_t *c, const char *value)
{
    if (!c || !value)
        return -1;
    // Without any of these three characters the value is a plain token and is stored whole.
    if (!std::strpbrk(value, "<>;"))
        return vsip_set_range_trim(c->element, value, std::strlen(value)) ? -1 : 0;
    // One of the characters is present, so this must be the bracketed form and start with "<".
    const char *lt = value;
    while (*lt == ' ' || *lt == '\t')
        ++lt;
    if (*lt != '<')
        return -1;
    const char *gt = std::strchr(lt, '>');
    // A second "<" before the closing bracket means that the brackets do not enclose a single URI.
    if (!gt || std::memchr(lt + 1, '<', (size_t)(gt - lt - 1)))
        return -1;
    const char *rest = gt + 1;
    while (*rest == ' ' || *rest == '\t')
        ++rest;
    if (*rest && *rest != ';')
        return -1;
    if (*rest && __vsip_generic_param_parseall(&c->gen_params, rest) != 0)
        return -1;
    // The brackets are stored with the URI: <sip:a> ;x=1 gives the element <sip:a>, while the
    // parameters were read from the semicolon on. The printer can then write the element
    // unchanged.
    return vsip_set_range_trim(c->element, lt, (size_t)(gt + 1 - lt)) ? -1 : 0;
}

// An element that is too long is cut here, where Accept-Encoding refuses it.
int vsip_content_disposition_parse(vsip_content_disposition_t *c, const char *value)
{
    if (!c)
        return -1;
    return element_params_parse(c->element, &c->gen_params, value, false);
}

int vsip_call_info_to_str(const vsip_call_info_t *c, vsip_wbuf *w)
{
    if (!c || !w || !c->element[0])
        return -1;
    return element_print(c->element, &c->gen_params, w);
}

// Failures past the null check release dest, so the caller must then drop its pointer.
int vsip_call_info_clone(const vsip_call_info_t *c, vsip_call_info_t *dest)
{
    if (!c || !dest)
        return -1;
    if (!c->element[0]) {
        vsip_free(dest);
        return -1;
    }
    vsip_call_info_init(dest);
    std::memcpy(dest->element, c->element, sizeof dest->element);
    if (vsip_uri_param_clonelist(&c->gen_params, &dest->gen_params) != 0) {
        vsip_call_info_free(dest);
        return -1;
    }
    return 0;
}

// Returns the stored element, angle brackets included when it was parsed with them.
char *vsip_call_info_get_uri(vsip_call_info_t *c)
{
    return c ? c->element : nullptr;
}
void vsip_call_info_set_uri(vsip_call_info_t *c, const char *s)
{
    if (c && s)
        vsip_set(c->element, s);
}

// ---- Content-Length, Allow, Content-Encoding, Mime-Version ---------------------------

int vsip_content_length_init(vsip_content_length_t *c)
{
    if (!c)
        return -1;
    *c = vsip_content_length_t{};
    return 0;
}

// Clears the value only. The message holds such structs as members, so there is no block to give
// back; list records go through free_block instead.
void vsip_content_length_free(vsip_content_length_t *c)
{
    if (c)
        *c = vsip_content_length_t{};
}

// Shared by several single-value headers, so it does not check what the text means. The digit
// check for Content-Length is made in vsip_message_set_content_length.
int vsip_content_length_parse(vsip_content_length_t *c, const char *value)
{
    if (!c || !value || !value[0])
        return -1;
    // Stored as given; only blanks that a cut leaves at the end go.
    if (vsip_set(c->value, value)) {
        // Reached only when the value was cut; a value that fits keeps its trailing blanks.
        size_t e = std::strlen(c->value);
        while (e > 0 && (c->value[e - 1] == ' ' || c->value[e - 1] == '\t'))
            c->value[--e] = '\0';
    }
    return 0;
}

int vsip_content_length_to_str(const vsip_content_length_t *c, vsip_wbuf *w)
{
    if (!c || !w)
        return -1;
    size_t mark = w->len;
    w->add(c->value);
    return w->finish(mark);
}

int vsip_content_length_clone(const vsip_content_length_t *c, vsip_content_length_t *dest)
{
    if (!c || !dest)
        return -1;
    *dest = *c;
    return 0;
}

// Adds the overload for a plain character array. The pointer to w selects the vsip_wbuf version,
// so the function does not call itself.
#define VSIP_FIXED_PRINTER(T, F)                                                                             \
    int F(const T *r, char *dest, size_t size)                                                               \
    {                                                                                                        \
        vsip_wbuf w(dest, size);                                                                             \
        return F(r, &w);                                                                                     \
    }
VSIP_FIXED_PRINTER(vsip_content_type_t, vsip_content_type_to_str)
VSIP_FIXED_PRINTER(vsip_accept_t, vsip_accept_to_str)
VSIP_FIXED_PRINTER(vsip_accept_encoding_t, vsip_accept_encoding_to_str)
VSIP_FIXED_PRINTER(vsip_call_info_t, vsip_call_info_to_str)
VSIP_FIXED_PRINTER(vsip_content_length_t, vsip_content_length_to_str)

// ---- message level ----------------------------------------------------------------

// Pool records with a parser, kept in one of the message's lists.
template <typename T>
static int add_record(vsip_message_t *sip, vsip_list_t *list, const char *v, int (*parse)(T *, const char *),
                      void (*release)(T *), bool accept_empty = false)
{
    // A missing value is accepted and adds nothing. An empty one does the same unless accept_empty
    // asks for a record.
    if (!v || (!v[0] && !accept_empty))
        return 0;
    auto *r = (T *)vsip_malloc(sizeof(T));
    if (!r)
        return -1;
    // An empty value skips the parser and adds the record as allocated. On failure release must
    // cope with a half-parsed record, and it must free the block too.
    if ((v[0] && parse(r, v) != 0) || vsip_list_add(list, r, -1) < 0) {
        release(r);
        return -1;
    }
    sip->message_property = VSIP_MSG_CHANGED;
    return 0;
}

// vsip_content_type_free leaves the block alone, so list records need this second step.
static void free_ct_block(vsip_content_type_t *ct)
{
    vsip_content_type_free(ct);
    vsip_free(ct);
}
// These records hold their text inline, so the block is all there is to release.
static void free_block(vsip_content_length_t *c)
{
    vsip_free(c);
}

// The only list here that accepts an empty value, which vsip_accept_to_str later prints as one
// blank.
int vsip_message_set_accept(vsip_message_t *sip, const char *v)
{
    return add_record<vsip_content_type_t>(sip, &sip->accepts, v, vsip_content_type_parse, free_ct_block,
                                           true);
}

// A message holds one Content-Type, so a second one is refused. The test is on the type field,
// which stays empty after a failed parse.
int vsip_message_set_content_type(vsip_message_t *sip, const char *v)
{
    if (sip->content_type.type[0])
        return -1;
    if (!v || !v[0])
        return 0;
    vsip_content_type_init(&sip->content_type);
    sip->message_property = VSIP_MSG_CHANGED;
    // An unreadable value is not an error for the message: it goes on as if the header were
    // absent, and msg_vsip_body_parse then reads no body.
    if (vsip_content_type_parse(&sip->content_type, v) != 0)
        vsip_content_type_free(&sip->content_type);
    return 0;
}

int vsip_message_set_accept_encoding(vsip_message_t *sip, const char *v)
{
    return add_record<vsip_accept_encoding_t>(sip, &sip->accept_encodings, v, vsip_accept_encoding_parse,
                                              vsip_accept_encoding_free);
}
// Accept-Language has the same shape as Accept-Encoding, so it uses the same record, parser and
// release function.
int vsip_message_set_accept_language(vsip_message_t *sip, const char *v)
{
    return add_record<vsip_accept_encoding_t>(sip, &sip->accept_languages, v, vsip_accept_encoding_parse,
                                              vsip_accept_encoding_free);
}
int vsip_message_set_call_info(vsip_message_t *sip, const char *v)
{
    return add_record<vsip_call_info_t>(sip, &sip->call_infos, v, vsip_call_info_parse, vsip_call_info_free);
}
int vsip_message_set_alert_info(vsip_message_t *sip, const char *v)
{
    return add_record<vsip_call_info_t>(sip, &sip->alert_infos, v, vsip_call_info_parse, vsip_call_info_free);
}
int vsip_message_set_error_info(vsip_message_t *sip, const char *v)
{
    return add_record<vsip_call_info_t>(sip, &sip->error_infos, v, vsip_call_info_parse, vsip_call_info_free);
}
// The value is stored as one text and is not split into single methods.
int vsip_message_set_allow(vsip_message_t *sip, const char *v)
{
    return add_record<vsip_content_length_t>(sip, &sip->allows, v, vsip_content_length_parse, free_block);
}
int vsip_message_set_content_encoding(vsip_message_t *sip, const char *v)
{
    return add_record<vsip_content_length_t>(sip, &sip->content_encodings, v, vsip_content_length_parse,
                                             free_block);
}

int vsip_message_set_content_length(vsip_message_t *sip, const char *v)
{
    if (!v || !v[0])
        return 0;
    // A second Content-Length is refused, even one with the same value, so there is never a choice
    // between two body lengths.
    if (sip->content_length.value[0])
        return -1;
    // 1*DIGIT: "5abc", "+5" or "0x5" would be read as another length.
    for (const char *p = v; *p; ++p)
        if (*p < '0' || *p > '9')
            return -1;
    // Refused instead of cut: losing digits would turn the number into a smaller one.
    if (std::strlen(v) >= sizeof sip->content_length.value)
        return -1;
    sip->message_property = VSIP_MSG_CHANGED;
    if (vsip_content_length_parse(&sip->content_length, v) != 0) {
        vsip_content_length_free(&sip->content_length);
        return -1;
    }
    return 0;
}

int vsip_message_set_mime_version(vsip_message_t *sip, const char *v)
{
    if (!v || !v[0])
        return 0;
    // As with Content-Length, only one is allowed.
    if (sip->mime_version.value[0])
        return -1;
    sip->message_property = VSIP_MSG_CHANGED;
    if (vsip_content_length_parse(&sip->mime_version, v) != 0) {
        vsip_content_length_free(&sip->mime_version);
        return -1;
    }
    return 0;
}

// Defines a getter that returns pos when the list has an entry there, else -1 with *dest set to
// nullptr. sip and dest must not be null. The record still belongs to the message, so callers must
// not free it.
#define VSIP_LIST_GETTER(F, T, L)                                                                            \
    int F(const vsip_message_t *sip, int pos, T **dest)                                                      \
    {                                                                                                        \
        *dest = (T *)vsip_list_get(&sip->L, pos);                                                            \
        return *dest ? pos : -1;                                                                             \
    }
VSIP_LIST_GETTER(vsip_message_get_accept, vsip_accept_t, accepts)
VSIP_LIST_GETTER(vsip_message_get_accept_encoding, vsip_accept_encoding_t, accept_encodings)
VSIP_LIST_GETTER(vsip_message_get_accept_language, vsip_accept_language_t, accept_languages)
VSIP_LIST_GETTER(vsip_message_get_alert_info, vsip_alert_info_t, alert_infos)
VSIP_LIST_GETTER(vsip_message_get_allow, vsip_allow_t, allows)
VSIP_LIST_GETTER(vsip_message_get_call_info, vsip_call_info_t, call_infos)
VSIP_LIST_GETTER(vsip_message_get_content_encoding, vsip_content_encoding_t, content_encodings)
VSIP_LIST_GETTER(vsip_message_get_error_info, vsip_error_info_t, error_infos)
VSIP_LIST_GETTER(vsip_message_get_authentication_info, vsip_authentication_info_t, authentication_infos)
VSIP_LIST_GETTER(vsip_message_get_authorization, vsip_authorization_t, authorizations)
VSIP_LIST_GETTER(vsip_message_get_proxy_authenticate, vsip_proxy_authenticate_t, proxy_authenticates)
VSIP_LIST_GETTER(vsip_message_get_proxy_authentication_info, vsip_proxy_authentication_info_t,
                 proxy_authentication_infos)
VSIP_LIST_GETTER(vsip_message_get_proxy_authorization, vsip_proxy_authorization_t, proxy_authorizations)
VSIP_LIST_GETTER(vsip_message_get_www_authenticate, vsip_www_authenticate_t, www_authenticates)

vsip_content_type_t *vsip_message_get_content_type(vsip_message_t *sip)
{
    // Points into the message and is not null merely because the header is missing. Callers test
    // the first character of the type to learn whether it was set.
    return sip ? &sip->content_type : nullptr;
}
vsip_content_length_t *vsip_message_get_content_length(vsip_message_t *sip)
{
    // An empty value field means that there is no Content-Length.
    return sip ? &sip->content_length : nullptr;
}
vsip_mime_version_t *vsip_message_get_mime_version(vsip_message_t *sip)
{
    return sip ? &sip->mime_version : nullptr;
}
