"""Claims of the probabilistic scores and conformal quantiles."""

import math

from hypothesis import strategies as st

from claims import DOUBLES, SURROGATE, Case, Check, Generated, OK, Raises, TakenIff

SETUP = """
import json
rows = [[0.5, 1.0, 1.5], [1.0, 2.5, 3.0]]
"""

INVALID = "invalid input: "


def refused(message):
    return Raises(ValueError, INVALID + message)


QUANTILE = refused("quantile must be finite and strictly between zero and one")
ALPHA = refused("alpha must be finite and in (0, 1)")
ORDER = refused("lower bounds must be less than or equal to upper bounds")

# The weights every score takes, as the pinball loss states them.
WEIGHTS = [
    Case("sample_weight", "v.prob_pinball_loss_value([1.0], [1.0], 0.5, sample_weight=[1.0, 2.0])",
         refused("actual and sample_weight must have the same length")),
    Case("sample_weight", "v.prob_pinball_loss_value([1.0], [1.0], 0.5, sample_weight=[-1.0])",
         refused("sample_weight must be nonnegative")),
    Case("sample_weight", "v.prob_pinball_loss_value([1.0], [1.0], 0.5, sample_weight=[-0.0])",
         refused("sample_weight must contain at least one positive value")),
    Case("sample_weight", "v.prob_pinball_loss_value([1.0], [1.0], 0.5, sample_weight=[float('nan')])",
         refused("sample_weight must contain only finite values")),
    Case("sample_weight", "v.prob_pinball_loss_value([0.0, 1.0], [0.5, 0.5], 0.5, sample_weight=[float('inf'), 1.0, 1.0])",
         refused("sample_weight must contain only finite values"), claim="checked before the length"),
    Case("sample_weight", "v.prob_pinball_loss_value([1.0, 2.0], [0.0, 0.0], 0.5, sample_weight=[0.0, 5e-324])", 1.0),
    Case("sample_weight", "v.prob_pinball_loss_value([1.0, 2.0], [0.0, 0.0], 0.5, sample_weight=[1e308, 1e308])", 0.75,
         claim="only the ratios count"),
]

CLAIMS = {
    "prob_pinball_loss_value": WEIGHTS + [
        Case("actual", "v.prob_pinball_loss_value([float('nan')], [1.0], 0.5)", refused("actual must contain only finite values")),
        Case("", "round(v.prob_pinball_loss_value([1.0, 2.0, 3.0], [1.5, 1.5, 3.5], 0.9), 4)", 0.1833),
        Case("actual", "v.prob_pinball_loss_value([], [], 0.5)", refused("actual and prediction must contain at least one value")),
        Case("actual", "v.prob_pinball_loss_value([float('nan')], [1.0], 0.5)", refused("actual must contain only finite values")),
        Case("actual", "v.prob_pinball_loss_value(np.array([1.0]), (0.0,), 0.5)", 0.5),
        Case("prediction", "v.prob_pinball_loss_value([1.0], [1.0, 2.0], 0.5)",
             refused("actual and prediction must have the same length")),
        Case("quantile", "v.prob_pinball_loss_value([1.0, 2.0], [1.5, 1.5], 1.0)", QUANTILE),
        Case("quantile", "v.prob_pinball_loss_value([1.0], [1.0], 0.0)", QUANTILE),
        Case("quantile", "v.prob_pinball_loss_value([1.0], [1.0], float('nan'))", QUANTILE),
        Case("quantile", "v.prob_pinball_loss_value([1.0], [0.0], 5e-324)", 5e-324),
        Case("sample_weight", "[v.prob_pinball_loss_value([1.0, 2.0], [0.0, 0.0], 0.5, sample_weight=w) for w in ([5e-324, 5e-324], [1e200, 1e200])]",
             [0.75, 0.75], claim="so subnormal weights keep their ratio"),
        Case("sample_weight", "v.prob_pinball_loss_value([1e200, 1e200], [0.0, 0.0], 0.5, sample_weight=[1e200, 1e200])", float("inf"),
             claim="a product past it gives inf"),
        Case("", "v.prob_pinball_loss_value([1e308], [-1e308], 0.5)", float("inf"),
             claim="a difference actual − prediction past the float range (1e308 against −1e308) gives inf"),
        Case("backend", "v.prob_pinball_loss_value([1.0], [0.0], 0.5, backend='gpu')",
             refused('unknown compute backend "gpu"…')),
        Case("backend", "v.prob_pinball_loss_value([1.0], [0.0], 0.5, backend='CUDA')",
             refused('requested compute backend "cuda" is not available in this build; available backends: cpu, metal, webgpu')),
        Case("backend", "v.prob_pinball_loss_value([1.0], [0.0], 0.5, backend='gpu')",
             refused('unknown compute backend "gpu"; expected auto, cpu, cuda, directml, rocm (or hip), metal, or webgpu')),
        Case("backend", "[v.prob_pinball_loss_value([1.0] * n, [0.9] * n, 0.5, b) for n, b in ((8191, 'metal'), (8192, 'metal'), (8192, 'cpu'))]",
             Check("64-bit below 8192 rows and on the CPU, 32-bit differences from there on a device",
                   lambda x: abs(x[0] - 0.05) < 1e-12 and x[1] == 0.050000011920928955 and abs(x[2] - 0.05) < 1e-12),
             claim="from 8192 rows a backend other than \"cpu\" takes the differences in 32-bit floats"),
        Case("backend", "v.prob_pinball_loss_value([1e39] * 8192, [0.0] * 8192, 0.5, 'metal')",
             Check("a 64-bit difference", lambda x: math.isclose(x, 5e38, rel_tol=1e-12)),
             claim="and in 64 bits where a value or difference is past the 32-bit range (1e39)"),
        Case("", "[v.prob_pinball_loss_value([1e308, 1e308], [0.0, 0.0], 0.99, *a) for a in ((), ('cpu', [1.0, 1.0]))]",
             [9.9e307, 9.9e307], claim="finite losses whose sum overflows give their finite mean"),
        Case("", "v.prob_pinball_loss_value([1e308] * 8192, [0.0] * 8192, 0.99, 'metal')",
             Check("a finite mean", lambda x: math.isclose(x, 9.9e307, rel_tol=1e-12))),
        Case("quantile", "v.prob_pinball_loss_value([1.0], [float('nan')], 2.0)", refused("prediction must contain only finite values"),
             claim="Checked in this order"),
        Case("quantile", "v.prob_pinball_loss_value([1.0], [1.0, 2.0], 2.0)", refused("actual and prediction must have the same length")),
        Case("backend", "v.prob_pinball_loss_value([1.0], [1.0], 2.0, 'gpu')", QUANTILE),
        Case("sample_weight", "v.prob_pinball_loss_value([1.0], [1.0], 0.5, 'gpu', [-1.0])", refused('unknown compute backend "gpu"…')),
        Case("sample_weight", "v.prob_pinball_loss_value([1.0], [1.0], 0.5, sample_weight=[float('nan'), 1.0])",
             refused("sample_weight must contain only finite values")),
    ],
    "prob_interval_coverage_value": [
        Case("actual", "v.prob_interval_coverage_value([float('nan')], [0.0], [1.0])", refused("actual must contain only finite values")),
        Case("upper", "v.prob_interval_coverage_value([1.0], [0.0], [float('inf')])", refused("upper must contain only finite values")),
        Case("", "v.prob_interval_coverage_value([1.0, 2.0, 3.0], [0.0, 2.5, 2.0], [1.0, 3.0, 4.0])", 2 / 3),
        Case("", "v.prob_interval_coverage_value([1.0], [1.0], [1.0])", 1.0),
        Case("actual", "v.prob_interval_coverage_value([], [], [])", refused("actual and lower must contain at least one value")),
        Case("actual", "v.prob_interval_coverage_value([1.0], [0.0], [2.0])", 1.0),
        Case("lower", "v.prob_interval_coverage_value([1.0], [0.0, 0.0], [2.0])", refused("actual and lower must have the same length")),
        Case("upper", "v.prob_interval_coverage_value([1.0], [0.0], [float('inf')])", refused("upper must contain only finite values")),
        Case("upper", "v.prob_interval_coverage_value([1.0], [float('-inf')], [2.0])", refused("lower must contain only finite values")),
        Case("upper", "v.prob_interval_coverage_value([1.0], [2.0], [1.0])", ORDER),
        Case("upper", "v.prob_interval_coverage_value([1.0], [0.0], [2.0, 3.0])", refused("actual and upper must have the same length")),
        Case("upper", "v.prob_interval_coverage_value([2.0], [2.0], [2.0])", 1.0),
        Case("sample_weight", "v.prob_interval_coverage_value([1.0, 5.0], [0.0, 0.0], [2.0, 2.0], sample_weight=[3.0, 1.0])", 0.75),
        Case("backend", "[v.prob_interval_coverage_value([x] * n, [0.1] * n, [0.3] * n, b) for x, n, b in ((0.30000001, 4095, 'metal'), (0.30000001, 4096, 'metal'), (0.30000001, 4096, 'cpu'), (1e39, 4096, 'webgpu'))]",
             [0.0, 1.0, 0.0, 0.0], claim="from 4096 rows a backend other than \"cpu\" takes the differences from the bounds in 32-bit floats"),
        Case("backend", "v.prob_interval_coverage_value([1.0], [0.0], [2.0], 'cuda')",
             refused('requested compute backend "cuda" is not available in this build; available backends: cpu, metal, webgpu')),
        Case("backend", "v.prob_interval_coverage_value([1.0], [0.0], [2.0], 'GPU')",
             refused('unknown compute backend "gpu"; expected auto, cpu, cuda, directml, rocm (or hip), metal, or webgpu')),
        *[Case("", call, refused(message), claim="Checks, in this order") for call, message in (
            ("v.prob_interval_coverage_value([float('nan')], [0.0, 0.0], [1.0])", "actual must contain only finite values"),
            ("v.prob_interval_coverage_value([1.0], [float('nan'), 0.0], [1.0])", "lower must contain only finite values"),
            ("v.prob_interval_coverage_value([], [], [float('nan')])", "actual and lower must contain at least one value"),
            ("v.prob_interval_coverage_value([1.0], [0.0], [2.0], 'bogus', [-1.0])", "sample_weight must be nonnegative"))],
        Case("sample_weight", "[v.prob_interval_coverage_value([1.0] * 4097, [0.0] * 4097, [2.0] * 4097, sample_weight=[w] * 4097) for w in (0.3, 0.1)]",
             [1.0000000000000742, 0.9999999999999039], claim="4097 rows all covered at weight 0.3 give 1.0000000000000742"),
    ],
    "prob_mean_interval_width_value": [
        Case("", "v.prob_mean_interval_width_value([0.0, 1.0], [1.0, 4.0])", 2.0),
        Case("backend", "[v.prob_mean_interval_width_value([lo] * 4096, [up] * 4096, 'metal') for lo, up in ((0.1, 0.3), (1e39, 2e39), (0.0, 5e-324))]",
             Check("32-bit widths, 64-bit past that range", lambda x: x[0] == 0.20000001788139343 and math.isclose(x[1], 1e39, rel_tol=1e-12) and x[2] == 0.0),
             claim="from 4096 rows a backend other than \"cpu\" takes the differences in 32-bit floats"),
        Case("backend", "v.prob_mean_interval_width_value([0.1] * 4095, [0.3] * 4095, 'metal')",
             Check("a 64-bit width", lambda x: abs(x - 0.2) < 1e-12), claim="from 4096 rows"),
        Case("backend", "v.prob_mean_interval_width_value([0.0], [1.0], 'HIP')",
             refused('requested compute backend "rocm" is not available in this build; available backends: cpu, metal, webgpu'),
             claim='an alias as the backend it stands for: "HIP" gives "rocm"'),
        Case("lower", "v.prob_mean_interval_width_value([], [])", refused("lower and upper must contain at least one value")),
        Case("lower", "v.prob_mean_interval_width_value([0.0], [0.0])", 0.0),
        Case("sample_weight", "v.prob_mean_interval_width_value([0.0, 0.0], [0.5, 1.0], sample_weight=[5e-324, 5e-324])", 0.75,
             claim="as for `prob_pinball_loss_value`"),
        Case("lower", "v.prob_mean_interval_width_value([float('nan')], [0.0])", refused("lower must contain only finite values")),
        Case("upper", "v.prob_mean_interval_width_value([0.0], [1.0, 2.0])", refused("lower and upper must have the same length")),
        Case("upper", "v.prob_mean_interval_width_value([1.0], [0.0])", ORDER),
        Case("upper", "v.prob_mean_interval_width_value([1.0, -1.0], [1.0, 2.0])", 1.5),
        Case("sample_weight", "v.prob_mean_interval_width_value([0.0], [1.0], sample_weight=[1.0, 1.0])",
             refused("lower and sample_weight must have the same length")),
        Case("backend", "[v.prob_mean_interval_width_value([0.0] * 4096, [up] * 4096, 'metal') for up in (7.006492321624085e-46, 1e-45)]"
             " + [v.prob_mean_interval_width_value([1e39] * 4096, [2e39] * 4096, b) for b in ('metal', 'cpu')]",
             [0.0, 1.401298464324817e-45, 1.0000000000000566e39, 1.0000000000000566e39],
             claim="counts as 0 and one past that, up to the subnormal itself (1e-45 say), as 1.401298464324817e-45"),
        Case("upper", "v.prob_mean_interval_width_value([0.0], [float('inf')])", refused("upper must contain only finite values")),
        Case("", "v.prob_mean_interval_width_value([float('nan')], [1.0, 2.0])", refused("lower must contain only finite values"), claim="Checks, in this order"),
        Case("backend", "v.prob_mean_interval_width_value([0.0], [1.0], 'cuda')",
             refused('requested compute backend "cuda" is not available in this build; available backends: cpu, metal, webgpu')),
        Case("backend", "v.prob_mean_interval_width_value([0.0], [1.0], 'Bogus')",
             refused('unknown compute backend "bogus"; expected auto, cpu, cuda, directml, rocm (or hip), metal, or webgpu')),
        Case("", "v.prob_mean_interval_width_value([2.0], [1.0], 'bogus', [-1.0])", ORDER, claim="Checks, in this order"),
        Case("", "v.prob_mean_interval_width_value([0.0], [1.0], 'bogus', [-1.0])", refused("sample_weight must be nonnegative"), claim="Checks, in this order"),
        Case("", "[v.prob_mean_interval_width_value([-1e308, 0.0], [1e308, 1.0], b) for b in ('cpu', 'metal')]", [math.inf, math.inf],
             claim="a width past the float range, from finite bounds, gives inf"),
        Case("", "[v.prob_mean_interval_width_value([0.0] * n, [1e308] * n, b) for n, b in ((2, 'cpu'), (4096, 'metal'))]",
             Check("finite means", lambda x: x[0] == 1e308 and math.isclose(x[1], 1e308, rel_tol=1e-12)),
             claim="finite widths whose sum overflows give their finite mean"),
    ],
    "prob_brier_score_value": [
        Case("", "round(v.prob_brier_score_value([0.0, 1.0], [0.2, 0.7]), 4)", 0.065),
        Case("targets", "v.prob_brier_score_value([0.5], [0.5])", refused("targets must contain only zero and one")),
        Case("targets", "v.prob_brier_score_value([True, False], [1.0, 0.0])", 0.0),
        Case("targets", "v.prob_brier_score_value([-0.0], [0.0])", 0.0),
        Case("targets", "v.prob_brier_score_value([], [])", refused("targets and probabilities must contain at least one value")),
        Case("targets", "v.prob_brier_score_value([float('nan')], [0.5, 0.5])", refused("targets must contain only finite values")),
        Case("probabilities", "v.prob_brier_score_value([1.0], [float('inf'), 0.5])", refused("probabilities must contain only finite values"),
             claim="after the targets' finiteness and before the lengths"),
        Case("probabilities", "v.prob_brier_score_value([1.0], [1.5])", refused("probabilities must be between zero and one")),
        Case("probabilities", "v.prob_brier_score_value([1.0], [-0.0])", 1.0),
        Case("probabilities", "v.prob_brier_score_value([1.0], [float('nan')])", refused("probabilities must contain only finite values")),
        Case("probabilities", "v.prob_brier_score_value([1.0], [0.5, 0.5])", refused("targets and probabilities must have the same length")),
        Case("backend", "[v.prob_brier_score_value([t] * n, [p] * n, b) for t, p, n, b in ((1.0, 0.9, 8191, 'metal'), (1.0, 0.9, 8192, 'webgpu'), (0.0, 1e-46, 8192, 'metal'), (0.0, 1e-46, 8192, 'cpu'))]",
             Check("64-bit below 8192 rows and on the CPU, 32-bit from there on a device",
                   lambda x: abs(x[0] - 0.01) < 1e-15 and x[1] == 0.01000000476837215 and x[2] == 0.0 and x[3] > 0.0),
             claim="from 8192 rows a backend other than \"cpu\" takes the differences in 32-bit floats"),
        # One dispatch covers 65535 workgroups of 64 differences; "metal" takes the same list whole.
        Case("backend", "v.prob_brier_score_value([1.0] * 4194241, [0.9] * 4194241, 'webgpu')",
             refused("WebGPU dispatch of (65536, 1, 1) workgroups exceeds the device limit of 65535 workgroups per dimension"),
             claim='"webgpu" at most 4,194,240 rows'),
        Case("backend", "v.prob_brier_score_value([1.0], [0.5], 'Bogus')",
             refused('unknown compute backend "bogus"; expected auto, cpu, cuda, directml, rocm (or hip), metal, or webgpu')),
        Case("backend", "v.prob_brier_score_value([1.0], [0.5], 'cuda')",
             refused('requested compute backend "cuda" is not available in this build; available backends: cpu, metal, webgpu')),
        Case("sample_weight", "v.prob_brier_score_value([1.0], [0.5], sample_weight=[1.0, 2.0])",
             refused("targets and sample_weight must have the same length")),
        Case("sample_weight", "v.prob_brier_score_value([0.0, 1.0], [0.5, 0.5], sample_weight=[float('nan'), 1.0, 1.0])",
             refused("sample_weight must contain only finite values"), claim="a NaN or an infinity is refused before the length"),
        *[Case("", call, refused(message), claim="Checks, in this order") for call, message in (
            ("v.prob_brier_score_value([0.5], [1.5])", "targets must contain only zero and one"),
            ("v.prob_brier_score_value([0.5], [1.5, 0.5])", "targets and probabilities must have the same length"),
            ("v.prob_brier_score_value([1.0], [0.5], 'bogus', [-1.0])", "sample_weight must be nonnegative"))],
        Case("sample_weight", "[v.prob_brier_score_value([1.0, 0.0], [0.5, 0.0], sample_weight=w) for w in ([5e-324, 5e-324], [1e-300, 1e-300], [1.0, 1.0])]",
             [0.125] * 3, claim="as for `prob_pinball_loss_value`"),
        Case("sample_weight", "v.prob_brier_score_value([0.0] * 4097, [1.0] * 4097, sample_weight=[0.3] * 4097)", 1.0000000000000742,
             claim="4097 rows all wrong at weight 0.3 give 1.0000000000000742"),
    ],
    "prob_crps_approximation_value": [
        Case("", "round(v.prob_crps_approximation_value([1.0, 2.0], [0.1, 0.5, 0.9], rows), 4)", 0.1833,
             claim="twice the mean pinball loss over every row and level"),
        Case("actual", "v.prob_crps_approximation_value([1.0], [0.5], [[1.0]])", 0.0),
        Case("quantiles", "round(v.prob_crps_approximation_value([1.0, 2.0], [0.9, 0.5, 0.1], [r[::-1] for r in rows]), 4)",
             0.1833, claim="accepted in any order without a check"),
        Case("actual", "v.prob_crps_approximation_value([], [0.5], [])", refused("actual must contain at least one value")),
        Case("actual", "v.prob_crps_approximation_value([float('nan')], [0.5], [[1.0]])", refused("actual must contain only finite values")),
        Case("quantiles", "v.prob_crps_approximation_value([1.0], [], [[]])", refused("quantiles must contain at least one level")),
        Case("quantiles", "v.prob_crps_approximation_value([1.0, 2.0], [0.0, 0.5, 0.9], rows)", ALPHA),
        Case("quantiles", "v.prob_crps_approximation_value([1.0], [1.0], [[1.0]])", ALPHA),
        Case("quantiles", "v.prob_crps_approximation_value([1.0], [5e-324], [[0.0]])", 1e-323),
        Case("predictions", "v.prob_crps_approximation_value([1.0], [0.5], [[1.0], [1.0]])",
             refused("actual and predictions must have the same row count")),
        Case("predictions", "v.prob_crps_approximation_value([1.0], [0.5], [[1.0, 2.0]])",
             refused("each prediction row must match quantiles length")),
        Case("predictions", "v.prob_crps_approximation_value([1.0], [0.5], [[float('nan')]])",
             refused("prediction row must contain only finite values")),
        Case("", "v.prob_crps_approximation_value([1e308, -1e308], [0.5], [[-1e308], [1e308]])", float("inf"),
             claim="only a difference or a mean past the range gives inf"),
        Case("", "[v.prob_crps_approximation_value([1e308] * n, [0.5] * k, [[0.0] * k] * n, b) for n, k, b in ((2, 1, 'cpu'), (2731, 3, 'metal'))]",
             Check("finite means of sums past the float range", lambda x: x[0] == 1e308 and math.isclose(x[1], 1e308, rel_tol=1e-12)),
             claim="finite losses whose sum passes the float range still give their finite mean"),
        Case("quantiles", "v.prob_crps_approximation_value([1.0], [], [[1.0]])", refused("each prediction row must match quantiles length"),
             claim="with no levels a row holding a value reports its length"),
        Case("quantiles", "v.prob_crps_approximation_value([float('nan')], [], [[]])", refused("actual must contain only finite values"),
             claim="a NaN actual beside empty rows its finiteness"),
        Case("backend", "[v.prob_crps_approximation_value([x] * n, [0.1, 0.5, 0.9], [[0.9 * (x == 1.0)] * 3] * n, b) for x, n, b in ((1.0, 2730, 'metal'), (1.0, 2731, 'webgpu'), (1e39, 2731, 'metal'))]",
             Check("64-bit below the size, 32-bit from it, 64-bit past the 32-bit range",
                   lambda x: abs(x[0] - 0.1) < 1e-12 and x[1] == 0.10000002384185791 and math.isclose(x[2], 1e39, rel_tol=1e-12)),
             claim="once 2 × rows × levels reaches 16384 (2731 rows of three levels)"),
        Case("backend", "v.prob_crps_approximation_value([1.0], [0.5], [[1.0]], 'cuda')",
             refused('requested compute backend "cuda" is not available in this build; available backends: cpu, metal, webgpu')),
        Case("backend", "v.prob_crps_approximation_value([1.0], [0.5], [[1.0]], 'Bogus')",
             refused('unknown compute backend "bogus"; expected auto, cpu, cuda, directml, rocm (or hip), metal, or webgpu')),
        *[Case("", call, refused(message), claim="The checks run in this order") for call, message in (
            ("v.prob_crps_approximation_value([float('nan')], [0.5], [[1.0]], 'bogus')", "actual must contain only finite values"),
            ("v.prob_crps_approximation_value([float('nan')], [0.0], [[1.0]])", "alpha must be finite and in (0, 1)"),
            ("v.prob_crps_approximation_value([float('nan')], [0.5], [[float('nan')]])", "prediction row must contain only finite values"),
            ("v.prob_crps_approximation_value([1.0, 2.0], [0.5], [[float('nan')], [1.0, 2.0]])", "prediction row must contain only finite values"),
            ("v.prob_crps_approximation_value([], [0.0], [[1.0]])", "actual must contain at least one value"))],
    ],
    "prob_weighted_interval_score_value": [
        Case("actual", "v.prob_weighted_interval_score_value([float('nan')], [1.0], [(0.2, [0.5], [1.5])])", refused("actual must contain only finite values")),
        Case("median", "v.prob_weighted_interval_score_value([1.0], [float('nan')], [(0.2, [0.5], [1.5])])", refused("median must contain only finite values")),
        Case("", "round(v.prob_weighted_interval_score_value([1.0, 2.0], [1.0, 2.5], [(0.2, [0.5, 1.5], [1.5, 3.0])]), 4)", 0.4167),
        Case("backend", "v.prob_weighted_interval_score_value([1e39] * 2731, [1e39] * 2731, [(0.5, [0.0] * 2731, [2e39] * 2731)], 'metal')",
             Check("finite, as on the CPU", lambda x: math.isclose(x, 6.666666666666667e38, rel_tol=1e-12)),
             claim="in 64 bits where a value or difference is past the 32-bit range (1e39)"),
        Case("actual", "v.prob_weighted_interval_score_value([], [], [(0.2, [], [])])",
             refused("actual and median must contain at least one value")),
        Case("actual", "v.prob_weighted_interval_score_value([1.0], [1.0], [(0.5, [1.0], [1.0])])", 0.0),
        Case("median", "v.prob_weighted_interval_score_value([1.0], [1.0, 2.0], [(0.2, [0.5], [1.5])])",
             refused("actual and median must have the same length")),
        Case("median", "round(v.prob_weighted_interval_score_value([1.0], [9.0], [(0.2, [0.5], [1.5])]), 4)", 6.8333,
             claim="not checked against the intervals"),
        Case("intervals", "v.prob_weighted_interval_score_value([1.0, 2.0], [1.0, 2.5], [])",
             refused("intervals must contain at least one central interval")),
        Case("intervals", "v.prob_weighted_interval_score_value([1.0], [1.0], [[0.2, [0.5], [1.5]]])",
             Raises(TypeError, "argument 'intervals': 'list' object cannot be converted to 'tuple'")),
        Case("intervals", "v.prob_weighted_interval_score_value([1.0], [1.0], [(0.0, [0.5], [1.5])])", ALPHA),
        Case("intervals", "v.prob_weighted_interval_score_value([1.0], [1.0], [(1.0, [0.5], [1.5])])", ALPHA),
        Case("intervals", "v.prob_weighted_interval_score_value([1.0], [1.0], [(0.2, [0.5, 1.0], [1.5])])",
             refused("actual and lower must have the same length")),
        Case("intervals", "v.prob_weighted_interval_score_value([1.0], [1.0], [(0.2, [2.0], [1.5])])", ORDER),
        Case("intervals", "v.prob_weighted_interval_score_value([1.0], [1.0], [(0.999, [1.0], [1.0]), (1e-300, [1.0], [1.0])])", 0.0),
        Case("intervals", "v.prob_weighted_interval_score_value([1.0], [1.0], [(0.2, [float('nan')], [1.5])])",
             refused("lower must contain only finite values")),
        Case("intervals", "v.prob_weighted_interval_score_value([1.0], [1.0], [(0.2, [0.5])])",
             Raises(ValueError, "expected tuple of length 3, but got tuple of length 2")),
        Case("intervals", "v.prob_weighted_interval_score_value([1.0], [1.0], [(0.2, [0.5], [1.5, 2.0])])",
             refused("actual and upper must have the same length")),
        Case("backend", "v.prob_weighted_interval_score_value([1.0], [1.0], [(0.2, [0.5], [1.5])], 'cuda')",
             refused('requested compute backend "cuda" is not available in this build; available backends: cpu, metal, webgpu')),
        Case("backend", "v.prob_weighted_interval_score_value([1.0], [1.0], [(0.2, [0.5], [1.5])], 'gpu')",
             refused('unknown compute backend "gpu"; expected auto, cpu, cuda, directml, rocm (or hip), metal, or webgpu')),
        *[Case("", call, refused(message), claim="Checks, in this order") for call, message in (
            ("v.prob_weighted_interval_score_value([1.0], [1.0], [(0.0, [0.5, 3.0], [1.5])])", "alpha must be finite and in (0, 1)"),
            ("v.prob_weighted_interval_score_value([1.0], [1.0], [(0.5, [2.0], [1.5])], 'bogus')", "lower bounds must be less than or equal to upper bounds"),
            ("v.prob_weighted_interval_score_value([1.0], [1.0], [(0.5, [float('nan')], [1.5, 2.0])])", "lower must contain only finite values"),
            ("v.prob_weighted_interval_score_value([1.0], [1.0], [(0.5, [0.5], [float('inf'), 2.0])])", "upper must contain only finite values"))],
        Case("", "[v.prob_weighted_interval_score_value([1e308] * n, [0.0] * n, [(0.5, [1e308] * n, [1e308] * n)], b) for n, b in ((2, 'cpu'), (2731, 'metal'))]",
             Check("finite means of sums past the float range", lambda x: x[0] == 6.666666666666666e307 and math.isclose(x[1], 6.666666666666666e307, rel_tol=1e-12)),
             claim="two rows of actual 1e308 against a median of 0 give 6.666666666666666e307"),
        Case("", "[v.prob_weighted_interval_score_value([0.0], [0.0], [(1e-10, [1e300], [1e300])]), v.prob_weighted_interval_score_value([1e308], [-1e308], [(0.5, [1e308], [1e308])]), v.prob_weighted_interval_score_value([1e308], [-1e308], [(0.5, [-1e308], [1e308])])]",
             [1.9999999998000002e300, 1.3333333333333333e308, math.inf], claim="only a score past the range gives inf"),
    ],
    "prob_pit_bins_value": [
        Case("", "v.prob_pit_bins_value([1.0, 2.0], [0.1, 0.5, 0.9], rows, 2)", '{"edges":[0.0,0.5,1.0],"counts":[1,1]}'),
        Case("actual", "v.prob_pit_bins_value([], [0.5], [], 2)", refused("actual must contain at least one value")),
        Case("actual", "v.prob_pit_bins_value([0.0], [0.5], [[1.0]], 2)", '{"edges":[0.0,0.5,1.0],"counts":[1,0]}'),
        Case("quantiles", "v.prob_pit_bins_value([1.0, 2.0], [], [[], []], 3)",
             '{"edges":[0.0,0.3333333333333333,0.6666666666666666,1.0],"counts":[2,0,0]}'),
        Case("quantiles", "v.prob_pit_bins_value([1.0], [0.0], [[1.0]], 2)", ALPHA),
        Case("quantiles", "v.prob_pit_bins_value([1.0], [0.9, 0.1], [[2.0, 0.0]], 2)", '{"edges":[0.0,0.5,1.0],"counts":[1,0]}',
             claim="their order is not checked"),
        Case("predictions", "v.prob_pit_bins_value([1.0], [0.5], [[1.0], [2.0]], 2)",
             refused("actual and predictions must have the same row count")),
        Case("bins", "v.prob_pit_bins_value([1.0], [0.5], [[1.0]], 0)", refused("bins must be positive")),
        Case("bins", "v.prob_pit_bins_value([1.0], [0.5], [[1.0]], 1)", '{"edges":[0.0,1.0],"counts":[1]}'),
        Case("bins", "v.prob_pit_bins_value([1.0], [0.5], [[1.0]], 2**24 + 1)", refused("bins must be at most 16777216")),
        Case("bins", "v.prob_pit_bins_value([1.0], [0.5], [[1.0]], -1)", Raises(OverflowError, "can't convert negative int to unsigned")),
        Case("backend", "[json.loads(v.prob_pit_bins_value([1.0] * n, [0.1, 0.5, 0.9], [[0.99999999, 1.0, 1.00000001]] * n, 10, b))['counts'].index(n) for n, b in ((2730, 'metal'), (2731, 'metal'), (2731, 'webgpu'), (2731, 'cpu'))]",
             [5, 9, 9, 5], claim="put the row in bin 9, not bin 5"),
        Case("backend", "json.loads(v.prob_pit_bins_value([1.0] * 2731, [0.1, 0.5, 0.9], [[0.99999999, 1.0, 1.00000001]] * 2730 + [[0.0, 1.0, 1e39]], 10, 'metal'))['counts']",
             [0, 0, 0, 0, 0, 1, 0, 0, 0, 2730], claim="a difference past the 32-bit range (a value or actual of 1e39) is taken in 64 bits"),
        Case("backend", "[json.loads(v.prob_pit_bins_value([1.0] * 2048, [0.1, 0.5, 0.9, 0.95], [[0.99999999, 1.0, 1.00000001, 1e39]] * 2048, 10, b))['counts'].index(2048) for b in ('metal', 'cpu')]",
             [9, 5], claim="the row's other values stay compared in 32 bits"),
        Case("predictions", "v.prob_pit_bins_value([float('nan')], [0.0], [[1.0], [2.0]], 0)", refused("actual and predictions must have the same row count"),
             claim="Checked in this order"),
        Case("quantiles", "v.prob_pit_bins_value([float('nan')], [0.0], [[1.0, 2.0]], 0)", ALPHA),
        Case("predictions", "v.prob_pit_bins_value([float('nan')], [0.5], [[1.0, 2.0]], 0)", refused("each prediction row must match quantiles length")),
        Case("predictions", "v.prob_pit_bins_value([float('nan')], [0.5], [[float('inf')]], 0)", refused("prediction row must contain only finite values")),
        Case("actual", "v.prob_pit_bins_value([float('nan')], [0.5], [[1.0]], 0)", refused("actual must contain only finite values")),
        Case("backend", "v.prob_pit_bins_value([1.0], [0.5], [[1.0]], 0, 'foo')", refused("bins must be positive")),
        Case("backend", "v.prob_pit_bins_value([1.0], [0.5], [[1.0]], 2, 'cuda')",
             refused('requested compute backend "cuda" is not available in this build; available backends: cpu, metal, webgpu')),
        Case("backend", "v.prob_pit_bins_value([1.0], [0.5], [[1.0]], 2, 'foo')",
             refused('unknown compute backend "foo"; expected auto, cpu, cuda, directml, rocm (or hip), metal, or webgpu')),
    ],
}

SPLIT = ["1, 1, 2, 2"]
SPLIT_REFUSALS = {
    "train_end_exclusive": ("0, 1, 2, 2", "training split must contain at least one row"),
    "calibration_start": ("2, 1, 2, 2", "training rows must end before calibration rows start"),
    "calibration_end_exclusive": ("1, 2, 2, 2", "calibration split must contain at least one row"),
    "test_start": ("1, 1, 3, 2", "calibration rows must end before test rows start"),
}


def split_cases(call):
    """The four indices of a conformal call `call`, a format with `{split}` for them: each refused
    just past its end and taken at it."""
    cases = [Case(argument, call.format(split=split), refused(message))
             for argument, (split, message) in SPLIT_REFUSALS.items()]
    cases += [Case(argument, call.format(split="1, 1, 2, 2"), OK) for argument in SPLIT_REFUSALS]
    return cases


FLOW_HIDDEN = "[[1.0, 0.0], [0.0, 1.0], [1.0, 1.0], [2.0, 1.0]]"
FLOW = f"v.prob_conditional_flow_fit_value({FLOW_HIDDEN}, [0.1, -0.2, 0.3, 0.0], [0.1, 0.5, 0.9], 50, 'cpu')"
CONFORMAL = "a, p = [1.0, 2.0, 3.0, 4.0, 5.0, 6.0], [1.1, 1.8, 3.5, 4.0, 4.0, 6.3]\n"

CLAIMS.update({
    "prob_conditional_flow_fit_value": [
        Case("", f"json.loads({FLOW})['metadata']['architecture']", "conditional_residual_sampler"),
        Case("hidden", "v.prob_conditional_flow_fit_value([], [], [0.5], 5, 'cpu')",
             refused("hidden and residuals must contain at least one row")),
        Case("hidden", "v.prob_conditional_flow_fit_value([[]], [0.1], [0.5], 5, 'cpu')", refused("hidden must have a fixed positive width")),
        Case("hidden", "v.prob_conditional_flow_fit_value([[1.0], [1.0, 2.0]], [0.1, 0.2], [0.5], 5, 'cpu')",
             refused("hidden must have a fixed positive width")),
        Case("hidden", "json.loads(v.prob_conditional_flow_fit_value([[1.0]], [0.1], [0.5], 1, 'cpu'))['sample_count']", 1,
             claim="one row is enough"),
        Case("hidden", "v.prob_conditional_flow_fit_value([[float('nan')]], [0.1], [0.5], 5, 'cpu')",
             refused("hidden must contain only finite values")),
        Case("residuals", f"v.prob_conditional_flow_fit_value({FLOW_HIDDEN}, [0.1], [0.5], 5, 'cpu')",
             refused("hidden and residuals must have the same row count")),
        Case("residuals", "v.prob_conditional_flow_fit_value([[1.0]], [float('nan')], [0.5], 5, 'cpu')",
             refused("residuals must contain only finite values")),
        Case("residuals", f"v.prob_conditional_flow_fit_value({FLOW_HIDDEN}, [1e308, -1e308, 1e308, -1e308], [0.5], 5, 'cpu')",
             refused("conditional flow fit produced non-finite location_weights; the features or residuals overflow")),
        *[Case("residuals", f"json.loads(v.prob_conditional_flow_fit_value({FLOW_HIDDEN}, [{r}, -{r}, {r}, 0.0], [0.5], 5, 'cpu'))['residual_scale']",
               scale, claim="finite for any finite residuals")
          for r, scale in (("1e154", 8.660254037844386e+153), ("1e200", 8.660254037844386e+199))],
        Case("residuals", f"v.prob_conditional_flow_fit_value({FLOW_HIDDEN}, [1e308, 1e308, 0.0, 0.0], [0.5], 5, 'cpu')",
             refused("conditional flow fit produced non-finite location_weights; the features or residuals overflow"),
             claim="residuals whose sum or sum of products with a feature passes the float range, as 1e308 twice"),
        Case("hidden", "v.prob_conditional_flow_fit_value([[1e155], [0.0], [1.0], [2.0]], [0.1, 0.2, 0.3, 0.4], [0.5], 5, 'cpu')",
             refused("conditional flow fit produced non-finite location_weights; the features or residuals overflow"),
             claim="features from about 1e154, whose squares are summed"),
        Case("residuals", "[(lambda a: ([round(w, 4) for w in a['scale_weights']], a['location_weights']))("
                          "json.loads(v.prob_conditional_flow_fit_value([[float(i % 7)] for i in range(4096)], [r] + [0.1 * (i % 5) for i in range(4095)], [0.5], 5, b)))"
                          " for r in (1e39, 1e20) for b in ('metal', 'cpu')]",
             Check("32-bit scale weights, 64-bit location weights past the range; 32-bit both within",
                   lambda got: got[0][0] == [82.4663, -0.2893] and got[1][0] == [82.4629, -0.2882] and got[0][1] == got[1][1]
                   and got[2][1] != got[3][1]),
             claim="moves only the location fit to 64 bits"),
        Case("hidden", "def weights(x, backend):\n"
                       "    a = json.loads(v.prob_conditional_flow_fit_value([[x]] + [[float(i % 7)] for i in range(4095)], [0.1] * 4096, [0.5], 5, backend))\n"
                       "    return a['location_weights'], a['scale_weights'], a['residual_scale']\n"
                       "[weights(x, 'metal') == weights(x, 'cpu') for x in (1e39, 1e20, 3e38)]",
             [True] * 3, claim="has every sum taken in 64 bits instead and gives \"cpu\"'s artifact"),
        Case("quantiles", f"v.prob_conditional_flow_fit_value({FLOW_HIDDEN}, [0.1, -0.2, 0.3, 0.0], [], 5, 'cpu')",
             refused("quantiles must contain at least one value")),
        Case("quantiles", f"v.prob_conditional_flow_fit_value({FLOW_HIDDEN}, [0.1, -0.2, 0.3, 0.0], [0.0], 5, 'cpu')", ALPHA),
        Case("quantiles", f"v.prob_conditional_flow_fit_value({FLOW_HIDDEN}, [0.1, -0.2, 0.3, 0.0], [0.5, 0.5], 5, 'cpu')",
             refused("quantiles must be strictly increasing")),
        Case("quantiles", f"json.loads(v.prob_conditional_flow_fit_value({FLOW_HIDDEN}, [0.1, -0.2, 0.3, 0.0], [5e-324, 0.5], 5, 'cpu'))['quantiles']",
             [5e-324, 0.5]),
        Case("sample_count", f"v.prob_conditional_flow_fit_value({FLOW_HIDDEN}, [0.1, -0.2, 0.3, 0.0], [0.5], 0, 'cpu')",
             refused("sample_count must be positive")),
        Case("sample_count", f"json.loads(v.prob_conditional_flow_fit_value({FLOW_HIDDEN}, [0.1, -0.2, 0.3, 0.0], [0.5], 2**40, 'cpu'))['sample_count']",
             2**40, claim="any larger count is accepted here"),
        Case("sample_count", f"head = v.prob_conditional_flow_fit_value({FLOW_HIDDEN}, [0.1, -0.2, 0.3, 0.0], [0.5], 2**27 + 1, 'cpu')\n"
             f"v.prob_conditional_flow_predict_value(head, {FLOW_HIDDEN}[:2])",
             refused("sample_count times the hidden row count must be at most 268435456")),
        Case("hidden", "[[round(w, 3) for w in json.loads(v.prob_conditional_flow_fit_value([[1.0 + 0.001 * (7 * r % 13)] for r in range(4096)],"
                       " [0.1 * (5 * r % 7) - 0.3 for r in range(4096)], [0.5], 1, b))['location_weights']] for b in ('metal', 'cpu')]",
             [[-0.016, 0.016], [-0.032, 0.031]], claim="give location weights of about -0.016 and 0.016 where \"cpu\" gives -0.032 and 0.031"),
        Case("backend", "v.prob_conditional_flow_fit_value([[1.0]], [0.1], [0.5], 1, 'cuda')",
             refused('requested compute backend "cuda" is not available in this build; available backends: cpu, metal, webgpu')),
        *[Case("sample_count", f"json.loads(v.prob_conditional_flow_fit_value([[1.0]], [0.1], [0.5], {count}, 'cpu'))['sample_count']", expect)
          for count, expect in (("True", 1), ("2**64 - 1", 2**64 - 1), ("False", refused("sample_count must be positive")),
                                ("-1", Raises(OverflowError, "can't convert negative int to unsigned")),
                                ("2**64", Raises(OverflowError, "int too big to convert")),
                                ("1.0", Raises(TypeError, "argument 'sample_count': 'float' object cannot be interpreted as an integer")))],
        *[Case("", call, expect, claim="Checks, in this order") for call, expect in (
            ("v.prob_conditional_flow_fit_value([], [], [0.5], 0, 'Bogus')",
             refused('unknown compute backend "bogus"; expected auto, cpu, cuda, directml, rocm (or hip), metal, or webgpu')),
            ("v.prob_conditional_flow_fit_value([[float('nan')], [1.0, 2.0]], [0.1, 0.2], [0.5], 1, 'cpu')",
             refused("hidden must have a fixed positive width")),
            ("v.prob_conditional_flow_fit_value([[1.0]], [0.1], [1.5, 0.5], 1, 'cpu')", refused("quantiles must be strictly increasing")),
            ("v.prob_conditional_flow_fit_value([[1.0]], [0.1], [0.5, 1.5], 0, 'cpu')", ALPHA),
            ("v.prob_conditional_flow_fit_value([[1.0]], [float('nan')], [], 0, 'cpu')", refused("residuals must contain only finite values")))],
    ],
    "prob_conditional_flow_predict_value": [
        Case("", f"out = json.loads(v.prob_conditional_flow_predict_value({FLOW}, {FLOW_HIDDEN}[:2], [0.1, 0.0]))\n"
             "[round(q, 3) for q in out['marginal_quantiles'][0]], out['metrics']['interval_coverage']",
             ([-0.127, 0.1, 0.327], 1.0)),
        Case("actual", f"json.loads(v.prob_conditional_flow_predict_value({FLOW}, {FLOW_HIDDEN}[:1]))['metrics']", {}),
        Case("", f"head = json.loads({FLOW})\nhead['location_weights'] = [1e308] * len(head['location_weights'])\n"
             "v.prob_conditional_flow_predict_value(json.dumps(head), [[1.0, 1.0]])",
             refused("location and raw_scale must be finite"), claim="as from location weights near 1e308"),
        Case("hidden", f"head = v.prob_conditional_flow_fit_value({FLOW_HIDDEN}, [0.1, -0.2, 0.3, 0.0], [0.1, 0.5, 0.9], 1, 'metal')\n"
             "cpu = json.loads(head)\ncpu['backend'].update(requested='cpu', selected='cpu')\n"
             "[v.prob_conditional_flow_predict_value(head, x) == v.prob_conditional_flow_predict_value(json.dumps(cpu), x) for x in ([[1e39, 0.0]] * 8192, [[1.0, 1.0]] * 8192, [[1.0, 1.0]] * 8191)]",
             [True, False, True], claim="as from a feature of 1e39 or location weights of 3e38, they are taken again in 64 bits"),
        Case("actual", f"v.prob_conditional_flow_predict_value({FLOW}, {FLOW_HIDDEN}[:2], [0.1])",
             refused("actual and hidden must have the same length")),
        Case("actual", f"v.prob_conditional_flow_predict_value({FLOW}, {FLOW_HIDDEN}[:1], [float('inf')])",
             refused("actual must contain only finite values")),
        Case("artifact_json", "v.prob_conditional_flow_predict_value('{}', [[1.0, 0.0]])", refused("missing field `quantiles` at line 1 column 2")),
        Case("artifact_json", f"a = json.loads({FLOW})\ndel a['backend']\na['extra'] = 1\n"
             f"len(json.loads(v.prob_conditional_flow_predict_value(json.dumps(a), {FLOW_HIDDEN}[:1]))['samples'])", 1,
             claim="other keys are ignored"),
        *[Case("artifact_json", f"a = json.loads({FLOW})\na['backend'] = {backend!r}\n"
               f"v.prob_conditional_flow_predict_value(json.dumps(a), {FLOW_HIDDEN}[:1] * {rows})", expect)
          for backend, rows, expect in (
              ({"requested": "foo", "selected": "foo", "available": ["cpu"]}, 1,
               refused('conditional flow artifact backend.requested "foo" names no compute backend')),
              ({"requested": "metal", "selected": "cpu", "available": ["cpu", "metal", "webgpu"]}, 1,
               refused('conditional flow artifact backend.selected "cpu" is not "metal", which requested "metal" selects '
                       'among available ["cpu", "metal", "webgpu"]')),
              ({"requested": "cuda", "selected": "cuda", "available": ["cpu"]}, 1,
               refused('conditional flow artifact backend.requested "cuda" is not among available ["cpu"]')),
              ({"requested": "cuda", "selected": "cuda", "available": ["cpu", "cuda"]}, 8192,
               refused("the CUDA implementation is not available in this build")))],
        Case("artifact_json", f"a = json.loads({FLOW})\na['backend'] = {{'requested': 'cuda', 'selected': 'cuda', 'available': ['cpu', 'cuda']}}\n"
             f"len(json.loads(v.prob_conditional_flow_predict_value(json.dumps(a), {FLOW_HIDDEN}[:1]))['samples'])", 1,
             claim='runs as "cpu" below the sizes from which a device takes a step'),
        Case("actual", f"a = json.loads({FLOW})\na['backend'] = {{'requested': 'cuda', 'selected': 'cuda', 'available': ['cpu', 'cuda']}}\n"
             f"v.prob_conditional_flow_predict_value(json.dumps(a), {FLOW_HIDDEN}[:1], [0.0])",
             refused('requested compute backend "cuda" is not available in this build; available backends: cpu, metal, webgpu'),
             claim="with `actual` such a head is refused at any size"),
        Case("artifact_json", f"a = json.loads({FLOW})\na.update(location_weights=[1.0], scale_weights=[0.0])\nv.prob_conditional_flow_predict_value(json.dumps(a), [[]])",
             refused("conditional flow artifact `location_weights` must hold an intercept and at least one feature weight")),
        Case("", f"a = json.loads({FLOW})\na.update(location_weights=[1e308, 0.0, 0.0], scale_weights=[0.0] * 3, residual_scale=1.0)\n"
             "json.loads(v.prob_conditional_flow_predict_value(json.dumps(a), [[0.0, 0.0]] * 2))['tail_risk_metrics']",
             {"expected_shortfall_low": 1e308, "p05_mean": 1e308, "p95_mean": 1e308}, claim="two rows of location 1e308 give tail summaries of 1e308"),
        Case("actual", f"a = json.loads({FLOW})\na.update(location_weights=[0.0] * 3, scale_weights=[0.0] * 3, residual_scale=1.0)\n"
             "json.loads(v.prob_conditional_flow_predict_value(json.dumps(a), [[0.0, 0.0]] * 3, [1.3e154] * 3))['metrics']['log_likelihood_mean']",
             -8.449999999999999e307, claim="three rows of −8.45e307 give −8.45e307"),
        Case("hidden", f"v.prob_conditional_flow_predict_value({FLOW}, [])", refused("hidden must contain at least one row")),
        Case("hidden", f"v.prob_conditional_flow_predict_value({FLOW}, [[1.0]])", refused("feature width must match fitted flow artifact")),
        Case("hidden", f"v.prob_conditional_flow_predict_value({FLOW}, [[float('nan'), 0.0]])",
             refused("affine score feature rows must be finite and match parameter width")),
        Case("hidden", f"len(json.loads(v.prob_conditional_flow_predict_value({FLOW}, [[0.0, 0.0]]))['samples'])", 1),
        Case("artifact_json", f"a = json.loads({FLOW})\na['residual_scale'] = 1e-10\n"
             f"v.prob_conditional_flow_predict_value(json.dumps(a), {FLOW_HIDDEN}[:1])",
             refused("conditional flow artifact `residual_scale` must be finite and at least 1e-9")),
        Case("artifact_json", f"a = json.loads({FLOW})\na['sample_count'] = 0\n"
             f"v.prob_conditional_flow_predict_value(json.dumps(a), {FLOW_HIDDEN}[:1])",
             refused("conditional flow artifact `sample_count` must be positive")),
        Case("artifact_json", f"a = json.loads({FLOW})\na['quantiles'] = [0.9, 0.1]\n"
             f"v.prob_conditional_flow_predict_value(json.dumps(a), {FLOW_HIDDEN}[:1])",
             refused("conditional flow artifact `quantiles` must be strictly increasing")),
        Case("artifact_json", f"a = json.loads({FLOW})\na['scale_weights'] = [800.0, 0.0, 0.0]\n"
             f"v.prob_conditional_flow_predict_value(json.dumps(a), [[0.0, 0.0]])", refused("the forecast is not finite")),
        # Every other field agrees with the rest: levels edited away from the metadata's are refused.
        Case("artifact_json", f"a = json.loads({FLOW})\na['quantiles'] = [0.2, 0.5, 0.9]\n"
             "try:\n    v.prob_conditional_flow_predict_value(json.dumps(a), [[0.0, 0.0]])\n    refused = False\n"
             "except ValueError:\n    refused = True\nrefused", True,
             claim="Every other field must agree with the rest or the prediction is refused naming it"),
        Case("", "from capped_child import capped_outcomes\n"
             "capped_outcomes(\"head = v.prob_conditional_flow_fit_value([[1.0]], [0.1], [0.5], 2**28, 'cpu')\\n"
             "calls = {'big': lambda: v.prob_conditional_flow_predict_value(head, [[1.0]])}\\n\", 120)['big']",
             "ValueError: invalid input: a prediction of 1 rows x 268435456 samples is too large to build",
             claim='"a prediction of {} rows x {} samples is too large to build"'),
        Case("hidden", f"head = v.prob_conditional_flow_fit_value({FLOW_HIDDEN}, [0.1, -0.2, 0.3, 0.0], [0.5], 2**27, 'cpu')\n"
             f"v.prob_conditional_flow_predict_value(head, {FLOW_HIDDEN}[:3])",
             refused("sample_count times the hidden row count must be at most 268435456"), claim="More than 2^28 sample values"),
        # The 32-bit threshold counts rows times features: 16384 rows of one feature cross it, 8192 do not.
        Case("artifact_json", "def quantiles(width, n, backend):\n"
             "    head = json.loads(v.prob_conditional_flow_fit_value([[0.5 + 0.1 * j + 0.01 * i for j in range(width)] for i in range(8)], [0.1 * (i % 3) for i in range(8)], [0.5], 1, 'cpu'))\n"
             "    head['backend'] = {'requested': backend, 'selected': backend, 'available': ['cpu', 'metal', 'webgpu']}\n"
             "    rows = [[0.1 + 1e-3 * ((7 * i + j) % 13) for j in range(width)] for i in range(n)]\n"
             "    return json.loads(v.prob_conditional_flow_predict_value(json.dumps(head), rows))['marginal_quantiles']\n"
             "[quantiles(w, n, 'metal') == quantiles(w, n, 'cpu') for w, n in ((1, 8192), (1, 16384), (4, 4095), (4, 4096))]",
             [True, False, True, False], claim="once the rows times the features reach 16384"),
    ],
    "prob_diffusion_scenario_generate_value": [
        Case("edges", "v.prob_diffusion_scenario_generate_value([[1.0, 2.0]], [(0, 1)], 3, 2, 0.1)",
             Raises(ValueError, "expected tuple of length 3, but got tuple of length 2")),
        Case("", "[round(json.loads(v.prob_diffusion_scenario_generate_value(p, e, 3, 2, 0.1))['spatial_correlation'], 9) for p, e in "
             "(([[1e200, -1e200]], [(0, 1, 0.5)]), ([[1.0, 2.0]], [(0, 0, 1.7e308), (1, 1, 1.7e308)]), ([[1e308, -1e308]], [(0, 1, 0.5)]))]",
             [-0.5, 0.5, 0.0], claim="Means and weights near the float range (a forecast of ±1e200, weights of 1e308) still give the ratio"),
        Case("", "out = json.loads(v.prob_diffusion_scenario_generate_value([[1.0, 2.0], [1.5, 2.5]], [(0, 1, 0.5)], 3, 2, 0.1))\n"
             "len(out['scenarios']), out['spatial_correlation'], out['metadata']['backend_selected']", (3, -0.5, "cpu")),
        Case("point_forecast", "v.prob_diffusion_scenario_generate_value([], [], 3, 2, 0.1)",
             refused("point_forecast must contain at least one horizon row")),
        Case("point_forecast", "v.prob_diffusion_scenario_generate_value([[]], [], 3, 2, 0.1)",
             refused("point_forecast must contain at least one node column")),
        Case("point_forecast", "v.prob_diffusion_scenario_generate_value([[1.0], [1.0, 2.0]], [], 3, 2, 0.1)",
             refused("point_forecast must have a fixed node width")),
        Case("point_forecast", "len(json.loads(v.prob_diffusion_scenario_generate_value([[1.0]], [], 1, 1, 0.1))['scenarios'])", 1),
        Case("edges", "v.prob_diffusion_scenario_generate_value([[1.0, 2.0]], [(0, 2, 0.5)], 3, 2, 0.1)",
             refused("edge source and target must reference point_forecast columns")),
        Case("edges", "v.prob_diffusion_scenario_generate_value([[1.0, 2.0]], [[0, 1, 0.5]], 3, 2, 0.1)",
             Raises(TypeError, "argument 'edges': 'list' object cannot be converted to 'tuple'")),
        Case("edges", "v.prob_diffusion_scenario_generate_value([[1.0, 2.0]], [(0, 1, float('nan'))], 3, 2, 0.1)",
             refused("edge weights must be finite")),
        Case("edges", "len(json.loads(v.prob_diffusion_scenario_generate_value([[1.0, 2.0]], [(0, 0, -2.0)], 3, 2, 0.1))['scenarios'])", 3),
        Case("scenario_count", "v.prob_diffusion_scenario_generate_value([[1.0, 2.0]], [], 0, 2, 0.1)",
             refused("scenario_count must be positive")),
        Case("scenario_count", "v.prob_diffusion_scenario_generate_value([[1.0, 2.0], [1.5, 2.5]], [], 2**26 + 1, 2, 0.1)",
             refused("scenario_count times the horizons and nodes must be at most 268435456")),
        Case("scenario_count", "len(json.loads(v.prob_diffusion_scenario_generate_value([[1.0, 2.0]], [], 1, 1, 0.1))['scenarios'])", 1),
        Case("scenario_count", "from capped_child import capped_outcomes\n"
             "capped_outcomes(\"calls = {'big': lambda: v.prob_diffusion_scenario_generate_value([[1.0]], [], 2**28, 1, 0.1)}\\n\", 120)['big']",
             "ValueError: invalid input: scenario_count 268435456 times 1 horizons and 1 nodes is too large to hold in memory",
             claim='then no more than memory holds, at some 90 bytes a value with its JSON text: "invalid input: scenario_count 268435456 times 1 horizons and 1 nodes is too large to hold in memory"'),
        Case("diffusion_steps", "v.prob_diffusion_scenario_generate_value([[1.0, 2.0]], [], 3, 0, 0.1)",
             refused("diffusion_steps must be positive")),
        Case("diffusion_steps", "len(json.loads(v.prob_diffusion_scenario_generate_value([[1.0, 2.0]], [], 3, 1, 0.1))['scenarios'])", 3),
        Case("shock_scale", "v.prob_diffusion_scenario_generate_value([[1.0, 2.0]], [], 3, 2, 0.0)",
             refused("shock_scale must be finite and positive")),
        Case("shock_scale", "v.prob_diffusion_scenario_generate_value([[1.0, 2.0]], [], 3, 2, float('inf'))",
             refused("shock_scale must be finite and positive")),
        Case("shock_scale", "len(json.loads(v.prob_diffusion_scenario_generate_value([[1.0, 2.0]], [], 3, 1, 5e-324))['scenarios'])", 3),
        Case("", "json.loads(v.prob_diffusion_scenario_generate_value([[1.0, 2.0]], [], 3, 1, 0.1))['spatial_correlation'], "
             "json.loads(v.prob_diffusion_scenario_generate_value([[1.0], [2.0]], [(0, 0, 1.0)], 3, 1, 0.1))['spatial_correlation']",
             (0.0, 0.0)),
        Case("", "[(o['scenario_mean'][0][0] is None, o['scenario_variance'][0][0] is None, o['spatial_correlation']) for o in "
             "(json.loads(v.prob_diffusion_scenario_generate_value(p, [(0, 1, 1.0)], 2, 1, s)) for p, s in "
             "(([[1e308, 1e308]], 0.1), ([[1.0, 2.0]], 1e308)))]",
             [(True, True, 0.0), (False, True, -0.5)],
             claim="a shock_scale of 1e308 makes the variances alone null and leaves the ratio as it is"),
        Case("", "o = json.loads(v.prob_diffusion_scenario_generate_value([[1.0, 2.0]], [(0, 0, 1.0)], 2, 2000, 0.1))\n"
             "[s[0][0] for s in o['scenarios']], o['scenario_mean'][0][0], o['scenario_variance'][0][0], sorted(o['point_forecast_comparison'].values(), key=str)",
             ([None, None], None, None, [None, None]), claim="makes node 0 null in every scenario and in the means and variances, and both comparisons null"),
        Case("", "o = json.loads(v.prob_diffusion_scenario_generate_value([[0.0] * 8], [], 2, 1, 1e308))\n"
             "None in o['scenario_mean'][0], o['point_forecast_comparison']['mean_absolute_delta']",
             (False, None), claim="also beside finite means"),
        Case("point_forecast", "v.prob_diffusion_scenario_generate_value([[float('nan'), 1.0]], [], 3, 2, 0.1)",
             refused("point_forecast must contain only finite values")),
        Case("backend", "v.prob_diffusion_scenario_generate_value([[1.0, 2.0]], [], 3, 2, 0.1, 'cuda')",
             refused('requested compute backend "cuda" is not available in this build; available backends: cpu, metal, webgpu')),
        Case("backend", "v.prob_diffusion_scenario_generate_value([[1.0] * 32] * 32, [(0, 1, 1.0)], 16, 2, 1e39, 'metal')",
             refused("dense layer inputs must be finite and rectangular"), claim="a value the summary takes past the 32-bit range"),
        *[Case("", f"v.prob_diffusion_scenario_generate_value({args})", refused(message), claim="The checks run in this order")
          for args, message in (
              ("[[float('nan')]], [(0, 5, 1.0)], 0, 0, 0.0, 'Bogus'",
               'unknown compute backend "bogus"; expected auto, cpu, cuda, directml, rocm (or hip), metal, or webgpu'),
              ("[], [(0, 5, 1.0)], 0, 0, 0.0", "scenario_count must be positive"),
              ("[], [(0, 5, 1.0)], 3, 0, 0.0", "diffusion_steps must be positive"),
              ("[], [(0, 5, 1.0)], 3, 1, 0.0", "shock_scale must be finite and positive"),
              ("[[float('nan'), 2.0]], [(0, 5, 1.0)], 2**28, 1, 0.1", "point_forecast must contain only finite values"),
              ("[[1.0, 2.0]], [(0, 5, float('nan'))], 2**28, 1, 0.1", "edge source and target must reference point_forecast columns"),
              ("[[1.0, 2.0]], [(0, 1, float('nan'))], 2**28, 1, 0.1", "edge weights must be finite"))],
        Case("backend", "def mean(scenarios, backend, first=1.0):\n"
                        "    forecast = [[first if (h, n) == (0, 0) else 1.0 + 0.1 * n + 0.01 * h for n in range(32)] for h in range(32)]\n"
                        "    out = v.prob_diffusion_scenario_generate_value(forecast, [(n, (n + 1) % 32, 0.5) for n in range(32)], scenarios, 2, 0.1, backend)\n"
                        "    return json.loads(out)['scenario_mean'][0][0]\n"
                        "[mean(15, 'metal'), mean(16, 'metal'), mean(16, 'cpu'), mean(2, 'metal', 1e39)]",
             Check("64-bit below the size and on the CPU, 32-bit from it", lambda x: abs(x[0] - 1.004054166666667) < 1e-12
                   and x[1] == 1.0039499998092651 and abs(x[2] - 1.00395) < 1e-12 and x[3] == 1e39),
             claim="16 scenarios of 32 steps × 32 nodes give a scenario mean of 1.0039499998092651 for 1.0039500000000001"),
        Case("backend", "v.prob_diffusion_scenario_generate_value([[1e39] * 32] * 32, [(n, (n + 1) % 32, 0.5) for n in range(32)], 16, 2, 0.1, 'webgpu')",
             Raises(ValueError, "invalid input: dense layer inputs must be finite and rectangular"), claim="a forecast value or a `shock_scale` past it (1e39)"),
        # Which 32-bit step meets a value past the range first decides the refusal.
        *[Case("backend", f"v.prob_diffusion_scenario_generate_value({arguments}, 'metal')", refused(message), claim=claim)
          for arguments, message, claim in (
              ("[[1.0] * 32] * 32, [(0, 1, 1.0)], 16, 2, 1e20", "dense layer inputs must be finite and rectangular",
               "a `shock_scale` whose squared deviations pass it (1e20)"),
              ("[[1.0] * 32] * 32, [(n, (n + 1) % 32, 0.5) for n in range(32)], 16, 2, 1e39", "invalid contiguous CSR diffusion tensor inputs",
               "a `shock_scale` past the range is refused by it first"),
              ("[[1e39, 1.0]] * 128, [(0, 1, 0.5)] * 128, 1, 1, 0.1", "invalid contiguous CSR diffusion tensor inputs",
               "one scenario of 128 steps × 2 nodes with 128 edges gives the second"))],
        Case("shock_scale", "len(json.loads(v.prob_diffusion_scenario_generate_value([[1.0] * 32] * 32, [(0, 1, 1.0)], 16, 2, 1e20, 'cpu'))['scenarios'])", 16),
        Case("point_forecast", "v.prob_diffusion_scenario_generate_value([[float('nan'), 1.0], [1.0]], [], 3, 2, 0.1)",
             refused("point_forecast must contain only finite values"), claim="a NaN in the first row is reported before a short second row"),
        Case("", "[json.loads(v.prob_diffusion_scenario_generate_value(p, [(0, 1, w)], 3, 2, s))['spatial_correlation'] for p, w, s in "
             "(([[1.0, 2.0]], 1e-7, 0.1), ([[1.0, 2.0]], 1e-13, 0.1), ([[0.0, 1e-6]], 0.5, 1e-9))]",
             [-0.5, 0.0, 0.0], claim="weights of 1e-13 on the row [1.0, 2.0], or means 1e-6 apart"),
        Case("diffusion_steps", "len(json.loads(v.prob_diffusion_scenario_generate_value([[1.0, 2.0]], [], 3, 2**64 - 1, 0.1))['scenarios'])", 3,
             claim="without edges the steps cost nothing"),
    ],
    "prob_split_conformal_residual_quantile_value": split_cases(
        CONFORMAL + "v.prob_split_conformal_residual_quantile_value(a, p, 0.5, {split})") + [
        Case("", CONFORMAL + "round(v.prob_split_conformal_residual_quantile_value(a[3:5], p[3:5], 0.5, 1, 3, 5, 6), 4)", 1.0,
             claim="they select no rows, so pass only the calibration rows"),
        Case("", CONFORMAL + "round(v.prob_split_conformal_residual_quantile_value(a, p, 0.5, 1, 3, 5, 6), 4)", 0.3,
             claim="over **every row passed**"),
        Case("", CONFORMAL + "v.prob_split_conformal_residual_quantile_value(a, p, 0.5, 1, 10**6, 10**7, 10**8)", OK,
             claim="The four indices are only checked for order"),
        Case("alpha", CONFORMAL + "v.prob_split_conformal_residual_quantile_value(a, p, 1.0, 1, 1, 2, 2)", ALPHA),
        Case("alpha", CONFORMAL + "v.prob_split_conformal_residual_quantile_value(a, p, 0.0, 1, 1, 2, 2)", ALPHA),
        Case("alpha", CONFORMAL + "v.prob_split_conformal_residual_quantile_value(a, p, 5e-324, 1, 1, 2, 2)", 1.0),
        Case("actual", "v.prob_split_conformal_residual_quantile_value([], [], 0.5, 1, 1, 2, 2)",
             refused("actual and prediction must contain at least one value")),
        Case("prediction", "v.prob_split_conformal_residual_quantile_value([1.0], [1.0, 2.0], 0.5, 1, 1, 2, 2)",
             refused("actual and prediction must have the same length")),
        # The split's refusals come before the values' checks, in their stated order.
        Case("", "v.prob_split_conformal_residual_quantile_value([], [], 1.0, 0, 0, 0, 0)",
             refused("training split must contain at least one row"), claim="Their refusals, in this order"),
        Case("", "[v.prob_split_conformal_residual_quantile_value([-1e308, 1.0], [1e308, 0.0], a, 1, 1, 2, 2) for a in (0.2, 0.9)]", [math.inf, 1.0],
             claim="counts as inf, and gives inf where it is the one selected"),
        Case("alpha", "v.prob_split_conformal_residual_quantile_value([float(i) for i in range(99)], [0.0] * 99, 0.45, 1, 1, 2, 2)", 55.0,
             claim="alpha 0.45 over 99 rows takes position 56"),
        *[Case("", call, expect, claim="The indices are checked first, then `alpha`, then the values") for call, expect in (
            ("v.prob_split_conformal_residual_quantile_value([float('inf')], [1.0], 2.0, 1, 1, 2, 2)", ALPHA),
            ("v.prob_split_conformal_residual_quantile_value([float('inf')], [1.0, 2.0], 0.5, 1, 1, 2, 2)", refused("actual must contain only finite values")),
            ("v.prob_split_conformal_residual_quantile_value([1.0], [float('nan')], 0.5, 1, 1, 2, 2)", refused("prediction must contain only finite values")))],
        *[Case("train_end_exclusive", f"v.prob_split_conformal_residual_quantile_value([1.0], [2.0], 0.5, {index}, 1, 2, 2)", expect)
          for index, expect in (("True", 1.0), ("False", refused("training split must contain at least one row")),
                                ("-1", Raises(OverflowError, "can't convert negative int to unsigned")),
                                ("2**64", Raises(OverflowError, "int too big to convert")),
                                ("1.0", Raises(TypeError, "argument 'train_end_exclusive': 'float' object cannot be interpreted as an integer")))],
    ],
    "prob_weighted_conformal_residual_quantile_value": split_cases(
        CONFORMAL + "v.prob_weighted_conformal_residual_quantile_value(a, p, [1] * 6, 0.2, {split})") + [
        Case("", CONFORMAL + "round(v.prob_weighted_conformal_residual_quantile_value(a, p, [1, 1, 1, 1, 1, 5], 0.2, 1, 1, 2, 2), 4)", 0.3),
        Case("", CONFORMAL + "round(v.prob_weighted_conformal_residual_quantile_value(a[:2], p[:2], [1, 1], 0.2, 1, 10, 20, 30), 4)", 0.2,
             claim="of **every row passed**"),
        Case("", CONFORMAL + "v.prob_weighted_conformal_residual_quantile_value(a, p, [1] * 6, 0.2, 1, 10, 20, 30)", OK,
             claim="The four indices are only checked for order"),
        Case("weights", CONFORMAL + "v.prob_weighted_conformal_residual_quantile_value(a, p, [0, 1, 1, 1, 1, 5], 0.2, 1, 1, 2, 2)",
             refused("weights must be positive")),
        Case("actual", "v.prob_weighted_conformal_residual_quantile_value([float('nan')], [1.0, 2.0], [], 0.2, 1, 1, 2, 2)",
             refused("actual must contain only finite values")),
        Case("prediction", "v.prob_weighted_conformal_residual_quantile_value([1.0], [float('inf')], [], 0.2, 1, 1, 2, 2)",
             refused("prediction must contain only finite values")),
        Case("prediction", "v.prob_weighted_conformal_residual_quantile_value([1.0], [1.0, 2.0], [], 0.2, 1, 1, 2, 2)",
             refused("actual and prediction must have the same length")),
        Case("actual", "v.prob_weighted_conformal_residual_quantile_value([], [], [1.0], 0.2, 1, 1, 2, 2)",
             refused("actual and prediction must contain at least one value")),
        Case("alpha", "v.prob_weighted_conformal_residual_quantile_value([], [], [], 2.0, 1, 1, 2, 2)", ALPHA),
        Case("train_end_exclusive", "v.prob_weighted_conformal_residual_quantile_value([], [], [], 2.0, 0, 1, 2, 2)",
             refused("training split must contain at least one row"), claim="Checks, in this order: the indices"),
        Case("weights", CONFORMAL + "v.prob_weighted_conformal_residual_quantile_value(a, p, [1], 0.2, 1, 1, 2, 2)",
             refused("actual and weights must have the same length")),
        Case("weights", CONFORMAL + "v.prob_weighted_conformal_residual_quantile_value(a, p, [float('inf')] * 6, 0.2, 1, 1, 2, 2)",
             refused("weights must contain only finite values")),
        Case("weights", CONFORMAL + "v.prob_weighted_conformal_residual_quantile_value(a, p, [5e-324] * 6, 0.2, 1, 1, 2, 2)", 0.5),
        Case("alpha", CONFORMAL + "v.prob_weighted_conformal_residual_quantile_value(a, p, [1] * 6, 1.0, 1, 1, 2, 2)", ALPHA),
        Case("alpha", CONFORMAL + "round(v.prob_weighted_conformal_residual_quantile_value(a, p, [1] * 6, 0.999, 1, 1, 2, 2), 4)", 0.0),
        Case("weights", "v.prob_weighted_conformal_residual_quantile_value([1.0], [1.0], [float('nan'), 1.0], 0.2, 1, 1, 2, 2)",
             refused("weights must contain only finite values"), claim="checked before the length"),
        Case("", "[v.prob_weighted_conformal_residual_quantile_value([-1e308, 1.0], [1e308, 0.0], [1, 1], a, 1, 1, 2, 2) for a in (0.2, 0.9)]", [math.inf, 1.0],
             claim="counts as inf, and gives inf where it is the one selected"),
        *[Case("train_end_exclusive", f"v.prob_weighted_conformal_residual_quantile_value([1.0], [1.0], [1.0], 0.5, {split})", expect)
          for split, expect in [("-1, 1, 2, 2", Raises(OverflowError, "can't convert negative int to unsigned")),
                                ("1, 1, 2, 2**64", Raises(OverflowError, "int too big to convert")),
                                ("1.0, 1, 2, 2", Raises(TypeError, "argument 'train_end_exclusive': 'float' object cannot be interpreted as an integer"))]],
    ],
    "prob_group_conformal_residual_quantiles_value": split_cases(
        CONFORMAL + "v.prob_group_conformal_residual_quantiles_value(a, p, ['g'] * 6, 0.2, {split})") + [
        Case("", CONFORMAL + "{g: round(q, 4) for g, q in json.loads(v.prob_group_conformal_residual_quantiles_value("
             "a, p, ['b', 'a', 'b', 'a', 'b', 'a'], 0.2, 1, 1, 2, 2)).items()}", {"a": 0.3, "b": 1.0}),
        Case("", CONFORMAL + "v.prob_group_conformal_residual_quantiles_value(a[:1], p[:1], ['g'], 0.5, 1, 10, 20, 30)",
             '{"g":0.10000000000000009}',
             claim="The four indices are only checked for order; the quantiles are taken over every row passed"),
        Case("groups", CONFORMAL + "v.prob_group_conformal_residual_quantiles_value(a, p, ['a'], 0.2, 1, 1, 2, 2)",
             refused("groups length must match actual length")),
        Case("groups", "v.prob_group_conformal_residual_quantiles_value([1.0], [2.0], [''], 0.2, 1, 1, 2, 2)", '{"":1.0}',
             claim='any text, "" included'),
        Case("alpha", CONFORMAL + "v.prob_group_conformal_residual_quantiles_value(a, p, ['g'] * 6, 0.0, 1, 1, 2, 2)", ALPHA),
        Case("alpha", "v.prob_group_conformal_residual_quantiles_value([1.0], [2.0], ['g'], 0.5, 1, 1, 2, 2)", '{"g":1.0}'),
        Case("", "v.prob_group_conformal_residual_quantiles_value([1e308], [-1e308], ['a'], 0.2, 1, 1, 2, 2)", '{"a":null}'),
        Case("groups", "v.prob_group_conformal_residual_quantiles_value([float('nan')], [1.0], [1], 0.0, 0, 1, 2, 2)",
             Raises(TypeError, "argument 'groups': 'int' object cannot be converted to 'str'"), claim="before any rule"),
        Case("groups", "v.prob_group_conformal_residual_quantiles_value([1.0], [1.0], ['\\ud800'], 0.5, 1, 1, 2, 2)", SURROGATE),
    ] + [
        Case("train_end_exclusive", f"v.prob_group_conformal_residual_quantiles_value([1.0], [2.0], ['g'], 0.5, {split})", expect)
        for split, expect in [("True, True, 2, 2", '{"g":1.0}'),
                              ("-1, 1, 2, 2", Raises(OverflowError, "can't convert negative int to unsigned")),
                              ("1, 1, 2, 2**64", Raises(OverflowError, "int too big to convert")),
                              ("1.0, 1, 2, 2", Raises(TypeError, "argument 'train_end_exclusive': 'float' object cannot be interpreted as an integer"))]
    ] + [
        # Each call breaks two rules: the one checked first is reported.
        Case("", f"v.prob_group_conformal_residual_quantiles_value({args})", refused(message), claim="Checked in this order")
        for args, message in [
            ("[1.0], [1.0, 2.0], ['a', 'b'], 5.0, 1, 1, 2, 2", "alpha must be finite and in (0, 1)"),
            ("[], [], ['a'], 0.5, 1, 1, 2, 2", "actual and prediction must contain at least one value"),
            ("[1.0], [1.0, 2.0], ['a', 'b', 'c'], 0.5, 1, 1, 2, 2", "actual and prediction must have the same length"),
            ("[float('nan')], [1.0], ['a', 'b'], 0.5, 1, 1, 2, 2", "actual must contain only finite values"),
            ("[float('nan')], [float('inf')], ['a'], 0.5, 1, 1, 2, 2", "actual must contain only finite values"),
            ("[1.0], [float('inf')], ['a', 'b'], 0.5, 1, 1, 2, 2", "prediction must contain only finite values"),
            ("[float('nan')], [1.0, 2.0], ['a'], 0.5, 1, 1, 2, 2", "actual must contain only finite values"),
            ("[1.0], [float('nan'), 2.0], ['a'], 0.5, 1, 1, 2, 2", "prediction must contain only finite values"),
        ]
    ],
    "prob_rolling_origin_conformal_residual_quantiles_value": [
        Case("", CONFORMAL + "[round(q, 4) for q in v.prob_rolling_origin_conformal_residual_quantiles_value(a, p, [3, 6], 0.2)]",
             [0.5, 1.0]),
        Case("actual", "v.prob_rolling_origin_conformal_residual_quantiles_value([], [], [2], 0.2)",
             refused("actual and prediction must contain at least one value")),
        Case("actual", "v.prob_rolling_origin_conformal_residual_quantiles_value([1.0], [1.0], [1], 0.2)",
             refused("calibration split must contain at least one row")),
        Case("actual", "v.prob_rolling_origin_conformal_residual_quantiles_value([1.0, 2.0], [1.0, 1.0], [2], 0.2)", [1.0]),
        Case("cutoffs", CONFORMAL + "v.prob_rolling_origin_conformal_residual_quantiles_value(a, p, [7], 0.2)",
             refused("each cutoff must be inside the calibration history")),
        Case("cutoffs", CONFORMAL + "v.prob_rolling_origin_conformal_residual_quantiles_value(a, p, [0], 0.2)",
             refused("each cutoff must be inside the calibration history")),
        Case("cutoffs", CONFORMAL + "v.prob_rolling_origin_conformal_residual_quantiles_value(a, p, [1], 0.2)",
             refused("calibration split must contain at least one row")),
        Case("cutoffs", CONFORMAL + "[round(q, 4) for q in v.prob_rolling_origin_conformal_residual_quantiles_value(a, p, [2], 0.2)]", [0.2]),
        Case("cutoffs", CONFORMAL + "v.prob_rolling_origin_conformal_residual_quantiles_value(a, p, [], 0.2)",
             refused("cutoffs must contain at least one cutoff")),
        *[Case(argument, f"v.prob_rolling_origin_conformal_residual_quantiles_value({call})", refused(message), claim=claim)
          for argument, call, message, claim in (
              ("prediction", "[1.0, 2.0], [1.0], [2], 0.2", "actual and prediction must have the same length", ""),
              ("actual", "[1.0, float('nan')], [1.0, 2.0], [], 0.2", "actual must contain only finite values", "then the cut-offs"),
              ("actual", "[float('nan')], [1.0, 2.0], [2], 0.2", "actual must contain only finite values",
               "a NaN in `actual` ahead of a `prediction` of another length"),
              ("prediction", "[1.0, 2.0], [1.0, float('nan')], [2], 0.2", "prediction must contain only finite values", ""),
              ("alpha", "[], [1.0], [0], 2.0", "alpha must be finite and in (0, 1)", "an `alpha` of 2.0 is reported whatever the values"))],
        Case("", "v.prob_rolling_origin_conformal_residual_quantiles_value([1e308, 1.0, 3.0], [-1e308, 1.0, 3.0], [3], 0.1)", [float("inf")],
             claim="a quantile whose rank takes it is inf"),
        Case("cutoffs", CONFORMAL + "v.prob_rolling_origin_conformal_residual_quantiles_value(a, p, [-1], 0.2)",
             Raises(OverflowError, "can't convert negative int to unsigned")),
        Case("cutoffs", CONFORMAL + "[round(q, 4) for q in v.prob_rolling_origin_conformal_residual_quantiles_value(a, p, [6, 3], 0.2)]",
             [1.0, 0.5], claim="accepted in any order"),
        Case("alpha", CONFORMAL + "v.prob_rolling_origin_conformal_residual_quantiles_value(a, p, [3], 0.0)", ALPHA),
        Case("alpha", CONFORMAL + "[round(q, 4) for q in v.prob_rolling_origin_conformal_residual_quantiles_value(a, p, [3], 0.999)]", [0.1]),
        *[Case(argument, f"v.prob_rolling_origin_conformal_residual_quantiles_value({call})", outcome, claim=claim)
          for argument, call, outcome, claim in (
              ("actual", "[float('nan')], [1.0, 2.0], [2], 0.2", refused("actual must contain only finite values"),
               "a NaN in `actual` ahead of a `prediction` of another length"),
              ("actual", "[], [1.0], [2], 0.2", refused("actual and prediction must have the same length"), "their equal lengths, at least one row"),
              ("cutoffs", "[1.0, 2.0], [1.0, 1.0], [-1], 2.0", Raises(OverflowError, "can't convert negative int to unsigned"),
               "a cut-off that is no unsigned int is refused ahead of any rule"),
              ("cutoffs", "[1.0, 2.0], [1.0, 1.0], [2**64], 0.2", Raises(OverflowError, "int too big to convert"), ""),
              ("cutoffs", "[1.0, 2.0], [1.0, 1.0], [2.0], 0.2",
               Raises(TypeError, "argument 'cutoffs': 'float' object cannot be interpreted as an integer"), ""),
              ("cutoffs", "[1.0, 2.0], [1.0, 1.0], [True], 0.2", refused("calibration split must contain at least one row"), "a bool counts as 0 or 1"),
              ("", "[1.0, 1e308, 3.0], [1.0, -1e308, 3.0], [3, 2], 0.9", [0.0, 0.0], "a cut-off whose rank falls below it is not"),
              # 0.55 * 100 rounds to 55.00000000000001, so the rank is 56 of 99.
              ("alpha", "[float(i) for i in range(99)], [0.0] * 99, [99], 0.45", [55.0], "the rule of `prob_split_conformal_residual_quantile_value`"))],
    ],
})

NEAREST = CONFORMAL + "xs, ys = [0.0, 1.0, 2.0, 3.0, 4.0, 5.0], [0.0] * 6\n"
REPORT = "v.prob_benchmark_calibration_report_fields_value"

CLAIMS.update({
    "prob_nearest_conformal_residual_quantiles_value": split_cases(
        NEAREST + "v.prob_nearest_conformal_residual_quantiles_value(a, p, xs, ys, [0.0], [0.0], 2, 0.2, {split})") + [
        Case("", NEAREST + "[round(x, 4) for x in v.prob_nearest_conformal_residual_quantiles_value("
             "a, p, xs, ys, [0.0, 5.0], [0.0, 0.0], 2, 0.2, 1, 1, 2, 2)]", [0.2, 1.0]),
        # Every squared distance overflows: the first k rows are taken.
        Case("", NEAREST + "[round(x, 4) for x in v.prob_nearest_conformal_residual_quantiles_value("
             "a, p, xs, ys, [1e308], [1e308], 2, 0.2, 1, 1, 2, 2)]", [0.2], claim="every squared distance overflows"),
        Case("", NEAREST + "v.prob_nearest_conformal_residual_quantiles_value(a, p, xs, ys, [0.0], [0.0], 2, 0.2, 1, 10, 20, 30)", OK,
             claim="The four indices are only checked for order, in this order; they select no rows"),
        Case("calibration_x", NEAREST + "v.prob_nearest_conformal_residual_quantiles_value(a, p, xs[:2], ys, [0.0], [0.0], 2, 0.2, 1, 1, 2, 2)",
             refused("calibration_x and calibration_y must have the same length")),
        Case("calibration_x", NEAREST + "v.prob_nearest_conformal_residual_quantiles_value(a, p, xs[:2], ys[:2], [0.0], [0.0], 2, 0.2, 1, 1, 2, 2)",
             refused("calibration_x and actual must have the same length")),
        Case("calibration_x", NEAREST + "v.prob_nearest_conformal_residual_quantiles_value(a, p, [float('nan')] + xs[1:], ys, [0.0], [0.0], 2, 0.2, 1, 1, 2, 2)",
             refused("calibration_x must contain only finite values"), claim="all have one finite entry per calibration row"),
        # The nearest row is found wherever it lies: the last of many far ones.
        Case("", "v.prob_nearest_conformal_residual_quantiles_value([0.0] * 99 + [5.0], [0.0] * 100, [100.0] * 99 + [0.0], [0.0] * 100, "
             "[0.0], [0.0], 1, 0.5, 1, 1, 2, 2)", [5.0], claim="Each query scans every calibration row"),
        Case("calibration_x", "[v.prob_nearest_conformal_residual_quantiles_value([0.0, 0.0], [1.0, 5.0], [2.0 * s, s], [0.0, 0.0], [0.0], [0.0], 1, 0.2, 1, 1, 2, 2)[0]"
                              " for s in (1e-200, 1e-100)]", [1.0, 5.0],
             claim="rows at (2e-200, 0) and\n(1e-200, 0) tie and k = 1 takes the first, the farther"),
        Case("query_x", NEAREST + "v.prob_nearest_conformal_residual_quantiles_value(a, p, xs, ys, [], [], 2, 0.2, 1, 1, 2, 2)",
             refused("query_x and query_y must contain at least one value")),
        Case("query_x", NEAREST + "v.prob_nearest_conformal_residual_quantiles_value(a, p, xs, ys, [float('nan')], [0.0], 2, 0.2, 1, 1, 2, 2)",
             refused("query_x must contain only finite values")),
        Case("query_x", NEAREST + "len(v.prob_nearest_conformal_residual_quantiles_value(a, p, xs, ys, [0.0], [0.0], 2, 0.2, 1, 1, 2, 2))", 1),
        Case("query_y", NEAREST + "v.prob_nearest_conformal_residual_quantiles_value(a, p, xs, ys, [0.0], [0.0, 1.0], 2, 0.2, 1, 1, 2, 2)",
             refused("query_x and query_y must have the same length")),
        Case("neighbor_count", NEAREST + "v.prob_nearest_conformal_residual_quantiles_value(a, p, xs, ys, [0.0], [0.0], 0, 0.2, 1, 1, 2, 2)",
             refused("neighbor_count must be positive")),
        Case("neighbor_count", NEAREST + "[round(x, 4) for x in v.prob_nearest_conformal_residual_quantiles_value("
             "a, p, xs, ys, [0.0], [0.0], 1, 0.2, 1, 1, 2, 2)]", [0.1]),
        Case("neighbor_count", NEAREST + "v.prob_nearest_conformal_residual_quantiles_value(a, p, xs, ys, [0.0], [0.0], 100, 0.2, 1, 1, 2, 2) == "
             "v.prob_nearest_conformal_residual_quantiles_value(a, p, xs, ys, [0.0], [0.0], 6, 0.2, 1, 1, 2, 2)", True,
             claim="more than the rows means all rows"),
        Case("alpha", NEAREST + "v.prob_nearest_conformal_residual_quantiles_value(a, p, xs, ys, [0.0], [0.0], 2, 0.0, 1, 1, 2, 2)", ALPHA),
        Case("alpha", NEAREST + "len(v.prob_nearest_conformal_residual_quantiles_value(a, p, xs, ys, [0.0], [0.0], 2, 0.5, 1, 1, 2, 2))", 1),
        Case("actual", NEAREST + "v.prob_nearest_conformal_residual_quantiles_value(a[:5], p, xs[:5], ys, [0.0], [0.0], 2, 0.2, 1, 1, 2, 2)",
             refused("actual and prediction must have the same length"), claim="the message, in this order"),
        # 128 x 128 reaches the device: 1e-9 apart near 1.0 is below 32-bit resolution, so row 0 is nearest there.
        Case("backend", "[v.prob_nearest_conformal_residual_quantiles_value([float(i) for i in range(128)], [0.0] * 128, [1.0 + i * 1e-9 for i in range(128)],"
             " [0.0] * 128, [1.0 + 1e-7] * q, [0.0] * q, 1, 0.5, 1, 1, 2, 2, b)[0] for b, q in (('cpu', 128), ('metal', 127), ('metal', 128))]",
             [100.0, 100.0, 0.0], claim="once calibration rows × queries reach 16384 (128 by 128)"),
        Case("backend", "v.prob_nearest_conformal_residual_quantiles_value([0.0] * 128, [0.0] * 128, [0.0] * 128, [0.0] * 128,"
             " [1e308] * 128, [1e308] * 128, 1, 0.5, 1, 1, 2, 2, 'metal')",
             refused("pairwise-distance inputs must be finite rectangular matrices with matching nonzero widths")),
        *[Case("backend", NEAREST + f"v.prob_nearest_conformal_residual_quantiles_value(a, p, xs, ys, [0.0], [0.0], 0, 0.0, 0, 1, 2, 2, {name!r})", refused(message))
          for name, message in (("gpu", 'unknown compute backend "gpu"; expected auto, cpu, cuda, directml, rocm (or hip), metal, or webgpu'),
                                ("HIP", 'requested compute backend "rocm" is not available in this build; available backends: cpu, metal, webgpu'))],
        *[Case(argument, f"v.prob_nearest_conformal_residual_quantiles_value({call})", outcome, claim=claim)
          for argument, call, outcome, claim in (
              ("", "[1.0, 1e308], [1.0, -1e308], [0.0, 1.0], [0.0, 0.0], [0.0], [0.0], 1, 0.5, 1, 1, 2, 2", [0.0], "a row no query takes is not read"),
              ("", "[1.0, 1e308], [1.0, -1e308], [0.0, 1.0], [0.0, 0.0], [0.0], [0.0], 2, 0.5, 1, 1, 2, 2",
               refused("residuals must contain only finite values"), "once a query's k nearest rows take that row"),
              ("calibration_x", "[1.0] * 3, [1.0] * 3, [], [], [0.0], [0.0], 2, 0.2, 1, 1, 2, 2",
               refused("calibration_x and calibration_y must contain at least one value"), "Empty coordinates beside rows of `actual`"),
              ("backend", "[0.0] * 128, [0.0] * 128, [2e19] + [0.0] * 127, [0.0] * 128, [0.0] * 128, [0.0] * 128, 1, 0.5, 1, 1, 2, 2, 'metal'",
               refused("dense layer inputs must be finite and rectangular"), "a calibration point whose squared norm x² + y² passes it"),
              ("backend", "[0.0] * 128, [0.0] * 128, [1.8e19] + [0.0] * 127, [0.0] * 128, [0.0] * 128, [0.0] * 128, 1, 0.5, 1, 1, 2, 2, 'metal'",
               [0.0] * 128, "from a coordinate of about 1.85e19"))],
        Case("backend", "[v.prob_nearest_conformal_residual_quantiles_value([0.0] * 127 + [5.0], [0.0] * 128, [0.0] * 127 + [1e9], [0.0] * 128,"
             " [2e19] * 128, [0.0] * 128, 1, 0.5, 1, 1, 2, 2, b)[0] for b in ('cpu', 'metal')]",
             [5.0, 0.0], claim="a query that far is as far from every row, so takes the first k"),
        Case("backend", "v.prob_nearest_conformal_residual_quantiles_value([0.0] * 128, [0.0] * 128, [0.0] * 127 + [1e19], [0.0] * 128,"
             " [1e20] * 128, [0.0] * 128, 1, 0.5, 1, 1, 2, 2, 'metal')",
             refused("pairwise-distance inputs must be finite rectangular matrices with matching nonzero widths"), claim="as 1e20 beside 1e19 are"),
        Case("backend", "[v.prob_nearest_conformal_residual_quantiles_value([0.0] * 127 + [5.0], [0.0] * 128, [0.0] * 127 + [1e19], [0.0] * 128,"
             " [2e19] * 128, [0.0] * 128, 1, 0.5, 1, 1, 2, 2, b)[0] for b in ('cpu', 'metal')]",
             [5.0, 5.0], claim="so a query at 2e19 takes a row at 1e19"),
        Case("backend", "v.prob_nearest_conformal_residual_quantiles_value([5.0] + [0.0] * 127, [0.0] * 128, [1e19] + [1.7e19] * 127, [0.0] * 128,"
             " [1.8e19] * 128, [0.0] * 128, 1, 0.5, 1, 1, 2, 2, 'metal')",
             [0.0] * 128, claim="one at 1.8e19 a row at 1.7e19 ahead of one at 1e19, as on \"cpu\""),
        Case("backend", "xs, q = [float(i) for i in range(16)], [(i % 37) * 0.5 for i in range(1100)]\n"
             "r = [v.prob_nearest_conformal_residual_quantiles_value(xs, [0.0] * 16, xs, [0.0] * 16, q, [0.5] * 1100, 3, 0.3, 1, 1, 2, 2, b) for b in ('metal', 'cpu')]\n"
             "(r[0] == r[1], len(r[0]))",
             (True, 1100), claim="that path takes the queries in blocks, each query's distances its own"),
        Case("", "v.prob_nearest_conformal_residual_quantiles_value([0.0, 5.0], [0.0, 0.0], [3e200, 2e200], [0.0, 0.0], [0.0], [0.0], 1, 0.5, 1, 1, 2, 2)",
             [0.0], claim="rows at (3e200, 0) and (2e200, 0) tie and k = 1 takes the first"),
        Case("backend", NEAREST + "[round(x, 4) for b in ('auto', 'METAL', 'webgpu') for x in v.prob_nearest_conformal_residual_quantiles_value(a, p, xs, ys, [0.0], [0.0], 2, 0.2, 1, 1, 2, 2, b)]",
             [0.2, 0.2, 0.2], claim="also run, in any case"),
        *[Case("", NEAREST + f"v.prob_nearest_conformal_residual_quantiles_value({call})", refused(message), claim="The first failing check decides the message")
          for call, message in (
              ("a, p, xs, ys, [0.0], [0.0], 0, 0.0, 0, 1, 2, 2", "training split must contain at least one row"),
              ("a, p, xs, ys, [0.0], [0.0], 0, 0.0, 1, 1, 2, 2", "alpha must be finite and in (0, 1)"),
              ("[float('nan')] + a[1:], p[:5], xs[:5], ys, [0.0], [0.0], 0, 0.2, 1, 1, 2, 2", "actual must contain only finite values"),
              ("a, p, xs, ys, [float('nan')], [], 0, 0.2, 1, 1, 2, 2", "query_x must contain only finite values"),
              ("a, p, xs, ys, [0.0], [], 0, 0.2, 1, 1, 2, 2", "query_x and query_y must have the same length"))],
        Case("actual", f"v.prob_nearest_conformal_residual_quantiles_value([], [], [], [], [0.0], [0.0], 1, 0.2, 1, 1, 2, 2)", refused("actual and prediction must contain at least one value")),
        Case("", NEAREST + f"v.prob_nearest_conformal_residual_quantiles_value([1e308] + a[1:], [-1e308] + p[1:], xs, ys, [0.0], [0.0], 2, 0.2, 1, 1, 2, 2)",
             refused("residuals must contain only finite values")),
    ],
    "prob_benchmark_calibration_report_fields_value": [
        Case("", f"{REPORT}([1.0, 2.0, 3.0], [0.0, 2.5, 2.0], [1.5, 3.0, 4.0], [1, 2, 1], ['n', 's', 'n'])",
             '{"coverage_by_horizon":{"1":1.0,"2":0.0},"coverage_by_spatial_block":{"n":1.0,"s":0.0},'
             '"width_by_horizon":{"1":1.75,"2":0.5},"residual_morans_i_after_calibration":null}'),
        Case("actual", f"{REPORT}([], [], [], [], [])", refused("actual and lower must contain at least one value")),
        Case("actual", f"json.loads({REPORT}([1.0], [0.0], [1.0], [0], ['']))['coverage_by_horizon']", {"0": 1.0}),
        Case("lower", f"{REPORT}([1.0], [2.0], [1.0], [1], ['n'])", ORDER),
        Case("lower", f"{REPORT}([1.0], [0.0, 0.0], [1.0], [1], ['n'])", refused("actual and lower must have the same length")),
        Case("lower", f"{REPORT}([1.0], [float('nan')], [1.0], [1], ['n'])", refused("lower must contain only finite values")),
        Case("lower", f"json.loads({REPORT}([1.0], [1.0], [1.0], [1], ['n']))['width_by_horizon']", {"1": 0.0}),
        Case("horizons", f"{REPORT}([1.0, 2.0], [0.0, 2.5], [1.5, 3.0], [1], ['n', 's'])", refused("horizons length must match actual length")),
        Case("horizons", f"{REPORT}([1.0], [0.0], [1.0], [-1], ['n'])", Raises(OverflowError, "can't convert negative int to unsigned")),
        Case("horizons", f"list(json.loads({REPORT}([1.0] * 3, [0.0] * 3, [1.0] * 3, [10, 2, 1], ['b', '', '']))['coverage_by_horizon'])",
             ["1", "2", "10"]),
        Case("spatial_blocks", f"{REPORT}([1.0], [0.0], [1.5], [1], [])", refused("spatial_blocks length must match actual length")),
        Case("spatial_blocks", f"list(json.loads({REPORT}([1.0] * 2, [0.0] * 2, [1.0] * 2, [1, 1], ['b', '']))['coverage_by_spatial_block'])",
             ["", "b"], claim='any text, "" included'),
        Case("residual_morans_i_after_calibration", f"{REPORT}([1.0], [0.0], [1.0], [1], ['n'], float('nan'))",
             refused("residual_morans_i_after_calibration must be finite when provided")),
        Case("residual_morans_i_after_calibration",
             f"json.loads({REPORT}([1.0], [0.0], [1.0], [1], ['n'], 0.5))['residual_morans_i_after_calibration']", 0.5),
        Case("", f"json.loads({REPORT}([0.0, 0.0], [-1e308, -1e308], [1e308, 1e308], [1, 1], ['a', 'a']))['width_by_horizon']",
             {"1": None}, claim="null only where a width upper − lower itself passes the float range"),
        Case("", f"json.loads({REPORT}([0.0, 0.0], [-1e308, -1e308], [0.0, 0.0], [1, 1], ['a', 'a']))['width_by_horizon']",
             {"1": 1e308}),
        Case("horizons", f"list(json.loads({REPORT}([1.0], [0.0], [1.0], [True], ['n']))['coverage_by_horizon'])", ["1"]),
        Case("horizons", f"{REPORT}([1.0], [0.0], [1.0], [1.0], ['n'])",
             Raises(TypeError, "argument 'horizons': 'float' object cannot be interpreted as an integer")),
        Case("horizons", f"list(json.loads({REPORT}([1.0], [0.0], [1.0], [2**64 - 1], ['n']))['width_by_horizon'])", [str(2**64 - 1)]),
        *[Case("", f"{REPORT}({args})", refused(message), claim="The checks run in this order") for args, message in (
            ("[], [0.0], [1.0], [1], ['n']", "actual and lower must have the same length"),
            ("[], [], [1.0], [1], ['n']", "actual and lower must contain at least one value"),
            ("[float('nan')], [float('nan')], [1.0, 2.0], [], [], float('nan')", "actual must contain only finite values"),
            ("[1.0, 1.0], [2.0, float('nan')], [1.0], [], []", "lower must contain only finite values"),
            ("[1.0], [0.0], [1.0, 2.0], [], []", "actual and upper must have the same length"),
            ("[1.0, 1.0], [2.0, 0.0], [1.0, float('inf')], [], []", "upper must contain only finite values"),
            ("[1.0], [2.0], [1.0], [], []", "horizons length must match actual length"),
            ("[1.0], [2.0], [1.0], [1], [], float('nan')", "spatial_blocks length must match actual length"),
            ("[1.0], [2.0], [1.0], [1], ['n'], float('nan')", "residual_morans_i_after_calibration must be finite when provided"),
            ("[float('nan')], [0.0, 0.0], [1.0], [1], ['n']", "actual must contain only finite values"),
            ("[], [float('nan')], [1.0], [1], ['n']", "lower must contain only finite values"),
            ("[1.0], [0.0], [float('nan'), 1.0], [1], ['n']", "upper must contain only finite values"))],
        *[Case("", f"json.loads({REPORT}([0.0] * {n}, [-{w!r} / 2] * {n}, [{w!r} / 2] * {n}, [1] * {n}, ['a'] * {n}))['width_by_horizon']",
               {"1": w}, claim="as if the float range had no top") for n, w in ((6, 1.1e308), (3, 1.7976931348623157e308))],
    ],
})


def _all(values, test):
    return len(values) >= 1 and all(test(x) for x in values)


TARGETS = st.lists(st.one_of(st.sampled_from([0.0, 1.0, -0.0, True, False]), DOUBLES), max_size=3)
INDICES = st.tuples(*[st.integers(-1, 4)] * 4)

# Claims tried over generated values where the reading of the reference cannot make them.
GENERATED = {
    "prob_brier_score_value": [
        Generated("targets", "v.prob_brier_score_value(X, [0.5] * len(X))", TARGETS,
                  TakenIff(lambda x: _all(x, lambda t: t in (0.0, 1.0))), claim="exactly 0.0 or 1.0 per row",
                  examples=([], [math.nan], [0.5])),
        Generated("probabilities", "v.prob_brier_score_value([1.0] * len(X), X)", st.lists(DOUBLES, max_size=3),
                  TakenIff(lambda x: _all(x, lambda p: 0.0 <= p <= 1.0)), claim="a NaN or an infinity is refused as not finite",
                  examples=([math.nan], [math.inf], [1.5])),
    ],
    "prob_weighted_conformal_residual_quantile_value": [
        Generated("weights", CONFORMAL + "v.prob_weighted_conformal_residual_quantile_value(a, p, X, 0.2, 1, 1, 2, 2)",
                  st.lists(DOUBLES, min_size=5, max_size=7), TakenIff(lambda x: len(x) == 6 and _all(x, lambda w: 0.0 < w < math.inf)),
                  claim="each finite", examples=([1.0] * 5 + [math.nan], [1.0] * 5 + [0.0], [1.0] * 5)),
        Generated("train_end_exclusive", CONFORMAL + "v.prob_weighted_conformal_residual_quantile_value(a, p, [1] * 6, 0.2, *X)",
                  INDICES, TakenIff(lambda x: 1 <= x[0] <= x[1] < x[2] <= x[3]), claim="(checked, not used)",
                  examples=((0, 1, 2, 2), (1, 0, 2, 2), (1, 1, 1, 2), (1, 1, 2, 1), (-1, 1, 2, 2))),
    ],
}

from claims import SURROGATE  # noqa: E402
CLAIMS["prob_group_conformal_residual_quantiles_value"] += [
    Case("groups", CONFORMAL + "v.prob_group_conformal_residual_quantiles_value(a, p, ['\\ud800'] * 6, 0.2, 0, 0, 6, 6)", SURROGATE,
         claim='any text, "" included'),
]
CLAIMS["prob_benchmark_calibration_report_fields_value"] += [
    Case("spatial_blocks", f"{REPORT}([1.0], [0.0], [2.0], [1], ['\\ud800'])", SURROGATE, claim='any text, "" included'),
]

# The indices select no rows: any order-respecting four are taken, any other refused as the entry quotes.
GENERATED.setdefault("prob_split_conformal_residual_quantile_value", []).extend([
    Generated("", CONFORMAL + "v.prob_split_conformal_residual_quantile_value(a, p, 0.5, *X)",
              st.tuples(*[st.one_of(st.integers(0, 8), st.sampled_from((2**31, 2**63 - 1)))] * 4),
              TakenIff(lambda x: 1 <= x[0] <= x[1] < x[2] <= x[3]), claim="The four indices are only checked for order",
              examples=((1, 1, 2, 2), (0, 1, 2, 3), (1, 2, 2, 3), (2, 1, 3, 4), (1, 1, 2**63 - 1, 2**63 - 1))),
    Generated("actual", "v.prob_split_conformal_residual_quantile_value([1.0, X], [1.0, 2.0], 0.5, 1, 1, 2, 2)", DOUBLES,
              TakenIff(math.isfinite), claim="`actual` and `prediction` need at least one row, of equal length, finite",
              examples=(math.nan, math.inf, -math.inf, 1e308, -1.7976931348623157e308)),
])

# Finite widths whose sum overflows average to a finite width also where their shares would overflow again.
CLAIMS["prob_mean_interval_width_value"] += [
    Case("", f"[v.prob_mean_interval_width_value([-1.7976931348623157e308 / 2] * 3, [1.7976931348623157e308 / 2] * 3, sample_weight=w) for w in (None, [1.0] * 3)]",
         [1.7976931348623157e308] * 2, claim="finite widths whose sum overflows give their finite mean"),
]
CLAIMS["prob_crps_approximation_value"] += [
    Case("", "v.prob_crps_approximation_value([0.1] * 3, [0.5], [[0.0]] * 3)", 0.10000000000000002,
         claim="the sum taken\nrow by row and divided last"),
    Case("", "v.prob_crps_approximation_value([1.7976931348623157e308] * 3, [0.5], [[0.0]] * 3)", 1.7976931348623157e308,
         claim="finite losses whose sum passes the float range still give their finite mean"),
]

# A backend alias is named in the refusal as the backend it stands for.
_ALIAS_CALLS = {
    "prob_pinball_loss_value": "v.prob_pinball_loss_value([1.0], [1.0], 0.5, 'HIP')",
    "prob_interval_coverage_value": "v.prob_interval_coverage_value([1.0], [0.0], [2.0], 'HIP')",
    "prob_mean_interval_width_value": "v.prob_mean_interval_width_value([0.0], [2.0], 'HIP')",
    "prob_brier_score_value": "v.prob_brier_score_value([1.0], [0.5], 'HIP')",
    "prob_crps_approximation_value": "v.prob_crps_approximation_value([1.0], [0.5], [[1.0]], 'HIP')",
    "prob_weighted_interval_score_value": "v.prob_weighted_interval_score_value([1.0], [1.0], [(0.5, [0.0], [2.0])], 'HIP')",
    "prob_pit_bins_value": "v.prob_pit_bins_value([1.0], [0.5], [[1.0]], 2, 'HIP')",
    "prob_conditional_flow_fit_value": "v.prob_conditional_flow_fit_value([[1.0]], [0.5], [0.5], 4, 'HIP')",
    "prob_diffusion_scenario_generate_value": "v.prob_diffusion_scenario_generate_value([[1.0]], [], 2, 1, 0.1, 'HIP')",
}
for _name, _call in _ALIAS_CALLS.items():
    CLAIMS[_name].append(Case("backend", _call, refused('requested compute backend "rocm" is not available in this build; available backends: cpu, metal, webgpu'),
                              claim='an alias as the backend it stands for: "HIP" gives "rocm"'))
# Given weights and a device backend sum the losses pairwise, the unweighted CPU path in row order.
_GRID_ROWS = "a = [(k * 7919 % 1024) / 1024 for k in range(8192)]\np = [(k * 104729 % 1000) / 1024 for k in range(8192)]\n"
CLAIMS["prob_pinball_loss_value"] += [
    Case("actual", "v.prob_pinball_loss_value([], [], 0.5)", refused("actual and prediction must contain at least one value")),
    Case("prediction", "v.prob_pinball_loss_value([1.0], [1.0, 2.0], 0.5)", refused("actual and prediction must have the same length")),
    Case("sample_weight", "[v.prob_pinball_loss_value([0.1] * 4097, [0.0] * 4097, 0.5, sample_weight=w) for w in (None, [1] * 4097, [3] * 4097)]",
         [0.05000000000000301, 0.0499999999999982, 0.04999999999999985],
         claim="so they can differ from it in the last bit"),
    Case("backend", _GRID_ROWS + "[v.prob_pinball_loss_value(a, p, 0.3, backend=b) for b in ('metal', 'cpu')]",
         [0.16249861717224123, 0.1624986171722412], claim="so even differences exact in 32 bits can give another last bit"),
]
CLAIMS["prob_crps_approximation_value"] += [
    Case("backend", _GRID_ROWS + "[v.prob_crps_approximation_value(a, [0.3], [[x] for x in p], backend=b) for b in ('metal', 'cpu')]",
         [0.32499723434448247, 0.3249972343444824], claim="and sums the losses pairwise, not row by row, doubling the sum last"),
]
