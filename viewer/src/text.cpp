/*
 * Shortens identifiers for display and normalises them to the form ranmor gives them, both working
 * on raw UTF-8 bytes.
 */
#include "text.h"

std::string clipText(std::string_view text, std::size_t max) {
  if (text.size() <= max) return std::string(text);
  // text[cut] is the first byte dropped: with max 4, a two-byte character at bytes 3 and 4 moves
  // cut to 3.
  std::size_t cut = max;
  // Back up over continuation bytes (10xxxxxx) so that no character is split.
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) cut--;
  return std::string(text.substr(0, cut)) + "\xE2\x80\xA6";
}

std::string ranmorText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  auto at = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  for (std::size_t i = 0; i < text.size();) {
    unsigned char c = at(i);
    // n counts the continuation bytes due; -1 marks a byte that cannot begin a character.
    int n = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : -1;
    char32_t cp = n == 1 ? c & 0x1F : n == 2 ? c & 0x0F : c & 0x07;
    bool valid = n >= 0 && i + n < text.size();
    for (int k = 1; valid && k <= n; k++) {
      valid = (at(i + k) & 0xC0) == 0x80;
      cp = cp << 6 | (at(i + k) & 0x3F);
    }
    // Overlong forms, surrogates and code points beyond U+10FFFF are no characters either.
    if (valid && n > 0) {
      // The bytes C0 AF decode to 0x2F, below 0x80, and are refused.
      char32_t min = n == 1 ? 0x80 : n == 2 ? 0x800 : 0x10000;
      valid = cp >= min && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
    }
    if (!valid) {
      out += "\xEF\xBF\xBD";
      // Skipping one byte only keeps a valid character that follows a broken one.
      i++;
      continue;
    }
    out.append(text.substr(i, static_cast<std::size_t>(n) + 1));
    i += static_cast<std::size_t>(n) + 1;
  }
  return out;
}
