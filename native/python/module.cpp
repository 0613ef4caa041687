// The extension module velquarion._native: its single initialisation entry.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#ifdef Py_GIL_DISABLED
#error "velquarion._native relies on the interpreter lock; free-threaded builds are not supported"
#endif

namespace {

PyModuleDef native_module = {
    PyModuleDef_HEAD_INIT, "_native", "", -1, nullptr, nullptr, nullptr, nullptr, nullptr,
};

}  // namespace

PyMODINIT_FUNC PyInit__native() { return PyModule_Create(&native_module); }
