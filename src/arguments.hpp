// Binding a call's positional and keyword arguments to a callable's parameters.
#pragma once

#include <Python.h>

#include <array>
#include <optional>
#include <utility>

#include "ref.hpp"

namespace velloran {

inline constexpr Py_ssize_t kMaxParameters = 3;

struct Signature {
    const char* name;                              // for error texts, e.g. "display_time"
    const ProcessRef* parameters[kMaxParameters];  // interned names, made at import
    Py_ssize_t required;                           // leading parameters without default
    Py_ssize_t total;
};

// The arguments of one call by parameter, null where a default applies. Positional
// values and those of a keyword vector are borrowed: the caller holds them for the
// call. Values found in a keyword dictionary are owned, since a key's __eq__ may
// change the dictionary while another is looked up; only such a call makes the owners,
// so the others have none to drop.
class BoundArguments {
public:
    PyObject* operator[](Py_ssize_t index) const noexcept { return values_[index]; }

    void borrow(Py_ssize_t index, PyObject* value) noexcept { values_[index] = value; }
    void own(Py_ssize_t index, Ref value) noexcept
    {
        values_[index] = value.get();
        if (!owned_) {
            owned_.emplace();
        }
        (*owned_)[index] = std::move(value);
    }
    // Unbinds the parameters from `first` on.
    void forget_from(Py_ssize_t first) noexcept
    {
        for (Py_ssize_t i = first; i < kMaxParameters; ++i) {
            values_[i] = nullptr;
            if (owned_) {
                (*owned_)[i].reset();
            }
        }
    }

private:
    PyObject* values_[kMaxParameters] = {};
    std::optional<std::array<Ref, kMaxParameters>> owned_;
};

// Binds a call by the whole rules, filling bound[0..total) with the arguments; a
// parameter left to its default stays null, and every one starts so. Returns 0, or -1
// with TypeError set (or the error of a failed dictionary lookup). Two forms of the same
// call: an argument tuple with a keyword dictionary (either may be null for none), and an
// argument array whose keyword values follow the positional ones, named by a tuple.
int bind_any_arguments(const Signature& signature, PyObject* positional, PyObject* keywords,
                       BoundArguments& bound) noexcept;
int bind_any_arguments(const Signature& signature, PyObject* const* arguments,
                       Py_ssize_t npositional, PyObject* keyword_names,
                       BoundArguments& bound) noexcept;

// Keywords passed as a names tuple with the values after the positional arguments.
// bind() matches by text, which finds what a dictionary lookup by name would when every
// name is an exact str; the whole rules check that before they use it.
class KeywordVector {
public:
    KeywordVector(PyObject* borrowed_names, PyObject* const* values) noexcept
        : names_(borrowed_names), values_(values)
    {}

    Py_ssize_t count() const noexcept { return names_ ? PyTuple_GET_SIZE(names_) : 0; }

    bool bind(PyObject* name, Py_ssize_t index, BoundArguments& bound) const noexcept
    {
        const Py_ssize_t n = count();
        for (Py_ssize_t i = 0; i < n; ++i) {
            if (PyTuple_GET_ITEM(names_, i) == name) {
                bound.borrow(index, values_[i]);
                return true;
            }
        }
        for (Py_ssize_t i = 0; i < n; ++i) {
            if (PyUnicode_Compare(PyTuple_GET_ITEM(names_, i), name) == 0) {
                bound.borrow(index, values_[i]);
                return true;
            }
        }
        return false;
    }

    // Binds a value met by each() to bound[index].
    static void bind_met(Py_ssize_t index, PyObject* value, BoundArguments& bound) noexcept
    {
        bound.borrow(index, value);
    }
    // Only borrows, so unbinding owes nothing; the whole rules bind the positional
    // arguments again.
    static void unbind_from(Py_ssize_t, BoundArguments& bound) noexcept
    {
        for (Py_ssize_t i = 0; i < kMaxParameters; ++i) {
            bound.borrow(i, nullptr);
        }
    }

    // Calls visit(key, value) for each keyword in order until it returns non-zero.
    template <typename Visit>
    int each(Visit visit) const noexcept
    {
        const Py_ssize_t n = count();
        for (Py_ssize_t i = 0; i < n; ++i) {
            if (int status = visit(PyTuple_GET_ITEM(names_, i), values_[i])) {
                return status;
            }
        }
        return 0;
    }

private:
    PyObject* names_;
    PyObject* const* values_;
};

// The usual calls are bound inline, where the signature is known; any other goes
// through the whole rules.

// Positional arguments only, as many as the signature takes: binds them and returns
// true.
inline bool bind_positional_only(const Signature& signature, PyObject* const* arguments,
                                 Py_ssize_t npositional, BoundArguments& bound) noexcept
{
    if (npositional < signature.required || npositional > signature.total) {
        return false;
    }
    for (Py_ssize_t i = 0; i < npositional; ++i) {
        bound.borrow(i, arguments[i]);
    }
    return true;
}

// Keywords that are each the interned name itself of a parameter not bound by position,
// none twice and no required parameter left out: binds the call and returns true. Any
// other is left to the whole rules with nothing bound that they do not bind again, and
// nothing run that a key could observe: keys are only compared by identity here.
// `Keywords` is KeywordVector or the dictionary's counterpart in arguments.cpp.
template <typename Keywords>
inline bool bind_named_parameters(const Signature& signature, PyObject* const* positional,
                                  Py_ssize_t npositional, const Keywords& keywords,
                                  BoundArguments& bound) noexcept
{
    if (npositional > signature.total || keywords.count() == 0) {
        return false;
    }
    for (Py_ssize_t i = 0; i < npositional; ++i) {
        bound.borrow(i, positional[i]);
    }
    // A parameter named twice is bound already: every one starts unbound.
    const int status = keywords.each([&](PyObject* key, PyObject* value) noexcept {
        Py_ssize_t i = 0;
        while (i < signature.total && signature.parameters[i]->get() != key) {
            ++i;
        }
        if (i < npositional || i == signature.total || bound[i]) {
            return 1;
        }
        Keywords::bind_met(i, value, bound);
        return 0;
    });
    bool complete = status == 0;
    for (Py_ssize_t i = npositional; complete && i < signature.required; ++i) {
        complete = bound[i] != nullptr;
    }
    if (!complete) {
        Keywords::unbind_from(npositional, bound);
    }
    return complete;
}

inline int bind_arguments(const Signature& signature, PyObject* positional, PyObject* keywords,
                          BoundArguments& bound) noexcept
{
    if ((!keywords || PyDict_GET_SIZE(keywords) == 0) &&
        bind_positional_only(signature, PySequence_Fast_ITEMS(positional),
                             PyTuple_GET_SIZE(positional), bound)) {
        return 0;
    }
    return bind_any_arguments(signature, positional, keywords, bound);
}

inline int bind_arguments(const Signature& signature, PyObject* const* arguments,
                          Py_ssize_t npositional, PyObject* keyword_names,
                          BoundArguments& bound) noexcept
{
    if (!keyword_names || PyTuple_GET_SIZE(keyword_names) == 0) {
        if (bind_positional_only(signature, arguments, npositional, bound)) {
            return 0;
        }
    }
    else if (bind_named_parameters(signature, arguments, npositional,
                                   KeywordVector(keyword_names, arguments + npositional), bound)) {
        return 0;
    }
    return bind_any_arguments(signature, arguments, npositional, keyword_names, bound);
}

}  // namespace velloran
