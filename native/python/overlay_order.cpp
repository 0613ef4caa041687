// The overlay row order (see overlay_order.h).
#include "python/overlay_order.h"

#include <limits>
#include <string_view>

namespace velquarion::python {

namespace {

double score_of(const JsonValue& row) {
  if (row.is_object()) {
    const JsonValue* score = row.find("boost_score");
    if (score != nullptr && score->is_number()) return score->as_f64();
  }
  return -std::numeric_limits<double>::infinity();
}

std::string_view id_of(const JsonValue& row) {
  if (row.is_object()) {
    const JsonValue* id = row.find("id");
    if (id != nullptr && id->is_string()) return id->as_string();
  }
  return {};
}

}  // namespace

bool compare_by_boost_score_then_id(const JsonValue& first, const JsonValue& second) {
  double a = score_of(first), b = score_of(second);
  if (a > b) return true;
  if (a < b) return false;
  // std::string_view compares bytes as unsigned values; a prefix goes first.
  return id_of(first) < id_of(second);
}

}  // namespace velquarion::python
