"""A first look at velquarion: the native module loads and lists what it registers."""

import velquarion
from velquarion import _native

print(f"velquarion native module: {_native.__name__}")
print(f"registered names: {len(velquarion.__all__)}")
