#include "state/instance_checker.h"

#include <gtest/gtest.h>

#include "support/fakes.h"

namespace {

using instance_checker::InstanceChecker;

TEST(InstanceChecker, ASecondCheckerOnTheSamePortSeesTheFirst) {
    InstanceChecker first("127.0.0.1", 0);  // any free port, so tests never clash
    EXPECT_FALSE(first.is_running());
    int port = first.s->local_port();
    ASSERT_GT(port, 0);

    InstanceChecker second("127.0.0.1", port);
    EXPECT_TRUE(second.is_running());
}

TEST(InstanceChecker, ThePortIsFreeAgainWhenTheHolderIsGone) {
    int port = 0;
    {
        InstanceChecker first("127.0.0.1", 0);
        ASSERT_FALSE(first.is_running());
        port = first.s->local_port();
    }
    InstanceChecker later("127.0.0.1", port);
    EXPECT_FALSE(later.is_running());
}

TEST(InstanceChecker, ASecondCallOnTheSameObjectSaysRunning) {
    InstanceChecker c("127.0.0.1", 0);
    EXPECT_FALSE(c.is_running());
    EXPECT_TRUE(c.is_running());
}

TEST(InstanceChecker, AnAddressTheMachineLacksOrCannotReadSaysRunning) {
    // 192.0.2.1 is reserved for documentation: no interface holds it, and binding sends nothing.
    for (const char* address : {"192.0.2.1", "not an address", "::1", ""}) {
        InstanceChecker c(address, 0);
        EXPECT_TRUE(c.is_running()) << address;
    }
}

TEST(InstanceChecker, ListensOnTheInstallationSettingOnPort3030) {
    {
        InstanceChecker c;
        EXPECT_EQ(c.address, "127.0.0.1");
        EXPECT_EQ(c.port, 3030);
    }
    test_support::ScopedInstallSettings conf({{"instance_address", "127.0.0.2"}});
    InstanceChecker c;
    EXPECT_EQ(c.address, "127.0.0.2");
    EXPECT_EQ(c.port, 3030);
}

TEST(InstanceChecker, NeverListensOnEveryInterface) {
    // Only a local address: the holder is out of reach from the network.
    InstanceChecker c("127.0.0.1", 0);
    ASSERT_FALSE(c.is_running());
    InstanceChecker any("0.0.0.0", c.s->local_port());
    EXPECT_TRUE(any.is_running());  // 0.0.0.0 overlaps 127.0.0.1 on the same port
}

}  // namespace
