"""The NumPy bridge: array arguments read in place, the 2-D row readers, result arrays over
native buffers, and the lazy import of NumPy."""

import subprocess
import sys

import numpy as np
import pytest

import _native_testing as t


def test_one_dimensional_array_is_read_in_place():
    assert t.array_sum(np.arange(5.0)) == 10.0
    assert t.array_sum(np.zeros(0)) == 0.0


@pytest.mark.parametrize(
    "value, message",
    [
        (np.arange(4), "argument 'values': expected a 1-dimensional float64 array, got a 1-dimensional int64 array"),
        (np.zeros((2, 2)), "argument 'values': expected a 1-dimensional float64 array, got a 2-dimensional float64 array"),
        (np.arange(3.0).astype(">f8"), "argument 'values': expected a 1-dimensional float64 array, got a 1-dimensional >f8 array"),
        ([1.0, 2.0], "argument 'values': 'list' object cannot be converted to 'ndarray'"),
    ],
)
def test_array_of_another_type_or_dimension_is_refused_naming_the_argument(value, message):
    with pytest.raises(TypeError) as raised:
        t.array_sum(value)
    assert str(raised.value) == message


def test_in_place_reads_refuse_strided_and_column_major_layouts():
    with pytest.raises(TypeError, match="^The given array is not contiguous$"):
        t.array_sum(np.arange(8.0)[::2])
    matrix = np.arange(6.0).reshape(2, 3)
    assert t.matrix_row_major(matrix) == [0.0, 1.0, 2.0, 3.0, 4.0, 5.0]
    with pytest.raises(TypeError, match="^The given array is not contiguous$"):
        t.matrix_row_major(matrix.T)


@pytest.mark.parametrize(
    "array, rows",
    [
        (np.arange(6.0).reshape(2, 3), [[0.0, 1.0, 2.0], [3.0, 4.0, 5.0]]),
        (np.arange(6.0).reshape(2, 3).T, [[0.0, 3.0], [1.0, 4.0], [2.0, 5.0]]),  # logical rows of a view
        (np.asfortranarray(np.arange(4.0).reshape(2, 2)), [[0.0, 1.0], [2.0, 3.0]]),
        (np.zeros((0, 3)), []),
        (np.zeros((2, 0)), [[], []]),
    ],
)
def test_float_rows_follow_python_indexing_whatever_the_memory_order(array, rows):
    assert t.float_rows(array) == rows


def test_row_readers_refuse_strided_views_and_other_shapes():
    with pytest.raises(TypeError, match="^The given array is not contiguous$"):
        t.float_rows(np.arange(12.0).reshape(4, 3)[::2])
    for wrong in (np.zeros(3), np.zeros((1, 2, 3))):
        with pytest.raises(TypeError, match="^argument 'target': "):
            t.float_rows(wrong)
    with pytest.raises(TypeError, match="^argument 'target_mask': "):
        t.bool_rows(np.zeros((2, 2)))


def test_bool_rows_read_every_nonzero_byte_as_true():
    mask = np.array([[True, False], [False, True]])
    assert t.bool_rows(mask) == [[True, False], [False, True]]
    assert t.bool_rows(np.frombuffer(bytes([2, 0]), dtype=bool).reshape(1, 2)) == [[True, False]]


def test_result_array_is_built_over_the_native_buffer():
    array = t.make_array(2, 3)
    assert array.dtype == np.float64 and array.shape == (2, 3) and array.flags.c_contiguous
    assert array.tolist() == [[0.0, 1.0, 2.0], [3.0, 4.0, 5.0]]
    assert type(array.base).__name__ == "NativeBuffer"
    view = array[1]
    del array
    assert view.tolist() == [3.0, 4.0, 5.0]
    assert t.make_array(0, 4).shape == (0, 4)


def test_numpy_is_imported_at_the_first_array_not_before():
    code = """
import sys
import _native_testing as t
t.take_float(1.0)
try:
    t.array_sum([1.0])
except TypeError as error:
    print(error)
print('numpy' in sys.modules)
import numpy
print(t.array_sum(numpy.ones(3)))
"""
    result = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True,
                            env={"PYTHONPATH": ":".join(p for p in sys.path if p)})
    assert result.stdout.split("\n")[:3] == [
        "argument 'values': 'list' object cannot be converted to 'ndarray'",
        "False",
        "3.0",
    ]
