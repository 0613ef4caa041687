// What the three model-holding booster classes (regressor, classifier, ranker) share: the
// "{Class} is not fitted" refusal, core results as Python errors, the selected backend and the
// compact JSON of an optional record. Their shared members are in booster_members.h.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/errors.h"
#include "core/artifacts/model_json.h"
#include "core/data/feature_schema_json.h"
#include "json/json.h"
#include "python/booster/options.h"
#include "python/errors_to_pyerr.h"

namespace velquarion::python {

// RuntimeError "{class_name} is not fitted".
PyErr not_fitted_error(std::string_view class_name);

// The fitted model of a state, or the not-fitted refusal.
template <class Model>
std::expected<const Model*, PyErr> fitted_model(const std::optional<Model>& model, std::string_view class_name) {
  if (!model) return std::unexpected(not_fitted_error(class_name));
  return &*model;
}

// The selected backend recorded with the model, else the backend option.
template <class State>
std::string selected_backend_of(const State& state) {
  if (state.model && state.model->training_config && state.model->training_config->backend) {
    return state.model->training_config->backend->selected;
  }
  return state.options.backend;
}

// Compact JSON of an optional record, None when absent.
template <class T>
std::optional<std::string> optional_json(const std::optional<T>& value) {
  if (!value) return std::nullopt;
  return write_json(*value);
}

}  // namespace velquarion::python
