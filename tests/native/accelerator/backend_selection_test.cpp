// Backend names, the available list and resolution.
#include <optional>

#include "accelerator/backend.h"
#include "support.h"

namespace velquarion {
namespace {

constexpr const char* kAvailable = "available backends: cpu, metal, webgpu";

TEST(BackendSelection, TextsResolveToCanonicalNamesOrExactErrors) {
  struct Case {
    std::optional<std::string> text;
    std::string requested;  // empty when resolution fails
    std::string selected;
    std::string error;
  };
  const std::string unknown_suffix = "; expected auto, cpu, cuda, directml, rocm (or hip), metal, or webgpu";
  const Case cases[] = {
      {std::nullopt, "auto", "metal", ""},       // absent name is auto; metal precedes webgpu
      {"AUTO", "auto", "metal", ""},
      {"CPU", "cpu", "cpu", ""},
      {"Metal", "metal", "metal", ""},
      {"WebGPU", "webgpu", "webgpu", ""},        // the software device's probe succeeds
      {"Hip", "", "", std::string("requested compute backend \"rocm\" is not available in this build; ") + kAvailable},
      {"dml", "", "", std::string("requested compute backend \"directml\" is not available in this build; ") + kAvailable},
      {"cuda", "", "", std::string("requested compute backend \"cuda\" is not available in this build; ") + kAvailable},
      {"GPU", "", "", "unknown compute backend \"gpu\"" + unknown_suffix},
      {" cpu", "", "", "unknown compute backend \" cpu\"" + unknown_suffix},   // nothing is trimmed
      {"", "", "", "unknown compute backend \"\"" + unknown_suffix},
      {"CPU\t\n", "", "", "unknown compute backend \"cpu\\t\\n\"" + unknown_suffix},
      {std::string("a\x01\0", 3), "", "", "unknown compute backend \"a\\u{1}\\0\"" + unknown_suffix},
      {"M\xC3\x89TAL", "", "", "unknown compute backend \"m\xC3\x89tal\"" + unknown_suffix},  // only ASCII lower-cased
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.value_or("<absent>"));
    const auto result = resolve_compute_backend(c.text);
    if (c.requested.empty()) {
      EXPECT_EQ(testing::error_of(result), c.error);
      continue;
    }
    ASSERT_TRUE(result.has_value()) << result.error().message();
    EXPECT_EQ(result->requested, c.requested);
    EXPECT_EQ(result->selected, c.selected);
    EXPECT_EQ(result->available, (std::vector<std::string>{"cpu", "metal", "webgpu"}));
  }
}

TEST(BackendSelection, ParsingAcceptsEveryAliasAndDefaultIsAuto) {
  EXPECT_EQ(*parse_compute_backend("dml"), ComputeBackend::DirectMl);
  EXPECT_EQ(*parse_compute_backend("HIP"), ComputeBackend::Rocm);
  EXPECT_EQ(*parse_compute_backend(std::nullopt), ComputeBackend::Auto);
  EXPECT_EQ(compute_backend_name(ComputeBackend::Rocm), "rocm");
  EXPECT_EQ(default_backend_selection(), *resolve_compute_backend(std::nullopt));
}

TEST(BackendSelection, ErrorDebugFormQuotesTheMessage) {
  const auto error = accelerator_invalid("bad \"x\"");
  EXPECT_EQ(accelerator_error_debug(error), "InvalidArgument(\"bad \\\"x\\\"\")");
  EXPECT_EQ(error.display(), "bad \"x\"");
}

}  // namespace
}  // namespace velquarion
