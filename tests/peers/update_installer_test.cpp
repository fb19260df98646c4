#include "peers/helper/update_installer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sodium.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <vector>

#include "tests/support/temporary_folder.h"

namespace peers::helper {
namespace {

using testing::HasSubstr;
namespace fs = std::filesystem;

constexpr const char* kMarkerVariable = "VANDREL_TEST_INSTALLER_MARKER";
constexpr const char* kStatusVariable = "VANDREL_TEST_INSTALLER_STATUS";
constexpr std::int32_t kHostPid = 4711;

struct KeyPair {
    HelperSettings::PublicKey publicKey{};
    std::array<unsigned char, crypto_sign_SECRETKEYBYTES> secretKey{};

    KeyPair() { crypto_sign_keypair(publicKey.data(), secretKey.data()); }

    std::string sign(const std::string& contents) const {
        std::string signature(crypto_sign_BYTES, '\0');
        crypto_sign_detached(reinterpret_cast<unsigned char*>(signature.data()), nullptr,
                             reinterpret_cast<const unsigned char*>(contents.data()), contents.size(),
                             secretKey.data());
        return signature;
    }
};

class UpdateInstallerTest : public testing::Test {
public:
    UpdateInstallerTest() {
        EXPECT_GE(sodium_init(), 0);
        ::setenv(kMarkerVariable, marker().c_str(), 1);
        ::unsetenv(kStatusVariable);
        installerBytes_ = test_support::TemporaryFolder::readFile(VANDREL_TEST_INSTALLER_PATH).value_or("");
    }
    ~UpdateInstallerTest() override {
        ::unsetenv(kMarkerVariable);
        ::unsetenv(kStatusVariable);
    }

    std::string marker() const { return folder_.path("marker"); }
    std::string updates() const { return folder_.path("var/lib/vandrel/updates"); }

    // The test installer at `Downloads/Installer`, signed by `key`.
    std::string signedInstaller(const KeyPair& key) {
        const auto path = folder_.write("Downloads/Installer", installerBytes_);
        ::chmod(path.c_str(), 0755);
        folder_.write("Downloads/Installer.sig", key.sign(installerBytes_));
        return path;
    }

    std::optional<platform::foundation::Error> install(const std::optional<HelperSettings::PublicKey>& key,
                                                       const std::string& installer) {
        return UpdateInstaller(updates(), key).install(installer, kHostPid);
    }

    bool installerRan() const { return fs::exists(marker()); }

    test_support::TemporaryFolder folder_;
    std::string installerBytes_;
    KeyPair key_;
};

TEST_F(UpdateInstallerTest, RunsASignedInstallersCopyWithTheHostsProcessId) {
    const auto installer = signedInstaller(key_);
    EXPECT_EQ(install(key_.publicKey, installer), std::nullopt);

    ASSERT_TRUE(installerRan());
    std::ifstream argv(marker());
    std::string program, pid, extra;
    std::getline(argv, program);
    std::getline(argv, pid);
    EXPECT_FALSE(std::getline(argv, extra)) << "exactly one argument";
    EXPECT_EQ(fs::path(program).parent_path(), fs::path(updates())) << "the copy ran, not the original";
    EXPECT_EQ(pid, std::to_string(kHostPid));

    // The copy is gone afterwards; the folder is the helper's alone.
    EXPECT_FALSE(fs::exists(program));
    struct stat folder {};
    ASSERT_EQ(::stat(updates().c_str(), &folder), 0);
    EXPECT_EQ(folder.st_mode & 07777, 0700u);
}

TEST_F(UpdateInstallerTest, ReportsTheStatusOfAFailedInstaller) {
    ::setenv(kStatusVariable, "3", 1);
    auto error = install(key_.publicKey, signedInstaller(key_));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain(), "com.olvenna.app.helper");
    EXPECT_EQ(error->code(), UpdateInstaller::InstallerFailed);
    EXPECT_THAT(error->localizedDescription(), HasSubstr("status 3"));
    EXPECT_TRUE(installerRan());
}

struct RefusalCase {
    const char* name;
    // Prepares the installer and its signature; returns the installer's path.
    std::function<std::string(UpdateInstallerTest&)> prepare;
    bool keySet;
    UpdateInstaller::Code code;
    const char* mentions;
};

class UpdateRefusalTest : public UpdateInstallerTest, public testing::WithParamInterface<RefusalCase> {};

TEST_P(UpdateRefusalTest, RefusesWithoutRunningTheInstaller) {
    const auto& c = GetParam();
    const auto installer = c.prepare(*this);
    auto error = install(c.keySet ? std::optional(key_.publicKey) : std::nullopt, installer);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain(), "com.olvenna.app.helper");
    EXPECT_EQ(error->code(), c.code);
    EXPECT_THAT(error->localizedDescription(), HasSubstr(c.mentions));
    EXPECT_FALSE(installerRan());
    // Nothing is left behind in the helper's folder.
    if (fs::exists(updates())) {
        EXPECT_TRUE(fs::is_empty(updates()));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Installers, UpdateRefusalTest,
    testing::Values(RefusalCase{"NoKeySet",
                                [](UpdateInstallerTest& fixture) { return fixture.signedInstaller(fixture.key_); },
                                false, UpdateInstaller::NoKey, "key"},
                    RefusalCase{"SignedByAnotherKey",
                                [](UpdateInstallerTest& fixture) { return fixture.signedInstaller(KeyPair()); }, true,
                                UpdateInstaller::SignatureBad, "signature"},
                    RefusalCase{"ChangedAfterSigning",
                                [](UpdateInstallerTest& fixture) {
                                    const auto path = fixture.signedInstaller(fixture.key_);
                                    std::ofstream(path, std::ios::app) << "#";
                                    return path;
                                },
                                true, UpdateInstaller::SignatureBad, "signature"},
                    RefusalCase{"NoSignature",
                                [](UpdateInstallerTest& fixture) {
                                    const auto path = fixture.signedInstaller(fixture.key_);
                                    fs::remove(path + ".sig");
                                    return path;
                                },
                                true, UpdateInstaller::SignatureMissing, "Installer.sig"},
                    RefusalCase{"TruncatedSignature",
                                [](UpdateInstallerTest& fixture) {
                                    const auto path = fixture.signedInstaller(fixture.key_);
                                    fixture.folder_.write("Downloads/Installer.sig",
                                                          fixture.key_.sign(fixture.installerBytes_).substr(0, 63));
                                    return path;
                                },
                                true, UpdateInstaller::SignatureMissing, "signature"},
                    RefusalCase{"MissingInstaller",
                                [](UpdateInstallerTest& fixture) {
                                    fixture.folder_.write("Downloads/Installer.sig", fixture.key_.sign(""));
                                    return fixture.folder_.path("Downloads/Installer");
                                },
                                true, UpdateInstaller::CopyFailed, "copied"},
                    // A reader of a FIFO would wait for a writer.
                    RefusalCase{"InstallerIsAFifo",
                                [](UpdateInstallerTest& fixture) {
                                    const auto path = fixture.folder_.path("Downloads/Installer");
                                    fs::create_directories(fixture.folder_.path("Downloads"));
                                    ::mkfifo(path.c_str(), 0600);
                                    fixture.folder_.write("Downloads/Installer.sig", fixture.key_.sign(""));
                                    return path;
                                },
                                true, UpdateInstaller::CopyFailed, "copied"}),
    [](const auto& tested) { return std::string(tested.param.name); });

}  // namespace
}  // namespace peers::helper
