"""Statistical learning on geographic and time-series data; the engine is ``velquarion._native``."""

from velquarion import _native

__all__ = list(getattr(_native, "__all__", []))
globals().update({name: getattr(_native, name) for name in __all__})
