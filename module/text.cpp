/*
 * Converts ISO-8859-1 bytes to UTF-8 one byte at a time, replacing every control byte with the
 * three bytes of U+FFFD.
 */
#include "module/text.h"

namespace zirpel {

std::string latin1ToUtf8(const std::string& text) {
    std::string out;
    for (const char byte : text) {
        const auto c = static_cast<unsigned char>(byte);
        if (c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0)) {
            out += "\xEF\xBF\xBD";  // U+FFFD REPLACEMENT CHARACTER
        } else if (c < 0x80) {
            out += static_cast<char>(c);
        } else {
            // Bytes 0xA0 to 0xFF become two bytes; for example, 0xE9 becomes 0xC3 0xA9.
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

}  // namespace zirpel
