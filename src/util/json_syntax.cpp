#include "util/json_syntax.h"

#include <cstdint>
#include <cstring>
#include <string>

namespace pelsor {

namespace {

constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
constexpr std::uint64_t kHighs = 0x8080808080808080ULL;

constexpr bool has_zero_byte(std::uint64_t x) { return ((x - kOnes) & ~x & kHighs) != 0; }
constexpr bool has_byte_below(std::uint64_t x, unsigned n) { return ((x - kOnes * n) & ~x & kHighs) != 0; }

class Checker {
 public:
  explicit Checker(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

  // Iterative, so that deeply nested input cannot exhaust the stack.
  bool run() {
    for (;;) {
      Next next = begin_value();
      if (next == Next::close) next = after_value();
      if (next == Next::fail) return false;
      if (next == Next::done) return true;
    }
  }

 private:
  // What is due after a step: a value, the closing of containers after a complete value, nothing
  // more (the text is valid), or nothing at all (it is not).
  enum class Next : std::uint8_t { value, close, done, fail };

  static char closer(char open) { return open == '{' ? '}' : ']'; }

  // A value is due here: a scalar or an empty container completes it; an opened container wants
  // its first value (after its first member's name).
  Next begin_value() {
    skip_space();
    if (p_ == end_) return Next::fail;
    if (*p_ != '{' && *p_ != '[') return scalar() ? Next::close : Next::fail;
    const char open = *p_++;
    skip_space();
    if (p_ != end_ && *p_ == closer(open)) {
      ++p_;
      return Next::close;
    }
    open_.push_back(open);
    if (open == '{' && !member_name()) return Next::fail;
    return Next::value;
  }

  // A value is complete: close containers until the next value is due or the text ends.
  Next after_value() {
    for (;;) {
      skip_space();
      if (open_.empty()) return p_ == end_ ? Next::done : Next::fail;
      if (p_ == end_) return Next::fail;
      const char c = *p_++;
      if (c == ',') {
        skip_space();
        if (open_.back() == '{' && !member_name()) return Next::fail;
        return Next::value;
      }
      if (c != closer(open_.back())) return Next::fail;
      open_.pop_back();
    }
  }

  void skip_space() {
    while (p_ != end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }

  bool scalar() {
    switch (*p_) {
      case '"': return string();
      case 't': return literal("true");
      case 'f': return literal("false");
      case 'n': return literal("null");
      default: return number();
    }
  }

  // A member's name and its colon, ready for the value.
  bool member_name() {
    if (p_ == end_ || *p_ != '"' || !string()) return false;
    skip_space();
    if (p_ == end_ || *p_ != ':') return false;
    ++p_;
    skip_space();
    return true;
  }

  bool literal(std::string_view word) {
    if (static_cast<size_t>(end_ - p_) < word.size() || std::memcmp(p_, word.data(), word.size()) != 0) return false;
    p_ += word.size();
    return true;
  }

  bool digits() {
    const char* start = p_;
    while (p_ != end_ && *p_ >= '0' && *p_ <= '9') ++p_;
    return p_ != start;
  }

  bool number() {
    if (p_ != end_ && *p_ == '-') ++p_;
    if (p_ == end_) return false;
    if (*p_ == '0') {
      ++p_;
    } else if (!digits()) {
      return false;
    }
    if (p_ != end_ && *p_ == '.') {
      ++p_;
      if (!digits()) return false;
    }
    if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
      ++p_;
      if (p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      if (!digits()) return false;
    }
    return true;
  }

  bool hex4(unsigned& out) {
    if (end_ - p_ < 4) return false;
    out = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = *p_++;
      unsigned digit;
      if (c >= '0' && c <= '9')
        digit = static_cast<unsigned>(c - '0');
      else if (c >= 'a' && c <= 'f')
        digit = static_cast<unsigned>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F')
        digit = static_cast<unsigned>(c - 'A' + 10);
      else
        return false;
      out = out * 16 + digit;
    }
    return true;
  }

  bool escape() {
    if (p_ == end_) return false;
    switch (*p_++) {
      case '"':
      case '\\':
      case '/':
      case 'b':
      case 'f':
      case 'n':
      case 'r':
      case 't': return true;
      case 'u': {
        unsigned unit;
        if (!hex4(unit)) return false;
        if (unit >= 0xDC00 && unit <= 0xDFFF) return false;  // a low surrogate without its high one
        if (unit < 0xD800 || unit > 0xDBFF) return true;
        unsigned low;
        if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') return false;
        p_ += 2;
        return hex4(low) && low >= 0xDC00 && low <= 0xDFFF;
      }
      default: return false;
    }
  }

  bool string() {
    ++p_;  // the opening quote
    for (;;) {
      // Plain text eight bytes at a time: stop at a quote, a backslash or a control character.
      while (end_ - p_ >= 8) {
        std::uint64_t word;
        std::memcpy(&word, p_, 8);
        if (has_zero_byte(word ^ (kOnes * '"')) || has_zero_byte(word ^ (kOnes * '\\')) || has_byte_below(word, 0x20))
          break;
        p_ += 8;
      }
      if (p_ == end_) return false;
      const unsigned char c = static_cast<unsigned char>(*p_++);
      if (c == '"') return true;
      if (c == '\\') {
        if (!escape()) return false;
      } else if (c < 0x20) {
        return false;
      }
    }
  }

  const char* p_;
  const char* end_;
  std::string open_;  // the containers not yet closed: '{' or '['
};

}  // namespace

bool is_json_text(std::string_view text) { return Checker(text).run(); }

}  // namespace pelsor
