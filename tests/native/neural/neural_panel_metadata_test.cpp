// The metadata document: the whole unfitted document, a fitted one with its networks and
// renamed fields, and non-finite numbers written as null in place.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "json/json.h"
#include "neural/forecasting/neural_panel_metadata.h"
#include "neural_panel_frames.h"

namespace velquarion {
namespace {

using testing::fitted_forecaster;
using testing::neural_panel_frame;
using testing::new_forecaster;
using testing::small_config;

TEST(NeuralPanelMetadata, UnfittedDocument) {
  NeuralPanelConfig config = small_config();
  // Given out of order and without a median, the levels must appear as 0.1, 0.5, 0.9, both in the
  // config section and at the top level.
  config.quantiles = {0.9, 0.1};
  config.seed = 7;
  config.events["e"] = {-1};
  config.custom_seasonalities["p"] = {12.5, 2};
  // A seasonality without a condition stays in the document as an explicit null; its key is not
  // dropped.
  config.custom_seasonality_conditions["p"] = std::nullopt;
  config.future_regressors["r"] = NeuralPanelComponentMode::Multiplicative;
  config.lagged_regressors["x"] = 2;
  config.loss = NeuralPanelLoss::Pinball;
  config.trend_mode = NeuralPanelGlobalLocalMode::Glocal;
  // Comparing the whole text pins key order, enum spelling and number format together: a floating
  // zero is written 0.0, while counts have no decimal point. Any new field or renamed key breaks
  // this string. Seed, quantiles and lagged regressors appear twice, so both places have to agree.
  EXPECT_EQ(neural_panel_metadata_text(new_forecaster(config)),
            R"({"changepoints":2,"component_params":{"ar_net":null,"ar_weights":[],"covar_net":null,)"
            R"("future_regressor_weights":{},"global_level":0.0,"global_slope":0.0,"global_trend_coefficients":[],)"
            R"("lagged_regressor_weights":{},"local_levels":{},"local_nonstationary_feature_weights":{},)"
            R"("local_slopes":{},"local_trend_coefficients":{},"nonstationary_feature_weights":{},)"
            R"("quantile_output_order":[],"quantile_residual_diffs":[],"series_lengths":{},"target_tails":{},)"
            R"("trend_changepoints":[]},"config":{"ar_layers":[4],"backend":{"available":["cpu"],)"
            R"("requested":"cpu","selected":"cpu"},"changepoints_range":0.8,"custom_seasonalities":{"p":[12.5,2]},)"
            R"("custom_seasonality_conditions":{"p":null},"daily_fourier_order":0,"epochs":3,)"
            R"("event_global_local":"Global","event_mode":"Additive","events":{"e":[-1]},)"
            R"("future_regressors":{"r":"Multiplicative"},"lagged_reg_layers":[],"lagged_regressors":{"x":2},)"
            R"("learning_rate":0.01,"local_l2":0.0,"loss":"Pinball","n_changepoints":2,"n_forecasts":2,"n_lags":3,)"
            R"("newer_sample_weight":false,"quantiles":[0.1,0.5,0.9],"regressor_global_local":"Global",)"
            R"("seasonality_global_local":"Global","seasonality_mode":"Additive","seed":7,"trend":"PiecewiseLinear",)"
            R"("trend_mode":"Glocal","weekly_fourier_order":0,"weight_decay":0.0,"yearly_fourier_order":0},)"
            R"("feature_schema":[],"lag_config":{"lagged_regressors":{"x":2},"n_lags":3},"model":"neural_panel",)"
            R"("normalization":null,"quantiles":[0.1,0.5,0.9],"seed":7,"series_id_map":[],)"
            R"("static_future_covariates":{},"train_cutoff":null})");
}

TEST(NeuralPanelMetadata, FittedDocumentAndNonFiniteNumbers) {
  NeuralPanelForecaster f = fitted_forecaster(small_config(), neural_panel_frame(2, 12));
  const JsonValue document = neural_panel_metadata_json(f);
  const JsonValue& params = *document.find("component_params");
  // The unfitted document has the same 18 keys, so a fit fills in values without adding or
  // removing any.
  EXPECT_EQ(params.as_object().size(), 18u);
  EXPECT_EQ(params.find("lagged_regressor_weights")->as_object().size(), 0u);
  EXPECT_TRUE(params.find("covar_net")->is_null());
  const JsonValue& ar_net = *params.find("ar_net");
  EXPECT_EQ(write_json(*ar_net.find("hidden_layers")), "[4]");
  EXPECT_EQ(ar_net.find("layers")->as_array().size(), 2u);
  // One hidden layer of 4 makes two weight layers. The output layer has one row per output, and
  // that row is 4 long, one weight for each hidden unit.
  EXPECT_EQ(ar_net.find("layers")->as_array()[1].find("weights")->as_array()[0].as_array().size(), 4u);
  EXPECT_EQ(params.find("series_lengths")->find("s1")->as_unsigned(), 12u);
  EXPECT_EQ(write_json(*document.find("series_id_map")), R"(["s0","s1"])");
  // The scaler's mean is written under the name "center", unrounded.
  EXPECT_EQ(document.find("normalization")->find("center")->as_float(), f.scaler->mean);
  // Twelve daily rows starting on 1 January end on the 12th. The cutoff has a space between date
  // and time.
  EXPECT_EQ(document.find("train_cutoff")->as_string(), "2024-01-12 00:00:00");

  // These values sit at different depths: a plain number, a map entry, a list element, a nested
  // object and a network layer. JSON has no NaN or infinity, so a null must stand in their place
  // without shifting the neighbours.
  f.global_level = NAN;
  f.local_levels["s0"] = INFINITY;
  f.quantile_residual_diffs[0] = -INFINITY;
  f.scaler->scale = NAN;
  f.ar_net->layers[0].biases[0] = NAN;
  const std::string text = neural_panel_metadata_text(f);
  // The closing brackets are part of the check. Local levels were empty after this fit, so "s0"
  // has to be the sole entry, and the residual list has to hold one element. The comma after the
  // first bias shows that the remaining biases are still written.
  for (const char* nulled : {R"("global_level":null)", R"("local_levels":{"s0":null})",
                             R"("quantile_residual_diffs":[null])", R"("scale":null})", R"("biases":[null,)"}) {
    EXPECT_NE(text.find(nulled), std::string::npos) << nulled;
  }
}

}  // namespace
}  // namespace velquarion
