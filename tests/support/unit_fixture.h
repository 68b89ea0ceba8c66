// The shape of a unit's test fixture: a fresh device root with the unit's
// folders, the unit's state put back to its start before each test and after
// it, and the program's log captured in between. A fixture names its root and
// its resets; what comes after (nodes, hooks, a process start) it adds in its
// own SetUp, and what must go first at the end in its own TearDown.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/log_capture.h"
#include "support/temp_dev_root.h"

class UnitFixture : public ::testing::Test
{
  protected:
    UnitFixture(const char *tag, std::initializer_list<const char *> folders) : tag_(tag), folders_(folders)
    {
    }
    // A fresh root for each SetUp, so that a test may run TearDown and SetUp again between cases.
    void SetUp() override
    {
        root_ = std::make_unique<TempDevRoot>(tag_);
        for (const char *f : folders_)
            std::filesystem::create_directories(file(f));
        Reset();
        log_.emplace();
    }
    void TearDown() override
    {
        log_.reset();
        Reset();
        root_.reset();
    }
    // The unit's resets: before each test and after it.
    virtual void Reset() {}

    std::filesystem::path file(std::string_view device_path) const { return root_->file(device_path); }
    // Writes a device file, making its folder.
    void write(std::string_view device_path, const std::string &text) const
    {
        std::filesystem::create_directories(file(device_path).parent_path());
        std::ofstream(file(device_path), std::ios::binary) << text;
    }
    std::string read(std::string_view device_path) const
    {
        std::ifstream in(file(device_path), std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }

    static std::string Out() { return LogCapture::Text(); }
    static std::string Take() { return LogCapture::Take(); }
    static void ClearOut() { LogCapture::Clear(); }
    static std::size_t Count(std::string_view text) { return LogCapture::Count(text); }

    std::unique_ptr<TempDevRoot> root_;
    std::optional<LogCapture> log_;

  private:
    const char *tag_;
    std::vector<const char *> folders_;
};
