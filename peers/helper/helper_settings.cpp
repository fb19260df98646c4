/*
 * Turns the settings file into a HelperSettings, starting from the defaults and overwriting a
 * field only when its key holds a value of the right form. load reads the text and hands it to
 * parse, which checks each key on its own, so one bad value does not discard the others. Problems
 * are collected as texts for the caller, and nothing here throws on malformed JSON.
 */
#include "peers/helper/helper_settings.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

namespace peers::helper {
namespace {

// Callers may pass null when they do not care what was ignored.
void note(std::vector<std::string>* problems, std::string problem) {
    if (problems) problems->push_back(std::move(problem));
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Decodes all or nothing: a wrong length or a single bad digit gives nullopt, so no partly filled
// key gets out.
std::optional<HelperSettings::PublicKey> decodeKey(const std::string& hex) {
    HelperSettings::PublicKey key{};
    if (hex.size() != key.size() * 2) return std::nullopt;
    for (std::size_t i = 0; i < key.size(); ++i) {
        const int high = hexDigit(hex[2 * i]);
        const int low = hexDigit(hex[2 * i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        // Two digits make one byte, high half first: "a7" gives 10 * 16 + 7 = 167.
        key[i] = static_cast<unsigned char>(high * 16 + low);
    }
    return key;
}

}  // namespace

HelperSettings HelperSettings::load(const std::string& path, std::vector<std::string>* problems) {
    std::error_code error;
    // A missing file is an ordinary case and adds no problem, unlike one that exists but cannot be
    // opened.
    if (!std::filesystem::exists(path, error)) return HelperSettings{};
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        note(problems, path + " cannot be read");
        return HelperSettings{};
    }
    std::ostringstream text;
    text << file.rdbuf();
    return parse(text.str(), problems);
}

HelperSettings HelperSettings::parse(const std::string& text, std::vector<std::string>* problems) {
    HelperSettings settings;
    // With exceptions turned off, broken text gives a discarded value, which is not an object and
    // so fails the next check.
    const auto json = nlohmann::json::parse(text, nullptr, false);
    if (!json.is_object()) {
        note(problems, "the settings are not a JSON object");
        return settings;
    }
    if (auto it = json.find("installerUid"); it != json.end()) {
        // The range is checked in 64 bits before narrowing: 4294967296 cast straight to 32 bits
        // would become 0, which is root. Negative and fractional numbers are not unsigned and are
        // ignored too.
        if (it->is_number_unsigned() && it->get<std::uint64_t>() <= UINT32_MAX)
            settings.installerUid = static_cast<std::uint32_t>(it->get<std::uint64_t>());
        else
            note(problems, "installerUid is not a user id");
    }
    if (auto it = json.find("updatePublicKey"); it != json.end()) {
        if (it->is_string()) settings.updatePublicKey = decodeKey(it->get<std::string>());
        // The key starts out empty, so this one test covers a value that is no string, one of the
        // wrong length and one with a bad digit.
        if (!settings.updatePublicKey) note(problems, "updatePublicKey is not 64 hexadecimal digits");
    }
    if (auto it = json.find("installerSizeLimit"); it != json.end()) {
        if (it->is_number_unsigned() && it->get<std::uint64_t>() > 0)
            settings.installerSizeLimit = it->get<std::uint64_t>();
        else
            note(problems, "installerSizeLimit is not a positive number of bytes");
    }
    if (auto it = json.find("stallOn"); it != json.end()) {
        // One element that is not a string rejects the whole list; an empty list is accepted and
        // adds nothing.
        if (it->is_array() && std::all_of(it->begin(), it->end(), [](const auto& name) { return name.is_string(); }))
            for (const auto& name : *it) settings.stallOn.insert(name.template get<std::string>());
        else
            note(problems, "stallOn is not a list of method names");
    }
    for (auto [key, field] : {std::pair{"version", &settings.version}, std::pair{"build", &settings.build}}) {
        auto it = json.find(key);
        if (it == json.end()) continue;
        if (it->is_string())
            *field = it->get<std::string>();
        else
            note(problems, std::string(key) + " is not a text");
    }
    return settings;
}

}  // namespace peers::helper
