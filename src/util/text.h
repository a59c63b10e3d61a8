// Text helpers shared by every module: UTF-8 checks, trimming, line splitting and the
// decoding of bytes that other programs print.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pelsor {

// True when the bytes are well-formed UTF-8 (no overlongs, no surrogates, nothing above U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// The bytes as UTF-8, each ill-formed sequence replaced by U+FFFD (maximal subparts, as browsers do).
std::string utf8_lossy(std::string_view bytes);

// True for a code point with the Unicode White_Space property.
bool is_unicode_space(char32_t cp);

// Removes Unicode white space at both ends. Invalid UTF-8 at an end is kept as it is.
std::string_view trim(std::string_view text);
std::string trimmed(std::string_view text);

// Splits at LF; one CR ending a line is removed; a final LF yields no empty last entry.
std::vector<std::string_view> split_lines(std::string_view text);

// Splits at single spaces into at most `parts` pieces; the last keeps the rest of the line.
std::vector<std::string_view> split_fields(std::string_view line, size_t parts);

// True when the line holds something other than white space.
bool has_non_space(std::string_view line);

// Full Unicode lower-casing (context rules such as the final sigma included), independent of any
// language. Bytes that are not UTF-8 are kept as they are.
std::string unicode_lower(std::string_view text);

// Whether unicode_lower(text) contains `lowered_needle` (already lowered). Lowers nothing when that
// cannot change the answer: outside ASCII only U+0130 and U+212A lower to ASCII letters, so an
// ASCII needle is found in any other text by folding ASCII letters in place.
bool contains_lowered(std::string_view text, std::string_view lowered_needle);

// Whether find_folded also stops at the lead bytes of U+0130 and U+212A (0xC4, 0xE2), the only
// characters outside ASCII whose lower-casing holds an ASCII letter.
enum class LoweringLeads : std::uint8_t { skip, stop };

// The first position at or after `from` where the text, its ASCII letters folded, holds
// `lowered_needle` (lower-case ASCII, not empty), or with LoweringLeads::stop where one of the
// lead bytes above stands. npos when there is none. Made for scanning many megabytes at once.
size_t find_folded(std::string_view text, std::string_view lowered_needle, size_t from, LoweringLeads leads);

// True when every byte is below 0x80.
bool is_ascii(std::string_view bytes);

// Parses a decimal number made of digits with one optional leading '+', fitting the given maximum.
// Returns false for anything else (empty, a lone '+', other characters, overflow).
bool parse_unsigned(std::string_view text, unsigned long long max, unsigned long long& out);

// The text as UTF-16 little-endian bytes without a byte-order mark. Invalid UTF-8 becomes U+FFFD.
std::string utf16le_bytes(std::string_view text);

// Base64 of the bytes (RFC 4648 standard alphabet, "=" padding, no line breaks).
std::string base64_encode(std::string_view bytes);

}  // namespace pelsor
