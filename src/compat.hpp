// Interpreter version differences, as named flags and small shims; the rest of the
// module reads as if there were one interpreter.
#pragma once

#include <Python.h>
#include <cstdint>

// PyMODINIT_FUNC marks the export visible only from 3.9; the module is built with
// hidden visibility, so the export says so itself.
#if defined(__GNUC__) && !defined(_WIN32)
#define VELLORAN_EXPORT_INIT extern "C" __attribute__((visibility("default"))) PyObject*
#else
#define VELLORAN_EXPORT_INIT PyMODINIT_FUNC
#endif

// ---- interpreter functions that older releases lack, under their own names ------

#if PY_VERSION_HEX < 0x03090000 /* 3.9 */
// PyInterpreterState_Get: public from 3.9; before it the thread state tells.
static inline PyInterpreterState* PyInterpreterState_Get(void)
{
    return PyThreadState_Get()->interp;
}
#endif

#if PY_VERSION_HEX < 0x03080000 /* 3.8 */
// PY_VECTORCALL_ARGUMENTS_OFFSET and PyVectorcall_NARGS: from 3.8. The flag tells a
// callee that the slot before the arguments is spare.
#define PY_VECTORCALL_ARGUMENTS_OFFSET ((size_t)1 << (8 * sizeof(size_t) - 1))
static inline Py_ssize_t PyVectorcall_NARGS(size_t nargsf)
{
    return static_cast<Py_ssize_t>(nargsf & ~PY_VECTORCALL_ARGUMENTS_OFFSET);
}

// PyObject_Vectorcall: from 3.8 (underscored there); 3.7 builds the argument tuple
// and the keyword dictionary.
static inline PyObject* PyObject_Vectorcall(PyObject* callable, PyObject* const* args,
                                            size_t nargsf, PyObject* kwnames)
{
    const Py_ssize_t nargs = PyVectorcall_NARGS(nargsf);
    const Py_ssize_t nkeywords = kwnames ? PyTuple_GET_SIZE(kwnames) : 0;
    PyObject* positional = PyTuple_New(nargs);
    if (!positional) {
        return nullptr;
    }
    for (Py_ssize_t i = 0; i < nargs; ++i) {
        Py_INCREF(args[i]);
        PyTuple_SET_ITEM(positional, i, args[i]);
    }
    PyObject* keywords = nullptr;
    if (nkeywords) {
        keywords = PyDict_New();
        for (Py_ssize_t i = 0; keywords && i < nkeywords; ++i) {
            if (PyDict_SetItem(keywords, PyTuple_GET_ITEM(kwnames, i), args[nargs + i]) < 0) {
                Py_CLEAR(keywords);
            }
        }
        if (!keywords) {
            Py_DECREF(positional);
            return nullptr;
        }
    }
    PyObject* result = PyObject_Call(callable, positional, keywords);
    Py_DECREF(positional);
    Py_XDECREF(keywords);
    return result;
}
#elif PY_VERSION_HEX < 0x03090000 /* 3.9 */
static inline PyObject* PyObject_Vectorcall(PyObject* callable, PyObject* const* args,
                                            size_t nargsf, PyObject* kwnames)
{
    return _PyObject_Vectorcall(callable, args, nargsf, kwnames);
}
#endif

#if PY_VERSION_HEX < 0x03090000 /* 3.9 */
// PyObject_VectorcallMethod: from 3.9; before it a lookup on args[0] and a call with
// the rest of the arguments.
static inline PyObject* PyObject_VectorcallMethod(PyObject* name, PyObject* const* args,
                                                  size_t nargsf, PyObject* kwnames)
{
    PyObject* method = PyObject_GetAttr(args[0], name);
    if (!method) {
        return nullptr;
    }
    PyObject* result = PyObject_Vectorcall(method, args + 1, nargsf - 1, kwnames);
    Py_DECREF(method);
    return result;
}
#endif

#if PY_VERSION_HEX < 0x030D0000 /* 3.13 */
// PyDict_GetItemRef: from 3.13. A strong reference, which another thread cannot free
// under the caller on a free-threaded build: 1 found, 0 missing, -1 with an exception.
static inline int PyDict_GetItemRef(PyObject* dict, PyObject* key, PyObject** result)
{
    PyObject* item = PyDict_GetItemWithError(dict, key);
    Py_XINCREF(item);
    *result = item;
    return item ? 1 : (PyErr_Occurred() ? -1 : 0);
}

// PyDict_SetDefaultRef: from 3.13. dict.setdefault(key, default) in one step, with a
// strong reference to the value then bound (or null): 1 found, 0 inserted, -1 failed.
// Before it the GIL makes the lookup and the insertion one step.
static inline int PyDict_SetDefaultRef(PyObject* dict, PyObject* key, PyObject* default_value,
                                       PyObject** result)
{
    PyObject* found = nullptr;
    const int status = PyDict_GetItemRef(dict, key, &found);
    if (status == 0 && PyDict_SetItem(dict, key, default_value) == 0) {
        Py_INCREF(default_value);
        found = default_value;
    }
    if (result) {
        *result = found;
    }
    else {
        Py_XDECREF(found);
    }
    return status != 0 ? status : (found ? 0 : -1);
}

// PyList_GetItemRef: from 3.13. A strong reference to list[index], or null with
// IndexError.
static inline PyObject* PyList_GetItemRef(PyObject* list, Py_ssize_t index)
{
    PyObject* item = PyList_GetItem(list, index);
    Py_XINCREF(item);
    return item;
}

// PyImport_AddModuleRef: from 3.13. A strong reference to sys.modules[name], made
// if missing.
static inline PyObject* PyImport_AddModuleRef(const char* name)
{
    PyObject* module = PyImport_AddModule(name);
    Py_XINCREF(module);
    return module;
}

// Py_BEGIN_CRITICAL_SECTION(op) and Py_END_CRITICAL_SECTION(): from 3.13, where a
// free-threaded build locks `op` between them; a build with the GIL, and every
// release before, needs only the braces.
#define Py_BEGIN_CRITICAL_SECTION(op) {
#define Py_END_CRITICAL_SECTION() }
#endif

// A free-threaded build (3.13 on) runs threads at once: a borrowed object another
// thread can unbind may be freed under the caller.
#ifdef Py_GIL_DISABLED
#define VELLORAN_FREE_THREADED 1
#else
#define VELLORAN_FREE_THREADED 0
#endif

// Py_mod_gil: from 3.13, where a module slot declares that the module runs safely
// without the GIL on a free-threaded build.
#if PY_VERSION_HEX >= 0x030D0000 /* 3.13 */
#define VELLORAN_DECLARES_GIL_USE 1
#else
#define VELLORAN_DECLARES_GIL_USE 0
#endif

// The keyword-capable callables take the vector calling form (METH_FASTCALL) on 3.7
// and 3.8, where it spares every call an argument tuple, and a keyword call its
// dictionary. A C-level call with a dictionary reaches them there with its keys
// unchecked; the binder puts keys that are not exact str back into a dictionary. From
// 3.9 the interpreter refuses a non-str keyword before a vector entry sees it, so the
// tuple-and-dictionary form stays there.
#if PY_VERSION_HEX < 0x03090000 /* 3.9 */
#define VELLORAN_FASTCALL_ENTRIES 1
#else
#define VELLORAN_FASTCALL_ENTRIES 0
#endif

// A branch the everyday call takes, laid out first where the compiler takes the hint
// (measured: the import-time table's calls 0 to 3 instructions cheaper).
#if defined(__GNUC__) || defined(__clang__)
#define VELLORAN_LIKELY(condition) __builtin_expect(!!(condition), 1)
#else
#define VELLORAN_LIKELY(condition) (condition)
#endif

namespace velloran::compat {

inline constexpr bool kFreeThreaded = VELLORAN_FREE_THREADED;

inline constexpr int kKeywordCallFlags =
    VELLORAN_FASTCALL_ENTRIES ? METH_FASTCALL | METH_KEYWORDS : METH_VARARGS | METH_KEYWORDS;

// How the module learns that its namespace changed. Before 3.12 every change gives a
// dictionary a new PEP 509 version tag; from 3.12 a dictionary watcher is told before
// any change, under the dictionary's lock on a free-threaded build (3.12 and 3.13
// deprecate the tag, 3.14 has none).
#if PY_VERSION_HEX >= 0x030C0000 /* 3.12 */
inline constexpr bool kHasDictWatchers = true;
inline std::uint64_t dict_version_tag(PyObject*) noexcept
{
    return 0;
}

template <void (*kOnChange)(PyObject* key, PyObject* new_value) noexcept>
int on_watched_dict_change(PyDict_WatchEvent event, PyObject*, PyObject* key,
                           PyObject* new_value) noexcept
{
    const bool one_key = event == PyDict_EVENT_ADDED || event == PyDict_EVENT_MODIFIED ||
                         event == PyDict_EVENT_DELETED;
    kOnChange(one_key ? key : nullptr, one_key ? new_value : nullptr);
    return 0;
}

// Has kOnChange(key, new_value) called before any change of `dict`, with the key that
// changes and the value it is to have (null: deleted), or with two nulls when the change
// may touch every key (cleared, copied over, freed); the watcher is added once per
// process. False (no exception) when no watcher could be had.
template <void (*kOnChange)(PyObject* key, PyObject* new_value) noexcept>
bool watch_dict(PyObject* dict) noexcept
{
    static int watcher = -1;
    if (watcher < 0) {
        watcher = PyDict_AddWatcher(on_watched_dict_change<kOnChange>);
    }
    if (watcher < 0 || PyDict_Watch(watcher, dict) < 0) {
        PyErr_Clear();  // all watcher slots taken
        return false;
    }
    return true;
}
#else
inline constexpr bool kHasDictWatchers = false;
inline std::uint64_t dict_version_tag(PyObject* dict) noexcept
{
    return reinterpret_cast<PyDictObject*>(dict)->ma_version_tag;
}

template <void (*kOnChange)(PyObject* key, PyObject* new_value) noexcept>
bool watch_dict(PyObject*) noexcept
{
    return false;
}
#endif

// Strings made by the legacy wide-character calls may not be "ready" before 3.12;
// only a ready string exposes its characters.
inline bool is_ascii_text(PyObject* text) noexcept
{
#if PY_VERSION_HEX < 0x030C0000 /* 3.12 */
    if (!PyUnicode_IS_READY(text)) {
        return false;
    }
#endif
    return PyUnicode_IS_ASCII(text);
}

// Makes a str ready before its length or characters are read: a no-op from 3.12,
// where every str is born ready. -1 with an exception set on failure.
inline int make_text_ready(PyObject* text) noexcept
{
#if PY_VERSION_HEX < 0x030C0000 /* 3.12 */
    return PyUnicode_READY(text);
#else
    (void)text;
    return 0;
#endif
}

// The value of an exact int small enough for a single internal digit, read without
// a call. 3.12 changed the int layout and added accessors for this.
inline bool compact_int_value(PyObject* number, long long& out) noexcept
{
    auto* integer = reinterpret_cast<PyLongObject*>(number);
#if PY_VERSION_HEX >= 0x030C0000 /* 3.12 */
    if (!PyUnstable_Long_IsCompact(integer)) {
        return false;
    }
    out = PyUnstable_Long_CompactValue(integer);
    return true;
#else
    // A zero may have no digit allocated at all, so its size alone tells.
    const Py_ssize_t size = Py_SIZE(integer);
    if (size == 0) {
        out = 0;
        return true;
    }
    if (size < -1 || size > 1) {
        return false;
    }
    out = size * static_cast<long long>(integer->ob_digit[0]);
    return true;
#endif
}

// Sets the pending exception aside for the life of the scope and puts it back at its
// end, in place of anything raised meanwhile. 3.12 keeps an exception as one object
// (PyErr_GetRaisedException); before it, as type, value and traceback.
class ExceptionSetAside {
public:
    ExceptionSetAside() noexcept
    {
#if PY_VERSION_HEX >= 0x030C0000 /* 3.12 */
        exception_ = PyErr_GetRaisedException();
#else
        PyErr_Fetch(&type_, &value_, &traceback_);
#endif
    }
    ~ExceptionSetAside()
    {
#if PY_VERSION_HEX >= 0x030C0000 /* 3.12 */
        PyErr_SetRaisedException(exception_);
#else
        PyErr_Restore(type_, value_, traceback_);
#endif
    }
    ExceptionSetAside(const ExceptionSetAside&) = delete;
    ExceptionSetAside& operator=(const ExceptionSetAside&) = delete;

private:
#if PY_VERSION_HEX >= 0x030C0000 /* 3.12 */
    PyObject* exception_;
#else
    PyObject* type_;
    PyObject* value_;
    PyObject* traceback_;
#endif
};

// When a create step hands out a module that was already executed, the interpreter's
// module-creation step (PyModule_FromDefAndSpec2 in Objects/moduleobject.c) sets its
// state pointer to null without freeing it, and the next execution (PyModule_ExecDef)
// allocates a new one; the old block is freed here first so it is not lost. Checked
// on every release from 3.7 through 3.15; a later one must be checked again.
#if PY_VERSION_HEX >= 0x03100000 /* 3.16 */
#error "check what PyModule_FromDefAndSpec2 does with a reused module's state pointer"
#endif
inline void free_state_before_reuse(PyObject* module) noexcept
{
    PyMem_Free(PyModule_GetState(module));
}

}  // namespace velloran::compat
