// The capture control: two alternating files, the daemon's capture requests,
// the export that joins them.
#include "iNet/pcap/pcap_ctl.h"

#include <unistd.h>

#include "iNet/ip/net_fixture.h"

namespace
{

class Capture : public NetTest
{
  protected:
    void SetUp() override
    {
        NetTest::SetUp();
        // The control block is global, so a capture left running by one test would change the
        // first step of the next.
        pcap_ctrl.status.store(0);
        pcap_ctrl.current_f.store(nullptr);
        pcap_ctrl.old_f.store(nullptr);
    }
    // 24 bytes is the size of a pcap file header, the part the export must drop from the second
    // file.
    static std::string pcap(const std::string &records) { return std::string(24, 'H') + records; }
};

TEST_F(Capture, TwoFilesAlternateAtTheLimit)
{
    daemon();
    // The step returns 2000 when idle and also when it starts a capture, then 1000 while one is
    // running.
    EXPECT_EQ(cap_step(), 2000); // idle
    EXPECT_EQ(sent(), "");
    start_capture();
    EXPECT_EQ(cap_step(), 2000);
    EXPECT_EQ(sent(), "Send to Server:3005 arg:-i eth0.1 -w /zvfs/target0.pcap  \r\n");
    // One byte below the limit keeps the file in use; exactly 409600 bytes moves the capture to
    // the other file.
    write("/zvfs/target0.pcap", std::string(409599, 'x'));
    EXPECT_EQ(cap_step(), 1000);
    EXPECT_EQ(sent(), "");
    write("/zvfs/target0.pcap", std::string(409600, 'x'));
    EXPECT_EQ(cap_step(), 1000);
    EXPECT_EQ(sent(), "Send to Server:3007 arg:-i eth0.1 -w /zvfs/target1.pcap  \r\n");
    EXPECT_STREQ(pcap_ctrl.old_f.load(), "/zvfs/target0.pcap");
    write("/zvfs/target1.pcap", std::string(409600, 'y'));
    cap_step();
    EXPECT_EQ(sent(), "Send to Server:3007 arg:-i eth0.1 -w /zvfs/target0.pcap  \r\n");
    // The interface is chosen again at each switch, so the changed setting shows in the next
    // command without a restart of the capture.
    CfgBuffer.DHCPSupportFlag = 2;
    write("/zvfs/target0.pcap", std::string(409600, 'x'));
    cap_step();
    EXPECT_EQ(sent(), "Send to Server:3007 arg:-i ppp0 -w /zvfs/target1.pcap  \r\n");
}

TEST_F(Capture, ExportJoinsTheOlderAndTheNewerFile)
{
    // The old text shows that the export overwrites the path and does not append to it.
    char path[64] = "previous text";
    EXPECT_EQ(export_pcapfile(0, path, 0), -1); // no capture ever started
    daemon();
    start_capture();
    cap_step();
    // With its header this file is past the limit, so the next step makes target0 the older file
    // and target1 the current one.
    write("/zvfs/target0.pcap", pcap("old") + std::string(409600, 'o'));
    cap_step();
    write("/zvfs/target1.pcap", pcap("new"));
    // Drops the start and switch messages, so that the next check sees the export's message alone.
    sent();
    int fd = export_pcapfile(0, path, 0);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(sent(), "Send to Server:3006\r\n");
    EXPECT_STREQ(path, "/zvfs/target0.pcap");
    // Ten bytes more than the expected length, so that surplus data at the end would be read and
    // noticed.
    std::string got(409600 + 24 + 6 + 10, '\0');
    ssize_t n = ::read(fd, got.data(), got.size());
    ::close(fd);
    got.resize(n > 0 ? static_cast<size_t>(n) : 0);
    EXPECT_EQ(got, pcap("old") + std::string(409600, 'o') + "new");
    EXPECT_EQ(pcap_ctrl.status.load(), 0);
    EXPECT_EQ(pcap_ctrl.old_f.load(), nullptr);
    EXPECT_EQ(export_pcapfile(0, nullptr, 0), -1);
}

TEST_F(Capture, MergeFile)
{
    write("/zvfs/a", "A");
    // The text is 25 digits and BODY. With the last argument 1 the first 24 bytes are skipped,
    // which leaves "4BODY"; with 0 all 29 are appended.
    write("/zvfs/b", "0123456789012345678901234BODY");
    EXPECT_EQ(merge_file("/zvfs/a", "/zvfs/b", 1), 0);
    EXPECT_EQ(read("/zvfs/a"), "A4BODY");
    EXPECT_EQ(merge_file("/zvfs/a", "/zvfs/b", 0), 0);
    EXPECT_EQ(read("/zvfs/a"), "A4BODY0123456789012345678901234BODY");
    // A null or absent second file is no error, as there is nothing to add, but the first file
    // must exist.
    EXPECT_EQ(merge_file("/zvfs/a", nullptr, 1), 0);
    EXPECT_EQ(merge_file("/zvfs/a", "/zvfs/none", 1), 0);
    EXPECT_EQ(merge_file("/zvfs/none", "/zvfs/b", 1), -1);
    EXPECT_NE(Out().find("\n[merge_file] something error.\n"), std::string::npos);
}

} // namespace
