// The bundle's resources as shipped: Info.plist, the strings table, the main
// interface file and the associated-domains declaration.
#include <gtest/gtest.h>

#include <plist/plist.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "platform/foundation/property_list.h"
#include "tests/app/app_fixture.h"

namespace app::testing {
namespace {

// The shipped file is installed before the main bundle is requested, so the values are read
// through the same calls the application uses.
TEST_F(AppTest, InfoPlistCarriesTheBundleAndHelperEntries) {
    sim.foundation().bundle().setInfoPlist(resource("Info.plist"));
    const auto bundle = platform::foundation::Bundle::mainBundle();

    EXPECT_EQ(bundle->bundleIdentifier(), "com.vandrel.app");
    EXPECT_EQ(bundle->infoString("CFBundleExecutable"), "vandrel-host");
    EXPECT_EQ(bundle->infoString("HelperCFBundleShortVersionString"), "1.0.0");
    EXPECT_EQ(bundle->infoString("HelperCFBundleVersion"), "1.0.0");
    const auto mainInterface = bundle->infoString(appkit::kMainInterfaceInfoKey);
    ASSERT_TRUE(mainInterface.has_value());
    // The property list names the interface file without its extension; the two must match once
    // `.json` is added.
    EXPECT_EQ(*mainInterface + ".json", appkit::kMainInterfaceFileName);
}

// The launch looks classes up by the names in this file, so renaming a class constant without
// editing the resource would stop the application from starting.
TEST(Resources, MainInterfaceNamesTheApplicationsClasses) {
    const auto interface = appkit::parseMainInterface(resource(appkit::kMainInterfaceFileName));
    EXPECT_EQ(interface.delegateClass, kAppDelegateClassName);
    EXPECT_EQ(interface.windowClass, kMainWindowClassName);
    EXPECT_GT(interface.windowFrame.width, 0);
    EXPECT_GT(interface.windowFrame.height, 0);
}

TEST(Resources, StringsTableDescribesTheVpnConfiguration) {
    const auto strings = platform::foundation::readStringDictionary(resource("Localizable.strings"));
    ASSERT_TRUE(strings.has_value());
    // Checked first because `at` throws on a missing key.
    ASSERT_EQ(strings->count("Vandrel"), 1u);
    EXPECT_EQ(strings->at("Vandrel"), "Vandrel");
}

TEST(Resources, AssociatedDomainsOpenLinksUnderEveryProductSubdomain) {
    const auto text = resource("Vandrel.entitlements");
    plist_t root = nullptr;
    plist_from_memory(text.data(), static_cast<uint32_t>(text.size()), &root);
    ASSERT_NE(root, nullptr);
    // Frees the whole tree on every exit, including a failed assertion. `domains` below is a node
    // inside that tree and must not be freed separately.
    std::unique_ptr<void, void (*)(plist_t)> owner(root, plist_free);

    plist_t domains = plist_dict_get_item(root, "com.apple.developer.associated-domains");
    ASSERT_NE(domains, nullptr);
    ASSERT_EQ(plist_get_node_type(domains), PLIST_ARRAY);
    ASSERT_GT(plist_array_get_size(domains), 0u);
    // Requires the `*.` wildcard, at least one label and a final letters-only part:
    // `applinks:*.vandrel.app/open` matches, while `applinks:vandrel.app/open` and
    // `applinks:*.app/open` do not.
    const std::regex entry(R"(applinks:\*\.([a-z0-9-]+\.)+[a-z]+/open)");
    std::vector<std::string> entries;
    for (uint32_t i = 0; i < plist_array_get_size(domains); ++i) {
        char* value = nullptr;
        // Hands back an allocated copy that the caller must free, and leaves `value` null when the
        // item is not a string. The text is copied into `entries` before the buffer is released.
        plist_get_string_val(plist_array_get_item(domains, i), &value);
        ASSERT_NE(value, nullptr);
        entries.emplace_back(value);
        std::free(value);
        EXPECT_TRUE(std::regex_match(entries.back(), entry)) << entries.back();
    }
    // The pattern only checks the form of the entries, so the product's own domain is looked for
    // by its exact text.
    EXPECT_NE(std::find(entries.begin(), entries.end(), "applinks:*.vandrel.app/open"), entries.end());
}

}  // namespace
}  // namespace app::testing
