// Authorization and blessing for real: the terminal question on a pseudo-terminal,
// the helper installed into a temporary system root, the launcher started there.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/live/io/file_descriptor.h"
#include "platform/live/io/posix_io.h"
#include "platform/service_management/live/launcher_control.h"
#include "platform/service_management/service_management.h"
#include "platform/xpc/live/service_socket.h"
#include "platform/xpc/xpc.h"
#include "tests/live/journal.h"
#include "tests/live/live_system.h"

namespace {

namespace sm = platform::service_management;
using live_test::Journal;
using live_test::LiveSystem;
using Json = nlohmann::json;

// The label doubles as a file name: the helper in the bundle, the installed helper and the systemd
// units are all named after it.
constexpr const char* kLabel = "com.vandrel.live-test";
// Interaction is allowed here; the cases that forbid a question pass
// kAuthorizationFlagExtendRights alone.
constexpr sm::AuthorizationFlags kPromptFlags =
    sm::kAuthorizationFlagInteractionAllowed | sm::kAuthorizationFlagExtendRights | sm::kAuthorizationFlagPreAuthorize;

// Absent for a missing file, an empty one, or one that does not start with a number, so a caller
// can use it to ask whether a process has been recorded at all.
std::optional<int> pidIn(const std::string& path) {
    std::ifstream in(path);
    int pid = 0;
    if (!(in >> pid)) return std::nullopt;
    return pid;
}

// A file that cannot be opened reads as empty text. FakeProgram relies on this: a program that was
// not run has no calls file and so reports no calls.
std::string contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeFile(const std::string& path, const std::string& text, mode_t mode) {
    // The unnamed stream is closed at the end of this statement, so the text is on file before the
    // mode changes. The chmod then sets the exact bits, which the umask would otherwise narrow.
    std::ofstream(path, std::ios::binary) << text;
    ::chmod(path.c_str(), mode);
}

// A pseudo-terminal standing in for the person at the controlling terminal.
class Terminal {
public:
    // O_NOCTTY keeps the pseudo-terminal from becoming the test's own controlling terminal. The
    // other side can be opened only after grantpt and unlockpt.
    Terminal() : master_(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC)) {
        ::grantpt(master_.get());
        ::unlockpt(master_.get());
        // ptsname returns a buffer that a later call may overwrite, so the name is copied into the
        // member.
        path_ = ::ptsname(master_.get());
        // Held open so that what is typed waits for the question.
        side_.reset(::open(path_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
    }
    const std::string& path() const { return path_; }
    // The line needs its newline: a terminal in its usual mode hands input to the reader a whole
    // line at a time.
    void type(const std::string& line) { platform::live::writeAll(master_.get(), line); }
    // What was shown: the echoed typing and the question.
    std::string shown() {
        // The master is made non-blocking first, so the loop ends when nothing is left to read
        // instead of waiting for more. Reading uses the text up; a second call returns only what
        // was shown since.
        std::string text;
        char buffer[512];
        ::fcntl(master_.get(), F_SETFL, O_NONBLOCK);
        for (ssize_t n; (n = platform::live::readSome(master_.get(), buffer, sizeof(buffer))) > 0;)
            text.append(buffer, static_cast<std::size_t>(n));
        return text;
    }

private:
    // Initialized before the other members, as the path is asked of it and the second descriptor
    // is opened by that path.
    platform::live::FileDescriptor master_;
    platform::live::FileDescriptor side_;
    std::string path_;
};

// Asks `management`, or the installed platform's when none, for the bless right.
sm::OSStatus requestBlessRight(sm::AuthorizationFlags flags, sm::AuthorizationRef* reference,
                               sm::LiveServiceManagement* management = nullptr) {
    // The right is named without a value. Both the item and the set that points to it live on this
    // stack frame, which lasts for the whole call.
    sm::AuthorizationItem item{sm::kSMRightBlessPrivilegedHelper, 0, nullptr, 0};
    sm::AuthorizationRights rights{1, &item};
    return management ? management->authorizationCreate(&rights, nullptr, flags, reference)
                      : sm::AuthorizationCreate(&rights, nullptr, flags, reference);
}

TEST(LiveAuthorization, RightsFollowTheSettingThenThePersonAtTheTerminalElseAreRefused) {
    struct Case {
        const char* name;
        std::optional<std::string> setting;
        sm::AuthorizationFlags flags;
        std::optional<std::string> typed;  // nothing: no terminal at all
        sm::OSStatus expected;
    };
    // The setting outranks the person: "deny" and "yes" both refuse although "y" is waiting at the
    // terminal. Only when it is unset does the answer count, with spaces and case ignored, so "
    // Yes " is consent while an empty line is a refusal. With no terminal, or with interaction not
    // allowed, the result says that nobody could be asked.
    const Case cases[] = {
        {"allowed by the setting", "allow", kPromptFlags, std::nullopt, sm::errAuthorizationSuccess},
        {"denied by the setting", "deny", kPromptFlags, "y\n", sm::errAuthorizationCanceled},
        {"a setting that is not allow", "yes", kPromptFlags, "y\n", sm::errAuthorizationCanceled},
        {"yes at the terminal", std::nullopt, kPromptFlags, " Yes \n", sm::errAuthorizationSuccess},
        {"no at the terminal", std::nullopt, kPromptFlags, "n\n", sm::errAuthorizationCanceled},
        {"nothing typed", std::nullopt, kPromptFlags, "\n", sm::errAuthorizationCanceled},
        {"nobody to ask", std::nullopt, kPromptFlags, std::nullopt, sm::errAuthorizationInteractionNotAllowed},
        {"asking not allowed", std::nullopt, sm::kAuthorizationFlagExtendRights, "y\n",
         sm::errAuthorizationInteractionNotAllowed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Terminal terminal;
        auto options = sm::LiveServiceManagement::defaultOptions();
        // A path that cannot be opened plays the part of having no terminal.
        options.terminalPath = c.typed ? terminal.path() : "/nonexistent/tty";
        LiveSystem system(options);
        // The requested right carries no label, yet the question is expected to show one, so the
        // bundle gets a helper file with that name.
        writeFile(system.bundlePath() + "/Contents/Library/LaunchServices/" + kLabel, "helper", 0755);
        system.setEnvironment("VANDREL_AUTHORIZATION", c.setting);
        // Typed ahead, because the request below runs on this same thread and the test could not
        // answer while it waits.
        if (c.typed) terminal.type(*c.typed);

        sm::AuthorizationRef reference = nullptr;
        EXPECT_EQ(requestBlessRight(c.flags, &reference), c.expected);
        const bool granted = c.expected == sm::errAuthorizationSuccess;
        // A refused request must leave no reference behind for the caller to free.
        EXPECT_EQ(system.serviceManagement().liveReferences(), granted ? 1u : 0u);
        if (granted) {
            EXPECT_EQ(sm::AuthorizationFree(reference, sm::kAuthorizationFlagDefaults), sm::errAuthorizationSuccess);
        }
        // The question is looked for only where one was due: no setting, a terminal present, and
        // interaction allowed. That leaves the rows that answer yes, no and nothing.
        if (!c.setting && c.typed && (c.flags & sm::kAuthorizationFlagInteractionAllowed)) {
            EXPECT_NE(terminal.shown().find("\"Vandrel\" wants to install the privileged helper " + std::string(kLabel)),
                      std::string::npos);
        }
    }
}

TEST(LiveAuthorization, AnEmptyReferenceNeedsNobodyAndEveryReferenceIsFreedOnce) {
    auto options = sm::LiveServiceManagement::defaultOptions();
    options.terminalPath = "/nonexistent/tty";
    LiveSystem system(options);
    // Denying here and offering no terminal shows that a reference without rights consults neither
    // the setting nor a person.
    system.setEnvironment("VANDREL_AUTHORIZATION", "deny");

    sm::AuthorizationRef first = nullptr;
    sm::AuthorizationRef second = nullptr;
    ASSERT_EQ(sm::AuthorizationCreate(nullptr, nullptr, sm::kAuthorizationFlagPreAuthorize, &first),
              sm::errAuthorizationSuccess);
    ASSERT_EQ(sm::AuthorizationCreate(nullptr, nullptr, sm::kAuthorizationFlagDefaults, &second),
              sm::errAuthorizationSuccess);
    // Two requests give two distinct references, each counted and freed on its own.
    EXPECT_NE(first, second);
    EXPECT_EQ(system.serviceManagement().liveReferences(), 2u);

    EXPECT_EQ(sm::AuthorizationFree(first, sm::kAuthorizationFlagDefaults), sm::errAuthorizationSuccess);
    // The variable still holds the old value after the first free, so this passes a stale
    // reference and expects it to be recognized. A null reference, and a null place to store a new
    // one, get the same error.
    EXPECT_EQ(sm::AuthorizationFree(first, sm::kAuthorizationFlagDefaults), sm::errAuthorizationInvalidRef);
    EXPECT_EQ(sm::AuthorizationFree(nullptr, sm::kAuthorizationFlagDefaults), sm::errAuthorizationInvalidRef);
    EXPECT_EQ(sm::AuthorizationCreate(nullptr, nullptr, 0, nullptr), sm::errAuthorizationInvalidRef);
    // Destroying the rights also releases the reference, which brings the count back to zero.
    EXPECT_EQ(sm::AuthorizationFree(second, sm::kAuthorizationFlagDestroyRights), sm::errAuthorizationSuccess);
    EXPECT_EQ(system.serviceManagement().liveReferences(), 0u);
}

// Prepares a bundle that can really be blessed: the built launcher beside the application's
// programs and the built test service as the helper to install. Tests change this bundle or the
// system root before they bless.
class LiveBlessTest : public ::testing::Test {
protected:
    LiveBlessTest() {
        // The launcher is linked, but the helper is copied, because a test writes new text to the
        // bundled helper and through a link would overwrite the built program.
        std::filesystem::create_symlink(VANDREL_LAUNCHER_PATH,
                                        system_.bundlePath() + "/Contents/MacOS/" + sm::LauncherControl::kExecutableName);
        std::filesystem::copy_file(VANDREL_TEST_SERVICE_PATH, bundledHelper());
    }

    std::string bundledHelper() const { return system_.bundlePath() + "/Contents/Library/LaunchServices/" + kLabel; }
    std::string installedHelper() const { return system_.inRoot("/Library/PrivilegedHelperTools/") + kLabel; }

    // The caller owns the returned reference and has to free it. The setting answers for the
    // person, so no terminal is involved; it stays "allow" until a test changes it.
    sm::AuthorizationRef authorized() {
        system_.setEnvironment("VANDREL_AUTHORIZATION", "allow");
        sm::AuthorizationRef reference = nullptr;
        EXPECT_EQ(requestBlessRight(kPromptFlags, &reference), sm::errAuthorizationSuccess);
        return reference;
    }

    LiveSystem system_;
};

TEST_F(LiveBlessTest, BlessingReplacesTheInstalledHelperInOneStepWithMode0544) {
    writeFile(bundledHelper(), "newer helper", 0755);
    // An older helper, open as a running one would be.
    const auto folder = std::filesystem::path(installedHelper()).parent_path();
    std::filesystem::create_directories(folder);
    writeFile(installedHelper(), "older helper", 0544);
    // The descriptor holds on to the older file itself, not its path, so the old contents can
    // still be read after the path names another file.
    const int older = ::open(installedHelper().c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(older, 0);

    auto reference = authorized();
    std::optional<platform::foundation::Error> error;
    ASSERT_TRUE(sm::SMJobBless(sm::kSMDomainSystemLaunchd, kLabel, reference, &error))
        << (error ? error->localizedDescription() : "");
    EXPECT_FALSE(error.has_value());
    EXPECT_EQ(sm::AuthorizationFree(reference, sm::kAuthorizationFlagDefaults), sm::errAuthorizationSuccess);

    struct stat installed {};
    ASSERT_EQ(::stat(installedHelper().c_str(), &installed), 0);
    // The mask drops the file type bits: a regular file's 0100544 becomes 0544. The bundled copy
    // has mode 0755, so the mode was set by the installation and not carried over.
    EXPECT_EQ(installed.st_mode & 07777, 0544u);
    EXPECT_EQ(contents(installedHelper()), contents(bundledHelper()));
    // The older file was replaced, not written over.
    char text[32] = {};
    // Both texts are 12 bytes long, so the length alone proves little; the comparison on the next
    // line is what tells a replaced file from one written over. One byte is held back so that the
    // text stays zero-terminated.
    EXPECT_EQ(::pread(older, text, sizeof(text) - 1, 0), 12);
    EXPECT_STREQ(text, "older helper");
    ::close(older);
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) files.push_back(entry.path().filename());
    EXPECT_EQ(files, std::vector<std::string>{kLabel});  // no temporary left behind

    // Blessing does not stop at copying the file; it also leaves a launcher running.
    EXPECT_TRUE(sm::LauncherControl::runningPid().has_value());
}

TEST_F(LiveBlessTest, ABlessThatCannotBeDoneSaysWhyAndInstallsNothing) {
    struct Case {
        const char* name;
        std::string label;
        bool authorizedReference;
        bool freeFirst;
        std::optional<std::string> launcherPath;
        std::string expected;  // part of the localized description
    };
    // Each row breaks one condition and keeps the others good, so the message shows which one was
    // caught. The first two differ in how the right is missing: one reference was created without
    // it, the other had it and was freed before use.
    const Case cases[] = {
        {"no bless right", kLabel, false, false, std::nullopt, "The authorization was denied."},
        {"a freed reference", kLabel, true, true, std::nullopt, "The authorization was denied."},
        {"a helper the bundle lacks", "com.vandrel.absent", true, false, std::nullopt, "is missing from the application"},
        {"a label that is a path", "../escape", true, false, std::nullopt, "is not a helper's label"},
        {"no launcher", kLabel, true, false, "/nonexistent/vandrel-launcher", "The launcher /nonexistent/vandrel-launcher"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto options = sm::LiveServiceManagement::defaultOptions();
        options.blessing.launcherPath = c.launcherPath;
        // A separate object for each row, since the launcher path is part of its options.
        // References belong to the object that made them, so they are created, used and freed
        // through it.
        sm::LiveServiceManagement management(options);
        sm::AuthorizationRef reference = nullptr;
        if (c.authorizedReference) {
            system_.setEnvironment("VANDREL_AUTHORIZATION", "allow");
            ASSERT_EQ(requestBlessRight(kPromptFlags, &reference, &management), sm::errAuthorizationSuccess);
        } else {
            // Creation without rights succeeds, so the refusal has to come from the bless itself.
            ASSERT_EQ(management.authorizationCreate(nullptr, nullptr, 0, &reference), sm::errAuthorizationSuccess);
        }
        if (c.freeFirst) management.authorizationFree(reference, sm::kAuthorizationFlagDefaults);

        std::optional<platform::foundation::Error> error;
        EXPECT_FALSE(management.jobBless(sm::kSMDomainSystemLaunchd, c.label, reference, &error));
        ASSERT_TRUE(error.has_value());
        EXPECT_NE(error->localizedDescription().find(c.expected), std::string::npos) << error->localizedDescription();
        // The row with its own launcher path is left out here: it makes no claim about the
        // installed file, and the removal below clears whatever it leaves.
        if (!c.launcherPath) {
            EXPECT_FALSE(std::filesystem::exists(installedHelper()));
        }
        EXPECT_FALSE(sm::LauncherControl::runningPid().has_value());
        // Taking an error code keeps this from throwing; in the other rows there is no file to
        // remove.
        std::error_code ignored;
        std::filesystem::remove(installedHelper(), ignored);
    }
}

// A stand-in for a system program (systemctl, pkcheck, pkexec) that records each
// command line and the environment it was given, then runs `body`, the end of its
// shell script.
class FakeProgram {
public:
    // All three files lie in the system's temporary root and are named after the program, so two
    // fakes of one name in one root share their records. Constructing the object writes the
    // script; its path is then given to the options in place of the real program.
    FakeProgram(const LiveSystem& system, const std::string& name, const std::string& body = "")
        : path_(system.inRoot("/fake-" + name)), calls_(system.inRoot("/" + name + "-calls")),
          environment_(system.inRoot("/" + name + "-environment")) {
        // "$*" joins the arguments into one line and ">>" adds a line for each run, while ">"
        // keeps the environment of the last run alone. The body comes last so that its exit status
        // becomes the program's.
        writeFile(path_, "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" + calls_ + "'\nenv > '" + environment_ + "'\n" + body,
                  0755);
    }
    const std::string& path() const { return path_; }
    // One entry for each run, in order, and an empty list if the program was not started.
    std::vector<std::string> calls() const {
        std::vector<std::string> lines;
        std::istringstream in(contents(calls_));
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
    std::string environment() const { return contents(environment_); }

private:
    std::string path_;
    std::string calls_;
    std::string environment_;
};

// systemctl, failing with `failure` (status 3) when one is given.
FakeProgram fakeSystemctl(const LiveSystem& system, const std::string& failure = "") {
    // The message goes to standard error inside single quotes, so it must not contain one itself.
    // Without a failure the body is empty and the script ends with status 0.
    return FakeProgram(system, "systemctl", failure.empty() ? "" : "echo '" + failure + "' >&2\nexit 3\n");
}

// polkit asked through a stand-in for pkcheck; the person at the terminal answers
// "y" if asked.
TEST(LiveAuthorization, PolkitDecidesWhenAskedAndTheTerminalStandsInOnlyWhenPolkitCannotBeAsked) {
    struct Case {
        const char* name;
        std::optional<std::string> setting;
        sm::AuthorizationFlags flags;
        int pkcheckStatus;
        sm::OSStatus expected;
        bool polkitAsked;
        bool terminalAsked;
    };
    // The exit status of pkcheck selects the result: 0 grants, 1 denies, 2 means a question was
    // needed but not allowed, 3 means it was dismissed. These are final even though "y" waits at
    // the terminal. Status 127, what a shell gives for a command it cannot find, counts as no
    // answer, and only then is the terminal asked. A setting is decided before either of them.
    const Case cases[] = {
        {"authorized", std::nullopt, kPromptFlags, 0, sm::errAuthorizationSuccess, true, false},
        {"authorized without a question", std::nullopt, sm::kAuthorizationFlagExtendRights, 0,
         sm::errAuthorizationSuccess, true, false},
        {"not authorized", std::nullopt, kPromptFlags, 1, sm::errAuthorizationDenied, true, false},
        {"a question not allowed", std::nullopt, sm::kAuthorizationFlagExtendRights, 2,
         sm::errAuthorizationInteractionNotAllowed, true, false},
        {"the question dismissed", std::nullopt, kPromptFlags, 3, sm::errAuthorizationCanceled, true, false},
        {"polkit cannot be asked", std::nullopt, kPromptFlags, 127, sm::errAuthorizationSuccess, true, true},
        {"the setting comes first", "deny", kPromptFlags, 0, sm::errAuthorizationCanceled, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Terminal terminal;
        LiveSystem system;
        writeFile(system.bundlePath() + "/Contents/Library/LaunchServices/" + kLabel, "helper", 0755);
        system.setEnvironment("VANDREL_AUTHORIZATION", c.setting);
        const FakeProgram pkcheck(system, "pkcheck", "exit " + std::to_string(c.pkcheckStatus) + "\n");
        // The fake lies in the root that LiveSystem creates, so these options can be filled in
        // only after it exists; hence a second management object instead of the installed one.
        auto options = sm::LiveServiceManagement::defaultOptions();
        options.terminalPath = terminal.path();
        options.polkit.pkcheckPath = pkcheck.path();
        options.asksPolkit = true;
        sm::LiveServiceManagement management(options);
        terminal.type("y\n");

        sm::AuthorizationRef reference = nullptr;
        EXPECT_EQ(requestBlessRight(c.flags, &reference, &management), c.expected);
        EXPECT_EQ(management.liveReferences(), c.expected == sm::errAuthorizationSuccess ? 1u : 0u);

        // The process to be authorized is this test itself. The two extra arguments are expected
        // only when the flags allow interaction; without them pkcheck must answer without asking.
        std::string asked = "--action-id com.vandrel.app.install-helper --process " + std::to_string(::getpid());
        if (c.flags & sm::kAuthorizationFlagInteractionAllowed) asked += " --allow-user-interaction --enable-internal-agent";
        EXPECT_EQ(pkcheck.calls(), c.polkitAsked ? std::vector<std::string>{asked} : std::vector<std::string>{});
        // True for the status 127 row alone, the one where the terminal takes over.
        EXPECT_EQ(terminal.shown().find("wants to install") != std::string::npos, c.terminalAsked);
    }
}

TEST_F(LiveBlessTest, WhereSystemdRunsBlessingInstallsTheUnitsAndHasSystemdServeInsteadOfTheLauncher) {
    const auto bundleUnits = system_.bundlePath() + "/Contents/Library/SystemdUnits/";
    std::filesystem::create_directories(bundleUnits);
    // Written with mode 0600 so that the 0644 expected after installation cannot have come from
    // copying the mode.
    writeFile(bundleUnits + kLabel + ".socket", "[Socket]\n", 0600);
    writeFile(bundleUnits + kLabel + ".service", "[Service]\n", 0600);
    const auto systemctl = fakeSystemctl(system_);
    auto options = sm::LiveServiceManagement::defaultOptions();
    options.blessing.systemd.systemctlPath = systemctl.path();
    sm::LiveServiceManagement management(options);
    // What it runs must not see the host's loader settings or anything else of it.
    system_.setEnvironment("LD_LIBRARY_PATH", "/nonexistent-host-libraries");
    system_.setEnvironment("VANDREL_AUTHORIZATION", "allow");
    sm::AuthorizationRef reference = nullptr;
    ASSERT_EQ(requestBlessRight(kPromptFlags, &reference, &management), sm::errAuthorizationSuccess);
    // Both blessings use one reference, which shows that a bless does not consume it. Between them
    // only the state of the system root changes.
    const auto bless = [&] {
        std::optional<platform::foundation::Error> error;
        EXPECT_TRUE(management.jobBless(sm::kSMDomainSystemLaunchd, kLabel, reference, &error))
            << (error ? error->localizedDescription() : "");
    };

    // No systemd in the root: the launcher serves, systemctl is left alone.
    bless();
    EXPECT_TRUE(sm::LauncherControl::runningPid().has_value());
    EXPECT_TRUE(systemctl.calls().empty());

    // systemd runs: it takes over from the launcher.
    std::filesystem::create_directories(system_.inRoot("/run/systemd/system"));
    // The launcher from the first blessing is still running at this point, so this one has to stop
    // it as well as install the units.
    bless();
    EXPECT_FALSE(sm::LauncherControl::runningPid().has_value());
    EXPECT_EQ(contents(installedHelper()), contents(bundledHelper()));
    for (const auto* kind : {".socket", ".service"}) {
        const auto unit = system_.inRoot("/etc/systemd/system/") + kLabel + kind;
        // Each unit keeps its name and its text, for example the label followed by ".socket" with
        // "[Socket]" inside.
        EXPECT_EQ(contents(unit), contents(bundleUnits + kLabel + kind));
        struct stat installed {};
        ASSERT_EQ(::stat(unit.c_str(), &installed), 0);
        EXPECT_EQ(installed.st_mode & 07777, 0644u);
    }
    // The order matters: systemd must reload before it knows the new units, the service is stopped
    // so that an old helper does not go on serving, and the socket is enabled last so that the
    // next client starts the new one. The first blessing adds nothing to this list.
    EXPECT_EQ(systemctl.calls(), (std::vector<std::string>{"daemon-reload", "stop " + std::string(kLabel) + ".service",
                                                           "enable --now " + std::string(kLabel) + ".socket"}));
    // This is the environment of the last of the three runs, as each run overwrites the file. It
    // must hold a PATH of its own and neither of the two variables set above.
    const auto environment = systemctl.environment();
    EXPECT_NE(environment.find("PATH=/usr/local/sbin:"), std::string::npos);
    EXPECT_EQ(environment.find("LD_LIBRARY_PATH"), std::string::npos);
    EXPECT_EQ(environment.find("VANDREL_AUTHORIZATION"), std::string::npos);

    // A lost connection no longer brings the launcher back: systemd's socket serves.
    management.serveInstalledHelper(kLabel);
    EXPECT_FALSE(sm::LauncherControl::runningPid().has_value());
    management.authorizationFree(reference, sm::kAuthorizationFlagDefaults);
}

TEST_F(LiveBlessTest, ABlessThatSystemdRefusesFailsWithWhatSystemctlSaid) {
    std::filesystem::create_directories(system_.inRoot("/run/systemd/system"));
    const auto bundleUnits = system_.bundlePath() + "/Contents/Library/SystemdUnits/";
    std::filesystem::create_directories(bundleUnits);
    // The socket unit alone is written here, which leaves the first case with an incomplete pair.
    writeFile(bundleUnits + kLabel + ".socket", "[Socket]\n", 0644);
    struct Case {
        const char* name;
        bool serviceUnitInBundle;
        std::string systemctlFailure;
        std::int64_t code;
        std::string expected;
    };
    // The order of the rows counts: the first needs the service unit to be missing, and the second
    // writes it to a bundle that both share. Status 3 in the second message is the exit status
    // that fakeSystemctl uses for a failure.
    const Case cases[] = {
        {"a unit the bundle lacks", false, "", 2, ".service cannot be read"},
        {"systemctl fails", true, "Failed to reload daemon: Access denied", 7,
         "failed with status 3: Failed to reload daemon: Access denied"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.serviceUnitInBundle) writeFile(bundleUnits + kLabel + ".service", "[Service]\n", 0644);
        const auto systemctl = fakeSystemctl(system_, c.systemctlFailure);
        auto options = sm::LiveServiceManagement::defaultOptions();
        options.blessing.systemd.systemctlPath = systemctl.path();
        sm::LiveServiceManagement management(options);
        system_.setEnvironment("VANDREL_AUTHORIZATION", "allow");
        sm::AuthorizationRef reference = nullptr;
        ASSERT_EQ(requestBlessRight(kPromptFlags, &reference, &management), sm::errAuthorizationSuccess);

        std::optional<platform::foundation::Error> error;
        EXPECT_FALSE(management.jobBless(sm::kSMDomainSystemLaunchd, kLabel, reference, &error));
        ASSERT_TRUE(error.has_value());
        EXPECT_EQ(error->code(), c.code);
        EXPECT_NE(error->localizedDescription().find(c.expected), std::string::npos) << error->localizedDescription();
        // A refusal by systemd must not fall back to the launcher, which would hide the error
        // behind a helper that seems to work.
        EXPECT_FALSE(sm::LauncherControl::runningPid().has_value());
    }
}

TEST_F(LiveBlessTest, TheLauncherStartsTheHelperOnDemandAgainAfterItEndsAndAnewAfterABless) {
    const auto helperPidFile = sm::LauncherControl::helperPidFilePath(kLabel);
    auto reference = authorized();
    std::optional<platform::foundation::Error> error;
    ASSERT_TRUE(sm::SMJobBless(sm::kSMDomainSystemLaunchd, kLabel, reference, &error))
        << (error ? error->localizedDescription() : "");
    // Kept so that the second blessing can be shown to have started another launcher.
    const auto launcher = sm::LauncherControl::runningPid();
    ASSERT_TRUE(launcher.has_value());
    EXPECT_FALSE(pidIn(helperPidFile).has_value());  // nothing runs before a client comes

    // The launcher made the socket listen, so the privileged check sees its user.
    system_.setEnvironment("VANDREL_PRIVILEGED_UID", std::to_string(::getuid()));
    // Each handler of the connection adds a step here, so the final list shows the callbacks in
    // the order they ran.
    Journal journal(system_);
    auto connection = system_.xpc().makeConnection(kLabel, platform::xpc::ConnectionOptions::Privileged);
    connection->setInterruptionHandler(journal.note("interrupted"));
    connection->setInvalidationHandler(journal.note("invalidated"));
    connection->resume();
    auto proxy = connection->remoteObjectProxyWithErrorHandler(journal.errors());

    std::vector<int> helpers;
    // Asks the running helper for its process id and waits for one journal step. The id is stored
    // before the step is added, because adding it signals the semaphore and lets this thread read
    // the list. A reply without a number is stored as 0.
    const auto askPid = [&] {
        proxy->send(platform::xpc::Message{{"op", "pid"}}, [&](const platform::xpc::Message& pid) {
            helpers.push_back(static_cast<int>(pid.asInt64().value_or(0)));
            journal.add("pid");
        });
        return journal.await();
    };

    ASSERT_TRUE(askPid());
    // The id the helper gives for itself must match the one recorded in its pid file.
    EXPECT_EQ(pidIn(helperPidFile), helpers.back());

    // The helper ends by itself; the next client starts it again.
    proxy->send(platform::xpc::Message{{"op", "exit"}});
    // This takes the "interrupted" step. Left waiting, it would satisfy the await inside the next
    // askPid before the new id had arrived.
    ASSERT_TRUE(journal.await());
    ASSERT_TRUE(askPid());
    // A different id shows that a new process answered, through the same connection and proxy as
    // before.
    EXPECT_NE(helpers[1], helpers[0]);

    // Blessing again replaces the launcher, which ends the running helper first.
    ASSERT_TRUE(sm::SMJobBless(sm::kSMDomainSystemLaunchd, kLabel, reference, &error));
    // The running helper is ended by the blessing, which the client sees as a second interruption.
    ASSERT_TRUE(journal.await());
    EXPECT_NE(sm::LauncherControl::runningPid(), launcher);
    ASSERT_TRUE(askPid());
    EXPECT_NE(helpers[2], helpers[1]);
    // Neither "invalidated" nor an error appears: losing the helper twice interrupts the
    // connection but leaves it usable.
    EXPECT_EQ(journal.events(), (std::vector<std::string>{"pid", "interrupted", "pid", "interrupted", "pid"}));

    // Stopping the launcher ends its helper and takes its files away.
    EXPECT_FALSE(sm::LauncherControl::stop(live_test::kDeadline).has_value());
    EXPECT_FALSE(sm::LauncherControl::runningPid().has_value());
    // A file left behind would name a process that no longer exists, and a socket left behind
    // would have no one listening.
    EXPECT_FALSE(std::filesystem::exists(helperPidFile));
    EXPECT_FALSE(std::filesystem::exists(*platform::xpc::ServiceSocket::pathFor(kLabel)));
    // Signal 0 delivers nothing and only tests whether the process exists, so a result other than
    // 0 means that the last helper is gone.
    EXPECT_NE(::kill(helpers[2], 0), 0);
    sm::AuthorizationFree(reference, sm::kAuthorizationFlagDefaults);
}

}  // namespace

namespace {

TEST_F(LiveBlessTest, WithRightsFromPolkitTheBundlesInstallerBlessesAsRootThroughPkexec) {
    // The installer takes the helper from the bundle it lies in, so it is copied there.
    const auto installer = system_.bundlePath() + "/Contents/MacOS/vandrel-bless";
    std::filesystem::copy_file(VANDREL_BLESS_PATH, installer);
    // The setting is consulted before polkit, so it has to be unset for pkcheck to decide.
    system_.setEnvironment("VANDREL_AUTHORIZATION", std::nullopt);
    // Every row gets its right this way, so a failure further down comes from the pkexec step and
    // not from the request.
    const FakeProgram pkcheck(system_, "pkcheck", "exit 0\n");
    // As pkexec would: the program as root (here: as the test runs), told its caller.
    const std::string runsIt = "export PKEXEC_UID=4242\nexec \"$@\"\n";
    struct Case {
        const char* name;
        std::string label;
        std::string pkexecBody;
        std::int64_t code;     // 0: blessed
        std::string expected;  // part of the localized description
    };
    // The successful row comes last, because the others require that no helper is installed and
    // they all share one root. The first does not reach the installer: status 126 is what pkexec
    // gives when authorization is not obtained. The next two run it and fail inside it.
    const Case cases[] = {
        {"polkit refuses", kLabel, "exit 126\n", sm::kSMErrorAuthorizationFailure, "The authorization was denied."},
        {"a helper the bundle lacks", "com.vandrel.absent", runsIt, sm::kSMErrorToolNotValid,
         "is missing from the application"},
        {"a caller that is no user", kLabel, "export PKEXEC_UID=root\nexec \"$@\"\n", sm::kSMErrorInternalFailure,
         "failed with status 64: PKEXEC_UID is not a user id."},
        {"blessed", kLabel, runsIt, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The row's index, from 0 to 3, goes into the name so that each row has its own calls
        // file; with a shared one the single expected call would be joined by those of earlier
        // rows.
        const FakeProgram pkexec(system_, "pkexec-" + std::to_string(&c - cases), c.pkexecBody);
        auto options = sm::LiveServiceManagement::defaultOptions();
        options.polkit.pkcheckPath = pkcheck.path();
        options.polkit.pkexecPath = pkexec.path();
        options.asksPolkit = true;
        sm::LiveServiceManagement management(options);
        sm::AuthorizationRef reference = nullptr;
        ASSERT_EQ(requestBlessRight(kPromptFlags, &reference, &management), sm::errAuthorizationSuccess);

        std::optional<platform::foundation::Error> error;
        const bool blessed = management.jobBless(sm::kSMDomainSystemLaunchd, c.label, reference, &error);
        // One call with the bundle's installer and the label is expected in each row, even for the
        // absent helper, so that label is passed on and turned down by the installer.
        EXPECT_EQ(pkexec.calls(), std::vector<std::string>{installer + " " + c.label});
        if (c.code != 0) {
            EXPECT_FALSE(blessed);
            ASSERT_TRUE(error.has_value());
            EXPECT_EQ(error->code(), c.code);
            EXPECT_NE(error->localizedDescription().find(c.expected), std::string::npos)
                << error->localizedDescription();
            EXPECT_FALSE(std::filesystem::exists(installedHelper()));
            continue;
        }
        // From here on the row is the successful one: the helper is in place and a launcher runs,
        // just as after a bless without pkexec.
        ASSERT_TRUE(blessed) << (error ? error->localizedDescription() : "");
        EXPECT_EQ(contents(installedHelper()), contents(bundledHelper()));
        EXPECT_TRUE(sm::LauncherControl::runningPid().has_value());
        // The recorded user is the one named by PKEXEC_UID, 4242, and not the user the installer
        // runs as, which would be root under the real pkexec.
        EXPECT_EQ(Json::parse(contents(system_.inRoot("/etc/vandrel/helper.json")))["installerUid"], 4242);
    }
}

}  // namespace
