// The variant names of the regression losses.
#include "core/loss/loss_config.h"

#include <array>

namespace velquarion {

std::string_view loss_variant_name(const LossConfig& loss) {
  static constexpr std::array<std::string_view, 5> names = {"L2", "L1", "Huber", "LogL2", "Quantile"};
  return names[loss.index()];
}

}  // namespace velquarion
