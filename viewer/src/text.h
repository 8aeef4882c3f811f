// Identifiers as titles, menus and messages show them.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

// How many bytes of an identifier a title, menu item or message shows.
inline constexpr std::size_t kShownBytes = 200;

// text itself when it has at most max bytes; else its first bytes, cut at a UTF-8 character boundary
// so that at most max bytes remain, followed by an ellipsis.
std::string clipText(std::string_view text, std::size_t max = kShownBytes);
