// The record rules of the piecewise-linear seasonal artifact: which value forms each key takes and
// refuses (counts, windows, small integers, seeds, enumerations, horizon keys, timestamps), the
// object and array forms with their length and duplicate-key refusals, map keys that repeat, and
// written texts that read back to the same bytes.
#include <cmath>
#include <random>
#include <tuple>
#include <string>

#include <gtest/gtest.h>

#include "core/forecasting/piecewise/artifact_json.h"
#include "json/json.h"
#include "piecewise_support.h"

namespace velquarion {
namespace {

using namespace velquarion::testing;
// Row spacing in seconds for the fitted states built below, so the rows are one day apart.
constexpr std::int64_t kDay = 86400;
// Separates failures while reading the JSON forms from later refusals, such as the configuration
// or kind checks, which come without this prefix.
constexpr std::string_view kParse = "failed to parse piecewise linear seasonal artifact: ";

// An unfitted forecaster with default settings, written compactly. The tests edit this text by
// exact substring, so they depend on its lack of spaces, its key order and its default values.
std::string default_text() {
  return ok(serialize_piecewise_artifact(PiecewiseLinearSeasonalForecaster()));
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  const auto at = text.find(from);
  // A pattern that no longer occurs would leave the text unchanged and make a case test nothing,
  // so it is reported here. The expectation is not fatal and the caller carries on with the
  // unedited text.
  EXPECT_NE(at, std::string::npos) << from;
  // Just the first occurrence is replaced, so a pattern must be long enough to hit the intended
  // key first.
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// The JSON reader's message inside the loader's, without its position.
std::string parse_failure(std::string_view text) {
  const std::string message = error_of(load_piecewise_artifact_json(text));
  // An unexpected kind of error is returned as a marked string rather than raised, so the caller's
  // comparison fails and shows the actual message.
  if (!message.starts_with(kParse)) return "not a parse failure: " + message;
  // Searching from the end finds the position suffix even if the message itself quoted similar
  // words. Messages without a position are returned whole after the prefix.
  const auto at = message.rfind(" at line ");
  return message.substr(kParse.size(), at == std::string::npos ? std::string::npos : at - kParse.size());
}

// Loading and then serializing gives the canonical text, so comparing it with the input shows both
// what was accepted and how it was normalised.
std::string rewritten(std::string_view text) { return ok(serialize_piecewise_artifact(ok(load_piecewise_artifact_json(text)))); }

// Each case changes one place in a text that otherwise loads, so the first complaint has to be
// about that change.
TEST(PiecewiseRecords, ValueFormsRefusedWithTheReadersTexts) {
  const std::string text = default_text();
  // Both fragments stop right before a number, and a case supplies the number and the closing
  // brackets, which keeps the value under test visible in the table.
  const std::string event = R"("events":[{"name":"s","timestamp":"2024-01-01T00:00:00","lower_window":)";
  const std::string seasonality = R"("custom_seasonalities":[{"name":"m","period_days":30.0,"fourier_order":)";
  struct Case {
    std::string from, to, message;
  };
  // Integers are tried just past their range: 2147483648 for i32 and 4294967296 for u32. A whole
  // number written as 5.0 is still a float and refused for a count. Renaming interval_levels
  // yields a missing field, not an unknown one, and the config case turns the old object into the
  // value of an unused key so that the empty array is read in its place.
  const std::vector<Case> cases = {
      {R"("growth":"Linear")", R"("growth":"linear")", "unknown variant `linear`, expected one of `Linear`, `Flat`, `Logistic`"},
      {R"("fit_loss":"Squared")", R"("fit_loss":"squared")", "unknown variant `squared`, expected `Squared` or `Huber`"},
      {R"("growth":"Linear")", R"("growth":{"Logistic":{}})", "invalid type: map, expected unit"},
      {R"("irls_iterations":5)", R"("irls_iterations":5.0)", "invalid type: floating point `5.0`, expected usize"},
      {R"("irls_iterations":5)", R"("irls_iterations":-1)", "invalid value: integer `-1`, expected usize"},
      {R"("event_mode":null)", R"("event_mode":null,"event_mode":"Additive")", "duplicate field `event_mode`"},
      {R"("extra_regressor_monotonic_constraints":{})", R"("extra_regressor_monotonic_constraints":{"x":1.0})",
       "invalid type: floating point `1.0`, expected i8"},
      {R"("extra_regressor_monotonic_constraints":{})", R"("extra_regressor_monotonic_constraints":{"x":200})",
       "invalid value: integer `200`, expected i8"},
      {R"("interval_levels":[])", R"("prediction_interval_levels":[])", "missing field `interval_levels`"},
      {R"("custom_seasonalities":[])", seasonality + "3.0}]", "invalid type: floating point `3.0`, expected usize"},
      {R"("custom_seasonalities":[])", seasonality + R"(2,"mode":null,"mode":null}])", "duplicate field `mode`"},
      {R"("events":[])", event + R"(2147483648,"upper_window":1}])", "invalid value: integer `2147483648`, expected i32"},
      {R"("events":[])", event + R"(1.5,"upper_window":1}])", "invalid type: floating point `1.5`, expected i32"},
      {R"("events":[])", R"("events":[["s","2024-01-01T00:00:00",1]])",
       "invalid length 3, expected struct PiecewiseLinearEvent with 4 elements"},
      {R"("schema_version":1)", R"("schema_version":1.0)", "invalid type: floating point `1.0`, expected u32"},
      {R"("schema_version":1)", R"("schema_version":-1)", "invalid value: integer `-1`, expected u32"},
      {R"("schema_version":1)", R"("schema_version":4294967296)", "invalid value: integer `4294967296`, expected u32"},
      {R"({"config":)", R"({"config":[],"unused":)", "invalid length 0, expected struct PiecewiseLinearSeasonalConfig with 49 elements"},
      {R"("fitted":null)", R"("fitted":5)", "invalid type: integer `5`, expected struct FittedPiecewiseLinearSeasonalState"},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_failure(replaced(text, c.from, c.to)), c.message) << c.to;
  EXPECT_EQ(parse_failure("{}"), "missing field `kind`");
  // Two complete artifacts in a row: the first one parses, and what follows it must be refused
  // rather than ignored.
  EXPECT_EQ(parse_failure(text + text), "trailing characters");
  const auto model_at = text.find(R"("model":)");
  // Starts at the model key with just a kind in front, so the missing field is the version and not
  // the kind.
  EXPECT_EQ(parse_failure(R"({"kind":"k",)" + text.substr(model_at)), "missing field `schema_version`");
  // Keeps the header fields and replaces the model with a number; the extra brace closes the outer
  // object.
  EXPECT_EQ(parse_failure(text.substr(0, model_at) + R"("model":5})"),
            "invalid type: integer `5`, expected struct PiecewiseLinearSeasonalForecaster");

  // Refused forms whose texts belong to the value or timestamp readers.
  for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{
           {R"("growth":"Linear")", R"("growth":{"Logistic":null,"Flat":null})"},
           {R"("growth":"Linear")", R"("growth":null)"},
           {R"("regressor_standardization":"Auto")", R"("regressor_standardization":null)"},
           {R"("trend_adjustments":{})", R"("trend_adjustments":{"-3":1.0})"},
           {R"("trend_adjustments":{})", R"("trend_adjustments":{"3x":1.0})"},
           {R"("trend_adjustments":{})", R"("trend_adjustments":{"":1.0})"},
           {R"("changepoint_timestamps":[])", R"("changepoint_timestamps":["2024-03-01"])"},
           {R"("changepoint_timestamps":[])", R"("changepoint_timestamps":["2024-03-01T00:00:00Z"])"},
           {R"("floor":0.0)", R"("floor":null)"},
       })
    EXPECT_TRUE(error_of(load_piecewise_artifact_json(replaced(text, from, to))).starts_with(kParse)) << to;
}

TEST(PiecewiseRecords, AcceptedFormsAndHowTheyAreWrittenBack) {
  const std::string text = default_text();
  struct Case {
    std::string from, to, written;
  };
  // The repeated horizon key 10 keeps its later value 1.25, and the keys come out in numeric
  // order, 3 before 10, where text order would put 10 first. An integer given for a float gains
  // its .0, a half second is written as .500, and an event in array form comes back as an object.
  // The largest seed, 2^64 - 1, must survive without passing through a double.
  const std::vector<Case> cases = {
      {R"("trend_uncertainty_policy":"Laplace")", R"("trend_uncertainty_policy":{"Normal":null})",
       R"("trend_uncertainty_policy":"Normal")"},
      {R"("regressor_standardization":"Auto")", R"("regressor_standardization":"None")",
       R"("regressor_standardization":"None")"},
      {R"("huber_delta":1.345)", R"("huber_delta":2)", R"("huber_delta":2.0)"},
      {R"("trend_adjustments":{})", R"("trend_adjustments":{"10":1.5,"3":2.0,"10":1.25})",
       R"("trend_adjustments":{"3":2.0,"10":1.25})"},
      {R"("changepoint_timestamps":[])", R"("changepoint_timestamps":["2024-03-01T00:00:00.5"])",
       R"("changepoint_timestamps":["2024-03-01T00:00:00.500"])"},
      {R"("custom_seasonalities":[])", R"("custom_seasonalities":[{"fourier_order":2,"name":"m","period_days":30}])",
       R"("custom_seasonalities":[{"name":"m","period_days":30.0,"fourier_order":2,"mode":null,"condition_name":null,"l2_regularization":null}])"},
      {R"("events":[])", R"("events":[["s","2024-01-01T00:00:00",-2,1]])",
       R"("events":[{"name":"s","timestamp":"2024-01-01T00:00:00","lower_window":-2,"upper_window":1}])"},
      {R"("extra_regressors":[],"regressor_modes":{},"extra_regressor_monotonic_constraints":{})",
       R"("extra_regressors":["x"],"regressor_modes":{},"extra_regressor_monotonic_constraints":{"x":-1})",
       R"("extra_regressor_monotonic_constraints":{"x":-1})"},
      {R"("uncertainty_seed":14172296343723622691)", R"("uncertainty_seed":18446744073709551615)",
       R"("uncertainty_seed":18446744073709551615)"},
  };
  for (const auto& c : cases) {
    const std::string written = rewritten(replaced(text, c.from, c.to));
    // A search rather than a full comparison, so each case states just the fragment it affects;
    // the whole text is printed if it is absent.
    EXPECT_NE(written.find(c.written), std::string::npos) << c.to << "\n" << written;
  }
  // The seven optional keys may be absent, and are written back as null.
  std::string required_only = text;
  // These keys are removed together with the comma that follows them. The seventh,
  // floor_regressor, is removed below with the comma before it, since no key comes after it.
  for (const char* key : {"yearly_l2_regularization", "weekly_l2_regularization", "daily_l2_regularization",
                          "event_mode", "cap", "cap_regressor"})
    required_only = replaced(required_only, fmt::format(R"("{}":null,)", key), "");
  EXPECT_EQ(rewritten(replaced(required_only, R"(,"floor_regressor":null)", "")), text);
  // Keys in another order read the same record.
  const std::string moved = replaced(replaced(text, R"("growth":"Linear",)", ""), R"("floor":0.0,)", R"("floor":0.0,"growth":"Linear",)");
  EXPECT_EQ(rewritten(moved), text);
  // The configuration check runs after the forms are read.
  const std::string backwards = replaced(text, R"("events":[])",
                                         R"("events":[{"name":"s","timestamp":"2024-01-01T00:00:00","lower_window":3,"upper_window":1}])");
  // A lower window of 3 and an upper window of 1 are well-formed integers, so reading succeeds and
  // the message comes without the parse prefix.
  EXPECT_EQ(error_of(load_piecewise_artifact_json(backwards)), "piecewise seasonal event s lower_window must be <= upper_window");
  // One capital letter is enough: the kind is compared exactly, and the refusal quotes what was
  // found.
  EXPECT_EQ(error_of(load_piecewise_artifact_json(replaced(text, R"("kind":"velquarion)", R"("kind":"Velquarion)"))),
            R"(unsupported piecewise linear seasonal artifact kind "Velquarion_piecewise_linear_seasonal")");
}

// A record in its array form: the first `count` field values in table order.
template <class T>
std::string array_form(const T& record, std::size_t count = std::tuple_size_v<decltype(JsonRecord<T>::fields)>) {
  std::string out = "[";
  std::size_t written = 0;
  // The fold visits the fields in table order. Once count values are written the counter stops
  // rising and the remaining fields are skipped; the comma goes before every value but the first.
  // For stats of 1.5, 2.0 and true with count 2 the result is [1.5,2.0].
  std::apply(
      [&](const auto&... field) {
        ((written < count ? (out += (written++ == 0 ? "" : ","), out += write_json(record.*(field.member), JsonStyle::Compact))
                          : out),
         ...);
      },
      JsonRecord<T>::fields);
  return out + "]";
}

// Cuts the text at the model key and closes the outer object again, which works because model is
// its last key. The replacement must be a complete JSON value.
std::string with_model(const std::string& text, const std::string& model) {
  return text.substr(0, text.find(R"("model":)")) + R"("model":)" + model + "}";
}

TEST(PiecewiseRecords, ArrayFormsAndTheirLengths) {
  const std::string text = default_text();
  PiecewiseLinearSeasonalConfig config;
  // A cap that differs from the default proves that the values of the array land in the right
  // fields, not merely that the length is accepted.
  config.cap = 5.0;
  const std::string full = array_form(config);
  const std::string capless = array_form(PiecewiseLinearSeasonalConfig{});
  EXPECT_EQ(ok(load_piecewise_artifact_json(with_model(text, R"({"config":)" + full + "}"))).config.cap, 5.0);
  // The model itself is an array here too: the configuration followed by null for the fitted
  // state. Unlike in the object form, an optional field still needs its place in an array.
  EXPECT_EQ(rewritten(with_model(text, "[" + capless + ",null]")), text) << "null at position 46 reads as no cap";
  // Leaving out the fitted state is fine in the object form, but the array form of the model
  // insists on both elements.
  EXPECT_EQ(parse_failure(with_model(text, "[" + capless + "]")),
            "invalid length 1, expected struct PiecewiseLinearSeasonalForecaster with 2 elements");
  // One value short of the full 49 is refused, even though the object form may omit optional keys.
  EXPECT_EQ(parse_failure(with_model(text, "[" + array_form(config, 48) + "]")),
            "invalid length 48, expected struct PiecewiseLinearSeasonalConfig with 49 elements");

  // Six rows with the values 0, 1, 4, 4, 1, 0, enough to give a real fitted state with residuals.
  const auto fitted = fitted_piecewise(unpenalised_config(), piecewise_frame(piecewise_rows("a", 6, kDay, [](std::size_t i) {
                                         return double(i * i % 5);
                                       })));
  const auto& state = *fitted.fitted;
  // Pairs the matching configuration with a state given as text, so the tests below vary the form
  // of the state and nothing else.
  const auto model_of = [&](const std::string& state_text) {
    return with_model(text, R"({"config":)" + write_json(fitted.config, JsonStyle::Compact) + R"(,"fitted":)" + state_text + "}");
  };
  // The state has four fields, of which the last two may be left off the end of its array. Two
  // elements give the frame and the series, and a third adds the history frame.
  for (const std::size_t n : {2u, 3u}) {
    const auto read = ok(load_piecewise_artifact_json(model_of(array_form(state, n))));
    EXPECT_EQ(read.fitted->series, state.series);
    EXPECT_EQ(read.fitted->history_frame.has_value(), n == 3);
    EXPECT_TRUE(read.fitted->anchor_timestamp_by_series.empty());
    const std::string written = ok(serialize_piecewise_artifact(read));
    // After the empty anchor map three braces close the state, the model and the artifact. The
    // absent fields are written out, so a short array grows to the full object on rewriting.
    EXPECT_TRUE(written.ends_with(n == 3 ? R"(},"anchor_timestamp_by_series":{}}}})"
                                         : R"("history_frame":null,"anchor_timestamp_by_series":{}}}})"))
        << written.substr(written.size() - 80);
  }
  // With all four elements the array loses nothing: the result equals the original forecaster,
  // including its anchors.
  EXPECT_EQ(ok(load_piecewise_artifact_json(model_of(array_form(state)))), fitted);
  // One element lacks the series, which has no default. The message names the full length of 4,
  // not the minimum of 2.
  EXPECT_EQ(parse_failure(model_of(array_form(state, 1))),
            "invalid length 1, expected struct FittedPiecewiseLinearSeasonalState with 4 elements");
  const auto& series = state.series.at("a");
  const std::string frame = write_json(state.frame, JsonStyle::Compact);
  // The optional tail is a property of the state alone: a series array must have all 11 values,
  // and 10 are refused.
  EXPECT_EQ(parse_failure(model_of("[" + frame + R"(,{"a":)" + array_form(series, 10) + "}]")),
            "invalid length 10, expected struct FittedPiecewiseLinearSeasonalSeries with 11 elements");
  EXPECT_EQ(ok(load_piecewise_artifact_json(model_of("[" + frame + R"(,{"a":)" + array_form(series) + "}]"))).fitted->series.at("a"),
            series);
  PiecewiseLinearRegressorStats stats{1.5, 2.0, true};
  const std::string stats_array = array_form(stats);
  EXPECT_EQ(stats_array, "[1.5,2.0,true]");
  // The empty regressor map is the last value of the series array, so the pattern matches its
  // closing bracket. A one-value stats array goes in there to show that the length rule also holds
  // three levels down.
  EXPECT_EQ(parse_failure(model_of("[" + frame + R"(,{"a":)" + replaced(array_form(series), "{}]", R"({"x":[1.5]}])") + "}]")),
            "invalid length 1, expected struct PiecewiseLinearRegressorStats with 3 elements");
}

TEST(PiecewiseRecords, StateKeysAndMapEntries) {
  const auto fitted = fitted_piecewise(
      unpenalised_config(),
      piecewise_frame([] {
        // The lower-case series comes first in the rows and the upper-case one is appended, so
        // finding B first in the written text shows that the order comes from the ids and not from
        // insertion.
        auto rows = piecewise_rows("a", 6, kDay, [](std::size_t i) { return double(i * i % 5); });
        const auto upper = piecewise_rows("B", 6, kDay, [](std::size_t i) { return double(i % 3); });
        rows.insert(rows.end(), upper.begin(), upper.end());
        return rows;
      }()));
  const std::string text = ok(serialize_piecewise_artifact(fitted));
  const auto b_at = text.find(R"("series":{"B":)");
  ASSERT_NE(b_at, std::string::npos) << "ids in byte order: upper case first";
  const auto a_at = text.find(R"(,"a":{"start_timestamp")");
  ASSERT_NE(a_at, std::string::npos);
  // The offset 14 is the length of the searched text up to B's opening brace, and a_at points at
  // the comma after B's object, so this is exactly the JSON of series B.
  const std::string b_series = text.substr(b_at + 14, a_at - b_at - 14);
  // A repeated series id keeps its later entry.
  const auto twice = replaced(text, R"("series":{"B":)", R"("series":{"a":)" + b_series + R"(,"B":)");
  EXPECT_EQ(ok(load_piecewise_artifact_json(twice)).fitted->series.at("a"), fitted.fitted->series.at("a"));
  // This time the false entry for a stands right before the true one, and rewriting must bring
  // back the original bytes with a single a.
  const auto swapped = replaced(text, R"(,"a":{"start_timestamp")", R"(,"a":)" + b_series + R"(,"a":{"start_timestamp")");
  EXPECT_EQ(rewritten(swapped), text);

  // The trailing "a" in the pattern selects the stats of series B, the one directly before a. Even
  // an empty map has to be present in the object form.
  EXPECT_EQ(parse_failure(replaced(text, R"(,"regressor_stats":{}},"a")", R"(},"a")")), "missing field `regressor_stats`");
  // The old map moves under the key x so that the text stays well-formed. The anchors may be
  // absent from an array, but an explicit null is not a map.
  EXPECT_EQ(parse_failure(replaced(text, R"("anchor_timestamp_by_series":{)", R"("anchor_timestamp_by_series":null,"x":{)")),
            "invalid type: null, expected a map");
  // A repeated field of the record is refused, whereas a repeated key inside a map, as above,
  // keeps the later entry.
  EXPECT_EQ(parse_failure(replaced(text, R"("series":{)", R"("series":{},"series":{)")), "duplicate field `series`");
  for (const char* flag : {"1", "null"}) {
    // The doubled braces are literal ones for fmt, and the single pair takes the flag. Neither 1
    // nor null may stand in for a boolean.
    const std::string with_stats = replaced(text, R"(,"regressor_stats":{}},"a")",
                                            fmt::format(R"(,"regressor_stats":{{"x":{{"mean":0.0,"scale":1.0,"standardized":{}}}}}}},"a")", flag));
    EXPECT_TRUE(parse_failure(with_stats).starts_with("invalid type: ")) << parse_failure(with_stats);
  }
  // Has no fitted key at all, which reads as an unfitted forecaster and is written back as an
  // explicit null.
  const std::string model_only = with_model(text, R"({"config":)" + write_json(fitted.config, JsonStyle::Compact) + "}");
  EXPECT_FALSE(ok(load_piecewise_artifact_json(model_only)).fitted.has_value());
  EXPECT_TRUE(rewritten(model_only).ends_with(R"("fitted":null}})"));
}

// Random valid configurations: written, read and written again give the same bytes.
PiecewiseLinearSeasonalConfig random_config(std::mt19937_64& rng) {
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  const auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
  // Scales by a power of two from 2^-20 to 2^19 and yields negative values about a quarter of the
  // time, so the written decimals cover many magnitudes.
  const auto value = [&] { return std::ldexp(unit(rng) - 0.25, static_cast<int>(pick(40)) - 20); };
  // The added 0.001 keeps the result above zero even when the generator returns 0, as penalties
  // and periods built from it need.
  const auto positive = [&] { return std::ldexp(unit(rng) + 1e-3, static_cast<int>(pick(20)) - 10); };
  const auto moment = [&] {
    // One moment in three gets a random nanosecond part, so both whole and fractional seconds are
    // written.
    return *Timestamp::from_raw(piecewise_origin().raw_seconds() + static_cast<std::int64_t>(pick(1000000)),
                                pick(3) == 0 ? static_cast<std::uint32_t>(pick(1000000000)) : 0u);
  };
  const auto mode = [&] { return pick(2) == 0 ? PiecewiseComponentMode::Additive : PiecewiseComponentMode::Multiplicative; };
  PiecewiseLinearSeasonalConfig c;
  // The cast relies on the enumerators being numbered from 0 without gaps; adding a variant means
  // raising the count passed to pick.
  c.growth = static_cast<PiecewiseGrowth>(pick(3));
  c.component_mode = mode();
  c.fit_loss = static_cast<PiecewiseFitLoss>(pick(2));
  c.huber_delta = positive();
  c.irls_iterations = rng();
  // The shift spreads the counts over many lengths, from full 64-bit numbers down to a few bits.
  // It stays below 64, since a larger one would be undefined.
  c.changepoints = rng() >> pick(64);
  c.changepoint_range = std::max(unit(rng), 1e-9);
  for (std::size_t i = pick(3); i > 0; --i) c.changepoint_timestamps.push_back(*moment().plus_seconds(std::int64_t(i) * 7919));
  c.yearly_fourier_order = pick(5);
  c.auto_daily_seasonality = pick(2) == 0;
  for (std::size_t i = pick(3); i > 0; --i)
    c.custom_seasonalities.push_back({fmt::format("s\"{}\u00e9", i), positive(), 1 + pick(4),
                                      pick(2) ? std::optional(mode()) : std::nullopt,
                                      pick(2) ? std::optional<std::string>("on") : std::nullopt,
                                      pick(2) ? std::optional(positive()) : std::nullopt});
  c.changepoint_l1_regularization = positive();
  if (pick(2)) c.weekly_l2_regularization = positive();
  for (std::size_t i = pick(4); i > 0; --i) {
    // The lower bound runs from -3 to 1 and the upper adds 0 to 2, so the window always satisfies
    // the rule that lower must not exceed upper.
    const auto lower = static_cast<std::int32_t>(pick(5)) - 3;
    c.events.push_back({pick(2) ? "sale" : "Holiday", moment(), lower, lower + static_cast<std::int32_t>(pick(3))});
  }
  // Takes the name from an event already added, so the penalty refers to something the
  // configuration contains.
  if (!c.events.empty()) c.event_l2_regularization_by_name[c.events[0].name] = positive();
  if (pick(2)) c.event_mode = mode();
  for (std::size_t i = pick(3); i > 0; --i) {
    const std::string name = fmt::format("x{}", i);
    c.extra_regressors.push_back(name);
    c.regressor_modes[name] = mode();
    // Gives -1, 0 or 1, the three possible directions of a monotonic constraint.
    c.extra_regressor_monotonic_constraints[name] = static_cast<std::int8_t>(pick(3)) - 1;
    c.regressor_l2_regularization_by_name[name] = positive();
    c.future_regressors[name] = {value(), value()};
    c.future_regressors_by_series["a"][name] = {value()};
  }
  c.regressor_standardization = static_cast<RegressorStandardization>(pick(2));
  // The added 1 keeps a fully shifted-out number from becoming horizon 0. The keys vary widely in
  // length, which tests that they are ordered as numbers.
  for (std::size_t i = pick(4); i > 0; --i) c.trend_adjustments[1 + (rng() >> pick(64))] = positive();
  if (pick(2)) c.trend_adjustments_by_series["B"][1 + pick(12)] = positive();
  c.residual_shock_window = pick(10);
  c.residual_shock_scale = positive();
  c.residual_shock_decay = unit(rng);
  // Counting down gives levels such as 0.5 then 0.25, inside the open unit interval and not
  // sorted, so the record has to keep the given order.
  for (std::size_t i = pick(3); i > 0; --i) c.interval_levels.push_back(0.25 * double(i));
  for (std::size_t i = pick(3); i > 0; --i) c.quantile_levels.push_back(1.0 - 0.3 * double(i));
  // Often far above the million that prediction accepts: that limit belongs to predict, and the
  // record must still carry any 64-bit count.
  c.uncertainty_samples = rng();
  c.trend_uncertainty_policy = static_cast<TrendUncertaintyPolicy>(pick(2));
  c.uncertainty_seed = rng();
  c.floor = value();
  // Logistic growth needs a cap above the floor. The smallest increment is about 1e-6 and the
  // floor stays below 2^19, so the sum cannot round back to the floor.
  if (c.growth == PiecewiseGrowth::Logistic || pick(2)) c.cap = c.floor + positive();
  if (pick(2)) c.cap_regressor = "cap";
  if (pick(2)) c.floor_regressor = "floor";
  return c;
}

TEST(PiecewiseRecords, RandomValidConfigurationsRewriteToTheSameBytes) {
  // A fixed seed makes a failing trial repeatable with the same standard library; the
  // distribution's algorithm may differ between libraries.
  std::mt19937_64 rng(20261215);
  for (int trial = 0; trial < 300; ++trial) {
    const PiecewiseLinearSeasonalForecaster forecaster(random_config(rng), std::nullopt);
    const auto text = serialize_piecewise_artifact(forecaster);
    // Asserted with the trial number and the error text, since a generated configuration that
    // fails the check would make the later steps pointless.
    ASSERT_TRUE(text.has_value()) << trial << ": " << text.error().message();
    const auto read = load_piecewise_artifact_json(*text);
    ASSERT_TRUE(read.has_value()) << trial << ": " << read.error().message();
    // Comparing the values as well as the bytes catches a field that is lost on writing: the two
    // texts could then still agree with each other.
    EXPECT_EQ(*read, forecaster) << trial;
    EXPECT_EQ(ok(serialize_piecewise_artifact(*read)), *text) << trial;
  }
}

}  // namespace
}  // namespace velquarion
