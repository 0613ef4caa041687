import importlib


def test_native_module_imports():
    native = importlib.import_module("velquarion._native")
    assert native.__name__ == "velquarion._native"
