// `NeuralEmbeddingFeatures` (see embedding_features_class.h). Ids and targets are contiguous 1-D
// arrays, each copied once; a fit trains a new table aside and installs it only on success.
#include "python/graph_embeddings/embedding_features_class.h"

#include <algorithm>
#include <cmath>
#include <span>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "common/memory.h"
#include "common/pool.h"
#include "neural/trainer/embedding_table_train.h"
#include "python/errors_to_pyerr.h"
#include "python/function.h"
#include "python/gil.h"
#include "python/graph_embeddings/graph_arguments.h"
#include "python/numpy.h"

namespace velquarion::python {

// Turns arrays of ids and targets into an embedding table held by a Python object, then lays out
// one feature row per requested id from that table. Arguments are checked and copied while the GIL
// is held; training, row lookup and file work then run without it on the copied data and the
// object's native state. The object starts without a table, and the calls that read rows or export
// them fail until a fit or a load has supplied one. Rows pass through one flat buffer before being
// split into the nested vectors handed back to Python.
std::expected<ArtifactFallbackKind, PyErr> parse_fallback_kind(std::string_view fallback,
                                                               std::optional<std::uint8_t> parent_resolution) {
  // Names must match exactly. For this and the zero vector a given `parent_resolution` is ignored,
  // not refused.
  if (fallback == "global_mean_vector") return GlobalMeanVector{};
  if (fallback == "zero_vector") return ZeroVector{};
  if (fallback == "parent_cell") {
    // Tests whether a resolution was given, not its value, so 0 is accepted.
    if (!parent_resolution) {
      return std::unexpected(value_error_from_static_text("parent_resolution is required for parent_cell"));
    }
    return ParentCell{*parent_resolution};
  }
  return std::unexpected(
      value_error_from_static_text("fallback must be one of zero_vector, global_mean_vector, parent_cell"));
}

std::string_view fallback_kind_name(const ArtifactFallbackKind& fallback) {
  static constexpr std::string_view names[] = {"zero_vector", "global_mean_vector", "parent_cell"};
  // The variant's index picks the name, so `names` must follow the order of the alternatives in
  // `ArtifactFallbackKind`. Reordering or adding an alternative without changing this array gives
  // a wrong name or reads past its end.
  return names[fallback.index()];
}

// Millions of rows take seconds to lay out: a look for a stop between blocks of them.
Result<std::vector<std::vector<float>>, NeuralError> embedding_rows_of(const EmbeddingTable& table,
                                                                       std::span<const std::uint64_t> ids) {
  // The width comes from the table itself. Each row looked up must have this length, because the
  // copy below uses the row's own length and a longer one would run into the next slot.
  const std::size_t dim = table.zero.size();
  std::vector<float> flat(ids.size() * dim);
  // Chunks can run in parallel without locks because row i writes just its own slot. With dim 3,
  // row 2 fills elements 6 to 8 of `flat`.
  parallel_for_chunks(ids.size(), 4096, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      const std::span<const float> row = embedding_row_with_fallback(table, ids[i]);
      std::copy(row.begin(), row.end(), flat.begin() + static_cast<std::ptrdiff_t>(i * dim));
    }
  });
  // The chunk callback returns nothing, so a stop is turned into an error here, before the split
  // begins.
  VQ_TRY_VOID(check_interrupt());
  std::vector<std::vector<float>> rows(ids.size());
  // A row is as long as the embeddings are wide: looked for by time.
  PacedLook look;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    VQ_TRY_VOID(look());
    const auto start = flat.begin() + static_cast<std::ptrdiff_t>(i * dim);
    // `flat` is still alive while the rows fill, so each value exists twice for a time.
    // `check_rows_fit` counts two floats per value for this reason.
    rows[i].assign(start, start + static_cast<std::ptrdiff_t>(dim));
  }
  return rows;
}

namespace {

// A 1-D array argument refused with one downcast message naming the array kind, whatever is wrong
// with it (another object, element type or number of dimensions).
template <class T>
struct VectorArray : ArrayView<T, 1> {
  using ArrayView<T, 1>::ArrayView;
};

}  // namespace

// A specialization has to sit in a namespace enclosing its primary template, which is why the
// unnamed namespace is closed before it and reopened after. `VectorArray` is a type of its own so
// that this conversion is chosen for it.
template <class T>
struct FromPython<VectorArray<T>> {
  static Converted<VectorArray<T>> convert(PyObject* object) {
    auto info = numpy_detail::extract_array(object, element_type_of<T>(), 1);
    if (!info) {
      PyErr error = std::move(info).error();
      // An exact TypeError is replaced by the downcast message; any other exception reaches the
      // caller unchanged.
      if (!error.is_exactly(ExceptionKind::TypeError)) return std::unexpected(std::move(error));
      return std::unexpected(downcast_type_error(object, "PyArray<T, D>"));
    }
    return VectorArray<T>(std::move(*info));
  }
};

namespace {

using State = NeuralEmbeddingFeaturesState;
using Ids = VectorArray<std::uint64_t>;
using Targets = VectorArray<double>;
using RowsResult = std::expected<std::vector<std::vector<float>>, PyErr>;

// The copy lets the lookup run without the GIL and without touching the caller's array. A layout
// that `row_major` refuses is returned as the error.
std::expected<std::vector<std::uint64_t>, PyErr> copied_ids(const Ids& ids) {
  auto values = VQ_TRY(ids.row_major());
  return std::vector<std::uint64_t>(values.begin(), values.end());
}

// Owns its values, so training reads no Python memory once the GIL is released.
struct TrainingData {
  std::vector<std::uint64_t> ids;
  std::vector<float> targets;
};

// Both arrays' layouts are checked (ids first) before either is copied.
std::expected<TrainingData, PyErr> training_data(const Ids& ids, const Targets& target) {
  auto id_values = VQ_TRY(ids.row_major());
  auto target_values = VQ_TRY(target.row_major());
  TrainingData data{std::vector<std::uint64_t>(id_values.begin(), id_values.end()), {}};
  data.targets.resize(target_values.size());
  // Targets arrive as doubles but train as floats, which keep about seven significant digits.
  std::transform(target_values.begin(), target_values.end(), data.targets.begin(),
                 [](double value) { return static_cast<float>(value); });
  return data;
}

Result<EmbeddingTable, NeuralError> train_table(const State& self, const TrainingData& data) {
  // A negative seed wraps to its unsigned 64-bit value: -1 becomes 18446744073709551615. No seed
  // stays absent and is not turned into 0.
  const auto seed = self.random_state ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(*self.random_state))
                                      : std::nullopt;
  return embedding_table_train(self.dim, data.ids, data.targets, self.support_prior_strength, self.fallback, seed,
                               self.backend);
}

// One row of `dim` floats per id, as the native rows and then as the caller's lists: a count that
// could never be held is refused before anything is trained or laid out.
std::expected<void, PyErr> check_rows_fit(std::size_t ids, std::uint64_t dim) {
  using Wide = unsigned __int128;
  ByteEstimate bytes;
  // The product is taken in 128 bits because it can pass 64: 2^32 ids with dim 2^32 would wrap to
  // 0 and seem to fit. For 1000 ids with dim 8, the native floats count as 8000 × 8 = 64000 bytes,
  // with the Python floats and the per-row overhead on top.
  bytes.add(static_cast<Wide>(ids) * dim, 2 * sizeof(float) + kPythonFloatBytes)
      .add(ids, sizeof(std::vector<float>) + kHeapBlockBytes + python_tuple_bytes(0) + sizeof(void*));
  if (bytes.fits()) return {};
  return std::unexpected(neural_invalid_argument_to_pyerr(
      fmt::format("ids of {} rows give embeddings of {} × {} values whose result needs {} bytes, more than memory holds",
                  ids, ids, dim, bytes.total())));
}

// Lends a pointer to the object's own table without copying it. Each caller passes its own
// message, so the error names the method that was called too early.
std::expected<const EmbeddingTable*, PyErr> held_table(const State& self, std::string_view message) {
  if (!self.table) return std::unexpected(runtime_error_from_static_text(message));
  return &*self.table;
}

}  // namespace

const ClassDefinition& NeuralEmbeddingFeaturesClass::definition() {
  // Built on the first call and kept for the rest of the program, so the returned reference stays
  // valid.
  static const ClassDefinition definition = define_class<NeuralEmbeddingFeaturesClass>(
      constructor<"(dim, fallback=\"global_mean_vector\", random_state=None, parent_resolution=None, "
                  "support_prior_strength=1.0, backend=\"cpu\")">(
          [](std::uint64_t dim, std::string fallback, std::optional<std::int64_t> random_state,
             std::optional<std::uint8_t> parent_resolution, double support_prior_strength,
             std::string backend) -> std::expected<State, PyErr> {
            if (dim == 0) return std::unexpected(value_error_from_static_text("dim must be positive"));
            // Written as a negated comparison so that NaN is refused too; infinity passes it and
            // is caught by `isfinite`.
            if (!(support_prior_strength > 0.0) || !std::isfinite(support_prior_strength)) {
              return std::unexpected(
                  value_error_from_static_text("support_prior_strength must be positive and finite"));
            }
            ArtifactFallbackKind kind = VQ_TRY(parse_fallback_kind(fallback, parent_resolution));
            // `parent_resolution` is kept as given even when `kind` does not use it: "zero_vector"
            // with 5 still reports 5 from the getter. The backend text is stored unchecked and is
            // first used in training.
            return State{dim, kind, random_state, parent_resolution, support_prior_strength, std::move(backend), {}};
          }),
      method<"fit", "(ids, target)">([](State& self, Ids ids, Targets target) -> std::expected<void, PyErr> {
        const TrainingData data = VQ_TRY(training_data(ids, target));
        // A failed training returns before the assignment, so an earlier table stays in place.
        self.table = VQ_TRY(to_py_result(without_gil([&] { return train_table(self, data); })));
        return {};
      }),
      method<"fit_transform", "(ids, target)">([](State& self, Ids ids, Targets target) -> RowsResult {
        const TrainingData data = VQ_TRY(training_data(ids, target));
        // Done before training, so an impossible result costs no training time. `fit` has no such
        // check because it returns no rows.
        VQ_TRY_VOID(check_rows_fit(data.ids.size(), self.dim));
        auto [table, rows] = VQ_TRY(to_py_result(without_gil(
            [&]() -> Result<std::pair<EmbeddingTable, std::vector<std::vector<float>>>, NeuralError> {
              EmbeddingTable trained = VQ_TRY(train_table(self, data));
              // Looks up the ids as passed, so a repeated id gets a row at each of its positions.
              auto looked_up = VQ_TRY(embedding_rows_of(trained, data.ids));
              return std::pair{std::move(trained), std::move(looked_up)};
            })));
        // Reached once both training and lookup have succeeded; a stop during the lookup also
        // leaves the earlier table installed.
        self.table = std::move(table);
        // `rows` is a structured binding, which a plain return would copy, so the move is spelled
        // out.
        return std::move(rows);
      }),
      method<"transform", "(ids)">([](const State& self, Ids ids) -> RowsResult {
        const EmbeddingTable* table = VQ_TRY(held_table(self, "transform called before fit or load"));
        const std::vector<std::uint64_t> values = VQ_TRY(copied_ids(ids));
        VQ_TRY_VOID(check_rows_fit(values.size(), self.dim));
        return to_py_result(without_gil([&] { return embedding_rows_of(*table, values); }));
      }),
      method<"export", "(path)">([](const State& self, TextPath path) -> std::expected<void, PyErr> {
        const EmbeddingTable* table = VQ_TRY(held_table(self, "export called before fit or load"));
        return to_py_result(without_gil([&]() -> Result<void, NeuralError> {
          // The artifact is built from a copy of the rows, leaving the held table intact. Of the
          // settings, just `dim` and the fallback are passed on.
          const auto artifact =
              VQ_TRY(embedding_table_to_artifact(self.dim, VQ_TRY(paced_copy(std::span(table->rows))), self.fallback));
          return save_embedding_table_file(path.path, artifact);
        }));
      }),
      class_method<"from_artifact", "(path)">(
          [](TextPath path) -> std::expected<ClassObject<NeuralEmbeddingFeaturesClass>, PyErr> {
            EmbeddingTable table = VQ_TRY(to_py_result(without_gil([&] { return load_embedding_table_file(path.path); })));
            // Copied out before `table` is moved into the new state, so `parent` points into this
            // local copy and stays valid.
            const ArtifactFallbackKind fallback = table.metadata.fallback;
            const auto* parent = std::get_if<ParentCell>(&fallback);
            return ClassObject<NeuralEmbeddingFeaturesClass>{
                State{table.metadata.dim, fallback, std::nullopt,
                      parent ? std::optional<std::uint8_t>(parent->parent_resolution) : std::nullopt, 1.0, "cpu",
                      std::move(table)}};
          }),
      getter<"dim">([](const State& self) { return self.dim; }),
      getter<"fallback">([](const State& self) { return fallback_kind_name(self.fallback); }),
      getter<"random_state">([](const State& self) { return self.random_state; }),
      getter<"parent_resolution">([](const State& self) { return self.parent_resolution; }),
      getter<"support_prior_strength">([](const State& self) { return self.support_prior_strength; }),
      getter<"is_fitted">([](const State& self) { return self.table.has_value(); }),
      method<"artifact_rows">(
          [](const State& self) -> std::expected<std::vector<std::pair<std::uint64_t, std::vector<float>>>, PyErr> {
            const EmbeddingTable* table = VQ_TRY(held_table(self, "artifact_rows called before fit or load"));
            return to_py_result(without_gil([&]() -> Result<std::vector<std::pair<std::uint64_t, std::vector<float>>>, NeuralError> {
              std::vector<std::pair<std::uint64_t, std::vector<float>>> rows;
              rows.reserve(table->rows.size());
              for (const EmbeddingRow& row : table->rows) {
                // Looks for a stop at rows 0, 4096, 8192 and so on; when stopped, the partial list
                // is dropped and the error returned.
                if (rows.size() % 4096 == 0) VQ_TRY_VOID(check_interrupt());
                rows.emplace_back(row.id, row.values);
              }
              return rows;
            }));
          }));
  return definition;
}

}  // namespace velquarion::python
