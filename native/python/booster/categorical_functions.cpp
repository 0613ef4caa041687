// The module functions over the tree learner's categorical encoder and feature-schema check:
// `categorical_fit_transform`, `categorical_transform` and `validate_feature_schema_json`. They
// read their JSON texts and run the encoder with the interpreter lock released.
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <vector>

#include "core/data/categorical.h"
#include "core/data/categorical_json.h"
#include "core/data/feature_schema_json.h"
#include "json/json.h"
#include "python/booster/booster_common.h"
#include "python/booster/input_forms.h"
#include "python/function.h"
#include "python/gil.h"

namespace velquarion::python {
namespace {

// Copies the shape and the values into a matrix of its own, so the result does not depend on the
// dataset, which in both callers is a local that ends with the call.
RowLists encoded_rows(const Dataset& dataset) {
  RowMatrix matrix;
  matrix.rows = dataset.rows();
  matrix.cols = dataset.cols();
  matrix.values.assign(dataset.values().begin(), dataset.values().end());
  return RowLists{std::move(matrix)};
}

// The text is only viewed, so it must stay alive while the lock is released for parsing. The
// ValueError is built after the lock is held again, and its prefix tells the user which input
// failed to parse.
template <class T>
std::expected<T, PyErr> read_with_prefix(std::string_view text, std::string_view prefix) {
  auto value = without_gil([&] { return read_json<T>(text); });
  if (!value) return std::unexpected(value_error_from_text(std::string(prefix) + value.error().display()));
  return std::move(*value);
}

}  // namespace

VQ_MODULE_FUNCTION(
    categorical_fit_transform,
    "(rows, targets, feature_schema_json=None, sample_weight=None, low_cardinality_threshold=16, smoothing=10.0)",
    [](CellRows rows, std::vector<double> targets, std::optional<std::string> feature_schema_json,
       std::optional<std::vector<double>> sample_weight, std::uint64_t low_cardinality_threshold,
       double smoothing) -> std::expected<std::tuple<RowLists, std::string>, PyErr> {
      // Without schema text this stays empty and is passed on that way. Text that does not parse
      // ends the call before the encoder runs.
      std::optional<FeatureSchema> schema;
      if (feature_schema_json) {
        schema = VQ_TRY(read_with_prefix<FeatureSchema>(*feature_schema_json, "invalid feature_schema: "));
      }
      std::optional<std::span<const double>> weights;
      // The span borrows the vector in `sample_weight`, which lives until this function returns
      // and so outlasts the encoder's run.
      if (sample_weight) weights = *sample_weight;
      const CategoricalFit fit = VQ_TRY(to_py_result(without_gil([&] {
        // `rows` is moved into the encoder and must not be read afterwards. An encoder error
        // leaves the unlocked section as a plain result, and to_py_result turns it into a Python
        // error.
        return fit_transform_categorical_rows(std::move(rows), targets, schema, smoothing, weights,
                                              static_cast<std::size_t>(low_cardinality_threshold));
      })));
      // The fitted encoder goes out as JSON beside the encoded rows, so that categorical_transform
      // can apply the same encoding to other rows.
      return std::tuple<RowLists, std::string>{encoded_rows(fit.dataset), write_json(fit.encoder)};
    });

VQ_MODULE_FUNCTION(categorical_transform, "(rows, encoder_json)",
                   [](CellRows rows, std::string_view encoder_json) -> std::expected<RowLists, PyErr> {
                     // The encoder is parsed before the rows are used, so a bad encoder text is
                     // reported ahead of a problem in the rows.
                     const CategoricalEncoder encoder =
                         VQ_TRY(read_with_prefix<CategoricalEncoder>(encoder_json, "invalid categorical encoder: "));
                     const Dataset dataset = VQ_TRY(to_py_result(
                         without_gil([&] { return transform_categorical_rows(encoder, std::move(rows)); })));
                     return encoded_rows(dataset);
                   });

VQ_MODULE_FUNCTION_WITH_DOC(
    validate_feature_schema_json, "(payload)",
    "Validate a serialized feature schema against the native library's own contract, so that whatever "
    "Python code builds a schema, the duplicate-name, length and periodic-period checks are always applied "
    "before the schema reaches dataset or model code.",
    [](std::string_view payload) -> std::expected<void, PyErr> {
      // Failures come in two stages: text that cannot be read as a schema gets this prefix, while
      // a schema that parses but breaks the contract is reported by the check below without it.
      const FeatureSchema schema = VQ_TRY(read_with_prefix<FeatureSchema>(payload, "invalid feature_schema JSON: "));
      return to_py_result(without_gil([&] { return validate_feature_schema(schema); }));
    });

}  // namespace velquarion::python
