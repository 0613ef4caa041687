// The envelope checks of the standalone artifacts, the stored-backend check of the neural artifacts
// that keep a backend selection, and the two file procedures of every neural artifact, written once over the record type: a save
// writes the indented text through the JSON layer's atomic writer (a temporary sibling renamed over
// the target, so a failed save leaves the old file) after refusing a record that holds a number it
// would write as null; a load reads the whole file as UTF-8 text and parses it, Io for the file, Json for the text.
#pragma once

#include <algorithm>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <cstdint>

#include "accelerator/backend.h"
#include "accelerator/operations.h"
#include "common/errors.h"
#include "common/interrupt.h"
#include "core/artifacts/readable.h"
#include "json/json.h"
#include "json/text_file.h"

namespace velquarion {

// A copy of a loss curve for the record a write makes, a million values between looks for a stop:
// the curve is as long as the fit's epochs, which nothing bounds.
inline Result<std::vector<float>, NeuralError> loss_curve_copy(std::span<const float> curve) {
  constexpr std::size_t kValuesPerLook = std::size_t{1} << 20;
  std::vector<float> copy;
  copy.reserve(curve.size());
  for (std::size_t begin = 0; begin < curve.size(); begin += kValuesPerLook) {
    VQ_TRY_VOID(check_interrupt());
    const auto part = curve.subspan(begin, std::min(kValuesPerLook, curve.size() - begin));
    copy.insert(copy.end(), part.begin(), part.end());
  }
  return copy;
}

// The outer envelope of a standalone artifact: the type text compared exactly (tested first),
// then the version against 1.
inline Result<void, NeuralError> standalone_artifact_check(std::string_view artifact_type,
                                                           std::uint32_t artifact_version, std::string_view expected) {
  if (artifact_type != expected) {
    return std::unexpected(NeuralError::make(NeuralError::Kind::InvalidArgument, "unexpected artifact type: {}", artifact_type));
  }
  if (artifact_version != 1) {
    return std::unexpected(
        NeuralError::make(NeuralError::Kind::InvalidArgument, "unsupported artifact version: {}", artifact_version));
  }
  return {};
}

// Whether a stored selection names a backend with link-prediction pair scoring; availability is
// not asked.
inline Result<void, NeuralError> check_link_scoring_backend(const BackendSelection& backend) {
  for (std::string_view name : {"cpu", "hip", "dml", "cuda", "rocm", "metal", "webgpu", "directml"}) {
    if (backend.selected == name) return {};
  }
  return std::unexpected(NeuralError::make(NeuralError::Kind::InvalidArgument,
                                           "backend {} does not implement link-prediction pair scoring", backend.selected));
}

// A stored backend selection, at `record` in its file ("config.backend"), must be one the
// constructor's resolution for `operations` could have written: refused naming the member that
// disagrees.
inline Result<void, NeuralError> check_stored_backend_record(const BackendSelection& selection,
                                                             std::span<const AcceleratorOperation> operations,
                                                             std::string_view record) {
  if (auto fault = check_backend_record(selection, operations)) {
    return std::unexpected(NeuralError::make(NeuralError::Kind::InvalidArgument, "{}", fault->describe(record)));
  }
  return {};
}

// A reader failure is the Json kind, a file failure the Io kind.
inline NeuralError neural_json_failure(const JsonError& error) {
  if (error.interrupted()) return Interrupted{};
  const auto kind = error.kind() == JsonError::Kind::Data ? NeuralError::Kind::Json : NeuralError::Kind::Io;
  return NeuralError(kind, error.display());
}

// A record whose text would not read back (a non-finite number written as null) is refused as
// the Json kind, naming where the value stands.
template <class Record>
Result<void, NeuralError> save_artifact_file(const std::string& path, const Record& record) {
  if (auto problem = find_unreadable_value(record)) {
    return std::unexpected(NeuralError(NeuralError::Kind::Json, describe_unreadable(*problem, JsonRecord<Record>::name)));
  }
  auto written = write_json_file(path, record, JsonStyle::Pretty);
  if (!written && written.error().interrupted()) return std::unexpected(Interrupted{});
  if (!written) return std::unexpected(NeuralError(NeuralError::Kind::Io, written.error().display()));
  return {};
}

// One record parsed from text followed only by whitespace.
template <class Record>
Result<Record, NeuralError> read_artifact_record(std::string_view text) {
  auto record = read_json<Record>(text);
  if (!record) return std::unexpected(neural_json_failure(record.error()));
  return *std::move(record);
}

// The whole file is read first, so bytes that are not UTF-8 anywhere in it are the Io kind.
template <class Record>
Result<Record, NeuralError> load_artifact_record(const std::string& path) {
  auto text = read_text_file(path);
  if (!text) return std::unexpected(NeuralError(NeuralError::Kind::Io, std::move(text).error()));
  return read_artifact_record<Record>(*text);
}

}  // namespace velquarion
