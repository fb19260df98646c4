/*
 * Checks how the helper's settings come out of JSON text or a file, and where the helper's paths
 * lie. Parsing does not fail as a whole: a value that cannot be used falls back to its default and
 * adds an entry to the problems list, while a missing file gives the defaults with no problem at
 * all. The damaged cases share one test body, which looks at the defaults of several settings
 * after each. The path test changes an environment variable of the whole process and puts it back.
 */
#include "peers/helper/helper_settings.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <set>
#include <string>

#include "peers/helper/helper_paths.h"
#include "tests/support/temporary_folder.h"

namespace peers::helper {
namespace {

// 64 digits for 32 bytes, the second half in capitals so that both cases of hex digit are read:
// byte 5 comes from "55", byte 31 from the closing "FF".
constexpr const char* kKeyHex = "00112233445566778899aabbccddeeff00112233445566778899AABBCCDDEEFF";

TEST(HelperSettingsTest, ReadsEveryKey) {
    std::vector<std::string> problems;
    auto settings = HelperSettings::parse(std::string(R"({"installerUid": 501, "updatePublicKey": ")") + kKeyHex +
                                              R"(", "installerSizeLimit": 1048576,)"
                                              R"( "version": "2.0", "build": "2.0.7", "stallOn": ["setHive", "iosOff"]})",
                                          &problems);
    EXPECT_TRUE(problems.empty());
    EXPECT_EQ(settings.installerUid, 501u);
    // The checks below dereference the key, so the test has to stop here if it is absent.
    ASSERT_TRUE(settings.updatePublicKey);
    EXPECT_EQ((*settings.updatePublicKey)[0], 0x00);
    EXPECT_EQ((*settings.updatePublicKey)[5], 0x55);
    EXPECT_EQ((*settings.updatePublicKey)[31], 0xff);
    EXPECT_EQ(settings.installerSizeLimit, 1048576u);
    EXPECT_EQ(settings.version, "2.0");
    EXPECT_EQ(settings.build, "2.0.7");
    EXPECT_EQ(settings.stallOn, (std::set<std::string>{"setHive", "iosOff"}));
}

TEST(HelperSettingsTest, MissingFileGivesBuiltInVersionAndNothingElse) {
    test_support::TemporaryFolder folder;
    std::vector<std::string> problems;
    auto settings = HelperSettings::load(folder.path("etc/vandrel/helper.json"), &problems);
    EXPECT_TRUE(problems.empty());
    EXPECT_EQ(settings.version, "1.0.0");
    EXPECT_EQ(settings.build, "1.0.0");
    EXPECT_FALSE(settings.installerUid);
    EXPECT_FALSE(settings.updatePublicKey);
    // 268435456 bytes, written out here so that a change of the default constant is noticed.
    EXPECT_EQ(settings.installerSizeLimit, 256u * 1024 * 1024);
}

// A damaged value never widens who may connect nor lets an installer through.
struct DamagedCase {
    const char* name;
    const char* json;
};

class DamagedSettingsTest : public testing::TestWithParam<DamagedCase> {};

TEST_P(DamagedSettingsTest, CountsAsAbsentAndIsReported) {
    std::vector<std::string> problems;
    auto settings = HelperSettings::parse(GetParam().json, &problems);
    EXPECT_FALSE(settings.installerUid);
    EXPECT_FALSE(settings.updatePublicKey);
    EXPECT_EQ(settings.installerSizeLimit, HelperSettings::kDefaultInstallerSizeLimit);
    EXPECT_EQ(settings.build, "1.0.0");
    // One wrong entry drops the whole list: ["setHive", 2] must not leave setHive behind.
    EXPECT_TRUE(settings.stallOn.empty());
    EXPECT_FALSE(problems.empty());
}

// Each object damages one key. The uid 4294967296 is 2^32, one more than 32 bits hold: cut to 32
// bits it would become 0, which is root, so the range has to be checked before the value is
// narrowed.
INSTANTIATE_TEST_SUITE_P(
    Values, DamagedSettingsTest,
    testing::Values(DamagedCase{"NotJson", "{installerUid: 501"}, DamagedCase{"NotAnObject", "[501]"},
                    DamagedCase{"NegativeUid", R"({"installerUid": -1})"},
                    DamagedCase{"UidAsText", R"({"installerUid": "501"})"},
                    DamagedCase{"UidTooLarge", R"({"installerUid": 4294967296})"},
                    DamagedCase{"ShortKey", R"({"updatePublicKey": "0011"})"},
                    DamagedCase{
                        "KeyNotHex",
                        R"({"updatePublicKey": "zz112233445566778899aabbccddeeff00112233445566778899aabbccddeeff"})"},
                    DamagedCase{"BuildNotText", R"({"build": 2})"},
                    DamagedCase{"SizeLimitZero", R"({"installerSizeLimit": 0})"},
                    DamagedCase{"SizeLimitNegative", R"({"installerSizeLimit": -1})"},
                    DamagedCase{"SizeLimitAsText", R"({"installerSizeLimit": "1 GiB"})"},
                    DamagedCase{"StallOnNotAList", R"({"stallOn": "setHive"})"},
                    DamagedCase{"StallOnNotNames", R"({"stallOn": ["setHive", 2]})"}),
    [](const auto& tested) { return std::string(tested.param.name); });

TEST(HelperPathsTest, LiveUnderTheSystemRoot) {
    // Copied into a string before setenv, which may invalidate the pointer getenv returned.
    const char* saved = std::getenv("VANDREL_SYSTEM_ROOT");
    const std::string previous = saved ? saved : "";
    ::setenv("VANDREL_SYSTEM_ROOT", "/tmp/root", 1);
    EXPECT_EQ(settingsFilePath(), "/tmp/root/etc/vandrel/helper.json");
    EXPECT_EQ(journalFilePath(), "/tmp/root/var/log/vandrel/helper-journal.jsonl");
    EXPECT_EQ(updatesFolderPath(), "/tmp/root/var/lib/vandrel/updates");
    // A variable that was unset is removed again rather than left set to an empty text, which
    // getenv would report as present.
    if (saved)
        ::setenv("VANDREL_SYSTEM_ROOT", previous.c_str(), 1);
    else
        ::unsetenv("VANDREL_SYSTEM_ROOT");
}

}  // namespace
}  // namespace peers::helper
