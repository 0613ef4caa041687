// The regression losses a booster fit minimises, as its settings name them. Read by the regressor
// fit, the tree learner (leaf values and node losses of L1 and Quantile), the quantile regressor
// set and the settings writers and readers.
#pragma once

#include <string_view>
#include <variant>

namespace velquarion {

struct L2Loss {
  friend bool operator==(const L2Loss&, const L2Loss&) = default;
};
struct L1Loss {
  friend bool operator==(const L1Loss&, const L1Loss&) = default;
};
struct HuberLossConfig {
  double delta = 1.0;
  friend bool operator==(const HuberLossConfig&, const HuberLossConfig&) = default;
};
struct LogL2LossConfig {
  double offset = 1.0;
  friend bool operator==(const LogL2LossConfig&, const LogL2LossConfig&) = default;
};
struct QuantileLossConfig {
  double alpha = 0.5;
  friend bool operator==(const QuantileLossConfig&, const QuantileLossConfig&) = default;
};

// The variants in their fixed order: L2, L1, Huber, LogL2, Quantile.
using LossConfig = std::variant<L2Loss, L1Loss, HuberLossConfig, LogL2LossConfig, QuantileLossConfig>;

// "L2", "L1", "Huber", "LogL2" or "Quantile".
std::string_view loss_variant_name(const LossConfig& loss);

}  // namespace velquarion
