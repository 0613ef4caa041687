// The row order of the weighted zone overlay: rows by descending "boost_score", then ascending
// "id" in byte order; `weighted_overlay` sorts its rows with it in a stable sort. Defined for any
// JSON value, so a row without either member, or with another kind of value there, still has a
// fixed place. Plain C++ (no Python), for the overlay's binding.
#pragma once

#include "json/value.h"

namespace velquarion::python {

// True when `first` goes before `second`: the strict goes-before test of a stable sort. A score
// is a numeric "boost_score" as the nearest 64-bit float, anything else minus infinity; an id is
// a string "id", anything else the empty text. Equal or unordered scores tie and the ids decide.
bool compare_by_boost_score_then_id(const JsonValue& first, const JsonValue& second);

// The same order under the name the overlay's features use.
inline bool overlay_feature_before(const JsonValue& a, const JsonValue& b) {
  return compare_by_boost_score_then_id(a, b);
}

}  // namespace velquarion::python
