// Texts stored in modules are plain bytes, written on machines that used ISO-8859-1.
// This turns them into UTF-8 that is safe to show in a terminal or store in JSON.
#pragma once

#include <string>

namespace zirpel {

// ISO-8859-1 bytes to UTF-8. Control characters (0x00..0x1F, 0x7F, 0x80..0x9F) become
// U+FFFD, so that no stored text can move a terminal's cursor or change its colours.
std::string latin1ToUtf8(const std::string& text);

}  // namespace zirpel
