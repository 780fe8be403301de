// What the text a user types into a numeric box stands for, the same in every
// view. A box counts a typed number once it is committed (Enter, leaving the
// box, its arrows), never keystroke by keystroke; a number beyond the box's
// range then becomes the nearest limit, and text that is no number gives way
// to the box's value.
#pragma once

#include <cstdint>
#include <string_view>

namespace sn::ui {

// A numeric box's range and step.
struct NumberRange {
  int32_t lo;
  int32_t hi;
  int32_t step;
};

enum class Typed {
  Acceptable,    // a whole number within the range
  Intermediate,  // nothing yet, a sign alone, or a number beyond the range
  Invalid,       // anything else: the keystroke that made it is refused
};

// Optional spaces, an optional sign, at least one digit, optional spaces.
Typed CheckTyped(std::u16string_view text, NumberRange r);
// The value the box takes when `text` is committed: the number, clamped to the
// range; `current` when the text is no number.
int32_t CommitTyped(std::u16string_view text, NumberRange r, int32_t current);

}  // namespace sn::ui
