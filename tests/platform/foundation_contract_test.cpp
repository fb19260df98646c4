// The bundle contract, run against the live bundle (a folder on disk) and the
// simulated one; plus what only the live foundation does.
#include <gtest/gtest.h>
#include <plist/plist.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/foundation/live/live_foundation.h"
#include "platform/foundation/simulated/simulated_foundation.h"
#include "tests/support/temporary_folder.h"

namespace foundation = platform::foundation;
namespace fs = std::filesystem;

namespace {

using test_support::TemporaryFolder;

// Missing parent folders are created first, because opening an output stream does not make them.
// Binary mode keeps the bytes of a binary property list as they are. The stream is a temporary
// that closes at the end of its statement, so the data is in the file before this returns.
void writeFile(const fs::path& path, const std::string& data) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << data;
}

enum class Format { Xml, Binary };

// A property list whose top-level dictionary holds these strings and, to show
// that they are skipped, an integer and an array.
std::string plistOf(const std::map<std::string, std::string>& strings, Format format) {
    // The dictionary takes ownership of each node set into it, and the array of its items, so
    // freeing the dictionary at the end frees the whole tree. Freeing a child separately would
    // free it twice.
    plist_t dict = plist_new_dict();
    for (const auto& [key, value] : strings) plist_dict_set_item(dict, key.c_str(), plist_new_string(value.c_str()));
    plist_dict_set_item(dict, "CFBundleInfoDictionaryVersion-Number", plist_new_uint(6));
    plist_t array = plist_new_array();
    plist_array_append_item(array, plist_new_string("in an array"));
    plist_dict_set_item(dict, "CFBundleURLTypes", array);

    char* data = nullptr;
    std::uint32_t length = 0;
    if (format == Format::Xml) plist_to_xml(dict, &data, &length);
    else plist_to_bin(dict, &data, &length);
    // The length is needed because a binary property list holds zero bytes, at which a plain
    // C-string copy would stop.
    std::string out(data, length);
    // The buffer belongs to the caller after the conversion, separately from the tree, and `out`
    // already has its own copy.
    std::free(data);
    plist_free(dict);
    return out;
}

// What a bundle holds; nothing for Info.plist means it is missing.
struct Contents {
    // No value and an empty string are different cases: the first writes no file at all, the
    // second a file of zero bytes.
    std::optional<std::string> infoPlist;
    std::map<std::string, std::string> stringsTables;  // table name -> file data
};

// Lays the contents out as a real bundle folder. The temporary folder is a member rather than a
// local of make, so the files are still there when a test queries the bundle.
class LiveBundleHarness {
public:
    std::shared_ptr<foundation::Bundle> make(const Contents& contents) {
        // The counter gives each bundle a folder of its own, Vandrel0.app, then Vandrel1.app. In a
        // shared folder, a bundle made without an Info.plist would find the one an earlier case
        // had written.
        const fs::path bundle = folder_.path("Vandrel" + std::to_string(made_++) + ".app");
        // Made even when there is nothing to write, so that a missing Info.plist means a bundle
        // without that file and not a path that does not exist.
        fs::create_directories(bundle / "Contents" / "MacOS");
        if (contents.infoPlist) writeFile(bundle / "Contents" / "Info.plist", *contents.infoPlist);
        for (const auto& [table, data] : contents.stringsTables)
            writeFile(bundle / "Contents" / "Resources" / (table + ".strings"), data);
        return std::make_shared<foundation::LiveBundle>(bundle.string());
    }

private:
    TemporaryFolder folder_;
    int made_ = 0;
};

// Hands over the same raw file data that the live harness writes to disk, not parsed values, so
// both implementations have to read the property list formats and refuse the same broken input.
class SimulatedBundleHarness {
public:
    std::shared_ptr<foundation::Bundle> make(const Contents& contents) {
        auto bundle = std::make_shared<foundation::SimulatedBundle>();
        bundle->setInfoPlist(contents.infoPlist);
        for (const auto& [table, data] : contents.stringsTables) bundle->setStringsTable(table, data);
        return bundle;
    }
};

// Each typed test runs once per harness, with a new harness each time. A harness needs a default
// constructor and a make that takes Contents and returns a shared Bundle; an implementation joins
// the contract by being added to the type list below.
template <typename Harness>
class BundleContract : public ::testing::Test {
protected:
    Harness harness_;
};

using Implementations = ::testing::Types<LiveBundleHarness, SimulatedBundleHarness>;
class ImplementationNames {
public:
    // Gives the suites readable names such as BundleContract/Live in place of an index. A type
    // other than the live harness is called Simulated, so a third harness needs its own branch
    // here.
    template <typename T>
    static std::string GetName(int) {
        return std::is_same_v<T, LiveBundleHarness> ? "Live" : "Simulated";
    }
};
TYPED_TEST_SUITE(BundleContract, Implementations, ImplementationNames);

// The Escaped value holds characters that XML has to write as entities, so it shows that they come
// back decoded.
const std::map<std::string, std::string> kInfo = {
    {"CFBundleIdentifier", "com.vandrel.app"},
    {"HelperCFBundleVersion", "42"},
    {"HelperCFBundleShortVersionString", "1.4.2"},
    {"Escaped", "a < b & \"c\""},
};

TYPED_TEST(BundleContract, ReadsInfoPlistStringsInEitherFormat) {
    for (Format format : {Format::Xml, Format::Binary}) {
        SCOPED_TRACE(format == Format::Xml ? "XML" : "binary");
        // The base class depends on the template parameter, so harness_ is found only through
        // `this`.
        auto bundle = this->harness_.make({plistOf(kInfo, format), {}});
        EXPECT_EQ(bundle->bundleIdentifier(), "com.vandrel.app");
        for (const auto& [key, value] : kInfo) EXPECT_EQ(bundle->infoString(key), value) << key;
        // This key and the next are present in the file with a type other than string; NoSuchKey
        // is absent. The caller gets the same empty answer for both.
        EXPECT_EQ(bundle->infoString("CFBundleInfoDictionaryVersion-Number"), std::nullopt) << "an integer";
        EXPECT_EQ(bundle->infoString("CFBundleURLTypes"), std::nullopt) << "an array";
        EXPECT_EQ(bundle->infoString("NoSuchKey"), std::nullopt);
    }
}

TYPED_TEST(BundleContract, UnreadableInfoPlistHasNoValues) {
    // A valid property list whose top level is an array. It parses without error, so the reader
    // must also check for a dictionary before looking up a key.
    plist_t array = plist_new_array();
    plist_array_append_item(array, plist_new_string("com.vandrel.app"));
    char* xml = nullptr;
    std::uint32_t length = 0;
    plist_to_xml(array, &xml, &length);
    const std::string arrayAtTop(xml, length);
    std::free(xml);
    plist_free(array);

    // Twenty bytes of the binary form keep its header but lose the trailer at the end, which says
    // where the objects are.
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"missing", std::nullopt},
        {"empty", std::string()},
        {"not a property list", std::string("CFBundleIdentifier = com.vandrel.app")},
        {"truncated binary", plistOf(kInfo, Format::Binary).substr(0, 20)},
        {"an array at the top", arrayAtTop},
    };
    for (const auto& [name, data] : cases) {
        SCOPED_TRACE(name);
        auto bundle = this->harness_.make({data, {}});
        EXPECT_EQ(bundle->bundleIdentifier(), std::nullopt);
        EXPECT_EQ(bundle->infoString("HelperCFBundleVersion"), std::nullopt);
    }
}

TYPED_TEST(BundleContract, LocalizedStringFallsBackToValueThenKey) {
    const std::map<std::string, std::string> localizable = {{"Vandrel", "Vandrel VPN"}};
    const std::map<std::string, std::string> menu = {{"Quit", "Quit Vandrel"}};
    auto bundle = this->harness_.make(
        {plistOf(kInfo, Format::Xml),
         {{"Localizable", plistOf(localizable, Format::Xml)}, {"Menu", plistOf(menu, Format::Binary)},
          {"Broken", "not a property list"}}});

    struct Case {
        std::string key, value;
        std::optional<std::string> table;
        std::string expected;
    };
    // The order is the table's string, then a non-empty value, then the key. "Vandrel" in Menu
    // gives "Vandrel" and not "Vandrel VPN", so a named table that lacks the key does not fall
    // through to Localizable. An entry that is not a string counts as absent, as the last case
    // shows.
    const std::vector<Case> cases = {
        {"Vandrel", "", std::nullopt, "Vandrel VPN"},
        {"Vandrel", "fallback", "Localizable", "Vandrel VPN"},
        {"Missing", "fallback", std::nullopt, "fallback"},
        {"Missing", "", std::nullopt, "Missing"},
        {"Quit", "", "Menu", "Quit Vandrel"},
        {"Vandrel", "", "Menu", "Vandrel"},
        {"Vandrel", "fallback", "NoSuchTable", "fallback"},
        {"Vandrel", "", "Broken", "Vandrel"},
        {"CFBundleURLTypes", "not a string", std::nullopt, "not a string"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key + " in " + c.table.value_or("(default)"));
        EXPECT_EQ(bundle->localizedString(c.key, c.value, c.table), c.expected);
    }
}

TEST(LiveBundle, FindsTheBundleThatHoldsTheExecutable) {
    // The bundle is three levels above the executable only when the folders between are
    // Contents/MacOS. Otherwise it is the executable's own folder: /opt/Vandrel.app/MacOS has no
    // Contents, so the .app name alone does not count.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/Applications/Vandrel.app/Contents/MacOS/vandrel-host", "/Applications/Vandrel.app"},
        {"/tmp/root/Vandrel.app/Contents/MacOS/vandrel-host", "/tmp/root/Vandrel.app"},
        {"/usr/local/bin/vandrel-host", "/usr/local/bin"},
        {"/opt/Vandrel.app/MacOS/vandrel-host", "/opt/Vandrel.app/MacOS"},
    };
    for (const auto& [executable, bundle] : cases)
        EXPECT_EQ(foundation::LiveBundle::bundlePathForExecutable(executable), bundle) << executable;
}

TEST(LiveBundle, FoldersAndResourcesFollowTheBundleLayout) {
    TemporaryFolder folder;
    const fs::path app = folder.path("Vandrel.app");
    writeFile(app / "Contents" / "Info.plist", plistOf(kInfo, Format::Binary));
    // A folder where a resource file belongs is no resource.
    fs::create_directories(app / "Contents" / "Resources" / "Localizable.strings");

    // The trailing slash must be gone from bundlePath, and the paths built on it must not hold a
    // double slash.
    foundation::LiveFoundation live((app.string() + "/"));
    auto bundle = live.mainBundle();
    EXPECT_EQ(bundle->bundlePath(), app.string());
    EXPECT_EQ(bundle->privateFrameworksPath(), (app / "Contents" / "Frameworks").string());
    EXPECT_EQ(bundle->builtInPlugInsPath(), (app / "Contents" / "PlugIns").string());
    EXPECT_EQ(bundle->infoString("HelperCFBundleShortVersionString"), "1.4.2");
    EXPECT_EQ(bundle->localizedString("Vandrel", "", std::nullopt), "Vandrel");
}

TEST(LiveFoundation, FileExistsFollowsLinks) {
    TemporaryFolder folder;
    const fs::path file = folder.path("core.dylib");
    writeFile(file, "x");
    fs::create_symlink(file, folder.path("link"));
    // Nothing creates "gone", so this link exists while its target does not.
    fs::create_symlink(folder.path("gone"), folder.path("dangling"));

    foundation::LiveFoundation live(folder.path());
    EXPECT_TRUE(live.fileExistsAtPath(file.string()));
    // A folder counts as existing, just as a file does.
    EXPECT_TRUE(live.fileExistsAtPath(folder.path()));
    EXPECT_TRUE(live.fileExistsAtPath(folder.path("link")));
    EXPECT_FALSE(live.fileExistsAtPath(folder.path("dangling")));
    EXPECT_FALSE(live.fileExistsAtPath(folder.path("missing")));
    EXPECT_FALSE(live.fileExistsAtPath(""));
}

TEST(LiveFoundation, LinesFromSeveralThreadsStayWholeAndLogLinesStayOffStandardOutput) {
    // Declared before the foundation that writes to it, so the stream is closed only after that
    // object is gone. A tmpfile is deleted when it is closed.
    std::unique_ptr<std::FILE, decltype(&std::fclose)> out(std::tmpfile(), &std::fclose);
    ASSERT_TRUE(out);
    foundation::LiveFoundation live("/nonexistent/Vandrel.app", out.get());

    constexpr int kThreads = 4;
    constexpr int kLines = 200;
    // Each thread fills its lines with its own letter, 'a' for thread 0 and 'd' for thread 3, so a
    // line mixed from two threads cannot equal an expected one.
    auto lineOf = [](int thread, int i) {
        // Longer than a stdio buffer, so that a line is written in several pieces.
        return std::to_string(thread) + ":" + std::to_string(i) + ":" + std::string(6000, char('a' + thread));
    };
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t) {
        // The thread number is captured by value because the loop changes it while the threads
        // run. The rest may be captured by reference, since the threads are joined before it goes
        // out of scope.
        writers.emplace_back([&, t] {
            for (int i = 0; i < kLines; ++i) live.printLine(lineOf(t, i));
        });
    }
    for (auto& w : writers) w.join();
    // Had this gone to the stream, it would show up below as one line more than the 800 expected.
    live.systemLog("to the system log only");

    // A stream must be repositioned between writing and reading.
    std::rewind(out.get());
    // Threads may interleave whole lines in any order, so the order is ignored. A multiset still
    // counts a line written twice.
    std::multiset<std::string> expected, written;
    for (int t = 0; t < kThreads; ++t)
        for (int i = 0; i < kLines; ++i) expected.insert(lineOf(t, i));
    std::string line;
    // The character stays an int so that EOF differs from every byte value.
    for (int c; (c = std::fgetc(out.get())) != EOF;) {
        if (c == '\n') {
            // Leaves `line` empty for the next one, so anything left after the loop is text
            // without a final newline.
            written.insert(std::exchange(line, {}));
        } else {
            line.push_back(static_cast<char>(c));
        }
    }
    EXPECT_TRUE(line.empty()) << "the last line lacks its newline";
    EXPECT_EQ(written.size(), expected.size());
    // Compared as a plain condition, so that a failure does not print lines of some 6000
    // characters each.
    EXPECT_TRUE(written == expected) << "a line was torn or lost";
}

}  // namespace
