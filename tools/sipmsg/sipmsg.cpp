// sipmsg: one SIP message through the stack's parser and printer.
#include "SipStack/sdp_message.h"
#include "SipStack/vsip_message.h"

#include <cstdio>
#include <string>
#include <vector>
#include "../tool_help.h"

// The usage and commands, printed by --help and after a wrong call.
static constexpr const char kUsage[] =
    "usage: sipmsg [--sdp] [FILE]\n"
    "\n"
    "sipmsg [--sdp] [FILE]: reads one SIP message (or, with --sdp, one session\n"
    "description) from FILE or standard input, parses it with the stack and\n"
    "writes the printed form to standard output (exit 0), or the failure and\n"
    "the stack's trace to standard error (exit 1).\n";

// Filled by collect while the stack runs and written out by fail, so a successful run shows none
// of it.
static std::string traces;

static void collect(int, const char *text)
{
    traces += text;
}

// A null path means standard input, which stays open. An empty input is no error here: it gives an
// empty vector and 0, and the parser decides what that means.
static int read_all(const char *path, std::vector<char> &out)
{
    FILE *f = path ? std::fopen(path, "rb") : stdin;
    if (!f)
        return -1;
    char chunk[4096];
    size_t n;
    // Appends just the n bytes fread returned: a file of 5000 bytes arrives as 4096 and then 904.
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0)
        out.insert(out.end(), chunk, chunk + n);
    if (path)
        std::fclose(f);
    return 0;
}

static int fail(const char *what)
{
    std::fprintf(stderr, "sipmsg: %s\n", what);
    std::fputs(traces.c_str(), stderr);
    return 1;
}

static int run_sip(const std::vector<char> &in)
{
    auto *msg = (vsip_message_t *)vsip_malloc(sizeof(vsip_message_t));
    if (!msg || vsip_message_init(msg) != 0)
        return fail("out of memory");
    if (vsip_message_parse(msg, in.data(), in.size()) != 0) {
        vsip_message_free(msg);
        return fail("parse failed");
    }
    char *text = nullptr;
    size_t len = 0;
    int rc = vsip_message_to_str(msg, &text, &len);
    // The printed text is a buffer of its own, so the message can go before the text is written,
    // on success and failure alike.
    vsip_message_free(msg);
    if (rc != 0)
        return fail("print failed");
    // Written by length and not as a C string, so a zero byte in a body does not cut the output
    // short.
    std::fwrite(text, 1, len, stdout);
    vsip_free(text);
    return 0;
}

// Taken by value because a terminator is appended: the SDP parser gets only a pointer, while the
// SIP parser in run_sip gets a length too.
static int run_sdp(std::vector<char> in)
{
    in.push_back('\0');
    auto *sdp = (sdp_message_t *)vsip_malloc(sizeof(sdp_message_t));
    if (!sdp || sdp_message_init(sdp) != 0)
        return fail("out of memory");
    if (sdp_message_parse(sdp, in.data()) != 0) {
        sdp_message_free(sdp);
        return fail("parse failed");
    }
    // Here the caller supplies the print buffer, unlike vsip_message_to_str, which hands one back
    // to be released.
    std::vector<char> out(SDP_PRINT_SIZE);
    int rc = sdp_message_to_str(sdp, out.data(), out.size());
    sdp_message_free(sdp);
    if (rc != 0)
        return fail("print failed");
    std::fputs(out.data(), stdout);
    return 0;
}

int main(int argc, char **argv)
{
    if (ToolHelpAsked(argc, argv, kUsage))
        return 0;
    bool sdp = false;
    const char *path = nullptr;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--sdp") {
            sdp = true;
        } else {
            // Any other word is the file name, and a later one replaces an earlier one.
            path = argv[i];
        }
    }
    std::vector<char> in;
    if (read_all(path, in) != 0) {
        std::fprintf(stderr, "sipmsg: cannot read %s\n", path);
        return 1;
    }
    // Hooked in before parser_init and the parse, so that traces from both reach fail.
    gVsipPortHooks.trace_sink = collect;
    parser_init();
    return sdp ? run_sdp(std::move(in)) : run_sip(in);
}
