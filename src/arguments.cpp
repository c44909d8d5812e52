// Argument binding for the keyword-capable callables: one set of rules over both
// forms a call can arrive in.
#include "arguments.hpp"

#include "compat.hpp"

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
    return signature.parameters[index]->get();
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
        if (PyUnicode_Compare(parameter_name(signature, i), key) == 0) {
            return i;
        }
    }
    return -1;
}

// Keywords passed as a dictionary.
class KeywordDict {
public:
    explicit KeywordDict(PyObject* borrowed_dict) noexcept : dict_(borrowed_dict) {}

    Py_ssize_t count() const noexcept { return dict_ ? PyDict_GET_SIZE(dict_) : 0; }

    // Binds the value passed for `name` to bound[index]. False if none was passed,
    // with an exception set if the lookup failed.
    bool bind(PyObject* name, Py_ssize_t index, BoundArguments& bound) const noexcept
    {
        PyObject* value = nullptr;
        if (PyDict_GetItemRef(dict_, name, &value) <= 0) {
            return false;
        }
        bound.own(index, Ref::steal(value));
        return true;
    }

    // Binds a value met by each() to bound[index].
    static void bind_met(Py_ssize_t index, PyObject* value, BoundArguments& bound) noexcept
    {
        bound.own(index, Ref::newref(value));
    }
    // Unbinds the parameters from `first` on.
    static void unbind_from(Py_ssize_t first, BoundArguments& bound) noexcept
    {
        bound.forget_from(first);
    }

    // Calls visit(key, value) for each keyword in order until it returns non-zero. The
    // dictionary is locked meanwhile on a free-threaded build (the caller may share it
    // with another thread): a value is good only until visit returns, unless bound.
    template <typename Visit>
    int each(Visit visit) const noexcept
    {
        int status = 0;
        Py_BEGIN_CRITICAL_SECTION(dict_);
        Py_ssize_t position = 0;
        PyObject *key, *value;
        while (status == 0 && PyDict_Next(dict_, &position, &key, &value)) {
            status = visit(key, value);
        }
        Py_END_CRITICAL_SECTION();
        return status;
    }

private:
    PyObject* dict_;
};

bool all_exact_text(PyObject* keyword_names) noexcept
{
    const Py_ssize_t n = keyword_names ? PyTuple_GET_SIZE(keyword_names) : 0;
    for (Py_ssize_t i = 0; i < n; ++i) {
        if (!PyUnicode_CheckExact(PyTuple_GET_ITEM(keyword_names, i))) {
            return false;
        }
    }
    return true;
}

// The keywords as a dictionary, entered in the order the names give.
Ref keyword_dictionary(PyObject* keyword_names, PyObject* const* values) noexcept
{
    Ref keywords = Ref::steal(PyDict_New());
    const Py_ssize_t n = PyTuple_GET_SIZE(keyword_names);
    for (Py_ssize_t i = 0; keywords && i < n; ++i) {
        if (PyDict_SetItem(keywords.get(), PyTuple_GET_ITEM(keyword_names, i), values[i]) < 0) {
            keywords.reset();
        }
    }
    return keywords;
}

template <typename Keywords>
int bind(const Signature& signature, PyObject* const* positional, Py_ssize_t npositional,
         const Keywords& keywords, BoundArguments& bound) noexcept
{
    const Py_ssize_t nkeywords = keywords.count();
    if (nkeywords == 0) {
        if (npositional < signature.required || npositional > signature.total) {
            return raise_arity_error(signature, npositional);
        }
    }
    else if (npositional > signature.total) {
        return raise_arity_error(signature, npositional);
    }
    for (Py_ssize_t i = 0; i < npositional; ++i) {
        bound.borrow(i, positional[i]);
    }
    if (nkeywords == 0) {
        return 0;
    }

    // A key's __eq__ may add or delete entries during any lookup, so the dictionary is
    // counted again each time the count decides.
    Py_ssize_t consumed = 0;
    for (Py_ssize_t i = npositional; i < signature.required; ++i) {
        if (!keywords.bind(parameter_name(signature, i), i, bound)) {
            return PyErr_Occurred() ? -1 : raise_arity_error(signature, i);
        }
        ++consumed;
    }
    for (Py_ssize_t i = npositional > signature.required ? npositional : signature.required;
         i < signature.total && keywords.count() > consumed; ++i) {
        if (keywords.bind(parameter_name(signature, i), i, bound)) {
            ++consumed;
        }
        else if (PyErr_Occurred()) {
            return -1;
        }
    }
    if (keywords.count() <= consumed) {
        return 0;
    }
    // Some keyword is left over: walk them all, binding parameters named again, and
    // report the first that cannot bind.
    return keywords.each([&](PyObject* key, PyObject* value) noexcept {
        if (!PyUnicode_Check(key)) {
            PyErr_Format(PyExc_TypeError, "%.200s() keywords must be strings", signature.name);
            return -1;
        }
        const Py_ssize_t index = parameter_index(signature, key);
        if (index >= npositional) {
            Keywords::bind_met(index, value, bound);
            return 0;
        }
        PyErr_Format(PyExc_TypeError,
                     index >= 0 ? "%s() got multiple values for keyword argument '%U'"
                                : "%s() got an unexpected keyword argument '%U'",
                     signature.name, key);
        return -1;
    });
}

}  // namespace

int bind_any_arguments(const Signature& signature, PyObject* positional, PyObject* keywords,
                       BoundArguments& bound) noexcept
{
    PyObject* const* arguments = PySequence_Fast_ITEMS(positional);
    const Py_ssize_t npositional = PyTuple_GET_SIZE(positional);
    // The usual keyword call is told apart here rather than inline: walking a dictionary
    // is more than an entry should carry for every call.
    const KeywordDict dict(keywords);
    if (bind_named_parameters(signature, arguments, npositional, dict, bound)) {
        return 0;
    }
    return bind(signature, arguments, npositional, dict, bound);
}

int bind_any_arguments(const Signature& signature, PyObject* const* arguments,
                       Py_ssize_t npositional, PyObject* keyword_names,
                       BoundArguments& bound) noexcept
{
    PyObject* const* values = arguments + npositional;
    if (all_exact_text(keyword_names)) {
        return bind(signature, arguments, npositional, KeywordVector(keyword_names, values),
                    bound);
    }
    // A C-level call hands its dictionary's keys over unchecked (3.7 and 3.8): such keys
    // bind by their own hash and equality, in the dictionary the other form receives.
    Ref keywords = keyword_dictionary(keyword_names, values);
    if (!keywords) {
        return -1;
    }
    return bind(signature, arguments, npositional, KeywordDict(keywords.get()), bound);
}

}  // namespace velloran
