// The fuzz driver's entries for the market expert inputs (the prior and label lists) and the
// market forecaster's saved state. A read list writes and reads back the same text, then goes
// into a small frame; a frame that accepts it is fitted and forecast (an error value there is an
// ordinary refusal, a fault is not). A read state forecasts, nowcasts, rolls up and explores,
// saves and loads back, and writes the text it reads back as the same state.
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "fuzz/loaders.h"
#include "market/expert_inputs.h"
#include "market/state_json.h"

namespace velquarion::fuzz {
namespace {

// A base frame of three lanes and eight time steps, to which the callers add priors, labels or a
// mix. The per-lane lists are matched by position, so a new lane needs an entry in each of them
// and a value in every primary and secondary row.
MarketPanelFrame seed_frame() {
  MarketPanelFrame f;
  f.lane_ids = {"A", "B", "C"};
  f.target_names = {"loads", "trucks"};
  f.origin_ids = {"x", "x", "y"};
  f.destination_ids = {"y", "z", "x"};
  f.hierarchy_groups = {{"g"}, {"g"}, {}};
  // The coordinates agree with the place names above: x is (0, 0), y is (1, 1) and z is (2, 0).
  // Lane C is therefore lane A reversed.
  f.coordinates = {{0, 0, 1, 1}, {0, 0, 2, 0}, {1, 1, 0, 0}};
  for (std::int64_t t = 0; t < 8; ++t) {
    f.timestamps.push_back(t);
    f.primary.push_back({10.0 + std::sin(t), 5.0 + std::cos(t), 7.0 + 0.1 * static_cast<double>(t)});
    // Lane A is constant, lane B cycles through 2, 2.5 and 3, and lane C stays at zero, so flat
    // and all-zero series are fitted as well.
    f.secondary.push_back({1.0, 2.0 + 0.5 * static_cast<double>(t % 3), 0.0});
    // Empty rows make the calendar zero columns wide, which is why fit_with can forecast with two
    // empty calendar rows.
    f.calendar.push_back({});
  }
  f.horizon = 1;
  return f;
}

// The second text is written by hand to reach forms the first may not: one record as an array with
// a whole-number weight, the other as an object with its keys in reverse order. The lanes named
// are those of seed_frame, so the unmutated lists refer to lanes that exist.
std::vector<std::string> prior_seeds() {
  return {write_json(std::vector<ExpertRelationshipPrior>{{"v1", "A", "C", true, 0.5}, {"v1", "B", "A", false, 0.0}}),
          R"([["v2","C","B",true,2],{"weight":1,"allowed":true,"target_lane_id":"A","source_lane_id":"B","version":"x"}])"};
}

// The steps lie within the frame's 0 to 7, and the handwritten label sits on the last one.
// state_seeds reads the first text back for its own fit, so that text must stay first.
std::vector<std::string> label_seeds() {
  return {write_json(std::vector<ExpertEventLabel>{{"A", 3, ShiftKind::Market, "v"}, {"B", 5, ShiftKind::NoShift, "v"},
                                                   {"C", 2, ShiftKind::Market, "v"}, {"A", 6, ShiftKind::NoShift, "v"}}),
          R"([["C",7,{"local_or_mix":null},"v"]])"};
}

Outcome fit_with(MarketPanelFrame frame) {
  auto built = market_panel_frame_new(std::move(frame));
  // A list can be readable and still not suit the frame, so a refusal here or by the fit counts as
  // Loaded. Once the fit succeeds, the forecast has to succeed too.
  if (!built) return Verdict::Loaded;
  MarketStructureConfig config;
  config.neural_epochs = 2;
  config.neural_hidden_dim = 3;
  config.head_epochs = 2;
  config.calibrate_intervals = false;
  // The configuration is fixed and owes nothing to the mutated input, so a failure here is the
  // driver's own.
  auto forecaster = seed_value(market_forecaster_new(config), "market forecaster");
  if (!market_fit(forecaster, *built)) return Verdict::Loaded;
  auto rows = market_predict(forecaster, 2, GeoStRows(2));
  if (!rows) return broken("a fitted market forecaster does not forecast: {}", rows.error().display());
  // Two steps for three lanes make six rows; the number changes with the lanes of seed_frame.
  if (rows->size() != 6) return broken("a market forecast has {} rows", rows->size());
  return Verdict::Loaded;
}

Outcome load_priors(std::string_view text, const std::filesystem::path&, const std::filesystem::path&) {
  auto priors = read_expert_priors(text);
  if (!priors) return Verdict::Refused;
  // The round trip is checked before the list is moved into the frame, since the move leaves
  // nothing to compare.
  if (auto same = rewrites_equal(*priors, "expert prior list"); !same) return same;
  MarketPanelFrame frame = seed_frame();
  frame.expert_priors = std::move(*priors);
  return fit_with(std::move(frame));
}

Outcome load_labels(std::string_view text, const std::filesystem::path&, const std::filesystem::path&) {
  auto labels = read_expert_labels(text);
  if (!labels) return Verdict::Refused;
  if (auto same = rewrites_equal(*labels, "expert label list"); !same) return same;
  MarketPanelFrame frame = seed_frame();
  frame.expert_labels = std::move(*labels);
  return fit_with(std::move(frame));
}

std::vector<std::string> state_seeds() {
  MarketStructureConfig config;
  config.neural_epochs = 2;
  config.neural_hidden_dim = 2;
  config.head_epochs = 2;
  auto fitted = seed_value(market_forecaster_new(config), "market forecaster");
  MarketPanelFrame frame = seed_frame();
  frame.expert_labels = seed_value(read_expert_labels(label_seeds().front()), "labels");
  // The mix has one entry for each of the eight time steps, and each entry has one pair per lane,
  // so it must change along with seed_frame.
  frame.mix = MarketMix(8, {{0.5, 1.0}, {0.0, 2.0}, {1.5, 0.0}});
  seed_value(market_fit(fitted, frame), "market fit");
  // The unfitted forecaster is a seed of its own, so that mutants also start from the state that
  // load_state expects to be refused a forecast.
  return {market_to_json(fitted), market_to_json(seed_value(market_forecaster_new({}), "unfitted forecaster"))};
}

Outcome load_state(std::string_view text, const std::filesystem::path&, const std::filesystem::path& scratch) {
  auto state = market_from_json(text);
  if (!state) return Verdict::Refused;
  // An empty lane list is what marks a state as unfitted.
  const bool fitted = !state->lane_ids.empty();
  // A state with lanes has as many last calendar values as its calendar width.
  const GeoStRows calendar(2, std::vector<double>(state->last_calendar.size(), 0.0));
  auto rows = market_predict(*state, 2, calendar);
  // An unfitted state must fail with NotFit exactly; a forecast or any other kind of error breaks
  // the contract. A fitted state may return an error, and its rows are checked only when there are
  // some.
  if (!fitted && (rows || rows.error().kind() != GeoStError::Kind::NotFit)) {
    return broken("an unfitted market state forecasts");
  }
  if (rows && rows->size() != 2 * state->lane_ids.size()) return broken("a market forecast has {} rows", rows->size());
  // A refused forecast is replaced by an empty list, so the loop does nothing.
  for (const auto& row : rows ? *rows : std::vector<MarketForecastRow>{}) {
    if (!finite_everywhere(std::array{row.primary, row.primary_lower, row.primary_upper, row.secondary})) {
      return broken("a loaded market state forecasts a non-finite value");
    }
  }
  (void)market_nowcast(*state);
  (void)market_weekly_rollups(*state, 2, calendar);
  (void)market_explorer(*state, 2);
  // This one text is the reference for both round trips below, first through the scratch file and
  // then directly through the reader.
  const std::string written = market_to_json(*state);
  if (auto saved = market_save(*state, scratch); !saved) return broken("a read market state does not save: {}", saved.error().display());
  auto loaded = market_load(scratch);
  if (!loaded || market_to_json(*loaded) != written) return broken("a saved market state does not load back the same");
  auto again = market_from_json(written);
  if (!again) return broken("a written market state does not read back: {}", again.error().display());
  if (market_to_json(*again) != written) return broken("a written market state reads back different");
  return Verdict::Loaded;
}

// The state file as `load` reads it (its bytes, then the shape checks), against the same text.
Outcome load_state_file(std::string_view text, const std::filesystem::path& file, const std::filesystem::path& scratch) {
  // Repeats the loader's steps on the text, parsing and then the shape checks, so that a state
  // refused for its shape gives the same message on both sides.
  const auto from_text = [&]() -> GeoStResult<MarketStructureForecaster> {
    auto state = market_from_json(text);
    if (state) VQ_TRY_VOID(check_market_state_shape(*state));
    return state;
  };
  auto checked = file_reads_as_text(market_load(file), from_text(), text, false, "market state");
  if (!checked) return checked;
  // Runs even when both readers refused, and reads the text again to reach the verdict.
  return load_state(text, file, scratch);
}

}  // namespace

std::vector<FuzzLoader> market_loaders() {
  return {{"market_expert_priors", prior_seeds, load_priors},
          {"market_expert_labels", label_seeds, load_labels},
          {"market_forecaster_state", state_seeds, load_state_file}};
}

}  // namespace velquarion::fuzz
