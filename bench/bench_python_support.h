// What the benchmarks that embed CPython share. Include after <Python.h>.
#pragma once

#include <cstring>

// The function `name` of the published module whose private name begins
// with `prefix` (a new reference), NULL when there is none. Lock held.
inline PyObject *publishedFunction(const char *prefix, const char *name) {
    PyObject *modules = PyImport_GetModuleDict();
    PyObject *key = nullptr, *module = nullptr;
    Py_ssize_t pos = 0;
    const size_t n = std::strlen(prefix);
    while (modules && PyDict_Next(modules, &pos, &key, &module)) {
        const char *text = PyUnicode_Check(key) ? PyUnicode_AsUTF8(key) : nullptr;
        if (text && std::strncmp(text, prefix, n) == 0) return PyObject_GetAttrString(module, name);
    }
    return nullptr;
}
