// Training of an embedding table: one vector per distinct id, fitted so that one shared linear
// read-out explains the id's targets, pulled towards a seeded prior that weighs most on rarely
// seen ids. The trained rows are packed into an artifact and loaded back through its checks.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "neural/artifact/embedding_table.h"

namespace velquarion {

inline constexpr std::uint64_t kEmbeddingTableDefaultSeed = 0x6a09e667f3bcc909ULL;
inline constexpr int kEmbeddingTableEpochs = 24;

struct EmbeddingTrainingRow {
  std::vector<float> prior_values;
  std::vector<float> current_values;
  std::uint64_t id = 0;
  double mean_target = 0.0;
  double support_count = 0.0;
};

// The generator of a table seeded with s: SplitMix64 started at mix(s + γ); a uniform not above 0
// takes one more draw.
class TableGenerator {
 public:
  explicit TableGenerator(std::uint64_t seed);
  double uniform();

 private:
  std::uint64_t state_;
  std::uint64_t next();
};

// The closed-form minimiser of count × (mean − b − u·v)² + λ‖v − prior‖²; `r` is the caller's
// temporary of `dim` values.
void update_embedding_row(EmbeddingTrainingRow& row, std::span<const float> direction, double intercept, double lambda,
                          std::vector<double>& r);

Result<EmbeddingTable, NeuralError> embedding_table_train(std::uint64_t dim, std::span<const std::uint64_t> ids,
                                                          std::span<const float> targets,
                                                          double support_prior_strength, ArtifactFallbackKind fallback,
                                                          std::optional<std::uint64_t> random_state,
                                                          std::string_view backend);

}  // namespace velquarion
