// The calls into the tunnel core library, against its double.
#include <string>
#include <vector>

#include "tests/tunnel/tunnel_fixture.h"

namespace tunnel_test {
namespace {

using CoreCallsTest = TunnelTest;

TEST_F(CoreCallsTest, VersionIsTheLibrarysText) {
    core_double::setVersion("3.1.4-beta");
    EXPECT_EQ(vpn->getTunnelVersion(), "3.1.4-beta");
    // One question to the manager makes exactly one call into the library.
    EXPECT_EQ(core_double::received().versionCalls, 1);
}

TEST_F(CoreCallsTest, PropertyWithoutKeyAsksWithTheEmptyText) {
    core_double::setProperty("", "empty-key-answer");
    core_double::setProperty("mtu", "1380");
    EXPECT_EQ(vpn->tunnelProperty(std::nullopt), "empty-key-answer");
    EXPECT_EQ(vpn->tunnelProperty(""), "empty-key-answer");
    EXPECT_EQ(vpn->tunnelProperty("mtu"), "1380");
    // A missing key and an empty key both reach the library as empty text, so the three questions
    // are recorded as "", "" and "mtu".
    EXPECT_EQ(core_double::received().propertyKeys, (std::vector<std::string>{"", "", "mtu"}));
}

TEST_F(CoreCallsTest, NullTextFromTheLibraryGivesNothing) {
    // No value makes the double return a null pointer. The manager has to check for it before
    // building a string, because constructing a std::string from null is undefined.
    core_double::setVersion(std::nullopt);
    core_double::setProperty("broken", std::nullopt);
    EXPECT_EQ(vpn->getTunnelVersion(), std::nullopt);
    EXPECT_EQ(vpn->tunnelProperty("broken"), std::nullopt);
}

TEST_F(CoreCallsTest, EveryInitReachesTheLibraryAndTheLastIsStored) {
    vpn->tunnelInit("Vandrel", "Desk", "Brand", "Model-1", "13.0");
    vpn->tunnelInit("Vandrel", std::nullopt, "", "Model-2", "14.1");

    const auto received = core_double::received().initCalls;
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[0], (core_double::DeviceReport{"Vandrel", "Desk", "Brand", "Model-1", "13.0"}));
    // The missing name and the empty brand both arrive at the library as "". The stored properties
    // below keep them apart: `deviceName` has no value, while `deviceBrand` holds an empty text.
    EXPECT_EQ(received[1], (core_double::DeviceReport{"Vandrel", "", "", "Model-2", "14.1"}));
    EXPECT_EQ(vpn->deviceApp(), "Vandrel");
    EXPECT_EQ(vpn->deviceName(), std::nullopt);
    EXPECT_EQ(vpn->deviceBrand(), "");
    EXPECT_EQ(vpn->deviceModel(), "Model-2");
    EXPECT_EQ(vpn->deviceOsVersion(), "14.1");
}

}  // namespace
}  // namespace tunnel_test
