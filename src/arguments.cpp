// Argument binding for the keyword-capable callables.
#include "arguments.hpp"

namespace velloran {

namespace {

int raise_arity_error(const Signature& signature, Py_ssize_t given) noexcept
{
    const bool exact = signature.required == signature.total;
    const bool below = given < signature.required;
    const char* bound_kind = exact ? "exactly" : (below ? "at least" : "at most");
    const Py_ssize_t expected = (exact || below) ? signature.required : signature.total;
    PyErr_Format(PyExc_TypeError, "%.200s() takes %.8s %zd positional argument%.1s (%zd given)",
                 signature.name, bound_kind, expected, expected == 1 ? "" : "s", given);
    return -1;
}

PyObject* parameter_name(const Signature& signature, Py_ssize_t index) noexcept
{
    return *signature.parameters[index];
}

// Position of the parameter a keyword names, or -1. Identity first: keys that come
// from ordinary calls are the interned names themselves.
Py_ssize_t parameter_index(const Signature& signature, PyObject* key) noexcept
{
    for (Py_ssize_t i = 0; i < signature.total; ++i) {
        if (parameter_name(signature, i) == key) {
            return i;
        }
    }
    for (Py_ssize_t i = 0; i < signature.total; ++i) {
        PyObject* name = parameter_name(signature, i);
        if (PyUnicode_Compare(name, key) == 0) {
            return i;
        }
    }
    return -1;
}

// Walks every keyword once the expected ones are bound and some are left over:
// binds parameters named again, and reports the first keyword that cannot bind.
int scan_keywords(const Signature& signature, Py_ssize_t npositional, PyObject* keywords,
                  Ref (&bound)[kMaxParameters]) noexcept
{
    Py_ssize_t position = 0;
    PyObject *key, *value;
    while (PyDict_Next(keywords, &position, &key, &value)) {
        if (!PyUnicode_Check(key)) {
            PyErr_Format(PyExc_TypeError, "%.200s() keywords must be strings", signature.name);
            return -1;
        }
        Py_ssize_t index = parameter_index(signature, key);
        if (index >= npositional) {
            bound[index] = Ref::newref(value);
        }
        else if (index >= 0) {
            PyErr_Format(PyExc_TypeError, "%s() got multiple values for keyword argument '%U'",
                         signature.name, key);
            return -1;
        }
        else {
            PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%U'",
                         signature.name, key);
            return -1;
        }
    }
    return 0;
}

}  // namespace

int bind_arguments(const Signature& signature, PyObject* positional, PyObject* keywords,
                   Ref (&bound)[kMaxParameters]) noexcept
{
    const Py_ssize_t npositional = PyTuple_GET_SIZE(positional);
    if (!keywords) {
        if (npositional < signature.required || npositional > signature.total) {
            return raise_arity_error(signature, npositional);
        }
    }
    else if (npositional > signature.total) {
        return raise_arity_error(signature, npositional);
    }
    for (Py_ssize_t i = 0; i < npositional; ++i) {
        bound[i] = Ref::newref(PyTuple_GET_ITEM(positional, i));
    }
    if (!keywords) {
        return 0;
    }

    // Values found by lookup are owned: a key's __eq__ may run during a lookup and
    // change the dictionary.
    Py_ssize_t consumed = 0;
    for (Py_ssize_t i = npositional; i < signature.required; ++i) {
        PyObject* value = PyDict_GetItemWithError(keywords, parameter_name(signature, i));
        if (!value) {
            return PyErr_Occurred() ? -1 : raise_arity_error(signature, i);
        }
        bound[i] = Ref::newref(value);
        ++consumed;
    }
    for (Py_ssize_t i = npositional > signature.required ? npositional : signature.required;
         i < signature.total && PyDict_GET_SIZE(keywords) > consumed; ++i) {
        PyObject* value = PyDict_GetItemWithError(keywords, parameter_name(signature, i));
        if (value) {
            bound[i] = Ref::newref(value);
            ++consumed;
        }
        else if (PyErr_Occurred()) {
            return -1;
        }
    }
    if (PyDict_GET_SIZE(keywords) > consumed) {
        return scan_keywords(signature, npositional, keywords, bound);
    }
    return 0;
}

}  // namespace velloran
