// The training data of the window forecasters (N-BEATS, N-HiTS): a frame cut into sliding windows
// of `input_size` targets per series, each window a view into its series' targets; the
// standardised, level-relative (and, for N-HiTS, chunk-pooled) samples the window network trains
// on; and the chunk means that pool a window.
#pragma once

#include <cstddef>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/forecasting/frame.h"
#include "neural/forecasting/neural_panel_linear.h"

namespace velquarion {

// One series' raw targets inside WindowDataset::targets.
struct WindowSeries {
  std::string id;
  std::size_t begin = 0;
  std::size_t length = 0;

  friend bool operator==(const WindowSeries&, const WindowSeries&) = default;
};

// A training window seen in place: `input_size` consecutive raw targets and the one after them.
struct TrainingWindow {
  std::string_view series_id;
  std::span<const double> inputs;
  double target = 0.0;
};

// Series in the order of series_ids_of_frame; every series holds more than `input_size` targets,
// so series s yields length − input_size windows, oldest first. Missing targets stay NaN here.
struct WindowDataset {
  std::vector<double> targets;  // series after series, each in row order
  std::vector<WindowSeries> series;
  std::size_t input_size = 0;
  ForecastFrequency frequency = ForecastFrequency::Daily;

  std::size_t window_count() const;
  // Window j (0-based) of series s.
  TrainingWindow window(std::size_t s, std::size_t j) const;
  // The last `input_size` targets of each series, oldest first, by ascending id.
  std::map<std::string, std::vector<double>> tails() const;
};

// "input_size must be positive"; "series '{}' needs more than {} rows" for the first series too
// short. Reads the frame only.
NeuralResult<WindowDataset> forecast_training_windows(const ForecastFrame& frame, std::size_t input_size);

// The means of consecutive chunks of `chunk` values, the last one over what remains; `chunk` > 0.
std::vector<double> chunk_means(std::span<const double> values, std::size_t chunk);
// The same into `out` (ceil(values / chunk) slots), allocating nothing.
void chunk_means_into(std::span<const double> values, std::size_t chunk, std::span<double> out);

// The network sees a window relative to its own level: with one scaler over series of unlike
// levels, an absolute window spends the whole tanh range telling series apart and leaves the
// shape (the weekly swing) lost in the fit's noise. `out` (ceil(window / pooling_size) slots)
// receives the chunk means of the standardised window less its mean, which is returned and is
// added back to the network's output. Pooling 1 keeps every value (N-BEATS).
double window_network_inputs(std::span<const double> window, std::size_t pooling_size, std::span<double> out);

// Network inputs and targets of a fit: sample k reads `width` values of `values` from starts[k];
// its target is the standardised next value less the window's level.
struct WindowSamples {
  std::vector<double> values;
  std::vector<std::size_t> starts;
  std::vector<double> targets;
  std::size_t width = 0;

  std::size_t size() const { return starts.size(); }
  std::span<const double> inputs(std::size_t k) const { return {values.data() + starts[k], width}; }
};

// The samples of every window, in window order, through window_network_inputs (1 ≤ pooling_size
// ≤ input_size). Rows that could never be held are refused.
NeuralResult<WindowSamples> window_samples(const WindowDataset& dataset, const StandardScaler& scaler,
                                           std::size_t pooling_size);

}  // namespace velquarion
