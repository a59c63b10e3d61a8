#include "util/text.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <simdjson.h>

namespace pelsor {

namespace {

// What a lead byte says: how many continuation bytes follow (0 when it cannot lead), the bits of
// the code point it carries, and the range of the first continuation byte, which is narrower after
// E0, ED, F0 and F4 so that overlong forms, surrogates and values above U+10FFFF are ill-formed.
struct Utf8Lead {
  size_t need = 0;
  char32_t value = 0;
  unsigned char lo = 0x80, hi = 0xBF;
};

Utf8Lead utf8_lead(unsigned char b0) {
  Utf8Lead lead;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    lead.need = 1;
    lead.value = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    lead.need = 2;
    lead.value = b0 & 0x0F;
    if (b0 == 0xE0) lead.lo = 0xA0;
    if (b0 == 0xED) lead.hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    lead.need = 3;
    lead.value = b0 & 0x07;
    if (b0 == 0xF0) lead.lo = 0x90;
    if (b0 == 0xF4) lead.hi = 0x8F;
  }
  return lead;
}

// Length of the valid UTF-8 sequence starting at s[i], or 0 when it is ill-formed.
// On failure `bad` receives the length of the maximal subpart to replace by one U+FFFD.
size_t utf8_sequence(std::string_view s, size_t i, char32_t* cp, size_t* bad) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const auto ill_formed = [&](size_t subpart) {
    if (bad) *bad = subpart;
    return size_t{0};
  };
  unsigned char b0 = byte(i);
  if (b0 < 0x80) {
    if (cp) *cp = b0;
    return 1;
  }
  const Utf8Lead lead = utf8_lead(b0);
  if (lead.need == 0) return ill_formed(1);
  char32_t value = lead.value;
  for (size_t k = 1; k <= lead.need; ++k) {
    if (i + k >= s.size()) return ill_formed(k);
    unsigned char b = byte(i + k);
    unsigned char l = k == 1 ? lead.lo : 0x80, h = k == 1 ? lead.hi : 0xBF;
    if (b < l || b > h) return ill_formed(k);
    value = (value << 6) | (b & 0x3F);
  }
  if (cp) *cp = value;
  return lead.need + 1;
}

// Decodes the code point ending at s[end-1], or returns 0 when the bytes there are not UTF-8.
size_t utf8_sequence_before(std::string_view s, size_t end, char32_t* cp) {
  size_t start = end;
  for (size_t n = 0; n < 4 && start > 0; ++n) {
    --start;
    if ((static_cast<unsigned char>(s[start]) & 0xC0) != 0x80) break;
  }
  size_t len = utf8_sequence(s, start, cp, nullptr);
  return len == end - start ? len : 0;
}

}  // namespace

// SIMD where the processor has it: run logs of many megabytes are checked whole.
bool is_valid_utf8(std::string_view bytes) { return simdjson::validate_utf8(bytes.data(), bytes.size()); }

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  size_t i = 0;
  while (i < bytes.size()) {
    size_t bad = 0;
    size_t len = utf8_sequence(bytes, i, nullptr, &bad);
    if (len) {
      out.append(bytes.substr(i, len));
      i += len;
    } else {
      out.append("\xEF\xBF\xBD");
      i += bad;
    }
  }
  return out;
}

bool is_unicode_space(char32_t cp) {
  switch (cp) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000: return true;
    default: return cp >= 0x2000 && cp <= 0x200A;
  }
}

std::string_view trim(std::string_view text) {
  size_t begin = 0;
  while (begin < text.size()) {
    char32_t cp = 0;
    size_t len = utf8_sequence(text, begin, &cp, nullptr);
    if (len == 0 || !is_unicode_space(cp)) break;
    begin += len;
  }
  size_t end = text.size();
  while (end > begin) {
    char32_t cp = 0;
    size_t len = utf8_sequence_before(text, end, &cp);
    if (len == 0 || end - len < begin || !is_unicode_space(cp)) break;
    end -= len;
  }
  return text.substr(begin, end - begin);
}

std::string trimmed(std::string_view text) { return std::string(trim(text)); }

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    size_t end = nl == std::string_view::npos ? text.size() : nl;
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return lines;
}

std::vector<std::string_view> split_fields(std::string_view line, size_t parts) {
  std::vector<std::string_view> fields;
  while (fields.size() + 1 < parts) {
    size_t space = line.find(' ');
    if (space == std::string_view::npos) break;
    fields.push_back(line.substr(0, space));
    line.remove_prefix(space + 1);
  }
  fields.push_back(line);
  return fields;
}

bool has_non_space(std::string_view line) { return !trim(line).empty(); }

bool is_ascii(std::string_view bytes) {
  const char* p = bytes.data();
  size_t n = bytes.size();
  // Eight bytes at a time: the search in the run log calls this for every line.
  while (n >= 8) {
    std::uint64_t word;
    std::memcpy(&word, p, 8);
    if (word & 0x8080808080808080ULL) return false;
    p += 8;
    n -= 8;
  }
  while (n > 0) {
    if (static_cast<unsigned char>(*p) >= 0x80) return false;
    ++p;
    --n;
  }
  return true;
}

namespace {

struct LowerMapping {
  char32_t from;
  const char* to;  // UTF-8
};
struct CodeRange {
  char32_t first;
  char32_t last;
};
#include "unicode_lower_tables.inc"

constexpr char32_t kCapitalSigma = 0x03A3;

bool in_ranges(std::span<const CodeRange> ranges, char32_t cp) {
  auto it = std::upper_bound(ranges.begin(), ranges.end(), cp,
                             [](char32_t value, const CodeRange& range) { return value < range.first; });
  return it != ranges.begin() && cp <= std::prev(it)->last;
}

const char* lower_of(char32_t cp) {
  auto it = std::lower_bound(std::begin(kLowerMappings), std::end(kLowerMappings), cp,
                             [](const LowerMapping& mapping, char32_t value) { return mapping.from < value; });
  return it != std::end(kLowerMappings) && it->from == cp ? it->to : nullptr;
}

// Whether the first letter next to the position, case-ignorable characters skipped, is cased.
// Bytes that are not UTF-8 end the search as a letter without case would.
bool cased_before(std::string_view s, size_t end) {
  char32_t cp;
  while (size_t len = utf8_sequence_before(s, end, &cp)) {
    if (!in_ranges(kCaseIgnorable, cp)) return in_ranges(kCased, cp);
    end -= len;
  }
  return false;
}

bool cased_after(std::string_view s, size_t start) {
  char32_t cp;
  while (start < s.size()) {
    size_t len = utf8_sequence(s, start, &cp, nullptr);
    if (len == 0) return false;
    if (!in_ranges(kCaseIgnorable, cp)) return in_ranges(kCased, cp);
    start += len;
  }
  return false;
}

// A capital sigma ending a word lowers to the final form: a cased letter comes before it and none
// follows.
const char* lower_sigma(std::string_view s, size_t at, size_t len) {
  return cased_before(s, at) && !cased_after(s, at + len) ? "\xCF\x82" : "\xCF\x83";
}

}  // namespace

std::string unicode_lower(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80) {
      out.push_back(byte >= 'A' && byte <= 'Z' ? static_cast<char>(byte + ('a' - 'A')) : text[i]);
      ++i;
      continue;
    }
    char32_t cp;
    size_t bad = 0;
    const size_t len = utf8_sequence(text, i, &cp, &bad);
    if (len == 0) {
      out.append(text.substr(i, bad));  // bytes that are not UTF-8 stay as they are
      i += bad;
      continue;
    }
    const char* lowered = cp == kCapitalSigma ? lower_sigma(text, i, len) : lower_of(cp);
    if (lowered)
      out.append(lowered);
    else
      out.append(text.substr(i, len));
    i += len;
  }
  return out;
}

namespace {

constexpr unsigned char ascii_lower(unsigned char c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; }

constexpr bool is_lowering_lead(unsigned char c) { return c == 0xC4 || c == 0xE2; }

// Whether the needle stands at `at`, ASCII letters folded.
bool folded_at(const unsigned char* hay, std::string_view needle, size_t at) {
  for (size_t k = 0; k < needle.size(); ++k)
    if (ascii_lower(hay[at + k]) != static_cast<unsigned char>(needle[k])) return false;
  return true;
}

#if defined(__x86_64__)
// find_folded's candidates thirty-two at a time, on processors with AVX2: the hit, or npos with
// `i` at the first position still to look at.
__attribute__((target("avx2"))) size_t find_folded_avx2(std::string_view text, std::string_view needle, size_t& i,
                                                        bool stop_at_leads) {
  const auto* hay = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = needle.size();
  const auto first = static_cast<unsigned char>(needle.front());
  const auto last = static_cast<unsigned char>(needle.back());
  // OR-ing 0x20 maps exactly the two cases of a letter onto the lower one.
  const __m256i first_byte = _mm256_set1_epi8(static_cast<char>(first));
  const __m256i first_fold = _mm256_set1_epi8(first >= 'a' && first <= 'z' ? 0x20 : 0);
  const __m256i last_byte = _mm256_set1_epi8(static_cast<char>(last));
  const __m256i last_fold = _mm256_set1_epi8(last >= 'a' && last <= 'z' ? 0x20 : 0);
  const __m256i lead_c4 = _mm256_set1_epi8(static_cast<char>(0xC4));
  const __m256i lead_e2 = _mm256_set1_epi8(static_cast<char>(0xE2));
  const __m256i leads_on = stop_at_leads ? _mm256_set1_epi8(-1) : _mm256_setzero_si256();
  for (; i + n - 1 + 32 <= text.size(); i += 32) {
    const __m256i head = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(hay + i));
    const __m256i tail = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(hay + i + n - 1));
    const __m256i ends = _mm256_and_si256(_mm256_cmpeq_epi8(_mm256_or_si256(head, first_fold), first_byte),
                                          _mm256_cmpeq_epi8(_mm256_or_si256(tail, last_fold), last_byte));
    const __m256i lead =
        _mm256_and_si256(leads_on, _mm256_or_si256(_mm256_cmpeq_epi8(head, lead_c4), _mm256_cmpeq_epi8(head, lead_e2)));
    for (auto mask = static_cast<unsigned>(_mm256_movemask_epi8(_mm256_or_si256(ends, lead))); mask; mask &= mask - 1) {
      const size_t at = i + static_cast<size_t>(__builtin_ctz(mask));
      if ((stop_at_leads && is_lowering_lead(hay[at])) || folded_at(hay, needle, at)) return at;
    }
  }
  return std::string_view::npos;
}
#endif

}  // namespace

size_t find_folded(std::string_view text, std::string_view lowered_needle, size_t from, LoweringLeads leads) {
  const auto* hay = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = lowered_needle.size();
  const bool stop_at_leads = leads == LoweringLeads::stop;
  size_t i = from;
#if defined(__x86_64__)
  static const bool has_avx2 = __builtin_cpu_supports("avx2");
  if (has_avx2) {
    if (const size_t hit = find_folded_avx2(text, lowered_needle, i, stop_at_leads); hit != std::string_view::npos)
      return hit;
  }
#endif
#if defined(__SSE2__)
  // Sixteen candidates at a time: positions where the needle's first and last bytes both stand
  // (OR-ing 0x20 maps exactly the two cases of a letter onto the lower one), and the lead bytes.
  const auto fold_of = [](unsigned char c) { return _mm_set1_epi8(c >= 'a' && c <= 'z' ? 0x20 : 0); };
  const auto first = static_cast<unsigned char>(lowered_needle.front());
  const auto last = static_cast<unsigned char>(lowered_needle.back());
  const __m128i first_byte = _mm_set1_epi8(static_cast<char>(first)), first_fold = fold_of(first);
  const __m128i last_byte = _mm_set1_epi8(static_cast<char>(last)), last_fold = fold_of(last);
  const __m128i lead_c4 = _mm_set1_epi8(static_cast<char>(0xC4)), lead_e2 = _mm_set1_epi8(static_cast<char>(0xE2));
  const __m128i leads_on = stop_at_leads ? _mm_set1_epi8(-1) : _mm_setzero_si128();
  for (; i + n - 1 + 16 <= text.size(); i += 16) {
    const __m128i head = _mm_loadu_si128(reinterpret_cast<const __m128i*>(hay + i));
    const __m128i tail = _mm_loadu_si128(reinterpret_cast<const __m128i*>(hay + i + n - 1));
    const __m128i ends = _mm_and_si128(_mm_cmpeq_epi8(_mm_or_si128(head, first_fold), first_byte),
                                       _mm_cmpeq_epi8(_mm_or_si128(tail, last_fold), last_byte));
    const __m128i lead =
        _mm_and_si128(leads_on, _mm_or_si128(_mm_cmpeq_epi8(head, lead_c4), _mm_cmpeq_epi8(head, lead_e2)));
    for (unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(ends, lead))); mask; mask &= mask - 1) {
      const size_t at = i + static_cast<size_t>(__builtin_ctz(mask));
      if ((stop_at_leads && is_lowering_lead(hay[at])) || folded_at(hay, lowered_needle, at)) return at;
    }
  }
#endif
  for (; i < text.size(); ++i) {
    if (stop_at_leads && is_lowering_lead(hay[i])) return i;
    if (i + n <= text.size() && folded_at(hay, lowered_needle, i)) return i;
  }
  return std::string_view::npos;
}

bool contains_lowered(std::string_view text, std::string_view lowered_needle) {
  if (is_ascii(lowered_needle)) {
    if (is_ascii(text) || (text.find("\xC4\xB0") == std::string_view::npos &&     // U+0130
                           text.find("\xE2\x84\xAA") == std::string_view::npos))  // U+212A
      return lowered_needle.empty() ||
             find_folded(text, lowered_needle, 0, LoweringLeads::skip) != std::string_view::npos;
  } else if (is_ascii(text)) {
    return false;  // lowered ASCII stays ASCII
  }
  return unicode_lower(text).find(lowered_needle) != std::string::npos;
}

bool parse_unsigned(std::string_view text, unsigned long long max, unsigned long long& out) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return false;
  unsigned long long value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    unsigned digit = static_cast<unsigned>(c - '0');
    if (value > (max - digit) / 10) return false;
    value = value * 10 + digit;
  }
  out = value;
  return true;
}

std::string utf16le_bytes(std::string_view text) {
  std::string out;
  out.reserve(text.size() * 2);
  const auto put = [&out](char32_t unit) {
    out.push_back(static_cast<char>(unit & 0xFF));
    out.push_back(static_cast<char>((unit >> 8) & 0xFF));
  };
  size_t i = 0;
  while (i < text.size()) {
    char32_t cp = 0xFFFD;
    size_t bad = 0;
    const size_t len = utf8_sequence(text, i, &cp, &bad);
    i += len ? len : bad;
    if (len == 0) cp = 0xFFFD;
    if (cp >= 0x10000) {
      put(0xD800 + ((cp - 0x10000) >> 10));
      put(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      put(cp);
    }
  }
  return out;
}

std::string base64_encode(std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (size_t i = 0; i < bytes.size(); i += 3) {
    const size_t n = std::min<size_t>(3, bytes.size() - i);
    unsigned value = 0;
    for (size_t k = 0; k < 3; ++k) value = (value << 8) | (k < n ? static_cast<unsigned char>(bytes[i + k]) : 0u);
    for (size_t k = 0; k < 4; ++k) out.push_back(k <= n ? kAlphabet[(value >> (18 - 6 * k)) & 0x3F] : '=');
  }
  return out;
}

}  // namespace pelsor
