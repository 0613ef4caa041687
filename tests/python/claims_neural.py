"""Claims of the window and panel neural forecasters."""

from claims import DAILY_FRAMES, Case, Check, Raises

SETUP = DAILY_FRAMES + """
import datetime, inspect, json, math
def series_of(result):
    return sorted({p[0] for p in result.predictions()})
LANES = ("chicago:dallas", "chicago:denver", "dallas:denver")
LANES4 = frame(range(4), LANES)
PANEL = fitted(v.NeuralPanelForecaster(n_lags=2, epochs=1, backend="cpu"), range(20))
LANE = v.LaneNeuralPanelForecaster(n_lags=2, epochs=2, backend="cpu")
LANE.fit(v.ForecastFrame([(lane, day, 10.0 * k + d % 3) for k, lane in enumerate(LANES) for d, day in enumerate(days(20))], "D"))
FRAME4 = frame(range(4))
"""

V = ValueError
T = TypeError
SID = "a"

# The window networks train through the device's 32-bit kernel on any backend but "cpu".
DEVICE_RATE = Raises(V, "invalid input: invalid argument: tanh-MLP input width, hidden width, epochs, and learning rate must be positive")
DEVICE_EPOCHS = Raises(V, "invalid input: invalid argument: tanh-MLP epochs 4294967296 exceed the GPU kernel's limit of 4294967295")



# The process's address space all but 96 MB mapped, once a network of 64 MB is held: the fit's copy
# of the forecaster fits in what is left, the fresh network it trains does not.
_TRAINING_ROOM = ("import mmap\n"
                  "frame = v.ForecastFrame([('a', str(datetime.date(2024, 1, 1) + datetime.timedelta(days=d)), float(d % 7)) for d in range(2**11 + 2)], 'D')\n"
                  "v.NBeatsForecaster(input_size=2, hidden_size=2, epochs=1, backend='cpu').fit(frame)\n"
                  "m = v.NBeatsForecaster(input_size=2**11, hidden_size=2**12, epochs=1, backend='cpu')\n"
                  "held = int(next(line for line in open('/proc/self/status') if line.startswith('VmSize')).split()[1]) << 10\n"
                  "room = mmap.mmap(-1, limit - held - (96 << 20))\n"
                  "calls = {'fit': lambda: m.fit(frame)}\n")


def _window_predict_limits(cls):
    """predict's refusals past the timestamp range and of a result too large to hold for its series id."""
    late = f"[('a', f'+262142-12-{{d:02d}}', 10.0 + d % 3) for d in range(1, 32)]"
    rows = "[('x' * (20 << 20), f'2024-01-{d:02d}', 10.0 + d % 3) for d in range(1, 9)]"
    call = f"m = v.{cls}(input_size=4, hidden_size=2, epochs=1, backend='cpu')\\nm.fit(v.ForecastFrame({rows}, 'D'))\\n"
    return [
        Case("", f"m = v.{cls}(input_size=4, hidden_size=2, epochs=1, backend='cpu')\nm.fit(v.ForecastFrame({late}, 'D'))\n"
                 "[m.predict(1).predictions()[0][1], m.predict(2)]",
             Raises(V, "invalid input: forecast timestamp overflow"), claim='"invalid input: forecast timestamp overflow"'),
        Case("", "from capped_child import capped_outcomes\n"
                 f"capped_outcomes(\"{call}calls = {{'predict': lambda: m.predict(300)}}\\n\", 120)",
             {"predict": "ValueError: invalid input: a forecast of 1 series over 300 steps is too large to hold"},
             claim='"invalid input: a forecast of 1 series over 300 steps is too large to hold"'),
    ]


CLAIMS = {
    "NBeatsForecaster": [
        Case("input_size", "v.NBeatsForecaster(input_size=0)", Raises(V, "invalid argument: input_size must be positive")),
        Case("input_size", "len(fitted(v.NBeatsForecaster(input_size=1, epochs=1, backend='cpu'), range(2)).predict(1).predictions())", 1),
        Case("input_size", "fitted(v.NBeatsForecaster(epochs=1, backend='cpu'), range(8))", Raises(V, "invalid input: invalid argument: series 'a' needs more than 8 rows")),
        Case("hidden_size", "v.NBeatsForecaster(hidden_size=0)", Raises(V, "invalid argument: hidden_size must be positive")),
        Case("hidden_size", "v.NBeatsForecaster(hidden_size=2**40, input_size=2**30, backend='cpu')",
             Raises(V, "invalid argument: hidden_size 1099511627776 and input_size 1073741824 give a network of 1099511627776 hidden units over 1073741824 inputs, too large to hold")),
        Case("hidden_size", "len(fitted(v.NBeatsForecaster(input_size=2, hidden_size=1, epochs=1, backend='cpu'), range(5)).predict(1).predictions())", 1),
        Case("epochs", "v.NBeatsForecaster(epochs=0)", Raises(V, "invalid argument: epochs must be positive")),
        Case("epochs", "json.loads(v.NBeatsForecaster(epochs=1).metadata_json())['epochs']", 1),
        Case("learning_rate", "v.NBeatsForecaster(learning_rate=0.0)", Raises(V, "invalid argument: learning_rate must be finite and positive")),
        Case("learning_rate", "v.NBeatsForecaster(learning_rate=math.inf)", Raises(V, "invalid argument: learning_rate must be finite and positive")),
        Case("learning_rate", "json.loads(v.NBeatsForecaster(learning_rate=5e-324, epochs=1, backend='cpu').metadata_json())['learning_rate']", 5e-324),
        Case("learning_rate", "[fitted(v.NBeatsForecaster(input_size=2, epochs=1, learning_rate=r, backend=b), range(5)) for r, b in ((1e-46, 'cpu'), (1e-46, 'metal'))]",
             DEVICE_RATE,
             claim="trains with it as a 32-bit float"),
        *[Case("learning_rate", f"fitted(v.NBeatsForecaster(input_size=2, epochs=2, learning_rate=1e10, backend='{b}'), [10.0 + i % 7 for i in range(12)])",
               Raises(V, "invalid input: window network training produced non-finite parameters"), claim="fails it on every backend")
          for b in ("cpu", "webgpu")],
        Case("epochs", "fitted(v.NBeatsForecaster(input_size=2, hidden_size=1, epochs=2**32), range(5))",
             DEVICE_EPOCHS,
             claim="and so None, takes at most 4294967295"),
        Case("backend", "json.loads(v.NBeatsForecaster().metadata_json())['backend']['selected']", "metal"),
        Case("backend", "v.NBeatsForecaster(backend='x')", Raises(V, "invalid argument: unknown compute backend…")),
        Case("", "fitted(v.NBeatsForecaster(input_size=2, epochs=1, backend='cpu'), [1.0, math.nan, 3.0, 4.0], allow_missing_targets=True)",
             Raises(V, "invalid input: invalid argument: scaler values must be finite")),
        Case("", "fitted(v.NBeatsForecaster(input_size=2, epochs=3, backend='cpu'), range(10)).predict(2).predictions() == fitted(v.NBeatsForecaster(input_size=2, epochs=3, backend='cpu'), range(10)).predict(2).predictions()",
             True, claim="from the same starting weights every time"),
        Case("", "json.loads(v.NBeatsForecaster(epochs=1, backend='cpu').metadata_json()) == json.loads(fitted(v.NBeatsForecaster(epochs=1, backend='cpu'), range(20)).metadata_json())",
             True, claim="the same before and after a fit"),
        Case("", "v.NBeatsForecaster().predict(1)", Raises(V, "invalid input: NBeatsForecaster must be fit before predict")),
        Case("", "v.NBeatsForecaster().predict(0)", Raises(V, "invalid input: forecast horizon must be positive")),
        Case("", "series_of(fitted(v.NBeatsForecaster(input_size=2, epochs=1, backend='cpu'), range(10), ('b', 'a')).predict(1))", ["a", "b"],
             claim="An N-BEATS-style tanh window network over every series"),
        *[Case("", f"fitted(v.NBeatsForecaster(input_size=4, epochs=1, backend='cpu'), range(20)).predict({h})", Raises(V, message)) for h, message in (
            (2**31, "invalid input: forecast horizon is too large"),
            (2**31 - 1, "invalid input: a forecast of 1 series over 2147483647 steps is too large to hold"))],
        Case("", "len(fitted(v.NBeatsForecaster(input_size=4, epochs=1, backend='cpu'), range(20)).predict(True).predictions())", 1, claim="True counts as 1"),
        *_window_predict_limits("NBeatsForecaster"),
        Case("hidden_size", "v.NBeatsForecaster(hidden_size=2**40, input_size=2**30, epochs=0)", Raises(V, "invalid argument: epochs must be positive"),
             claim="after the constructor's other checks"),
        # One copy of these weights (2 GiB) fits under the cap, the copy a fit trains beside it does not.
        Case("hidden_size", "from capped_child import capped_outcomes\n"
                            "capped_outcomes(\"calls = {'make': lambda: v.NBeatsForecaster(input_size=2**11, hidden_size=2**17, backend='cpu')}\\n\", 120)",
             {"make": "ValueError: invalid argument: hidden_size 131072 and input_size 2048 give a network of 131072 hidden units over 2048 inputs, too large to hold"},
             claim="a network that could not be held, and trained beside itself, is refused when made"),
        Case("hidden_size", f"from capped_child import capped_outcomes\ncapped_outcomes({_TRAINING_ROOM!r}, 120)",
             {"fit": "ValueError: invalid input: hidden_size 4096 and input_size 2048 give a network of 4096 hidden units over 2048 inputs, "
                     "too large to train beside the one held"},
             claim='"invalid input: hidden_size {} and input_size {} give a network of {} hidden units over {} inputs, too large to train beside the one held"'),
        *[Case("backend", f"v.NBeatsForecaster(input_size=0, backend={name!r})", Raises(V, text), claim=claim) for name, text, claim in (
            ("x", 'invalid argument: unknown compute backend "x"; expected auto, cpu, cuda, directml, rocm (or hip), metal, or webgpu', "checked first, before the counts"),
            ("cuda", 'invalid argument: requested compute backend "cuda" is not available in this build; available backends: cpu, metal, webgpu',
             "and so is one this build lacks"))],
    ],
    "NHiTSForecaster": [
        Case("hidden_size", "from capped_child import capped_outcomes\n"
                            "capped_outcomes(\"calls = {'make': lambda: v.NHiTSForecaster(input_size=2**11, hidden_size=2**17, pooling_size=1, backend='cpu')}\\n\", 120)",
             {"make": "ValueError: invalid argument: hidden_size 131072 and input_size 2048 give a network of 131072 hidden units over 2048 inputs, too large to hold"},
             claim="a network that could not be held, and trained beside itself (as for `NBeatsForecaster`), is refused when made"),
        Case("learning_rate", "fitted(v.NHiTSForecaster(input_size=4, epochs=3, learning_rate=1000.0, backend='cpu'), [10.0 + i % 7 for i in range(20)])",
             Raises(V, "invalid input: window network training produced non-finite parameters")),
        # Targets near the float range are standardised without overflow: forecasts scale with them.
        Case("", "[fitted(v.NHiTSForecaster(input_size=4, epochs=3, backend='cpu'), [s * (10.0 + i % 7) for i in range(20)]).predict(1).predictions()[0][4] / s"
                 " for s in (1.0, 1e200)]", Check("equal up to rounding", lambda p: abs(p[0] - p[1]) < 1e-9 * abs(p[0]))),
        Case("learning_rate", "fitted(v.NHiTSForecaster(input_size=4, hidden_size=2, pooling_size=1, learning_rate=1e39), range(20))",
             DEVICE_RATE,
             claim="trains with it as a 32-bit float"),
        Case("epochs", "fitted(v.NHiTSForecaster(input_size=4, hidden_size=2, pooling_size=1, epochs=2**32), range(20))",
             DEVICE_EPOCHS,
             claim="and so None, takes at most 4294967295"),
        Case("input_size", "v.NHiTSForecaster(input_size=0)", Raises(V, "invalid argument: input_size must be positive")),
        Case("input_size", "len(fitted(v.NHiTSForecaster(input_size=1, epochs=1, pooling_size=1, backend='cpu'), range(2)).predict(1).predictions())", 1),
        Case("input_size", "fitted(v.NHiTSForecaster(epochs=1, backend='cpu'), range(12))", Raises(V, "invalid input: invalid argument: series 'a' needs more than 12 rows")),
        Case("hidden_size", "v.NHiTSForecaster(hidden_size=0)", Raises(V, "invalid argument: hidden_size must be positive")),
        Case("hidden_size", "v.NHiTSForecaster(hidden_size=2**40, input_size=2**30, pooling_size=1, backend='cpu')",
             Raises(V, "invalid argument: hidden_size 1099511627776 and input_size 1073741824 give a network of 1099511627776 hidden units over 1073741824 inputs, too large to hold")),
        Case("hidden_size", "len(fitted(v.NHiTSForecaster(input_size=2, hidden_size=1, epochs=1, pooling_size=1, backend='cpu'), range(5)).predict(1).predictions())", 1),
        Case("epochs", "v.NHiTSForecaster(epochs=0)", Raises(V, "invalid argument: epochs must be positive")),
        Case("epochs", "json.loads(v.NHiTSForecaster(epochs=1).metadata_json())['epochs']", 1),
        Case("learning_rate", "v.NHiTSForecaster(learning_rate=0.0)", Raises(V, "invalid argument: learning_rate must be finite and positive")),
        Case("learning_rate", "v.NHiTSForecaster(learning_rate=math.inf)", Raises(V, "invalid argument: learning_rate must be finite and positive")),
        Case("learning_rate", "json.loads(v.NHiTSForecaster(learning_rate=5e-324, epochs=1, pooling_size=1, backend='cpu').metadata_json())['learning_rate']", 5e-324),
        Case("backend", "json.loads(v.NHiTSForecaster().metadata_json())['backend']['selected']", "metal"),
        Case("backend", "v.NHiTSForecaster(backend='x')", Raises(V, "invalid argument: unknown compute backend…")),
        Case("", "fitted(v.NHiTSForecaster(input_size=2, epochs=1, pooling_size=1, backend='cpu'), [1.0, math.nan, 3.0, 4.0], allow_missing_targets=True)",
             Raises(V, "invalid input: invalid argument: scaler values must be finite")),
        Case("", "json.loads(v.NHiTSForecaster(epochs=1, pooling_size=1, backend='cpu').metadata_json()) == json.loads(fitted(v.NHiTSForecaster(epochs=1, pooling_size=1, backend='cpu'), range(20)).metadata_json())",
             True, claim="the same before and after a fit"),
        Case("pooling_size", "v.NHiTSForecaster(pooling_size=0)", Raises(V, "invalid argument: pooling_size must be between 1 and input_size")),
        Case("pooling_size", "v.NHiTSForecaster(input_size=4, pooling_size=5)", Raises(V, "invalid argument: pooling_size must be between 1 and input_size")),
        Case("pooling_size", "json.loads(v.NHiTSForecaster(input_size=4, pooling_size=4).metadata_json())['pooling_size']", 4),
        Case("", "v.NHiTSForecaster().predict(0)", Raises(V, "invalid input: forecast horizon must be positive")),
        Case("", "v.NHiTSForecaster().predict(1)", Raises(V, "invalid input: NHiTSForecaster must be fit before predict")),
        *[Case("", f"fitted(v.NHiTSForecaster(input_size=4, epochs=1, backend='cpu'), range(20)).predict({h})", Raises(V, message)) for h, message in (
              (2**31, "invalid input: forecast horizon is too large"),
              (2**31 - 1, "invalid input: a forecast of 1 series over 2147483647 steps is too large to hold"))],
        Case("", "len(fitted(v.NHiTSForecaster(input_size=4, epochs=1, backend='cpu'), range(20)).predict(True).predictions())", 1, claim="True counts as 1"),
        *_window_predict_limits("NHiTSForecaster"),
        *[Case("pooling_size", call, Raises(V, message), claim="the first fault winning") for call, message in (
            ("v.NHiTSForecaster(hidden_size=0, backend='x')", "invalid argument: unknown compute backend…"),
            ("v.NHiTSForecaster(input_size=0, pooling_size=0)", "invalid argument: input_size must be positive"),
            ("v.NHiTSForecaster(learning_rate=0.0, pooling_size=99)", "invalid argument: learning_rate must be finite and positive"),
            ("v.NHiTSForecaster(hidden_size=2**40, input_size=2**30, epochs=0)", "invalid argument: epochs must be positive"),
            ("v.NHiTSForecaster(hidden_size=2**40, input_size=2**30, pooling_size=0)", "invalid argument: pooling_size must be between 1 and input_size"))],
        Case("hidden_size", "v.NHiTSForecaster(hidden_size=2**33, input_size=2**33, pooling_size=2**33, backend='cpu')",
             Raises(V, "invalid argument: hidden_size 8589934592 and input_size 8589934592 give a network of 8589934592 hidden units over 1 inputs, too large to hold"),
             claim="the inputs being the network's, ceil(input_size / pooling_size)"),
    ],
    "NeuralPanelForecaster": [
        # Nothing in a state can judge its frequency: a fit on an irregular frame makes the edited state.
        Case("", "s = json.loads(PANEL.to_json())\ns['frequency'] = 'weekly'\n"
                 "weekly = v.NeuralPanelForecaster(n_lags=2, epochs=1, backend='cpu')\n"
                 "weekly.fit(v.ForecastFrame([('a', day, float(x)) for x, day in enumerate(days(20))], 'W', allow_irregular=True))\n"
                 "json.loads(weekly.to_json()) == s", True, claim="the same state an edited one gives"),
        Case("", "s = json.loads(PANEL.to_json())\ns['frequency'] = 'weekly'\n"
                 "[p[1] for p in v.NeuralPanelForecaster.from_json(json.dumps(s)).predict(2).predictions()]",
             ["2024-01-27T00:00:00", "2024-02-03T00:00:00"], claim="It sets only the step of the forecasts' timestamps"),
        Case("quantiles", "[fitted(v.NeuralPanelForecaster(n_lags=2, epochs=1, quantiles=[q], backend='cpu'), range(20)) for q in (1e-10, 1e-16)]",
             Raises(V, "invalid input: invalid argument: quantiles must be finite values in (0, 1)"),
             claim="one that rounds to 0 or 1 there (1e-16, 0.9999999999999999) makes `fit` raise ValueError"),
        Case("n_forecasts", "v.NeuralPanelForecaster(n_forecasts=0)", Raises(V, "invalid argument: n_forecasts must be positive")),
        Case("n_forecasts", "v.NeuralPanelForecaster(n_lags=3, n_forecasts=2, epochs=1, backend='cpu').fit(FRAME4)",
             Raises(V, "invalid input: invalid argument: series 'a' needs at least 5 rows for n_lags=3 and n_forecasts=2")),
        Case("n_forecasts", "json.loads(v.NeuralPanelForecaster(n_forecasts=1).metadata_json())['config']['n_forecasts']", 1),
        Case("quantiles", "v.NeuralPanelForecaster(quantiles=[1.0])", Raises(V, "invalid argument: quantiles must be finite values in (0, 1)")),
        Case("quantiles", "json.loads(v.NeuralPanelForecaster(quantiles=[0.9, 0.1, 0.1]).metadata_json())['quantiles']", [0.1, 0.5, 0.9]),
        Case("n_changepoints", "v.NeuralPanelForecaster(n_changepoints=1025)", Raises(V, "invalid argument: n_changepoints must be at most 1024")),
        Case("n_changepoints", "json.loads(v.NeuralPanelForecaster(n_changepoints=1024).metadata_json())['changepoints']", 1024),
        Case("n_changepoints", "json.loads(v.NeuralPanelForecaster(n_changepoints=0).metadata_json())['changepoints']", 0),
        Case("changepoints_range", "v.NeuralPanelForecaster(changepoints_range=0.0)", Raises(V, "invalid argument: changepoints_range must be in (0, 1]")),
        Case("changepoints_range", "v.NeuralPanelForecaster(changepoints_range=1.0000000000000002)", Raises(V, "invalid argument: changepoints_range must be in (0, 1]")),
        Case("changepoints_range", "json.loads(v.NeuralPanelForecaster(changepoints_range=1.0).metadata_json())['config']['changepoints_range']", 1.0),
        Case("daily_fourier_order", "v.NeuralPanelForecaster(daily_fourier_order=2**62)",
             Raises(V, "invalid argument: daily_fourier_order 4611686018427387904 gives more seasonal features than memory can hold")),
        Case("custom_seasonalities", "v.NeuralPanelForecaster(custom_seasonalities=[('m', 1.0, 2**62, None)])",
             Raises(V, "invalid argument: custom seasonality 'm' of order 4611686018427387904 gives more seasonal features than memory can hold")),
        Case("ar_layers", "v.NeuralPanelForecaster(n_lags=1000, ar_layers=[2**40])",
             Raises(V, "invalid argument: ar_net layer sizes (n_lags, ar_layers, n_forecasts × quantiles) are too large")),
        Case("ar_layers", "v.NeuralPanelForecaster(ar_layers=[0])", Raises(V, "invalid argument: network layer sizes must be positive (ar_layers)")),
        Case("ar_layers", "json.loads(v.NeuralPanelForecaster(ar_layers=[1]).metadata_json())['config']['ar_layers']", [1]),
        Case("lagged_reg_layers", "v.NeuralPanelForecaster(lagged_regressors={'x': 1000}, lagged_reg_layers=[2**40])",
             Raises(V, "invalid argument: covar_net layer sizes (lagged_regressors, lagged_reg_layers, n_forecasts × quantiles) are too large")),
        Case("lagged_reg_layers", "v.NeuralPanelForecaster(lagged_reg_layers=[0])", Raises(V, "invalid argument: network layer sizes must be positive (lagged_reg_layers)")),
        Case("lagged_reg_layers", "json.loads(v.NeuralPanelForecaster(lagged_reg_layers=[1]).metadata_json())['config']['lagged_reg_layers']", [1]),
        Case("local_l2", "v.NeuralPanelForecaster(local_l2=-5e-324)", Raises(V, "invalid argument: local_l2 must be finite and non-negative")),
        Case("local_l2", "json.loads(v.NeuralPanelForecaster(local_l2=0.0).metadata_json())['config']['local_l2']", 0.0),
        Case("epochs", "v.NeuralPanelForecaster(epochs=0)", Raises(V, "invalid argument: epochs must be positive")),
        Case("epochs", "json.loads(v.NeuralPanelForecaster(epochs=1).metadata_json())['config']['epochs']", 1),
        Case("learning_rate", "v.NeuralPanelForecaster(learning_rate=0.0)", Raises(V, "invalid argument: learning_rate must be finite and positive")),
        Case("learning_rate", "json.loads(v.NeuralPanelForecaster(learning_rate=5e-324).metadata_json())['config']['learning_rate']", 5e-324),
        Case("learning_rate", "v.NeuralPanelForecaster(n_lags=2, epochs=1, backend='cpu', learning_rate=1e300).fit(frame(range(20), LANES[:2]))",
             Raises(V, "invalid input: ar_net training produced weights past the 32-bit float range the network runs in; lower learning_rate")),
        Case("weight_decay", "v.NeuralPanelForecaster(weight_decay=-5e-324)", Raises(V, "invalid argument: weight_decay must be finite and non-negative")),
        Case("weight_decay", "json.loads(v.NeuralPanelForecaster(weight_decay=0.0).metadata_json())['config']['weight_decay']", 0.0),
        Case("newer_sample_weight", "v.NeuralPanelForecaster(newer_sample_weight=1)",
             Raises(T, "argument 'newer_sample_weight': 'int' object cannot be converted to 'bool'")),
        Case("trend", "v.NeuralPanelForecaster(trend='x')", Raises(V, "unknown NeuralPanel trend mode x")),
        Case("loss", "v.NeuralPanelForecaster(loss='x')", Raises(V, "unknown NeuralPanel loss x")),
        Case("seasonality_mode", "v.NeuralPanelForecaster(seasonality_mode='x')", Raises(V, "unknown NeuralPanel component mode x")),
        Case("trend_mode", "v.NeuralPanelForecaster(trend_mode='x')", Raises(V, "unknown NeuralPanel global/local mode x")),
        Case("backend", "json.loads(v.NeuralPanelForecaster().metadata_json())['config']['backend']['selected']", "metal"),
        Case("", "v.NeuralPanelForecaster().predict(0)", Raises(V, "invalid input: forecast horizon must be positive")),
        *[Case("", f"v.NeuralPanelForecaster().{call}", Raises(V, message), claim="but `quantiles_json(0)` reports the missing fit")
          for call, message in (("components_json(0)", "invalid input: forecast horizon must be positive"),
                                ("quantiles_json(0)", "invalid input: NeuralPanelForecaster must be fit before predict"))],
        Case("", "json.loads(fitted(v.NeuralPanelForecaster(n_lags=2, epochs=1, backend='cpu'), range(10)).quantiles_json(0))['series']", {"a": []},
             claim="and after a fit gives each series an empty list"),
        Case("", "v.NeuralPanelForecaster().predict(1)", Raises(V, "invalid input: NeuralPanelForecaster must be fit before predict")),
        Case("", "sorted(set(inspect.signature(v.NeuralPanelForecaster).parameters) - set(json.loads(v.NeuralPanelForecaster().metadata_json())['config']))", [],
             claim='"config" (every setting, with the "backend" record)'),
        Case("", "type(v.NeuralPanelForecaster.from_json(PANEL.to_json())).__name__", "NeuralPanelForecaster", claim="Always a plain `NeuralPanelForecaster`."),
        Case("", "s = json.loads(PANEL.to_json())\ns['scaler']['mean'] += 1.0\nv.NeuralPanelForecaster.from_json(json.dumps(s)).predict(1).predictions() != PANEL.predict(1).predictions()", True,
             claim="`*` any key, `[]` any element"),
        Case("", "s = json.loads(PANEL.to_json())\ns.pop('scaler')\nv.NeuralPanelForecaster.from_json(json.dumps(s))",
             Raises(V, "serialization error: invalid neural panel state: `scaler` is missing beside `frequency` …"),
             claim="Every other field must agree with the configuration and the rest or the state is refused naming it"),
        Case("", "v.NeuralPanelForecaster().history_components_json()", Raises(V, "invalid input: NeuralPanelForecaster must be fit before predict")),
        Case("", "m = fitted(v.NeuralPanelForecaster(n_lags=2, epochs=2, backend='cpu'), range(20))\nv.NeuralPanelForecaster.from_json(m.to_json()).predict(3).predictions() == m.predict(3).predictions()", True),
        Case("", "m = fitted(v.NeuralPanelForecaster(n_lags=2, epochs=2, backend='cpu'), range(20))\nv.NeuralPanelForecaster.from_json(m.to_json() + ' x')", Raises(V, "serialization error: trailing characters …"),
             claim="a forecaster from `to_json` text (only white space may follow it"),
        *[Case("", f"m = fitted(v.NeuralPanelForecaster(n_lags=2, epochs=1, backend='cpu'), range(20))\nm.{call}", Raises(V, "invalid input: forecast horizon is too large"),
               claim="in every forecasting method")
          for call in ("predict(2**31)", "predict(2**31 - 1)", "quantiles_json(2**31)", "components_json(2**31)", "predict_with_known_future(2**31, frame(range(3)))")],
        Case("lagged_regressors", "v.NeuralPanelForecaster(lagged_regressors={'x': 0})", Raises(V, "invalid argument: lagged regressors require non-empty names and positive lags")),
        *[Case("backend", f"v.NeuralPanelForecaster({arguments})", Raises(V, message), claim="the first fault winning") for arguments, message in (
            ("n_forecasts=0, trend='x', backend='x'", "unknown NeuralPanel trend mode x"),
            ("n_forecasts=0, backend='x'", "invalid argument: unknown compute backend…"),
            ("weight_decay=-1.0, ar_layers=[0]", "invalid argument: weight_decay must be finite and non-negative"),
            ("lagged_regressors={'x': 0}, quantiles=[2.0]", "invalid argument: lagged regressors require non-empty names and positive lags"),
            ("quantiles=[2.0], n_changepoints=2000", "invalid argument: quantiles must be finite values in (0, 1)"))],
        Case("", "m = fitted(v.NeuralPanelForecaster(n_lags=2, epochs=1, backend='cpu'), range(20))\nreport = json.loads(m.history_components_json())\n"
                 "sorted(report), len(report['series']['a']), sorted(report['series']['a'][0])",
             (["quantile_levels", "series"], 20, ["actual", "additive_total", "ar_component", "feature_contributions", "fitted", "index", "lagged_regressor_component",
                                                  "multiplicative_total", "prediction", "quantiles", "residual", "series_id", "timestamp", "trend"]),
             claim="per series one record per training row"),
    ],
    "LaneNeuralPanelForecaster": [
        *[Case(argument, f"v.LaneNeuralPanelForecaster(**{kw!r})".replace("inf", "float('inf')").replace("nan", "float('nan')"),
               Raises(V, "invalid argument: " + message))
          for argument, kw, message in (
              ("n_lags", {"n_lags": 2**40}, "n_lags is too large"),
              ("quantiles", {"quantiles": [1.0]}, "quantiles must be finite values in (0, 1)"),
              ("changepoints_range", {"changepoints_range": 1.1}, "changepoints_range must be in (0, 1]"),
              ("ar_layers", {"ar_layers": [0]}, "network layer sizes must be positive (ar_layers)"),
              ("lagged_reg_layers", {"lagged_reg_layers": [0]}, "network layer sizes must be positive (lagged_reg_layers)"),
              ("local_l2", {"local_l2": float("inf")}, "local_l2 must be finite and non-negative"),
              ("epochs", {"epochs": 0, "learning_rate": 0.0}, "epochs must be positive"),
              ("learning_rate", {"learning_rate": float("inf")}, "learning_rate must be finite and positive"),
              ("weight_decay", {"weight_decay": float("nan")}, "weight_decay must be finite and non-negative"),
              ("embedding_dim", {"embedding_dim": 0, "n_forecasts": 0, "epochs": 0}, "embedding_dim must be positive"),
              ("n_forecasts", {"n_forecasts": 0, "epochs": 0}, "n_forecasts must be positive"))],
        *[Case(argument, f"type(v.LaneNeuralPanelForecaster(**{kw})).__name__", "LaneNeuralPanelForecaster")
          for argument, kw in (("quantiles", {"quantiles": [0.5]}), ("changepoints_range", {"changepoints_range": 1.0}), ("local_l2", {"local_l2": 0.0}),
                               ("weight_decay", {"weight_decay": 0.0}), ("embedding_dim", {"embedding_dim": 1}), ("epochs", {"epochs": 1}))],
        Case("n_forecasts", "v.LaneNeuralPanelForecaster(n_forecasts=0)", Raises(V, "invalid argument: n_forecasts must be positive")),
        Case("n_forecasts", "v.LaneNeuralPanelForecaster(n_lags=3, n_forecasts=2, epochs=1, backend='cpu').fit(LANES4)",
             Raises(V, "invalid input: invalid argument: series 'chicago:dallas' needs at least 5 rows for n_lags=3 and n_forecasts=2")),
        Case("n_forecasts", "json.loads(v.LaneNeuralPanelForecaster(n_forecasts=1).metadata_json())['config']['n_forecasts']", 1),
        Case("quantiles", "v.LaneNeuralPanelForecaster(quantiles=[1.0])", Raises(V, "invalid argument: quantiles must be finite values in (0, 1)")),
        Case("quantiles", "json.loads(v.LaneNeuralPanelForecaster(quantiles=[0.9, 0.1, 0.1]).metadata_json())['quantiles']", [0.1, 0.5, 0.9]),
        Case("n_changepoints", "v.LaneNeuralPanelForecaster(n_changepoints=1025)", Raises(V, "invalid argument: n_changepoints must be at most 1024")),
        Case("n_changepoints", "json.loads(v.LaneNeuralPanelForecaster(n_changepoints=1024).metadata_json())['changepoints']", 1024),
        Case("n_changepoints", "json.loads(v.LaneNeuralPanelForecaster(n_changepoints=0).metadata_json())['changepoints']", 0),
        Case("changepoints_range", "v.LaneNeuralPanelForecaster(changepoints_range=0.0)", Raises(V, "invalid argument: changepoints_range must be in (0, 1]")),
        Case("changepoints_range", "v.LaneNeuralPanelForecaster(changepoints_range=1.0000000000000002)", Raises(V, "invalid argument: changepoints_range must be in (0, 1]")),
        Case("changepoints_range", "json.loads(v.LaneNeuralPanelForecaster(changepoints_range=1.0).metadata_json())['config']['changepoints_range']", 1.0),
        Case("daily_fourier_order", "v.LaneNeuralPanelForecaster(daily_fourier_order=2**62)",
             Raises(V, "invalid argument: daily_fourier_order 4611686018427387904 gives more seasonal features than memory can hold")),
        Case("custom_seasonalities", "v.LaneNeuralPanelForecaster(custom_seasonalities=[('m', 1.0, 2**62, None)])",
             Raises(V, "invalid argument: custom seasonality 'm' of order 4611686018427387904 gives more seasonal features than memory can hold")),
        Case("ar_layers", "v.LaneNeuralPanelForecaster(n_lags=1000, ar_layers=[2**40])",
             Raises(V, "invalid argument: ar_net layer sizes (n_lags, ar_layers, n_forecasts × quantiles) are too large")),
        Case("ar_layers", "v.LaneNeuralPanelForecaster(ar_layers=[0])", Raises(V, "invalid argument: network layer sizes must be positive (ar_layers)")),
        Case("ar_layers", "json.loads(v.LaneNeuralPanelForecaster(ar_layers=[1]).metadata_json())['config']['ar_layers']", [1]),
        Case("lagged_reg_layers", "v.LaneNeuralPanelForecaster(lagged_regressors={'x': 1000}, lagged_reg_layers=[2**40])",
             Raises(V, "invalid argument: covar_net layer sizes (lagged_regressors, lagged_reg_layers, n_forecasts × quantiles) are too large")),
        Case("lagged_reg_layers", "v.LaneNeuralPanelForecaster(lagged_reg_layers=[0])", Raises(V, "invalid argument: network layer sizes must be positive (lagged_reg_layers)")),
        Case("lagged_reg_layers", "json.loads(v.LaneNeuralPanelForecaster(lagged_reg_layers=[1]).metadata_json())['config']['lagged_reg_layers']", [1]),
        Case("local_l2", "v.LaneNeuralPanelForecaster(local_l2=-5e-324)", Raises(V, "invalid argument: local_l2 must be finite and non-negative")),
        Case("local_l2", "json.loads(v.LaneNeuralPanelForecaster(local_l2=0.0).metadata_json())['config']['local_l2']", 0.0),
        Case("epochs", "v.LaneNeuralPanelForecaster(epochs=0)", Raises(V, "invalid argument: epochs must be positive")),
        Case("epochs", "json.loads(v.LaneNeuralPanelForecaster(epochs=1).metadata_json())['config']['epochs']", 1),
        Case("learning_rate", "v.LaneNeuralPanelForecaster(learning_rate=0.0)", Raises(V, "invalid argument: learning_rate must be finite and positive")),
        Case("learning_rate", "json.loads(v.LaneNeuralPanelForecaster(learning_rate=5e-324).metadata_json())['config']['learning_rate']", 5e-324),
        Case("learning_rate", "v.LaneNeuralPanelForecaster(n_lags=2, epochs=1, backend='cpu', learning_rate=1e300).fit(frame(range(20), LANES[:2]))",
             Raises(V, "invalid input: ar_net training produced weights past the 32-bit float range the network runs in; lower learning_rate")),
        Case("weight_decay", "v.LaneNeuralPanelForecaster(weight_decay=-5e-324)", Raises(V, "invalid argument: weight_decay must be finite and non-negative")),
        Case("weight_decay", "json.loads(v.LaneNeuralPanelForecaster(weight_decay=0.0).metadata_json())['config']['weight_decay']", 0.0),
        Case("newer_sample_weight", "v.LaneNeuralPanelForecaster(newer_sample_weight=1)",
             Raises(T, "argument 'newer_sample_weight': 'int' object cannot be converted to 'bool'")),
        Case("trend", "v.LaneNeuralPanelForecaster(trend='x')", Raises(V, "unknown NeuralPanel trend mode x")),
        Case("loss", "v.LaneNeuralPanelForecaster(loss='x')", Raises(V, "unknown NeuralPanel loss x")),
        Case("seasonality_mode", "v.LaneNeuralPanelForecaster(seasonality_mode='x')", Raises(V, "unknown NeuralPanel component mode x")),
        Case("trend_mode", "v.LaneNeuralPanelForecaster(trend_mode='x')", Raises(V, "unknown NeuralPanel global/local mode x")),
        Case("backend", "json.loads(v.LaneNeuralPanelForecaster().metadata_json())['config']['backend']['selected']", "metal"),
        Case("", "v.LaneNeuralPanelForecaster().predict(0)", Raises(V, "invalid input: forecast horizon must be positive")),
        Case("embedding_dim", "v.LaneNeuralPanelForecaster(embedding_dim=0)", Raises(V, "invalid argument: embedding_dim must be positive")),
        Case("embedding_dim", "v.LaneNeuralPanelForecaster(embedding_dim=2**62)", Raises(V, "invalid argument: embedding_dim 4611686018427387904 is too large: its lane features cannot be held")),
        Case("embedding_dim", "json.loads(v.LaneNeuralPanelForecaster(embedding_dim=1).metadata_json())['lane_config']['embedding_dim']", 1),
        Case("", "fitted(v.LaneNeuralPanelForecaster(n_lags=1, epochs=1, backend='cpu'), range(5), ('x',))",
             Raises(V, "invalid input: lane neural panel expects series_id='origin:destination', got 'x'")),
        Case("", "v.LaneNeuralPanelForecaster().predict(1)", Raises(V, "invalid input: NeuralPanelForecaster must be fit before predict")),
        Case("", "v.LaneNeuralPanelForecaster().predict_for_lanes(0, ['a:b'])", Raises(V, "invalid input: LaneNeuralPanelForecaster must be fit before predict_for_lanes")),
        Case("", "v.LaneNeuralPanelForecaster().predict_with_known_future(1, LANES4)", Raises(V, "invalid input: LaneNeuralPanelForecaster must be fit before predict")),
        Case("", "LANE.predict_for_lanes(1, [])", Raises(V, "invalid input: series_ids must contain at least one lane")),
        Case("", "LANE.predict_for_lanes(1, ['a:b', 'a:b'])",
             Raises(V, "invalid input: duplicate forecast prediction for series a:b, timestamp 2024-01-21 00:00:00, horizon 1, model lane_neural_panel")),
        Case("", "series_of(LANE.predict_for_lanes(1, ('dallas:chicago', 'boston:miami', 'x')))", ["boston:miami", "dallas:chicago", "x"]),
        Case("", "[round(p[4], 9) for p in LANE.predict_for_lanes(1, ['boston:miami', 'x', 'chicago:miami']).predictions()]", Check("the global forecast twice around a lane's own", lambda f: f[0] == f[2] != f[1]),
             claim="A lane never fitted is forecast from the fitted lanes sharing its origin or destination"),
        Case("", "len(fitted(v.LaneNeuralPanelForecaster(n_lags=1, epochs=1, backend='cpu'), range(20), ('a->b', 'b:c')).predict(1).predictions())", 2,
             claim='whose every series id holds ":" or "->"'),
        Case("", "sorted(json.loads(LANE.quantiles_json_for_lanes(1, ['a:b', 'a:b']))['series'])", ["a:b"]),
        *[Case("", f"type(fitted(v.LaneNeuralPanelForecaster(n_lags=2, epochs=1, backend='cpu'), [{scale} * (1 + d % 3) for d in range(20)], LANES[:2])).__name__",
               expect, claim="A lane's mean target is one of its features as it is, unscaled")
          for scale, expect in (("1e154", Raises(V, "invalid input: feature weight fit produced non-finite weights")),
                                ("1e153", "LaneNeuralPanelForecaster"))],
        *[Case("", f"v.LaneNeuralPanelForecaster().{call}", Raises(V, message), claim="at horizon 0 (`quantiles_json(0)` reports the missing fit)")
          for call, message in (("predict_with_known_future(0, LANES4)", "invalid input: forecast horizon must be positive"),
                                ("components_json(0)", "invalid input: forecast horizon must be positive"),
                                ("quantiles_json_for_lanes(0, ['a:b'])", "invalid input: forecast horizon must be positive"),
                                ("quantiles_json(0)", "invalid input: NeuralPanelForecaster must be fit before predict"))],
        *[Case("", f"LANE.{call}", Raises(V, message), claim="here and in the methods below") for call, message in (
            ("predict(2**31)", "invalid input: forecast horizon is too large"),
            ("predict(2**31 - 1)", "invalid input: forecast horizon is too large"),
            ("predict_for_lanes(2**31, [LANES[0]])", "invalid input: forecast horizon is too large"),
            ("predict_for_lanes(2**31 - 1, [LANES[0]])", "invalid input: series_ids times forecast horizon is too large"))],
        *[Case("", f"LANE.quantiles_json_for_lanes({horizon}, {lanes})", Raises(V, message), claim="refused as `predict_for_lanes` refuses them")
          for horizon, lanes, message in ((1, "[]", "invalid input: series_ids must contain at least one lane"),
                                          ("2**31 - 1", "[LANES[0]]", "invalid input: series_ids times forecast horizon is too large"))],
        *[Case("", "m = v.LaneNeuralPanelForecaster(n_lags=2, epochs=1, backend='cpu')\n"
                   "m.fit(v.ForecastFrame([(lane, f'+262142-12-{d:02d}', float(d % 3)) for lane in LANES[:2] for d in range(1, 31)], 'D'))\n"
                   f"m.{call}", outcome, claim="one whose last step's timestamp passes the year 262142")
          for call, outcome in (("predict(1).predictions()[0][1]", "+262142-12-31T00:00:00"),
                                *[(call, Raises(ValueError, "invalid input: forecast timestamp overflow")) for call in
                                  ("predict(2)", "predict_for_lanes(2, [LANES[0]])", "quantiles_json_for_lanes(2, [LANES[0]])")])],
        Case("", "json.loads(v.LaneNeuralPanelForecaster().metadata_json())['lane_config']['lane_embeddings']", {},
             claim="`metadata_json()` works before a fit, its \"lane_config\" tables empty"),
    ],
}

CLAIMS["NeuralPanelForecaster"] += [
    Case("", "unfitted = json.loads(v.NeuralPanelForecaster(n_lags=3).to_json())\nunfitted['config']['n_lags'] = 5\n"
         "json.loads(v.NeuralPanelForecaster.from_json(json.dumps(unfitted)).to_json())['config']['n_lags']", 5,
         claim="An unfitted state (saved before any fit) holds only the settings"),
    Case("", "fitted(v.NeuralPanelForecaster(n_lags=2, epochs=1, weekly_fourier_order=10**6, backend='cpu'), range(20))",
         Raises(ValueError, "invalid input: the design's 2000000 future features (seasonality orders, events, future_regressors) "
                            "are too many: their normal equations cannot be held"),
         claim="a count whose equations could not be held is refused before the design is built"),
    Case("n_lags", "v.NeuralPanelForecaster(n_lags=2**40)", Raises(ValueError, "invalid argument: n_lags is too large")),
    # A series at the calendar's end: one step is within it, two pass it.
    *[Case("", "m = v.NeuralPanelForecaster(n_lags=2, epochs=1, backend='cpu')\n"
               "m.fit(v.ForecastFrame([('a', f'+262142-12-{d:02d}', float(d % 3)) for d in range(1, 31)], 'D'))\n"
               f"m.{call}", outcome, claim="one whose last step's timestamp passes the year 262142")
      for call, outcome in (("predict(1).predictions()[0][1]", "+262142-12-31T00:00:00"),
                            *[(call, Raises(ValueError, "invalid input: forecast timestamp overflow")) for call in
                              ("predict(2)", "quantiles_json(2)", "predict_with_known_future(2, FRAME4)", "components_json(2)")])],
    Case("", "s = json.loads(PANEL.to_json())\ns['scaler'].update(mean=1.7e308, scale=1.7e308)\n"
             "v.NeuralPanelForecaster.from_json(json.dumps(s)).predict(1)",
         Raises(ValueError, "invalid input: the forecast of series 'a' at step 1 is not finite")),
    Case("seasonality_mode", "v.NeuralPanelForecaster(seasonality_mode=' additive')", Raises(V, "unknown NeuralPanel component mode  additive")),
    Case("seasonality_mode", "v.NeuralPanelForecaster(seasonality_mode='Additive')", Raises(V, "unknown NeuralPanel component mode Additive")),
]

# The examples' frames fitted on each backend: the devices' 32-bit training and passes give other
# forecasts than the CPU's, the same on both devices.
_WEEKDAYS = ("days_ = [datetime.date(2024, 1, 1) + datetime.timedelta(days=d) for d in range(60)]\n"
             "rows = [(s, str(day), 10.0 + day.weekday() + 5 * (s == 'b')) for s in 'ab' for day in days_]\n")
_LANE_DAYS = ("days_ = [datetime.date(2024, 1, 1) + datetime.timedelta(days=d) for d in range(40)]\n"
              "levels = {'chicago:dallas': 10.0, 'chicago:denver': 14.0, 'dallas:denver': 20.0}\n"
              "rows = [(lane, str(day), level + day.weekday()) for lane, level in levels.items() for day in days_]\n")
_ON_EACH_BACKEND = ("def first_two(backend):\n"
                    "    model = MODEL(backend=backend)\n"
                    "    model.fit(v.ForecastFrame(rows, 'D'))\n"
                    "    return [p[4] for p in model.predict(2).predictions()[:2]]\n"
                    "[first_two(b) for b in ('metal', 'webgpu', 'cpu')]")
for _name, _frame, _model, _device, _cpu in (
        ("NBeatsForecaster", _WEEKDAYS, "lambda backend: v.NBeatsForecaster(input_size=14, epochs=20, backend=backend)",
         [13.999874223980099, 15.000152758367179], [13.999874197626346, 15.000152811049253]),
        ("NHiTSForecaster", _WEEKDAYS, "lambda backend: v.NHiTSForecaster(input_size=14, pooling_size=2, epochs=20, backend=backend)",
         [13.67611644223667, 15.711718713402247], [13.676116419814415, 15.711718743294867]),
        ("NeuralPanelForecaster", _WEEKDAYS,
         "lambda backend: v.NeuralPanelForecaster(n_lags=7, n_forecasts=3, quantiles=[0.9, 0.1], weekly_fourier_order=2, trend_mode='local', "
         "seasonality_global_local='local', epochs=20, backend=backend)",
         [13.417788281529154, 14.442983390164613], [13.417783969033872, 14.44297144774801]),
        ("LaneNeuralPanelForecaster", _LANE_DAYS,
         "lambda backend: v.LaneNeuralPanelForecaster(n_lags=7, weekly_fourier_order=2, epochs=20, embedding_dim=4, backend=backend)",
         [14.330793902144846, 14.137302812354442], [14.332491845982933, 14.139868380486309])):
    # A device's 32-bit steps round through the platform's float functions: its figures are held to
    # seven digits, the CPU's to the bit.
    CLAIMS[_name] += [Case("backend", _frame + f"MODEL = {_model}\n" + _ON_EACH_BACKEND,
                           Check(f"the devices alike, near {_device}, and not the CPU's {_cpu}",
                                 lambda x, device=_device, cpu=_cpu: x[0] == x[1] and x[2] == cpu and x[0] != cpu
                                 and all(abs(a - b) <= 1e-7 * abs(b) for a, b in zip(x[0], device))),
                           claim="so its forecasts are not \"cpu\"'s")]

