/*
 * Escapes a byte string for XML text: the five markup characters become entity references, control
 * bytes and any byte that does not begin a well-formed UTF-8 sequence become \xNN, and well-formed
 * sequences are copied whole.
 */
#include "tools/kestsim/xml_text.hpp"

namespace kest::kestsim {

std::string xml_text(const std::string &text) {
    std::string out;
    // Writes two uppercase hex digits, high nibble first: 0x1B becomes "\x1B".
    auto escaped_byte = [&out](unsigned char byte) {
        static const char digits[] = "0123456789ABCDEF";
        out += "\\x";
        out += digits[byte >> 4];
        out += digits[byte & 15];
    };
    const auto *bytes = reinterpret_cast<const unsigned char *>(text.data());
    const size_t size = text.size();
    for (size_t i = 0; i < size;) {
        const unsigned char c = bytes[i];
        if (c < 0x80) {
            switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&apos;"; break;
            default:
                if (c < 0x20 || c == 0x7F) escaped_byte(c);
                else out += static_cast<char>(c);
            }
            ++i;
            continue;
        }
        // The length of a well-formed UTF-8 sequence starting here, or 0.
        size_t length = 0;
        // Bounds for the second byte: E0 needs A0..BF to reject overlong forms, ED stops at 9F to
        // reject surrogates, F0 starts at 90, and F4 stops at 8F to stay at or below U+10FFFF; C0,
        // C1 and F5..FF keep length 0.
        unsigned char low = 0x80, high = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) length = 2;
        else if (c >= 0xE0 && c <= 0xEF) length = 3, low = c == 0xE0 ? 0xA0 : 0x80, high = c == 0xED ? 0x9F : 0xBF;
        else if (c >= 0xF0 && c <= 0xF4) length = 4, low = c == 0xF0 ? 0x90 : 0x80, high = c == 0xF4 ? 0x8F : 0xBF;
        // The end check runs before bytes[i + 1] is read, so a sequence cut off by the end of the
        // text is escaped byte by byte.
        bool valid = length > 0 && i + length <= size && bytes[i + 1] >= low && bytes[i + 1] <= high;
        for (size_t k = 2; valid && k < length; ++k) valid = bytes[i + k] >= 0x80 && bytes[i + k] <= 0xBF;
        // U+FFFE and U+FFFF are no XML characters either.
        if (valid && c == 0xEF && bytes[i + 1] == 0xBF && bytes[i + 2] >= 0xBE) valid = false;
        if (!valid) {
            // Only the lead byte is escaped and scanning resumes at the next byte: E2 28 gives
            // "\xE2(".
            escaped_byte(c);
            ++i;
            continue;
        }
        out.append(text, i, length);
        i += length;
    }
    return out;
}

}  // namespace kest::kestsim
