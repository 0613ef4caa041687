// The choice among a kernel's forms: what runs and what may be chosen, not which form is faster
// (that is the clock's, and every form gives the same bits). CI runs these once more under
// VELQUARION_CPU=avx2 and =generic, where the first runnable form is taken untimed.
#include <array>
#include <cstdlib>
#include <string_view>

#include <gtest/gtest.h>

#include "common/kernel_choice.h"

namespace velquarion {
namespace {

TEST(KernelChoice, OnlyRunnableFormsRunAndOneOfThemIsChosen) {
  struct Case {
    const char* why;
    std::array<KernelForm, 3> forms;
    std::size_t first_runnable;
  };
  const Case cases[] = {
      {"the widest form missing", {{{"wide", false}, {"narrow", true}, {"plain", true}}}, 1},
      {"a form between two missing", {{{"wide", true}, {"narrow", false}, {"plain", true}}}, 0},
      {"only the plain form", {{{"wide", false}, {"narrow", false}, {"plain", true}}}, 2},
  };
  for (const Case& c : cases) {
    std::array<int, 3> runs{};
    const std::size_t chosen = fastest_form(std::span<const KernelForm>(c.forms), [&](std::size_t i) { ++runs[i]; });
    ASSERT_LT(chosen, c.forms.size()) << c.why;
    EXPECT_TRUE(c.forms[chosen].runnable) << c.why;
    for (std::size_t i = 0; i < c.forms.size(); ++i) {
      // A named path takes its widest form without timing any; otherwise every runnable form runs
      // every round, and no other form ever runs.
      const int expected = vector_path_named() || !c.forms[i].runnable ? 0 : kKernelChoiceRounds;
      EXPECT_EQ(runs[i], expected) << c.why << ", form " << i;
    }
    if (vector_path_named()) {
      EXPECT_EQ(chosen, c.first_runnable) << c.why;
    }
  }
}

TEST(KernelChoice, VectorPathNamesAreTheThreeForcedPaths) {
  const char* named = std::getenv("VELQUARION_CPU");
  const std::string_view path = named ? named : "";
  EXPECT_EQ(vector_path_named(), path == "avx512" || path == "avx2" || path == "generic");
}

}  // namespace
}  // namespace velquarion
