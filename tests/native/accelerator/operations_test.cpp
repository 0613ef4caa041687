// Operation capabilities, operation selection, workload decisions and the dispatch report.
#include <array>
#include <limits>
#include <string>
#include <vector>

#include "accelerator/operations.h"
#include "support.h"

namespace velquarion {
namespace {

using Op = AcceleratorOperation;

TEST(OperationSelection, CapabilityTableComparesExactLowerCaseNames) {
  // The aliases "hip" and "dml" count as names here, and so do backends that this build cannot
  // resolve. The table tells what a backend implements, not what is available.
  for (const char* name : {"cpu", "metal", "webgpu", "cuda", "rocm", "hip", "directml", "dml"}) {
    EXPECT_TRUE(backend_implements_operation(name, Op::TanhMlpTraining)) << name;
  }
  // Neither upper case nor "auto" is translated, so a caller has to pass a resolved name. An
  // unknown name gives false rather than an error.
  for (const char* name : {"CPU", "auto", "", "gpu"}) EXPECT_FALSE(backend_implements_operation(name, Op::Dense)) << name;
  EXPECT_EQ(accelerator_operation_name(Op::CsrRowSoftmaxBackward), "csr_row_softmax_backward");
  EXPECT_EQ(accelerator_operation_name(Op::TanhMlpTraining), "tanh_mlp_training");
}

TEST(OperationSelection, SelectionsForOneOperationAndForSets) {
  // The cases hold spans, which do not own their elements, so this array and the one below must
  // outlive the table.
  const std::array<Op, 2> dense_norm{Op::Dense, Op::LayerNorm};
  struct Case {
    const char* name;
    std::optional<std::string> text;
    std::span<const Op> ops;
    // Picks the function under test. A row with single set must have at least one operation,
    // because ops.front() on an empty span is undefined.
    bool single;
    std::string requested, selected, error;
  };
  const std::array<Op, 1> dense{Op::Dense};
  // Text is matched without regard to case and aliases are made canonical, so "HIP" is reported as
  // "rocm". An absent text is recorded as "auto", and with the list cpu, metal, webgpu it selects
  // metal. An empty set of operations excludes no backend.
  const Case cases[] = {
      {"absent text, one op", std::nullopt, dense, true, "auto", "metal", ""},
      {"absent text, empty set", std::nullopt, {}, false, "auto", "metal", ""},
      {"cpu for a set", "cpu", dense_norm, false, "cpu", "cpu", ""},
      {"hip for one op", "HIP", dense, true, "", "",
       "requested compute backend \"rocm\" is not available in this build; available backends: cpu, metal, webgpu"},
      {"cuda for a set fails at resolution", "cuda", dense, false, "", "",
       "requested compute backend \"cuda\" is not available in this build; available backends: cpu, metal, webgpu"},
      {"unknown text", "tpu", dense_norm, false, "", "",
       "unknown compute backend \"tpu\"; expected auto, cpu, cuda, directml, rocm (or hip), metal, or webgpu"},
      {"webgpu for a set", "webgpu", dense_norm, false, "webgpu", "webgpu", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = c.single ? select_backend_for_operation(c.text, c.ops.front())
                                 : select_backend_for_operations(c.text, c.ops);
    // Error rows stop here, so their requested and selected fields are not read.
    if (!c.error.empty()) {
      EXPECT_EQ(testing::error_of(result), c.error);
      continue;
    }
    ASSERT_TRUE(result.has_value()) << result.error().message();
    EXPECT_EQ(result->requested, c.requested);
    EXPECT_EQ(result->selected, c.selected);
    // The selection keeps the list it was resolved against, which is what lets a stored record be
    // checked later without asking the build.
    EXPECT_EQ(result->available, available_compute_backends());
  }
}

// A stored selection is judged against its own list, so a file made where another list was
// available is read by what that list gives.
TEST(BackendRecord, OnlyWhatAResolutionOverItsOwnListWrites) {
  using List = std::vector<std::string>;
  const std::array<Op, 2> dense_pairs{Op::Dense, Op::PairScoring};
  struct Case {
    const char* why;
    // Written in field order: requested, selected, available.
    BackendSelection record;
    std::string fault;  // "" when a resolution writes the record
  };
  // A valid list holds "cpu", has no repeats and does not contain "auto". The requested word must
  // be a canonical backend name from that list, or "auto". "auto" selects the first entry other
  // than cpu, so {cpu, webgpu, metal} gives webgpu although this build's own choice is metal; it
  // falls back to cpu when nothing else is listed. The cuda row passes because only the record's
  // own list counts.
  const Case cases[] = {
      {"auto takes the first listed backend other than cpu", {"auto", "webgpu", {"cpu", "webgpu", "metal"}}, ""},
      {"auto over cpu alone", {"auto", "cpu", {"cpu"}}, ""},
      {"cpu needs no other entry", {"cpu", "cpu", {"cpu", "metal"}}, ""},
      {"a named backend from a list this build lacks", {"cuda", "cuda", {"cpu", "cuda"}}, ""},
      {"auto that is not the list's choice", {"auto", "cpu", {"cpu", "metal", "webgpu"}},
       "backend.selected \"cpu\" is not \"metal\", which requested \"auto\" selects among available "
       "[\"cpu\", \"metal\", \"webgpu\"]"},
      {"a named backend selecting another", {"metal", "cpu", {"cpu", "metal"}},
       "backend.selected \"cpu\" is not \"metal\", which requested \"metal\" selects among available "
       "[\"cpu\", \"metal\"]"},
      {"a word that is no backend", {"no-such-word", "cpu", {"cpu"}},
       "backend.requested \"no-such-word\" names no compute backend"},
      {"an alias, which a resolution writes canonically", {"hip", "rocm", {"cpu", "rocm"}},
       "backend.requested \"hip\" is not written as a resolution writes it (\"rocm\")"},
      {"a named backend its list lacks", {"webgpu", "webgpu", {"cpu", "metal"}},
       "backend.requested \"webgpu\" is not among available [\"cpu\", \"metal\"]"},
      {"auto in the list", {"auto", "metal", {"cpu", "auto", "metal"}},
       "backend.available [\"cpu\", \"auto\", \"metal\"] holds \"auto\", which is no backend name"},
      {"a repeated entry", {"cpu", "cpu", {"cpu", "metal", "cpu"}},
       "backend.available [\"cpu\", \"metal\", \"cpu\"] lists \"cpu\" twice"},
      {"no cpu, which every build lists", {"metal", "metal", {"metal"}},
       "backend.available [\"metal\"] does not list \"cpu\""},
      {"an empty list", {"cpu", "cpu", List{}}, "backend.available [] does not list \"cpu\""},
  };
  for (const Case& c : cases) {
    const auto fault = check_backend_record(c.record, dense_pairs);
    // A record without a fault compares as an empty text. The argument of describe becomes the
    // prefix of the field names, as in "backend.selected".
    EXPECT_EQ(fault ? fault->describe("backend") : "", c.fault) << c.why;
  }
  // Without operations only the record itself is judged, and this one follows from its list.
  EXPECT_FALSE(check_backend_record({"auto", "metal", {"cpu", "metal"}}, {}).has_value()) << "no operations";
  // Round trip: what a selection produces must pass the check, or records just written would be
  // refused on reading.
  EXPECT_FALSE(check_backend_record(*select_backend_for_operations(std::nullopt, dense_pairs), dense_pairs).has_value());
}

TEST(WorkloadDecision, ThresholdIsAtLeastAndCpuNeverAccelerates) {
  const auto metal = testing::selection_of("metal");
  // The size equals the threshold, which already counts as large enough.
  const auto at = accelerator_workload_decision(metal, Op::Dense, 16384, 16384);
  EXPECT_TRUE(at.accelerated);
  EXPECT_EQ(at.executed, "metal");
  EXPECT_EQ(at.fallback_reason, std::nullopt);

  // One below the threshold. The work moves to the CPU and the reason names both numbers, so a
  // report explains itself.
  const auto below = accelerator_workload_decision(metal, Op::PairScoring, 10, 11);
  EXPECT_FALSE(below.accelerated);
  EXPECT_EQ(below.executed, "cpu");
  EXPECT_EQ(below.operation, "pair_scoring");
  EXPECT_EQ(below.fallback_reason, "workload size 10 is below the accelerated dispatch threshold 11");

  // Size 0 is below the threshold of 10, yet no reason is given: the CPU was the selected backend,
  // so nothing fell back. A reason appears only when an accelerated backend was selected and then
  // not used.
  const auto cpu = accelerator_workload_decision(testing::selection_of("cpu"), Op::Dense, 0, 10);
  EXPECT_FALSE(cpu.accelerated);
  EXPECT_EQ(cpu.executed, "cpu");
  EXPECT_EQ(cpu.fallback_reason, std::nullopt);
}

TEST(WorkloadDecision, CompactJsonTexts) {
  const auto metal = testing::selection_of("metal");
  // The texts are compared whole, so the order of the keys, the absence of spaces and integer
  // sizes are all part of the format. A missing reason is written as null and the key is kept.
  EXPECT_EQ(write_workload_decision_json(accelerator_workload_decision(metal, Op::Dense, 20000, 16384)),
            R"({"requested":"metal","selected":"metal","executed":"metal","operation":"dense","workload_size":20000,)"
            R"("minimum_accelerated_size":16384,"accelerated":true,"fallback_reason":null})");
  // Shows the three names apart: "auto" was requested, metal was selected, and the CPU executes
  // because 3 is below 16384.
  const auto automatic = *select_backend_for_operation(std::nullopt, Op::CsrDiffusion);
  EXPECT_EQ(write_workload_decision_json(accelerator_workload_decision(automatic, Op::CsrDiffusion, 3, 16384)),
            R"({"requested":"auto","selected":"metal","executed":"cpu","operation":"csr_diffusion","workload_size":3,)"
            R"("minimum_accelerated_size":16384,"accelerated":false,)"
            R"("fallback_reason":"workload size 3 is below the accelerated dispatch threshold 16384"})");
}

TEST(DispatchReport, CompactJsonTexts) {
  // Values in field order. Whole doubles keep their fraction in the text, so 12 is written as
  // 12.0, while len is an integer.
  DispatchReport report{"auto", "metal", "vector_add_f32", 4, 12.0, 12.0, 0.125, true};
  EXPECT_EQ(write_dispatch_report_json(report),
            R"({"requested":"auto","selected":"metal","operation":"vector_add_f32","len":4,"checksum":12.0,)"
            R"("expected_checksum":12.0,"elapsed_ms":0.125,"accelerated":true})");
  // JSON has no NaN, so the writer puts null in its place to keep the text parsable.
  report.elapsed_ms = std::numeric_limits<double>::quiet_NaN();
  EXPECT_NE(write_dispatch_report_json(report).find(R"("elapsed_ms":null,)"), std::string::npos);
  // "CPU" is recorded as "cpu", and a length of 0 is raised to 1, whose checksum is 0.
  const auto cpu = *vector_add_dispatch("CPU", 0);
  // The elapsed time differs from run to run, so only the text before and after it is compared.
  EXPECT_TRUE(write_dispatch_report_json(cpu).starts_with(
      R"({"requested":"cpu","selected":"cpu","operation":"vector_add_f32","len":1,"checksum":0.0,)"
      R"("expected_checksum":0.0,"elapsed_ms":)"))
      << write_dispatch_report_json(cpu);
  EXPECT_TRUE(write_dispatch_report_json(cpu).ends_with(R"(,"accelerated":false})"));
}

TEST(DispatchReport, ChecksumsOnEveryBackend) {
  struct Case {
    // len is what the call asks for and reported is what the report must state; they differ only
    // for 0.
    std::uint64_t len, reported;
    double checksum;
  };
  // The checksum is len × (len - 1): 4 × 3 = 12 and 4096 × 4095 = 16,773,120. These values are
  // below 2²⁴ and so exact even in float, which allows the exact comparison on every backend.
  const Case cases[] = {{0, 1, 0.0}, {1, 1, 0.0}, {4, 4, 12.0}, {4096, 4096, 16773120.0}};
  for (const auto& name : testing::all_backends()) {
    for (const auto& c : cases) {
      SCOPED_TRACE(name + " " + std::to_string(c.len));
      const auto report = vector_add_dispatch(name, c.len);
      ASSERT_TRUE(report.has_value()) << report.error().message();
      EXPECT_EQ(report->requested, name);
      EXPECT_EQ(report->selected, name);
      EXPECT_EQ(report->operation, "vector_add_f32");
      EXPECT_EQ(report->len, c.reported);
      EXPECT_EQ(report->checksum, c.checksum);
      EXPECT_EQ(report->expected_checksum, c.checksum);
      EXPECT_GE(report->elapsed_ms, 0.0);
      // Whatever the length, a direct dispatch runs on the named backend; no workload threshold
      // moves small lengths to the CPU here.
      EXPECT_EQ(report->accelerated, name != "cpu");
    }
  }
  // The largest length is exact on the GPU path too.
  const auto largest = vector_add_dispatch("webgpu", kMaxDispatchLength);
  ASSERT_TRUE(largest.has_value()) << largest.error().message();
  EXPECT_EQ(largest->checksum, largest->expected_checksum);
}

TEST(DispatchReport, RefusalsAndTheLengthBound) {
  // The length is valid, so the backend is the only thing to refuse.
  EXPECT_EQ(testing::error_of(vector_add_dispatch("rocm", 4)),
            "requested compute backend \"rocm\" is not available in this build; available backends: cpu, metal, webgpu");
  // One element past the maximum, which the test above accepts, so the two together fix the bound
  // as inclusive.
  EXPECT_EQ(testing::error_of(vector_add_dispatch(std::nullopt, kMaxDispatchLength + 1)),
            "dispatch length 4194241 exceeds the maximum of 4194240 elements");
  // A length that would wrap to a small 32-bit count is refused, not truncated.
  EXPECT_EQ(testing::error_of(vector_add_dispatch("metal", (std::uint64_t{1} << 32) + 4)),
            "dispatch length 4294967300 exceeds the maximum of 4194240 elements");
  // The bound holds for the CPU as well, and the largest 64-bit value is printed in full instead
  // of wrapping.
  EXPECT_EQ(testing::error_of(vector_add_dispatch("cpu", ~std::uint64_t{0})),
            "dispatch length 18446744073709551615 exceeds the maximum of 4194240 elements");
}

}  // namespace
}  // namespace velquarion
