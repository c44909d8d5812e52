// Interpreter version differences, as named flags and small shims; the rest of the
// module reads as if there were one interpreter.
#pragma once

#include <Python.h>
#include <cstdint>
#include <cstring>

// PyMODINIT_FUNC marks the export visible only from 3.9; the module is built with
// hidden visibility, so the export says so itself.
#if defined(__GNUC__) && !defined(_WIN32)
#define VELLORAN_EXPORT_INIT extern "C" __attribute__((visibility("default"))) PyObject*
#else
#define VELLORAN_EXPORT_INIT PyMODINIT_FUNC
#endif

// ---- interpreter functions that older releases lack, under their own names ------

#if PY_VERSION_HEX < 0x03090000
// PyInterpreterState_Get: public from 3.9; before it the thread state tells.
static inline PyInterpreterState* PyInterpreterState_Get(void)
{
    return PyThreadState_Get()->interp;
}
#endif

#if PY_VERSION_HEX < 0x03080000
// PyObject_Vectorcall: from 3.8 (underscored there); 3.7 builds the argument tuple
// and the keyword dictionary.
static inline PyObject* PyObject_Vectorcall(PyObject* callable, PyObject* const* args,
                                            size_t nargsf, PyObject* kwnames)
{
    const auto nargs = static_cast<Py_ssize_t>(nargsf);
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
#elif PY_VERSION_HEX < 0x03090000
static inline PyObject* PyObject_Vectorcall(PyObject* callable, PyObject* const* args,
                                            size_t nargsf, PyObject* kwnames)
{
    return _PyObject_Vectorcall(callable, args, nargsf, kwnames);
}
#endif

#if PY_VERSION_HEX < 0x03090000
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

// The keyword-capable callables take the vector calling form (METH_FASTCALL) on 3.7
// and 3.8, where it spares every call an argument tuple, and a keyword call its
// dictionary. A C-level call with a dictionary reaches them there with its keys
// unchecked; the binder puts keys that are not exact str back into a dictionary. From
// 3.9 the interpreter refuses a non-str keyword before a vector entry sees it, so the
// tuple-and-dictionary form stays there.
#if PY_VERSION_HEX < 0x03090000
#define VELLORAN_FASTCALL_ENTRIES 1
#else
#define VELLORAN_FASTCALL_ENTRIES 0
#endif

namespace velloran::compat {

inline constexpr int kKeywordCallFlags =
    VELLORAN_FASTCALL_ENTRIES ? METH_FASTCALL | METH_KEYWORDS : METH_VARARGS | METH_KEYWORDS;

// How the module's name-lookup cache learns that its namespace changed. Before 3.12
// every change gives a dictionary a new PEP 509 version tag; from 3.12 a dictionary
// watcher is told before any change (3.12 and 3.13 deprecate the tag, 3.14 has none).
#if PY_VERSION_HEX >= 0x030C0000
inline constexpr bool kHasDictWatchers = true;
inline std::uint64_t dict_version_tag(PyObject*) noexcept { return 0; }
#else
inline constexpr bool kHasDictWatchers = false;
inline std::uint64_t dict_version_tag(PyObject* dict) noexcept
{
    return reinterpret_cast<PyDictObject*>(dict)->ma_version_tag;
}
#endif

// Strings made by the legacy wide-character calls may not be "ready" before 3.12;
// only a ready string exposes its characters.
inline bool is_ascii_text(PyObject* text) noexcept
{
#if PY_VERSION_HEX < 0x030C0000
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
#if PY_VERSION_HEX < 0x030C0000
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
#if PY_VERSION_HEX >= 0x030C0000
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

// Stores a 128-bit value given as its two 64-bit halves in native byte order.
inline void store_16_bytes(std::uint64_t low, std::uint64_t high, void* out) noexcept
{
    const int one = 1;
    const bool little_endian = *reinterpret_cast<const char*>(&one) == 1;
    auto* bytes = static_cast<unsigned char*>(out);
    std::memcpy(bytes + (little_endian ? 0 : 8), &low, 8);
    std::memcpy(bytes + (little_endian ? 8 : 0), &high, 8);
}

// Copies the magnitude held in `ndigits` interpreter digits (least significant
// first) and its sign into 16 bytes of native two's complement; false when the
// magnitude passes 127 bits.
inline bool digits_to_16_bytes(const digit* digits, Py_ssize_t ndigits, bool negative,
                               void* out) noexcept
{
    std::uint64_t high = 0;
    std::uint64_t low = 0;
    for (Py_ssize_t i = ndigits; i-- > 0;) {
        if (high >> (63 - PyLong_SHIFT)) {
            return false;
        }
        high = (high << PyLong_SHIFT) | (low >> (64 - PyLong_SHIFT));
        low = (low << PyLong_SHIFT) | digits[i];
    }
    if (negative) {
        low = ~low + 1;
        high = ~high + (low == 0 ? 1 : 0);
    }
    store_16_bytes(low, high, out);
    return true;
}

// Copies an int into 16 bytes of native two's complement; false (no exception) when
// it does not fit, -2**127 included. The digits are read in place, as the
// interpreter's own inline functions read them: through 3.11 the size field holds
// their count and the sign, 3.12 to 3.15 keep both in lv_tag. Later releases lend
// them through PyLong_Export, which costs a call and a conversion attempt.
inline bool int_to_16_bytes(PyObject* number, void* out) noexcept
{
#if PY_VERSION_HEX >= 0x03100000
    PyLongExport exported;
    if (PyLong_Export(number, &exported) < 0) {
        PyErr_Clear();
        return false;
    }
    if (!exported.digits) {
        const auto value = static_cast<std::uint64_t>(exported.value);
        store_16_bytes(value, exported.value < 0 ? UINT64_MAX : 0, out);
        return true;
    }
    // The export's layout is the interpreter's own: PyLong_SHIFT bits per digit.
    const bool fits = digits_to_16_bytes(static_cast<const digit*>(exported.digits),
                                         exported.ndigits, exported.negative != 0, out);
    PyLong_FreeExport(&exported);
    return fits;
#else
    auto* integer = reinterpret_cast<PyLongObject*>(number);
#if PY_VERSION_HEX >= 0x030C0000
    const std::uintptr_t tag = integer->long_value.lv_tag;
    const bool negative = (tag & _PyLong_SIGN_MASK) == 2;
    const auto ndigits = static_cast<Py_ssize_t>(tag >> _PyLong_NON_SIZE_BITS);
    const digit* digits = integer->long_value.ob_digit;
#else
    const bool negative = Py_SIZE(integer) < 0;
    const Py_ssize_t ndigits = negative ? -Py_SIZE(integer) : Py_SIZE(integer);
    const digit* digits = integer->ob_digit;
#endif
    return digits_to_16_bytes(digits, ndigits, negative, out);
#endif
}

// Sets the pending exception aside for the life of the scope and puts it back at its
// end, in place of anything raised meanwhile. 3.12 keeps an exception as one object
// (PyErr_GetRaisedException); before it, as type, value and traceback.
class ExceptionSetAside {
public:
    ExceptionSetAside() noexcept
    {
#if PY_VERSION_HEX >= 0x030C0000
        exception_ = PyErr_GetRaisedException();
#else
        PyErr_Fetch(&type_, &value_, &traceback_);
#endif
    }
    ~ExceptionSetAside()
    {
#if PY_VERSION_HEX >= 0x030C0000
        PyErr_SetRaisedException(exception_);
#else
        PyErr_Restore(type_, value_, traceback_);
#endif
    }
    ExceptionSetAside(const ExceptionSetAside&) = delete;
    ExceptionSetAside& operator=(const ExceptionSetAside&) = delete;

private:
#if PY_VERSION_HEX >= 0x030C0000
    PyObject* exception_;
#else
    PyObject* type_;
    PyObject* value_;
    PyObject* traceback_;
#endif
};

// When a create step hands out a module that was already executed, the interpreter
// (every release from 3.5 through at least 3.15) sets its state pointer to null
// without freeing it and the next execution allocates a new one; the old block is
// freed here first so it is not lost.
inline void free_state_before_reuse(PyObject* module) noexcept
{
    PyMem_Free(PyModule_GetState(module));
}

}  // namespace velloran::compat
