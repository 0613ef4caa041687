// Window cutting, chunk means and the standardised samples of the window forecasters.
#include "neural/window/window_dataset.h"

#include <algorithm>
#include <string_view>

#include "accelerator/size_math.h"
#include "common/memory.h"

namespace velquarion {

// A window needs one more value after it as its target, so a series of 10 with input size 4 gives
// 6 windows. The subtraction is unsigned and relies on lengths above `input_size`, which
// forecast_training_windows enforces; a shorter series would wrap around.
std::size_t WindowDataset::window_count() const {
  std::size_t count = 0;
  for (const WindowSeries& s : series) count += s.length - input_size;
  return count;
}

TrainingWindow WindowDataset::window(std::size_t s, std::size_t j) const {
  const WindowSeries& entry = series[s];
  // The target sits at j + input_size, so that index must lie inside the series. With length 10
  // and input size 4 the last j is 5: inputs 5 to 8, target 9.
  VQ_ASSERT(j + input_size < entry.length, "window {} of series {} is out of range", j, entry.id);
  const double* first = targets.data() + entry.begin + j;
  return {entry.id, {first, input_size}, first[input_size]};
}

// The last `input_size` values of a series, from which a forecast past its end starts. No training
// window has them as inputs, because no target follows them.
std::map<std::string, std::vector<double>> WindowDataset::tails() const {
  std::map<std::string, std::vector<double>> out;
  for (const WindowSeries& s : series) {
    const double* end = targets.data() + s.begin + s.length;
    out.insert_or_assign(s.id, std::vector<double>(end - input_size, end));
  }
  return out;
}

NeuralResult<WindowDataset> forecast_training_windows(const ForecastFrame& frame, std::size_t input_size) {
  if (input_size == 0) return std::unexpected(neural_invalid("input_size must be positive"));
  // Rows of each id gathered in one pass, so every id is not a scan of the whole frame.
  std::map<std::string_view, std::vector<double>> targets_by_id;
  // The keys view the ids inside `frame`, which outlives this map. Targets keep the frame's row
  // order; nothing here sorts them by time.
  for (const ForecastRow& row : frame.rows) targets_by_id[row.series_id].push_back(row.target);

  WindowDataset dataset;
  dataset.input_size = input_size;
  dataset.frequency = frame.frequency;
  for (std::string& id : series_ids_of_frame(frame)) {
    const std::vector<double>& targets = targets_by_id.find(id)->second;
    // Equality is refused too: exactly `input_size` rows fill a window but leave no target.
    if (targets.size() <= input_size) {
      return std::unexpected(neural_invalid("series '{}' needs more than {} rows", id, input_size));
    }
    // Must come before the insert, as the current size of the shared buffer is where this series
    // begins. After a first series of 10, the second begins at 10.
    dataset.series.push_back({std::move(id), dataset.targets.size(), targets.size()});
    dataset.targets.insert(dataset.targets.end(), targets.begin(), targets.end());
  }
  return dataset;
}

// A short last chunk is divided by its own length: {1, 2, 3, 4, 5} with chunk 2 gives 1.5, 3.5 and
// 5. `out` needs room for the rounded-up chunk count, and `chunk` must be positive or the loop
// would not advance.
void chunk_means_into(std::span<const double> values, std::size_t chunk, std::span<double> out) {
  for (std::size_t c = 0, begin = 0; begin < values.size(); ++c, begin += chunk) {
    const std::size_t end = std::min(values.size(), begin + chunk);
    double sum = values[begin];
    for (std::size_t i = begin + 1; i < end; ++i) sum += values[i];
    out[c] = sum / static_cast<double>(end - begin);
  }
}

std::vector<double> chunk_means(std::span<const double> values, std::size_t chunk) {
  std::vector<double> out((values.size() + chunk - 1) / chunk);
  chunk_means_into(values, chunk, out);
  return out;
}

// The level is the mean of the whole window, not of the chunk means. For {1, 2, 6} with pooling 2
// it is 3, and the chunk means 1.5 and 6 become -1.5 and 3. It is returned so that the caller can
// shift the target alike.
double window_network_inputs(std::span<const double> window, std::size_t pooling_size, std::span<double> out) {
  double sum = 0.0;
  for (double z : window) sum += z;
  const double level = sum / static_cast<double>(window.size());
  chunk_means_into(window, pooling_size, out);
  for (double& x : out) x -= level;
  return level;
}

NeuralResult<WindowSamples> window_samples(const WindowDataset& dataset, const StandardScaler& scaler,
                                           std::size_t pooling_size) {
  const std::size_t input_size = dataset.input_size;
  VQ_ASSERT(pooling_size >= 1 && pooling_size <= input_size, "pooling size {} outside 1..{}", pooling_size,
            input_size);
  WindowSamples samples;
  const std::size_t count = dataset.window_count();
  samples.width = (input_size + pooling_size - 1) / pooling_size;
  const auto cells = checked_count(count, samples.width);
  if (!cells || !values_fit_in_memory(*cells, sizeof(double))) {
    return std::unexpected(
        neural_invalid("{} training windows of {} values are too many to hold", count, samples.width));
  }
  std::vector<double> z(dataset.targets.size());
  // Done once for the whole buffer because windows overlap and would otherwise standardise the
  // same value repeatedly.
  std::ranges::transform(dataset.targets, z.begin(), [&](double y) { return scaler.standardise(y); });
  samples.values.resize(*cells);
  samples.starts.reserve(count);
  samples.targets.reserve(count);
  for (const WindowSeries& s : dataset.series) {
    // The bound keeps the target inside this series, so no window runs into the next one in the
    // shared buffer. It yields as many rows as window_count, which sized `values`.
    for (std::size_t start = s.begin; start + input_size < s.begin + s.length; ++start) {
      const std::size_t row = samples.starts.size() * samples.width;
      const double level = window_network_inputs({z.data() + start, input_size}, pooling_size,
                                                 {samples.values.data() + row, samples.width});
      samples.starts.push_back(row);
      // The target is relative to its window's level, like the inputs, so turning an output back
      // into a value means adding the level before undoing the scaling.
      samples.targets.push_back(z[start + input_size] - level);
    }
  }
  return samples;
}

}  // namespace velquarion
