// The market structure forecaster: fits of 100, 1000 and 5000 lanes (50 origins) × 365 rows with
// the graph kernel off (neural_epochs 0) and on (20), calibration on and off, threads 1, 2, 4 and
// all; one relationship pass alone per thread count (aim: 8 threads at least 5× faster than 1);
// the joint heads' training in multiply-adds per second on one core (aim: at least 1e9); and
// market_predict at horizon 28 on "cpu" and on the software device ("metal").
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench_support.h"
#include "common/pool.h"
#include "market/predict.h"

namespace velquarion::bench {
namespace {

constexpr std::size_t kRows = 365;
constexpr std::size_t kOrigins = 50;

// Builds a deterministic panel, so runs with the same lane count see identical data. Per-lane
// vectors are indexed by lane; primary and secondary are indexed by row first, then lane.
MarketPanelFrame lanes_frame(std::size_t lanes) {
  MarketPanelFrame f;
  f.target_names = {"loads", "trucks"};
  for (std::size_t i = 0; i < lanes; ++i) {
    f.lane_ids.push_back(fmt::format("lane{}", i));
    f.origin_ids.push_back(fmt::format("o{}", i % kOrigins));
    // Lanes sharing an origin step through the destinations: lane 7 runs o7 to d21 and lane 57
    // runs o7 to d22. Origin and destination pairs repeat after 2500 lanes, so 5000 lanes hold
    // each pair twice, under different lane ids.
    f.destination_ids.push_back(fmt::format("d{}", (i / kOrigins + 3 * i) % kOrigins));
    f.hierarchy_groups.push_back({fmt::format("region{}", i % 5)});
    const double ox = static_cast<double>(i % kOrigins);
    const double dx = static_cast<double>((i / kOrigins + 3 * i) % kOrigins);
    f.coordinates.push_back({ox, 0.5 * ox, dx, 1.0 + 0.25 * dx});
  }
  for (std::size_t t = 0; t < kRows; ++t) {
    const double tt = static_cast<double>(t);
    std::vector<double> p(lanes), s(lanes);
    for (std::size_t i = 0; i < lanes; ++i) {
      const double phase = 0.37 * static_cast<double>(i % 11);
      p[i] = 30.0 + 6.0 * std::sin(0.897 * tt + phase) + 2.0 * std::cos(0.05 * tt * static_cast<double>(1 + i % 4));
      s[i] = 4.0 + 1.5 * std::cos(0.897 * tt + phase) + static_cast<double>((t * (i + 1)) % 3);
      // Gaps are staggered across lanes: lane 0 misses rows 0, 17, 34 and so on, lane 1 misses
      // rows 16, 33. Only the primary target has them.
      if ((t + i) % 17 == 0) p[i] = std::nan("");
    }
    f.timestamps.push_back(static_cast<std::int64_t>(t));
    f.primary.push_back(std::move(p));
    f.secondary.push_back(std::move(s));
    // Two flags per row; the future calendar in predictions() has to keep this width.
    f.calendar.push_back({static_cast<double>(t % 7 >= 5), static_cast<double>(t % 30 == 0)});
  }
  f.horizon = 28;
  return f;
}

template <class F>
double timed_on(std::size_t threads, F&& work) {
  // The pool is built before the clock starts, so creating its threads isn't timed. The result is
  // written inside the lambda and read after install, which therefore has to finish the work
  // before returning.
  ThreadPool pool(threads);
  double seconds = 0.0;
  pool.install([&] {
    const auto start = std::chrono::steady_clock::now();
    work();
    seconds = seconds_since(start);
  });
  return seconds;
}

MarketStructureConfig config_of(std::uint64_t neural_epochs, bool calibrate) {
  MarketStructureConfig c;
  c.neural_epochs = neural_epochs;
  c.calibrate_intervals = calibrate;
  return c;
}

void fits(const std::vector<std::size_t>& threads) {
  for (std::size_t lanes : {100u, 1000u, 5000u}) {
    const MarketPanelFrame frame = lanes_frame(lanes);
    for (std::uint64_t epochs : {0u, 20u}) {
      for (bool calibrate : {false, true}) {
        for (std::size_t t : threads) {
          // A new forecaster for every thread count keeps one fit's state out of the next; the
          // frame is shared, since it depends only on the lane count.
          auto forecaster = check(market_forecaster_new(config_of(epochs, calibrate)), "forecaster");
          const double s = timed_on(t, [&] { check(market_fit(forecaster, frame), "fit"); });
          std::printf("fit lanes=%-5zu neural_epochs=%-2llu calibrate=%d threads=%-3zu %.3f s\n", lanes,
                      static_cast<unsigned long long>(epochs), calibrate ? 1 : 0, t, s);
        }
      }
    }
  }
}

// One relationship pass over the fitted deviations, per thread count.
void passes(const std::vector<std::size_t>& threads) {
  const MarketPanelFrame frame = lanes_frame(5000);
  // This fit is untimed and only supplies the histories, means and observed flags that the pass
  // needs, so the graph kernel and calibration stay off.
  auto forecaster = check(market_forecaster_new(config_of(0, false)), "forecaster");
  check(market_fit(forecaster, frame), "fit");
  const MarketStructureForecaster& s = forecaster;
  // Unobserved cells stay at 0.0, the same value as a reading exactly at its mean, so the observed
  // flags are passed along to tell them apart.
  GeoStRows deviations(kRows, std::vector<double>(frame.lane_ids.size(), 0.0));
  for (std::size_t t = 0; t < kRows; ++t) {
    for (std::size_t l = 0; l < frame.lane_ids.size(); ++l) {
      if (s.primary_observed[t][l]) deviations[t][l] = s.primary_history[t][l] - s.primary_means[l];
    }
  }
  double one = 0.0;
  for (std::size_t t : threads) {
    const double seconds = timed_on(t, [&] {
      check(learn_market_relationships(frame, deviations, s.primary_observed, 0.1, 8, nullptr), "pass");
    });
    // The one-thread time is the base of the speed-up, so 1 has to come first in the list; until
    // then the base is 0. With 8 s on one thread, 2 s on four prints 4.00.
    if (t == 1) one = seconds;
    std::printf("relationship pass lanes=5000 threads=%-3zu %.3f s  speed-up %.2f\n", t, seconds, one / seconds);
  }
}

void heads() {
  const MarketPanelFrame frame = lanes_frame(1000);
  MarketStructureConfig config = config_of(20, false);
  MarketStructureConfig quick = config;
  // One head epoch is enough here, because this fit only prepares the histories, relationships and
  // weight sizes. The timed call below takes config, which keeps its own head_epochs.
  quick.head_epochs = 1;
  auto forecaster = check(market_forecaster_new(quick), "forecaster");
  check(market_fit(forecaster, frame), "fit");
  const MarketStructureForecaster& s = forecaster;
  const MarketLinks links = resolve_market_links(s.relationships, s.lane_ids);
  const MarketStructure structure = market_structure_of(s, links);
  std::size_t pairs = 0;
  // Counts the cells observed both in this row and the one before, hence the start at 1. One
  // missing row inside the history costs two pairs: a gap at t = 17 drops t = 17 and t = 18.
  for (std::size_t t = 1; t < kRows; ++t) {
    for (std::size_t l = 0; l < frame.lane_ids.size(); ++l) pairs += s.primary_observed[t][l] && s.primary_observed[t - 1][l];
  }
  const double p = static_cast<double>(s.joint_heads->primary_huber.size());
  // Two heads plus two for each quantile level: three levels would give 8 heads. The work estimate
  // takes them all to have as many weights as primary_huber.
  const double heads_count = 2.0 + 2.0 * static_cast<double>(config.quantile_levels.size());
  // Each head's step is a dot product and an update of P weights.
  const double madds = static_cast<double>(config.head_epochs) * static_cast<double>(pairs) * heads_count * 2.0 * p;
  // One thread makes the printed rate a per-core figure. As an example, 10 epochs, 300000 pairs, 8
  // heads and 50 weights count as 2.4e9 multiply-adds, so 2 s would print 1.2e9.
  const double seconds = timed_on(1, [&] {
    check(fit_joint_market_heads(frame, s.primary_history, s.primary_observed, s.secondary_history, structure, config),
          "heads");
  });
  std::printf("joint heads lanes=1000 P=%.0f epochs=%llu %.3f s  %.3g multiply-adds/s\n", p,
              static_cast<unsigned long long>(config.head_epochs), seconds, madds / seconds);
}

void predictions() {
  const MarketPanelFrame frame = lanes_frame(5000);
  auto forecaster = check(market_forecaster_new(config_of(20, false)), "forecaster");
  check(market_fit(forecaster, frame), "fit");
  const GeoStRows calendar(28, std::vector<double>{0.0, 0.0});
  for (const std::string backend : {"cpu", "metal"}) {
    // The backend is switched on the forecaster already fitted, so both timings predict from the
    // same fit and differ only in the path taken.
    forecaster.config.backend = backend;
    const double s = timed_on(1, [&] { check(market_predict(forecaster, 28, calendar), "predict"); });
    std::printf("predict lanes=5000 horizon=28 backend=%-5s %.3f s\n", backend.c_str(), s);
  }
}

}  // namespace
}  // namespace velquarion::bench

// An argument names one part (passes, heads, predict, fits); without one, all run.
int main(int argc, char** argv) {
  using namespace velquarion::bench;
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // figures appear as each run ends
  const std::string part = argc > 1 ? argv[1] : "";
  // A name that matches no part runs nothing and still returns 0.
  const auto wanted = [&](const char* name) { return part.empty() || part == name; };
  const std::size_t all = velquarion::processors_online();
  // The list starts with 1 because passes() divides by that time.
  if (wanted("passes")) passes({1, 2, 4, 8, all});
  if (wanted("heads")) heads();
  if (wanted("predict")) predictions();
  if (wanted("fits")) fits({1, 2, 4, all});
  return 0;
}
