"""The backend report and kernel functions from Python: signatures, the capability, dispatch and
workload texts, the conversion-then-resolution-then-kernel order with each kernel's messages, the
32-bit rounding of the copies and the inputs left unchanged."""

import json
import math

import pytest

import velquarion as v

SIGNATURES = {
    "accelerator_capabilities_value": "()",
    "deep_available_backends_value": "()",
    "graph_st_available_backends_value": "()",
    "accelerator_dispatch_report_value": "(backend=None, len=4096)",
    "deep_backend_dispatch_report_value": "(backend=None, len=4096)",
    "accelerator_workload_decision_value": "(backend, operation, workload_size, minimum_accelerated_size)",
    "accelerator_dense_layer_value": "(features, weights, biases, backend=None)",
    "accelerator_affine_scores_value": "(features, means, weights, intercepts, backend=None)",
    "accelerator_pair_sigmoid_scores_value": "(embeddings, pairs, backend=None)",
    "accelerator_pairwise_squared_distances_value": "(left, right, backend=None)",
    "accelerator_layer_norm_value": "(values, gamma, beta, rows, width, backend=None)",
    "accelerator_csr_diffusion_value": "(indptr, indices, weights, values, channels, backend=None)",
    "accelerator_csr_diffusion_backward_value": "(indptr, indices, weights, values, output_grad, channels, backend=None)",
    "accelerator_csr_row_softmax_value": "(indptr, logits, backend=None)",
    "accelerator_csr_row_softmax_backward_value": "(indptr, weights, output_grad, backend=None)",
    "accelerator_graph_smooth_value": "(indptr, indices, weights, values, smoothing, iterations, backend=None)",
    "accelerator_adamw_step_value": "(parameters, first_moment, second_moment, gradients, step, learning_rate, "
    "weight_decay, backend=None)",
    "accelerator_scalar_graph_value": "(initial_values, opcodes, left, right, backend=None)",
    "accelerator_scalar_graph_train_step_value": "(initial_values, opcodes, left, right, parameter_ids, loss, "
    "parameters, first_moment, second_moment, step, learning_rate, weight_decay, backend=None)",
    "accelerator_train_tanh_mlp_value": "(inputs, targets, hidden_size, epochs, learning_rate, parameters, backend=None)",
}

OPERATIONS = ["vector_dispatch", "affine", "dense", "pair_scoring", "pairwise_distance", "csr_diffusion",
              "csr_diffusion_backward", "csr_row_softmax", "csr_row_softmax_backward", "adamw", "layer_norm",
              "scalar_graph", "scalar_graph_training", "tanh_mlp_training"]


def test_signatures_and_documentation():
    for name, signature in SIGNATURES.items():
        function = getattr(v, name)
        assert function.__text_signature__ == signature, name
        assert function.__doc__ is None, name


def test_capabilities_and_available_lists():
    report = json.loads(v.accelerator_capabilities_value())
    assert list(report) == ["backends"]
    available = v.deep_available_backends_value()
    assert available == v.graph_st_available_backends_value()
    assert available[:2] == ["cpu", "metal"]
    assert [b["backend"] for b in report["backends"]] == ["cpu", "cuda", "rocm", "metal", "directml", "webgpu"]
    for entry in report["backends"]:
        assert list(entry) == ["available", "backend", "operations"]
        assert entry["operations"] == OPERATIONS
        assert entry["available"] == (entry["backend"] in available)
    assert v.accelerator_capabilities_value().count(" ") == 0


def test_dispatch_report_and_workload_decision():
    for report_function in (v.accelerator_dispatch_report_value, v.deep_backend_dispatch_report_value):
        cpu = json.loads(report_function("cpu", 0))
        assert list(cpu) == ["requested", "selected", "operation", "len", "checksum", "expected_checksum",
                             "elapsed_ms", "accelerated"]
        assert (cpu["len"], cpu["operation"], cpu["accelerated"], cpu["checksum"], cpu["expected_checksum"]) == (
            1, "vector_add_f32", False, 0.0, 0.0)
        auto = json.loads(report_function())
        assert (auto["requested"], auto["selected"], auto["len"], auto["accelerated"]) == ("auto", "metal", 4096, True)
        assert auto["checksum"] == auto["expected_checksum"] == 4096 * 4095
        with pytest.raises(TypeError, match="argument 'len'"):
            report_function(len=None)
        with pytest.raises(ValueError, match=r"^invalid argument: requested compute backend \"cuda\" is not available"):
            report_function("cuda")

    decide = v.accelerator_workload_decision_value
    cases = [
        (("cpu", "dense", 10, 1), ("cpu", "cpu", False, None)),
        (("metal", "affine", 16, 16), ("metal", "metal", True, None)),
        ((None, "adamw", 15, 16), ("metal", "cpu", False, "workload size 15 is below the accelerated dispatch threshold 16")),
    ]
    for args, (selected, executed, accelerated, reason) in cases:
        decision = json.loads(decide(*args))
        assert list(decision) == ["requested", "selected", "executed", "operation", "workload_size",
                                  "minimum_accelerated_size", "accelerated", "fallback_reason"]
        assert (decision["selected"], decision["executed"], decision["accelerated"], decision["fallback_reason"]) == (
            selected, executed, accelerated, reason), args
        assert decision["operation"] == args[1]
    # The operation is matched exactly, before any backend is resolved.
    with pytest.raises(ValueError) as error:
        decide("nonsense", "Dense", 1, 1)
    assert str(error.value) == 'unknown accelerator operation "Dense"; expected one of ' + ", ".join(OPERATIONS)
    with pytest.raises(OverflowError):
        decide(None, "Dense", -1, 1)
    with pytest.raises(ValueError, match="^invalid argument: unknown compute backend"):
        decide("nonsense", "dense", 1, 1)


def test_kernel_results_and_rounding():
    assert v.accelerator_dense_layer_value([[0.1]], [1.0], [0.0], "cpu") == [[0.10000000149011612]]
    assert v.accelerator_dense_layer_value([[1, 2]], [1, 0, 0, 1], [0.5, 0.25]) == [[1.5, 2.25]]
    assert v.accelerator_affine_scores_value([[0.1, 2.0]], [0.0, 1.0], [1.0, 2.0], [0.5], "cpu") == [0.1 + 2.0 + 0.5]
    # Only the CPU scores affinely in 64 bits; the devices, and so the default "auto", round to 32.
    for backend in ("metal", "webgpu", None):
        assert v.accelerator_affine_scores_value([[0.1], [1e39]], [0.0], [1.0], [0.0, 0.0], backend) == [
            0.10000000149011612, math.inf]
    assert v.accelerator_pair_sigmoid_scores_value([[1.0], [2.0, 3.0]], [], "cpu") == []
    assert v.accelerator_pair_sigmoid_scores_value([[0.0], [1.0]], [(0, 1)], "cpu") == [0.5]
    # The largest 32-bit float passes; without pairs nothing is checked.
    assert v.accelerator_pair_sigmoid_scores_value([[3.4028234663852886e38], [-0.0]], [(0, 0), (1, 1)], "cpu") == [1.0, 0.5]
    assert v.accelerator_pair_sigmoid_scores_value([[1e39]], [], "cpu") == []
    assert v.accelerator_pairwise_squared_distances_value([[0.0, 0.0], [1.0, 1.0]], [], "cpu") == [[], []]
    assert v.accelerator_pairwise_squared_distances_value([], [[1.0]], "cpu") == []
    # An empty side leaves the other unread, ragged or not finite.
    assert v.accelerator_pairwise_squared_distances_value([], [[1.0], [1.0, 2.0]], "cpu") == []
    assert v.accelerator_pairwise_squared_distances_value([[float("nan")], []], [], "cpu") == [[], []]
    assert v.accelerator_pairwise_squared_distances_value([[0.0, 0.0]], [[3.0, 4.0]], "cpu") == [[25.0]]
    far = v.accelerator_pairwise_squared_distances_value([[2e19], [3e38]], [[0.0], [1.0]], "cpu")
    assert far[0] == [math.inf, math.inf] and far[1][0] == math.inf and math.isnan(far[1][1])
    assert len(v.accelerator_layer_norm_value([1, 2, 3, 4], [1, 1], [0, 0], 2, 2, "cpu")) == 4
    assert v.accelerator_csr_diffusion_value([0, 1], [0], [2.0], [], 1, "cpu") == []
    assert v.accelerator_csr_row_softmax_value([0, 0], [], "cpu") == []
    assert v.accelerator_csr_diffusion_value([0, 0], [], [], [1.0, 2.0], 2, "cpu") == [0.0, 0.0]
    assert v.accelerator_csr_diffusion_value([0, 1, 2], [1, 0], [2.0, 0.5], [1.0, 3.0], 1, "cpu") == [6.0, 0.5]
    value_grad, weight_grad = v.accelerator_csr_diffusion_backward_value([0, 1, 2], [1, 0], [2.0, 0.5], [1.0, 3.0],
                                                                         [1.0, 1.0], 1, "cpu")
    assert len(value_grad) == 2 and len(weight_grad) == 2
    assert v.accelerator_csr_row_softmax_value([0, 1, 1], [3.0], "cpu") == [1.0]
    assert len(v.accelerator_csr_row_softmax_backward_value([0, 2], [0.5, 0.5], [1.0, 0.0], "cpu")) == 2
    assert v.accelerator_scalar_graph_value([0.1], [0], [0], [0], "cpu") == [0.10000000149011612]
    # Division by max(right, 1e-12); a unary node's right id is not read.
    assert v.accelerator_scalar_graph_value([1.0, -3.0, 0.0], [0, 0, 4], [0, 0, 0], [0, 0, 1], "cpu")[2] == pytest.approx(1e12)
    assert v.accelerator_scalar_graph_value([4.0, 0.0], [0, 7], [0, 0], [0, 4294967295], "cpu") == [4.0, 2.0]


def test_update_kernels_return_copies():
    parameters, first, second, gradients = [1.0, 2.0], [0.0, 0.0], [0.0, 0.0], [0.5, -0.5]
    before = (list(parameters), list(first), list(second), list(gradients))
    new_parameters, new_first, new_second = v.accelerator_adamw_step_value(parameters, first, second, gradients, 1,
                                                                           0.1, 0.0, "cpu")
    assert (parameters, first, second, gradients) == before
    assert new_parameters[0] < 1.0 < 2.0 < new_parameters[1] + 0.2
    assert new_first[0] == pytest.approx(0.05) and new_second[0] > 0.0

    # Graph: p0 (parameter leaf), c1 = 3, node 2 = p0 × p0, loss = node 2; the loss is the forward value.
    loss, trained, m, s = v.accelerator_scalar_graph_train_step_value([0.0, 3.0, 0.0], [1, 0, 3], [0, 0, 0], [0, 0, 0],
                                                                      [0, 0, 0], 2, [2.0], [0.0], [0.0], 1, 0.1, 0.0, "cpu")
    assert loss == 4.0 and trained[0] < 2.0 and m[0] != 0.0 and s[0] != 0.0

    start = [0.1, 0.2, 0.0, 0.3, 0.0]
    trained = v.accelerator_train_tanh_mlp_value([[1.0, 2.0]], [1.0], 1, 3, 0.1, start, "cpu")
    assert start == [0.1, 0.2, 0.0, 0.3, 0.0] and len(trained) == 5 and trained != start


KERNEL_ERRORS = [
    (lambda: v.accelerator_dense_layer_value([], [], [1.0], "cpu"), "dense layer features cannot be empty"),
    (lambda: v.accelerator_dense_layer_value([[]], [], [1.0], "cpu"), "dense layer features and biases must be non-empty"),
    (lambda: v.accelerator_dense_layer_value([[1.0]], [1.0, 2.0], [1.0], "cpu"),
     "dense layer weights length must equal input width times output width"),
    (lambda: v.accelerator_dense_layer_value([[1.0], [1.0, 2.0]], [1.0], [1.0], "cpu"),
     "dense layer inputs must be finite and rectangular"),
    (lambda: v.accelerator_affine_scores_value([[1.0, 2.0, 3.0]], [0.0], [1.0], [1.0, 2.0], "cpu"),
     "affine score intercepts length must match row count"),
    (lambda: v.accelerator_pair_sigmoid_scores_value([[1.0], [2.0]], [(0, 2)], "cpu"),
     "pair scoring node ids must be within the embedding table"),
    (lambda: v.accelerator_csr_diffusion_value([0, 1, 2], [5, 0], [2.0, 0.5], [], 1, "cpu"),
     "invalid contiguous CSR diffusion tensor inputs"),
    (lambda: v.accelerator_csr_row_softmax_value([0], [], "cpu"), "invalid CSR row tensor inputs"),
    (lambda: v.accelerator_csr_row_softmax_value([0, 2], [1e39, 0.0], "cpu"), "invalid CSR row tensor inputs"),
    # A finite value past the 32-bit range would round to an infinity: the message names the range.
    (lambda: v.accelerator_pair_sigmoid_scores_value([[1.0], [2.0, -3.5e38]], [(0, 0)], "cpu"),
     "pair scoring embedding -3.5e+38 in row 1 is beyond the 32-bit float range"),
    (lambda: v.accelerator_pair_sigmoid_scores_value([[1.0], [float("inf")]], [(0, 0)], "cpu"),
     "pair scoring embeddings must be finite and rectangular"),
    (lambda: v.accelerator_pair_sigmoid_scores_value([[]], [(0, 0)], "cpu"), "pair scoring embeddings must have nonzero width"),
    (lambda: v.accelerator_pairwise_squared_distances_value([[1.0]], [[1.0, 2.0]], "cpu"),
     "pairwise-distance inputs must be finite rectangular matrices with matching nonzero widths"),
    # A right row past the 32-bit range in its squared norm reaches the dense layer as a bias.
    (lambda: v.accelerator_pairwise_squared_distances_value([[0.0]], [[1.0], [3e38]], "cpu"),
     "dense layer inputs must be finite and rectangular"),
    (lambda: v.accelerator_pairwise_squared_distances_value([[0.0]], [[2e19]], "metal"),
     "dense layer inputs must be finite and rectangular"),
    (lambda: v.accelerator_scalar_graph_value([1.0, 0.0], [0, 2], [0, 0], [0, 1], "cpu"),
     "scalar graph binary dependency must precede its output"),
    (lambda: v.accelerator_scalar_graph_value([1e39], [0], [0], [0], "cpu"), "scalar graph leaves must be finite"),
    (lambda: v.accelerator_layer_norm_value([1.0, 2.0, 3.0], [1.0], [0.0], 2, 2, "cpu"),
     "invalid layer-normalization tensor shape or values"),
    (lambda: v.accelerator_csr_diffusion_value([0, 1], [0], [1.0], [1.0], 0, "metal"),
     "invalid contiguous CSR diffusion tensor inputs"),
    (lambda: v.accelerator_csr_diffusion_backward_value([0, 1], [0], [1.0], [1.0], [1.0, 2.0], 1, "cpu"),
     "CSR diffusion output gradient must be finite and match input shape"),
    (lambda: v.accelerator_csr_row_softmax_value([0], [], "metal"), "invalid CSR row tensor inputs"),
    (lambda: v.accelerator_csr_row_softmax_backward_value([0, 1], [1.0], [float("nan")], "cpu"),
     "CSR row-softmax output gradient must be finite and match edge shape"),
    (lambda: v.accelerator_adamw_step_value([1.0], [0.0], [0.0], [1.0], 0, 0.1, 0.0, "cpu"), "invalid AdamW tensor state"),
    (lambda: v.accelerator_adamw_step_value([1.0], [0.0], [0.0], [1.0], 2147483648, 0.1, 0.0, "cpu"),
     "invalid AdamW tensor state"),
    (lambda: v.accelerator_scalar_graph_value([1.0], [12], [0], [0], "cpu"), "scalar graph contains an unknown opcode"),
    (lambda: v.accelerator_scalar_graph_train_step_value([1.0], [0], [0], [0], [0], 1, [1.0], [0.0], [0.0], 1, 0.1, 0.0,
                                                         "cpu"),
     "scalar-graph training state or optimizer configuration is invalid"),
    (lambda: v.accelerator_scalar_graph_train_step_value([1.0], [1], [0], [0], [1], 0, [1.0], [0.0], [0.0], 1, 0.1, 0.0,
                                                         "cpu"),
     "scalar-graph training parameters must be finite and correctly indexed"),
    (lambda: v.accelerator_train_tanh_mlp_value([[1.0]], [1.0], 1, 1, 0.1, [0.0, 0.0, 0.0], "cpu"),
     "tanh-MLP parameter vector has an invalid shape or non-finite value"),
    (lambda: v.accelerator_train_tanh_mlp_value([[1.0]], [1.0], 0, 1, 0.1, [], "cpu"),
     "tanh-MLP input width, hidden width, epochs, and learning rate must be positive"),
]


def test_kernel_messages():
    for call, message in KERNEL_ERRORS:
        with pytest.raises(ValueError) as error:
            call()
        assert str(error.value) == "invalid argument: " + message


def test_conversion_then_resolution_then_kernel():
    # Conversion fails before the backend is looked at; the backend before the kernel's checks.
    with pytest.raises(TypeError, match="^argument 'features': "):
        v.accelerator_dense_layer_value("0.1", [1.0], [0.0], "nonsense")
    with pytest.raises(ValueError, match="^invalid argument: unknown compute backend"):
        v.accelerator_dense_layer_value([], [], [], "nonsense")
    for name in ("CUDA", "cuda"):
        with pytest.raises(ValueError, match="^invalid argument: requested compute backend \"cuda\" is not available"):
            v.accelerator_affine_scores_value([[1.0]], [0.0], [1.0], [0.0], name)
    with pytest.raises(TypeError, match="^argument 'pairs': "):
        v.accelerator_pair_sigmoid_scores_value([[1.0], [1.0]], [[0, 1]], "cpu")
    with pytest.raises(OverflowError):
        v.accelerator_layer_norm_value([1.0], [1.0], [1.0], -1, 1, "cpu")
    with pytest.raises(OverflowError):
        v.accelerator_scalar_graph_value([1.0], [256], [0], [0], "cpu")
    with pytest.raises(OverflowError):
        v.accelerator_csr_row_softmax_value([0, 4294967296], [1.0], "cpu")


def test_graph_smoothing():
    smooth = v.accelerator_graph_smooth_value
    graph = ([0, 1, 2], [1, 0], [1.0, 1.0])
    assert smooth(*graph, [1.0, 3.0], 0.0, 5, "nonsense") == [1.0, 3.0]
    assert smooth(*graph, [1.0, 3.0], 1.0, 0, "nonsense") == [1.0, 3.0]
    once = smooth(*graph, [1.0, 3.0], 1.0, 1, "cpu")
    assert once == [(1.0 + 3.0) / 2.0, (3.0 + 1.0) / 2.0]
    assert smooth(*graph, [1.0, 3.0], 1.0, 1) == once
    cases = [
        ((*graph, [1.0, float("nan")], 0.0, 0, None), "graph values must be finite"),
        (([0, 1, 2], [1, 0], [-1.0, 1.0], [1.0, 3.0], 1.0, 1, None), "CSR weights must be finite and non-negative"),
        (([0], [], [], [], 1.0, 1, None), "graph must contain at least one node"),
        ((*graph, [1.0, 3.0], -1.0, 1, None), "graph smoothing lambda must be finite and non-negative"),
        ((*graph, [1.0, 3.0], 1.0, 1, "nonsense"), "unknown compute backend"),
    ]
    for args, message in cases:
        with pytest.raises(ValueError) as error:
            smooth(*args)
        assert str(error.value).startswith("invalid input: " + message), str(error.value)
    # s · Σ or the sums themselves overflow; the weighted mean each pass stands for does not.
    assert smooth(*graph, [0.0, 4.0], 1e308, 1, "cpu") == [4.0, 4e-308]
    assert smooth(*graph, [1e308, 1e308], 1.0, 1, "cpu") == [1e308, 1e308]
