// The interface's scheme serves the files of its folder and nothing else.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/live/interface_resources.h"

using platform::live::InterfaceFile;
using platform::live::interfaceFileFor;

TEST(InterfaceResources, OnlyPlainPathsOfKnownTypesUnderTheOriginNameAFile) {
    // An accepted URI gives the path relative to the interface's folder and a media type chosen by
    // extension; the bare origin, with or without its slash, stands for index.html. Percent
    // escapes are refused rather than decoded: %2e%2e would otherwise become "..". A query or
    // fragment is refused too, not cut off.
    const struct {
        std::string uri;
        std::optional<InterfaceFile> file;
    } cases[] = {
        {"vandrel-ui://app/index.html", InterfaceFile{"index.html", "text/html"}},
        {"vandrel-ui://app/", InterfaceFile{"index.html", "text/html"}},
        {"vandrel-ui://app", InterfaceFile{"index.html", "text/html"}},
        {"vandrel-ui://app/js/main.js", InterfaceFile{"js/main.js", "text/javascript"}},
        {"vandrel-ui://app/style.css", InterfaceFile{"style.css", "text/css"}},
        // Out of the folder, or not plainly in it.
        {"vandrel-ui://app/../Info.plist", std::nullopt},
        {"vandrel-ui://app/js/../../x.js", std::nullopt},
        {"vandrel-ui://app/%2e%2e/x.js", std::nullopt},
        {"vandrel-ui://app//etc/passwd.txt", std::nullopt},
        {"vandrel-ui://app/./index.html", std::nullopt},
        {"vandrel-ui://app/index.html?x=1", std::nullopt},
        {"vandrel-ui://app/index.html#top", std::nullopt},
        {"vandrel-ui://app/a\\b.js", std::nullopt},
        // Another origin, or a type the interface does not have.
        {"vandrel-ui://apps/index.html", std::nullopt},
        {"vandrel-ui://other/index.html", std::nullopt},
        {"file:///etc/passwd", std::nullopt},
        {"vandrel-ui://app/helper.so", std::nullopt},
        {"vandrel-ui://app/.js", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.uri);
        // Compares the optionals whole, so a right path with a wrong media type also fails.
        EXPECT_EQ(interfaceFileFor(c.uri), c.file);
    }
    EXPECT_TRUE(platform::live::isInterfaceURI("vandrel-ui://app/index.html"));
    EXPECT_FALSE(platform::live::isInterfaceURI("vandrel-ui://app.example.com/"));
    EXPECT_FALSE(platform::live::isInterfaceURI("https://example.com/"));
}
