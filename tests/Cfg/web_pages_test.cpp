// The device's page set (src/webs/pages) through the template engine: every
// script renders, every key has a rendering, every field posts a settable key.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "Cfg/AspKeyTable.h"
#include "Cfg/AspShow.h"
#include "Cfg/CfgDefault.h"
#include "Cfg/CfgKeyTable.h"
#include "Cfg/CfgRecord.h"
#include "Cfg/CfgSetter.h"
#include "Cfg/CfgStore.h"

namespace
{

namespace fs = std::filesystem;

fs::path PageDir()
{
    // Not from __FILE__: with the build folder inside the tree it is relative
    // to the build folder, and the test runs one level below it.
    return fs::path(VOIP_SOURCE_DIR) / "src" / "webs" / "pages";
}

// Binary mode keeps the bytes as stored, without line-end conversion. A file that cannot be opened
// gives an empty string.
std::string Read(const fs::path &p)
{
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::vector<fs::path> Pages(const char *ext)
{
    std::vector<fs::path> out;
    for (const auto &e : fs::directory_iterator(PageDir()))
        if (e.path().extension() == ext)
            out.push_back(e.path());
    // The directory iterator gives no fixed order; sorting makes the pages run in the same
    // sequence everywhere.
    std::sort(out.begin(), out.end());
    return out;
}

// The page as the browser sees it: HTML comments (the phone-only blocks) gone.
std::string Visible(const std::string &html)
{
    std::string out;
    size_t at = 0;
    // Copies the text before each comment and continues after its "-->": "a<!--b-->c" becomes
    // "ac". A comment that is never closed hides the rest of the page. Searching from open + 4
    // keeps the opening dashes from counting as part of the close.
    for (size_t open; (open = html.find("<!--", at)) != std::string::npos;) {
        out.append(html, at, open - at);
        size_t close = html.find("-->", open + 4);
        at = close == std::string::npos ? html.size() : close + 3;
    }
    return out.append(html, std::min(at, html.size()));
}

// The record, the return page and the contact text are globals that rendering reads, so they are
// set before each test and cleared after it.
class WebPages : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        CfgStoreResetForTest();
        SetDefaultCfg(&CfgBuffer);
        // A filled record: texts that need escaping, a secret, numbers, a return page.
        ASSERT_EQ(WebsSetCfgValue(3, "<b>\"x\"&", 1, 0), 0);
        ASSERT_EQ(WebsSetCfgValue(34, "secret", 1, 0), 0);
        ASSERT_EQ(WebsSetCfgValue(47, "127.0.0.9", 1, 0), 0);
        ASSERT_EQ(WebsSetCfgValue(75, "1", 1, 0), 0);
        ASSERT_EQ(WebsSetCfgValue(57, "18", 1, 0), 0);
        // The save page builds its link back from this buffer, seen below as href="/account.htm".
        std::strcpy(UrLBuffer, "account.htm");
    }
    void TearDown() override
    {
        UrLBuffer[0] = '\0';
        // Freeing null does nothing, so tests that never fill the contact text need no special
        // case. Pointer and length are cleared together so the next test does not see freed
        // memory.
        std::free(CsvBufPtr);
        CsvBufPtr = nullptr;
        CsvBufLen = 0;
        CfgStoreResetForTest();
    }
};

TEST_F(WebPages, EveryScriptRendersAndEveryFieldPostsASettableKey)
{
    const auto pages = Pages(".htm");
    // A wrong or empty folder would otherwise let the loop pass without having checked a page.
    ASSERT_GE(pages.size(), 27u) << PageDir();
    // Captures the key, requires one white space, then captures the selector, which may be empty
    // but cannot contain "%".
    const std::regex script("<%\\s*(\\S+)\\s([^%]*)%>");
    const std::regex field("name=\"P([0-9]+)\"");
    // The second group matches only on upload forms, and the check below uses it to tell them from
    // forms that save settings.
    const std::regex form("<form method=\"post\" action=\"([^\"]*)\"( enctype=\"multipart/form-data\")?");
    const std::set<std::string> uploads = {"/upgrade_upload",
                                           "/ZVCFG_BIN",
                                           "/ZVCA",
                                           "/zv_web/contact_upload",
                                           "/contacts_preview.htm",
                                           "/zv_web/screen_photo_upload"};
    for (const auto &p : pages) {
        SCOPED_TRACE(p.filename().string());
        const std::string page = Read(p);
        std::string out;
        int n = File2Buffer(page.data(), out, static_cast<int>(page.size()));
        ASSERT_GE(n, 0);
        // A result of 0 leaves the page itself as what is shown, so the checks below run on the
        // page text in that case.
        const std::string shown = n > 0 ? out : page;
        EXPECT_EQ(shown.find("illegal script"), std::string::npos);
        EXPECT_EQ(shown.find("Unterminated script"), std::string::npos);
        EXPECT_EQ(shown.find("<%"), std::string::npos);
        EXPECT_NE(shown.find("</html>"), std::string::npos); // rendered to its end
        size_t opened = 0;
        // Counts every opening mark whatever follows it. A malformed script raises this count but
        // not the number of regex matches, so the two differ.
        for (size_t at = 0; (at = page.find("<%", at)) != std::string::npos; at += 2)
            ++opened;
        // Each script is "<% KEY SEL%>" with white space after the key: a
        // missing one runs the key into the following text.
        EXPECT_EQ(static_cast<size_t>(std::distance(std::sregex_iterator(page.begin(), page.end(), script),
                                                    std::sregex_iterator())),
                  opened);
        for (auto it = std::sregex_iterator(page.begin(), page.end(), script); it != std::sregex_iterator();
             ++it) {
            const std::string token = (*it)[1];
            const long key = std::strtol(token.c_str(), nullptr, 10);
            // Converting the number back catches what strtol lets through: "12x" parses as 12 and
            // "03" as 3, but neither equals its own token.
            EXPECT_TRUE(key > 0 && key < 65536 && token == std::to_string(key)) << token;
            // One table is enough: a key is rendered either as a setting or as a status value.
            EXPECT_TRUE(AspFindKey(static_cast<uint16_t>(key)) != nullptr ||
                        AspFindStatusKey(static_cast<uint16_t>(key)) != nullptr)
                << "no rendering for " << key;
            EXPECT_LE((*it)[2].length(), 1u) << "selector of " << key << ": one character";
        }
        // Forms post to a save page of the set and name their own page to return
        // to; uploads go to the hooks' upload URLs.
        for (auto it = std::sregex_iterator(page.begin(), page.end(), form); it != std::sregex_iterator();
             ++it) {
            const std::string action = (*it)[1];
            if ((*it)[2].matched) {
                EXPECT_TRUE(uploads.count(action)) << action;
                continue;
            }
            // For "/save_account.htm?account.htm" q is 17: the 16 characters after the slash name
            // the save page, and the part after "?" must be the page being checked.
            const size_t q = action.find('?');
            ASSERT_NE(q, std::string::npos) << action;
            // The leading slash has to go, because joining a path with an absolute one discards
            // the left side and the lookup would leave the page folder.
            EXPECT_TRUE(fs::exists(PageDir() / action.substr(1, q - 1))) << action;
            EXPECT_EQ(action.substr(q + 1), p.filename().string()) << action;
        }
        for (auto it = std::sregex_iterator(page.begin(), page.end(), field); it != std::sregex_iterator();
             ++it) {
            const long key = std::strtol((*it)[1].str().c_str(), nullptr, 10);
            const CfgKeyEntry *e = CfgFindKey(static_cast<uint16_t>(key));
            // Being in the table is not enough; an entry whose set kind is CFG_SET_NONE would
            // render but could not be posted.
            EXPECT_TRUE(e != nullptr && e->set != CFG_SET_NONE) << "P" << key << " is not settable";
        }
    }
}

// Rendered values come back through the form unchanged: each visible field's
// value, unescaped, is taken by the setter and leaves the record as it was.
TEST_F(WebPages, RenderedValuesPostBackUnchanged)
{
    // Matches only fields whose type, name and value follow one another directly in that order.
    // Other layouts are not posted back here.
    const std::regex input("<input type=\"(?:text|password)\" name=\"P([0-9]+)\" value=\"([^\"]*)\"");
    for (const char *name : {"account.htm", "network.htm", "phone.htm", "management.htm", "security.htm"}) {
        SCOPED_TRACE(name);
        const std::string page = Read(PageDir() / name);
        std::string out;
        ASSERT_GT(File2Buffer(page.data(), out, static_cast<int>(page.size())), 0);
        const std::string shown = Visible(out);
        const std::string before = out;
        int fields = 0;
        for (auto it = std::sregex_iterator(shown.begin(), shown.end(), input); it != std::sregex_iterator();
             ++it) {
            std::string v = (*it)[2];
            // "&amp;" comes last on purpose. Undone first, it would turn the escaped text
            // "&amp;lt;" into "&lt;" and the next step into "<", which the record never held.
            for (auto [esc, ch] : std::vector<std::pair<std::string, std::string>>{
                     {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&#39;", "'"}, {"&amp;", "&"}})
                for (size_t at; (at = v.find(esc)) != std::string::npos;)
                    v.replace(at, esc.size(), ch);
            const uint16_t key = static_cast<uint16_t>(std::stoi((*it)[1]));
            EXPECT_EQ(WebsSetCfgValue(key, v.c_str(), 1, 0), 0) << "P" << key << "=" << v;
            ++fields;
        }
        // Guards against a changed page layout that the regex no longer matches, which would leave
        // nothing posted and the test passing.
        EXPECT_GT(fields, 1);
        std::string again;
        File2Buffer(page.data(), again, static_cast<int>(page.size()));
        // Compares the full output including the hidden blocks, so a posted value that changed any
        // rendered key of the page shows up.
        EXPECT_EQ(again, before);
    }
    std::string p34;
    AspShow(p34, 34, 255);
    // The mask is eight characters although "secret" has six, so the page does not reveal the
    // length.
    EXPECT_EQ(p34, "????????");
    EXPECT_STREQ(CfgBuffer.AuthPassword[0], "secret"); // the mask posted back keeps it
    EXPECT_STREQ(CfgBuffer.UserCallerName[0], "<b>\"x\"&");
}

TEST_F(WebPages, FilledPagesShowTheRecord)
{
    // C3 BE ends a field and C3 BF ends a row: first the titles Name and Number, then one contact.
    // The literal is split before "100" because a hex escape takes every hex digit that follows
    // and would swallow the number.
    const char csv[] = "Name\xC3\xBENumber\xC3\xBE\xC3\xBF<i>Al</i>\xC3\xBE"
                       "100\xC3\xBE\xC3\xBF";
    // Allocated with malloc because TearDown releases it with free. The length set below leaves
    // out the terminating NUL.
    CsvBufPtr = static_cast<char *>(std::malloc(sizeof csv));
    std::memcpy(CsvBufPtr, csv, sizeof csv);
    CsvBufLen = static_cast<int>(sizeof csv - 1);
    // Each fragment covers one way of showing data: escaped text, a masked password, a plain
    // value, a checked choice, the return link, contact text and a status word.
    struct Case {
        const char *page;
        std::vector<std::string> shows;
    } cases[] = {
        {"account.htm",
         {"name=\"P3\" id=\"name1\" value=\"&lt;b&gt;&quot;x&quot;&amp;\"", "name=\"P34\" value=\"????????\"",
          "value=\"127.0.0.9\"", "name=\"P57\" data-v=\"18\""}},
        {"network.htm", {"name=\"P75\" value=\"1\" id=\"dst1\" checked>"}},
        {"save_account.htm", {"href=\"/account.htm\""}},
        {"contacts_preview.htm", {"&lt;i&gt;Al&lt;/i&gt;"}},
        {"index.htm", {"Unregistered"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.page);
        const std::string page = Read(PageDir() / c.page);
        std::string out;
        ASSERT_GT(File2Buffer(page.data(), out, static_cast<int>(page.size())), 0);
        for (const auto &s : c.shows)
            EXPECT_NE(out.find(s), std::string::npos) << s;
    }
}

// On the module the programmable keys stay inside their phone-only block.
TEST_F(WebPages, PhoneOnlyKeysStayHiddenOnTheModule)
{
    const std::string page = Read(PageDir() / "programmable.htm");
    std::string out;
    ASSERT_GT(File2Buffer(page.data(), out, static_cast<int>(page.size())), 0);
    // Looks at the unstripped output first, so the later absence proves that the key is hidden and
    // not merely missing from the page.
    EXPECT_NE(out.find("name=\"P42200\""), std::string::npos);
    const std::string shown = Visible(out);
    EXPECT_EQ(shown.find("name=\"P4"), std::string::npos);
    EXPECT_NE(shown.find("id=\"phone_only\""), std::string::npos);
    // An unclosed comment would make the rest of the page vanish and the check for "P4" pass
    // trivially; finding the page end rules that out.
    EXPECT_NE(shown.find("</html>"), std::string::npos);
}

} // namespace
