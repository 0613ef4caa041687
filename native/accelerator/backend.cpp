// Backend names, the available list and resolution.
#include "accelerator/backend.h"

#include <array>
#include <utility>

#include "accelerator/webgpu_backend.h"
#include "common/text.h"

namespace velquarion {
namespace {

// Turns backend text into a selection in two steps: the text is matched against a table of
// accepted names, then the resulting kind is checked against the list of backends that can run.
// Aliases vanish in the first step, because everything after it uses the canonical name from
// compute_backend_name. The default and CPU selections take the same path and treat an error as a
// broken invariant, while other callers get the error back.
struct AcceptedName {
  std::string_view text;
  ComputeBackend backend;
};

constexpr std::array<AcceptedName, 9> kAcceptedNames{{
    {"auto", ComputeBackend::Auto},
    {"cpu", ComputeBackend::Cpu},
    {"cuda", ComputeBackend::Cuda},
    {"directml", ComputeBackend::DirectMl},
    {"dml", ComputeBackend::DirectMl},
    {"rocm", ComputeBackend::Rocm},
    {"hip", ComputeBackend::Rocm},
    {"metal", ComputeBackend::Metal},
    {"webgpu", ComputeBackend::WebGpu},
}};

std::string join_names(const std::vector<std::string>& names) {
  std::string out;
  for (const auto& name : names) {
    if (!out.empty()) out += ", ";
    out += name;
  }
  return out;
}

}  // namespace

// Each spelling returned here must also be in kAcceptedNames and match the entries of
// available_compute_backends, since resolution compares the texts. A value outside the enum passes
// the switch and reaches the fault.
std::string_view compute_backend_name(ComputeBackend backend) {
  switch (backend) {
    case ComputeBackend::Auto: return "auto";
    case ComputeBackend::Cpu: return "cpu";
    case ComputeBackend::Cuda: return "cuda";
    case ComputeBackend::DirectMl: return "directml";
    case ComputeBackend::Rocm: return "rocm";
    case ComputeBackend::Metal: return "metal";
    case ComputeBackend::WebGpu: return "webgpu";
  }
  fault("unknown compute backend variant {}", static_cast<int>(backend));
}

std::string accelerator_error_debug(const AcceleratorError& error) {
  return fmt::format("{}({})", error.kind_name(), debug_quote(error.message()));
}

AccelResult<ComputeBackend> parse_compute_backend(std::optional<std::string_view> name) {
  // Only an absent name becomes "auto"; a name that is present but empty matches no entry and
  // gives the error. The message quotes the lower-cased text, so "TPU" is reported as "tpu".
  const std::string lowered = ascii_lowercase(name.value_or("auto"));
  for (const auto& accepted : kAcceptedNames) {
    if (accepted.text == lowered) return accepted.backend;
  }
  return std::unexpected(accelerator_invalid(
      "unknown compute backend {}; expected auto, cpu, cuda, directml, rocm (or hip), metal, or webgpu",
      debug_quote(lowered)));
}

std::vector<std::string> available_compute_backends() {
  // The order is a preference: Auto takes the first entry that is not "cpu", so putting another
  // name ahead of "metal" would change what Auto selects.
  std::vector<std::string> list{"cpu", "metal"};
  if (webgpu_available()) list.emplace_back("webgpu");
  return list;
}

AccelResult<BackendSelection> resolve_compute_backend(std::optional<std::string_view> name) {
  const ComputeBackend backend = VQ_TRY(parse_compute_backend(name));
  std::vector<std::string> available = available_compute_backends();
  const std::string canonical(compute_backend_name(backend));
  std::string selected;
  switch (backend) {
    case ComputeBackend::Auto:
      // The CPU is the fallback, kept when the list holds no other entry.
      selected = "cpu";
      for (const auto& entry : available) {
        if (entry != "cpu") {
          selected = entry;
          break;
        }
      }
      break;
    case ComputeBackend::Cpu:
      selected = "cpu";
      break;
    // An explicit request is never replaced by another backend. "hip" becomes "rocm", which the
    // list does not hold, so the caller gets an error naming the available ones; "webgpu" passes
    // only when the probe added it.
    default: {
      bool listed = false;
      for (const auto& entry : available) listed = listed || entry == canonical;
      if (!listed) {
        return std::unexpected(
            accelerator_invalid("requested compute backend {} is not available in this build; available backends: {}",
                                debug_quote(canonical), join_names(available)));
      }
      selected = canonical;
    }
  }
  // The requested name stays apart from the selected one, so a request for Auto records "auto"
  // beside the backend that was picked.
  return BackendSelection{canonical, std::move(selected), std::move(available)};
}

JsonValue serialize_backend_selection(const BackendSelection& selection) {
  JsonValue::Array available;
  for (const auto& name : selection.available) available.emplace_back(name);
  JsonValue value = JsonValue::object();
  value.set("requested", selection.requested);
  value.set("selected", selection.selected);
  value.set("available", std::move(available));
  return value;
}

BackendSelection default_backend_selection() {
  auto selection = resolve_compute_backend(std::nullopt);
  // An absent name parses as Auto, whose case has no error path, so this fault can be reached only
  // if the table or that case changes.
  if (!selection) fault("CPU backend is always available: {}", accelerator_error_debug(selection.error()));
  return std::move(selection).value();
}

BackendSelection cpu_backend_selection() {
  // The Cpu case does not consult the list, so it cannot fail. Unlike the default selection, this
  // one records "cpu" as the requested name too.
  auto selection = resolve_compute_backend(std::string_view("cpu"));
  VQ_ASSERT(selection.has_value(), "CPU backend is always available");
  return std::move(selection).value();
}

VQ_JSON_INSTANTIATE_RECORD(BackendSelection);

}  // namespace velquarion
