// Branch lengths as both tree readers take them (package-internal).
#pragma once
#include <cmath>
#include <string_view>

#include "sys/error.h"

namespace tree {

// The text as a real number in decimal or exponent notation (an optional sign, "inf" and "nan" included);
// the error names the text. A value too small to represent reads as zero, one too large is an error.
[[nodiscard]] sys::Result<double> parseLen(std::string_view s);

// Whether a parsed length may stand as a branch length: zero or more and finite. Anything else leaves the
// length at 1, since an infinite branch would turn a length-weighted cost into 0 × ∞.
inline bool usableLen(double v) { return v >= 0 && std::isfinite(v); }

}  // namespace tree
