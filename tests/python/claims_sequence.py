"""Claims of the sequence toolkit: frame checks, state-space tracking, reference-path decoding,
blending and the out-of-fold rows."""

from claims import Case, Check, Raises

SETUP = """
import json, math
def rows(n=4, extra=1):
    return ([{"row_id": f"r{i}", "position": float(i), "target": 0.5 * i} for i in range(n)]
            + [{"row_id": f"r{n + k}", "position": float(n + k)} for k in range(extra)])
def frame(*series):
    return json.dumps({"series": list(series)})
def s(sid="s1", r=None):
    return {"series_id": sid, "rows": rows() if r is None else r}
def ref(axis=(0.0, 1.0, 2.0, 3.0, 4.0), signal=(0.0, 0.5, 1.0, 1.5, 2.0)):
    return json.dumps({"axis": list(axis), "signal": list(signal)})
FAR = [{"row_id": "a", "position": 0.0, "target": 0.0}, {"row_id": "b", "position": 1.0, "target": 0.5}, {"row_id": "c", "position": 1e300}]
CONFIG = {"initial_axis_variance": 1.0, "initial_rate_variance": 1.0, "axis_process_variance": 0.001,
          "rate_process_variance": 0.001, "signal_observation_variance": 0.01, "sigma_point_alpha": 0.001,
          "sigma_point_beta": 2.0, "sigma_point_kappa": 0.0}
PATH = {"emission_scale": 1.0, "student_t_df": 4.0, "transition_penalty": 0.01, "smoothness_penalty": 0.0,
        "start_penalty": 0.0}
def without(config, key):
    return {k: value for k, value in config.items() if k != key}
def ss(series=None, reference=None, config=None, method="ekf"):
    return json.loads(v.sequence_state_space_value(json.dumps(series or s()), reference or ref(),
                                                   None if config is None else json.dumps(config), method))
def vit(series=None, reference=None, config=None):
    return json.loads(v.sequence_reference_path_viterbi_value(json.dumps(series or s()), reference or ref(),
                                                              None if config is None else json.dumps(config)))
def post(series=None, reference=None, config=None):
    return json.loads(v.sequence_reference_path_posterior_mean_value(json.dumps(series or s()), reference or ref(),
                                                                     None if config is None else json.dumps(config)))
"""


def refused(message):
    return Raises(ValueError, "invalid input: " + message)


TWO_POINTS = refused("reference signal requires matching axis/signal arrays with at least two points")
MONOTONIC = refused("reference axis must be strictly monotonic and deduplicated")
SIGMA = refused("sigma-point scale alpha^2 * (state_dimension + kappa) must be finite and positive")
NO_SUFFIX = refused("prediction suffix must be nonempty")
NO_PREFIX = refused("known prefix must be nonempty")


def decoder_cases(call):
    """The checks the two path decoders share, `call` their helper's name."""
    return [
        Case("series_json", f"{call}(s(r=rows(4, 0)))", NO_SUFFIX),
        Case("series_json", f"{call}(s(r=[{{'row_id': 'a', 'position': 0.0}}, {{'row_id': 'b', 'position': 1.0}}]))", NO_PREFIX),
        Case("series_json", f"len({call}(s(r=rows(1, 1)))['points'])", 2),
        Case("reference_json", f"{call}(None, ref([0.0], [0.0]))", TWO_POINTS),
        Case("reference_json", f"{call}(None, ref([1.0, 0.0], [0.0, 1.0]))", MONOTONIC),
        Case("reference_json", f"len({call}(None, ref([0.0, 1.0], [0.0, 1.0]))['points'])", 5),
        Case("config_json", f"{call}(None, None, dict(PATH, emission_scale=0.0))", refused("emission_scale must be finite and positive")),
        Case("config_json", f"{call}(None, None, dict(PATH, student_t_df=0.0))", refused("student_t_df must be finite and positive")),
        Case("config_json", f"{call}(None, None, dict(PATH, transition_penalty=-1.0))",
             refused("transition_penalty must be finite and non-negative")),
        Case("config_json", f"{call}(None, None, dict(PATH, start_penalty=-0.5))", refused("start_penalty must be finite and non-negative")),
        Case("config_json", f"{call}(None, None, dict(PATH, smoothness_penalty=-0.5))",
             refused("smoothness_penalty must be finite and non-negative")),
        Case("config_json", f"{call}(None, None, dict(PATH, student_t_df=5e-324))['score'] is not None", True),
    ]


CLAIMS = {
    "sequence_validate_value": [
        Case("", "v.sequence_validate_value(frame(s()))",
             '{"series":[{"known_prefix_rows":4,"prediction_row_ids":["r4"],"series_id":"s1"}]}'),
        Case("frame_json", "v.sequence_validate_value(frame())", refused("sequence frame requires at least one series")),
        Case("frame_json", "v.sequence_validate_value(frame(s(), s()))", refused("duplicate sequence series_id 's1'")),
        Case("frame_json", "v.sequence_validate_value(frame(s(r=rows() + [{'row_id': 'r4', 'position': 9.0}])))",
             refused("duplicate sequence row_id 'r4'")),
        Case("frame_json", "v.sequence_validate_value(frame(s(' ')))", refused("sequence series_id must be non-empty")),
        Case("frame_json", "v.sequence_validate_value(frame(s(r=[{'row_id': ' ', 'position': 0.0, 'target': 1.0},"
             " {'row_id': 'b', 'position': 1.0}])))", refused("sequence row_id must be non-empty")),
        Case("frame_json", "v.sequence_validate_value(frame(s(r=rows()[:1])))", refused("sequence series requires at least two rows")),
        Case("frame_json", "v.sequence_validate_value(frame(s(r=[{'row_id': 'a', 'position': 0.0, 'target': 1.0},"
             " {'row_id': 'b', 'position': 0.0}])))", refused("sequence positions must be finite and strictly ordered")),
        Case("frame_json", "v.sequence_validate_value(frame(s(r=[{'row_id': 'a', 'position': 0.0}, {'row_id': 'b', 'position': 1.0}])))",
             NO_PREFIX),
        Case("frame_json", "v.sequence_validate_value(frame(s(r=rows(4, 0))))", NO_SUFFIX),
        Case("frame_json", "v.sequence_validate_value(frame(s(r=rows(2, 1) + [{'row_id': 'z', 'position': 9.0, 'target': 1.0}])))",
             refused("target leakage: prediction rows must not contain targets after the known prefix")),
        Case("frame_json", "json.loads(v.sequence_validate_value(frame(s(r=[{'row_id': 'a', 'position': 0.0, 'target': 1.0},"
             " {'row_id': 'b', 'position': 1.0, 'target': None}]))))['series'][0]['prediction_row_ids']", ["b"]),
        Case("frame_json", "json.loads(v.sequence_validate_value(frame(s(r=[{'row_id': 'a', 'position': 0.0, 'target': 1.0,"
             " 'reference_axis': None, 'reference_signal': None, 'auxiliary_rate': None},"
             " {'row_id': 'b', 'position': 1.0, 'target': None}]))))['series'][0]['known_prefix_rows']", 1,
             claim="a row whose \"target\" is null is a prediction row"),
        Case("frame_json", "[x['series_id'] for x in json.loads(v.sequence_validate_value(frame(s('z'), s('a'))))['series']]", ["z", "a"]),
        Case("frame_json", "v.sequence_validate_value(frame(s(r=[{'row_id': 'a', 'position': 0.0}, {'row_id': 'b', 'position': 1.0, 'target': 1.0}])))",
             refused("target leakage: prediction rows must not contain targets after the known prefix"),
             claim="a first row without and a second with a target raise the leakage message"),
        *[Case("frame_json", f"v.sequence_validate_value({text!r})", Raises(ValueError, message)) for text, message in (
            ('{"series":[{"series_id":"s","rows":[{"row_id":"a","position":0,"target":1},{"row_id":"b"}]}]}',
             "invalid sequence frame: missing field `position` at line 1 column 89"),
            ('{"series":[{"series_id":"s","rows":[{"row_id":"a","position":0,"target":1e999},{"row_id":"b","position":1}]}]}',
             "invalid sequence frame: number out of range at line 1 column 77"))],
        Case("frame_json", "v.sequence_validate_value('{\"series\":[{\"series_id\":\"s\",\"x\":1,\"rows\":[{\"row_id\":\"a\",\"position\":0,\"target\":1},"
             "{\"row_id\":\"b\",\"position\":1}]}]}')", '{"series":[{"known_prefix_rows":1,"prediction_row_ids":["b"],"series_id":"s"}]}',
             claim="other keys are ignored"),
    ],
    "sequence_state_space_value": [
        Case("", "out = ss(method='EKF')\nlen(out['points']), out['points'][0]['covariance']", (5, [[1.0, 0.0], [0.0, 1.0]])),
        Case("", "out = ss(method='continuation')\n[p['row_id'] for p in out['points']], out['log_likelihood']", (["r4"], 0.0),
             claim='"continuation" returns the prediction rows only'),
        Case("reference_json", "ss(None, ref([0.0], [0.0]))", TWO_POINTS),
        Case("reference_json", "ss(None, ref([0.0, 1.0], [0.0]))", TWO_POINTS),
        Case("reference_json", "ss(None, ref([1.0, 0.0], [0.0, 1.0]))", MONOTONIC),
        Case("reference_json", "len(ss(None, ref([0.0, 1.0], [0.0, 1.0]))['points'])", 5),
        Case("reference_json", "ss(None, ref([-1e308, 1e308], [-1e308, 1e308]))",
             refused("signal innovation variance must be finite and positive")),
        Case("config_json", "ss(None, None, without(CONFIG, 'sigma_point_kappa'))",
             Raises(ValueError, "invalid state-space config: missing field `sigma_point_kappa` at line 1 column 214")),
        Case("config_json", "ss(None, None, dict(CONFIG, signal_observation_variance=0.0))",
             refused("signal_observation_variance must be finite and positive")),
        Case("config_json", "ss(None, None, dict(CONFIG, axis_process_variance=-1.0))",
             refused("axis_process_variance must be finite and non-negative")),
        Case("config_json", "len(ss(None, None, dict(CONFIG, axis_process_variance=0.0))['points'])", 5),
        Case("config_json", "len(ss(None, None, dict(CONFIG, rate_observation_variance=None))['points'])", 5),
        Case("config_json", "ss(None, None, dict(CONFIG, sigma_point_kappa=-2.0), 'ekf')", SIGMA,
             claim="for every method (σ-points or not)"),
        Case("config_json", "ss(None, None, dict(CONFIG, sigma_point_alpha=1e-200))", SIGMA),
        Case("config_json", "ss(None, None, dict(CONFIG, sigma_point_alpha=1e200))", SIGMA),
        Case("method", "ss(method='kalman')", refused("unknown sequence state-space method kalman")),
        Case("method", "[len(ss(method=m)['points']) for m in (' UKF_Reference ', 'rts_smoother', 'forward_ekf')]", [5, 5, 5]),
        Case("", "[round(p['predicted_axis'], 2) for p in ss(None, None, CONFIG, 'ukf')['points']]", [0.0] * 5,
             claim="`predicted_axis` is 0.0 on every row"),
        # On a straight reference away from its ends, every alpha agrees with the extended filter.
        Case("", "series = s(r=[{'row_id': f'r{i}', 'position': float(i), 'target': 1.0 + 0.5 * i} for i in range(4)]"
             " + [{'row_id': 'r4', 'position': 4.0}])\nstraight = ref([float(k) for k in range(-20, 30)], [0.5 * k for k in range(-20, 30)])\n"
             "config = dict(CONFIG, initial_axis_variance=0.01)\n"
             "ekf = [round(p['predicted_axis'], 6) for p in ss(series, straight, config, 'ekf')['points']]\n"
             "all(ekf == [round(p['predicted_axis'], 6) for p in ss(series, straight, dict(config, sigma_point_alpha=a), 'ukf')['points']]"
             " for a in (0.001, 0.5, 1.0))", True, claim="every alpha gives the extended filter's result"),
        Case("", "[[p['innovation'] is None for p in ss()['points']], ss(s(r=[dict(rows()[0], reference_axis=0.0)] + rows()[1:]))['points'][0]['innovation'] is None]",
             [[True, False, False, False, True], False], claim='null there and on a first row without a "reference_axis"'),
        Case("config_json", "ss(None, None, dict(CONFIG, rate_process_variance=1e308))",
             refused("signal innovation variance must be finite and positive")),
        *[Case("", call, expect, claim="The texts are read first, in order") for call, expect in (
            ("v.sequence_state_space_value('x', 'y', 'z', 'kalman')", Raises(ValueError, "invalid sequence series: expected value at line 1 column 1")),
            ("v.sequence_state_space_value(json.dumps(s()), 'y', 'z', 'kalman')", Raises(ValueError, "invalid reference signal: expected value at line 1 column 1")),
            ("v.sequence_state_space_value(json.dumps(s()), ref(), 'z', 'kalman')", Raises(ValueError, "invalid state-space config: expected value at line 1 column 1")),
            ("ss(s(r=rows(1, 0)), None, None, 'kalman')", refused("unknown sequence state-space method kalman")),
            ("ss(None, ref([0.0], [0.0]), dict(CONFIG, signal_observation_variance=-1.0))", TWO_POINTS),
            ("ss(None, None, dict(CONFIG, signal_observation_variance=-1.0, initial_axis_variance=0.0))",
             refused("initial_axis_variance must be finite and positive")),
            ("ss(None, None, dict(CONFIG, sigma_point_kappa=-2.0, sigma_point_beta=0.0))", refused("sigma_point_beta must be finite and positive")),
            ("ss(None, None, dict(CONFIG, sigma_point_alpha=True))",
             Raises(ValueError, "invalid state-space config: invalid type: boolean `true`, expected f64 at line 1 column 187")),
            ("v.sequence_state_space_value(json.dumps(s()), ref(), '{\"initial_axis_variance\": 1e999}')",
             Raises(ValueError, "invalid state-space config: number out of range at line 1 column 31")))],
        *[Case("", f"ss(s(r={r}), {reference})", refused("signal innovation variance must be finite and positive"),
               claim="wherever it comes from") for r, reference in (
            ("rows()", "ref([0.0, 1.0], [0.0, 1e308])"),
            ("[{'row_id': 'a', 'position': 0.0, 'target': 0.0}, {'row_id': 'b', 'position': 1e300, 'target': 1.0}, {'row_id': 'c', 'position': 2e300}]", "None"))],
        Case("", "ss(s(r=[{'row_id': 'a', 'position': 0.0, 'target': 0.0}, {'row_id': 'b', 'position': 1.0, 'target': 1e200}, {'row_id': 'c', 'position': 2.0}]))['log_likelihood']",
             None, claim="A log-likelihood past the float range is null"),
        *[Case("", call, expect, claim=claim) for call, expect, claim in (
            ("ss(s(r=FAR))['points'][-1]['covariance'][0]", [None, 5.1104409603135714e+299], "and so is a covariance entry past it on a prediction row"),
            ("ss(s(r=FAR), None, None, 'rts')", refused("RTS predicted covariance must be finite"), '"rts" refuses a predicted covariance it cannot invert'),
            ("ss(None, None, dict(CONFIG, initial_rate_variance=1e308), 'rts')",
             refused("RTS predicted covariance must be positive definite and well-conditioned"), "where it is near singular"),
            ("ss(None, None, dict(CONFIG, initial_axis_variance=1e308, sigma_point_alpha=1.0), 'ukf')",
             refused("sigma-point signal update must be finite"), "which would leave the state NaN"),
            ("ss(s(r=[dict(rows()[0], auxiliary_rate=1.0)] + rows()[1:]), None, dict(CONFIG, initial_rate_variance=1e308, rate_observation_variance=1e308))",
             refused("rate innovation variance must be finite and positive"), 'a row\'s "auxiliary_rate" is taken as an observation of the rate'))],
    ],
    "sequence_reference_path_viterbi_value": decoder_cases("vit") + [
        *[Case("", f"v.sequence_reference_path_viterbi_value({texts})", Raises(ValueError, message),
               claim="The texts are read first, each behind its prefix")
          for texts, message in (("'x', ref(), 'x'", "invalid sequence series: expected value at line 1 column 1"),
                                 ("json.dumps(s()), 'x', 'x'", "invalid reference signal: expected value at line 1 column 1"),
                                 ("json.dumps(s(r=rows(1, 0))), ref([0.0]), 'x'", "invalid reference path config: expected value at line 1 column 1"))],
        Case("config_json", "math.isfinite(vit(None, ref([0.0, 1.0, 1.7976931348623157e308], [0.0, 1.0, 2.0]), dict(PATH, start_axis=0.0, start_penalty=1.0))['score'])",
             True, claim="past it in some states only, it rules those out"),
        Case("", "out = vit(None, ref([0.0, 1.0, 2.0, 3.0], [0.0, 0.5, 1.0, 1.5]))\n[p['axis'] for p in out['points']], out['score']",
             ([0.0, 1.0, 2.0, 3.0, 3.0], 0.03)),
        Case("series_json", "vit(s(r=rows(2, 1) + [{'row_id': 'z', 'position': 9.0, 'target': 1.0}]))",
             refused("target leakage: prediction rows must not contain targets after the known prefix"),
             claim='no "target" after the first row without one'),
        Case("config_json", "vit(None, None, without(PATH, 'start_penalty'))",
             Raises(ValueError, "invalid reference path config: missing field `start_penalty` at line 1 column 99")),
        Case("config_json", "vit(None, None, dict(PATH, start_axis=None))['score']", 0.03),
        Case("config_json", "vit(None, None, dict(PATH, start_axis=1e308, start_penalty=1.0))['score']", None),
        Case("config_json", "[vit(s(r=[{'row_id': 'a', 'position': 0.0, 'target': y}, {'row_id': 'b', 'position': 1.0}]))['score'] "
             "for y in (1e154, 1e155, 1e308)]", Check("finite costs, growing with the distance", lambda x: x[0] < x[1] < x[2] < 1e4),
             claim="an emission cost, a logarithm, stays finite however far its target at a"),
        Case("config_json", "[vit(s(r=[{'row_id': 'a', 'position': 0.0, 'target': y}, {'row_id': 'b', 'position': 1.0}]), None, dict(PATH, student_t_df=df))['score'] "
             "for y, df in ((1e308, 1e305), (1e200, 1e308))]",
             Check("finite, then null", lambda x: x[0] is not None and x[0] < 1e308 and x[1] is None), claim='at a "student_t_df" below about 1e305'),
        Case("config_json", "[p['axis'] for p in vit(s(r=[{'row_id': 'a', 'position': 0.0, 'target': 1e200}, {'row_id': 'b', 'position': 1.0}]), None, "
             "dict(PATH, student_t_df=1e308))['points']]", [0.0, 0.0], claim="with every row on the first reference point"),
        # One path per state and row: the smoothness term is charged against the kept path's last step.
        Case("config_json", "out = vit(s(r=rows(0, 0) + [{'row_id': f'r{i}', 'position': float(i), 'target': y} for i, y in enumerate((5.0, 1.0, 1.0))]"
             " + [{'row_id': 'r3', 'position': 3.0}]), ref([0.0, 1.0, 2.0], [5.0, 5.0, 0.0]), dict(PATH, transition_penalty=0.0, smoothness_penalty=1.0))\n"
             "[p['axis'] for p in out['points']], round(out['score'], 2), round(5 * np.log(1.25) + 1.0, 2)",
             ([0.0, 1.0, 2.0, 2.0], 5.58, 2.12), claim="need not be the least-cost one"),
        Case("config_json", "vit(None, None, dict(PATH, start_axis=1e200, start_penalty=1e-300))['score']", 1e100,
             claim="gives a \"score\" of 1e100"),
        Case("config_json", "vit(None, None, dict(PATH, transition_penalty=0.0))['score']", 0.0),
        Case("", "[p['axis'] for p in vit(s(r=rows(1, 1)), ref([0.0, 1.0, 2.0], [0.0, 0.0, 0.0]))['points']]", [0.0, 0.0],
             claim="between paths of equal cost, the one through the earlier reference points"),
        # A zero penalty leaves its term out: 0 times an infinite square must not be a NaN cost.
        Case("config_json", "vit(None, None, dict(PATH, start_axis=1e308)) == vit(None, None, PATH)", True,
             claim='a "start_axis" of 1e308 at "start_penalty" 0 decodes as no "start_axis"'),
        Case("config_json", "[p['axis'] for p in vit(None, ref([-1e308, 1e308], [0.0, 1.0]), dict(PATH, transition_penalty=0.0))['points']]",
             [-1e308, -1e308, 1e308, 1e308, -1e308], claim="also where the squared distance passes the float range"),
        Case("reference_json", "vit(s(r=rows(16383, 1)), ref([float(k) for k in range(8193)], [0.0] * 8193))",
             refused("reference path decoding supports at most 134217728 row-state cells, got 16384 rows of 8193 states")),
        # ln(1 + z² / ν) taken as log(1 + x) loses every cost once z² / ν is below the last bit of 1.
        Case("config_json", "[vit(None, None, dict(PATH, student_t_df=df)) for df in (1e17, 1e300)]",
             [{"points": [{"row_id": f"r{i}", "position": float(i), "axis": a, "signal": a / 2} for i, a in enumerate((0.0, 1.0, 2.0, 3.0, 3.0))],
               "score": 0.03}] * 2, claim="a large ν gives about z² / 2, the normal cost, not 0"),
    ],
    "sequence_reference_path_posterior_mean_value": decoder_cases("post") + [
        Case("", "out = post(None, ref([0.0, 1.0, 2.0, 3.0], [0.0, 0.5, 1.0, 1.5]))\n"
             "len(out['points']), [round(p['axis'], 4) for p in out['points']], out['score']",
             (5, [1.0828, 1.3449, 1.6551, 1.914, 1.5103], 0.0)),
        Case("config_json", "post(None, None, dict(PATH, smoothness_penalty=100.0)) == post(None, None, PATH)", True),
        Case("config_json", "[[round(p['axis'], 4) for p in post(None, None, dict(PATH, student_t_df=df))['points']] for df in (1e15, 1e17, 1e300)]",
             [[1.2238, 1.5803, 1.9992, 2.3964, 2.0156]] * 3, claim='a "student_t_df" of 1e17 decodes as one of 1e15 does'),
        Case("config_json", "post(None, None, without(PATH, 'smoothness_penalty'))",
             Raises(ValueError, "invalid reference path config: missing field `smoothness_penalty` at line 1 column 94"),
             claim='every key but "start_axis" required'),
        Case("", "{post(None, None, dict(PATH, transition_penalty=p))['score'] for p in (0.0, 0.01, 5.0)}", {0.0},
             claim='"score" is always 0.0'),
        Case("", "all(0.0 <= p['axis'] <= 4.0 for p in post(None, None, dict(PATH, emission_scale=0.1))['points'])", True),
        # The posterior mean is weighed over every path: it need not be a reference point.
        Case("", "[round(p['axis'], 3) for p in post()['points']]", [1.256, 1.577, 1.999, 2.401, 2.016],
             claim="weighed over every path"),
        Case("config_json", "{(p['axis'], p['signal']) for p in post(None, None, dict(PATH, start_axis=1e308, start_penalty=1.0))['points']}",
             {(None, None)}, claim="every \"axis\" and \"signal\" is then null"),
        Case("config_json", "[all(isinstance(p[k], float) for p in post(None, ref(axis, [0.0, 1.0, 2.0]), dict(PATH, transition_penalty=1.0, **c))['points'] for k in ('axis', 'signal'))"
             " for axis, c in (([-1.7976931348623157e308, 0.0, 1.7976931348623157e308], {}), ([0.0, 1.0, 1.7976931348623157e308], dict(start_axis=0.0, start_penalty=1.0)))]",
             [True, True], claim="a start or step cost past the range in some states or steps only rules those out"),
        Case("series_json", "[None in {p['axis'] for p in post(s(r=[dict(rows()[0], target=1e308)] + rows()[1:]), None, c)['points']}"
             " for c in (None, dict(PATH, start_axis=1e200, start_penalty=1e-300))]", [False, False],
             claim="a target 1e308 away from the signal still gives every axis"),
        Case("config_json", "{(p['axis'], p['signal']) for p in post(s(r=[dict(rows()[0], target=1e200)] + rows()[1:]), None, dict(PATH, student_t_df=1e308))['points']}",
             {(None, None)}, claim="at 1e308 a target 1e200 away costs more than the float range"),
        Case("reference_json", "[p['signal'] for p in post(s(r=[{'row_id': 'a', 'position': 0.0, 'target': 1e308}, {'row_id': 'b', 'position': 1.0}]),"
             " ref([0.0, 1.0], [-1e308, 1e308]))['points']]", [1e308, 4.999958333750133e305],
             claim="also between signal values more than the float range apart"),
        *[Case("", call, expect, claim="The texts are read first") for call, expect in (
            ("v.sequence_reference_path_posterior_mean_value('x', 'y', 'z')", Raises(ValueError, "invalid sequence series: expected value at line 1 column 1")),
            ("v.sequence_reference_path_posterior_mean_value(json.dumps(s(r=rows(1, 0))), 'y')", Raises(ValueError, "invalid reference signal: expected value at line 1 column 1")),
            ("post(s(r=rows(1, 0)), ref([0.0], [0.0]), dict(PATH, student_t_df=0.0))", refused("sequence series requires at least two rows")),
            ("post(None, ref([0.0], [0.0]), dict(PATH, student_t_df=0.0))", TWO_POINTS),
            ("post(s(r=rows(16383, 1)), ref([float(k) for k in range(8193)], [0.0] * 8193))",
             refused("reference path decoding supports at most 134217728 row-state cells, got 16384 rows of 8193 states")))],
        # A zero penalty leaves its term out: 0 times an infinite square must not be a NaN cost.
        Case("config_json", "post(None, None, dict(PATH, start_axis=1e308)) == post(None, None, PATH)", True,
             claim='a "start_axis" of 1e308 with a positive start_penalty'),
        # Axis points more than the float range apart still interpolate the signal between them.
        Case("reference_json", "[(round(p['axis'] / 1e308, 4), round(p['signal'], 4)) for p in post(None, ref([-1e308, 1e308], [0.0, 1.0]))['points']][0]",
             (0.4479, 0.7240), claim='"signal" is the reference signal interpolated there'),
        Case("series_json", "post(s(r=[{'row_id': 'a', 'position': 0.0, 'target': 1.0}]))",
             refused("sequence series requires at least two rows"), claim="the series' checks among them"),
    ],
}

BLEND = """
def cand(name, rows):
    return {"name": name, "predictions": [{"series_id": s, "row_id": r, "value": x} for s, r, x in rows]}
AB = json.dumps([cand("a", [("s1", "r1", 1.0)]), cand("b", [("s1", "r1", 3.0)])])
ACTUAL = json.dumps([{"series_id": "s1", "row_id": "r1", "value": 2.5}])
GROUP_ROW = {"group_id": "g", "row_id": "r", "actual": 1.0, "prediction": 0.5}
ROW = {"group_id": "g2", "row_id": "r1", "actual": 1.5, "candidate_predictions": {"a": 1.0}, "train_group_ids": ["g1"]}
def fold(**changes):
    f = {"validation_group_id": "g2", "train_group_ids": ["g1"], "actuals": [{"series_id": "g2", "row_id": "r1", "value": 1.5}],
         "candidates": [{"name": "a", "predictions": [{"series_id": "g2", "row_id": "r1", "value": 1.0}]}]}
    f.update(changes)
    return v.sequence_generate_group_oof_candidate_rows_value(json.dumps(f))
"""
SETUP += BLEND
OOF_LEAK = refused("leakage check failed: validation group 'g2' appears in its training groups")

CLAIMS.update({
    "sequence_blend_value": [
        Case("", "v.sequence_blend_value(AB, '{\"a\": 0.5, \"b\": 0.25}')",
             '{"predictions":[{"row_id":"r1","series_id":"s1","value":1.25}],"weights":{"a":0.5,"b":0.25}}'),
        Case("", "json.loads(v.sequence_blend_value(AB, '{\"a\": 2, \"b\": 2}'))['predictions'][0]['value']", 8.0,
             claim="the weights are used as given, not rescaled to sum to 1"),
        Case("candidates_json", "v.sequence_blend_value(json.dumps([cand('a', [('s1', 'r1', 1.0)]), cand('c', [('s1', 'r2', 1.0)])]), '{\"a\": 1, \"c\": 1}')",
             refused("candidate 'c' is not aligned to ensemble rows"),
             claim="every candidate on exactly the same (series_id, row_id) keys"),
        Case("candidates_json", "v.sequence_blend_value(json.dumps([cand('a', [])]), '{\"a\": 1}')", refused("candidate predictions must be nonempty")),
        Case("candidates_json", "v.sequence_blend_value(json.dumps([cand('a', [(' ', 'r1', 1.0)])]), '{\"a\": 1}')",
             refused("candidate prediction ids must be non-empty")),
        Case("candidates_json", "v.sequence_blend_value(json.dumps([cand('a', [('s1', 'r1', 1.0), ('s1', 'r1', 2.0)])]), '{\"a\": 1}')",
             refused("duplicate candidate prediction row")),
        Case("candidates_json", "json.loads(v.sequence_blend_value(json.dumps([cand('a', [('s1', 'r1', 1.0)]), cand('a', [('s1', 'r1', 2.0)])]),"
             " '{\"a\": 1}'))['predictions'][0]['value']", 3.0, claim="a repeated name blends twice with its one weight"),
        Case("candidates_json", "json.loads(v.sequence_blend_value(json.dumps([cand('a', [('s1', 'r1', 1.0), ('s1', 'r2', 2.0)]),"
             " cand('b', [('s1', 'r2', 4.0), ('s1', 'r1', 3.0)])]), '{\"a\": 1, \"b\": 1}'))['predictions']",
             [{"row_id": "r1", "series_id": "s1", "value": 4.0}, {"row_id": "r2", "series_id": "s1", "value": 6.0}]),
        Case("weights_json", "v.sequence_blend_value(AB, '{\"a\": 1.0}')", refused("missing blend weight for candidate 'b'")),
        Case("weights_json", "v.sequence_blend_value(AB, '{\"a\": -1e-300, \"b\": 1}')", refused("sequence blend weights must be finite and non-negative")),
        Case("weights_json", "json.loads(v.sequence_blend_value(AB, '{\"a\": -0.0, \"b\": 1}'))['predictions'][0]['value']", 3.0),
        Case("weights_json", "v.sequence_blend_value(AB, '{\"a\": 0, \"b\": 0}')", refused("sequence blend requires at least one positive weight")),
        Case("weights_json", "v.sequence_blend_value(AB, '{\"a\": 1, \"b\": 1, \"c\": 1}')", refused("blend weight references unknown candidate 'c'")),
        Case("weights_json", "v.sequence_blend_value('[]', '{}')", refused("sequence blend weights must be nonempty")),
        Case("weights_json", "v.sequence_blend_value(AB)", Raises(ValueError, "fixed sequence blending requires weights_json")),
        Case("weights_json", "v.sequence_blend_value(AB, 'not json', ACTUAL, 'validation') == v.sequence_blend_value(AB, None, ACTUAL, 'validation')",
             True, claim="not read otherwise"),
        Case("actuals_json", "v.sequence_blend_value(AB, None, None, 'validation')",
             Raises(ValueError, "validation-derived sequence blending requires actuals_json")),
        Case("actuals_json", "v.sequence_blend_value(AB, None, json.dumps([{'series_id': 's1', 'row_id': 'r9', 'value': 2.5}]), 'validation_derived')",
             refused("candidate 'a' is not aligned to validation actual rows")),
        Case("actuals_json", "json.loads(v.sequence_blend_value(AB, '{\"a\": 1, \"b\": 1}', 'not json', 'fixed'))['predictions'][0]['value']", 4.0,
             claim='not read by "fixed"'),
        *[Case("actuals_json", f"v.sequence_blend_value(AB, None, json.dumps({actuals}), 'validation')", refused(message),
               claim="checked first as a candidate's list is, with the candidates' texts")
          for actuals, message in (([], "candidate predictions must be nonempty"),
                                   ([{"series_id": "s1", "row_id": "r1", "value": 2.5}] * 2, "duplicate candidate prediction row"))],
        Case("mode", "v.sequence_blend_value(AB, None, ACTUAL, 'avg')", Raises(ValueError, "unknown sequence blend mode avg")),
        Case("mode", "json.loads(v.sequence_blend_value(AB, '{\"a\": 1, \"b\": 0}', None, ' FIXED '))['weights']", {"a": 1.0, "b": 0.0}),
        Case("mode", "json.loads(v.sequence_blend_value(AB, None, ACTUAL, 'validation'))['weights']",
             {"a": 0.09999999999999999, "b": 0.8999999999999999}),
        Case("mode", "v.sequence_blend_value(AB, None, ACTUAL, 'constrained') == v.sequence_blend_value(AB, None, ACTUAL, 'constrained_nonnegative_linear_blend')",
             True),
        Case("", "json.loads(v.sequence_blend_value(AB, None, ACTUAL, 'nonnegative'))['weights']", {"a": 0.0, "b": 1.0}),
        Case("", "v.sequence_blend_value(json.dumps([cand('a', [('s', 'r', 1e200)]), cand('b', [('s', 'r', -1e200)])]), None,"
             " json.dumps([{'series_id': 's', 'row_id': 'r', 'value': 0.0}]), 'validation')",
             refused("sequence blend requires at least one positive weight"),
             claim="so do the \"validation\" modes when every candidate's squared error overflows"),
        Case("", "json.loads(v.sequence_blend_value(json.dumps([cand('a', [('s', 'r', 1e308)]), cand('b', [('s', 'r', 1e308)])]),"
             " '{\"a\": 1, \"b\": 1}'))['predictions'][0]['value']", None),
        Case("", "[p['row_id'] for p in json.loads(v.sequence_blend_value(json.dumps([cand('a', [('s1', '9', 1.0), ('s1', '10', 1.0)])]),"
             " '{\"a\": 1}'))['predictions']]", ["10", "9"]),
        Case("candidates_json", "v.sequence_blend_value(json.dumps([cand(' ', [('s1', 'r1', 1.0)])]), '{\" \": 1}')",
             refused("sequence blend candidate names must be non-empty")),
        Case("candidates_json", "v.sequence_blend_value(json.dumps([cand(' ', [('s1', 'r1', 1.0)]), cand('a', [('s1', 'r1', 1.0)])]), '{\"a\": 1}')",
             refused("missing blend weight for candidate ' '"), claim="a blank name the weights lack"),
        Case("mode", "json.loads(v.sequence_blend_value(AB, None, ACTUAL, 'validation'))['weights']", {"a": 0.09999999999999999, "b": 0.8999999999999999},
             claim="so they sum to 1 up to the last bit"),
        Case("", "json.loads(v.sequence_blend_value(json.dumps([cand(n, [('s', 'r', x)]) for n, x in (('a', 1e308), ('b', 1e308), ('c', -1e308))]),"
             " '{\"a\": 1, \"b\": 1, \"c\": 1}'))['predictions'][0]['value']", None, claim="and so beside a third of −1e308"),
        *[Case("", call, expect, claim="The texts are read first") for call, expect in (
            ("v.sequence_blend_value('x', None, None, 'avg')", Raises(ValueError, "invalid sequence candidates: expected value at line 1 column 1")),
            ("v.sequence_blend_value(AB, 'x', ACTUAL, 'validation')", '{"predictions":[{"row_id":"r1","series_id":"s1","value":2.8}],"weights":{"a":0.09999999999999999,"b":0.8999999999999999}}'),
            ("v.sequence_blend_value(AB, None, 'x', 'validation')", Raises(ValueError, "invalid sequence actuals: expected value at line 1 column 1")),
            ("v.sequence_blend_value(AB, '{\"a\": true, \"b\": 1}')", Raises(ValueError, "invalid blend weights: invalid type: boolean `true`, expected f64 at line 1 column 10")),
            ("v.sequence_blend_value(AB, '[1, 2]')", Raises(ValueError, "invalid blend weights: invalid type: sequence, expected a map at line 1 column 0")),
            ("json.loads(v.sequence_blend_value(AB, '{\"a\": 1, \"a\": 2, \"b\": 1}'))['weights']", {"a": 2.0, "b": 1.0}),
            ("v.sequence_blend_value(json.dumps([cand('a', [('s1', 'r1', 1.0)])]), '{\"a\": -1, \" \": 1}')", refused("sequence blend candidate names must be non-empty")),
            ("v.sequence_blend_value(json.dumps([cand('a', [('s1', 'r1', 1.0)]), cand('b', [])]), '{\"a\": 1}')", refused("missing blend weight for candidate 'b'")),
            ("v.sequence_blend_value(json.dumps([cand('a', [('s1', 'r1', 1.0)]), cand('b', [('s1', 'r2', 1.0)])]), '{\"a\": 1, \"b\": 1, \"c\": 1}')",
             refused("candidate 'b' is not aligned to ensemble rows")),
            ("v.sequence_blend_value('[]', '{\"a\": 1}')", refused("blend weight references unknown candidate 'a'")),
            ("v.sequence_blend_value('[]', None, ACTUAL, 'validation')", refused("sequence blend weights must be nonempty")),
            ("v.sequence_blend_value(json.dumps([cand(' ', [('s1', 'r2', 1.0)])]), None, ACTUAL, 'validation')",
             refused("candidate ' ' is not aligned to validation actual rows")))],
    ],
    "sequence_validate_oof_meta_training_value": [
        Case("", "v.sequence_validate_oof_meta_training_value(json.dumps([ROW]))", None),
        *[Case("rows_json", f"v.sequence_validate_oof_meta_training_value({text})", expect) for text, expect in (
            ("json.dumps([dict(ROW, train_group_ids=['g2']), dict(ROW, row_id=' ')])", OOF_LEAK),
            ("json.dumps([dict(ROW, row_id=' ', train_group_ids=['g2'])])", refused("OOF group_id and row_id must be non-empty")),
            ("json.dumps([dict(ROW, group_id='\\u3000')])", refused("OOF group_id and row_id must be non-empty")),
            ("json.dumps([dict(ROW, train_group_ids=[' '], candidate_predictions={' ': 1.0}, extra=5)])", None),
            ("'[' + json.dumps(ROW).replace('1.5', '1e999') + ']'", Raises(ValueError, "invalid OOF rows: number out of range at line 1 column 51")),
            ("json.dumps([dict(ROW, actual=None)])", Raises(ValueError, "invalid OOF rows: invalid type: null, expected f64 at line 1 column 50")))],
        Case("rows_json", "v.sequence_validate_oof_meta_training_value(json.dumps([dict(ROW, train_group_ids=['g2']), dict(ROW, actual=None)]))",
             Raises(ValueError, "invalid OOF rows: invalid type: null, expected f64 at line 1 column 165"),
             claim="a reader's refusal in a later row wins over a fault of an earlier one"),
        Case("rows_json", "v.sequence_validate_oof_meta_training_value(json.dumps([dict(ROW, group_id=' g2', train_group_ids=['g2'])]))", None,
             claim="the group is looked for among \"train_group_ids\" byte for byte"),
        Case("rows_json", "v.sequence_validate_oof_meta_training_value('[]')", refused("OOF meta-training rows must be nonempty")),
        Case("rows_json", "v.sequence_validate_oof_meta_training_value(json.dumps([dict(ROW, group_id=' ')]))",
             refused("OOF group_id and row_id must be non-empty")),
        Case("rows_json", "v.sequence_validate_oof_meta_training_value(json.dumps([{k: x for k, x in ROW.items() if k != 'actual'}]))",
             Raises(ValueError, "invalid OOF rows: missing field `actual` at line 1 column 99"), claim="every key present"),
        Case("rows_json", "v.sequence_validate_oof_meta_training_value(json.dumps([dict(ROW, train_group_ids=['g2'])]))", OOF_LEAK),
        Case("rows_json", "v.sequence_validate_oof_meta_training_value(json.dumps([dict(ROW, actual=-1e308)]))", None),
        Case("", "v.sequence_validate_oof_meta_training_value(json.dumps([dict(ROW, train_group_ids=[], candidate_predictions={}),"
             " ROW, ROW, dict(ROW, group_id='g9')]))", None, claim="Nothing else is checked"),
    ],
    "sequence_generate_group_oof_candidate_rows_value": [
        Case("", "fold()", '[{"group_id":"g2","row_id":"r1","actual":1.5,"candidate_predictions":{"a":1.0},"train_group_ids":["g1"]}]'),
        Case("fold_json", "fold(validation_group_id=' ')", refused("OOF validation_group_id must be non-empty")),
        Case("fold_json", "fold(train_group_ids=[])", refused("OOF train_group_ids must be nonempty")),
        Case("fold_json", "fold(train_group_ids=[' '])", refused("OOF train_group_ids must be non-empty")),
        Case("fold_json", "fold(train_group_ids=['g2'])", OOF_LEAK),
        Case("fold_json", "json.loads(fold(train_group_ids=[' g2']))[0]['train_group_ids']", [" g2"]),
        Case("fold_json", "fold(candidates=[])", refused("OOF candidate generation requires at least one candidate")),
        Case("fold_json", "fold(actuals=[])", refused("candidate predictions must be nonempty")),
        Case("fold_json", "fold(actuals=[{'series_id': 'g2', 'row_id': ' ', 'value': 1.0}])", refused("candidate prediction ids must be non-empty")),
        Case("fold_json", "fold(actuals=[{'series_id': 'g2', 'row_id': 'r1', 'value': 1.0}] * 2)", refused("duplicate candidate prediction row")),
        Case("fold_json", "fold(actuals=[{'series_id': 'g3', 'row_id': 'r1', 'value': 1.0}])",
             refused("OOF actual series_id 'g3' does not match validation group 'g2'")),
        Case("fold_json", "fold(candidates=[{'name': ' ', 'predictions': [{'series_id': 'g2', 'row_id': 'r1', 'value': 1.0}]}])",
             refused("OOF candidate names must be non-empty")),
        Case("fold_json", "fold(candidates=[{'name': 'a', 'predictions': [{'series_id': 'g2', 'row_id': 'r1', 'value': 1.0}]}] * 2)",
             refused("duplicate OOF candidate name 'a'")),
        Case("fold_json", "fold(candidates=[{'name': 'a', 'predictions': [{'series_id': 'gx', 'row_id': 'r1', 'value': 1.0}]}])",
             refused("OOF candidate 'a' is not aligned to validation actual rows")),
        Case("", "[r['row_id'] for r in json.loads(fold(actuals=[{'series_id': 'g2', 'row_id': 'r9', 'value': 1.0},"
             " {'series_id': 'g2', 'row_id': 'r10', 'value': 2.0}], candidates=[{'name': 'a', 'predictions': [{'series_id': 'g2',"
             " 'row_id': 'r10', 'value': 1.0}, {'series_id': 'g2', 'row_id': 'r9', 'value': 1.0}]}]))]", ["r10", "r9"],
             claim="their order does not matter"),
        Case("fold_json", "v.sequence_generate_group_oof_candidate_rows_value('{\"validation_group_id\": \"g2\", \"train_group_ids\": [\"g1\"], '"
                          "'\"actuals\": [{\"series_id\": \"g2\", \"row_id\": \"r1\", \"value\": 1e999}], \"candidates\": []}')",
             Raises(ValueError, "invalid OOF fold: number out of range at line 1 column …"),
             claim="a\nvalue past the float range (1e999), a missing field or one of another type is refused by the\nreader"),
        Case("fold_json", "v.sequence_generate_group_oof_candidate_rows_value(json.dumps({'validation_group_id': 'g2'}))",
             Raises(ValueError, "invalid OOF fold: missing field `train_group_ids` …")),
        Case("fold_json", "fold(extra=1, actuals=[{'series_id': 'g2', 'row_id': 'r1', 'value': 1.5, 'weight': 'x'}]) == json.dumps([ROW], separators=(',', ':'))",
             True, claim="Keys other than these are ignored, at every level"),
        Case("fold_json", "v.sequence_generate_group_oof_candidate_rows_value('{\"validation_group_id\": \"g2\", \"validation_group_id\": \"g3\"}')",
             Raises(ValueError, "invalid OOF fold: duplicate field `validation_group_id` at line 1 column 51")),
        Case("fold_json", "v.sequence_generate_group_oof_candidate_rows_value('[]')",
             Raises(ValueError, "invalid OOF fold: invalid length 0, expected struct SequenceOofFold with 4 elements at line 1 column 2")),
        Case("fold_json", "v.sequence_generate_group_oof_candidate_rows_value(json.dumps(['g2', ['g1'], [{'series_id': 'g2', 'row_id': 'r1', 'value': 1.5}], "
                          "[{'name': 'a', 'predictions': [{'series_id': 'g2', 'row_id': 'r1', 'value': 1.0}]}]])) == json.dumps([ROW], separators=(',', ':'))",
             True, claim="a JSON\narray is read as the four fields in order"),
        Case("fold_json", "fold(actuals=[{'series_id': 'g2', 'row_id': '\\ud800', 'value': 1.0}])",
             Raises(ValueError, "invalid OOF fold: unexpected end of hex escape at line 1 column …"), claim="in any text"),
        *[Case("fold_json", f"fold(actuals=[{{'series_id': 'g2', 'row_id': r, 'value': 1.0}} for r in {rows!r}])", refused(message),
               claim="whichever row comes first")
          for rows, message in ((["r1", "r1", " "], "duplicate candidate prediction row"),
                                ([" ", "r1", "r1"], "candidate prediction ids must be non-empty"))],
        Case("fold_json", "fold(actuals=[{'series_id': s, 'row_id': 'r1', 'value': 1.0} for s in ('gz', 'g3')])",
             refused("OOF actual series_id 'g3' does not match validation group 'g2'"), claim="not the\nfirst given"),
        Case("fold_json", "from capped_child import capped_outcomes\n"
             "capped_outcomes(\"ids = [f'r{i}' for i in range(20000)]\\n"
             "fold = json.dumps({'validation_group_id': 'g', 'train_group_ids': ids, 'actuals': [{'series_id': 'g', 'row_id': r, 'value': 1.0} for r in ids],"
             " 'candidates': [{'name': 'a', 'predictions': [{'series_id': 'g', 'row_id': r, 'value': 1.0} for r in ids]}]})\\n"
             "calls = {'big': lambda: v.sequence_generate_group_oof_candidate_rows_value(fold)}\\n\", 60)['big']",
             "ValueError: invalid input: OOF candidate rows of 20000 actuals x 20000 training groups and 1 candidates are too large to hold in memory",
             claim='"invalid input: OOF candidate rows of\n20000 actuals x 20000 training groups and 1 candidates are too large to hold in memory"'),
    ],
})

CLAIMS.update({
    "sequence_group_error_summary_value": [
        Case("", "v.sequence_group_error_summary_value(json.dumps([{'group_id': 'b', 'row_id': '1', 'actual': 1.0, 'prediction': 2.0},"
             " {'group_id': 'a', 'row_id': '1', 'actual': 1.0, 'prediction': 1.5}, {'group_id': 'a', 'row_id': '2', 'actual': 3.0, 'prediction': 1.5}]))",
             '{"a":{"count":2,"rmse":1.118033988749895,"mae":1.0},"b":{"count":1,"rmse":1.0,"mae":1.0}}'),
        Case("rows_json", "v.sequence_group_error_summary_value('[]')", refused("group predictions must be nonempty")),
        Case("rows_json", "v.sequence_group_error_summary_value(json.dumps([{'group_id': ' ', 'row_id': 'r', 'actual': 1, 'prediction': 1}]))",
             refused("group prediction ids must be non-empty")),
        Case("rows_json", "v.sequence_group_error_summary_value(json.dumps([{'group_id': 'g', 'row_id': 'r', 'actual': None, 'prediction': 1}]))",
             Raises(ValueError, "invalid group prediction rows: invalid type: null, expected f64 at line 1 column 48"),
             claim="null is refused"),
        Case("rows_json", "json.loads(v.sequence_group_error_summary_value(json.dumps([{'group_id': 'g', 'row_id': 'r', 'actual': 1, 'prediction': 0}] * 2)))['g']['count']",
             2, claim="a repeated (group_id, row_id) counts again"),
        Case("", "json.loads(v.sequence_group_error_summary_value(json.dumps([{'group_id': 'g', 'row_id': r, 'actual': a, 'prediction': -a}"
             " for r, a in (('1', 1e200), ('2', 1e200))])))['g']", {"count": 2, "rmse": 2e200, "mae": 2e200}),
        Case("", "json.loads(v.sequence_group_error_summary_value(json.dumps([{'group_id': 'g', 'row_id': r, 'actual': a, 'prediction': 0.0}"
             " for r, a in (('1', 1e308), ('2', -0.9e308))])))['g']['mae']", 0.95e308),
        Case("", "json.loads(v.sequence_group_error_summary_value(json.dumps([{'group_id': 'g', 'row_id': '1', 'actual': 1e308,"
             " 'prediction': -1e308}])))['g']", {"count": 1, "rmse": None, "mae": None},
             claim="only a figure past the float range is null (that error alone)"),
        Case("", "json.loads(v.sequence_group_error_summary_value(json.dumps([{'group_id': 'g', 'row_id': r, 'actual': a, 'prediction': -a}"
             " for r, a in (('1', 1e308), ('2', 0.0))])))['g']", {"count": 2, "rmse": 1.4142135623730951e308, "mae": 1e308},
             claim="so its group keeps its figures where they are finite"),
        Case("", "[json.loads(v.sequence_group_error_summary_value(json.dumps([{'group_id': 'g', 'row_id': '1', 'actual': a,"
             " 'prediction': 0.0}])))['g']['rmse'] for a in (1e-200, 5e-324)]", [1e-200, 5e-324],
             claim="errors whose squares underflow keep theirs too"),
        *[Case("rows_json", f"v.sequence_group_error_summary_value(json.dumps([{rows}]){edit})", expect) for rows, edit, expect in (
            ("dict(GROUP_ROW, actual=True)", "", Raises(ValueError, "invalid group prediction rows: invalid type: boolean `true`, expected f64 at line 1 column 48")),
            ("dict(GROUP_ROW, row_id=' ')", ".replace('1.0', '1e999')", Raises(ValueError, "invalid group prediction rows: number out of range at line 1 column 49")),
            ("dict(GROUP_ROW, row_id='\\u3000')", "", refused("group prediction ids must be non-empty")),
            ("dict(GROUP_ROW, actual=1, extra=1)", "", '{"g":{"count":1,"rmse":0.5,"mae":0.5}}'),
            ("dict(GROUP_ROW, group_id=' g'), GROUP_ROW", "", '{" g":{"count":1,"rmse":0.5,"mae":0.5},"g":{"count":1,"rmse":0.5,"mae":0.5}}'))],
        Case("rows_json", "v.sequence_group_error_summary_value(json.dumps([dict(GROUP_ROW, row_id=' '), dict(GROUP_ROW, actual=None)]))",
             Raises(ValueError, "invalid group prediction rows: invalid type: null, expected f64 at line 1 column 116"),
             claim="a reader's refusal in a later row wins over a blank id in an earlier one"),
    ],
})

import math  # noqa: E402

from claims import FINITE_DOUBLES, TAKEN_OR_QUOTED, Generated, TakenIff, finite  # noqa: E402
from hypothesis import strategies as st  # noqa: E402

# Reference axes: the signal is the axis itself, so only the axis's length and order decide.
_AXES = st.lists(st.sampled_from([0.0, 1.0, 2.0, -1.0, 5e-324, 1e300, -1e300]), max_size=4)


def _axis_valid(axis):
    return len(axis) >= 2 and all(a < b for a, b in zip(axis, axis[1:]))


def _reference_row(call, *examples):
    return Generated("reference_json", f"len({call}(None, ref(X, X))['points'])", _AXES, TakenIff(_axis_valid, or_quoted=True),
                     claim="at least two points, as many signal values",
                     examples=([], [0.0], [1.0, 0.0], [0.0, 0.0], [0.0, 5e-324]) + examples)


def _setting_row(call, key, positive, claim):
    """A number of the settings text, finite and > 0 (`positive`) or ≥ 0, refused naming `key`."""
    refusal = f"invalid input: {key} must be finite and " + ("positive" if positive else "non-negative")
    return Generated("config_json", call.format(key), FINITE_DOUBLES, finite(refusal, 0.0, above=positive), claim=claim)


def _blend_read(x, outcome):
    # weights {"a": x, "b": 1} on predictions 1 and 3, used as given
    if x < 0:
        return str(outcome.error) == "invalid input: sequence blend weights must be finite and non-negative"
    return outcome.error is None and outcome.value == x + 3.0


GENERATED = {
    "sequence_state_space_value": [
        _reference_row("ss", [-1e308, 1e308]),
        _setting_row("len(ss(None, None, dict(CONFIG, {}=X))['points'])", "signal_observation_variance", True, "finite and > 0"),
        _setting_row("len(ss(None, None, dict(CONFIG, {}=X))['points'])", "axis_process_variance", False,
                     "the process variances finite and ≥ 0"),
    ],
    "sequence_reference_path_viterbi_value": [
        _reference_row("vit"),
        Generated("series_json", "len(vit(s(r=[{'row_id': 'a', 'position': X, 'target': 0.0}, {'row_id': 'b', 'position': 1.0}]))['points'])",
                  FINITE_DOUBLES, TakenIff(lambda x: x < 1.0), claim="positions finite and strictly increasing"),
        _setting_row("vit(None, None, dict(PATH, {}=X))['score'] is not None", "emission_scale", True,
                     '"emission_scale" and "student_t_df" finite and > 0'),
        _setting_row("vit(None, None, dict(PATH, {}=X))['score'] is not None", "transition_penalty", False,
                     "the three penalties finite and ≥ 0"),
    ],
    "sequence_reference_path_posterior_mean_value": [
        Generated("series_json", "len(post(s(r=rows(*X)))['points'])", st.tuples(st.integers(0, 3), st.integers(0, 2)),
                  TakenIff(lambda x: x[0] >= 1 and x[1] >= 1), claim="leading rows with a \"target\" and at least one row without",
                  examples=((0, 2), (3, 0), (1, 1))),
    ],
    "sequence_blend_value": [
        Generated("weights_json", "json.loads(v.sequence_blend_value(AB, json.dumps({'a': X, 'b': 1.0})))['predictions'][0]['value']",
                  FINITE_DOUBLES, _blend_read, claim="one finite weight ≥ 0"),
    ],
}
GENERATED.update({
    "sequence_validate_oof_meta_training_value": [
        Generated("rows_json", "v.sequence_validate_oof_meta_training_value(json.dumps([dict(ROW, actual=X)]))", FINITE_DOUBLES,
                  TAKEN_OR_QUOTED, claim="the actual and every candidate prediction finite"),
    ],
    "sequence_group_error_summary_value": [
        Generated("rows_json", "json.loads(v.sequence_group_error_summary_value(json.dumps([{'group_id': 'g', 'row_id': 'r', "
                               "'actual': X, 'prediction': 0}])))['g']", FINITE_DOUBLES,
                  lambda x, o: o.error is None and o.value == {"count": 1, "rmse": abs(x), "mae": abs(x)},
                  claim="values numbers (null is refused", examples=(1.7976931348623157e308, 1e200, 5e-324)),
    ],
})
_B_ROWS = [("s1", "r1", 3.0), ("s1", "r2", 4.0), ("s2", "r1", 6.0)]
GENERATED["sequence_blend_value"].append(
    Generated("candidates_json", "[p['value'] for p in json.loads(v.sequence_blend_value(json.dumps([cand('a', [('s1', 'r1', 1.0), "
                                 "('s1', 'r2', 2.0), ('s2', 'r1', 5.0)]), cand('b', X)]), '{\"a\": 1, \"b\": 1}'))['predictions']]",
              st.permutations(_B_ROWS), lambda x, o: o.error is None and o.value == [4.0, 6.0, 11.0],
              claim="every candidate on exactly the same (series_id, row_id) keys, in any order"))

# The JSON reader refuses what JSON cannot hold before any rule of the call.
CLAIMS["sequence_blend_value"] += [
    Case("weights_json", f"v.sequence_blend_value(AB, '{{\"a\": {text}, \"b\": 1.0}}', None, 'fixed')", Raises(ValueError, f"invalid blend weights: {message}"))
    for text, message in (("NaN", "expected value at line 1 column 7"), ("-Infinity", "invalid number at line 1 column 8"),
                          ("1e999", "number out of range at line 1 column 11"))]
CLAIMS["sequence_state_space_value"] += [
    Case("config_json", f"v.sequence_state_space_value(json.dumps(s()), ref(), json.dumps(dict(CONFIG, signal_observation_variance={value})))",
         Raises(ValueError, f"invalid state-space config: {message}"))
    for value, message in (("float('inf')", "expected value at line 1 column 157"), ("-float('inf')", "invalid number at line 1 column 158"))]
