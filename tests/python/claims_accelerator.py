"""Claims of the compute backend reports and the accelerator kernels, each run on "cpu" unless a
case is about another backend."""

from hypothesis import strategies as st

from claims import DOUBLES, INTEGERS, QUOTED_REFUSAL, TAKEN_OR_QUOTED, Case, Check, Generated, OK, Raises

SETUP = """
import json, math
NAN, INF = float("nan"), float("inf")
"""


def arg(message):
    return Raises(ValueError, "invalid argument: " + message)


INF = float("inf")
NEGATIVE = Raises(OverflowError, "can't convert negative int to unsigned")
PAST_32_BITS = Raises(OverflowError, "out of range integral type conversion attempted")
CSR = arg("invalid contiguous CSR diffusion tensor inputs")
ROWS = arg("invalid CSR row tensor inputs")
LAYER_NORM = arg("invalid layer-normalization tensor shape or values")
ADAMW = arg("invalid AdamW tensor state")
TRAIN = arg("scalar-graph training state or optimizer configuration is invalid")
TRAIN_PARAMETERS = arg("scalar-graph training parameters must be finite and correctly indexed")
MLP_POSITIVE = arg("tanh-MLP input width, hidden width, epochs, and learning rate must be positive")
MISSING_BACKEND = arg("requested compute backend…")
UNKNOWN_BACKEND = arg('unknown compute backend "bogus"; expected auto, cpu, cuda, directml, rocm (or hip), metal, or webgpu')
PAIRWISE = arg("pairwise-distance inputs must be finite rectangular matrices with matching nonzero widths")
DENSE = arg("dense layer inputs must be finite and rectangular")

# A graph of one parameter node p and one node p², minimised.
SQUARE = "[0.0, 0.0], [1, 3], [0, 0], [0, 0], [0, 0], 1"

CLAIMS = {
    "deep_available_backends_value": [
        Case("", "v.deep_available_backends_value()", ["cpu", "metal", "webgpu"]),
    ],
    "accelerator_capabilities_value": [
        Case("", "[(b['backend'], b['available']) for b in json.loads(v.accelerator_capabilities_value())['backends']]",
             [("cpu", True), ("cuda", False), ("rocm", False), ("metal", True), ("directml", False), ("webgpu", True)],
             claim='Every backend name ("cpu", "cuda", "rocm", "metal", "directml", "webgpu")'),
        Case("", "all(json.loads(v.accelerator_workload_decision_value('cpu', op, 1, 1))['operation'] == op for b in"
             " json.loads(v.accelerator_capabilities_value())['backends'] for op in b['operations'])", True),
        Case("", "b = json.loads(v.accelerator_capabilities_value())['backends']\n"
             "len(b[0]['operations']), all(x['operations'] == b[0]['operations'] for x in b)", (14, True),
             claim="Every backend lists the same 14 operations in the same order"),
    ],
    "accelerator_dispatch_report_value": [
        Case("", "r = json.loads(v.accelerator_dispatch_report_value('cpu', 8))\nr['selected'], r['checksum'], r['expected_checksum'], r['accelerated']",
             ("cpu", 56.0, 56.0, False)),
        Case("backend", "json.loads(v.accelerator_dispatch_report_value('metal', 8))['accelerated']", True),
        Case("backend", "v.accelerator_dispatch_report_value('cuda', 8)", MISSING_BACKEND),
        Case("len", "v.accelerator_dispatch_report_value('cpu', 4194241)", arg("dispatch length 4194241 exceeds the maximum of 4194240 elements")),
        Case("len", "json.loads(v.accelerator_dispatch_report_value('cpu', 4194240))['len']", 4194240),
        Case("len", "json.loads(v.accelerator_dispatch_report_value('cpu', 0))['len']", 1),
        Case("len", "v.accelerator_dispatch_report_value('cpu', -1)", NEGATIVE),
        *[Case("backend", f"v.accelerator_dispatch_report_value({b!r}, 4194241)", e, claim="checked before `len`")
          for b, e in (("bogus", UNKNOWN_BACKEND), ("cuda", MISSING_BACKEND))],
        Case("backend", "v.accelerator_dispatch_report_value('Bogus', 8)",
             arg('unknown compute backend "bogus"; expected auto, cpu, cuda, directml, rocm (or hip), metal, or webgpu'),
             claim='the name in lower case and double quotes: "Bogus" gives "bogus"'),
    ],
    "accelerator_dense_layer_value": [
        Case("", "[v.accelerator_dense_layer_value([row], [1.0, 1.0, 1.0], [0.0], b)[0][0] for row, b in (([2e38, 2e38, -2e38], 'cpu'), ([2e38, 2e38, -2e38], 'metal'), ([2e38, -2e38, 2e38], 'cpu'))]",
             [INF, INF, 1.9999999360571385e+38], claim="a running sum past the 32-bit range stays inf even where later products would bring the output back"),
        Case("", "v.accelerator_dense_layer_value([[1.0, 2.0]], [1.0, 0.0, 0.0, 1.0], [0.5, 0.25], 'cpu')", [[1.5, 2.25]]),
        Case("features", "v.accelerator_dense_layer_value([], [], [1.0], 'cpu')", arg("dense layer features cannot be empty")),
        Case("features", "v.accelerator_dense_layer_value([[]], [], [1.0], 'cpu')", arg("dense layer features and biases must be non-empty")),
        Case("features", "v.accelerator_dense_layer_value([[1e39]], [1.0], [0.0], 'cpu')", DENSE,
             claim="Every value must be finite as a 32-bit float and every row as wide as the first"),
        Case("features", "v.accelerator_dense_layer_value([[1.0, 2.0], [1.0]], [1.0, 1.0], [0.0], 'cpu')", DENSE),
        Case("features", "v.accelerator_dense_layer_value([[2.0]], [3.0], [1.0], 'cpu')", [[7.0]]),
        Case("weights", "v.accelerator_dense_layer_value([[1.0]], [1.0, 2.0], [1.0], 'cpu')",
             arg("dense layer weights length must equal input width times output width")),
        Case("weights", "v.accelerator_dense_layer_value([[1.0], [1.0, 2.0]], [1.0, 1.0], [0.0], 'cpu')",
             arg("dense layer weights length must equal input width times output width"), claim="checked before the other rows' widths"),
        Case("biases", "v.accelerator_dense_layer_value([[1.0]], [], [], 'cpu')", arg("dense layer features and biases must be non-empty")),
        Case("biases", "v.accelerator_dense_layer_value([[1.0]], [2.0, 3.0], [0.0, 1.0], 'cpu')", [[2.0, 4.0]]),
        Case("weights", "v.accelerator_dense_layer_value([[1.0]], [1e39], [0.0], 'cpu')", DENSE),
        Case("biases", "v.accelerator_dense_layer_value([[1.0]], [1.0], [1e39], 'cpu')", DENSE),
        Case("", "v.accelerator_dense_layer_value([[3e38]], [10.0], [0.0], 'cpu')", [[INF]]),
        Case("", "v.accelerator_dense_layer_value([[-3e38, -3e38], [3e38, -3e38]], [3e38, 3e38], [0.0], 'cpu')", [[-INF], [float("nan")]],
             claim="An output that overflows is inf or -inf, and NaN where overflowing terms of both signs meet"),
        Case("weights", "v.accelerator_dense_layer_value([[float('nan')]], [1.0, 2.0], [0.0], 'cpu')",
             arg("dense layer weights length must equal input width times output width"), claim="before any value's finiteness"),
        Case("features", "v.accelerator_dense_layer_value([[True, False], [np.True_, 2]], [3.0, 5.0], [False], 'cpu')", [[3.0], [13.0]],
             claim="a bool counts as 1.0 or 0.0"),
        *[Case("backend", f"v.accelerator_dense_layer_value([], [], [], {b!r})", e, claim="checked first, before any value")
          for b, e in (("bogus", UNKNOWN_BACKEND), ("cuda", arg('requested compute backend "cuda" is not available in this build; available backends: cpu, metal, webgpu')))],
        # The layer's own result (10^10 32-bit floats), and one that fits as floats but not as Python's.
        Case("", "from capped_child import capped_outcomes\n"
             "capped_outcomes(\"calls = {'kernel': lambda: v.accelerator_dense_layer_value([[1.0]] * 100000, [1.0] * 100000, [0.0] * 100000, 'cpu'),"
             " 'python': lambda: v.accelerator_dense_layer_value([[1.0]] * 20000, [1.0] * 5000, [0.0] * 5000, 'cpu')}\\n\", 120)",
             {"kernel": "ValueError: invalid argument: dense layer result of 100000 rows times 100000 outputs is too large",
              "python": "ValueError: invalid argument: dense layer result of 20000 rows times 5000 outputs is too large"},
             claim='"invalid argument: dense layer result of 20000 rows times 5000 outputs is too large"'),
        # Eight rows by eight outputs to a workgroup: 524,281 rows of 9 outputs need (65536, 2, 1).
        Case("features", "v.accelerator_dense_layer_value([[0.0]] * 524281, [1.0] * 9, [0.0] * 9, 'webgpu')",
             arg("WebGPU dispatch of (65536, 2, 1) workgroups exceeds the device limit of 65535 workgroups per dimension")),
    ],
    "accelerator_affine_scores_value": [
        Case("backend", "v.accelerator_affine_scores_value([], [0.0], [1.0], [], 'cuda')",
             arg('requested compute backend "cuda" is not available in this build; available backends: cpu, metal, webgpu')),
        Case("", "v.accelerator_affine_scores_value([[0.1]], [0.0], [1.0], [0.0], 'cpu'), v.accelerator_affine_scores_value([[0.1]], [0.0], [1.0], [0.0], 'metal')",
             ([0.1], [0.10000000149011612]), claim="convert every value to the nearest 32-bit float"),
        Case("", "v.accelerator_affine_scores_value([[1e39]], [0.0], [1.0], [0.0], 'metal')", [INF]),
        Case("features", "v.accelerator_affine_scores_value([], [0.0], [1.0], [], 'cpu')", arg("affine score features cannot be empty")),
        Case("features", "v.accelerator_affine_scores_value([[1.0, 2.0]], [0.0], [1.0], [0.0], 'cpu')",
             arg("affine score feature rows must be finite and match parameter width")),
        Case("features", "v.accelerator_affine_scores_value([[1.0], [2.0]], [1.0], [2.0], [0.0, 0.0], 'cpu')", [0.0, 2.0]),
        Case("features", "v.accelerator_affine_scores_value([[NAN]], [0.0], [1.0], [0.0], 'cpu')",
             arg("affine score feature rows must be finite and match parameter width")),
        Case("means", "v.accelerator_affine_scores_value([[1.0]], [0.0], [1.0, 2.0], [0.0], 'cpu')",
             arg("affine score means and weights must have the same nonzero width")),
        Case("means", "v.accelerator_affine_scores_value([[]], [], [], [0.0], 'cpu')", arg("affine score means and weights must have the same nonzero width")),
        Case("means", "v.accelerator_affine_scores_value([[1.0]], [NAN], [1.0], [0.0], 'cpu')", arg("affine score parameters must be finite")),
        Case("intercepts", "v.accelerator_affine_scores_value([[1.0]], [0.0], [1.0], [0.0, 1.0], 'cpu')",
             arg("affine score intercepts length must match row count")),
        Case("intercepts", "v.accelerator_affine_scores_value([[3.0]], [1.0], [2.0], [0.5], 'cpu')", [4.5]),
        Case("", "v.accelerator_affine_scores_value([[1e308]], [-1e308], [10.0], [0.0], 'cpu')", [INF]),
        Case("", "[v.accelerator_affine_scores_value(*a, 'cpu')[0] for a in (([[-1e308]], [1e308], [10.0], [0.0]), ([[1e308, -1e308]], [-1e308, 1e308], [10.0, 10.0], [0.0]))]",
             [-INF, float("nan")], claim="A sum that overflows is inf or -inf, and NaN where terms overflow both ways"),
        Case("", "v.accelerator_affine_scores_value([[1e308, 1e308]], [0.0, 0.0], [1.0, 1.0], [-1e308], 'cpu')", [INF],
             claim="a running sum that overflows stays inf even where later terms or the intercept would bring the score back"),
        Case("intercepts", "v.accelerator_affine_scores_value([[1.0, 2.0]], [0.0], [1.0], [NAN], 'cpu')", arg("affine score parameters must be finite"),
             claim="checked in this order after the backend's name"),
        Case("backend", "v.accelerator_affine_scores_value([], [], [], [0.0], 'x')", arg('unknown compute backend "x"…'),
             claim="an unknown backend wins over every input fault"),
        Case("", "v.accelerator_affine_scores_value([[1.0]], [1e39], [1.0], [1e39], 'cpu'), v.accelerator_affine_scores_value([[1.0]], [1e39], [1.0], [0.0], 'metal')",
             ([0.0], [-INF]), claim="convert every value to the nearest 32-bit float"),
        Case("backend", "[v.accelerator_affine_scores_value([[2e38, 2e38, -2e38], [3e38, 3e38, 0.0]], [0.0] * 3, [1.0] * 3, [0.0, 0.0], b) for b in ('metal', 'webgpu')]",
             [[1.9999999360571385e+38, INF]] * 2, claim="a row whose 32-bit partial sums pass the range is summed again in 64 bits"),
        Case("weights", "v.accelerator_affine_scores_value([[1e308]], [-1e308], [0.0], [5.0], 'cpu')", [float("nan")],
             claim="or where a difference feature − mean past the float range meets a weight of 0"),
        Case("backend", "[v.accelerator_affine_scores_value(*a, 'metal')[0] for a in (([[1e308, 1e308]], [0.0, 0.0], [1.0, 1.0], [-1e308]), "
                        "([[1e39]], [1e39], [1.0], [0.0]), ([[1e39]], [0.0], [0.0], [0.0]))]",
             [float("nan")] * 3, claim="a value past the 32-bit range is already an infinity before anything is added"),
    ],
    "accelerator_csr_diffusion_value": [
        Case("", "v.accelerator_csr_diffusion_value([0, 1, 2], [1, 0], [2.0, 0.5], [1.0, 3.0], 1, 'cpu')", [6.0, 0.5]),
        Case("indptr", "v.accelerator_csr_diffusion_value([0], [], [], [], 1, 'cpu')", CSR,
             claim='Every refusal of the arrays and `channels` is ValueError'),
        Case("indptr", "v.accelerator_csr_diffusion_value([1, 2], [0], [1.0], [1.0], 1, 'cpu')", CSR),
        Case("indptr", "v.accelerator_csr_diffusion_value([0, 2, 1], [0, 0], [1.0, 1.0], [1.0, 1.0], 1, 'cpu')", CSR),
        Case("indices", "v.accelerator_csr_diffusion_value([0, 1], [5], [1.0], [1.0], 1, 'cpu')", CSR),
        Case("indptr", "v.accelerator_csr_diffusion_value([0, 2**32], [0], [1.0], [1.0], 1, 'cpu')", PAST_32_BITS),
        Case("indices", "v.accelerator_csr_diffusion_value([0, 1], [-1], [1.0], [1.0], 1, 'cpu')", NEGATIVE),
        Case("weights", "v.accelerator_csr_diffusion_value([0, 1], [0], [1e39], [1.0], 1, 'cpu')", CSR),
        Case("weights", "v.accelerator_csr_diffusion_value([0, 1], [0], [], [1.0], 1, 'cpu')", CSR),
        Case("weights", "v.accelerator_csr_diffusion_value([0, 1], [0], [NAN], [1.0], 1, 'cpu')", CSR),
        Case("values", "v.accelerator_csr_diffusion_value([0, 1], [0], [1.0], [1.0, 2.0, 3.0], 2, 'cpu')", CSR),
        Case("values", "v.accelerator_csr_diffusion_value([0, 1], [0], [1.0], [1e39], 1, 'cpu')", CSR),
        Case("values", "v.accelerator_csr_diffusion_value([0, 1], [0], [2.0], [1.0, 2.0, 3.0], 1, 'cpu')", [2.0, 4.0, 6.0]),
        Case("values", "v.accelerator_csr_diffusion_value([0, 1], [0], [1.0], [], 1, 'cpu')", []),
        Case("channels", "v.accelerator_csr_diffusion_value([0, 1], [0], [1.0], [1.0], 0, 'cpu')", CSR),
        Case("channels", "v.accelerator_csr_diffusion_value([0, 1], [0], [2.0], [1.0, 3.0], 2, 'cpu')", [2.0, 6.0]),
        Case("channels", "v.accelerator_csr_diffusion_value([0, 1, 2, 3, 4], [0] * 4, [1.0] * 4, [], 2**62, 'cpu')", CSR,
             claim="nodes × channels past 2^64 − 1 (even for an empty `values`)"),
        Case("channels", "v.accelerator_csr_diffusion_value([0, 1], [0], [1.0], [], 2**63, 'cpu')", []),
        # A backend is refused with the backends' own texts, not the arrays' one.
        *[Case("backend", f"v.accelerator_csr_diffusion_value([0, 1, 2], [2, 0], [2.0, 0.5], [1.0, 3.0], 1, {b!r})", refusal,
               claim="a `backend` is refused as every `accelerator_*` function refuses it")
          for b, refusal in (("cuda", MISSING_BACKEND), ("gpu", arg('unknown compute backend "gpu"; expected …')))],
        # 32-bit sums overflow on the CPU as on the devices.
        *[Case("", f"v.accelerator_csr_diffusion_value([0, 1, 2], [1, 0], [3e38, 3e38], [3e38, 3e38], 1, {b!r})", [INF, INF],
               claim="an output that overflows is inf or -inf") for b in ("cpu", "metal")],
        Case("", "str(v.accelerator_csr_diffusion_value([0, 2, 2], [0, 1], [3e38, 3e38], [3e38, -3e38], 1, 'cpu'))", "[nan, 0.0]",
             claim="NaN where overflowing terms of both signs meet"),
        *[Case("", f"v.accelerator_csr_diffusion_value([0, 3, 3, 3], [0, 1, 2], [1.0, 1.0, 1.0], [3e38, 3e38, -3e38], 1, {b!r})", [INF, 0.0, 0.0],
               claim="a running sum that overflows stays inf even where later terms would bring the output back") for b in ("cpu", "metal")],
        Case("values", "v.accelerator_csr_diffusion_value([0, 0], [], [], [0.0] * 4194241, 1, 'webgpu')",
             arg("WebGPU dispatch of (65536, 1, 1) workgroups exceeds the device limit of 65535 workgroups per dimension"),
             claim='the device limits of "webgpu" aside'),
    ],
    "accelerator_graph_smooth_value": [
        Case("", "v.accelerator_graph_smooth_value([0, 1, 2], [1, 0], [1.0, 1.0], [0.0, 4.0], 0.5, 1, 'cpu')",
             [1.3333333333333333, 2.6666666666666665]),
        Case("indptr", "v.accelerator_graph_smooth_value([0, 1], [0], [1.0], [0.0, 1.0], 0.5, 1, 'cpu')",
             Raises(ValueError, "invalid input: CSR indptr length must equal node_count + 1")),
        Case("indptr", "v.accelerator_graph_smooth_value([0], [], [], [], 0.5, 1, 'cpu')", Raises(ValueError, "invalid input: graph must contain at least one node")),
        Case("indptr", "v.accelerator_graph_smooth_value([0, 0], [], [], [3.0], 0.5, 1, 'cpu')", [3.0]),
        Case("indptr", "v.accelerator_graph_smooth_value([0, 1, 5], [1, 0], [1.0, 1.0], [0.0, 4.0], 0.5, 1, 'cpu')",
             Raises(ValueError, "invalid input: CSR indptr must start at 0 and end at edge count")),
        *[Case("indptr", f"v.accelerator_graph_smooth_value([0, {top}, 2], [1, 0], [1.0, 1.0], [0.0, 4.0], 0.5, 1, 'cpu')",
               Raises(ValueError, "invalid input: CSR indptr must be non-decreasing")) for top in (3, 2**32)],
        Case("indptr", "v.accelerator_graph_smooth_value([0, 2**64, 2], [1, 0], [1.0, 1.0], [0.0, 4.0], 0.5, 1, 'cpu')",
             Raises(OverflowError, "int too big to convert")),
        *[Case(name, f"v.accelerator_graph_smooth_value({graph}, 0.5, 1, 'cpu')", Raises(ValueError, message), claim="Checked in this order")
          for name, graph, message in (
              ("indptr", "[0, 1], [], [], []", "invalid input: graph must contain at least one node"),
              ("weights", "[0, 2, 1], [0], [], [0.0, 1.0]", "invalid input: CSR indices and weights must have the same length"),
              ("indptr", "[0, 2, 1], [0], [1.0], [0.0, 1.0]", "invalid input: CSR indptr must be non-decreasing"))],
        Case("indices", "v.accelerator_graph_smooth_value([0, 1], [3], [1.0], [0.0], 0.5, 1, 'cpu')",
             Raises(ValueError, "invalid input: CSR edge index out of node range")),
        Case("weights", "v.accelerator_graph_smooth_value([0, 1], [0], [-1.0], [0.0], 0.5, 1, 'cpu')",
             Raises(ValueError, "invalid input: CSR weights must be finite and non-negative")),
        Case("weights", "v.accelerator_graph_smooth_value([0, 1], [0], [0.0], [2.0], 0.5, 1, 'cpu')", [2.0]),
        Case("values", "v.accelerator_graph_smooth_value([0, 1], [0], [1.0], [NAN], 0.5, 1, 'cpu')",
             Raises(ValueError, "invalid input: graph values must be finite")),
        Case("smoothing", "v.accelerator_graph_smooth_value([0, 1], [0], [1.0], [0.0], -0.5, 1, 'cpu')",
             Raises(ValueError, "invalid input: graph smoothing lambda must be finite and non-negative")),
        Case("smoothing", "v.accelerator_graph_smooth_value([0, 1, 2], [1, 0], [1.0, 1.0], [0.0, 4.0], 5.0, 1, 'cpu')",
             [3.3333333333333335, 0.6666666666666666]),
        Case("smoothing", "v.accelerator_graph_smooth_value([0, 1, 2], [1, 0], [1.0, 1.0], [0.0, 4.0], 0.0, 3, 'cpu')", [0.0, 4.0]),
        Case("iterations", "v.accelerator_graph_smooth_value([0, 1, 2], [1, 0], [1.0, 1.0], [0.0, 4.0], 0.5, 0, 'cpu')", [0.0, 4.0]),
        Case("", "v.accelerator_graph_smooth_value([0, 0, 1], [0], [1.0], [3.0, 4.0], 0.5, 2, 'cpu')", [3.0, 3.6666666666666665]),
        # Each case's plain sums overflow; the weighted mean they stand for is finite.
        *[Case("", f"v.accelerator_graph_smooth_value({graph}, 'cpu')", expect, claim=claim) for graph, expect, claim in (
            ("[0, 1, 2], [1, 0], [1.0, 1.0], [0.0, 4.0], 1e308, 1", [4.0, 4e-308],
             "s = 1e308 over values [0, 4] linked both ways gives [4.0, 4e-308]"),
            ("[0, 1, 2], [1, 0], [1e308, 1e308], [1e308, 1e308], 0.5, 1", [1e308, 1e308],
             "weights and values of 1e308 at s = 0.5 give [1e+308, 1e+308]"),
            ("[0, 2, 2, 2], [1, 2], [1e308, 1e308], [0.0, 1.0, 1.0], 1.0, 1", [1.0, 1.0, 1.0], "weights or values near 1e308"),
            ("[0, 2, 2, 2], [1, 2], [1.0, 1.0], [0.0, 1e308, 1e308], 1.0, 1", [6.666666666666667e+307, 1e308, 1e308], "stays within the values' range"),
            ("[0, 1, 2], [1, 0], [1e308, 1e308], [1.7e308, -1.7e308], 0.5, 1", [-1.7e308, 1.7e308], "weights or values near 1e308"),
            ("[0, 1, 2], [1, 0], [1e308, 1e308], [1.7976931348623157e308] * 2, 0.1, 1", [1.7976931348623157e308] * 2,
             "stays within the values' range"))],
        Case("weights", "v.accelerator_graph_smooth_value([0, 1], [0], [1.0, 1.0], [0.0], 0.5, 1, 'cpu')",
             Raises(ValueError, "invalid input: CSR indices and weights must have the same length")),
        *[Case("backend", f"v.accelerator_graph_smooth_value([0, 1, 2], [1, 0], [1.0, 1.0], [0.0, 4.0], {s}, {n}, 'zz')", [0.0, 4.0],
               claim="an unknown name with 0 passes returns the values") for s, n in ((0.0, 1), (1.0, 0))],
        Case("backend", "v.accelerator_graph_smooth_value([0, 1, 2], [1, 0], [1.0, 1.0], [0.0, 4.0], 1.0, 1, 'zz')",
             Raises(ValueError, 'invalid input: unknown compute backend "zz"; expected auto, cpu, cuda, directml, rocm (or hip), metal, or webgpu')),
        Case("backend", "v.accelerator_graph_smooth_value([0, 1, 2], [1, 0], [1.0, 1.0], [0.0, 4.0], 1.0, 1, 'cuda')",
             Raises(ValueError, 'invalid input: requested compute backend "cuda" is not available in this build; available backends: cpu, metal, webgpu')),
        # Two entries: 8191 passes stay below the device's 16384 units of work, 8192 reach them.
        Case("backend", "[v.accelerator_graph_smooth_value([0, 1, 2], [1, 0], [1.0, 1.0], [0.1, 4.0], 1e-3, n, b) for n, b in ((8192, 'cpu'), (8191, 'metal'), (8192, 'metal'))]",
             [[0.1038922155688623, 3.9961077844311386], [0.1038922155688623, 3.9961077844311386], [0.10389221560109509, 3.996107784430167]],
             claim="reach 16384; from there they run in 32-bit floats"),
        *[Case("backend", f"v.accelerator_graph_smooth_value([0, 1, 2], [1, 0], {w}, {x}, 1.0, 8192{b})", Raises(ValueError, "invalid input: invalid contiguous CSR diffusion tensor inputs"),
               claim="a value or weight past the 32-bit range (1e300, 1e39)") for w, x, b in (("[1.0, 1.0]", "[1e300, 4.0]", ""), ("[1.0, 1e39]", "[1.0, 4.0]", ", 'metal'"))],
        Case("values", "v.accelerator_graph_smooth_value([0, 1, 2], [1, 0], [1.0, 1.0], [1e300, 4.0], 1.0, 8192, 'cpu')", [6.666666666666667e+299, 3.3333333333333335e+299],
             claim='where "cpu" computes it'),
        *[Case("backend", f"v.accelerator_graph_smooth_value([0, 1, 2], [1, 0], [1e20, 1e20], [1e20, 1e20], 1.0, 8192, {b!r})", outcome,
               claim="so the device gives 1e20 as \"cpu\" does")
          for b, outcome in (("metal", [1e20, 1e20]), ("cpu", [1e20, 1e20]))],
    ],
    "accelerator_csr_diffusion_backward_value": [
        Case("", "v.accelerator_csr_diffusion_backward_value([0, 1, 2], [1, 0], [2.0, 0.5], [1.0, 3.0], [1.0, 1.0], 1, 'cpu')",
             ([0.5, 2.0], [3.0, 1.0])),
        Case("indptr", "v.accelerator_csr_diffusion_backward_value([1, 2], [0], [1.0], [1.0], [1.0], 1, 'cpu')", CSR),
        Case("indices", "v.accelerator_csr_diffusion_backward_value([0, 1], [2**32], [1.0], [1.0], [1.0], 1, 'cpu')", PAST_32_BITS),
        Case("weights", "v.accelerator_csr_diffusion_backward_value([0, 1], [0], [1e39], [1.0], [1.0], 1, 'cpu')", CSR),
        Case("values", "v.accelerator_csr_diffusion_backward_value([0, 1], [0], [1.0], [1e39], [1.0], 1, 'cpu')", CSR),
        Case("output_grad", "v.accelerator_csr_diffusion_backward_value([0, 1], [0], [1.0], [1.0], [1e39], 1, 'cpu')",
             arg("CSR diffusion output gradient must be finite and match input shape")),
        Case("output_grad", "v.accelerator_csr_diffusion_backward_value([0, 1], [0], [1.0], [1.0], [1.0, 2.0], 1, 'cpu')",
             arg("CSR diffusion output gradient must be finite and match input shape")),
        Case("output_grad", "v.accelerator_csr_diffusion_backward_value([0, 1], [0], [1.0], [1.0], [NAN], 1, 'cpu')",
             arg("CSR diffusion output gradient must be finite and match input shape")),
        Case("", "v.accelerator_csr_diffusion_backward_value([0, 1, 2], [1, 0], [2.0, 0.5], [], [], 1, 'cpu')", ([], [0.0, 0.0])),
        *[Case("", f"v.accelerator_csr_diffusion_backward_value([0, 1, 2], [1, 0], [3e38, 3e38], [3e38, 3e38], [3e38, 3e38], 1, {b!r})",
               ([INF, INF], [INF, INF]), claim="a gradient that overflows is inf or -inf") for b in ("cpu", "metal")],
        *[Case("", f"v.accelerator_csr_diffusion_backward_value([0, 2], [0, 0], [3e38, -3e38], [3e38], [3e38], 1, {b!r})", ([float("nan")], [INF, INF]),
               claim="and NaN where overflowing terms of both signs meet") for b in ("cpu", "webgpu")],
        Case("", "v.accelerator_csr_diffusion_backward_value([0, 2], [0, 0], [3e38, -3e38], [1.0], [1.0], 1, 'cpu')", ([0.0], [1.0, 1.0]),
             claim="while beside an `output_grad` of 1.0 their terms cancel to 0.0"),
        *[Case("", f"v.accelerator_csr_diffusion_backward_value([0, 3], [0, 0, 0], [3e38, 3e38, -3e38], [1.0], [1.0], 1, {b!r})", ([INF], [1.0, 1.0, 1.0]),
               claim="a running sum that overflows stays inf even where later terms would bring the gradient back") for b in ("cpu", "webgpu")],
        *[Case("backend", f"v.accelerator_csr_diffusion_backward_value([], [], [], [], [], 1, {b!r})", e, claim="checked first, before any value")
          for b, e in (("bogus", UNKNOWN_BACKEND), ("cuda", arg('requested compute backend "cuda" is not available in this build; available backends: cpu, metal, webgpu')))],
        *[Case("channels", f"v.accelerator_csr_diffusion_backward_value([0, True], [False], [1.0], [2.0], [3.0], {c}, 'cpu')", e, claim="a bool counts as 0 or 1")
          for c, e in (("True", ([3.0], [6.0])), ("np.True_", Raises(TypeError, "argument 'channels': 'numpy.bool' object cannot be interpreted as an integer")))],
        Case("output_grad", "v.accelerator_csr_diffusion_backward_value([0, 1], [0], [NAN], [1.0], [1.0, 2.0], 1, 'cpu')", CSR,
             claim="so a NaN weight beside an `output_grad` of the wrong length reports the CSR message"),
        Case("", "v.accelerator_csr_diffusion_backward_value([0, 2, 3], [1, 0, 1], [2.0, 0.5, 4.0], [1.0, 10.0, 3.0, 30.0], [1.0, 2.0, 3.0, 4.0], 2, 'cpu')",
             ([0.5, 1.0, 14.0, 20.0], [63.0, 21.0, 129.0]), claim="weights[e] · output_grad[b][r][c]"),
    ],
    "accelerator_csr_row_softmax_value": [
        Case("", "v.accelerator_csr_row_softmax_value([0, 2], [1.0, 1.0], 'cpu')", [0.5, 0.5]),
        Case("backend", "v.accelerator_csr_row_softmax_value([0], [], 'cuda')",
             arg('requested compute backend "cuda" is not available in this build; available backends: cpu, metal, webgpu')),
        Case("indptr", "v.accelerator_csr_row_softmax_value([0], [], 'cpu')", ROWS, claim="Every refusal of the values (the offsets above, no row, a non-finite logit)"),
        Case("indptr", "v.accelerator_csr_row_softmax_value([0, 0], [], 'cpu')", []),
        Case("indptr", "v.accelerator_csr_row_softmax_value([0, 1], [1.0, 2.0], 'cpu')", ROWS),
        Case("indptr", "v.accelerator_csr_row_softmax_value([0, 2, 1], [1.0, 2.0], 'cpu')", ROWS),
        Case("indptr", "v.accelerator_csr_row_softmax_value([1, 2], [1.0, 2.0], 'cpu')", ROWS),
        Case("indptr", "v.accelerator_csr_row_softmax_value([0, 0, 2], [1.0, 2.0], 'cpu')", [0.2689414322376251, 0.7310585975646973]),
        Case("logits", "v.accelerator_csr_row_softmax_value([0, 2], [1e39, 0.0], 'cpu')", ROWS),
        Case("indptr", "v.accelerator_csr_row_softmax_value([0, 2**32], [1.0], 'cpu')", PAST_32_BITS),
        *[Case("indptr", f"v.accelerator_csr_row_softmax_value([0, {offset}], [1.0], 'cpu')", Raises(OverflowError, message),
               claim="fails as it converts, before any check")
          for offset, message in ((-1, "can't convert negative int to unsigned"), (2**32, "out of range integral type conversion attempted"))],
        Case("logits", "v.accelerator_csr_row_softmax_value([0, 1], [10**400], 'cpu')", Raises(OverflowError, "int too large to convert to float")),
        Case("backend", "v.accelerator_csr_row_softmax_value([0, 2], [NAN, 1.0, 2.0], 'bogus')", UNKNOWN_BACKEND, claim="before the values are checked"),
        Case("logits", "v.accelerator_csr_row_softmax_value([0, 1], [3.4028235e38], 'cpu')", [1.0], claim="finite as one"),
        Case("logits", "v.accelerator_csr_row_softmax_value([0, 4194241], [0.0] * 4194241, 'webgpu')",
             arg("WebGPU dispatch of (65536, 1, 1) workgroups exceeds the device limit of 65535 workgroups per dimension"),
             claim='the device limits of "webgpu" aside'),
    ],
    "accelerator_csr_row_softmax_backward_value": [
        Case("", "v.accelerator_csr_row_softmax_backward_value([0, 2], [0.5, 0.5], [1.0, 0.0], 'cpu')", [0.25, -0.25]),
        Case("indptr", "v.accelerator_csr_row_softmax_backward_value([0], [], [], 'cpu')", ROWS),
        Case("indptr", "v.accelerator_csr_row_softmax_backward_value([0, 2**32], [1.0], [1.0], 'cpu')", PAST_32_BITS),
        Case("weights", "v.accelerator_csr_row_softmax_backward_value([0, 1], [1e39], [1.0], 'cpu')", ROWS),
        Case("output_grad", "v.accelerator_csr_row_softmax_backward_value([0, 1], [1.0], [1e39], 'cpu')",
             arg("CSR row-softmax output gradient must be finite and match edge shape")),
        Case("output_grad", "v.accelerator_csr_row_softmax_backward_value([0, 1], [1.0], [1.0, 2.0], 'cpu')",
             arg("CSR row-softmax output gradient must be finite and match edge shape")),
        Case("output_grad", "v.accelerator_csr_row_softmax_backward_value([0, 1], [1.0], [NAN], 'cpu')",
             arg("CSR row-softmax output gradient must be finite and match edge shape")),
        *[Case("backend", f"v.accelerator_csr_row_softmax_backward_value([], [], [], {b!r})", e, claim="checked first, before any value")
          for b, e in (("bogus", UNKNOWN_BACKEND), ("cuda", arg('requested compute backend "cuda" is not available in this build; available backends: cpu, metal, webgpu')))],
        Case("output_grad", "v.accelerator_csr_row_softmax_backward_value([0, 1], [1.0, 2.0], [1.0, 2.0], 'cpu')", ROWS,
             claim="a `weights` list of the wrong length beside it reports the row message"),
        Case("weights", "v.accelerator_csr_row_softmax_backward_value([0, 2], [2.0, -3.0], [1.0, 2.0], 'cpu')", [10.0, -18.0],
             claim="any finite values are taken"),
        *[Case("", f"v.accelerator_csr_row_softmax_backward_value([0, 2], {w}, [3e38, 3e38], {b!r})", out, claim="a difference output_grad[e] − Σ or an output past that range is inf or -inf")
          for b in ("cpu", "metal", "webgpu") for w, out in (("[1.0, 1.0]", [-INF, -INF]), ("[0.5, 0.5]", [0.0, 0.0]))],
        *[Case("", f"v.accelerator_csr_row_softmax_backward_value([0, 2], [0.1, 0.9], [3e38, -3e38], {b!r})", [INF, -5.400000902321983e+37],
               claim="a true softmax output meets it too") for b in ("cpu", "metal", "webgpu")],
        *[Case("", f"[math.isnan(g) for g in v.accelerator_csr_row_softmax_backward_value([0, 2], {w}, {grad}, {b!r})]", out,
               claim="a row sum of inf and -inf, or an infinite difference times a weight of 0, is NaN")
          for b in ("cpu", "metal", "webgpu") for w, grad, out in (("[2.0, -2.0]", "[3e38, 3e38]", [True, True]),
                                                                 ("[0.0, 1.0]", "[3e38, -3e38]", [True, False]))],
        Case("", "[v.accelerator_csr_row_softmax_backward_value([0, 2], [0.1, 0.9], [0.3, 0.7], b) for b in ('cpu', 'metal', 'webgpu')]",
             [[-0.03599999472498894, 0.03600001707673073]] * 3, claim="the three give the same bits"),
    ],
    "accelerator_layer_norm_value": [
        Case("", "v.accelerator_layer_norm_value([1.0, 2.0, 3.0, 4.0], [1.0, 1.0], [0.0, 0.0], 2, 2, 'cpu')",
             [-0.9999799728393555, 0.9999799728393555, -0.9999799728393555, 0.9999799728393555]),
        Case("values", "v.accelerator_layer_norm_value([1.0, 2.0, 3.0], [1.0], [0.0], 2, 2, 'cpu')", LAYER_NORM,
             claim='Every other refusal of the numbers (`values` not rows × width long, `gamma` or `beta` not `width` long, `rows` or `width` 0, a non-finite value)'),
        Case("values", "v.accelerator_layer_norm_value([NAN], [1.0], [0.0], 1, 1, 'cpu')", LAYER_NORM),
        Case("values", "v.accelerator_layer_norm_value([1e39], [1.0], [0.0], 1, 1, 'cpu')", LAYER_NORM),
        Case("gamma", "v.accelerator_layer_norm_value([1.0], [1e39], [0.0], 1, 1, 'cpu')", LAYER_NORM),
        Case("beta", "v.accelerator_layer_norm_value([1.0], [1.0], [1e39], 1, 1, 'cpu')", LAYER_NORM),
        Case("gamma", "v.accelerator_layer_norm_value([1.0, 2.0], [1.0], [0.0, 0.0], 1, 2, 'cpu')", LAYER_NORM),
        Case("rows", "v.accelerator_layer_norm_value([], [1.0], [0.0], 0, 1, 'cpu')", LAYER_NORM),
        Case("rows", "v.accelerator_layer_norm_value([5.0], [1.0], [0.5], 1, 1, 'cpu')", [0.5]),
        Case("width", "v.accelerator_layer_norm_value([], [], [], 1, 0, 'cpu')", LAYER_NORM),
        Case("width", "v.accelerator_layer_norm_value([1.0, 3.0], [1.0, 1.0], [0.0, 0.0], 1, 2, 'cpu')", [-0.9999949932098389, 0.9999949932098389]),
        Case("", "v.accelerator_layer_norm_value([2e19, -2e19], [1.0, 1.0], [0.5, 0.5], 1, 2, 'cpu')", [0.5, 0.5]),
        # The first deviation, 4e38, overflows by itself: inf / inf would give NaN there.
        Case("", "[v.accelerator_layer_norm_value([3e38, -3e38, -3e38], [2.0, 2.0, 2.0], [0.5, 0.25, -0.5], 1, 3, b) for b in ('cpu', 'metal', 'webgpu')]",
             [[0.5, 0.25, -0.5]] * 3, claim="a value whose deviation from the mean itself overflows included"),
        Case("backend", "[v.accelerator_layer_norm_value([3e38, 3e38, 1.0, 3.0], [1.0, 1.0], [0.5, 0.0], 2, 2, b) for b in ('cpu', 'metal', 'webgpu')]",
             [[0.5, 0.0, -0.49999499320983887, 0.9999949932098389]] * 3,
             claim="also a row whose values sum past that range (as [3e38, 3e38]: its mean is then taken in 64 bits), on every backend"),
        Case("backend", "[v.accelerator_layer_norm_value([1e-20, 0.0], [1.0, 1.0], [0.0, 0.0], 1, 2, b)[0] for b in ('cpu', 'webgpu', 'metal')]",
             [1.581138783692555e-18, 1.581138783692555e-18, 1.5811388870901316e-18],
             claim="\"metal\" multiplies by its reciprocal, so its normalised values may differ in the last 32-bit place"),
        Case("backend", "[v.accelerator_layer_norm_value([0.3, 0.0], [1.0, 1.0], [-0.9997777938842773, 0.0], 1, 2, b)[0] for b in ('cpu', 'webgpu', 'metal')]",
             [0.0, 0.0, 5.960464477539063e-08], claim="which a beta cancelling the rest leaves as the whole output"),
        *[Case("backend", f"v.accelerator_layer_norm_value([1.0], [1.0], [0.0], 1, 1, {name!r})",
               arg(f'requested compute backend "{lower}" is not available in this build; available backends: cpu, metal, webgpu'))
          for name, lower in (("cuda", "cuda"), ("DirectML", "directml"), ("hip", "rocm"))],
        Case("backend", "v.accelerator_layer_norm_value([1.0, 2.0], [1.0], [0.0], 1, 1, 'cuda')",
             arg('requested compute backend "cuda" is not available in this build; available backends: cpu, metal, webgpu'),
             claim="and so is one this build lacks"),
        *[Case(argument, f"v.accelerator_layer_norm_value([1.0], [1.0], [0.0], {rows}, {width}, 'gpu')", Raises(OverflowError, message),
               claim="as the arguments convert, before any check")
          for argument, rows, width, message in (("rows", -1, 1, "can't convert negative int to unsigned"),
                                                 ("width", 1, 2 ** 64, "int too big to convert"))],
        Case("rows", "v.accelerator_layer_norm_value([5.0], [1.0], [0.5], True, True, 'cpu')", [0.5], claim="a bool counts as 0 or 1"),
        Case("backend", "v.accelerator_layer_norm_value([1.0], [1.0, 2.0], [0.0], 1, 1, 'gpu')", arg("unknown compute backend…"),
             claim="an unknown `backend` is refused first, with its own text"),
        Case("", "v.accelerator_layer_norm_value([1.0, 3.0], [3e38, 3e38], [3e38, 3e38], 1, 2, 'cpu')", [1.5008983106702236e+33, INF],
             claim="An output past the 32-bit range is infinite, not refused"),
        # 65535 workgroups of 64 values are one dispatch's most.
        Case("values", "v.accelerator_layer_norm_value([1.0] * 4194241, [1.0], [0.0], 4194241, 1, 'webgpu')",
             arg("WebGPU dispatch of (65536, 1, 1) workgroups exceeds the device limit of 65535 workgroups per dimension"),
             claim='but for the device limits of "webgpu" (the family introduction), which takes at most 4,194,240 values'),
    ],
    "accelerator_pair_sigmoid_scores_value": [
        Case("", "v.accelerator_pair_sigmoid_scores_value([[1.0], [2.0]], [(0, 1)], 'cpu')", [0.8807970779778823]),
        Case("embeddings", "v.accelerator_pair_sigmoid_scores_value([], [(0, 0)], 'cpu')", arg("pair scoring embeddings cannot be empty")),
        Case("embeddings", "v.accelerator_pair_sigmoid_scores_value([[1.0], [1.0, 2.0]], [(0, 0)], 'cpu')",
             arg("pair scoring embeddings must be finite and rectangular")),
        Case("embeddings", "v.accelerator_pair_sigmoid_scores_value([[INF]], [(0, 0)], 'cpu')", arg("pair scoring embeddings must be finite and rectangular")),
        Case("embeddings", "v.accelerator_pair_sigmoid_scores_value([[]], [(0, 0)], 'cpu')", arg("pair scoring embeddings must have nonzero width")),
        Case("embeddings", "v.accelerator_pair_sigmoid_scores_value([[1e39]], [(0, 0)], 'cpu')",
             arg("pair scoring embedding 1e+39 in row 0 is beyond the 32-bit float range")),
        Case("embeddings", "v.accelerator_pair_sigmoid_scores_value([[NAN], [1.0, 2.0]], [], 'cpu')", [],
             claim="Values and widths are checked only when there are pairs"),
        Case("pairs", "v.accelerator_pair_sigmoid_scores_value([[1.0]], [(0, 1)], 'cpu')", arg("pair scoring node ids must be within the embedding table")),
        Case("pairs", "v.accelerator_pair_sigmoid_scores_value([[1.0]], [[0, 0]], 'cpu')",
             Raises(TypeError, "argument 'pairs': 'list' object cannot be converted to 'tuple'")),
        Case("backend", "[v.accelerator_pair_sigmoid_scores_value([[1.0, e], [1.0, 1.0]], [(0, 1)], b)[0] for e in (0.0, 1e-8) for b in ('cpu', 'metal', 'webgpu')]",
             [0.7310585786300049, 0.7310585975646973, 0.7310585975646973, 0.7310585805961242, 0.7310585975646973, 0.7310585975646973],
             claim="\"cpu\" takes the dot product of the 32-bit embeddings and the logistic in 64 bits"),
        Case("pairs", "v.accelerator_pair_sigmoid_scores_value([[1.0], [2.0]], [(1, 0), (True, False)], 'cpu')", [0.8807970779778823, 0.8807970779778823]),
        Case("pairs", "v.accelerator_pair_sigmoid_scores_value([[1.0]], [(0, 0, 0)], 'cpu')", Raises(ValueError, "expected tuple of length 2, but got tuple of length 3")),
        Case("pairs", "v.accelerator_pair_sigmoid_scores_value([[1.0]], [(-1, 0)], 'cpu')", Raises(OverflowError, "can't convert negative int to unsigned")),
        Case("pairs", "v.accelerator_pair_sigmoid_scores_value([[1.0]], [(2**64, 0)], 'cpu')", Raises(OverflowError, "int too big to convert")),
        Case("pairs", "v.accelerator_pair_sigmoid_scores_value([[1.0]], [(True, False)], 'cpu')", arg("pair scoring node ids must be within the embedding table"),
             claim="a bool is an index, 0 or 1"),
        Case("pairs", "v.accelerator_pair_sigmoid_scores_value([], [], 'cpu')", arg("pair scoring embeddings cannot be empty"),
             claim="an empty `embeddings` is refused even then"),
        Case("backend", "v.accelerator_pair_sigmoid_scores_value([], [], 'x')",
             arg("unknown compute backend…"), claim="checked first, even with no rows"),
        Case("backend", "v.accelerator_pair_sigmoid_scores_value([[1.0]], [(0, 0)], 'cuda')",
             arg("requested compute backend…")),
        Case("", "v.accelerator_pair_sigmoid_scores_value([[NAN]], [(0, 5)], 'cpu')", arg("pair scoring embeddings must be finite and rectangular"),
             claim="The embeddings are checked before the pairs"),
        Case("backend", "[v.accelerator_pair_sigmoid_scores_value(e, [(0, 1)], b)[0] for b in ('cpu', 'metal', 'webgpu')"
             " for e in ([[2e19] * 3, [1e19, 1e19, -2e19]], [[1e38, 1e38], [1e38, -1e38]])]",
             [0.5] * 6, claim="except a pair whose products could pass the 32-bit range"),
        Case("", "v.accelerator_pair_sigmoid_scores_value([[NAN], [1e39]], [(0, 0)], 'cpu')",
             arg("pair scoring embedding 1e+39 in row 1 is beyond the 32-bit float range"), claim="The 32-bit range is checked first"),
    ],
    "accelerator_adamw_step_value": [
        Case("", "v.accelerator_adamw_step_value([1.0], [0.0], [0.0], [1.0], 1, 0.1, 0.0, 'cpu')",
             ([0.9000006914138794], [0.10000000149011612], [0.0010000000474974513])),
        Case("parameters", "v.accelerator_adamw_step_value([], [], [], [], 1, 0.1, 0.0, 'cpu')", ADAMW,
             claim="Each refusal, of these and of the ranges below"),
        Case("parameters", "v.accelerator_adamw_step_value([1e39], [0.0], [0.0], [1.0], 1, 0.1, 0.0, 'cpu')", ADAMW,
             claim="Every value of the four lists must be finite as a 32-bit float"),
        Case("parameters", "len(v.accelerator_adamw_step_value([1.0, 2.0], [0.0, 0.0], [0.0, 0.0], [1.0, 1.0], 1, 0.1, 0.0, 'cpu')[0])", 2),
        Case("first_moment", "v.accelerator_adamw_step_value([1.0], [0.0, 0.0], [0.0], [1.0], 1, 0.1, 0.0, 'cpu')", ADAMW),
        Case("first_moment", "v.accelerator_adamw_step_value([1.0], [1e39], [0.0], [1.0], 1, 0.1, 0.0, 'cpu')", ADAMW),
        Case("second_moment", "v.accelerator_adamw_step_value([1.0], [0.0], [1e39], [1.0], 1, 0.1, 0.0, 'cpu')", ADAMW),
        Case("gradients", "v.accelerator_adamw_step_value([1.0], [0.0], [0.0], [1e39], 1, 0.1, 0.0, 'cpu')", ADAMW),
        Case("learning_rate", "v.accelerator_adamw_step_value([1.0], [0.0], [0.0], [1.0], 1, 1e39, 0.0, 'cpu')", ADAMW),
        Case("weight_decay", "v.accelerator_adamw_step_value([1.0], [0.0], [0.0], [1.0], 1, 0.1, 1e39, 'cpu')", ADAMW),
        Case("second_moment", "r = v.accelerator_adamw_step_value([1.0], [0.0], [-1.0], [1.0], 1, 0.1, 0.0, 'cpu')\nmath.isnan(r[0][0])", True,
             claim="not checked for sign"),
        Case("step", "v.accelerator_adamw_step_value([1.0], [0.0], [0.0], [1.0], 0, 0.1, 0.0, 'cpu')", ADAMW),
        Case("step", "v.accelerator_adamw_step_value([1.0], [0.0], [0.0], [1.0], 2147483648, 0.1, 0.0, 'cpu')", ADAMW),
        Case("step", "v.accelerator_adamw_step_value([1.0], [0.0], [0.0], [1.0], 2147483647, 0.1, 0.0, 'cpu')[0]", [0.6837723255157471]),
        *[Case("step", f"v.accelerator_adamw_step_value([1.0], [0.0], [0.0], [1.0], {t}, 0.1, 0.0, 'bogus')", e,
               claim="except a `step` that does not convert")
          for t, e in (("-1", NEGATIVE), ("2**64", Raises(OverflowError, "int too big to convert")))],
        *[Case("backend", f"v.accelerator_adamw_step_value([1.0], [0.0], [0.0], [1.0], 1, 0.1, 0.0, {b!r})", e,
               claim="the name lower-cased in double quotes and an alias by its backend's name")
          for b, e in (("Bogus", UNKNOWN_BACKEND), ('X"Y', arg('unknown compute backend "x\\"y"; expected auto, cpu, cuda, directml, rocm (or hip), metal, or webgpu')),
                       *[(alias, arg(f'requested compute backend "{name}" is not available in this build; available backends: cpu, metal, webgpu'))
                         for alias, name in (("HIP", "rocm"), ("DML", "directml"))])],
        Case("learning_rate", "v.accelerator_adamw_step_value([1.0], [0.0], [0.0], [1.0], 1, 0.0, 0.0, 'cpu')", ADAMW),
        Case("learning_rate", "v.accelerator_adamw_step_value([1.0], [0.0], [0.0], [1.0], 1, 5e-324, 0.0, 'cpu')", ADAMW),
        Case("learning_rate", "len(v.accelerator_adamw_step_value([1.0], [0.0], [0.0], [1.0], 1, 1e-30, 0.0, 'cpu'))", 3),
        Case("weight_decay", "v.accelerator_adamw_step_value([1.0], [0.0], [0.0], [1.0], 1, 0.1, NAN, 'cpu')", ADAMW),
        Case("weight_decay", "v.accelerator_adamw_step_value([1.0], [0.0], [0.0], [1.0], 1, 0.1, -0.5, 'cpu')[1]", [0.05000000074505806]),
        Case("second_moment", "[math.isnan(v.accelerator_adamw_step_value([1.0], [0.0], [s], [0.5], 1, 0.1, 0.0, 'cpu')[0][0]) for s in (-1.0, -1e-30)]",
             [True, False], claim="a negative one makes its parameter NaN unless 0.001 g² lifts its update"),
        Case("backend", "[v.accelerator_adamw_step_value([1.3], [0.2], [0.05], [-3.4], t, 0.1, 0.0, b)[0][0] for t, b in ((2, 'webgpu'), (3, 'cpu'), (3, 'metal'), (3, 'webgpu'))]",
             [1.315180778503418, 1.3130320310592651, 1.3130320310592651, 1.3130322694778442],
             claim="so from step 3 its parameters may differ in the last 32-bit place"),
        *[Case("backend", f"v.accelerator_adamw_step_value([], [], [], [], 0, 0.0, NAN, {b!r})", e, claim="The backend is checked first, before any value")
          for b, e in (("bogus", UNKNOWN_BACKEND), ("cuda", arg('requested compute backend "cuda" is not available in this build; available backends: cpu, metal, webgpu')))],
        *[Case("gradients", f"v.accelerator_adamw_step_value([{p}], [0.0], [0.0], [{g}], 1, 0.1, {wd}, {b!r})", out, claim=claim)
          for b in ("cpu", "metal", "webgpu") for p, g, wd, out, claim in (
              (1.0, 1e19, 0.0, ([0.9000006914138794], [9.999999843067494e+17], [1.0000000409184788e+35]), "the bias-corrected second moment v / (1 − 0.999ᵗ) passes it"),
              (1.0, 1e20, 0.0, ([1.0], [9.999999980506448e+18], [1.0000001201466413e+37]), "the parameter is left as it was"),
              (1.0, 3e38, 0.0, ([1.0], [3.000000106909804e+37], [INF]), "a gradient of 3e38 returns an infinite second moment"),
              (3e38, 1.0, 10.0, ([float("nan")], [INF], [INF]), "a NaN parameter and infinite moments"))],
    ],
    "accelerator_scalar_graph_value": [
        Case("", "v.accelerator_scalar_graph_value([2.0, 3.0, 0.0], [0, 1, 3], [0, 0, 0], [0, 0, 1], 'cpu')", [2.0, 3.0, 6.0]),
        Case("initial_values", "v.accelerator_scalar_graph_value([], [], [], [], 'cpu')",
             arg("scalar graph arrays must be non-empty and have identical lengths")),
        Case("initial_values", "v.accelerator_scalar_graph_value([1e39], [0], [0], [0], 'cpu')", arg("scalar graph leaves must be finite")),
        Case("initial_values", "v.accelerator_scalar_graph_value([1.0, NAN], [0, 11], [0, 0], [0, 0], 'cpu')", [1.0, 1.0]),
        Case("opcodes", "v.accelerator_scalar_graph_value([1.0], [12], [0], [0], 'cpu')", arg("scalar graph contains an unknown opcode")),
        Case("opcodes", "v.accelerator_scalar_graph_value([1.0], [256], [0], [0], 'cpu')", PAST_32_BITS),
        Case("left", "v.accelerator_scalar_graph_value([1.0], [0], [2**32], [0], 'cpu')", PAST_32_BITS),
        Case("initial_values", "v.accelerator_scalar_graph_value([1.0, 1e39], [0, 11], [0, 0], [0, 0], 'cpu')", [1.0, 1.0]),
        Case("opcodes", "v.accelerator_scalar_graph_value([1.0], [0, 0], [0], [0], 'cpu')",
             arg("scalar graph arrays must be non-empty and have identical lengths")),
        Case("opcodes", "v.accelerator_scalar_graph_value([1.0, 0.0], [0, 10], [0, 0], [0, 0], 'cpu')", [1.0, 1.0]),
        Case("left", "v.accelerator_scalar_graph_value([1.0, 0.0], [0, 5], [0, 1], [0, 0], 'cpu')", arg("scalar graph unary dependency must precede its output"),
             claim="every operand index below its node's"),
        Case("right", "v.accelerator_scalar_graph_value([1.0, 0.0], [0, 2], [0, 0], [0, 1], 'cpu')", arg("scalar graph binary dependency must precede its output")),
        Case("right", "v.accelerator_scalar_graph_value([1.0, 0.0], [0, 5], [0, 0], [0, 99], 'cpu')", [1.0, 0.7615941762924194],
             claim="Opcodes 5 to 9 and 11 read only `left`"),
        Case("", "v.accelerator_scalar_graph_value([100.0, 0.0], [0, 6], [0, 0], [0, 0], 'cpu')", [100.0, INF]),
        Case("backend", "v.accelerator_scalar_graph_value([100.0, 0.0], [0, 6], [0, 0], [0, 0], 'webgpu')", [100.0, INF]),
        Case("backend", "v.accelerator_scalar_graph_value([100.0, 0.0], [0, 6], [0, 0], [0, 0])",
             arg("Metal scalar-graph inference produced a non-finite value"), claim='and so the default None ("auto"), refuses a graph'),
        Case("opcodes", "v.accelerator_scalar_graph_value([NAN, 0.0], [0, 12], [0, 0], [0, 0], 'cpu')", arg("scalar graph leaves must be finite"),
             claim="the first faulty node's message wins"),
        Case("opcodes", "v.accelerator_scalar_graph_value([1.0, 0.0], [0, 12], [0, 1], [0, 0], 'cpu')", arg("scalar graph contains an unknown opcode")),
        Case("", "v.accelerator_scalar_graph_value([1.0, -2.0, 0.0], [0, 0, 4], [0, 0, 0], [0, 0, 1], 'cpu')[2]", 999999995904.0),
        Case("left", "v.accelerator_scalar_graph_value([1.0, 0.0], [0, 3], [0, 1], [0, 0], 'cpu')", arg("scalar graph unary dependency must precede its output"),
             claim="for the left operand of any node, a binary one's included"),
    ],
    "accelerator_scalar_graph_train_step_value": [
        Case("", f"v.accelerator_scalar_graph_train_step_value({SQUARE}, [1.0], [0.0], [0.0], 1, 0.1, 0.0, 'cpu')",
             (1.0, [0.9000006914138794], [0.20000000298023224], [0.004000000189989805])),
        Case("", "v.accelerator_scalar_graph_train_step_value([0.0], [12], [0], [0], [0], 0, [1.0], [0.0], [0.0], 1, 0.1, 0.0, 'cpu')",
             arg("scalar graph contains an unknown opcode"), claim="The graph is checked as in `accelerator_scalar_graph_value`"),
        Case("", "v.accelerator_scalar_graph_train_step_value([2.0, 0.0], [0, 3], [0, 0], [0, 0], [0, 0], 1, [1.0], [0.0], [0.0], 1, 0.1, 0.0, 'cpu')",
             (4.0, [1.0], [0.0], [0.0])),
        Case("parameter_ids", "v.accelerator_scalar_graph_train_step_value([0.0, 0.0], [1, 3], [0, 0], [0, 0], [0], 1, [1.0], [0.0], [0.0], 1, 0.1, 0.0, 'cpu')",
             TRAIN),
        Case("parameter_ids", "v.accelerator_scalar_graph_train_step_value([0.0, 0.0], [1, 3], [0, 0], [0, 0], [5, 0], 1, [1.0], [0.0], [0.0], 1, 0.1, 0.0, 'cpu')",
             TRAIN_PARAMETERS),
        Case("loss", "v.accelerator_scalar_graph_train_step_value([0.0, 0.0], [1, 3], [0, 0], [0, 0], [0, 0], 2, [1.0], [0.0], [0.0], 1, 0.1, 0.0, 'cpu')",
             TRAIN),
        Case("parameters", f"v.accelerator_scalar_graph_train_step_value({SQUARE}, [], [], [], 1, 0.1, 0.0, 'cpu')", TRAIN),
        Case("parameters", f"v.accelerator_scalar_graph_train_step_value({SQUARE}, [NAN], [0.0], [0.0], 1, 0.1, 0.0, 'cpu')", TRAIN_PARAMETERS),
        Case("parameters", f"v.accelerator_scalar_graph_train_step_value({SQUARE}, [1e39], [0.0], [0.0], 1, 0.1, 0.0, 'cpu')", TRAIN_PARAMETERS),
        Case("first_moment", f"v.accelerator_scalar_graph_train_step_value({SQUARE}, [1.0], [1e39], [0.0], 1, 0.1, 0.0, 'cpu')", TRAIN_PARAMETERS),
        Case("second_moment", f"v.accelerator_scalar_graph_train_step_value({SQUARE}, [1.0], [0.0], [1e39], 1, 0.1, 0.0, 'cpu')", TRAIN_PARAMETERS),
        Case("learning_rate", f"v.accelerator_scalar_graph_train_step_value({SQUARE}, [1.0], [0.0], [0.0], 1, 1e39, 0.0, 'cpu')", TRAIN),
        Case("weight_decay", f"v.accelerator_scalar_graph_train_step_value({SQUARE}, [1.0], [0.0], [0.0], 1, 0.1, 1e39, 'cpu')", TRAIN),
        Case("parameter_ids", "v.accelerator_scalar_graph_train_step_value([0.0, 0.0], [1, 3], [0, 0], [0, 0], [2**32, 0], 1, [1.0], [0.0], [0.0], 1, 0.1, 0.0, 'cpu')",
             PAST_32_BITS),
        Case("initial_values", "v.accelerator_scalar_graph_train_step_value([1e39, 0.0], [0, 3], [0, 0], [0, 0], [0, 0], 1, [1.0], [0.0], [0.0], 1, 0.1, 0.0, 'cpu')",
             arg("scalar graph leaves must be finite")),
        Case("parameters", f"len(v.accelerator_scalar_graph_train_step_value({SQUARE}, [1.0, 5.0], [0.0, 0.0], [0.0, 0.0], 1, 0.1, 0.0, 'cpu')[1])", 2),
        Case("first_moment", f"v.accelerator_scalar_graph_train_step_value({SQUARE}, [1.0], [0.0, 0.0], [0.0], 1, 0.1, 0.0, 'cpu')", TRAIN),
        Case("second_moment", f"math.isnan(v.accelerator_scalar_graph_train_step_value({SQUARE}, [1.0], [0.0], [-1.0], 1, 0.1, 0.0, 'cpu')[1][0])", True),
        Case("second_moment", f"v.accelerator_scalar_graph_train_step_value({SQUARE}, [1.0], [0.0], [-1.0], 1, 0.1, 0.0, 'metal')",
             arg("Metal scalar-graph optimizer produced non-finite state")),
        Case("step", f"v.accelerator_scalar_graph_train_step_value({SQUARE}, [1.0], [0.0], [0.0], 0, 0.1, 0.0, 'cpu')", TRAIN),
        Case("step", f"v.accelerator_scalar_graph_train_step_value({SQUARE}, [1.0], [0.0], [0.0], 2147483648, 0.1, 0.0, 'cpu')", TRAIN),
        Case("step", f"v.accelerator_scalar_graph_train_step_value({SQUARE}, [1.0], [0.0], [0.0], 2147483647, 0.1, 0.0, 'cpu')[0]", 1.0),
        Case("learning_rate", f"v.accelerator_scalar_graph_train_step_value({SQUARE}, [1.0], [0.0], [0.0], 1, 0.0, 0.0, 'cpu')", TRAIN),
        Case("learning_rate", f"v.accelerator_scalar_graph_train_step_value({SQUARE}, [1.0], [0.0], [0.0], 1, 0.5, 0.0, 'cpu')[0]", 1.0),
        Case("weight_decay", f"v.accelerator_scalar_graph_train_step_value({SQUARE}, [1.0], [0.0], [0.0], 1, 0.1, NAN, 'cpu')", TRAIN),
        Case("second_moment", f"math.isnan(v.accelerator_scalar_graph_train_step_value({SQUARE}, [1.0], [0.0], [-1.0], 1, 0.1, 0.0, 'webgpu')[1][0])", True,
             claim='a negative one makes its parameter NaN on "cpu" and "webgpu"'),
        # exp(100) overflows 32 bits: the loss and its gradient are infinite.
        *[Case("backend", f"v.accelerator_scalar_graph_train_step_value([0.0, 0.0], [1, 6], [0, 0], [0, 0], [0, 0], 1, [100.0], [0.0], [0.0], 1, 0.1, 0.0, {b!r})",
               expected, claim='a step whose updated parameters or moments are not finite')
          for b, expected in (("cpu", (INF, [float("nan")], [INF], [INF])), ("webgpu", (INF, [float("nan")], [INF], [INF])),
                              ("metal", arg("Metal scalar-graph optimizer produced non-finite state")), (None, arg("Metal scalar-graph optimizer produced non-finite state")))],
        Case("backend", "[v.accelerator_scalar_graph_train_step_value([0.0, -3.0, 0.0, 0.0], [1, 0, 2, 3], [0, 0, 0, 2], [0, 0, 1, 2], [0, 0, 0, 0], 3, "
                        "[1.3], [0.2], [0.05], t, 0.1, 0.0, b)[1][0] for t, b in ((2, 'metal'), (3, 'cpu'), (3, 'metal'), (3, 'webgpu'))]",
             [1.315180778503418, 1.3130320310592651, 1.3130322694778442, 1.3130322694778442],
             claim="so from step 3 a parameter may differ in the last 32-bit place"),
        *[Case("backend", f"v.accelerator_scalar_graph_train_step_value({SQUARE}, [{p}], [0.0], [0.0], 1, 0.1, 0.0, {b!r})[3]", [second], claim=claim)
          for p, b, second, claim in ((1e10, "cpu", 4.0000002808243814e+17, "at any step the second moment"), (1e10, "webgpu", 3.999999937226998e+17, "at any step the second moment"),
                                      (1e20, "cpu", INF, "makes the CPU's second moment infinite"), (1e20, "metal", 4.000000480586565e+37, "where the devices' stays finite"))],
        *[Case("parameters", f"v.accelerator_scalar_graph_train_step_value([2.0, 0.0], [0, 3], [0, 0], [0, 0], [0, 0], 1, [1.0], [{m}], [{m}], 1, 0.1, {wd}, {b!r})[1]",
               [p], claim="the step moves the parameters only through their moments and the weight decay")
          for m, wd, b, p in ((0.0, 0.0, "cpu", 1.0), (1.0, 0.0, "cpu", 0.9715254306793213), (1.0, 0.0, "metal", 0.9715254306793213),
                              (0.0, 0.5, "cpu", 0.949999988079071), (0.0, 0.5, "metal", 0.9000006914138794),
                              (1.0, 0.5, "cpu", 0.9215254783630371), (1.0, 0.5, "webgpu", 0.9699472784996033))],
        *[Case("backend", f"v.accelerator_scalar_graph_train_step_value([], [], [], [], [], 0, [], [], [], 0, 0.0, NAN, {b!r})", e, claim="The backend is checked first, before any value")
          for b, e in (("bogus", UNKNOWN_BACKEND), ("cuda", arg('requested compute backend "cuda" is not available in this build; available backends: cpu, metal, webgpu')))],
    ],
    "accelerator_train_tanh_mlp_value": [
        Case("", "len(v.accelerator_train_tanh_mlp_value([[1.0]], [1.0], 1, 1, 0.1, [0.0] * 4, 'cpu'))", 4),
        Case("inputs", "v.accelerator_train_tanh_mlp_value([], [], 1, 1, 0.1, [0.0] * 4, 'cpu')",
             arg("tanh-MLP training inputs and targets must be non-empty and aligned")),
        Case("inputs", "v.accelerator_train_tanh_mlp_value([[]], [1.0], 1, 1, 0.1, [0.0] * 2, 'cpu')", MLP_POSITIVE),
        Case("inputs", "len(v.accelerator_train_tanh_mlp_value([[1.0], [2.0]], [1.0, 0.5], 1, 1, 0.1, [0.0] * 4, 'cpu'))", 4),
        Case("inputs", "v.accelerator_train_tanh_mlp_value([[1.0], [1.0, 2.0]], [1.0, 1.0], 1, 1, 0.1, [0.0] * 4, 'cpu')",
             arg("tanh-MLP training inputs and targets must be finite and rectangular")),
        Case("targets", "v.accelerator_train_tanh_mlp_value([[1.0]], [1.0, 2.0], 1, 1, 0.1, [0.0] * 4, 'cpu')",
             arg("tanh-MLP training inputs and targets must be non-empty and aligned")),
        Case("targets", "v.accelerator_train_tanh_mlp_value([[1.0]], [NAN], 1, 1, 0.1, [0.0] * 4, 'cpu')",
             arg("tanh-MLP training inputs and targets must be finite and rectangular")),
        Case("inputs", "v.accelerator_train_tanh_mlp_value([[1e39]], [1.0], 1, 1, 0.1, [0.0] * 4, 'cpu')",
             arg("tanh-MLP training inputs and targets must be finite and rectangular")),
        Case("targets", "v.accelerator_train_tanh_mlp_value([[1.0]], [1e39], 1, 1, 0.1, [0.0] * 4, 'cpu')",
             arg("tanh-MLP training inputs and targets must be finite and rectangular")),
        Case("learning_rate", "v.accelerator_train_tanh_mlp_value([[1.0]], [1.0], 1, 1, 1e39, [0.0] * 4, 'cpu')", MLP_POSITIVE),
        Case("parameters", "v.accelerator_train_tanh_mlp_value([[1.0]], [1.0], 1, 1, 0.1, [1e39] + [0.0] * 3, 'cpu')",
             arg("tanh-MLP parameter vector has an invalid shape or non-finite value")),
        Case("hidden_size", "v.accelerator_train_tanh_mlp_value([[1.0]], [1.0], 0, 1, 0.1, [], 'cpu')", MLP_POSITIVE),
        Case("hidden_size", "len(v.accelerator_train_tanh_mlp_value([[1.0, 2.0]], [1.0], 2, 1, 0.1, [0.0] * 9, 'cpu'))", 9),
        Case("epochs", "v.accelerator_train_tanh_mlp_value([[1.0]], [1.0], 1, 0, 0.1, [0.0] * 4, 'cpu')", MLP_POSITIVE),
        Case("epochs", "len(v.accelerator_train_tanh_mlp_value([[1.0]], [1.0], 1, 3, 0.1, [0.0] * 4, 'cpu'))", 4),
        Case("learning_rate", "v.accelerator_train_tanh_mlp_value([[1.0]], [1.0], 1, 1, INF, [0.0] * 4, 'cpu')", MLP_POSITIVE),
        Case("learning_rate", "v.accelerator_train_tanh_mlp_value([[1.0]], [1.0], 1, 1, 0.0, [0.0] * 4, 'cpu')", MLP_POSITIVE),
        Case("learning_rate", "all(math.isnan(p) for p in v.accelerator_train_tanh_mlp_value([[100.0]], [1e6], 2, 50, 10.0, [0.1] * 7, 'cpu'))",
             True, claim="A learning rate too large for the data diverges without a refusal"),
        Case("learning_rate", "v.accelerator_train_tanh_mlp_value([[1.0], [2.0]], [1.0, -1.0], 1, 20, 1.0, [0.5, 0.0, 0.5, 0.0], 'cpu')[2:]",
             [1.2493220112058286e18, -1.2493220112058286e18], claim="or huge and finite"),
        Case("parameters", "v.accelerator_train_tanh_mlp_value([[1.0]], [1.0], 1, 1, 0.1, [0.0] * 3, 'cpu')",
             arg("tanh-MLP parameter vector has an invalid shape or non-finite value")),
        Case("parameters", "v.accelerator_train_tanh_mlp_value([[1.0]], [1.0], 1, 1, 0.1, [NAN] + [0.0] * 3, 'cpu')",
             arg("tanh-MLP parameter vector has an invalid shape or non-finite value")),
        Case("epochs", "v.accelerator_train_tanh_mlp_value([[0.0], [1.0]], [0.0, 1.0], 2, 2**32, 0.1, [0.1, -0.1, 0.0, 0.0, 0.5, 0.5, 0.0], None)",
             Raises(ValueError, "invalid argument: tanh-MLP epochs 4294967296 exceed the GPU kernel's limit of 4294967295")),
        Case("epochs", "v.accelerator_train_tanh_mlp_value([[0.0], [1.0]], [0.0, 1.0], 2, 2**32, 0.1, [0.0] * 6, 'metal')",
             arg("tanh-MLP parameter vector has an invalid shape or non-finite value"), claim="checked after every refusal below"),
    ],
    "accelerator_pairwise_squared_distances_value": [
        Case("", "v.accelerator_pairwise_squared_distances_value([[0.0, 0.0], [1.0, 1.0]], [[3.0, 4.0], [1.0, 1.0]], 'cpu')", [[25.0, 2.0], [13.0, 0.0]],
             claim="between every left and right row"),
        Case("left", "v.accelerator_pairwise_squared_distances_value([], [[1.0]], 'cpu')", []),
        Case("left", "v.accelerator_pairwise_squared_distances_value([[NAN]], [], 'cpu')", [[]],
             claim="checked only when both sides have rows"),
        Case("right", "v.accelerator_pairwise_squared_distances_value([], [[1.0], [1.0, 2.0]], 'cpu')", [],
             claim="checked only when both sides have rows"),
        Case("left", "v.accelerator_pairwise_squared_distances_value([[1e39]], [[1.0]], 'cpu')", PAIRWISE),
        Case("left", "v.accelerator_pairwise_squared_distances_value([[]], [[]], 'cpu')", PAIRWISE),
        Case("right", "v.accelerator_pairwise_squared_distances_value([[1.0]], [], 'cpu')", [[]]),
        Case("right", "v.accelerator_pairwise_squared_distances_value([[1.0]], [[1.0, 2.0]], 'cpu')", PAIRWISE),
        Case("right", "v.accelerator_pairwise_squared_distances_value([[1.0]], [[1e39]], 'cpu')", PAIRWISE),
        Case("right", "v.accelerator_pairwise_squared_distances_value([[0.0]], [[1.0], [3e38]], 'cpu')", DENSE),
        Case("", "v.accelerator_pairwise_squared_distances_value([[2e19]], [[0.0]], 'cpu')", [[INF]]),
        Case("", "math.isnan(v.accelerator_pairwise_squared_distances_value([[3e38]], [[1.0]], 'cpu')[0][0])", True,
             claim="so that an overflow never reads as coincidence"),
        Case("", "v.accelerator_pairwise_squared_distances_value([[1e8]], [[1e8 + 64]], 'cpu')", [[0.0]]),
        # A left squared norm past the range beside a near right row: its distance, not an overflow.
        *[Case("left", f"v.accelerator_pairwise_squared_distances_value({l}, {r}, {b!r})", expected,
               claim="however near the points, the square is summed in 64 bits")
          for b in ("cpu", "metal") for l, r, expected in (
              ("[[2e19]]", "[[1e19]]", [[9.999999680285692e37]]), ("[[1.8447e19]]", "[[9.2e18]]", [[8.550698805526679e37]]),
              ("[[1.5e19, 1.5e19]]", "[[1.3e19, 1.3e19]]", [[8.000005397950231e36]]), ("[[1.8e19]]", "[[-1.7e19]]", [[INF]]))],
    ],
    "accelerator_workload_decision_value": [
        Case("", "r = json.loads(v.accelerator_workload_decision_value('metal', 'dense', 4, 5))\nr['executed'], r['accelerated']", ("cpu", False)),
        Case("backend", "json.loads(v.accelerator_workload_decision_value(None, 'dense', 10, 5))['selected']", "metal"),
        Case("backend", "v.accelerator_workload_decision_value('cuda', 'dense', 10, 5)", MISSING_BACKEND),
        Case("operation", "v.accelerator_workload_decision_value('cpu', 'Dense', 10, 5)",
             Raises(ValueError, 'unknown accelerator operation "Dense"; expected one of …')),
        Case("workload_size", "json.loads(v.accelerator_workload_decision_value('metal', 'dense', 2**64 - 1, 5))['workload_size']", 2**64 - 1),
        Case("workload_size", "v.accelerator_workload_decision_value('metal', 'dense', -1, 5)", NEGATIVE),
        Case("minimum_accelerated_size", "r = json.loads(v.accelerator_workload_decision_value('metal', 'dense', 5, 5))\nr['executed'], r['accelerated']",
             ("metal", True)),

        Case("backend", "v.accelerator_workload_decision_value('gpu', 'dense', 10, 5)",
             Raises(ValueError, 'invalid argument: unknown compute backend "gpu"; expected auto, cpu, cuda, directml, rocm (or hip), metal, or webgpu')),
    ] + [
        Case("operation", f"v.accelerator_workload_decision_value({backend!r}, 'Dense', 10, 5)",
             Raises(ValueError, 'unknown accelerator operation "Dense"; expected one of …'), claim="`operation` is checked before `backend`")
        for backend in ("cuda", "gpu")
    ] + [
        Case("minimum_accelerated_size", "v.accelerator_workload_decision_value('metal', 'dense', 5, -1)", NEGATIVE),
        Case("minimum_accelerated_size", "json.loads(v.accelerator_workload_decision_value('metal', 'dense', 2**64 - 1, 2**64 - 1))['accelerated']", True),
        # On the CPU nothing is accelerated and nothing is a fallback, whatever the sizes.
        Case("backend", "r = json.loads(v.accelerator_workload_decision_value('cpu', 'dense', 50, 10))\nr['accelerated'], r['fallback_reason']",
             (False, None), claim='also when "cpu" is selected, where "accelerated" is false whatever the sizes'),
    ],
}

def _bad_matrix(rows):
    widths = {len(row) for row in rows}
    return 0 in widths or len(widths) > 1 or any(not abs(x) <= 3.4028234663852886e38 for row in rows for x in row)


def _valid_offsets(indptr, entries):
    return len(indptr) >= 2 and indptr[0] == 0 and indptr[-1] == entries and all(a <= b for a, b in zip(indptr, indptr[1:]))


BAD_MATRICES = st.lists(st.lists(DOUBLES, max_size=3), min_size=1, max_size=3).filter(_bad_matrix)
OFFSETS = st.lists(st.one_of(INTEGERS, st.integers(0, 3)), max_size=4)

# Claims tried over generated values where the reading of the reference cannot make them.
GENERATED = {
    "accelerator_pairwise_squared_distances_value": [
        Generated("right", "v.accelerator_pairwise_squared_distances_value([], X, 'cpu')", BAD_MATRICES, lambda x, o: o.value == [],
                  claim="the rows are checked only when both sides have rows", examples=([[]], [[1e39]], [[1.0], [1.0, 2.0]])),
        Generated("left", "v.accelerator_pairwise_squared_distances_value(X, [], 'cpu')", BAD_MATRICES,
                  lambda x, o: o.value == [[]] * len(x), claim="[] gives one empty row per left row",
                  examples=([[]], [[1e39]], [[1.0], [1.0, 2.0]])),
    ],
    "accelerator_csr_row_softmax_value": [
        Generated("indptr", "v.accelerator_csr_row_softmax_value(X, [1.0, 2.0], 'cpu')", OFFSETS,
                  lambda x, o: o.error is None if _valid_offsets(x, 2) else ROWS.matches(o.error) or isinstance(o.error, OverflowError),
                  claim="Every refusal of the values (the offsets above, no row, a non-finite logit)", examples=([0], [2, 0], [0, 3, 2])),
    ],
    "accelerator_csr_diffusion_value": [
        Generated("indptr", "v.accelerator_csr_diffusion_value(X, [1, 0], [2.0, 0.5], [1.0, 3.0], 1, 'cpu')", OFFSETS,
                  lambda x, o: o.error is None if _valid_offsets(x, 2) and len(x) == 3 else CSR.matches(o.error)
                  or isinstance(o.error, OverflowError),
                  claim='Every refusal of the arrays and `channels` is ValueError',
                  examples=([0], [0, 2, 1], [1, 2, 2])),
    ],
    "accelerator_graph_smooth_value": [
        Generated("indptr", "v.accelerator_graph_smooth_value(X, [1, 0], [1.0, 1.0], [0.0, 4.0], 0.5, 1, 'cpu')", OFFSETS,
                  TAKEN_OR_QUOTED, claim="CSR row offsets", examples=([0], [0, 2, 1], [1, 2, 2], [0, 1, 5], [0, 3, 2], [0, 2**32, 2])),
    ],
}

# Rows of both sides, so the generated values of either side are read.
CLAIMS["accelerator_pairwise_squared_distances_value"] += [
    Case("left", "v.accelerator_pairwise_squared_distances_value([[1.0, 2.0]], [[1.0, 0.0]], 'cpu')", [[4.0]]),
    Case("right", "v.accelerator_pairwise_squared_distances_value([[1.0, 2.0]], [[1.0, 0.0]], 'cpu')", [[4.0]]),
]

# A backend this build lacks is reported by its own name, an unknown text in lower case.
for _entry, _call in (("accelerator_dispatch_report_value", "v.accelerator_dispatch_report_value({}, 8)"),
                      ("accelerator_workload_decision_value", "v.accelerator_workload_decision_value({}, 'dense', 10, 5)")):
    CLAIMS[_entry] += [Case("backend", _call.format(repr(given)), arg(f'requested compute backend "{named}" is not available in this build; '
                                                                     'available backends: cpu, metal, webgpu'),
                            claim='the backend\'s own name in lower case and double quotes: "HIP" gives "rocm", "dml" "directml"')
                       for given, named in (("HIP", "rocm"), ("dml", "directml"))]
CLAIMS["accelerator_workload_decision_value"] += [
    Case("backend", "v.accelerator_workload_decision_value('GPU', 'dense', 10, 5)",
         arg('unknown compute backend "gpu"; expected auto, cpu, cuda, directml, rocm (or hip), metal, or webgpu'),
         claim='the text in lower case: "GPU" gives "gpu"'),
]


def _opcode_read(x, outcome):
    # One node reading itself: a leaf (0, 1) is taken, an operation refused for its operand, an
    # opcode above 11 refused as unknown, and one past 8 bits (or negative) as it converts.
    if 0 <= x <= 1:
        return outcome.value == [1.0]
    if 2 <= x <= 11:
        return str(outcome.error) == "invalid argument: scalar graph unary dependency must precede its output"
    if 12 <= x <= 255:
        return str(outcome.error) == "invalid argument: scalar graph contains an unknown opcode"
    return isinstance(outcome.error, OverflowError)


GENERATED["accelerator_scalar_graph_value"] = [
    Generated("opcodes", "v.accelerator_scalar_graph_value([1.0], [X], [0], [0], 'cpu')", st.one_of(INTEGERS, st.integers(0, 300)),
              _opcode_read, claim="an opcode above 11 is refused", examples=(11, 12, 255, 256, 2**64 - 1, -1)),
]

# The kernels resolve their backend before any value.
for _entry, _call in (("accelerator_scalar_graph_value", "v.accelerator_scalar_graph_value([], [], [], [], {})"),
                      ("accelerator_train_tanh_mlp_value", "v.accelerator_train_tanh_mlp_value([], [], 0, 0, 0.0, [], {})"),
                      ("accelerator_pairwise_squared_distances_value", "v.accelerator_pairwise_squared_distances_value([[1.0]], [[1.0, 2.0]], {})")):
    CLAIMS[_entry] += [Case("backend", _call.format(repr(b)), e, claim="checked first, before any value")
                       for b, e in (("bogus", UNKNOWN_BACKEND),
                                    ("cuda", arg('requested compute backend "cuda" is not available in this build; available backends: cpu, metal, webgpu')))]
# An unknown backend is named in lower case, whatever case it was given in.
for _entry, _call in (("accelerator_dense_layer_value", "v.accelerator_dense_layer_value([], [], [], {})"),
                      ("accelerator_csr_diffusion_backward_value", "v.accelerator_csr_diffusion_backward_value([], [], [], [], [], 1, {})"),
                      ("accelerator_csr_row_softmax_value", "v.accelerator_csr_row_softmax_value([0, 2], [NAN, 1.0, 2.0], {})"),
                      ("accelerator_csr_row_softmax_backward_value", "v.accelerator_csr_row_softmax_backward_value([], [], [], {})"),
                      ("accelerator_scalar_graph_value", "v.accelerator_scalar_graph_value([], [], [], [], {})"),
                      ("accelerator_train_tanh_mlp_value", "v.accelerator_train_tanh_mlp_value([], [], 0, 0, 0.0, [], {})"),
                      ("accelerator_pairwise_squared_distances_value", "v.accelerator_pairwise_squared_distances_value([[1.0]], [[1.0, 2.0]], {})")):
    CLAIMS[_entry].append(Case("backend", _call.format(repr("Bogus")), UNKNOWN_BACKEND, claim="the name in lower case and double quotes"))
CLAIMS["accelerator_pairwise_squared_distances_value"].append(
    Case("", "from capped_child import capped_outcomes\n"
         "capped_outcomes(\"calls = {'kernel': lambda: v.accelerator_pairwise_squared_distances_value([[1.0]] * 100000, [[1.0]] * 100000, 'cpu'), "
         "'python': lambda: v.accelerator_pairwise_squared_distances_value([[1.0, 2.0]] * 20000, [[1.0]] * 20000, 'cpu')}\\n\", 120)",
         {"kernel": "ValueError: invalid argument: dense layer result of 100000 rows times 100000 outputs is too large",
          "python": "ValueError: invalid argument: dense layer result of 20000 rows times 20000 outputs is too large"},
         claim='"invalid argument: dense layer result of 20000 rows times 20000 outputs is too large"'))
CLAIMS["accelerator_pairwise_squared_distances_value"].append(
    Case("", "[v.accelerator_pairwise_squared_distances_value([[1.8e19]], [[r]], b)[0][0] for r in (1.7e19, -1.7e19) for b in ('cpu', 'metal')]",
         [1.0000006747437789e36] * 2 + [INF] * 2, claim="the square is summed in 64 bits from the two rows' 32-bit values and rounded"))

# The scalar-graph entries quote each message as the call gives it, prefix and all.
_SCALAR_GRAPH = "v.accelerator_scalar_graph_value({}, 'cpu')"
_TRAIN_STEP = "v.accelerator_scalar_graph_train_step_value({}, 'cpu')"
for _entry, _call, _argument, _args, _message in (
        ("accelerator_scalar_graph_value", _SCALAR_GRAPH, "initial_values", "[1.0], [0, 0], [0], [0]",
         "scalar graph arrays must be non-empty and have identical lengths"),
        ("accelerator_scalar_graph_value", _SCALAR_GRAPH, "opcodes", "[1.0], [12], [0], [0]", "scalar graph contains an unknown opcode"),
        ("accelerator_scalar_graph_value", _SCALAR_GRAPH, "left", "[1.0, 0.0], [0, 5], [0, 1], [0, 0]",
         "scalar graph unary dependency must precede its output"),
        ("accelerator_scalar_graph_value", _SCALAR_GRAPH, "right", "[1.0, 0.0], [0, 2], [0, 0], [0, 1]",
         "scalar graph binary dependency must precede its output"),
        ("accelerator_scalar_graph_value", _SCALAR_GRAPH, "initial_values", "[1e39], [0], [0], [0]", "scalar graph leaves must be finite"),
        ("accelerator_scalar_graph_train_step_value", _TRAIN_STEP, "initial_values",
         "[1e39, 0.0], [0, 3], [0, 0], [0, 0], [0, 0], 1, [1.0], [0.0], [0.0], 1, 0.1, 0.0", "scalar graph leaves must be finite"),
        ("accelerator_scalar_graph_train_step_value", _TRAIN_STEP, "opcodes",
         "[0.0], [12], [0], [0], [0], 0, [1.0], [0.0], [0.0], 1, 0.1, 0.0", "scalar graph contains an unknown opcode"),
        ("accelerator_scalar_graph_train_step_value", _TRAIN_STEP, "loss",
         f"{SQUARE[:-1]}2, [1.0], [0.0], [0.0], 1, 0.1, 0.0", "scalar-graph training state or optimizer configuration is invalid"),
        ("accelerator_scalar_graph_train_step_value", _TRAIN_STEP, "parameters",
         f"{SQUARE}, [NAN], [0.0], [0.0], 1, 0.1, 0.0", "scalar-graph training parameters must be finite and correctly indexed"),
        ("accelerator_scalar_graph_train_step_value", "v.accelerator_scalar_graph_train_step_value({}, 'metal')", "second_moment",
         f"{SQUARE}, [1.0], [0.0], [-1.0], 1, 0.1, 0.0", "Metal scalar-graph optimizer produced non-finite state")):
    CLAIMS[_entry].append(Case(_argument, _call.format(_args), arg(_message), claim=f'"invalid argument: {_message}"'))
