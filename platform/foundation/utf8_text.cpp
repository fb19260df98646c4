#include "platform/foundation/utf8_text.h"

namespace platform::foundation {
namespace {
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// The length of the sequence a lead byte starts, and the range its second byte must
// be in (narrower than 80..BF where overlong forms, surrogates or code points past
// U+10FFFF would follow); 0 for a byte that starts none.
struct Lead {
    std::size_t length;
    unsigned char secondLow;
    unsigned char secondHigh;
};
Lead leadOf(unsigned char c) {
    if (c >= 0xC2 && c <= 0xDF) return {2, 0x80, 0xBF};
    if (c == 0xE0) return {3, 0xA0, 0xBF};
    if (c == 0xED) return {3, 0x80, 0x9F};
    if (c >= 0xE1 && c <= 0xEF) return {3, 0x80, 0xBF};
    if (c == 0xF0) return {4, 0x90, 0xBF};
    if (c >= 0xF1 && c <= 0xF3) return {4, 0x80, 0xBF};
    if (c == 0xF4) return {4, 0x80, 0x8F};
    return {0, 0, 0};
}
}  // namespace

std::string utf8ReplacingInvalid(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        if (c < 0x80) {
            out += static_cast<char>(c);
            ++i;
            continue;
        }
        const Lead lead = leadOf(c);
        // How much of the sequence is well formed; a broken one is replaced as a
        // whole (its longest well-formed start), and reading goes on after it.
        std::size_t valid = lead.length ? 1 : 0;
        while (valid && valid < lead.length && i + valid < bytes.size()) {
            const auto b = static_cast<unsigned char>(bytes[i + valid]);
            const bool fits = valid == 1 ? (b >= lead.secondLow && b <= lead.secondHigh) : (b >= 0x80 && b <= 0xBF);
            if (!fits) break;
            ++valid;
        }
        if (valid && valid == lead.length) {
            out.append(bytes.substr(i, valid));
            i += valid;
        } else {
            out.append(kReplacement);
            i += valid ? valid : 1;
        }
    }
    return out;
}

}  // namespace platform::foundation
