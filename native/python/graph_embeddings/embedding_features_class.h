// The Python class `NeuralEmbeddingFeatures`: an embedding table learnt for unsigned 64-bit ids
// from one target per observation, the feature rows it gives any id, and its artifact file. The
// fallback text's parser is shared with the standalone embedding regressor.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "neural/artifact/embedding_table.h"
#include "python/class_object.h"
#include "python/pyerr.h"

namespace velquarion::python {

struct NeuralEmbeddingFeaturesState {
  std::uint64_t dim = 0;
  ArtifactFallbackKind fallback;
  std::optional<std::int64_t> random_state;
  std::optional<std::uint8_t> parent_resolution;
  double support_prior_strength = 1.0;
  std::string backend;
  std::optional<EmbeddingTable> table;  // none until fitted or loaded
};

struct NeuralEmbeddingFeaturesClass : ClassTag<NeuralEmbeddingFeaturesClass, NeuralEmbeddingFeaturesState> {
  static constexpr std::string_view name = "NeuralEmbeddingFeatures";
  static const ClassDefinition& definition();
};

// "zero_vector", "global_mean_vector", or "parent_cell" with its resolution; ValueError otherwise.
std::expected<ArtifactFallbackKind, PyErr> parse_fallback_kind(std::string_view fallback,
                                                               std::optional<std::uint8_t> parent_resolution);
std::string_view fallback_kind_name(const ArtifactFallbackKind& fallback);

// Every id's row (its own, or the table's fallback) in id order, through one flat buffer; Interrupted
// when the call is stopped.
Result<std::vector<std::vector<float>>, NeuralError> embedding_rows_of(const EmbeddingTable& table,
                                                                       std::span<const std::uint64_t> ids);

}  // namespace velquarion::python
