// The fuzz driver's entries for the node2vec encoder artifact and the embedding table artifact.
// Seeds are tiny fits written by the library's own writers; a loaded value is used as the Python
// classes would (encode or transform, and a small refit), saved to the scratch file and loaded back.
#include <string>
#include <vector>

#include "fuzz/loaders.h"
#include "neural/node2vec/artifact.h"
#include "neural/trainer/embedding_table_train.h"

namespace velquarion::fuzz {
namespace {

// Yields two seeds, one fitted and one never fitted, so mutation starts from artifacts with
// learned embeddings as well as from one still at its default config.
std::vector<std::string> node2vec_seeds() {
  Node2VecConfig config;
  config.dim = 3;
  config.walk_length = 4;
  config.epochs = 2;
  auto encoder = seed_value(node2vec_new(config, "cpu"), "node2vec encoder");
  // Edges 0-1-2 close a cycle and node 3 hangs off node 2; the node count of 4 passed to the fit
  // covers ids 0 to 3.
  const std::vector<Node2VecEdge> edges{{0, 1}, {1, 2}, {2, 0}, {2, 3}};
  seed_value(node2vec_fit(encoder, 4, edges, std::nullopt), "node2vec fit");
  auto unfitted = seed_value(node2vec_new(Node2VecConfig{}, "cpu"), "unfitted node2vec encoder");
  return {seed_value(node2vec_to_artifact_json(encoder), "node2vec text"),
          seed_value(node2vec_to_artifact_json(unfitted), "unfitted node2vec text")};
}

// Refits run only for settings whose work stays tiny.
bool small(const Node2VecConfig& c) {
  // Limits are inclusive and must hold together: dim 16 with walk_length 16 may refit, but dim 16
  // with walk_length 17 may not.
  return c.dim <= 16 && c.walk_length <= 16 && c.walks_per_node <= 8 && c.epochs <= 4 && c.negative_samples <= 8;
}

// Text that does not parse or does not build an encoder ends as Refused, an ordinary outcome; once
// an encoder exists, a failed encode, save or reload is reported as broken.
Outcome load_node2vec(std::string_view text, const std::filesystem::path& file, const std::filesystem::path& scratch) {
  auto record = read_node2vec_encoder_artifact(text);
  // Parse and build errors are folded into one Result, and the record is moved from only on the
  // success branch, so the other branch can still read its error.
  auto encoder = record ? node2vec_from_artifact(*std::move(record))
                        : Result<Node2VecEncoder, NeuralError>(std::unexpected(record.error()));
  // Runs before the Refused return, so the file loader is also compared on text that the text
  // reader turned down.
  auto checked = file_reads_as_text(load_node2vec_encoder_file(file.string()), encoder, text, true, "node2vec encoder");
  if (!checked) return checked;
  if (!encoder) return Verdict::Refused;
  // An encoder without embeddings skips this check, since having nothing to encode is no failure.
  if (!encoder->embeddings.empty() && !node2vec_encode(*encoder)) return broken("a loaded encoder does not encode");
  if (auto saved = save_node2vec_encoder_file(*encoder, scratch.string()); !saved) {
    return broken("a loaded encoder does not save: {}", saved.error().display());
  }
  auto again = load_node2vec_encoder_file(scratch.string());
  if (!again) return broken("a saved encoder does not load: {}", again.error().display());
  // Equality is judged on the written text, so only state that the writer emits is compared.
  if (*node2vec_to_artifact_json(*again) != *node2vec_to_artifact_json(*encoder)) {
    return broken("a saved encoder loads back different");
  }
  // Comes last because fitting changes the encoder, which the comparison above still needs as
  // loaded. The fit's result is dropped, so a refusal here does not count as broken.
  if (small(encoder->config) && encoder->backend.selected == "cpu") {
    (void)node2vec_fit(*encoder, 3, std::vector<Node2VecEdge>{{0, 1}, {1, 2}}, std::nullopt);
  }
  return Verdict::Loaded;
}

std::vector<std::string> table_seeds() {
  // Id 3 occurs twice, with targets 1.0 and 0.5, and the ids are unsorted, so training has to
  // handle repeats and order.
  const std::vector<std::uint64_t> ids{3, 1, 3, 7};
  const std::vector<float> targets{1.0f, -2.0f, 0.5f, 4.0f};
  std::vector<std::string> seeds;
  // One seed per fallback kind; parent cell 5 is not among the trained ids.
  for (ArtifactFallbackKind fallback : {ArtifactFallbackKind(GlobalMeanVector{}), ArtifactFallbackKind(ParentCell{5})}) {
    auto table = seed_value(embedding_table_train(2, ids, targets, 1.0, fallback, 4, "cpu"), "embedding table");
    seeds.push_back(seed_value(embedding_table_artifact_to_json(*embedding_table_artifact(table)), "table text"));
  }
  return seeds;
}

Outcome load_table(std::string_view text, const std::filesystem::path& file, const std::filesystem::path& scratch) {
  auto record = read_embedding_table_artifact(text);
  auto table = record ? embedding_table_from_artifact(*std::move(record))
                      : Result<EmbeddingTable, NeuralError>(std::unexpected(record.error()));
  auto checked = file_reads_as_text(load_embedding_table_file(file.string()), table, text, true, "embedding table");
  if (!checked) return checked;
  if (!table) return Verdict::Refused;
  // In the seed tables 3 has a row while 0 and the largest 64-bit value do not, so both the stored
  // row and the fallback must match the table's width.
  for (std::uint64_t id : {std::uint64_t{0}, std::uint64_t{3}, ~std::uint64_t{0}}) {
    if (embedding_row_with_fallback(*table, id).size() != table->metadata.dim) {
      return broken("an id received a vector of another width");
    }
  }
  if (auto saved = save_embedding_table_file(scratch.string(), *embedding_table_artifact(*table)); !saved) {
    return broken("a loaded table does not save: {}", saved.error().display());
  }
  auto again = load_embedding_table_file(scratch.string());
  if (!again) return broken("a saved table does not load: {}", again.error().display());
  // Rows and metadata are compared as values here, not through their written text.
  if (again->rows != table->rows || again->metadata != table->metadata) return broken("a saved table loads back different");
  return Verdict::Loaded;
}

}  // namespace

// Seed functions are listed uncalled, so building this list trains nothing.
std::vector<FuzzLoader> embedding_loaders() {
  return {{"node2vec_encoder", node2vec_seeds, load_node2vec}, {"embedding_table", table_seeds, load_table}};
}

}  // namespace velquarion::fuzz
