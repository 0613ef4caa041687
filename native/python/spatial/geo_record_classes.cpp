// The classes of geo_record_classes.h: constructors with their order of checks, the weights'
// graph queries, and the manifest's folds, hash and JSON text.
#include "python/spatial/geo_record_classes.h"

#include <tuple>

#include "geo_core/geo_json.h"
#include "python/errors_to_pyerr.h"
#include "python/gil.h"
#include "python/record_json_members.h"
#include "spatial_econ/spatial_weights_builder.h"

namespace velquarion::python {

using Indices = std::vector<std::uint64_t>;

// The definition is a function-local static: it is built on the first call, C++ guarantees that
// this happens once even with several threads, and later calls return the same object. The other
// classes here follow this pattern.
const ClassDefinition& CoordinateMatrixClass::definition() {
  static const ClassDefinition definition = define_class<CoordinateMatrixClass>(
      constructor<"(x, y, crs=None, id_col=None)">([](std::vector<double> x, std::vector<double> y,
                                                       std::optional<std::string> crs,
                                                       std::optional<std::string> id_col) {
        // Runs with the lock held, unlike the weights constructors below, which release it for
        // their work.
        return coordinate_matrix_new(std::move(x), std::move(y), std::move(crs), std::move(id_col));
      }),
      method<"len">([](const CoordinateMatrix& self) -> std::uint64_t { return self.size(); }),
      record_to_json_member<CoordinateMatrixClass, &coordinate_matrix_to_json>(),
      record_from_json_member<CoordinateMatrixClass, &coordinate_matrix_from_json>());
  return definition;
}

const ClassDefinition& GeoSpatialWeightsClass::definition() {
  static const ClassDefinition definition = define_class<GeoSpatialWeightsClass>(
      constructor<"(n_nodes, indptr, indices, data, node_ids=None, row_normalized=False)">(
          [](std::uint64_t n_nodes, Indices indptr, Indices indices, std::vector<double> data,
             std::optional<std::vector<std::string>> node_ids, bool row_normalized) {
            // The CSR arrays are moved into the validation, so they are consumed even when it
            // fails. As an example of the layout, n_nodes 3 with indptr [0, 1, 1, 2] gives nodes 0
            // and 2 one stored entry each and node 1 none.
            return without_gil([&] {
              return spatial_weights_validate(n_nodes, std::move(indptr), std::move(indices), std::move(data),
                                              std::move(node_ids), row_normalized);
            });
          }),
      static_method<"from_edges", "(n_nodes, edges, symmetric=False)">(
          [](std::uint64_t n_nodes, std::vector<WeightedEdge> edges,
             bool symmetric) -> std::expected<ClassObject<GeoSpatialWeightsClass>, GeoCoreError> {
            // SpatialWeights is the native type behind two Python classes, so the result is
            // wrapped to say which one the caller receives. The wrapping happens after the lock is
            // taken back.
            return ClassObject<GeoSpatialWeightsClass>{
                VQ_TRY(without_gil([&] { return spatial_weights_from_edges(n_nodes, edges, symmetric); }))};
          }),
      method<"row_normalize">([](const SpatialWeights& self) -> std::expected<ClassObject<GeoSpatialWeightsClass>, GeoCoreError> {
        // Builds a new GeoSpatialWeights and leaves self as it was, so references to the old
        // weights keep their values.
        return ClassObject<GeoSpatialWeightsClass>{VQ_TRY(without_gil([&] { return spatial_weights_row_normalize(self); }))};
      }),
      method<"is_symmetric", "(tolerance)">([](const SpatialWeights& self, double tolerance) {
        // Reads self without the lock. That relies on instances never changing after construction;
        // adding a mutating member would introduce a data race in these queries.
        return without_gil([&] { return spatial_weights_is_symmetric(self, tolerance); });
      }),
      method<"isolated_nodes">(
          [](const SpatialWeights& self) { return without_gil([&] { return spatial_weights_isolated_nodes(self); }); }),
      record_to_json_member<GeoSpatialWeightsClass, &spatial_weights_to_json>(),
      record_from_json_member<GeoSpatialWeightsClass, &spatial_weights_from_json>());
  return definition;
}

const ClassDefinition& SpatialWeightsClass::definition() {
  static const ClassDefinition definition = define_class<SpatialWeightsClass>(
      constructor<"(n_rows, n_cols, rows, cols, values, row_standardize=True)">(
          [](std::uint64_t n_rows, std::uint64_t n_cols, Indices rows, Indices cols, std::vector<double> values,
             bool row_standardize) {
            // The three arrays are parallel: rows [0, 2], cols [1, 0] and values [0.5, 1.0]
            // describe 0.5 at (0, 1) and 1.0 at (2, 0). Standardizing is on unless the caller
            // turns it off.
            return without_gil([&] { return build_spatial_weights(n_rows, n_cols, rows, cols, values, row_standardize); });
          }),
      getter<"n_rows">([](const SpatialWeights& self) { return self.n_nodes; }),
      method<"isolated_rows">(
          [](const SpatialWeights& self) { return without_gil([&] { return spatial_weights_isolated_nodes(self); }); }));
  return definition;
}

const ClassDefinition& SplitManifestClass::definition() {
  // No constructor is registered here, so Python code cannot assemble a manifest from loose
  // fields.
  static const ClassDefinition definition = define_class<SplitManifestClass>(
      method<"hash">([](const SplitManifest& self) { return without_gil([&] { return split_manifest_hash(self); }); }),
      record_to_json_member<SplitManifestClass, &split_manifest_to_json>(),
      method<"folds">([](const SplitManifest& self) {
        // The explicit result type gives the interrupt check inside the loop a way to leave with
        // an error.
        return without_gil([&]() -> GeoResult<std::vector<std::tuple<std::string, Indices, Indices>>> {
          std::vector<std::tuple<std::string, Indices, Indices>> folds;
          folds.reserve(self.folds.size());
          for (const SplitFold& f : self.folds) {
            // Checked once per fold, because copying long index lists can take a while. On an
            // interrupt the folds gathered so far are discarded and no partial list is returned.
            VQ_TRY_VOID(check_interrupt());
            // The id and both index lists are copied, since self is const; whatever the caller
            // does to the returned lists cannot reach the manifest.
            folds.emplace_back(f.fold_id, f.train_indices, f.test_indices);
          }
          return folds;
        });
      }),
      record_from_json_member<SplitManifestClass, &split_manifest_from_json>());
  return definition;
}

}  // namespace velquarion::python
