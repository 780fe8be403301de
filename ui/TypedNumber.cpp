/*
 * Reads the text typed into a numeric box as a whole number and judges it against a range.
 * CheckTyped grades the text while it is being typed, and CommitTyped gives the value once the
 * text is committed. Both use Read's one parse, so they always agree on what counts as a number.
 */
#include "ui/TypedNumber.h"

#include <algorithm>
#include <optional>

namespace sn::ui {

namespace {

// Beyond every box's range; longer runs of digits saturate here.
constexpr int64_t kHuge = 1000000000;

enum class Parse { Empty, Sign, Number, Other };

// Skips spaces at both ends, takes at most one sign, then accepts digits only. For example " -12 "
// gives Number -12, "-" gives Sign, "1a" gives Other and "   " gives Empty.
Parse Read(std::u16string_view s, int64_t& out) {
  size_t i = 0;
  while (i < s.size() && s[i] == u' ') ++i;
  size_t end = s.size();
  while (end > i && s[end - 1] == u' ') --end;
  if (i == end) return Parse::Empty;
  bool negative = false;
  if (s[i] == u'-' || s[i] == u'+') negative = s[i++] == u'-';
  if (i == end) return Parse::Sign;
  int64_t v = 0;
  for (; i < end; ++i) {
    if (s[i] < u'0' || s[i] > u'9') return Parse::Other;
    v = std::min(v * 10 + (s[i] - u'0'), kHuge);
  }
  out = negative ? -v : v;
  return Parse::Number;
}

}  // namespace

Typed CheckTyped(std::u16string_view text, NumberRange r) {
  int64_t v = 0;
  switch (Read(text, v)) {
    case Parse::Empty:
    case Parse::Sign: return Typed::Intermediate;
    case Parse::Number: return v >= r.lo && v <= r.hi ? Typed::Acceptable : Typed::Intermediate;
    case Parse::Other: break;
  }
  return Typed::Invalid;
}

int32_t CommitTyped(std::u16string_view text, NumberRange r, int32_t current) {
  int64_t v = 0;
  if (Read(text, v) != Parse::Number) return current;
  return static_cast<int32_t>(std::clamp<int64_t>(v, r.lo, r.hi));
}

}  // namespace sn::ui
