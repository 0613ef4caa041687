// The not-fitted refusal shared by the booster classes (see booster_common.h).
#include "python/booster/booster_common.h"

#include <fmt/format.h>

namespace velquarion::python {

PyErr not_fitted_error(std::string_view class_name) {
  return runtime_error_from_text(fmt::format("{} is not fitted", class_name));
}

}  // namespace velquarion::python
