// The state document's writer, reader and agreement checks (see state_json.h).
#include "market/state_json.h"

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "json/text_file.h"
#include "common/text.h"
#include "market/config.h"

namespace velquarion {

namespace {

GeoStResult<void> disagrees(std::string_view field, std::string_view what) {
  return std::unexpected(
      geo_st_serialization(fmt::format("invalid market forecaster state: `{}` {}", field, what)));
}

template <class Rows>
bool rows_of(const Rows& rows, std::size_t count, std::size_t width) {
  return rows.size() == count && std::ranges::all_of(rows, [&](const auto& row) { return row.size() == width; });
}

}  // namespace

JsonStatus MarketEmbeddingValueCodec::from_value(const JsonValue& v, float& out) {
  if (!v.is_number()) return std::unexpected(json_invalid_type(v.unexpected(), "f32"));
  const double wide = v.as_f64();
  if (!(std::abs(wide) < kLimit)) return std::unexpected(JsonError::custom("number out of range"));
  out = static_cast<float>(wide);
  return {};
}

std::string market_to_json(const MarketStructureForecaster& forecaster) {
  std::string out;
  out.reserve(128);
  JsonWriter writer(out, JsonStyle::Compact);
  write_json_to(writer, forecaster);
  return out;
}

GeoStResult<MarketStructureForecaster> market_from_json(std::string_view text) {
  auto read = read_json<MarketStructureForecaster>(text);
  if (!read) return std::unexpected(geo_st_serialization(read.error().display()));
  VQ_TRY_VOID(check_market_state_shape(*read));
  return std::move(*read);
}

namespace {

GeoStError file_error(const JsonError& error) {
  if (error.kind() == JsonError::Kind::Data) return geo_st_serialization(error.display());
  return GeoStError(GeoStError::Kind::Io, error.display());
}

}  // namespace

GeoStResult<void> market_save(const MarketStructureForecaster& forecaster, const std::filesystem::path& path) {
  auto written = write_json_file(path, forecaster, JsonStyle::Compact);
  if (!written) return std::unexpected(file_error(written.error()));
  return {};
}

GeoStResult<MarketStructureForecaster> market_load(const std::filesystem::path& path) {
  // Bytes, not text: a byte that is not UTF-8 is refused by the reader where a key or text keeps it.
  auto bytes = read_file_bytes(path.string());
  if (!bytes) return std::unexpected(GeoStError(GeoStError::Kind::Io, std::move(bytes).error()));
  auto read = read_json<MarketStructureForecaster>(*bytes);
  if (!read) return std::unexpected(file_error(read.error()));
  VQ_TRY_VOID(check_market_state_shape(*read));
  return std::move(*read);
}

GeoStResult<void> check_market_state_shape(const MarketStructureForecaster& f) {
  // The backend is stored as the name a selection gave; anything else would choose another
  // backend (or fail) only when the state is used.
  auto backend = resolve_market_accelerator(f.config.backend);
  if (!backend || backend->selected != f.config.backend) {
    return disagrees("config.backend", fmt::format("{} is not the name of an available backend", debug_quote(f.config.backend)));
  }
  const std::size_t lanes = f.lane_ids.size();
  if (lanes == 0) return {};
  const std::string per_lane = fmt::format("must hold one entry per lane of `lane_ids` ({})", lanes);
  const std::pair<std::string_view, std::size_t> lists[] = {
      {"hierarchy_groups", f.hierarchy_groups.size()},
      {"relationships", f.relationships.size()},
      {"primary_means", f.primary_means.size()},
      {"secondary_means", f.secondary_means.size()},
      {"primary_scales", f.primary_scales.size()},
      {"primary_interval_radii", f.primary_interval_radii.size()},
      {"secondary_scales", f.secondary_scales.size()},
      {"mix_coefficients", f.mix_coefficients.size()},
      {"cross_target_couplings", f.cross_target_couplings.size()},
  };
  for (const auto& [name, size] : lists) {
    if (size != lanes) return disagrees(name, per_lane);
  }
  const std::string weekly = fmt::format("must hold 7 rows of {} values, one per lane of `lane_ids`", lanes);
  if (!rows_of(f.weekly_primary, 7, lanes)) return disagrees("weekly_primary", weekly);
  if (!rows_of(f.weekly_secondary, 7, lanes)) return disagrees("weekly_secondary", weekly);
  const std::size_t rows = f.timestamps.size();
  const std::string history =
      fmt::format("must hold one row of {} values (one per lane of `lane_ids`) per timestamp ({})", lanes, rows);
  if (!rows_of(f.primary_history, rows, lanes)) return disagrees("primary_history", history);
  if (!rows_of(f.primary_observed, rows, lanes)) return disagrees("primary_observed", history);
  if (!rows_of(f.secondary_history, rows, lanes)) return disagrees("secondary_history", history);
  const std::string width = fmt::format("must hold calendar_width ({}) values", f.calendar_width);
  if (f.primary_calendar_weights.size() != f.calendar_width) return disagrees("primary_calendar_weights", width);
  if (f.secondary_calendar_weights.size() != f.calendar_width) return disagrees("secondary_calendar_weights", width);
  if (f.last_calendar.size() != f.calendar_width) return disagrees("last_calendar", width);
  if (f.last_mix && f.last_mix->size() != lanes) return disagrees("last_mix", per_lane);
  const std::size_t embedded = f.neural_embeddings.empty() ? 0 : f.neural_embeddings.front().size();
  if (!f.neural_embeddings.empty() && !rows_of(f.neural_embeddings, lanes, embedded)) {
    return disagrees("neural_embeddings",
                     fmt::format("must be empty or hold {} rows of one width, one per lane of `lane_ids`", lanes));
  }
  if (rows == 0) return disagrees("timestamps", "must not be empty in a fitted state");
  const std::set<std::string_view> known(f.lane_ids.begin(), f.lane_ids.end());
  for (const auto& list : f.relationships) {
    for (const MarketRelationship& r : list) {
      if (r.periodic_weights.size() != 7) return disagrees("relationships", "periodic_weights must hold 7 values");
      if (!known.contains(r.source_lane_id) || !known.contains(r.target_lane_id)) {
        return disagrees("relationships", "must name lanes of `lane_ids`");
      }
      if (r.kinds.empty() || !std::ranges::is_sorted(r.kinds)) {
        return disagrees("relationships", "kinds must be ascending and not empty");
      }
    }
  }
  if (!f.joint_heads) return disagrees("joint_heads", "must be present in a fitted state");
  {
    const auto& h = *f.joint_heads;
    const unsigned __int128 p = static_cast<unsigned __int128>(f.calendar_width) + 6 + embedded;
    const std::size_t levels = f.config.quantile_levels.size();
    const auto wide = [&](const std::vector<double>& w) { return w.size() == p; };
    const bool fits = wide(h.primary_huber) && wide(h.secondary_huber) && h.primary_quantiles.size() == levels &&
                      h.secondary_quantiles.size() == levels && std::ranges::all_of(h.primary_quantiles, wide) &&
                      std::ranges::all_of(h.secondary_quantiles, wide);
    if (!fits) {
      return disagrees("joint_heads", "must hold 6 + calendar_width + embedding width weights per head and one "
                                      "quantile head per quantile level");
    }
  }
  auto settings = validate_market_settings(f.config);
  if (!settings) {
    return std::unexpected(
        geo_st_serialization(fmt::format("invalid market forecaster state: {}", settings.error().message())));
  }
  return {};
}

}  // namespace velquarion
