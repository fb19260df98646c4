#pragma once
// The interface's files as the window's engine loads them: from the bundle's
// Resources/ui folder only, under the URI scheme of the interface, with a strict
// Content Security Policy (nothing remote, no inline script or style, no frames).
//
// A URI names a file only when it is kInterfaceOrigin followed by a relative path
// of plain names (letters, digits, '.', '-', '_'), without "." or ".." segments,
// escapes, or a query, and the name has a known type. "/" means index.html.
// Anything else is not found: the scheme serves nothing outside the folder.
#include <optional>
#include <string>
#include <string_view>

namespace platform::live {

inline constexpr const char* kInterfaceScheme = "vandrel-ui";
inline constexpr const char* kInterfaceOrigin = "vandrel-ui://app";
inline constexpr const char* kInterfaceStartURI = "vandrel-ui://app/index.html";
inline constexpr const char* kInterfaceContentSecurityPolicy =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data:; font-src 'self'; "
    "connect-src 'none'; frame-src 'none'; frame-ancestors 'none'; form-action 'none'; base-uri 'none'; "
    "object-src 'none'";

struct InterfaceFile {
    std::string relativePath;  // under Resources/ui
    std::string mediaType;
    friend bool operator==(const InterfaceFile&, const InterfaceFile&) = default;
};

// The file a URI of the interface's scheme names, if any.
std::optional<InterfaceFile> interfaceFileFor(std::string_view uri);

// True when `uri` is a page of the interface itself (its origin, any path).
bool isInterfaceURI(std::string_view uri);

}  // namespace platform::live
