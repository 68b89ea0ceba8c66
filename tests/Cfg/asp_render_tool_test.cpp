// tools/render from outside: a page in, the filled page on standard output.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace
{

// Returns what the command wrote to standard output. A failed popen gives an empty text too, and
// the exit status is dropped, so a caller that needs it must echo it.
std::string Shell(const std::string &cmd)
{
    std::string out;
    FILE *p = ::popen(cmd.c_str(), "r");
    if (p == nullptr)
        return out;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    ::pclose(p);
    return out;
}

TEST(RenderTool, FillsPageAndPassesPlainOnesThrough)
{
    // Made absolute because the commands below change directory first. It is resolved from the
    // test's working directory.
    const std::filesystem::path tool = std::filesystem::absolute("../tools/render");
    ASSERT_TRUE(std::filesystem::exists(tool)) << tool;
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("render" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir / "devroot" / "host");
    {
        // Each temporary stream closes at the end of its statement, so the contents are written
        // out before the tool runs.
        std::ofstream(dir / "devroot" / "host" / "mac") << "00:11:22:33:44:55\n";
        std::ofstream(dir / "mac.htm") << "<% 67 %>";
        std::ofstream(dir / "a.htm") << "<i><% 34 %>|<% 271 1 %>|<% 8674 %>x<% 8675 %>|<% 12345678 %>tail";
        std::ofstream(dir / "b.htm") << "plain <b>page</b>\n";
    }
    const std::string cd = "cd '" + dir.string() + "' && '" + tool.string() + "' ";
    // The unknown key 12345678 ends the page with its message, so "tail" is not printed.
    EXPECT_EQ(Shell(cd + "a.htm 2>/dev/null"), "<i>????????|checked|<!--x-->|illegal script\n");
    EXPECT_EQ(Shell(cd + "b.htm 2>/dev/null"), "plain <b>page</b>\n");
    // The device's MAC, as the program's start reads it.
    EXPECT_EQ(Shell(cd + "mac.htm 2>/dev/null"), "00:11:22:33:44:55");
    EXPECT_EQ(Shell(cd + "missing.htm 2>&1; echo rc=$?"), "render: cannot open missing.htm\nrc=1\n");
    std::filesystem::remove_all(dir);
}

} // namespace
