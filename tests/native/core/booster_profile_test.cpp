// The fit-profile report on standard error: printed exactly when VELQUARION_PROFILE_FIT is present
// (unset, set, set to the empty text), checked in child processes of this test binary.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "common/profile.h"
#include "core/booster/fit.h"

extern char** environ;

namespace velquarion {
namespace {

constexpr const char* kChildMarker = "VQ_BOOSTER_PROFILE_CHILD";

// Runs in the child: one regressor fit without iterations.
TEST(ProfileChild, RegressorFitWithoutIterations) {
  if (std::getenv(kChildMarker) == nullptr) GTEST_SKIP() << "runs only as a child of FitProfile";
  const Dataset data = matrix_from_values(3, 1, {0.0, 1.0, 2.0}).value();
  const std::vector<double> y = {1.0, 2.0, 3.0};
  TrainingConfig config = default_training_config();
  config.n_estimators = 0;
  ASSERT_TRUE(booster_fit_regressor(TrainingPlan{config, BackendSelection{"cpu", "cpu", {"cpu"}}}, data, y, std::nullopt)
                  .has_value());
}

// The child's standard error, with the profile variable absent, set to "1" or set to "".
std::string child_stderr(const char* profile_value) {
  std::vector<std::string> env;
  // The shard variables CTest gives this test stay out too: the child's filter leaves it one test,
  // which GoogleTest would skip in every shard but the first.
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    if (entry.rfind("VELQUARION_PROFILE_FIT=", 0) != 0 && entry.rfind("GTEST_TOTAL_SHARDS=", 0) != 0 &&
        entry.rfind("GTEST_SHARD_INDEX=", 0) != 0) {
      env.emplace_back(entry);
    }
  }
  env.push_back(std::string(kChildMarker) + "=1");
  if (profile_value != nullptr) env.push_back(std::string("VELQUARION_PROFILE_FIT=") + profile_value);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  char path[] = "/tmp/vq_profile_stderr_XXXXXX";
  const int fd = mkstemp(path);
  EXPECT_GE(fd, 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fd, 2);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  std::string self = "/proc/self/exe";
  std::string filter = "--gtest_filter=ProfileChild.*";
  char* argv[] = {self.data(), filter.data(), nullptr};
  pid_t pid = 0;
  EXPECT_EQ(posix_spawn(&pid, self.c_str(), &actions, nullptr, argv, envp.data()), 0);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  close(fd);
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  unlink(path);
  return text.str();
}

TEST(FitProfile, ReportAppearsExactlyWhenTheVariableIsPresent) {
  EXPECT_EQ(child_stderr(nullptr), "") << "unset: no report";
  for (const char* value : {"1", ""}) {
    const std::string report = child_stderr(value);
    ASSERT_EQ(report.rfind("velquarion_fit_profile label=booster_fit total_ms=", 0), 0u) << report;
    ASSERT_FALSE(report.empty());
    EXPECT_EQ(report.back(), '\n');
    EXPECT_EQ(std::count(report.begin(), report.end(), '\n'), 1);
    std::size_t at = 0;
    for (std::string_view stage : kFitStageNames) {
      const std::string piece = fmt::format(" {}_ms=", stage);
      const std::size_t found = report.find(piece, at);
      ASSERT_NE(found, std::string::npos) << stage << " in order in " << report;
      at = found + piece.size();
      if (stage != "context") {
        EXPECT_EQ(report.substr(at, 5), "0.000") << stage << ": never reached without trees";
      }
    }
  }
}

}  // namespace
}  // namespace velquarion
