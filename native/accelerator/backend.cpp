// Backend names, the available list and resolution.
#include "accelerator/backend.h"

#include <algorithm>
#include <array>
#include <utility>

#include "accelerator/webgpu_backend.h"
#include "common/text.h"

namespace velquarion {
namespace {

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
  const std::string lowered = ascii_lowercase(name.value_or("auto"));
  for (const auto& accepted : kAcceptedNames) {
    if (accepted.text == lowered) return accepted.backend;
  }
  return std::unexpected(accelerator_invalid(
      "unknown compute backend {}; expected auto, cpu, cuda, directml, rocm (or hip), metal, or webgpu",
      debug_quote(lowered)));
}

std::vector<std::string> available_compute_backends() {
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
  if (!selection) fault("CPU backend is always available: {}", accelerator_error_debug(selection.error()));
  return std::move(selection).value();
}

BackendSelection cpu_backend_selection() {
  auto selection = resolve_compute_backend(std::string_view("cpu"));
  VQ_ASSERT(selection.has_value(), "CPU backend is always available");
  return std::move(selection).value();
}

JsonStatus JsonRecord<BackendSelection>::after_read(BackendSelection& selection) {
  auto refuse = [](std::string message) { return std::unexpected(JsonError::custom(std::move(message))); };
  constexpr std::array<std::string_view, 3> runnable{"cpu", "metal", "webgpu"};
  auto is_runnable = [&](std::string_view name) { return std::ranges::find(runnable, name) != runnable.end(); };
  for (std::size_t i = 0; i < selection.available.size(); ++i) {
    const std::string& entry = selection.available[i];
    if (!is_runnable(entry)) return refuse(fmt::format("available backend {} is unknown", debug_quote(entry)));
    if (std::ranges::find(selection.available.begin(), selection.available.begin() + static_cast<std::ptrdiff_t>(i),
                          entry) != selection.available.begin() + static_cast<std::ptrdiff_t>(i)) {
      return refuse(fmt::format("available backend {} is listed twice", debug_quote(entry)));
    }
  }
  const auto requested = std::ranges::find_if(
      kAcceptedNames, [&](const AcceptedName& a) { return compute_backend_name(a.backend) == selection.requested; });
  if (requested == kAcceptedNames.end()) {
    return refuse(fmt::format("requested backend {} is unknown", debug_quote(selection.requested)));
  }
  if (std::ranges::find(selection.available, selection.selected) == selection.available.end()) {
    return refuse(fmt::format("selected backend {} is not among the available backends", debug_quote(selection.selected)));
  }
  // "auto" selects among the listed backends those that run the model's operations.
  if (requested->backend != ComputeBackend::Auto && selection.selected != selection.requested) {
    return refuse(fmt::format("selected backend {} is not what requested {} selects", debug_quote(selection.selected),
                              debug_quote(selection.requested)));
  }
  return {};
}

VQ_JSON_INSTANTIATE_RECORD(BackendSelection);

}  // namespace velquarion
