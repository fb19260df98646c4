/*
 * Runs the update installer on a small real program and checks when it is run and when it is
 * refused. The fixture's folder serves as the system root; the program is written to Downloads
 * with a signature beside it, and install() then builds an UpdateInstaller from the fixture's
 * fields. A test or refusal case changes those fields or the files first and calls install()
 * afterwards. Whether the program ran is read from the marker file it writes under the root. The
 * refusals share one test body, which also checks that the updates folder is left empty.
 */
#include "peers/helper/update_installer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sodium.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <vector>

#include "tests/support/temporary_folder.h"

namespace peers::helper {
namespace {

using testing::HasSubstr;
using testing::StartsWith;
using testing::UnorderedElementsAre;
namespace fs = std::filesystem;

// The process id of both the caller and the request unless a test changes one of them.
constexpr std::int32_t kHostPid = 4711;
// Only has to differ from root and from the user who owns the test's files.
constexpr uid_t kOtherUser = 65534;
// What the test process has and an installer must not inherit.
constexpr std::pair<const char*, const char*> kInherited[] = {{"LD_LIBRARY_PATH", "/nonexistent-vandrel-test"},
                                                              {"VANDREL_TEST_INHERITED", "1"}};

// Each object makes a new random pair, so a second KeyPair serves as a signer whose signatures do
// not match the fixture's key.
struct KeyPair {
    HelperSettings::PublicKey publicKey{};
    std::array<unsigned char, crypto_sign_SECRETKEYBYTES> secretKey{};

    KeyPair() { crypto_sign_keypair(publicKey.data(), secretKey.data()); }

    std::string sign(const std::string& contents) const {
        std::string signature(crypto_sign_BYTES, '\0');
        // The detached form writes the signature alone, without the contents. Its length is fixed
        // at crypto_sign_BYTES, so the length output is not asked for.
        crypto_sign_detached(reinterpret_cast<unsigned char*>(signature.data()), nullptr,
                             reinterpret_cast<const unsigned char*>(contents.data()), contents.size(),
                             secretKey.data());
        return signature;
    }
};

// The test's folder is the system root the helper and its installer are given.
class UpdateInstallerTest : public testing::Test {
public:
    UpdateInstallerTest() {
        EXPECT_GE(sodium_init(), 0);
        ::setenv("VANDREL_SYSTEM_ROOT", folder_.path().c_str(), 1);
        // Set in the test process itself, so they would show up in the program's report if its
        // environment were inherited.
        for (const auto& [name, value] : kInherited) ::setenv(name, value, 1);
        // The program writes its marker to this folder and does not create it; without the folder
        // a run would go unnoticed.
        fs::create_directories(folder_.path("tmp"));
        installerBytes_ = test_support::TemporaryFolder::readFile(VANDREL_TEST_INSTALLER_PATH).value_or("");
    }
    ~UpdateInstallerTest() override {
        ::unsetenv("VANDREL_SYSTEM_ROOT");
        for (const auto& [name, value] : kInherited) ::unsetenv(name);
    }

    std::string marker() const { return folder_.path("tmp/installer-marker"); }
    // Not created by the fixture: the installer has to make this folder itself, with the right
    // mode.
    std::string updates() const { return folder_.path("var/lib/vandrel/updates"); }
    std::string installerPath() const { return folder_.path("Downloads/Installer"); }

    // The test installer at `Downloads/Installer`, signed by `key`.
    std::string signedInstaller(const KeyPair& key) {
        // The signature covers exactly these bytes. A case that wants a mismatch changes the file
        // after this method returns.
        const auto path = folder_.write("Downloads/Installer", installerBytes_);
        ::chmod(path.c_str(), 0755);
        folder_.write("Downloads/Installer.sig", key.sign(installerBytes_));
        return path;
    }

    // The caller becomes another user than root, who may read the installer and
    // its signature (and nothing the test restricts afterwards).
    void callAsAnotherUserWhoMayRead() {
        // Both folders are opened as well as the files, since a user must be able to pass through
        // each folder on the way. A case that takes a right away has to do so after this call,
        // which would otherwise grant it again.
        for (const auto& folder : {folder_.path(), folder_.path("Downloads")}) ::chmod(folder.c_str(), 0755);
        ::chmod(installerPath().c_str(), 0755);
        ::chmod((installerPath() + ".sig").c_str(), 0644);
        // The test process keeps its own user; only the caller's stated uid changes. The files
        // must therefore be judged by that uid and not by whether the process itself can open
        // them.
        caller_->userIdentifier = kOtherUser;
    }

    std::optional<platform::foundation::Error> install(const std::optional<HelperSettings::PublicKey>& key,
                                                       const std::string& installer) {
        // Built anew for each call, so changes to sizeLimit_, processID_ and caller_ count up to
        // this point.
        return UpdateInstaller(updates(), key, sizeLimit_).install(installer, processID_, caller_);
    }

    bool installerRan() const { return fs::exists(marker()); }

    // How the installer was started: its arguments and environment.
    nlohmann::json started() const {
        // Parsing without exceptions turns a missing or broken marker into a discarded value, and
        // the test then fails on its own checks.
        return nlohmann::json::parse(test_support::TemporaryFolder::readFile(marker()).value_or(""), nullptr, false);
    }

    test_support::TemporaryFolder folder_;
    std::string installerBytes_;
    KeyPair key_;
    std::int32_t processID_ = kHostPid;
    // Matches processID_, so by default the request is for the caller's own process.
    std::optional<platform::xpc::PeerInfo> caller_ = platform::xpc::PeerInfo{kHostPid, ::getuid()};
    std::uint64_t sizeLimit_ = HelperSettings::kDefaultInstallerSizeLimit;
};

TEST_F(UpdateInstallerTest, RunsASignedInstallersCopyWithTheCallersProcessIdInACleanEnvironment) {
    const auto installer = signedInstaller(key_);
    EXPECT_EQ(install(key_.publicKey, installer), std::nullopt);

    ASSERT_TRUE(installerRan());
    const auto ran = started();
    ASSERT_EQ(ran["arguments"].size(), 2u) << ran.dump();
    // The first argument is the path the program was started by, which tells the copy from the
    // file in Downloads.
    const auto program = ran["arguments"][0].get<std::string>();
    EXPECT_EQ(fs::path(program).parent_path(), fs::path(updates())) << "the copy ran, not the original";
    EXPECT_EQ(ran["arguments"][1], std::to_string(kHostPid));
    // The list is complete: these two entries and nothing else, so the variables in kInherited
    // must be gone.
    EXPECT_THAT(ran["environment"].get<std::vector<std::string>>(),
                UnorderedElementsAre(StartsWith("PATH=/"), "VANDREL_SYSTEM_ROOT=" + folder_.path()));

    // The copy is gone afterwards; the folder is the helper's alone.
    EXPECT_FALSE(fs::exists(program));
    struct stat folder {};
    ASSERT_EQ(::stat(updates().c_str(), &folder), 0);
    // The mask drops the file type but keeps the setuid, setgid and sticky bits, so the mode has
    // to be 0700 exactly.
    EXPECT_EQ(folder.st_mode & 07777, 0700u);
}

// Not root: the installer and its signature are readable by that user.
TEST_F(UpdateInstallerTest, RunsAnInstallerThatACallerOfAnotherUserMayRead) {
    const auto installer = signedInstaller(key_);
    callAsAnotherUserWhoMayRead();
    EXPECT_EQ(install(key_.publicKey, installer), std::nullopt);
    EXPECT_TRUE(installerRan());
}

// A sparse file takes no room to make but would take its whole size to copy.
TEST_F(UpdateInstallerTest, RefusesAnInstallerOverTheSizeLimitBeforeCopyingIt) {
    const auto installer = signedInstaller(key_);
    // 2147483648 bytes against the default limit of 268435456. Growing the file also spoils its
    // signature, so the answer TooLarge shows that the size is looked at first.
    fs::resize_file(installer, 2ull * 1024 * 1024 * 1024);
    auto error = install(key_.publicKey, installer);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), UpdateInstaller::TooLarge);
    EXPECT_THAT(error->localizedDescription(), HasSubstr("268435456 bytes"));
    // Either state will do: the folder was never made, or it was made and holds nothing.
    EXPECT_FALSE(fs::exists(updates()) && !fs::is_empty(updates()));
    EXPECT_FALSE(installerRan());
}

TEST_F(UpdateInstallerTest, ReportsTheStatusOfAFailedInstaller) {
    // The program exits with the number in this file, and it succeeds with 0 when there is none.
    folder_.write("tmp/installer-status", "3");
    auto error = install(key_.publicKey, signedInstaller(key_));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain(), "com.olvenna.app.helper");
    EXPECT_EQ(error->code(), UpdateInstaller::InstallerFailed);
    EXPECT_THAT(error->localizedDescription(), HasSubstr("status 3"));
    // Unlike the refusals, this error comes after the program was started.
    EXPECT_TRUE(installerRan());
}

struct RefusalCase {
    const char* name;
    // Prepares the installer and its signature; returns the installer's path.
    std::function<std::string(UpdateInstallerTest&)> prepare;
    // False calls install() without a key, true with the fixture's own, whichever key signed the
    // file.
    bool keySet;
    UpdateInstaller::Code code;
    const char* mentions;
};

class UpdateRefusalTest : public UpdateInstallerTest, public testing::WithParamInterface<RefusalCase> {};

TEST_P(UpdateRefusalTest, RefusesWithoutRunningTheInstaller) {
    const auto& c = GetParam();
    // Has to come before install(), as a case may change the fixture's process id, caller or size
    // limit besides the files.
    const auto installer = c.prepare(*this);
    auto error = install(c.keySet ? std::optional(key_.publicKey) : std::nullopt, installer);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain(), "com.olvenna.app.helper");
    EXPECT_EQ(error->code(), c.code);
    EXPECT_THAT(error->localizedDescription(), HasSubstr(c.mentions));
    // The error alone would not prove this, since a program that ran and failed gives an error
    // too.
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
                                    // One byte more than was signed. The temporary stream is
                                    // closed at the end of the statement, so the byte is in the
                                    // file before install() reads it.
                                    std::ofstream(path, std::ios::app) << "#";
                                    return path;
                                },
                                true, UpdateInstaller::SignatureBad, "signature"},
                    RefusalCase{"LargerThanTheLimit",
                                [](UpdateInstallerTest& fixture) {
                                    // One byte less than the file has, so the file is over the
                                    // limit by the smallest amount.
                                    fixture.sizeLimit_ = fixture.installerBytes_.size() - 1;
                                    return fixture.signedInstaller(fixture.key_);
                                },
                                true, UpdateInstaller::TooLarge, "larger"},
                    RefusalCase{"TruncatedSignature",
                                [](UpdateInstallerTest& fixture) {
                                    const auto path = fixture.signedInstaller(fixture.key_);
                                    // 63 of the 64 bytes. A signature of the wrong length gets a
                                    // code of its own, apart from one of the right length that
                                    // does not match.
                                    fixture.folder_.write("Downloads/Installer.sig",
                                                          fixture.key_.sign(fixture.installerBytes_).substr(0, 63));
                                    return path;
                                },
                                true, UpdateInstaller::SignatureMalformed, "signature"},
                    // The process id is how the installer finds the host: only the caller's own.
                    RefusalCase{"ProcessIdOfAnotherProcess",
                                [](UpdateInstallerTest& fixture) {
                                    // 4711 + 1 is the 4712 that the message has to name.
                                    fixture.processID_ = kHostPid + 1;
                                    return fixture.signedInstaller(fixture.key_);
                                },
                                true, UpdateInstaller::NotTheCallersProcess, "4712"},
                    RefusalCase{"UnknownCaller",
                                [](UpdateInstallerTest& fixture) {
                                    // Without a known caller there is nothing to compare the
                                    // process id with, and the request is refused rather than let
                                    // through.
                                    fixture.caller_.reset();
                                    return fixture.signedInstaller(fixture.key_);
                                },
                                true, UpdateInstaller::NotTheCallersProcess, "process"},
                    // What the caller cannot read itself gets the answer of what does not exist.
                    RefusalCase{"NoSignature",
                                [](UpdateInstallerTest& fixture) {
                                    const auto path = fixture.signedInstaller(fixture.key_);
                                    // Only the signature is gone; the installer itself is still
                                    // there and readable.
                                    fs::remove(path + ".sig");
                                    return path;
                                },
                                true, UpdateInstaller::Unreadable, "Installer.sig cannot be read"},
                    RefusalCase{"MissingInstaller",
                                [](UpdateInstallerTest& fixture) {
                                    // The signature exists and fits empty contents, so the missing
                                    // installer is the only thing wrong. The expected text still
                                    // names Installer.sig, just as when the signature is missing,
                                    // so the answer does not tell which of the two it was.
                                    fixture.folder_.write("Downloads/Installer.sig", fixture.key_.sign(""));
                                    return fixture.installerPath();
                                },
                                true, UpdateInstaller::Unreadable, "Installer.sig cannot be read"},
                    // A reader of a FIFO would wait for a writer.
                    RefusalCase{"InstallerIsAFifo",
                                [](UpdateInstallerTest& fixture) {
                                    const auto path = fixture.installerPath();
                                    fs::create_directories(fixture.folder_.path("Downloads"));
                                    ::mkfifo(path.c_str(), 0600);
                                    // As with the missing installer, a readable signature leaves
                                    // the FIFO as the only cause.
                                    fixture.folder_.write("Downloads/Installer.sig", fixture.key_.sign(""));
                                    return path;
                                },
                                true, UpdateInstaller::Unreadable, "Installer.sig cannot be read"},
                    RefusalCase{"InstallerTheCallerMayNotRead",
                                [](UpdateInstallerTest& fixture) {
                                    const auto path = fixture.signedInstaller(fixture.key_);
                                    // Opens everything first; the chmod that follows then takes
                                    // back the one right this case is about, here reading the
                                    // installer.
                                    fixture.callAsAnotherUserWhoMayRead();
                                    ::chmod(path.c_str(), 0700);
                                    return path;
                                },
                                true, UpdateInstaller::Unreadable, "Installer.sig cannot be read"},
                    RefusalCase{"SignatureTheCallerMayNotRead",
                                [](UpdateInstallerTest& fixture) {
                                    const auto path = fixture.signedInstaller(fixture.key_);
                                    // The installer stays readable, so the refusal rests on the
                                    // signature's mode alone.
                                    fixture.callAsAnotherUserWhoMayRead();
                                    ::chmod((path + ".sig").c_str(), 0600);
                                    return path;
                                },
                                true, UpdateInstaller::Unreadable, "Installer.sig cannot be read"},
                    RefusalCase{"InstallerInAFolderTheCallerMayNotEnter",
                                [](UpdateInstallerTest& fixture) {
                                    const auto path = fixture.signedInstaller(fixture.key_);
                                    // Both files keep modes that let anyone read them; only the
                                    // closed folder above stands in the way. Looking at the files'
                                    // own modes would not be enough.
                                    fixture.callAsAnotherUserWhoMayRead();
                                    ::chmod(fixture.folder_.path("Downloads").c_str(), 0700);
                                    return path;
                                },
                                true, UpdateInstaller::Unreadable, "Installer.sig cannot be read"},
                    RefusalCase{"InstallerReachedThroughALinkInAFolderTheCallerMayNotEnter",
                                [](UpdateInstallerTest& fixture) {
                                    fixture.signedInstaller(fixture.key_);
                                    fixture.callAsAnotherUserWhoMayRead();
                                    // The real files in Downloads are open to the caller, but the
                                    // path given leads through "hidden", which is not. Resolving
                                    // the link first and checking only the target would let the
                                    // request through, so the folders of the path as given count
                                    // too.
                                    const auto hidden = fixture.folder_.path("hidden");
                                    fs::create_directories(hidden);
                                    ::chmod(hidden.c_str(), 0700);
                                    fs::create_directory_symlink(fixture.folder_.path("Downloads"), hidden + "/link");
                                    return hidden + "/link/Installer";
                                },
                                true, UpdateInstaller::Unreadable, "Installer.sig cannot be read"}),
    [](const auto& tested) { return std::string(tested.param.name); });

}  // namespace
}  // namespace peers::helper
