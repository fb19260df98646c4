/*
 * Drives the helper's calls directly, without a connection, and checks their replies, the tunnel
 * state and the journal they leave. The fixture gives each test a simulated platform, a folder and
 * a helper whose exit action takes a copy of the journal instead of ending the process. Most calls
 * reply before they return; updates are queued and run when the test advances the simulated clock
 * with runUntilIdle. Calls that depend on who is asking read the caller from a CurrentPeerScope,
 * so a test opens one around the call to play a given process.
 */
#include "peers/helper/reference_helper.h"

#include <dlfcn.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <map>
#include <optional>
#include <sstream>

#include "platform/dispatch/dispatch.h"
#include "platform/xpc/current_peer.h"
#include "platform/simulated/simulated_platform.h"
#include "tests/support/temporary_folder.h"

namespace peers::helper {
namespace {

using nlohmann::json;
using testing::HasSubstr;
using testing::Not;

constexpr const char* kCore = VANDREL_CORE_LIBRARY_PATH;
// The partial core's constructor creates the file this names.
constexpr const char* kConstructorMarkerVariable = "VANDREL_TEST_CONSTRUCTOR_MARKER";

class ReferenceHelperTest : public testing::Test {
protected:
    // Built in the body, when the members that make() uses already exist.
    ReferenceHelperTest() { helper_ = make(HelperSettings{}); }

    // Helpers made by one test share its journal and updates folder. The last argument stands in
    // for ending the process: it reads the journal at that moment, which shows what had been
    // written by then.
    std::unique_ptr<ReferenceHelper> make(HelperSettings settings) {
        return std::make_unique<ReferenceHelper>(
            settings, CallJournal(journalPath()), UpdateInstaller(folder_.path("updates"), settings.updatePublicKey),
            platform::dispatch::makeSerialQueue("updates"), [this] { exitJournal_ = journalLines(); });
    }

    std::string journalPath() const { return folder_.path("var/log/vandrel/helper-journal.jsonl"); }

    // A journal that does not exist yet gives an empty list, since the stream fails to open and
    // the loop never starts.
    std::vector<json> journalLines() const {
        std::vector<json> lines;
        std::ifstream in(journalPath());
        for (std::string line; std::getline(in, line);) lines.push_back(json::parse(line));
        return lines;
    }

    struct AccessAnswer {
        bool ok;
        std::string code;
        std::string name;
    };
    // The completion has to run inside the call: it writes to a local by reference, and the answer
    // is checked with no clock run in between. Without a reply the default answer is returned, but
    // the expectation has already failed the test.
    AccessAnswer access(const std::string& lib) {
        std::optional<AccessAnswer> answer;
        helper_->access(lib, [&](bool ok, std::string code, std::string name) { answer = {ok, code, name}; });
        EXPECT_TRUE(answer);
        return answer.value_or(AccessAnswer{});
    }

    // Members are destroyed in reverse order, so the platform and the folder outlive the helper
    // that uses them.
    platform::SimulatedPlatform sim_;
    test_support::TemporaryFolder folder_;
    std::unique_ptr<ReferenceHelper> helper_;
    // Empty until the helper asks to exit, which keeps "did not exit" apart from "exited with an
    // empty journal".
    std::optional<std::vector<json>> exitJournal_;
};

// --- access:completion: on real libraries ---------------------------------------

TEST_F(ReferenceHelperTest, AccessAnswersYesForTheCoreLibrary) {
    auto answer = access(kCore);
    EXPECT_TRUE(answer.ok);
    EXPECT_EQ(answer.code, "");
    EXPECT_EQ(answer.name, "");
}

TEST_F(ReferenceHelperTest, AccessNamesTheEntryPointThatIsMissing) {
    // With E_SYMBOL the name is that of the missing function; with E_LOAD it is the library's
    // path.
    auto answer = access(VANDREL_PARTIAL_CORE_PATH);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.code, "E_SYMBOL");
    EXPECT_EQ(answer.name, "TunnelInit");
}

TEST_F(ReferenceHelperTest, AccessNamesTheLibraryThatCannotBeLoaded) {
    // Opening a FIFO for reading normally waits for a writer, and none comes here, so a helper
    // that simply opened the path would hang the test.
    const auto fifo = folder_.path("fifo.dylib");
    ::mkfifo(fifo.c_str(), 0600);
    // Beside missing files and plain text, the list has things that exist but are no regular file,
    // such as a device and the folder itself, and a bare name, which dlopen would look up in its
    // search path.
    const std::vector<std::string> unloadable{folder_.path("missing/core.dylib"),
                                              folder_.write("not-a-library.dylib", "text"),
                                              fifo,
                                              "/dev/null",
                                              folder_.path(""),
                                              "core.dylib",
                                              ""};
    for (const auto& lib : unloadable) {
        auto answer = access(lib);
        EXPECT_FALSE(answer.ok) << lib;
        EXPECT_EQ(answer.code, "E_LOAD") << lib;
        // The path comes back exactly as it was passed in, not made absolute or otherwise tidied.
        EXPECT_EQ(answer.name, lib);
    }
}

// Libraries stay loaded; one loaded before must not answer for another file.
TEST_F(ReferenceHelperTest, AccessJudgesEachFileOnItsOwn) {
    // The whole core goes first, so its TunnelInit is already in the process when the partial core
    // is judged. A lookup across all loaded libraries would find that one and wrongly answer yes.
    EXPECT_TRUE(access(kCore).ok);
    EXPECT_EQ(access(VANDREL_PARTIAL_CORE_PATH).name, "TunnelInit");
    const auto text = folder_.write("text.dylib", "text");
    EXPECT_EQ(access(text).code, "E_LOAD");
    EXPECT_TRUE(access(kCore).ok);
}

// The helper runs as root: a library that anyone else may change, or put in its
// place, is not run.
struct UnsafeLibraryCase {
    const char* name;
    const char* folder;  // inside the test's folder; its first part gets the mode and owner below
    mode_t folderMode;
    mode_t fileMode;
    bool folderOfAnotherUser;
    bool fileOfAnotherUser;
};

// Takes the fixture from ReferenceHelperTest and only the parameter from googletest, as a second
// testing::Test base would be ambiguous.
class UnsafeLibraryTest : public ReferenceHelperTest, public testing::WithParamInterface<UnsafeLibraryCase> {};

TEST_P(UnsafeLibraryTest, AccessRefusesIt) {
    const auto& c = GetParam();
    // For "shared/lib" both levels are created, but only "shared" gets the row's mode and owner.
    // The folder right above the library is then in order, and the helper has to look further up
    // to refuse it.
    const auto folder = folder_.path(c.folder);
    std::filesystem::create_directories(folder);
    const auto copy = folder + "/core.dylib";
    std::filesystem::copy_file(kCore, copy);
    // Set after the copy, and with chmod because the umask does not apply to it. Were the mode not
    // to take effect, the row would test an ordinary library.
    ASSERT_EQ(::chmod(copy.c_str(), c.fileMode), 0);
    // For "shared/lib" find gives 6 and the part is "shared"; for "lib" it gives npos and substr
    // keeps the whole name.
    const auto top = folder_.path(std::string(c.folder).substr(0, std::string(c.folder).find('/')));
    ASSERT_EQ(::chmod(top.c_str(), c.folderMode), 0);
    // Any uid but the test's own will do; no such user has to exist.
    const auto other = ::geteuid() + 1;
    // Rows without a foreign owner call no chown and run as any user. The others need root and are
    // skipped without it. A group of -1 leaves the group as it is.
    if ((c.fileOfAnotherUser && ::chown(copy.c_str(), other, static_cast<gid_t>(-1)) != 0) ||
        (c.folderOfAnotherUser && ::chown(top.c_str(), other, static_cast<gid_t>(-1)) != 0))
        GTEST_SKIP() << "giving a file away needs root";
    auto answer = access(copy);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.code, "E_UNSAFE");
    EXPECT_EQ(answer.name, copy);
}

// Each row breaks a single rule: where the folder is at fault the file is 0555, and where the file
// is at fault the folder is 0755. A refusal thus points to the one check it is about.
INSTANTIATE_TEST_SUITE_P(
    Libraries, UnsafeLibraryTest,
    testing::Values(UnsafeLibraryCase{"WritableByOthers", "lib", 0755, 0757, false, false},
                    UnsafeLibraryCase{"WritableByItsGroup", "lib", 0755, 0664, false, false},
                    UnsafeLibraryCase{"OfAnotherUser", "lib", 0755, 0555, false, true},
                    UnsafeLibraryCase{"InAFolderOthersMayWrite", "shared", 0777, 0555, false, false},
                    UnsafeLibraryCase{"InAFolderItsGroupMayWrite", "shared", 0775, 0555, false, false},
                    UnsafeLibraryCase{"InAFolderOfAnotherUser", "theirs", 0755, 0555, true, false},
                    UnsafeLibraryCase{"BelowAFolderOthersMayWrite", "shared/lib", 0777, 0555, false, false}),
    [](const auto& tested) { return std::string(tested.param.name); });

// Others may add files to a sticky folder such as /tmp but not replace or move one.
TEST_F(ReferenceHelperTest, AccessTakesALibraryInAStickyFolder) {
    const auto folder = folder_.path("sticky");
    std::filesystem::create_directories(folder);
    // The same setup as the refused row with a 0777 folder, apart from the sticky bit, so that bit
    // alone turns the answer.
    ASSERT_EQ(::chmod(folder.c_str(), 01777), 0);
    const auto copy = folder + "/core.dylib";
    std::filesystem::copy_file(kCore, copy);
    ::chmod(copy.c_str(), 0555);
    EXPECT_TRUE(access(copy).ok);
}

// A library that will not be used is not loaded: its constructors would run as root.
TEST_F(ReferenceHelperTest, AccessRunsNothingOfALibraryThatLacksAnEntryPoint) {
    // A file of its own: a library loaded before would not run its constructors again.
    const auto partial = folder_.path("partial.dylib");
    std::filesystem::copy_file(VANDREL_PARTIAL_CORE_PATH, partial);
    const auto marker = folder_.path("constructor-ran");
    ::setenv(kConstructorMarkerVariable, marker.c_str(), 1);
    // The variable is set only around this call. Constructors run within dlopen, so the missing
    // entry point has to be found before the file is opened that way.
    const auto answer = access(partial);
    ::unsetenv(kConstructorMarkerVariable);
    EXPECT_EQ(answer.code, "E_SYMBOL");
    EXPECT_FALSE(std::filesystem::exists(marker));
}

// --- the core library's other calls -----------------------------------------------

// The test loads the same file, so it sees the library the helper talked to.
const char* coreProperty(const char* key) {
    // For a file that is already loaded dlopen returns the same library, with the same static
    // data, so what the helper set through its own handle can be read here.
    void* core = ::dlopen(kCore, RTLD_NOW | RTLD_LOCAL);
    auto property = reinterpret_cast<const char* (*)(const char*)>(::dlsym(core, "TunnelProperty"));
    return property ? property(key) : "(no core)";
}

TEST_F(ReferenceHelperTest, TunnelInitHandsTheDeviceReportToTheLibrary) {
    bool replied = false;
    helper_->tunnelInit(kCore, "Vandrel", "Desk", "Acme", "Model 7", "14.2", [&] { replied = true; });
    EXPECT_TRUE(replied);
    EXPECT_STREQ(coreProperty("initialized"), "true");
    EXPECT_STREQ(coreProperty("deviceName"), "Desk");
    EXPECT_STREQ(coreProperty("deviceOsVersion"), "14.2");
}

TEST_F(ReferenceHelperTest, TunnelInitWithAnUnloadableLibraryStillReplies) {
    bool replied = false;
    // This completion carries no result, so a caller can learn only that the call is over; without
    // the reply it would wait on.
    helper_->tunnelInit(VANDREL_PARTIAL_CORE_PATH, "a", "b", "c", "d", "e", [&] { replied = true; });
    EXPECT_TRUE(replied);
}

TEST_F(ReferenceHelperTest, GetTunnelVersionIsTheLibrarysVersion) {
    std::optional<std::string> version;
    helper_->getTunnelVersion(kCore, [&](std::string text) { version = text; });
    // Compared with what the library itself reports, so the test need not change with the core's
    // version.
    EXPECT_EQ(version, coreProperty("version"));
    EXPECT_NE(version, "");

    // The first answer is still in the variable, so a second reply that never came would show as a
    // wrong version here.
    helper_->getTunnelVersion(folder_.path("missing.dylib"), [&](std::string text) { version = text; });
    EXPECT_EQ(version, "");
}

// --- version, state, exit ---------------------------------------------------------

TEST_F(ReferenceHelperTest, ReportsTheBuiltInVersionOrTheSettingsOne) {
    std::pair<std::string, std::string> reported;
    helper_->getVersionWithCompletion([&](std::string v, std::string b) { reported = {v, b}; });
    EXPECT_EQ(reported, std::make_pair(std::string("1.0.0"), std::string("1.0.0")));

    HelperSettings older;
    older.version = "0.9";
    older.build = "0.9.3";
    // This helper lives only until the end of the statement, so its reply has to come within the
    // call.
    make(older)->getVersionWithCompletion([&](std::string v, std::string b) { reported = {v, b}; });
    EXPECT_EQ(reported, std::make_pair(std::string("0.9"), std::string("0.9.3")));
}

TEST_F(ReferenceHelperTest, KeepsTheTunnelStateAndTheLastSettings) {
    int replies = 0;
    auto counted = [&] { ++replies; };
    helper_->setHive("/lib", "10.0.0.1", "443", "h1", "tls", "6400", "0", "off", counted);
    helper_->setForce("/lib", "on", counted);
    helper_->iosOn("/lib", "1", "doh", true, counted);
    // The second setHive replaces the ip and the other values it carries, but leaves what other
    // calls set: "state" from setForce, "tlsMode" and "useProxy" from iosOn. The checks below read
    // one value of each kind.
    helper_->setHive("/lib", "10.0.0.2", "8443", "h2", "udp", "100", "200", "on", counted);
    EXPECT_EQ(replies, 4);

    auto state = helper_->tunnelState();
    EXPECT_TRUE(state.on);
    EXPECT_EQ(state.settings["ip"], "10.0.0.2");
    EXPECT_EQ(state.settings["ipv6Enable"], "on");
    EXPECT_EQ(state.settings["state"], "on");
    EXPECT_EQ(state.settings["tlsMode"], "1");
    // The flag was passed as a bool and is kept as text, like the other settings.
    EXPECT_EQ(state.settings["useProxy"], "true");

    helper_->iosOff("/lib", counted);
    // The state is a copy taken at the time of the call, so it has to be fetched again. Switching
    // off changes the flag and keeps the settings.
    state = helper_->tunnelState();
    EXPECT_FALSE(state.on);
    EXPECT_EQ(state.settings["hive"], "h2");
}

TEST_F(ReferenceHelperTest, ExitHelperEndsTheProcessAfterItsJournalLine) {
    helper_->exitHelper();
    ASSERT_TRUE(exitJournal_);
    // The copy was taken by the exit action, so a journal line written after it would be missing
    // here.
    ASSERT_EQ(exitJournal_->size(), 1u);
    EXPECT_EQ(exitJournal_->front(), (json{{"method", "exitHelper"}, {"args", json::array()}}));
}

// --- the journal ------------------------------------------------------------------

TEST_F(ReferenceHelperTest, JournalHoldsOneLinePerCallWithTheTokenMasked) {
    const std::string token = "tok-7f3a9c-secret";
    auto none = [] {};
    helper_->getVersionWithCompletion([](std::string, std::string) {});
    helper_->access(kCore, [](bool, std::string, std::string) {});
    helper_->setToken("/lib", "app", "u-1", token, "dev", "3.1", none);
    helper_->iosOn("/lib", "0", "", false, none);
    helper_->inAppUpdateWithPath("/tmp/Installer.pkg", 812, [](auto) {});
    // The update is queued; running the clock lets it finish before the journal is read.
    sim_.clock().runUntilIdle();

    auto lines = journalLines();
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0], (json{{"method", "getVersionWithCompletion"}, {"args", json::array()}}));
    EXPECT_EQ(lines[1], (json{{"method", "access"}, {"args", {kCore}}}));
    // The mask has a fixed length of eight, so it does not give away how long the token was. The
    // other arguments stay readable and in their places.
    EXPECT_EQ(lines[2], (json{{"method", "setToken"}, {"args", {"/lib", "app", "u-1", "********", "dev", "3.1"}}}));
    EXPECT_EQ(lines[3], (json{{"method", "iosOn"}, {"args", {"/lib", "0", "", false}}}));
    EXPECT_EQ(lines[4], (json{{"method", "inAppUpdateWithPath"}, {"args", {"/tmp/Installer.pkg", 812}}}));
    // Searches the raw file, so the token is found wherever it may have ended up, not only among
    // the arguments.
    EXPECT_THAT(test_support::TemporaryFolder::readFile(journalPath()).value_or(""), Not(HasSubstr(token)));
}

TEST_F(ReferenceHelperTest, JournalKeepsALineForTextThatIsNotUtf8) {
    // The length is given so that both bad bytes count: four letters and two bytes make 6. By
    // default nlohmann's dump throws on invalid UTF-8, which would lose the line. What replaces
    // the bytes is left open; only the method is checked.
    helper_->setRule("/lib", std::string("rule\xff\xfe", 6), [] {});
    auto lines = journalLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0]["method"], "setRule");
}

// --- updates ----------------------------------------------------------------------

TEST_F(ReferenceHelperTest, UpdateRunsOnItsQueueAndRepliesWithTheOutcome) {
    // The outer optional says whether a reply came, the inner one whether it was an error; a
    // success would be an engaged outer with an empty inner.
    std::optional<std::optional<platform::foundation::Error>> reply;
    helper_->inAppUpdateWithPath(folder_.write("Installer", "x"), 812, [&](auto error) { reply = error; });
    EXPECT_FALSE(reply) << "the installer must not run on the connection's queue";

    sim_.clock().runUntilIdle();
    ASSERT_TRUE(reply);
    ASSERT_TRUE(*reply);
    EXPECT_EQ((*reply)->domain(), "com.olvenna.app.helper");
    // No caller is known here either, so the missing key is reported ahead of the process check.
    EXPECT_EQ((*reply)->code(), UpdateInstaller::NoKey);
}

// The process id names the process the installer is for: the caller's own only,
// as the connection serving the call knows it.
TEST_F(ReferenceHelperTest, UpdateIsRefusedForAProcessOtherThanTheCallers) {
    HelperSettings keyed;
    // Some key has to be set, or the answer would be NoKey before the process is looked at.
    keyed.updatePublicKey = HelperSettings::PublicKey{};
    helper_ = make(keyed);
    std::vector<std::optional<platform::foundation::Error>> replies;
    const auto ask = [&] {
        helper_->inAppUpdateWithPath(folder_.write("Installer", "x"), 813,
                                     [&](auto error) { replies.push_back(std::move(error)); });
    };
    {
        // The caller is process 812 while the request names 813. The scope closes before the queue
        // runs, which happens only once the clock is advanced.
        const platform::xpc::CurrentPeerScope caller(platform::xpc::PeerInfo{812, ::getuid()});
        ask();
    }
    ask();  // outside a served call: no caller known
    sim_.clock().runUntilIdle();

    ASSERT_EQ(replies.size(), 2u);
    for (const auto& reply : replies) {
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->code(), UpdateInstaller::NotTheCallersProcess);
    }
}

// Updates wait one behind the other; a caller that asks for more than its share
// is told at once, and may ask again once its own have run.
TEST_F(ReferenceHelperTest, UpdatesWaitingAreBoundedPerCallerAndInAll) {
    std::map<std::int32_t, std::vector<std::int64_t>> codes;  // by calling process
    const auto ask = [&](std::int32_t process) {
        // The process asks for itself, so the process check is no reason to refuse.
        const platform::xpc::CurrentPeerScope caller(platform::xpc::PeerInfo{process, ::getuid()});
        // The process id is captured by value because the completion may run after this lambda has
        // returned.
        helper_->inAppUpdateWithPath(folder_.write("Installer", "x"), process, [&codes, process](auto error) {
            codes[process].push_back(error ? error->code() : 0);
        });
    };
    // Two may wait for one caller; the third is answered Busy at once, before any clock has run.
    for (int i = 0; i < 3; ++i) ask(812);
    EXPECT_EQ(codes[812], (std::vector<std::int64_t>{UpdateInstaller::Busy}));
    // 812 already has two waiting. 900, 901 and 902 add two each, which makes eight and fills the
    // queue, so both requests of 903 are turned away although it has none waiting.
    for (std::int32_t process = 900; process < 904; ++process)
        for (int i = 0; i < 2; ++i) ask(process);
    EXPECT_EQ(codes[903], (std::vector<std::int64_t>{UpdateInstaller::Busy, UpdateInstaller::Busy}));

    sim_.clock().runUntilIdle();
    // Busy stands first because it was answered on the spot; the two accepted requests end later,
    // both without a key.
    EXPECT_EQ(codes[812], (std::vector<std::int64_t>{UpdateInstaller::Busy, UpdateInstaller::NoKey,
                                                      UpdateInstaller::NoKey}));
    ask(903);
    sim_.clock().runUntilIdle();
    // The queue has drained, so the new request was taken and ran: NoKey comes from the installer,
    // where Busy would mean it was refused again.
    EXPECT_EQ(codes[903].back(), UpdateInstaller::NoKey);
}

}  // namespace
}  // namespace peers::helper
