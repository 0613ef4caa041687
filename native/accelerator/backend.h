// Compute backend names and selection: turns a caller's backend text into a BackendSelection,
// lists the backends this build can run, and holds the debug form of AcceleratorError. Every
// accelerated operation and every model that stores a backend uses this.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "common/errors.h"
#include "json/record.h"
#include "json/value.h"

namespace velquarion {

template <class T>
using AccelResult = Result<T, AcceleratorError>;

// The requested kind; the order fixes the index of the name tables.
enum class ComputeBackend { Auto, Cpu, Cuda, DirectMl, Rocm, Metal, WebGpu };

std::string_view compute_backend_name(ComputeBackend backend);

// What was asked for (canonical name), what runs, and the list it was chosen from.
struct BackendSelection {
  std::string requested;
  std::string selected;
  std::vector<std::string> available;

  friend bool operator==(const BackendSelection&, const BackendSelection&) = default;
};

// InvalidArgument("message"), the message in its debug form.
std::string accelerator_error_debug(const AcceleratorError& error);

// An absent name is Auto; names match after ASCII lower-casing, nothing trimmed.
AccelResult<ComputeBackend> parse_compute_backend(std::optional<std::string_view> name);

// "cpu", "metal", then "webgpu" when the one-time WebGPU probe found a device.
std::vector<std::string> available_compute_backends();

AccelResult<BackendSelection> resolve_compute_backend(std::optional<std::string_view> name);

// The resolution of an absent name; it cannot fail.
BackendSelection default_backend_selection();

// The resolution of "cpu" (requested and selected "cpu", this build's list); it cannot fail.
BackendSelection cpu_backend_selection();

// The selection as a JSON value for value trees: an object, so written with its keys in ascending
// order ("available", "requested", "selected").
JsonValue serialize_backend_selection(const BackendSelection& selection);

// The stored form, a field of many artifacts: {"requested":…,"selected":…,"available":[…]}, read
// from the object or the array form, all three keys required. Reading does not resolve it again.
template <>
struct JsonRecord<BackendSelection> {
  static constexpr std::string_view name = "BackendSelection";
  static constexpr bool long_arrays_in_sequence = true;
  static constexpr auto fields = std::tuple{
      json_field("requested", &BackendSelection::requested),
      json_field("selected", &BackendSelection::selected),
      json_field("available", &BackendSelection::available),
  };
};
VQ_JSON_EXTERN_RECORD(BackendSelection);

}  // namespace velquarion
