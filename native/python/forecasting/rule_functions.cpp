// Single rules of the automatic forecaster and of the forecast frequencies as module functions,
// so that Python applies exactly the rule the library applies. Nothing is kept between calls.
#include <string>
#include <string_view>

#include "common/errors.h"
#include "core/forecasting/frequency.h"
#include "python/function.h"

namespace velquarion::python {

VQ_MODULE_FUNCTION(forecast_parse_frequency, "(value)",
                   [](std::string_view value) -> Result<std::string, CoreError> {
                     const ForecastFrequency frequency = VQ_TRY(parse_forecast_frequency(value));
                     return std::string(frequency_word(frequency));
                   });

}  // namespace velquarion::python
