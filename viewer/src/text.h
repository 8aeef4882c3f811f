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

// text as ranmor's table reader reads it, and so as ranmor writes it back: every byte that is no part of
// a UTF-8 character becomes U+FFFD. Text that is valid UTF-8 stays as it is.
std::string ranmorText(std::string_view text);
