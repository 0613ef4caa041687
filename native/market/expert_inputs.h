// The JSON form of the expert inputs: relationship priors and event labels, each record in object
// or array form, and the shift kind as its name or a one-key object. The readers check the form
// only; the frame checks the values against its lanes and time stamps.
#pragma once

#include <string_view>
#include <vector>

#include "json/json.h"
#include "market/frame.h"

namespace velquarion {

template <>
struct JsonEnum<ShiftKind> {
  static constexpr std::string_view name = "ShiftKind";
  static constexpr std::array variants = {json_variant_name("market", ShiftKind::Market),
                                          json_variant_name("local_or_mix", ShiftKind::LocalOrMix),
                                          json_variant_name("no_shift", ShiftKind::NoShift)};
};

template <>
struct JsonRecord<ExpertRelationshipPrior> {
  static constexpr std::string_view name = "ExpertRelationshipPrior";
  static constexpr auto fields = std::tuple{
      json_field("version", &ExpertRelationshipPrior::version),
      json_field("source_lane_id", &ExpertRelationshipPrior::source_lane_id),
      json_field("target_lane_id", &ExpertRelationshipPrior::target_lane_id),
      json_field("allowed", &ExpertRelationshipPrior::allowed),
      json_field("weight", &ExpertRelationshipPrior::weight),
  };
};

template <>
struct JsonRecord<ExpertEventLabel> {
  static constexpr std::string_view name = "ExpertEventLabel";
  static constexpr auto fields = std::tuple{
      json_field("lane_id", &ExpertEventLabel::lane_id),
      json_field("timestamp", &ExpertEventLabel::timestamp),
      json_field("shift", &ExpertEventLabel::shift),
      json_field("version", &ExpertEventLabel::version),
  };
};
VQ_JSON_EXTERN_RECORD(ExpertEventLabel);

std::expected<std::vector<ExpertRelationshipPrior>, JsonError> read_expert_priors(std::string_view text);
std::expected<std::vector<ExpertEventLabel>, JsonError> read_expert_labels(std::string_view text);

}  // namespace velquarion
