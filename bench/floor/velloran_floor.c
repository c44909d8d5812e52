/* The floor bench.py measures display_time against: built-in functions with its
 * call shape, (seconds, granularity=2), that bind their arguments, do no work and
 * return a new 16-character str.  What they cost is what the interpreter charges
 * for calling a built-in, under each calling convention, plus the least binding
 * and result any implementation has to pay for.  Beside them, ideal_display_time:
 * the least a built-in can do for display_time's everyday calls (see there).
 * Not part of the package. */
#define PY_SSIZE_T_CLEAN
#include <Python.h>
#include <string.h>

#if defined(__GNUC__)
#define FLOOR_INLINE static inline __attribute__((always_inline))
#else
#define FLOOR_INLINE static inline
#endif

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

/* Binds (seconds, granularity=2) from an argument tuple and keyword dictionary into
 * bound[0], bound[1], NULL where not given; -1 with TypeError when the call does not
 * fit.  One lookup per parameter name, as a tuple-and-dictionary built-in does. */
static int
bind_varargs(const char *function, PyObject *args, PyObject *kwargs, PyObject **bound)
{
    Py_ssize_t nargs = PyTuple_GET_SIZE(args);
    bound[0] = nargs > 0 ? PyTuple_GET_ITEM(args, 0) : NULL;
    bound[1] = nargs > 1 ? PyTuple_GET_ITEM(args, 1) : NULL;

    if (nargs > 2) {
        bad_arguments(function);
        return -1;
    }
    if (kwargs != NULL && PyDict_GET_SIZE(kwargs) > 0) {
        Py_ssize_t found = 0;
        int slot;
        for (slot = 0; slot < 2; slot++) {
            PyObject *value = PyDict_GetItem(kwargs, slot == 0 ? kw_seconds : kw_granularity);
            if (value != NULL) {
                if (bound[slot] != NULL) {
                    bad_arguments(function);
                    return -1;
                }
                bound[slot] = value;
                found++;
            }
        }
        if (found != PyDict_GET_SIZE(kwargs)) {
            bad_arguments(function);
            return -1;
        }
    }
    if (bound[0] == NULL) {
        bad_arguments(function);
        return -1;
    }
    return 0;
}

static PyObject *
floor_varargs(PyObject *self, PyObject *args, PyObject *kwargs)
{
    PyObject *bound[2];
    (void)self;

    if (bind_varargs("floor_varargs", args, kwargs, bound) < 0)
        return NULL;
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

/* Binds (seconds, granularity=2) from a fast call into bound[0], bound[1], NULL
 * where not given; -1 with TypeError when the call does not fit.  Inlined, so
 * that each caller pays for the binding and not for a call to it. */
FLOOR_INLINE int
bind_arguments(const char *function, PyObject *const *args, Py_ssize_t nargs,
               PyObject *kwnames, PyObject **bound)
{
    Py_ssize_t i;

    bound[0] = bound[1] = NULL;
    if (nargs > 2) {
        bad_arguments(function);
        return -1;
    }
    for (i = 0; i < nargs; i++)
        bound[i] = args[i];
    if (kwnames != NULL) {
        for (i = 0; i < PyTuple_GET_SIZE(kwnames); i++) {
            int slot = keyword_slot(PyTuple_GET_ITEM(kwnames, i));
            if (slot < 0 || bound[slot] != NULL) {
                bad_arguments(function);
                return -1;
            }
            bound[slot] = args[nargs + i];
        }
    }
    if (bound[0] == NULL) {
        bad_arguments(function);
        return -1;
    }
    return 0;
}

static PyObject *
floor_fastcall(PyObject *self, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames)
{
    PyObject *bound[2];
    (void)self;

    if (bind_arguments("floor_fastcall", args, nargs, kwnames, bound) < 0)
        return NULL;
    return new_result();
}

/* ideal_display_time: display_time's everyday calls done the least costly way a
 * built-in can, as the yardstick for the module's own.  It binds like
 * floor_fastcall, finds the module-level name `intervals` in this module's
 * namespace through a one-entry cache (one version-tag compare before 3.12; from
 * 3.12 a dict watcher empties the cache on any change, so a hit is one pointer
 * test), and accepts only the import-time table, known by identity.  The amount
 * is an int that fits 64 bits or a float with 0 <= x < 2**53 (its whole part,
 * with ".0" values); the rows are constants, divided with floor division; the
 * text is measured, allocated once and written in place.  Anything else raises
 * TypeError: this is a yardstick, not a second implementation. */

static const struct {
    const char *name; /* plural; the singular drops the final 's' */
    int length;
    long long count;
} standard_units[] = {
    {"weeks", 5, 604800}, {"days", 4, 86400}, {"hours", 5, 3600},
    {"minutes", 7, 60}, {"seconds", 7, 1},
};
#define UNIT_COUNT ((int)(sizeof standard_units / sizeof standard_units[0]))
/* Loops over the units are unrolled, so that each unit's count and name are constants. */
#if defined(__GNUC__)
#define UNROLLED _Pragma("GCC unroll 8")
#else
#define UNROLLED
#endif

static PyObject *kw_intervals;
static PyObject *standard_table; /* the one `intervals` is bound to at import */
/* The namespace of the module as first made: a later load in the same process gets
 * a copy of it, which the ideal does not read. */
static PyObject *namespace_dict;
static PyObject *cached_intervals; /* borrowed from namespace_dict; NULL: look again */

#if PY_VERSION_HEX < 0x030C0000 /* 3.12 */
/* 3.6-3.11: every change to a dict gives it a new ma_version_tag. */
static uint64_t cached_tag;
#define CACHE_VALID() (cached_intervals != NULL \
                       && ((PyDictObject *)namespace_dict)->ma_version_tag == cached_tag)
#define CACHE_STORE(value) (cached_intervals = (value), \
                            cached_tag = ((PyDictObject *)namespace_dict)->ma_version_tag)
#else
/* 3.12+: the tag is deprecated; a watcher hears of each change before it is made. */
#define CACHE_VALID() (cached_intervals != NULL)
#define CACHE_STORE(value) (cached_intervals = (value))

static int
forget_intervals(PyDict_WatchEvent event, PyObject *dict, PyObject *key, PyObject *new_value)
{
    (void)event, (void)dict, (void)key, (void)new_value;
    cached_intervals = NULL;
    return 0;
}
#endif

static PyObject *
not_everyday(void)
{
    PyErr_SetString(PyExc_TypeError,
                    "ideal_display_time() takes the import-time table, an int that fits 64 "
                    "bits or a float in [0, 2**53), and granularity None or an int");
    return NULL;
}

/* Characters of value in decimal, with its sign. */
FLOOR_INLINE Py_ssize_t
value_length(long long value)
{
    unsigned long long magnitude = value < 0 ? 0ull - (unsigned long long)value
                                             : (unsigned long long)value;
    Py_ssize_t length = value < 0 ? 2 : 1;
    while (magnitude >= 10) {
        magnitude /= 10;
        length++;
    }
    return length;
}

/* Writes value in the `length` characters at out (value_length's), returns their end. */
FLOOR_INLINE Py_UCS1 *
write_value(Py_UCS1 *out, long long value, Py_ssize_t length)
{
    unsigned long long magnitude = value < 0 ? 0ull - (unsigned long long)value
                                             : (unsigned long long)value;
    Py_UCS1 *end = out + length;
    do {
        *--end = (Py_UCS1)('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (value < 0)
        *out = '-';
    return out + length;
}

/* The ideal's work once its arguments are bound. */
FLOOR_INLINE PyObject *
ideal_body(PyObject **bound)
{
    PyObject *table;
    long long amount, week_rest;
    unsigned long rest;
    int whole_float = 0;
    Py_ssize_t keep = 2;
    long long values[UNIT_COUNT];
    Py_ssize_t lengths[UNIT_COUNT]; /* of each value kept; 0 for the others */
    Py_ssize_t parts = 0, length = 0;
    PyObject *text;
    Py_UCS1 *out;
    int u;

    if (CACHE_VALID()) {
        table = cached_intervals;
    } else {
        table = PyDict_GetItemWithError(namespace_dict, kw_intervals);
        if (table == NULL) {
            if (!PyErr_Occurred())
                PyErr_SetString(PyExc_NameError, "name 'intervals' is not defined");
            return NULL;
        }
        CACHE_STORE(table);
    }
    if (table != standard_table)
        return not_everyday();

    if (PyLong_CheckExact(bound[0])) {
        int overflow;
        amount = PyLong_AsLongLongAndOverflow(bound[0], &overflow);
        if (overflow)
            return not_everyday();
    } else if (PyFloat_CheckExact(bound[0])) {
        double x = PyFloat_AS_DOUBLE(bound[0]);
        if (!(x >= 0.0 && x < 9007199254740992.0))
            return not_everyday();
        amount = (long long)x;
        whole_float = 1;
    } else {
        return not_everyday();
    }
    if (bound[1] == Py_None) {
        keep = UNIT_COUNT;
    } else if (bound[1] != NULL) {
        if (!PyLong_Check(bound[1]))
            return not_everyday();
        keep = PyLong_AsSsize_t(bound[1]);
        if (keep == -1 && PyErr_Occurred())
            return NULL;
    }

    /* Constant counts, so the divisions become multiplications; floor division
     * for weeks, after which the rest is below a week. */
    values[0] = amount / standard_units[0].count;
    week_rest = amount % standard_units[0].count;
    if (week_rest < 0) {
        values[0]--;
        week_rest += standard_units[0].count;
    }
    rest = (unsigned long)week_rest;
    UNROLLED
    for (u = 1; u < UNIT_COUNT; u++) {
        values[u] = (long long)(rest / (unsigned long)standard_units[u].count);
        rest %= (unsigned long)standard_units[u].count;
    }
    UNROLLED
    for (u = 0; u < UNIT_COUNT; u++)
        parts += values[u] != 0;
    if (keep < 0) /* a negative granularity counts from the end, as a slice does */
        keep = keep + parts < 0 ? 0 : keep + parts;

    /* Measure, allocate once, write. */
    parts = 0;
    UNROLLED
    for (u = 0; u < UNIT_COUNT; u++) {
        lengths[u] = 0;
        if (values[u] != 0 && parts < keep) {
            /* Below a week, every value has one or two digits. */
            lengths[u] = u == 0 ? value_length(values[u]) : 1 + (values[u] >= 10);
            length += (parts++ ? 2 : 0) + lengths[u] + 2 * whole_float + 1
                      + standard_units[u].length - (values[u] == 1);
        }
    }
    text = PyUnicode_New(length, 127);
    if (text == NULL)
        return NULL;
    out = PyUnicode_1BYTE_DATA(text);
    parts = 0;
    UNROLLED
    for (u = 0; u < UNIT_COUNT; u++) {
        if (lengths[u] == 0)
            continue;
        if (parts++) {
            *out++ = ',';
            *out++ = ' ';
        }
        if (u == 0) {
            out = write_value(out, values[u], lengths[u]);
        } else {
            if (lengths[u] == 2)
                *out++ = (Py_UCS1)('0' + values[u] / 10);
            *out++ = (Py_UCS1)('0' + values[u] % 10);
        }
        if (whole_float) {
            *out++ = '.';
            *out++ = '0';
        }
        *out++ = ' ';
        if (values[u] == 1) {
            memcpy(out, standard_units[u].name, standard_units[u].length - 1);
            out += standard_units[u].length - 1;
        } else {
            memcpy(out, standard_units[u].name, standard_units[u].length);
            out += standard_units[u].length;
        }
    }
    return text;
}

static PyObject *
ideal_display_time(PyObject *self, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames)
{
    PyObject *bound[2];
    (void)self;

    if (bind_arguments("ideal_display_time", args, nargs, kwnames, bound) < 0)
        return NULL;
    return ideal_body(bound);
}

static PyObject *
ideal_display_time_varargs(PyObject *self, PyObject *args, PyObject *kwargs)
{
    PyObject *bound[2];
    (void)self;

    if (bind_varargs("ideal_display_time_varargs", args, kwargs, bound) < 0)
        return NULL;
    return ideal_body(bound);
}

static PyMethodDef floor_methods[] = {
    {"floor_varargs", (PyCFunction)(void (*)(void))floor_varargs,
     METH_VARARGS | METH_KEYWORDS, "floor_varargs(seconds, granularity=2): no work, new str"},
    /* The cast through void (*)(void) spares naming the fast-call type, which
     * 3.7 spells with a leading underscore. */
    {"floor_fastcall", (PyCFunction)(void (*)(void))floor_fastcall,
     METH_FASTCALL | METH_KEYWORDS, "floor_fastcall(seconds, granularity=2): no work, new str"},
    {"ideal_display_time", (PyCFunction)(void (*)(void))ideal_display_time,
     METH_FASTCALL | METH_KEYWORDS,
     "ideal_display_time(seconds, granularity=2): display_time's everyday calls, least work"},
    {"ideal_display_time_varargs", (PyCFunction)(void (*)(void))ideal_display_time_varargs,
     METH_VARARGS | METH_KEYWORDS,
     "ideal_display_time_varargs(seconds, granularity=2): the same, as a tuple-and-dict call"},
    {NULL, NULL, 0, NULL},
};

static struct PyModuleDef floor_module = {
    PyModuleDef_HEAD_INIT, "velloran_floor",
    "Call-cost floor for bench.py; not part of the package.", -1, floor_methods,
    NULL, NULL, NULL, NULL,
};

/* The import-time table: the rows of standard_units as (name, count) pairs. */
static PyObject *
make_standard_table(void)
{
    PyObject *table = PyTuple_New(UNIT_COUNT);
    int u;
    for (u = 0; table != NULL && u < UNIT_COUNT; u++) {
        PyObject *row = Py_BuildValue("(sL)", standard_units[u].name, standard_units[u].count);
        if (row == NULL)
            Py_CLEAR(table);
        else
            PyTuple_SET_ITEM(table, u, row);
    }
    return table;
}

PyMODINIT_FUNC
PyInit_velloran_floor(void)
{
    PyObject *module;

    if (kw_seconds == NULL && (kw_seconds = PyUnicode_InternFromString("seconds")) == NULL)
        return NULL;
    if (kw_granularity == NULL
        && (kw_granularity = PyUnicode_InternFromString("granularity")) == NULL)
        return NULL;
    if (kw_intervals == NULL && (kw_intervals = PyUnicode_InternFromString("intervals")) == NULL)
        return NULL;
    if (standard_table == NULL && (standard_table = make_standard_table()) == NULL)
        return NULL;
    module = PyModule_Create(&floor_module);
    if (module == NULL)
        return NULL;
    Py_XDECREF(namespace_dict);
    namespace_dict = PyModule_GetDict(module);
    Py_INCREF(namespace_dict);
    cached_intervals = NULL;
    if (PyDict_SetItem(namespace_dict, kw_intervals, standard_table) < 0) {
        Py_DECREF(module);
        return NULL;
    }
#if PY_VERSION_HEX >= 0x030C0000 /* 3.12 */
    {
        static int watcher = -1;
        if (watcher < 0 && (watcher = PyDict_AddWatcher(forget_intervals)) < 0) {
            Py_DECREF(module);
            return NULL;
        }
        if (PyDict_Watch(watcher, namespace_dict) < 0) {
            Py_DECREF(module);
            return NULL;
        }
    }
#endif
    return module;
}
