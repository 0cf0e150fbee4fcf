#include "text.h"

#include <cstdint>
#include <cstring>

namespace qv {
namespace {

// Length of the valid UTF-8 sequence at the start of `s` (1 to 4), or 0 when
// it is not valid. For an invalid start, `*maximal` receives the length of
// the maximal subpart to replace by one U+FFFD.
std::size_t sequence_length(const unsigned char* s, std::size_t n, std::size_t* maximal) {
  const unsigned char b0 = s[0];
  if (b0 < 0x80) return 1;
  std::size_t need;
  unsigned char lo = 0x80, hi = 0xBF;  // bounds of the second byte
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 3;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
  } else {
    *maximal = 1;
    return 0;
  }
  std::size_t i = 1;
  for (; i < need && i < n; ++i) {
    const unsigned char b = s[i];
    const bool ok = (i == 1) ? (b >= lo && b <= hi) : (b >= 0x80 && b <= 0xBF);
    if (!ok) break;
  }
  if (i == need) return need;
  *maximal = i;
  return 0;
}

bool all_ascii(const unsigned char* s, std::size_t n) {
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t word;
    std::memcpy(&word, s + i, 8);
    if (word & 0x8080808080808080ULL) return false;
  }
  for (; i < n; ++i)
    if (s[i] & 0x80) return false;
  return true;
}

}  // namespace

std::size_t utf8_sequence_length(std::string_view bytes) {
  if (bytes.empty()) return 0;
  std::size_t maximal = 0;
  return sequence_length(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                         &maximal);
}

bool is_valid_utf8(std::string_view bytes) {
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    // Skip ASCII a word at a time; most source text is ASCII.
    if (i + 8 <= n) {
      std::uint64_t word;
      std::memcpy(&word, s + i, 8);
      if ((word & 0x8080808080808080ULL) == 0) {
        i += 8;
        continue;
      }
    }
    std::size_t maximal = 0;
    const std::size_t len = sequence_length(s + i, n - i, &maximal);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

std::string utf8_lossy(std::string_view bytes) {
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  if (all_ascii(s, n)) return std::string(bytes);
  std::string out;
  out.reserve(n + 8);
  std::size_t i = 0;
  while (i < n) {
    std::size_t maximal = 0;
    const std::size_t len = sequence_length(s + i, n - i, &maximal);
    if (len == 0) {
      out += "\xEF\xBF\xBD";
      i += maximal;
    } else {
      out.append(bytes.substr(i, len));
      i += len;
    }
  }
  return out;
}

}  // namespace qv
