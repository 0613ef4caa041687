// Hooks that exist only in the test build (compiled with VELQUARION_TEST_HOOKS): they make the
// software devices behave like a machine without a Metal device, a compiler that rejects a
// source, a machine without a WebGPU adapter or a failing read-back, and count what the devices
// create. The shipped library holds none of this.
#pragma once

#ifdef VELQUARION_TEST_HOOKS

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace velquarion::test_hooks {

// Metal.
void set_metal_device_present(bool present);
// Compiling the source named `source` fails with `description`; an empty name clears it.
void fail_metal_compile(std::string_view source, std::string description);
// 0 restores the default.
void set_metal_max_buffer_length(std::size_t bytes);
std::uint64_t metal_device_lookups();
std::uint64_t metal_buffers_created();

// WebGPU. Forgets the one-time shared device and availability cells; the next use initialises
// them again, with or without an adapter.
void reset_shared_webgpu_device(bool adapter_present);
void set_webgpu_adapter_present(bool present);
std::uint64_t webgpu_adapter_requests();
std::uint64_t webgpu_devices_created();

enum class MappingFailure { None, Error, Disconnected };
// After `successes` more mappings succeed, the next one fails as given (Error carries `text`).
void fail_webgpu_mapping(std::uint32_t successes, MappingFailure failure, std::string text = {});

}  // namespace velquarion::test_hooks

#endif
