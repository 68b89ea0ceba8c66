// Fuzz target: bodies. The first byte picks a boundary form; the rest is the
// text after the header block of a multipart message, run through the body
// step, then printed, cloned and printed again.
#include "SipStack/vsip_message.h"

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1 || size > VSIP_MAX_MESSAGE)
        return 0;
    static const char *const types[] = {"multipart/mixed;boundary=b", "multipart/mixed;boundary=\"b\"",
                                        "multipart/related;boundary=unique-boundary-1", "application/sdp"};
    auto *m = (vsip_message_t *)vsip_malloc(sizeof(vsip_message_t));
    if (!m)
        return 0;
    vsip_message_init(m);
    vsip_message_set_method(m, "MESSAGE");
    vsip_uri_parse(&m->req_uri, "sip:h");
    vsip_message_set_mime_version(m, "1.0");
    vsip_message_set_content_type(m, types[data[0] % 4]);
    std::string text((const char *)data + 1, size - 1);
    const char *next;
    if (msg_vsip_body_parse(m, text.c_str(), &next, text.size()) == 0) {
        char *t;
        size_t n;
        if (vsip_message_to_str(m, &t, &n) == 0)
            vsip_free(t);
        for (int i = 0; i < vsip_list_size(&m->bodies); ++i) {
            vsip_body_t *b;
            vsip_message_get_body(m, i, &b);
            auto *c = (vsip_body_t *)vsip_malloc(sizeof(vsip_body_t));
            if (c && vsip_body_clone(b, c) == 0) {
                char a[512], d[512];
                size_t la, ld;
                int ra = vsip_body_to_str(b, a, sizeof a, &la);
                int rd = vsip_body_to_str(c, d, sizeof d, &ld);
                if (ra != rd || (ra == 0 && std::string(a, la) != std::string(d, ld)))
                    __builtin_trap();
                vsip_body_free(c);
            }
        }
    }
    vsip_message_free(m);
    return 0;
}
