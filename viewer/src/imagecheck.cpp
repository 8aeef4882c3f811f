#include "imagecheck.h"

#include <cstdint>

namespace {

constexpr std::string_view kPNG = "\x89PNG\r\n\x1a\n";

uint32_t be32(std::string_view b, size_t at) {
  return uint32_t(uint8_t(b[at])) << 24 | uint32_t(uint8_t(b[at + 1])) << 16 | uint32_t(uint8_t(b[at + 2])) << 8 |
         uint32_t(uint8_t(b[at + 3]));
}

// Chunks are length, type, data and CRC; the image ends with the IEND chunk.
std::string pngDamage(std::string_view b) {
  size_t at = kPNG.size();
  while (at + 12 <= b.size()) {
    uint64_t length = be32(b, at);
    std::string_view type = b.substr(at + 4, 4);
    if (length > b.size() - at - 12) break;
    if (type == "IEND") return "";
    at += 12 + length;
  }
  return "the PNG image is truncated: it ends before its end chunk";
}

// Before the first scan every marker segment carries its length; the entropy-coded data after it never
// holds FF D9 other than the end-of-image marker (FF bytes in it are followed by 00 or a restart code).
std::string jpegDamage(std::string_view b) {
  const std::string cut = "the JPEG image is truncated: it has no end-of-image marker";
  size_t at = 2;
  for (;;) {
    while (at < b.size() && uint8_t(b[at]) == 0xFF && at + 1 < b.size() && uint8_t(b[at + 1]) == 0xFF) at++;
    if (at + 2 > b.size()) return cut;
    if (uint8_t(b[at]) != 0xFF) return "the JPEG image is corrupt: a marker is missing where one must stand";
    uint8_t marker = uint8_t(b[at + 1]);
    if (marker == 0xD9) return "the JPEG image holds no picture: it ends before its first scan";
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {  // markers without a segment
      at += 2;
      continue;
    }
    if (at + 4 > b.size()) return cut;
    size_t length = size_t(uint8_t(b[at + 2])) << 8 | uint8_t(b[at + 3]);
    at += 2 + length;
    if (marker == 0xDA) break;
  }
  for (; at + 1 < b.size(); at++)
    if (uint8_t(b[at]) == 0xFF && uint8_t(b[at + 1]) == 0xD9) return "";
  return cut;
}

}  // namespace

std::string ImageDamage(std::string_view bytes) {
  if (bytes.starts_with(kPNG)) return pngDamage(bytes);
  if (bytes.size() >= 2 && uint8_t(bytes[0]) == 0xFF && uint8_t(bytes[1]) == 0xD8) return jpegDamage(bytes);
  return "";
}
