// Port layer: lists, FIFO, string helpers, trace, random numbers, MD5.
#include "SipStack/md5.h"
#include "sip_fixture.h"

#include <algorithm>
#include <set>
#include <vector>

namespace
{

using Port = SipTest;

// Copies the elements out by index so that a whole list can be compared at once. The tests store
// small integers as pointers, which are never followed. A null list has size -1, so the loop does
// not run and the result is empty.
std::vector<intptr_t> contents(vsip_list_t *l)
{
    std::vector<intptr_t> v;
    for (int i = 0; i < vsip_list_size(l); ++i)
        v.push_back((intptr_t)vsip_list_get(l, i));
    return v;
}

TEST_F(Port, ListAddPositionsAndRemove)
{
    vsip_list_t l;
    vsip_list_init(&l);
    // Add returns the new size, and position -1 appends.
    EXPECT_EQ(vsip_list_add(&l, (void *)1, -1), 1);
    EXPECT_EQ(vsip_list_add(&l, (void *)2, 1), 2);  // at the size: appends
    EXPECT_EQ(vsip_list_add(&l, (void *)3, 99), 3); // past the end: appends
    // The element is a null pointer, which the list stores like any other. A null from
    // vsip_list_get therefore does not by itself prove that an index is out of range.
    EXPECT_EQ(vsip_list_add(&l, (void *)0, 0), 4);  // prepends
    EXPECT_EQ(vsip_list_add(&l, (void *)9, 2), 5);  // stands at position 2
    EXPECT_EQ(contents(&l), (std::vector<intptr_t>{0, 1, 9, 2, 3}));
    EXPECT_EQ(vsip_list_get(&l, 5), nullptr);
    EXPECT_EQ(vsip_list_get(&l, -1), nullptr);
    EXPECT_EQ(vsip_list_remove(&l, 5), -1);
    // Remove returns the number of elements left, here 4 of 5, and -1 for an index past the end.
    EXPECT_EQ(vsip_list_remove(&l, 2), 4);
    EXPECT_EQ(contents(&l), (std::vector<intptr_t>{0, 1, 2, 3}));
    EXPECT_EQ(vsip_list_eol(&l, 3), 0);
    EXPECT_EQ(vsip_list_eol(&l, 4), 1);
    EXPECT_EQ(vsip_list_eol(nullptr, 0), -1);
    EXPECT_EQ(vsip_list_size(nullptr), -1);
    EXPECT_EQ(vsip_list_add(nullptr, nullptr, 0), -1);
    // With no free function the nodes go and the elements are left alone, which is needed here
    // because they are not real pointers.
    vsip_list_special_free(&l, nullptr);
    EXPECT_EQ(vsip_list_size(&l), 0);
}

TEST_F(Port, AppendAfterRemovingTheLast)
{
    // Appends keep the last node; every removal path must keep it right.
    vsip_list_t l;
    vsip_list_init(&l);
    for (intptr_t i = 1; i <= 3; ++i)
        vsip_list_add(&l, (void *)i, -1);
    // Index 2 holds the last element, 3. If the list still remembered its node, the next append
    // would hang 4 on freed memory.
    vsip_list_remove(&l, 2);
    vsip_list_add(&l, (void *)4, -1);
    EXPECT_EQ(contents(&l), (std::vector<intptr_t>{1, 2, 4}));
    vsip_list_iterator_t it;
    vsip_list_get_first(&l, &it);
    vsip_list_get_next(&it);
    vsip_list_get_next(&it);
    // The iterator stands on 4, the last element, so there is no follower to return. The append
    // and prepend after it check both ends of the list.
    EXPECT_EQ(vsip_list_iterator_remove(&it), nullptr);
    vsip_list_add(&l, (void *)5, -1);
    vsip_list_add(&l, (void *)0, 0);
    EXPECT_EQ(contents(&l), (std::vector<intptr_t>{0, 1, 2, 5}));
    while (vsip_list_size(&l) > 0)
        vsip_list_remove(&l, 0);
    // Once emptied from the front, the list has no last node, so this append must start a new
    // chain.
    vsip_list_add(&l, (void *)6, -1);
    EXPECT_EQ(contents(&l), (std::vector<intptr_t>{6}));
    vsip_list_special_free(&l, nullptr);
    vsip_list_add(&l, (void *)7, 5);
    EXPECT_EQ(contents(&l), (std::vector<intptr_t>{7}));
    vsip_list_special_free(&l, nullptr);
}

TEST_F(Port, ListAddWithoutMemoryLeavesListAlone)
{
    vsip_list_t l;
    vsip_list_init(&l);
    vsip_list_add(&l, (void *)1, -1);
    // A count of 0 makes the next allocation fail, and -1 switches the failure off again. It has
    // to be switched off before other code allocates.
    vsip_port_fail_after(0);
    EXPECT_EQ(vsip_list_add(&l, (void *)2, 0), -1);
    vsip_port_fail_after(-1);
    EXPECT_EQ(contents(&l), (std::vector<intptr_t>{1}));
    vsip_list_special_free(&l, nullptr);
}

TEST_F(Port, IteratorRemoveStandsOnFollower)
{
    vsip_list_t l;
    vsip_list_init(&l);
    for (intptr_t i = 1; i <= 4; ++i)
        vsip_list_add(&l, (void *)i, -1);
    vsip_list_iterator_t it;
    // A null element ends the loop, so the values start at 1.
    void *el = vsip_list_get_first(&l, &it);
    int seen = 0;
    while (el) {
        ++seen;
        if ((intptr_t)el % 2 == 0) {
            int pos = it.pos;
            // Remove already moves on to the follower and keeps the position. Calling get_next
            // after it would skip an element: with 2 removed, the iterator stands on 3.
            el = vsip_list_iterator_remove(&it);
            EXPECT_EQ(it.pos, pos);
        } else {
            el = vsip_list_get_next(&it);
        }
    }
    EXPECT_EQ(seen, 4);
    EXPECT_EQ(contents(&l), (std::vector<intptr_t>{1, 3}));
    vsip_list_special_free(&l, nullptr);
    vsip_list_t empty;
    vsip_list_init(&empty);
    EXPECT_EQ(vsip_list_get_first(&empty, &it), nullptr);
    EXPECT_EQ(it.actual, nullptr);
}

TEST_F(Port, OfcharFreeReleasesStrings)
{
    vsip_list_t l;
    vsip_list_init(&l);
    // The list takes over strings allocated by the library, so freeing the list releases them too;
    // a literal must not be put in such a list.
    vsip_list_add(&l, vsip_strdup("a"), -1);
    vsip_list_add(&l, vsip_strdup("b"), -1);
    vsip_list_ofchar_free(&l);
    EXPECT_EQ(vsip_list_size(&l), 0);
}

TEST_F(Port, FifoLimitAndStates)
{
    vsip_fifo_t ff;
    vsip_fifo_init(&ff);
    EXPECT_EQ(ff.etat, vide);
    EXPECT_EQ(vsip_fifo_tryget(&ff), nullptr);
    EXPECT_EQ(traces, "");
    // Both getters return null on an empty queue, but this one also leaves a trace, while tryget
    // stays silent.
    EXPECT_EQ(vsip_fifo_get(&ff), nullptr);
    EXPECT_EQ(traces, "no element in fifo.\n");
    for (intptr_t i = 1; i <= 1000; ++i)
        ASSERT_EQ(vsip_fifo_add(&ff, (void *)i), 0) << i;
    // The state changes with the thousandth element, before any add has been refused.
    EXPECT_EQ(ff.etat, plein);
    traces.clear();
    EXPECT_EQ(vsip_fifo_add(&ff, (void *)1001), -1);
    EXPECT_EQ(traces, "too much traffic in fifo.\n");
    EXPECT_EQ((intptr_t)vsip_fifo_tryget(&ff), 1);
    EXPECT_EQ(ff.etat, ok);
    EXPECT_EQ(vsip_fifo_add(&ff, (void *)1001), 0);
    // Taking out 1 and adding 1001 brought the queue back to 1000, and inserting at the front
    // obeys the same limit.
    EXPECT_EQ(vsip_fifo_insert(&ff, (void *)0), -1); // full again
    EXPECT_EQ(vsip_fifo_size(&ff), 1000);
    // What is left runs from 2 to 1001 in order, so the counter ends at 1002.
    intptr_t expect = 2;
    while (void *el = vsip_fifo_tryget(&ff))
        EXPECT_EQ((intptr_t)el, expect++);
    EXPECT_EQ(expect, 1002);
    EXPECT_EQ(ff.etat, vide);
    vsip_fifo_insert(&ff, (void *)7);
    // Insert puts the element at the front, so 8 comes out before the older 7.
    vsip_fifo_insert(&ff, (void *)8);
    EXPECT_EQ((intptr_t)vsip_fifo_tryget(&ff), 8);
    EXPECT_EQ((intptr_t)vsip_fifo_get(&ff), 7);
    vsip_fifo_free(&ff);
    EXPECT_EQ(ff.queue.node, nullptr);
}

TEST_F(Port, NumbersAndBlanks)
{
    EXPECT_EQ(vsip_atoi("abc"), 0);
    EXPECT_EQ(vsip_atoi("42"), 42);
    // One above the largest int and one below the smallest give -1 instead of wrapping round,
    // whereas text without digits gives 0.
    EXPECT_EQ(vsip_atoi("2147483648"), -1);
    EXPECT_EQ(vsip_atoi("-2147483649"), -1);
    EXPECT_EQ(vsip_atoi(nullptr), -1);

    char s[] = " \r\n a b \t\n";
    // Blanks and line ends go from both ends, in place; the one between a and b stays.
    EXPECT_EQ(vsip_clrspace(s), 0);
    EXPECT_STREQ(s, "a b");
    char blank[] = " \t ";
    vsip_clrspace(blank);
    EXPECT_STREQ(blank, "");
    EXPECT_EQ(vsip_clrspace(nullptr), -1);

    char d[6];
    std::memset(d, 'x', sizeof d);
    // The limit of 5 excludes the terminator, so the buffer needs six bytes. Filling it with x
    // first shows that the bytes after the text are zeroed as well.
    vsip_clrncpy(d, "  a  ", 5);
    EXPECT_EQ(std::string(d, 6), std::string("a\0\0\0\0\0", 6));

    char n[4];
    vsip_strncpy(n, "abcdef", 3);
    EXPECT_STREQ(n, "abc");

    char low[] = "AbC-Z\xC4";
    vsip_tolower(low);
    // Only ASCII letters change; the hyphen and the byte above 127 stay as they are.
    EXPECT_STREQ(low, "abc-z\xC4");
    EXPECT_EQ(vsip_hash(""), 5381u);
    // Each character multiplies the hash by 33 and adds its code, so "a" gives 177573 + 97 =
    // 177670.
    EXPECT_EQ(vsip_hash("a"), 5381u * 33 + 'a');
}

TEST_F(Port, QuotesAndTokens)
{
    const char *one = "ab\\\"cd\"";
    EXPECT_EQ(__vsip_quote_find(one), one + 6); // \" skipped
    const char *two = "ab\\\\\"cd";
    // Two backslashes escape each other, so the quote after them is a real one; a single backslash
    // hides it, as in the case above.
    EXPECT_EQ(__vsip_quote_find(two), two + 4); // \\" counts
    const char *lead = "\"x";
    EXPECT_EQ(__vsip_quote_find(lead), lead);
    EXPECT_EQ(__vsip_quote_find("none"), nullptr);

    // Quotes and backslashes are escaped, while CR and LF each turn into a blank. Dequoting undoes
    // the escapes in place, but the line end is lost for good.
    char *q = vsip_enquote("a\"b\\c\r\n");
    EXPECT_STREQ(q, "\"a\\\"b\\\\c  \"");
    vsip_dequote(q);
    EXPECT_STREQ(q, "a\"b\\c  ");
    vsip_free(q);

    char out[8];
    char w[4];
    EXPECT_STREQ(vsip_strcpy_without_quote(out, "\"abc\"", 7), "abc");
    // A lone quote has no text and no closing partner, and must give an empty string without
    // reading past its end.
    EXPECT_STREQ(vsip_strcpy_without_quote(w, "\"", 3), "");
    char *d = vsip_strdup_without_quote("\"xy\"");
    EXPECT_STREQ(d, "xy");
    vsip_free(d);

    char tok[4];
    const char *next;
    // The token is cut to three characters, yet next still points behind the separator, so
    // scanning can go on.
    EXPECT_EQ(__vsip_set_next_token(tok, "abcdef gh", ' ', &next, 3), 0);
    EXPECT_STREQ(tok, "abc");
    EXPECT_STREQ(next, "gh");
    EXPECT_EQ(__vsip_set_next_token(tok, " x", ' ', &next, 3), -1); // empty token
    // The line ends before the separator is found, so the search stops there and next is reset to
    // null.
    EXPECT_EQ(__vsip_set_next_token(tok, "ab\r\n c", ' ', &next, 3), -1);
    EXPECT_EQ(next, nullptr);
}

TEST_F(Port, AppendHelpersRefuseOverflow)
{
    char buf[8];
    char *end = __vsip_sdp_append_string(buf, sizeof buf, buf, "abc");
    ASSERT_EQ(end, buf + 3);
    end = __vsip_sdp_append_string(buf, sizeof buf, end, "defg");
    // Each call returns the new end, from which the next one goes on. Seven characters and the
    // terminator fill the eight bytes; one more gives null and leaves the text as it was.
    ASSERT_EQ(end, buf + 7);
    EXPECT_EQ(__vsip_sdp_append_string(buf, sizeof buf, end, "h"), nullptr);
    EXPECT_STREQ(buf, "abcdefg");

    char fixed[4];
    EXPECT_EQ(vsip_set(fixed, "abc"), 0);
    // A return of 1 says the text was cut to fit, not that nothing was stored.
    EXPECT_EQ(vsip_set(fixed, "abcd"), 1);
    EXPECT_STREQ(fixed, "abc");

    vsip_wbuf w(fixed, sizeof fixed);
    EXPECT_EQ(w.add("ab").finish(0), 0);
    // "ab" and "cd" need five bytes with the terminator, one more than there are. Finish reports
    // it, and the buffer still reads "ab".
    EXPECT_EQ(w.add("cd").finish(2), -1);
    EXPECT_STREQ(fixed, "ab");
}

TEST_F(Port, PoolRefusesBlocksOverSixteenBits)
{
    EXPECT_EQ(vsip_malloc(65536), nullptr);
    void *p = vsip_malloc(65535);
    ASSERT_NE(p, nullptr);
    // Blocks are handed out zeroed, checked here on the last byte of the largest size that fits 16
    // bits.
    EXPECT_EQ(((unsigned char *)p)[65534], 0);
    vsip_free(p);
    vsip_free(nullptr);
}

// Blocks of a parse come from an arena, yet each lives on its own: one
// taken out of the message outlives it, and one may grow.
TEST_F(Port, ParseBlocksLiveOnTheirOwn)
{
    vsip_message_t *m = parse("OPTIONS sip:h SIP/2.0\r\nVia: SIP/2.0/UDP kept.example.com;branch=z9hG4bK1\r\n"
                              "Via: SIP/2.0/UDP other.example.com\r\nX-A: " +
                              std::string(300, 'a') + "\r\n\r\n");
    ASSERT_NE(m, nullptr);
    auto *via = (vsip_via_t *)vsip_list_get(&m->vias, 0);
    // Removing the entry takes it out of the message's ownership, so freeing the message leaves it
    // alone and the test must free it itself. The same goes for the header below.
    vsip_list_remove(&m->vias, 0);
    vsip_header_t *h;
    ASSERT_EQ(vsip_message_get_header(m, 0, &h), 0);
    vsip_list_remove(&m->headers, 0);
    vsip_message_free(m);
    EXPECT_STREQ(via->host, "kept.example.com");
    auto *grown = (vsip_header_t *)vsip_realloc(h, 4 * sizeof *h);
    ASSERT_NE(grown, nullptr);
    // The header value of 300 characters was stored as 195, and that text must survive the move to
    // a larger block.
    EXPECT_EQ(std::string(grown->hvalue), std::string(195, 'a'));
    vsip_free(grown);
    vsip_via_free(via);
}

// Blocks the size of a message record are kept for reuse: a reused one is
// zeroed again, and one may shrink and grow past the kept size.
TEST_F(Port, RecordBlocksReusedZeroedAndGrow)
{
    for (size_t size : {sizeof(vsip_message_t), (size_t)4000}) {
        auto *a = (unsigned char *)vsip_malloc(size);
        ASSERT_NE(a, nullptr);
        // The block is filled before it is freed, so anything left over in a reused one would show
        // up in the count of zeros.
        std::memset(a, 0xab, size);
        vsip_free(a);
        auto *b = (unsigned char *)vsip_malloc(size);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(std::count(b, b + size, 0), (long)size) << size;
        std::memset(b, 'x', size);
        b = (unsigned char *)vsip_realloc(b, size / 2);
        ASSERT_NE(b, nullptr);
        b = (unsigned char *)vsip_realloc(b, 3 * size);
        ASSERT_NE(b, nullptr);
        // Only the first half is compared, since shrinking gave up the rest.
        EXPECT_EQ(std::count(b, b + size / 2, 'x'), (long)(size / 2)) << size;
        vsip_free(b);
    }
}

TEST_F(Port, TraceLevelsAndPriorities)
{
    vsip_trace_initialize_syslog(VSIP_INFO1, "test");
    // Enabling up to VSIP_INFO1 switches on levels 0 to 3 and leaves 4 to 7 off.
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(vsip_is_trace_level_activate((vsip_trace_level_t)i), i < 4 ? 1 : 0) << i;
    vsip_trace_enable_level(VSIP_INFO4);
    EXPECT_EQ(vsip_is_trace_level_activate(VSIP_INFO4), 1);
    vsip_trace_disable_level(VSIP_INFO4);
    EXPECT_EQ(vsip_is_trace_level_activate(VSIP_INFO4), 0);
    vsip_trace_enable_until_level(END_TRACE_LEVEL);
    EXPECT_EQ(vsip_is_trace_level_activate(VSIP_INFO4), 1);
    vsip_trace_enable_until_level(VSIP_FATAL);

    const int want[8] = {0, 6, 3, 4, 7, 7, 7, 6};
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(vsip_trace_priority(i), want[i]);
    // The table is indexed by trace level; 8 is the first value outside it and gives -1. Tracing
    // at such a level returns 0 and writes nothing.
    EXPECT_EQ(vsip_trace_priority(8), -1);
    EXPECT_EQ(vsip_trace(__FILE__, __LINE__, (vsip_trace_level_t)8, nullptr, "x"), 0);
    EXPECT_EQ(vsip_trace(__FILE__, __LINE__, (vsip_trace_level_t)200, nullptr, "x"), 0);
    EXPECT_EQ(traces, "");

    // Peer text with control bytes is shown escaped.
    vsip_trace(__FILE__, __LINE__, VSIP_ERROR, nullptr, "%s\n", "a\x1b[2Jb");
    // The escape byte becomes four visible characters, while the newline from the format string is
    // kept.
    EXPECT_EQ(traces, "a\\x1B[2Jb\n");
}

TEST_F(Port, RandomNumbersVary)
{
    std::set<uint32_t> seen;
    for (int i = 0; i < 64; ++i)
        seen.insert(vsip_build_random_number());
    // Up to three repeats among the 64 draws are tolerated, so a chance collision does not fail
    // the test.
    EXPECT_GT(seen.size(), 60u);
}

// Returns the digest as 32 lowercase hex digits. The pieces grow as 1, 4, 13, 40 and so on: 80
// bytes go in as 1, 4, 13, 40 and 22, so the last piece crosses the 64-byte block. An empty string
// skips the loop and is finished without an update.
std::string md5_hex(const std::string &s)
{
    MD5_CTX ctx;
    MD5Init(&ctx);
    // Feed in uneven pieces to cross block boundaries.
    size_t i = 0, step = 1;
    while (i < s.size()) {
        size_t n = std::min(step, s.size() - i);
        MD5Update(&ctx, (const unsigned char *)s.data() + i, (uint32_t)n);
        i += n;
        step = step * 3 + 1;
    }
    unsigned char d[16];
    MD5Final(d, &ctx);
    // Each step writes two digits and a terminator, which the next step overwrites; the last one
    // ends the string.
    char hex[33];
    for (int k = 0; k < 16; ++k)
        std::snprintf(hex + 2 * k, 3, "%02x", d[k]);
    return hex;
}

TEST_F(Port, Md5TestSuite)
{
    // The longer rows reach different paths: 62 bytes leave no room for the padding and length in
    // the first block, and 80 bytes fill more than one block with data.
    const struct {
        const char *in;
        const char *digest;
    } rows[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (auto &r : rows)
        EXPECT_EQ(md5_hex(r.in), r.digest) << r.in;
    MD5_CTX ctx;
    MD5Init(&ctx);
    unsigned char d[16];
    MD5Final(d, &ctx);
    // MD5 starts from nonzero state words, so a zero here shows that MD5Final cleared them.
    EXPECT_EQ(ctx.state[0], 0u); // context wiped
}

} // namespace
