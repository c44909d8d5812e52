/* The floor bench.py measures display_time against: built-in functions with its
 * call shape, (seconds, granularity=2), that bind their arguments, do no work and
 * return a new 16-character str.  What they cost is what the interpreter charges
 * for calling a built-in, under each calling convention, plus the least binding
 * and result any implementation has to pay for.  Not part of the package. */
#define PY_SSIZE_T_CLEAN
#include <Python.h>
#include <string.h>

/* Interned, so that keyword names compiled into the caller match by identity. */
static PyObject *kw_seconds;
static PyObject *kw_granularity;

static PyObject *
new_result(void)
{
    PyObject *text = PyUnicode_New(16, 127);
    if (text != NULL)
        memcpy(PyUnicode_1BYTE_DATA(text), "1 hour, 1 minute", 16);
    return text;
}

static PyObject *
bad_arguments(const char *function)
{
    PyErr_Format(PyExc_TypeError, "%s() takes (seconds, granularity=2)", function);
    return NULL;
}

static PyObject *
floor_varargs(PyObject *self, PyObject *args, PyObject *kwargs)
{
    Py_ssize_t nargs = PyTuple_GET_SIZE(args);
    PyObject *seconds = nargs > 0 ? PyTuple_GET_ITEM(args, 0) : NULL;
    PyObject *granularity = nargs > 1 ? PyTuple_GET_ITEM(args, 1) : NULL;
    (void)self;

    if (nargs > 2)
        return bad_arguments("floor_varargs");
    if (kwargs != NULL && PyDict_GET_SIZE(kwargs) > 0) {
        Py_ssize_t found = 0;
        PyObject *value = PyDict_GetItem(kwargs, kw_seconds);
        if (value != NULL) {
            if (seconds != NULL)
                return bad_arguments("floor_varargs");
            seconds = value;
            found++;
        }
        value = PyDict_GetItem(kwargs, kw_granularity);
        if (value != NULL) {
            if (granularity != NULL)
                return bad_arguments("floor_varargs");
            granularity = value;
            found++;
        }
        if (found != PyDict_GET_SIZE(kwargs))
            return bad_arguments("floor_varargs");
    }
    if (seconds == NULL)
        return bad_arguments("floor_varargs");
    return new_result();
}

/* 0 for seconds, 1 for granularity, -1 for anything else. */
static int
keyword_slot(PyObject *name)
{
    if (name == kw_seconds)
        return 0;
    if (name == kw_granularity)
        return 1;
    if (PyUnicode_Compare(name, kw_seconds) == 0)
        return 0;
    if (PyUnicode_Compare(name, kw_granularity) == 0)
        return 1;
    return -1;
}

static PyObject *
floor_fastcall(PyObject *self, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames)
{
    PyObject *bound[2] = {NULL, NULL};
    Py_ssize_t i;
    (void)self;

    if (nargs > 2)
        return bad_arguments("floor_fastcall");
    for (i = 0; i < nargs; i++)
        bound[i] = args[i];
    if (kwnames != NULL) {
        for (i = 0; i < PyTuple_GET_SIZE(kwnames); i++) {
            int slot = keyword_slot(PyTuple_GET_ITEM(kwnames, i));
            if (slot < 0 || bound[slot] != NULL)
                return bad_arguments("floor_fastcall");
            bound[slot] = args[nargs + i];
        }
    }
    if (bound[0] == NULL)
        return bad_arguments("floor_fastcall");
    return new_result();
}

static PyMethodDef floor_methods[] = {
    {"floor_varargs", (PyCFunction)(void (*)(void))floor_varargs,
     METH_VARARGS | METH_KEYWORDS, "floor_varargs(seconds, granularity=2): no work, new str"},
    /* The cast through void (*)(void) spares naming the fast-call type, which
     * 3.7 spells with a leading underscore. */
    {"floor_fastcall", (PyCFunction)(void (*)(void))floor_fastcall,
     METH_FASTCALL | METH_KEYWORDS, "floor_fastcall(seconds, granularity=2): no work, new str"},
    {NULL, NULL, 0, NULL},
};

static struct PyModuleDef floor_module = {
    PyModuleDef_HEAD_INIT, "velloran_floor",
    "Call-cost floor for bench.py; not part of the package.", -1, floor_methods,
    NULL, NULL, NULL, NULL,
};

PyMODINIT_FUNC
PyInit_velloran_floor(void)
{
    if (kw_seconds == NULL && (kw_seconds = PyUnicode_InternFromString("seconds")) == NULL)
        return NULL;
    if (kw_granularity == NULL
        && (kw_granularity = PyUnicode_InternFromString("granularity")) == NULL)
        return NULL;
    return PyModule_Create(&floor_module);
}
