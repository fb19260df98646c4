#include "platform/live/interface_resources.h"

#include <array>
#include <utility>

namespace platform::live {
namespace {
// Media types alone: the engine takes the whole text as the type, and checks it
// strictly (nosniff) for style sheets and scripts. The files are UTF-8, the
// engine's default for them.
constexpr std::array<std::pair<std::string_view, std::string_view>, 8> kMediaTypes{{
    {".html", "text/html"},
    {".js", "text/javascript"},
    {".css", "text/css"},
    {".svg", "image/svg+xml"},
    {".png", "image/png"},
    {".woff2", "font/woff2"},
    {".json", "application/json"},
    {".txt", "text/plain"},
}};

bool isPlainNameCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
           c == '_';
}

// Every segment a plain name, none of them empty, "." or "..".
bool isPlainRelativePath(std::string_view path) {
    if (path.empty()) return false;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = std::min(path.find('/', start), path.size());
        const auto segment = path.substr(start, end - start);
        if (segment.empty() || segment == "." || segment == "..") return false;
        for (char c : segment)
            if (!isPlainNameCharacter(c)) return false;
        if (end == path.size()) return true;
        start = end + 1;
    }
}
}  // namespace

bool isInterfaceURI(std::string_view uri) {
    const std::string_view origin = kInterfaceOrigin;
    return uri.starts_with(origin) && (uri.size() == origin.size() || uri[origin.size()] == '/');
}

std::optional<InterfaceFile> interfaceFileFor(std::string_view uri) {
    const std::string_view origin = kInterfaceOrigin;
    if (!uri.starts_with(origin)) return std::nullopt;
    std::string_view path = uri.substr(origin.size());
    if (path.empty() || path == "/") path = "/index.html";
    if (path.front() != '/') return std::nullopt;
    path.remove_prefix(1);
    if (!isPlainRelativePath(path)) return std::nullopt;
    for (const auto& [extension, mediaType] : kMediaTypes) {
        if (path.ends_with(extension) && path.size() > extension.size())
            return InterfaceFile{std::string(path), std::string(mediaType)};
    }
    return std::nullopt;
}

}  // namespace platform::live
