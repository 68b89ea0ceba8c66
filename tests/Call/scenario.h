// Scenario tables: a script, the transcript parts that must come in order,
// and the parts no line may hold.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

#include "CallScript.h"
#include "scenario_case.h"

inline std::string Root()
{
    return "/tmp/callctl-test-" + std::to_string(getpid());
}

// The scripts' device root goes when the test program ends.
struct ScenarioRootCleanup {
    ~ScenarioRootCleanup()
    {
        std::error_code ec;
        std::filesystem::remove_all(Root(), ec);
    }
};
inline ScenarioRootCleanup gScenarioRootCleanup;

// Parts of one line joined by "&&"; a part written "!text" must not be in it.
inline bool LineHas(const std::string &line, const std::string &want)
{
    std::size_t at = 0;
    for (;;) {
        const std::size_t end = want.find("&&", at);
        const std::string part = want.substr(at, end == std::string::npos ? std::string::npos : end - at);
        const bool negate = !part.empty() && part[0] == '!';
        const bool found = line.find(negate ? part.substr(1) : part) != std::string::npos;
        if (found == negate)
            return false;
        if (end == std::string::npos)
            return true;
        at = end + 2;
    }
}

// Finds want as an ordered subsequence of lines; on failure says which is missing.
inline std::string Missing(const std::vector<std::string> &lines, const std::vector<std::string> &want)
{
    std::size_t at = 0;
    for (const std::string &w : want) {
        while (at < lines.size() && !LineHas(lines[at], w))
            ++at;
        if (at == lines.size())
            return w;
        ++at;
    }
    return {};
}

inline std::string Joined(const std::vector<std::string> &lines)
{
    std::string s;
    for (const std::string &l : lines)
        s += l + "\n";
    return s;
}

class Scenario : public ::testing::TestWithParam<Case>
{
  protected:
    void Check()
    {
        const Case &c = GetParam();
        const std::vector<std::string> lines = CallScriptRun(c.script, Root());
        const std::string all = Joined(lines);
        EXPECT_EQ(Missing(lines, c.want), "") << all;
        for (const std::string &a : c.absent)
            EXPECT_EQ(all.find(a), std::string::npos) << a << "\n" << all;
    }
};

inline std::string CaseName(const ::testing::TestParamInfo<Case> &info)
{
    std::string n;
    for (const char *p = info.param.name; *p != '\0'; ++p)
        n += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return n;
}
