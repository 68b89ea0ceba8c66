// The link tests run in a network namespace of their own when they may
// (root): its loopback carries the link's addresses and, with a multicast
// route of its own, the announcement and the check group. Elsewhere the
// unicast tests use the machine's loopback and the multicast tests skip.
#include <gtest/gtest.h>

#include <sched.h>
#include <unistd.h>

#include <cstdlib>

#include "private_net.h"

namespace
{

bool s_private = false;

class PrivateNet : public ::testing::Environment
{
  public:
    void SetUp() override
    {
        if (geteuid() != 0 || unshare(CLONE_NEWNET) != 0)
            return;
        s_private = std::system("ip link set lo up && ip link set lo multicast on && "
                                "ip route add 224.0.0.0/4 dev lo") == 0;
    }
};

const auto *const s_env = ::testing::AddGlobalTestEnvironment(new PrivateNet);

} // namespace

bool InPrivateNet()
{
    return s_private;
}
