// Backend names, the available list and resolution.
#include <optional>

#include "accelerator/backend.h"
#include "json/json.h"
#include "support.h"

namespace velquarion {
namespace {

// Shared tail of the "not available" messages. The order of the names is part of the expected text
// and matches the list a successful resolution reports.
constexpr const char* kAvailable = "available backends: cpu, metal, webgpu";

// Each row feeds one text to the resolver and expects either the full selection or the exact
// message. The requested name is the canonical spelling, which may be "auto"; the selected one is
// a concrete backend.
TEST(BackendSelection, TextsResolveToCanonicalNamesOrExactErrors) {
  struct Case {
    // Optional, so that a name that was not given can be told apart from one that was.
    std::optional<std::string> text;
    std::string requested;  // empty when resolution fails
    std::string selected;
    std::string error;
  };
  // Lists the names the parser knows, not those this build can run: cuda appears here and is still
  // refused as unavailable.
  const std::string unknown_suffix = "; expected auto, cpu, cuda, directml, rocm (or hip), metal, or webgpu";
  // Two failures are kept apart. A known name without a backend in this build is reported by its
  // canonical name, so "Hip" becomes "rocm"; an unknown one is echoed lower-cased and escaped. The
  // text holding a zero byte needs its explicit length of 3, as it would otherwise end at that
  // byte.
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
      // A failed result holds no selection, so the checks below must not be reached.
      continue;
    }
    ASSERT_TRUE(result.has_value()) << result.error().message();
    EXPECT_EQ(result->requested, c.requested);
    EXPECT_EQ(result->selected, c.selected);
    // The list does not depend on the request: asking for "cpu" reports the same three backends as
    // asking for nothing.
    EXPECT_EQ(result->available, (std::vector<std::string>{"cpu", "metal", "webgpu"}));
  }
}

// Parsing only maps a text to an enum value and ignores availability. "dml" and "HIP" therefore
// succeed here although resolving them fails in this build.
TEST(BackendSelection, ParsingAcceptsEveryAliasAndDefaultIsAuto) {
  EXPECT_EQ(*parse_compute_backend("dml"), ComputeBackend::DirectMl);
  EXPECT_EQ(*parse_compute_backend("HIP"), ComputeBackend::Rocm);
  EXPECT_EQ(*parse_compute_backend(std::nullopt), ComputeBackend::Auto);
  EXPECT_EQ(compute_backend_name(ComputeBackend::Rocm), "rocm");
  // Compares the whole selection, so the default cannot drift from what an absent name resolves
  // to.
  EXPECT_EQ(default_backend_selection(), *resolve_compute_backend(std::nullopt));
}

// The debug form puts the error kind in front and escapes the inner quotes, whereas the display
// form is the bare message.
TEST(BackendSelection, ErrorDebugFormQuotesTheMessage) {
  const auto error = accelerator_invalid("bad \"x\"");
  EXPECT_EQ(accelerator_error_debug(error), "InvalidArgument(\"bad \\\"x\\\"\")");
  EXPECT_EQ(error.display(), "bad \"x\"");
}

TEST(BackendSelectionJson, StoredFormRoundTripsThroughObjectAndArrayForms) {
  const BackendSelection selection = *resolve_compute_backend(std::nullopt);
  const std::string stored = R"({"requested":"auto","selected":"metal","available":["cpu","metal","webgpu"]})";
  // Direct writing keeps the order requested, selected, available, unlike the value tree further
  // down, which sorts its keys.
  EXPECT_EQ(write_json(selection), stored);
  EXPECT_EQ(*read_json<BackendSelection>(stored), selection);
  // The array form carries no keys, so position alone decides which field a value fills; it
  // follows the order of the stored object.
  EXPECT_EQ(*read_json<BackendSelection>(R"(["auto","metal",["cpu","metal","webgpu"]])"), selection);
  // Unknown keys are skipped; a stored selection is not resolved again.
  const auto foreign = read_json<BackendSelection>(R"({"extra":1,"available":["rocm"],"selected":"rocm","requested":"hip"})");
  // The reader also takes the keys in any order. "hip" stays as written instead of becoming
  // "rocm", so code that loads a selection may meet names the resolver would never return.
  ASSERT_TRUE(foreign.has_value());
  EXPECT_EQ(foreign->selected, "rocm");
  EXPECT_EQ(foreign->requested, "hip");
  // The value-tree form keeps its keys in ascending order.
  JsonValue tree = JsonValue::object();
  tree.set("backend", serialize_backend_selection(selection));
  EXPECT_EQ(write_json(tree),
            R"({"backend":{"available":["cpu","metal","webgpu"],"requested":"auto","selected":"metal"}})");
  // Closes the round trip for the tree form, whose different key order must not matter when
  // reading.
  EXPECT_EQ(*from_json_value<BackendSelection>(serialize_backend_selection(selection)), selection);
}

TEST(BackendSelectionJson, RefusalsNameTheRecord) {
  struct Case {
    const char* text;
    const char* message;
  };
  // Faults of the record as a whole name the struct or the missing field, while a wrong type
  // inside a field names only the type expected there.
  const Case cases[] = {
      {R"({"requested":"cpu","selected":"cpu"})", "missing field `available`"},
      {R"(["cpu","cpu"])", "invalid length 2, expected struct BackendSelection with 3 elements"},
      {"3", "invalid type: integer `3`, expected struct BackendSelection"},
      {R"({"requested":1,"selected":"cpu","available":[]})", "invalid type: integer `1`, expected a string"},
  };
  for (const auto& c : cases) {
    const auto result = read_json<BackendSelection>(c.text);
    // Fatal, because the error can be read only when the parse has failed.
    ASSERT_FALSE(result.has_value()) << c.text;
    EXPECT_EQ(result.error().message(), c.message) << c.text;
  }
}

}  // namespace
}  // namespace velquarion
