// The spatial regression model file: every kind round-trips byte for byte, the pretty layout, the
// kind's two forms, the default backend, the array forms, the four validation checks in order, and a
// failed save that keeps the earlier file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "spatial_econ/estimators.h"
#include "spatial_econ/model_artifact.h"

namespace velquarion {
namespace {

using F = std::vector<double>;

// Fits small models on a ring of 30 nodes and takes them through saving, loading and validation.
// The helpers write a text to a temporary file and return the load error, or an empty string on
// success, so a test can edit saved text and state the outcome in one line. The validation test
// changes fields in memory instead, one fault at a time, to show which check answers. Fitted
// models are used because the reports inside them must agree with each other.
SpatialWeights ring(std::uint64_t n) {
  std::vector<std::uint64_t> rows, cols;
  for (std::uint64_t i = 0; i < n; ++i) {
    rows.insert(rows.end(), {i, i});
    // Both neighbours wrap around the ends. Adding n before subtracting 1 keeps the unsigned value
    // from going below zero: for i = 0 and n = 30 it gives 29.
    cols.insert(cols.end(), {(i + 1) % n, (i + n - 1) % n});
  }
  return *build_spatial_weights(n, n, rows, cols, F(rows.size(), 1.0), true);
}

// The data come from fixed formulas, so a kind gives the same model on each call. The last sine
// term of y is not in the design, which leaves residuals that are not zero.
SpatialRegressionModel fitted(SpatialModelKind kind) {
  const SpatialWeights w = ring(30);
  DenseRows x;
  F y;
  for (int i = 0; i < 30; ++i) {
    const double a = std::sin(2.1 * i * i + 0.3), b = std::cos(1.7 * i * i * i);
    x.push_back({a, b});
    y.push_back(1.0 + a - 0.5 * b + 0.3 * std::sin(7.3 * i));
  }
  auto model = fit_spatial_regression(kind, x, y, w, std::nullopt);
  if (!model) ADD_FAILURE() << model.error().display();
  return *model;
}

// The process id keeps test programs running at the same time apart; within one process the same
// name gives the same path.
std::filesystem::path temp_file(std::string_view name) {
  return std::filesystem::temp_directory_path() / fmt::format("vq_spatial_{}_{}", ::getpid(), name);
}

// Binary mode matters for the byte comparisons, since text mode may translate line ends on some
// platforms.
std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The stream is a temporary, so it is flushed and closed at the end of the statement and the file
// can be read right after. Earlier content is replaced.
void spit(const std::filesystem::path& p, std::string_view text) { std::ofstream(p, std::ios::binary) << text; }

std::string load_message(std::string_view text) {
  const auto path = temp_file("load.json");
  spit(path, text);
  auto loaded = load_spatial_regression_model(path.string());
  std::filesystem::remove(path);
  return loaded ? std::string() : loaded.error().display();
}

// Replaces the first occurrence of `from` in the saved text of `model`.
std::string edited(const SpatialRegressionModel& model, std::string_view from, std::string_view to) {
  std::string text = spatial_regression_model_text(model);
  const auto at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  // If the searched text is absent, the expectation above has already failed and the text is
  // returned unedited, so replace is not called with a bad position.
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

TEST(SpatialModelFile, EveryKindRoundTripsByteForByte) {
  const auto path = temp_file("model.json");
  for (auto kind : {SpatialModelKind::Ols, SpatialModelKind::SpatialLag, SpatialModelKind::SpatialError,
                    SpatialModelKind::SpatialDurbin, SpatialModelKind::SpatialTwoStageLeastSquares}) {
    SCOPED_TRACE(spatial_model_kind_name(kind));
    const SpatialRegressionModel model = fitted(kind);
    ASSERT_TRUE(save_spatial_regression_model(model, path.string()));
    const std::string first = slurp(path);
    auto loaded = load_spatial_regression_model(path.string());
    ASSERT_TRUE(loaded) << loaded.error().display();
    // Equal values alone would not show a change in layout or number format, so the loaded model
    // is saved again and the bytes are compared too.
    EXPECT_EQ(*loaded, model);
    ASSERT_TRUE(save_spatial_regression_model(*loaded, path.string()));
    EXPECT_EQ(slurp(path), first);
    // The file ends at the closing brace, with no newline after it.
    EXPECT_EQ(first.back(), '}');
    // Searching backwards from position 0 can match only at the start, so this tests the prefix:
    // kind is the first key, indented by two spaces.
    EXPECT_EQ(first.rfind("{\n  \"kind\": \"", 0), 0u);
    EXPECT_NE(first.find("\n    \"residual_morans_i\": "), std::string::npos);
    EXPECT_NE(first.find("\n    \"selected\": \"cpu\""), std::string::npos);
    EXPECT_NE(first.find("\"isolated_rows\": []"), std::string::npos);
    // A parameter that this kind lacks is still written, as null or as an empty list, so the set
    // of keys does not depend on the kind.
    if (kind == SpatialModelKind::SpatialError) {
      EXPECT_NE(first.find("\"rho\": null"), std::string::npos);
      EXPECT_NE(first.find("\"durbin_coefficients\": []"), std::string::npos);
    }
    if (kind == SpatialModelKind::SpatialLag) { EXPECT_NE(first.find("\n      "), std::string::npos); }  // effect list items
  }
  std::filesystem::remove(path);
}

TEST(SpatialModelFile, ReadingForms) {
  const SpatialRegressionModel lag = fitted(SpatialModelKind::SpatialLag);
  // The kind may be a plain string or an object with the name as its key and null as its value.
  EXPECT_EQ(load_message(edited(lag, "\"SpatialLag\"", "{\"SpatialLag\": null}")), "");
  // Names are matched with their exact case.
  EXPECT_EQ(load_message(edited(lag, "\"SpatialLag\"", "\"spatiallag\"")).rfind("serialization error: ", 0), 0u);
  EXPECT_NE(load_message(edited(lag, "\"SpatialLag\"", "\"Lag\"")).find("SpatialTwoStageLeastSquares"), std::string::npos);
  // No backend key: the CPU selection.
  std::string text = spatial_regression_model_text(lag);
  // The two-space indent finds the top-level key. Backend is the last one, so cutting here and
  // adding a brace gives a complete document without it.
  const auto at = text.find(",\n  \"backend\"");
  const auto path = temp_file("nobackend.json");
  spit(path, text.substr(0, at) + "\n}  \n");
  auto loaded = load_spatial_regression_model(path.string());
  ASSERT_TRUE(loaded) << loaded.error().display();
  EXPECT_EQ(loaded->backend.requested, "cpu");
  EXPECT_EQ(loaded->backend.selected, "cpu");
  // A null backend is not the same as an absent one: only the absent key takes the default.
  spit(path, text.substr(0, at) + ",\n  \"backend\": null\n}");
  EXPECT_TRUE(load_spatial_regression_model(path.string()).error().display().starts_with("serialization error: "));
  // Spaces and line ends after the document were accepted above, but other text is refused.
  spit(path, text + " x");
  EXPECT_TRUE(load_spatial_regression_model(path.string()).error().display().starts_with("serialization error: "));
  // Array forms: nine values take the default backend; eight fail; eleven fail.
  const std::string diag = spatial_diagnostics_to_json(lag.diagnostics);
  // The values follow the field order: kind, intercept, coefficients, durbin_coefficients, rho,
  // lambda, fitted values, residuals, diagnostics, and then the optional backend.
  auto array_of = [&](int values) {
    std::string s = fmt::format("[\"SpatialLag\", {}, {}, [], {}, null, {}, {}, {}", write_json(lag.intercept),
                                write_json(lag.coefficients), write_json(*lag.rho), write_json(lag.fitted_values),
                                write_json(lag.residuals), diag);
    if (values >= 10) s += ", " + write_json(lag.backend);
    if (values == 11) s += ", 1";
    // The diagnostics are the last object at this point, so cutting at the last comma, space and
    // brace removes exactly the ninth value.
    if (values == 8) s = s.substr(0, s.rfind(", {"));
    return s + "]";
  };
  EXPECT_EQ(load_message(array_of(9)), "");
  // The message speaks of 10 elements, the full count, although nine are enough.
  EXPECT_NE(load_message(array_of(8)).find("struct SpatialRegressionModel with 10 elements"), std::string::npos);
  EXPECT_TRUE(load_message(array_of(11)).starts_with("serialization error: "));
  // A count must be written as an integer; 30.0 is refused even though its value is whole.
  EXPECT_TRUE(load_message(edited(lag, "\"n_samples\": 30", "\"n_samples\": 30.0")).starts_with("serialization error: "));
  // Unknown keys are skipped, whereas a known key given twice is an error, as the next check
  // shows.
  EXPECT_EQ(load_message(edited(lag, "\"n_samples\": 30", "\"n_samples\": 30, \"extra\": [1]")), "");
  EXPECT_TRUE(load_message(edited(lag, "\"n_samples\": 30", "\"n_samples\": 30, \"n_samples\": 30")).starts_with("serialization error: "));
  // Unlike backend, this list has no default: it must be present even when empty, and the error
  // names it.
  EXPECT_TRUE(load_message(edited(lag, "\"durbin_coefficients\": [],", "")).find("durbin_coefficients") != std::string::npos);
  EXPECT_TRUE(load_message("{").starts_with("serialization error: "));
  EXPECT_TRUE(load_spatial_regression_model("/nonexistent/dir/model.json").error().display().starts_with("io error: "));
  std::filesystem::remove(path);
}

TEST(SpatialModelFile, ValidationChecksInOrder) {
  const SpatialRegressionModel lag = fitted(SpatialModelKind::SpatialLag);
  const SpatialRegressionModel ols = fitted(SpatialModelKind::Ols);
  const SpatialRegressionModel durbin = fitted(SpatialModelKind::SpatialDurbin);
  const SpatialRegressionModel two_stage = fitted(SpatialModelKind::SpatialTwoStageLeastSquares);
  const std::string numeric = "serialized spatial regression model contains invalid numeric state";
  const auto dims = [](std::string_view field) {
    return fmt::format("serialized spatial regression model has inconsistent dimensions (`{}`)", field);
  };
  const std::string kind =
      "serialized spatial regression model kind does not match its parameters (`kind`, `rho`, `lambda`, "
      "`durbin_coefficients`)";
  const auto diag = [](std::string_view field) {
    return fmt::format("serialized spatial regression model has inconsistent diagnostics (`{}`)", field);
  };
  // The model is taken by value, so each change starts from the untouched fit and cannot affect
  // later cases.
  auto with = [](SpatialRegressionModel m, auto change) {
    change(m);
    auto r = validate_spatial_regression_model(m);
    return r ? std::string() : r.error().display();
  };
  // Two faults at once show the order: the empty coefficients are reported by the numeric check
  // before the missing fitted values are seen.
  EXPECT_EQ(with(lag, [](auto& m) { m.coefficients.clear(); m.fitted_values.clear(); }), numeric);
  EXPECT_EQ(with(lag, [](auto& m) { m.fitted_values.clear(); }), dims("fitted_values"));
  EXPECT_EQ(with(lag, [](auto& m) { m.rho.reset(); }), kind);
  EXPECT_EQ(with(ols, [](auto& m) { m.rho = 0.1; }), kind);
  // One of two coefficients left is a length mismatch, but an empty list, in the next case, means
  // that the kind lacks its parameter and gets the kind message.
  EXPECT_EQ(with(durbin, [](auto& m) { m.durbin_coefficients.pop_back(); }), dims("durbin_coefficients` and `coefficients"));
  EXPECT_EQ(with(durbin, [](auto& m) { m.durbin_coefficients.clear(); }), kind);
  // The two-stage kind carries no likelihood, so even a finite value here is inconsistent.
  EXPECT_EQ(with(two_stage, [](auto& m) { m.diagnostics.log_likelihood = -1.0; }),
            diag("diagnostics.log_likelihood`, `aic` and `bic` of the `kind"));
  // The stored copy of rho must match to the last bit; the nearest larger double is already
  // refused.
  EXPECT_EQ(with(lag, [](auto& m) { *m.diagnostics.rho = std::nextafter(*m.rho, 2.0); }), diag("diagnostics.rho` and `rho"));
  EXPECT_EQ(with(lag, [](auto& m) { m.diagnostics.total_effects.reset(); }), diag("diagnostics.total_effects"));
  EXPECT_EQ(with(lag, [](auto& m) { m.diagnostics.sigma2 = -1.0; }), diag("diagnostics.sigma2"));
  // Negative zero counts as zero: it is the variance of residuals that are all zero.
  EXPECT_EQ(with(lag, [](auto& m) { m.residuals.assign(m.residuals.size(), 0.0); m.diagnostics.sigma2 = -0.0; }), "");
  // The reports derived from other saved fields agree with them, each to its last bit but the BIC's
  // ln n, which may round otherwise elsewhere.
  EXPECT_EQ(with(lag, [](auto& m) { *m.diagnostics.aic = std::nextafter(*m.diagnostics.aic, 0.0); }),
            diag("diagnostics.aic` and `diagnostics.log_likelihood"));
  // The BIC has a small tolerance: 1e-9 is too far off, while one step to the neighbouring double,
  // in the next case, passes.
  EXPECT_EQ(with(durbin, [](auto& m) { *m.diagnostics.bic += 1e-9; }), diag("diagnostics.bic` and `diagnostics.log_likelihood"));
  EXPECT_EQ(with(ols, [](auto& m) { *m.diagnostics.bic = std::nextafter(*m.diagnostics.bic, 0.0); }), "");
  // Flipping the sign leaves the square as it was, so sigma2 still agrees with the residuals;
  // adding 1e-9, in the next case, changes the sum and is found.
  EXPECT_EQ(with(two_stage, [](auto& m) { m.residuals[29] = -m.residuals[29]; }), "");
  EXPECT_EQ(with(two_stage, [](auto& m) { m.residuals[29] += 1e-9; }), diag("diagnostics.sigma2` and `residuals"));
  // Doubling one indirect effect breaks its agreement with the total effects, which were left
  // alone.
  EXPECT_EQ(with(durbin, [](auto& m) { (*m.diagnostics.indirect_effects)[1] *= 2.0; }),
            diag("diagnostics.indirect_effects` and `diagnostics.total_effects"));
  // With 30 samples the valid rows are 0 to 29, so 29 is the last one accepted and 30 the first
  // refused.
  EXPECT_EQ(with(lag, [](auto& m) { m.diagnostics.isolated_rows = {29}; }), "");
  EXPECT_EQ(with(lag, [](auto& m) { m.diagnostics.isolated_rows = {30}; }),
            diag("diagnostics.isolated_rows` and `diagnostics.n_samples"));
}

TEST(SpatialModelFile, FailedSaveKeepsTheEarlierFile) {
  const auto path = temp_file("keep.json");
  const SpatialRegressionModel lag = fitted(SpatialModelKind::SpatialLag);
  ASSERT_TRUE(save_spatial_regression_model(lag, path.string()));
  const std::string before = slurp(path);
  SpatialRegressionModel broken = lag;
  // NaN fails the numeric check, so the save must stop before the existing file is touched.
  broken.intercept = NAN;
  EXPECT_EQ(save_spatial_regression_model(broken, path.string()).error().display(),
            "serialized spatial regression model contains invalid numeric state");
  EXPECT_EQ(slurp(path), before);
  // A directory that does not exist gives an io error, which separates a bad path from a bad
  // model.
  EXPECT_TRUE(save_spatial_regression_model(lag, "/nonexistent/dir/model.json").error().display().starts_with("io error: "));
  std::filesystem::remove(path);
}

}  // namespace
}  // namespace velquarion
