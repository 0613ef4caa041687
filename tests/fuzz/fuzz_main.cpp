// The loader fuzz driver: feeds every reader of outside input mutants of valid artifacts and
// fails on a fault, a stray exception, a hang, or a loaded value that breaks its contract (under
// the sanitizer build, also on any memory or undefined-behaviour report, which ends the process).
// Run by `make test-sanitize` with a fixed seed and time budget; `make fuzz` runs longer.
//
//   fuzz_loaders [--seed N] [--seconds S | --iterations N] [--start K] [--loader NAME]...
//                [--jobs N] [--hang-seconds S] [--list]
//
// Loaders run on `--jobs` threads (the processors online by default); `--seconds` is the run's
// whole budget, shared by the loaders that run one after another on a thread.
// Input k of a loader depends only on the seed, the loader and k, so `--loader NAME --start K
// --iterations 1` replays it; the input being tried is always on disk in the working directory.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <tbb/global_control.h>

#include "common/error.h"
#include "common/pool.h"
#include "fuzz/loaders.h"
#include "fuzz/mutator.h"

namespace velquarion::fuzz {
namespace {

// Every family's entries; a family adds its function here.
std::vector<FuzzLoader> all_loaders() {
  std::vector<FuzzLoader> loaders;
  for (auto family : {booster_loaders, forecasting_loaders, sequence_loaders, geo_core_loaders, spatial_econ_loaders, prob_loaders,
                      graphsage_loaders, deep_loaders, geo_st_loaders, neural_loaders,
                      embedding_loaders, market_loaders,
                      graph_transformer_loaders, standalone_loaders}) {
    for (FuzzLoader& loader : family()) loaders.push_back(loader);
  }
  return loaders;
}

struct Options {
  std::uint64_t seed = 1;
  std::optional<double> seconds;  // the whole run's
  std::uint64_t iterations = 200;  // per loader, without --seconds
  std::uint64_t start = 0;
  std::vector<std::string> names;
  double hang_seconds = 120;
  std::size_t jobs = processors_online();
  bool list = false;
};

[[noreturn]] void usage(const std::string& problem) {
  fmt::print(stderr, "fuzz_loaders: {}\nusage: fuzz_loaders [--seed N] [--seconds S | --iterations N] [--start K] "
             "[--loader NAME]... [--jobs N] [--hang-seconds S] [--list]\n", problem);
  std::exit(2);
}

Options parse_options(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string flag = argv[i];
    if (flag == "--list") {
      options.list = true;
      continue;
    }
    if (i + 1 >= argc) usage(fmt::format("{} needs a value", flag));
    const std::string value = argv[++i];
    try {
      if (flag == "--seed") options.seed = std::stoull(value);
      else if (flag == "--seconds") options.seconds = std::stod(value);
      else if (flag == "--iterations") options.iterations = std::stoull(value);
      else if (flag == "--start") options.start = std::stoull(value);
      else if (flag == "--loader") options.names.push_back(value);
      else if (flag == "--hang-seconds") options.hang_seconds = std::stod(value);
      else if (flag == "--jobs") options.jobs = std::stoull(value);
      else usage(fmt::format("unknown option {}", flag));
    } catch (const std::exception&) {
      usage(fmt::format("{} takes a number, not {}", flag, value));
    }
  }
  return options;
}

std::uint64_t splitmix(std::uint64_t x) {
  x += 0x9e3779b97f4a7c15ULL;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
  return x ^ (x >> 31);
}

// The input one loader is trying, for the watchdog's report.
class Progress {
 public:
  void set(std::string what) {
    std::lock_guard lock(mutex_);
    what_ = std::move(what);
    ++ticks_;
  }
  void finish() { finished_ = true; }
  bool finished() const { return finished_.load(); }
  std::uint64_t ticks() const { return ticks_.load(); }
  std::string what() {
    std::lock_guard lock(mutex_);
    return what_;
  }

 private:
  std::mutex mutex_;
  std::string what_;
  std::atomic<std::uint64_t> ticks_{0};
  std::atomic<bool> finished_{false};
};

// Ends the process when one input runs longer than `limit`: a hang is a failure too.
class Watchdog {
 public:
  Watchdog(const std::vector<std::unique_ptr<Progress>>& progress, double limit)
      : thread_([this, &progress, limit] { watch(progress, limit); }) {}
  ~Watchdog() {
    done_ = true;
    thread_.join();
  }

 private:
  void watch(const std::vector<std::unique_ptr<Progress>>& progress, double limit) {
    std::vector<std::uint64_t> seen(progress.size(), 0);
    std::vector<std::chrono::steady_clock::time_point> since(progress.size(), std::chrono::steady_clock::now());
    while (!done_) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      const auto now = std::chrono::steady_clock::now();
      for (std::size_t i = 0; i < progress.size(); ++i) {
        Progress& p = *progress[i];
        const std::uint64_t ticks = p.ticks();
        if (ticks != seen[i] || ticks == 0 || p.finished()) {
          seen[i] = ticks;
          since[i] = now;
        } else if (std::chrono::duration<double>(now - since[i]).count() > limit) {
          fmt::print(stderr, "fuzz_loaders: FAILED: no result after {} s on {}\n", limit, p.what());
          std::fflush(stderr);
          std::_Exit(3);
        }
      }
    }
  }

  std::atomic<bool> done_{false};
  std::thread thread_;
};

void write_file(const std::filesystem::path& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

struct Tally {
  std::uint64_t refused = 0;
  std::uint64_t loaded = 0;
};

// One input through one loader: its Outcome, or a fault or stray exception described.
Outcome try_input(const FuzzLoader& loader, std::string_view text, const std::filesystem::path& file,
                  const std::filesystem::path& scratch) {
  // A buffer of exactly the text's size (no terminator after it), so a read one past the end is
  // outside the allocation.
  const std::unique_ptr<char[]> exact(new char[std::max<std::size_t>(text.size(), 1)]);
  std::copy(text.begin(), text.end(), exact.get());
  try {
    return loader.load_and_use(std::string_view(exact.get(), text.size()), file, scratch);
  } catch (const Fault& fault) {
    return broken("fault: {}", fault.what());
  } catch (const std::exception& error) {
    return broken("exception: {}", error.what());
  } catch (...) {
    return broken("a non-standard exception");
  }
}

// Fuzzes one loader until its budget is spent; false after reporting the first failure.
bool fuzz_loader(const FuzzLoader& loader, const Options& options, double seconds,
                 const std::filesystem::path& work, Progress& progress, const std::atomic<bool>& stop,
                 std::string& summary) {
  const std::filesystem::path file = work / fmt::format("{}.input", loader.name);
  const std::filesystem::path scratch = work / fmt::format("{}.saved", loader.name);
  progress.set(fmt::format("{} seeds", loader.name));
  std::vector<std::string> seeds;
  try {
    seeds = loader.seeds();
  } catch (const std::exception& error) {
    fmt::print(stderr, "fuzz_loaders: FAILED: {} seeds: {}\n", loader.name, error.what());
    return false;
  }
  auto fail = [&](std::string_view input, const std::string& message) {
    fmt::print(stderr, "fuzz_loaders: FAILED: {} {}: {}\n  input kept in {}\n", loader.name, input, message,
               file.string());
    return false;
  };
  // The seeds themselves must load and survive their uses.
  for (std::size_t s = 0; s < seeds.size(); ++s) {
    write_file(file, seeds[s]);
    const Outcome outcome = try_input(loader, seeds[s], file, scratch);
    if (!outcome) return fail(fmt::format("seed {}", s), outcome.error());
    if (*outcome != Verdict::Loaded) return fail(fmt::format("seed {}", s), "a valid artifact was refused");
  }
  // The loader's name rather than its place in the table, so adding loaders changes no replay.
  std::uint64_t name_hash = 0xcbf29ce484222325ULL;
  for (const char c : loader.name) name_hash = (name_hash ^ static_cast<unsigned char>(c)) * 0x100000001b3ULL;
  Tally tally;
  const auto begin = std::chrono::steady_clock::now();
  auto elapsed = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count(); };
  std::uint64_t k = options.start;
  for (; !stop && (options.seconds ? elapsed() < seconds : k < options.start + options.iterations); ++k) {
    Mutator mutator(splitmix(splitmix(options.seed) ^ name_hash ^ k));
    const std::string& seed = seeds[mutator.below(seeds.size())];
    const std::string input = mutator.mutate(seed);
    write_file(file, input);
    progress.set(fmt::format("{} input {} (kept in {})", loader.name, k, file.string()));
    const Outcome outcome = try_input(loader, input, file, scratch);
    if (!outcome) return fail(fmt::format("input {}", k), outcome.error());
    ++(*outcome == Verdict::Loaded ? tally.loaded : tally.refused);
  }
  summary = fmt::format("{:<22} {:>7} inputs ({} refused, {} loaded) in {:.1f} s", loader.name, k - options.start,
                        tally.refused, tally.loaded, elapsed());
  return true;
}

int run(const Options& options) {
  std::vector<FuzzLoader> loaders = all_loaders();
  if (options.list) {
    for (const FuzzLoader& loader : loaders) fmt::print("{}\n", loader.name);
    return 0;
  }
  std::vector<FuzzLoader> chosen;
  for (const FuzzLoader& loader : loaders) {
    const bool named = options.names.empty() ||
                       std::find(options.names.begin(), options.names.end(), loader.name) != options.names.end();
    if (named) chosen.push_back(loader);
  }
  if (chosen.size() < std::max<std::size_t>(options.names.size(), 1)) usage("an unknown --loader name (see --list)");

  const std::string run_name = fmt::format("velquarion-fuzz-{}", splitmix(std::random_device{}()) % 1000000007);
  const std::filesystem::path work = std::filesystem::temp_directory_path() / run_name;
  std::filesystem::create_directories(work);
  const std::string budget = options.seconds ? fmt::format("{} s", *options.seconds)
                                             : fmt::format("{} inputs per loader", options.iterations);
  fmt::print("fuzz_loaders: seed {}, {}, working in {}\n", options.seed, budget, work.string());
  std::fflush(stdout);
  // Loaders run side by side, each on a one-thread pool of its own, so their parallel loops run
  // inline instead of waiting on each other's workers.
  const std::size_t jobs = std::clamp<std::size_t>(options.jobs, 1, chosen.size());
  // Those pools run on oneTBB's workers, never on the calling thread, and oneTBB starts one worker
  // fewer than the processors: without a worker per job the loaders would take turns, and the run
  // its budget times the jobs.
  tbb::global_control parallelism(tbb::global_control::max_allowed_parallelism, jobs + 1);
  std::vector<std::unique_ptr<Progress>> progress;
  for (std::size_t i = 0; i < chosen.size(); ++i) progress.push_back(std::make_unique<Progress>());
  std::optional<Watchdog> watchdog(std::in_place, progress, options.hang_seconds);
  const std::size_t waves = (chosen.size() + jobs - 1) / jobs;
  const double share = options.seconds ? *options.seconds / static_cast<double>(waves) : 0.0;
  std::vector<std::string> summaries(chosen.size());
  std::atomic<std::size_t> next{0};
  std::atomic<bool> stop{false};
  std::vector<std::thread> workers;
  for (std::size_t j = 0; j < jobs; ++j) {
    workers.emplace_back([&] {
      ThreadPool pool(1);
      for (std::size_t i = next++; i < chosen.size() && !stop; i = next++) {
        const bool passed = pool.install(
            [&] { return fuzz_loader(chosen[i], options, share, work, *progress[i], stop, summaries[i]); });
        progress[i]->finish();
        if (!passed) stop = true;
      }
    });
  }
  for (std::thread& worker : workers) worker.join();
  watchdog.reset();
  for (const std::string& summary : summaries)
    if (!summary.empty()) fmt::print("{}\n", summary);
  if (stop) return 1;
  std::filesystem::remove_all(work);
  return 0;
}

}  // namespace
}  // namespace velquarion::fuzz

int main(int argc, char** argv) { return velquarion::fuzz::run(velquarion::fuzz::parse_options(argc, argv)); }
