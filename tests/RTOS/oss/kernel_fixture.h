// Every kernel scenario starts from a fresh kernel and ends by stopping it.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "RTOS/oss/proc_if.h"
#include "RTOS/oss/oss_msg.h"
#include "RTOS/oss/oss_test_harness.h"
#include "RTOS/oss/vos/vos.h"

class KernelTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        OSS_TestReset();
        buffersBefore = OSS_UBOutstanding();
    }
    // Every kernel buffer of the scenario is back once the kernel stops.
    void TearDown() override
    {
        release = true;
        OSS_UBFailAfter(-1);
        OSS_TestReset();
        EXPECT_EQ(OSS_UBOutstanding(), buffersBefore) << "kernel buffers leaked";
    }

    // Plays every built-in process row with a recorder.
    void PlayAll()
    {
        for (const char *n : {"SIPPro", "CallCtlPro", "FXSCallPro", "LCMEntry", "ExpMPro"})
            OSS_TestPlay(n);
    }

    static PID Pid(WORD16 pno, WORD16 module = 0) { return PID{module, pno}; }

    // A reaction that holds the process in its entry until release is set.
    OssTestReact Hold()
    {
        return [this](const OssTestMsg &) {
            held = true;
            while (!release.load())
                std::this_thread::sleep_for(std::chrono::microseconds(100));
        };
    }

    long buffersBefore = 0;
    std::atomic<bool> held{false};
    std::atomic<bool> release{false};
};

// Captures the program's standard output for the duration of a scope.
class StdoutCapture
{
  public:
    StdoutCapture() { ::testing::internal::CaptureStdout(); }
    std::string Take()
    {
        if (!taken_) {
            text_ = ::testing::internal::GetCapturedStdout();
            taken_ = true;
        }
        return text_;
    }
    ~StdoutCapture() { Take(); }

  private:
    bool taken_ = false;
    std::string text_;
};
