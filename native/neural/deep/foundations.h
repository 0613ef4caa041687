// The building blocks of the deep decision models: the text hashes, the seeded weight table,
// feature means, the one tanh network shape with its fixed initial values, its two trainers (64-bit
// on the CPU, or the whole run handed to a compute backend in 32 bits), the linearised feature
// weights, and the batch scorers that run a fitted network or a linear model on an artifact's
// backend. Everything runs on the calling thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "accelerator/backend.h"
#include "accelerator/operations.h"
#include "common/errors.h"

namespace velquarion::deep {

using Rows = std::vector<std::vector<double>>;

// The feature lists of a list of rows, seen in place: a plain matrix, or the `features` member of
// each input row record.
class FeatureRows {
 public:
  FeatureRows(const Rows& rows) : data_(rows.data()), count_(rows.size()), at_(&plain_row) {}
  template <class R>
    requires requires(const R& r) { r.features; }
  FeatureRows(std::span<const R> rows)
      : data_(rows.data()), count_(rows.size()), at_([](const void* data, std::size_t i) -> const std::vector<double>& {
          return static_cast<const R*>(data)[i].features;
        }) {}

  std::size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  const std::vector<double>& operator[](std::size_t i) const { return at_(data_, i); }

 private:
  static const std::vector<double>& plain_row(const void* data, std::size_t i) {
    return static_cast<const std::vector<double>*>(data)[i];
  }
  const void* data_;
  std::size_t count_;
  const std::vector<double>& (*at_)(const void*, std::size_t);
};

template <class T>
using DeepResult = std::expected<T, NeuralError>;

template <class... Args>
NeuralError deep_invalid(fmt::format_string<Args...> format, Args&&... args) {
  return NeuralError::make(NeuralError::Kind::InvalidArgument, format, std::forward<Args>(args)...);
}

// A compute-backend failure keeps its own text inside the invalid-argument kind.
NeuralError from_accelerator(const AcceleratorError& error);

// Below this many multiply-adds a scoring call runs on the CPU whatever the artifact names.
inline constexpr std::uint64_t kMinAcceleratedWork = 16384;
inline constexpr std::uint64_t kTrainingEpochs = 240;

// The network value of a centred row x: intercept + Σⱼ output_weights[j] ·
// tanh(hidden_biases[j] + Σᵢ hidden_weights[j][i] · x[i]).
struct DeepMlpFit {
  Rows hidden_weights;
  std::vector<double> hidden_biases;
  std::vector<double> output_weights;
  double intercept = 0.0;
};

std::uint64_t deep_byte_hash(std::string_view bytes);
// "{kind}:{width}:{hash of kind}".
std::string deep_schema_hash(std::string_view kind, std::size_t width);
// A loaded artifact's schema_hash against the kind and width its other fields give (a fit writes
// exactly that hash), the error naming `fields`, the artifact's fields the two come from.
DeepResult<void> check_deep_schema_hash(std::string_view schema_hash, std::string_view kind, std::size_t width,
                                        std::string_view fields);
// 0 below two buckets, else 1 .. bucket_count − 1.
std::uint64_t deep_hash_bucket(std::string_view source_id, std::string_view target_id, std::uint64_t bucket_count);
double hash_key_to_unit_interval(std::string_view key);
Rows random_uniform_rows(std::size_t rows, std::size_t columns, std::uint64_t seed, double scale);

// The input width clamped to 2 .. 8.
std::size_t deep_hidden_width(std::size_t width);
DeepMlpFit initial_deep_network(std::size_t width, double intercept);
// Column means (and a list's mean) that stay finite where the plain sum of finite values overflows.
std::vector<double> deep_feature_means(const Rows& rows);
double deep_mean(std::span<const double> values);

DeepResult<void> check_deep_feature_matrix(const Rows& rows);

// The instruction sets the CPU trainer's epoch loop is compiled for, narrowest first. Each gives the
// same bits; a fit takes the widest the processor offers unless told otherwise. (Eight units fill
// two AVX2 registers; the AVX-512 form of the same source measured slower.)
enum class CpuTrainerKernel { Baseline, Avx2 };
CpuTrainerKernel widest_cpu_trainer_kernel();

DeepResult<DeepMlpFit> train_deep_mlp_cpu(const Rows& rows, std::span<const double> targets,
                                          std::span<const double> means, double intercept, bool logistic,
                                          std::optional<CpuTrainerKernel> kernel = std::nullopt);
DeepResult<DeepMlpFit> train_deep_mlp(const Rows& rows, std::span<const double> targets,
                                      std::span<const double> means, double intercept,
                                      const BackendSelection& selection);
DeepResult<DeepMlpFit> train_deep_event_mlp(const Rows& rows, std::span<const double> labels,
                                            std::span<const double> means, double base_rate,
                                            const BackendSelection& selection);

std::vector<double> effective_feature_weights(const Rows& hidden_weights, std::span<const double> output_weights,
                                              std::size_t width);

// `result_bytes` is what the caller builds from the scores (its records and their JSON text), counted
// with the layers before the first is made.
DeepResult<std::vector<double>> score_deep_mlp(const BackendSelection& selection, FeatureRows rows,
                                               std::span<const double> means, const Rows& hidden_weights,
                                               std::span<const double> hidden_biases,
                                               std::span<const double> output_weights, std::span<const double> bases,
                                               unsigned __int128 result_bytes = 0);
DeepResult<std::vector<double>> score_deep_affine(const BackendSelection& selection, FeatureRows rows,
                                                  std::span<const double> means, std::span<const double> weights,
                                                  std::span<const double> bases);

// The stored network of an artifact, as read: `hidden_weights` empty means the linear model.
struct StoredNetwork {
  std::span<const double> feature_means;
  std::span<const double> feature_weights;
  const Rows& hidden_weights;
  std::span<const double> hidden_biases;
  std::span<const double> output_weights;
};

// The linear path's copy of `rows` rows of `width` features and its scores, with `result_bytes` more
// of what the caller makes of them, refused when they cannot be held.
DeepResult<void> check_affine_prediction_fits(std::size_t rows, std::size_t width, unsigned __int128 result_bytes);

// A read artifact's backend record must be the fit's resolution for `operations`: one no fit could
// write (an unknown name) would pass small batches on the CPU and fail large ones on its device.
DeepResult<void> check_artifact_backend(const BackendSelection& record, std::span<const AcceleratorOperation> operations);
// A read artifact is outside input: its lists must fit each other before anything is scored.
DeepResult<void> check_stored_network(const StoredNetwork& network);
// Every prediction row has the artifact's width (narrower rows included).
DeepResult<void> check_rows_match_artifact(FeatureRows rows, std::size_t width);
// The network path when the artifact holds hidden units, else the linear path; a prediction whose
// working rows and `result_bytes` (as for `score_deep_mlp`) cannot be held is refused first.
DeepResult<std::vector<double>> score_stored_network(const BackendSelection& selection, FeatureRows rows,
                                                     const StoredNetwork& network, std::span<const double> bases,
                                                     unsigned __int128 result_bytes);

// The bytes of a prediction's JSON text of `numbers` numbers and `fixed` bytes of keys and brackets
// a row, with `texts` more bytes of the rows' quoted texts: a growing text may hold twice its
// length, and the caller's str holds it once more.
unsigned __int128 prediction_text_bytes(std::size_t rows, std::size_t fixed, std::size_t numbers,
                                        unsigned __int128 texts = 0);
// A text's length as a JSON string (quotes and escapes included).
std::size_t json_quoted_length(std::string_view text);

// Finite artifact values can still overflow a prediction: refused, naming the first row, not returned.
DeepResult<void> check_predictions_finite(std::span<const double> predictions);

// The network lists run in 32-bit floats: a finite value beyond that range is refused naming its
// list, rather than reaching the dense layer as an infinity it reports as not finite.
DeepResult<void> check_network_range(std::string_view field, std::span<const double> values);
DeepResult<void> check_network_range(std::string_view field, const Rows& rows);

// A fitted network value its own artifact's predict would refuse (past the 32-bit float range the
// network runs in) fails the fit instead, naming its list.
DeepResult<void> check_fitted_range(std::string_view field, std::span<const double> values);
DeepResult<void> check_fitted_range(std::string_view field, const Rows& rows);

// A fitted value that would be written null (and then refused on reading) fails the fit.
DeepResult<void> check_fitted_finite(std::string_view field, std::span<const double> values);
DeepResult<void> check_fitted_finite(std::string_view field, const Rows& rows);

}  // namespace velquarion::deep
