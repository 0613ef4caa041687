// The classical experts of classical_expert.h: the kind table, and per kind the rows it needs, the
// forecaster it builds and its description, as one overload set visited over the variant.
#include "core/forecasting/expert_bank/classical_expert.h"

#include <array>
#include <limits>
#include <utility>

#include "core/forecasting/local/arima.h"
#include "core/forecasting/local/ets.h"
#include "core/forecasting/local/kalman_forecasters.h"
#include "core/forecasting/local/naive.h"
#include "core/forecasting/local/theta.h"

namespace velquarion {

namespace {

namespace ce = classical_experts;
using Built = Result<std::unique_ptr<Forecaster>, CoreError>;
using Rows = std::optional<std::uint64_t>;

// A table row is found by the variant's index, so its position must match the alternative's place.
// The rank is a separate number and need not follow that position: auto_ets stands at index 8 with
// rank 5. The array takes its size from the variant, so a new alternative without a row would
// compile and get an empty name and rank 0.
struct KindEntry {
  std::string_view kind;
  std::uint32_t rank;
};

// By tag, in the variant's alternative order.
constexpr std::array<KindEntry, std::variant_size_v<ClassicalExpert>> kKinds{{
    {"naive", 0},
    {"seasonal_naive", 1},
    {"window_average", 2},
    {"seasonal_window_average", 3},
    {"theta", 4},
    {"optimized_theta", 6},
    {"ets", 7},
    {"seasonal_ets", 8},
    {"auto_ets", 5},
    {"auto_arima", 9},
    {"local_level_kalman", 10},
    {"kalman", 11},
    {"auto_local_level_kalman", 12},
    {"auto_kalman", 13},
}};

// The kinds' factories return different concrete types by value. This moves a successful one to
// the heap behind the common Forecaster pointer and passes a refusal on unchanged.
template <class F>
Built boxed(Result<F, CoreError> model) {
  if (!model) return std::unexpected(std::move(model.error()));
  return std::make_unique<F>(std::move(*model));
}

// Computes 2 × season_length + extra, or none if that exceeds 64 bits. The limit is tested by
// division before multiplying: season 12 with extra 1 gives 25, while 2^63 gives none.
Rows doubled(std::uint64_t season_length, std::uint64_t extra) {
  if (season_length > (std::numeric_limits<std::uint64_t>::max() - extra) / 2) return std::nullopt;
  return 2 * season_length + extra;
}

Rows rows_of(const ce::Naive&) { return 1; }
Rows rows_of(const ce::SeasonalNaive& e) { return e.season_length; }
Rows rows_of(const ce::WindowAverage& e) { return e.window_size; }
// The zero test protects the division; a window count of 0 yields 0 rows. A season of 7 with 3
// windows needs 21.
Rows rows_of(const ce::SeasonalWindowAverage& e) {
  if (e.window_count != 0 && e.season_length > std::numeric_limits<std::uint64_t>::max() / e.window_count) {
    return std::nullopt;
  }
  return e.season_length * e.window_count;
}
Rows rows_of(const ce::Theta&) { return 2; }
// With a season of 12 this needs 25 rows, without one 3.
Rows rows_of(const ce::OptimizedTheta& e) { return e.season_length ? doubled(*e.season_length, 1) : Rows{3}; }
Rows rows_of(const ce::Ets&) { return 2; }
Rows rows_of(const ce::SeasonalEts& e) { return doubled(e.season_length, 0); }
Rows rows_of(const ce::AutoEts& e) { return doubled(e.season_length, 1); }
Rows rows_of(const ce::AutoArima&) { return 1; }
Rows rows_of(const ce::LocalLevelKalman&) { return 1; }
Rows rows_of(const ce::Kalman&) { return 2; }
Rows rows_of(const ce::AutoLocalLevelKalman&) { return 2; }
Rows rows_of(const ce::AutoKalman&) { return 3; }

Built build(const ce::Naive&) { return std::make_unique<NaiveForecaster>(); }
Built build(const ce::SeasonalNaive& e) { return boxed(new_seasonal_naive_settings(e.season_length)); }
Built build(const ce::WindowAverage& e) { return boxed(window_average_forecaster_new(e.window_size)); }
Built build(const ce::SeasonalWindowAverage& e) {
  return boxed(seasonal_window_average_forecaster_new(e.season_length, e.window_count));
}
Built build(const ce::Theta& e) { return boxed(theta_forecaster_new(e.theta, e.alpha, std::nullopt)); }
// An absent season leaves the seasonality unset. A season that theta_additive_seasonality refuses
// ends the build with that error before a forecaster is made.
Built build(const ce::OptimizedTheta& e) {
  std::optional<ThetaSeasonality> seasonality;
  if (e.season_length) seasonality = VQ_TRY(theta_additive_seasonality(*e.season_length));
  return boxed(optimized_theta_forecaster_new(kDefaultThetaGrid, kDefaultThetaAlphaGrid, seasonality));
}
// Shares its factory with the seasonal kind below; the two empty arguments stand where that one
// passes gamma and the season length.
Built build(const ce::Ets& e) { return boxed(ets_forecaster_new(e.alpha, e.beta, std::nullopt, std::nullopt)); }
Built build(const ce::SeasonalEts& e) { return boxed(ets_forecaster_new(e.alpha, e.beta, e.gamma, e.season_length)); }
Built build(const ce::AutoEts& e) { return boxed(auto_ets_default_config(e.season_length)); }
// The last argument is fixed here and is not a field of the expert, so neither equality nor the
// metadata reflects it.
Built build(const ce::AutoArima& e) { return boxed(auto_arima_config(e.max_p, e.max_d, 2)); }
// The noise-free expert type has no fields, so these settings are fixed in code; changing them
// alters the forecaster while its metadata stays the same.
Built build(const ce::LocalLevelKalman&) { return boxed(local_level_kalman_forecaster_new(0.05, 1.0)); }
Built build(const ce::Kalman&) { return boxed(kalman_forecaster_new(0.05, 0.005, 1.0)); }
Built build(const ce::AutoLocalLevelKalman&) { return boxed(auto_local_level_kalman_default_config()); }
Built build(const ce::AutoKalman&) { return boxed(auto_kalman_default_config()); }

// Covers the parameterless kinds, whose description is the mode alone. A kind with its own struct
// does not match this template and needs its own overload, or the visit does not compile.
template <int Tag>
void describe(JsonValue&, const ce::Fixed<Tag>&) {}
void describe(JsonValue& out, const ce::SeasonalNaive& e) { out.set("season_length", e.season_length); }
void describe(JsonValue& out, const ce::WindowAverage& e) { out.set("window_size", e.window_size); }
void describe(JsonValue& out, const ce::SeasonalWindowAverage& e) {
  out.set("season_length", e.season_length);
  out.set("window_count", e.window_count);
}
void describe(JsonValue& out, const ce::Theta& e) {
  out.set("theta", e.theta);
  out.set("alpha", e.alpha);
}
// The key is written even without a season, as null, so the seasonal and plain forms have the same
// keys.
void describe(JsonValue& out, const ce::OptimizedTheta& e) {
  out.set("season_length", e.season_length ? JsonValue(*e.season_length) : JsonValue(nullptr));
}
void describe(JsonValue& out, const ce::Ets& e) {
  out.set("alpha", e.alpha);
  out.set("beta", e.beta);
}
void describe(JsonValue& out, const ce::SeasonalEts& e) {
  out.set("alpha", e.alpha);
  out.set("beta", e.beta);
  out.set("gamma", e.gamma);
  out.set("season_length", e.season_length);
}
void describe(JsonValue& out, const ce::AutoEts& e) { out.set("season_length", e.season_length); }
void describe(JsonValue& out, const ce::AutoArima& e) {
  out.set("max_p", e.max_p);
  out.set("max_d", e.max_d);
}

// Builds both public lists, which keeps them identical apart from the one alpha passed in. A kind
// can appear several times with different parameters, and such experts share a rank, so the rank
// alone does not tell them apart.
std::vector<ClassicalExpert> expert_list(std::uint64_t season_length, double first_theta_alpha) {
  std::vector<ClassicalExpert> experts{
      ce::Naive{},
      ce::WindowAverage{3},
      ce::WindowAverage{7},
      ce::Theta{2.0, first_theta_alpha},
      ce::Theta{2.0, 0.5},
      ce::OptimizedTheta{},
      ce::Ets{0.3, 0.1},
      ce::Ets{0.5, 0.1},
      ce::AutoArima{2, 1},
      ce::LocalLevelKalman{},
      ce::Kalman{},
      ce::AutoLocalLevelKalman{},
      ce::AutoKalman{},
  };
  // Season lengths 0 and 1 both mean no seasonal experts. For a season of 12 the added experts
  // need 12, 36, 25, 24, 24, 24 and 25 training rows, in this order.
  if (season_length > 1) {
    const std::uint64_t s = season_length;
    experts.insert(experts.end(), {ce::SeasonalNaive{s}, ce::SeasonalWindowAverage{s, 3}, ce::OptimizedTheta{s},
                                   ce::SeasonalEts{0.3, 0.1, 0.1, s}, ce::SeasonalEts{0.5, 0.1, 0.1, s},
                                   ce::SeasonalEts{0.5, 0.1, 0.3, s}, ce::AutoEts{s}});
  }
  return experts;
}

}  // namespace

std::string_view classical_expert_kind(const ClassicalExpert& expert) { return kKinds[expert.index()].kind; }

std::uint32_t classical_expert_rank(const ClassicalExpert& expert) { return kKinds[expert.index()].rank; }

// The visit picks the overload for the stored kind at compile time, so an alternative without a
// matching rows_of is a compile error rather than a missing case at run time.
std::optional<std::uint64_t> required_training_rows(const ClassicalExpert& expert) {
  return std::visit([](const auto& e) { return rows_of(e); }, expert);
}

// Each call builds a new forecaster owned by the caller. The parameters are not checked when an
// expert is created, so unsuitable ones surface here as the factory's error.
Result<std::unique_ptr<Forecaster>, CoreError> classical_expert_forecaster(const ClassicalExpert& expert) {
  return std::visit([](const auto& e) { return build(e); }, expert);
}

// The mode is set first and the kind's parameters are added to the same object, so no parameter
// may be named "mode".
JsonValue classical_expert_metadata(const ClassicalExpert& expert) {
  JsonValue out = JsonValue::object();
  out.set("mode", classical_expert_kind(expert));
  std::visit([&](const auto& e) { describe(out, e); }, expert);
  return out;
}

std::vector<ClassicalExpert> default_classical_experts(std::uint64_t season_length) {
  return expert_list(season_length, 0.2);
}

std::vector<ClassicalExpert> auto_classical_experts(std::uint64_t season_length) {
  return expert_list(season_length, 0.3);
}

}  // namespace velquarion
