// Ref: a move-only owner of one strong reference to a Python object.
#pragma once

#include <Python.h>

namespace velloran {

class Ref {
public:
    Ref() noexcept = default;

    // Takes ownership of a new reference (which may be null after a failed call).
    static Ref steal(PyObject* new_reference) noexcept { return Ref(new_reference); }

    // Takes a new strong reference to a borrowed object.
    static Ref newref(PyObject* borrowed) noexcept
    {
        Py_XINCREF(borrowed);
        return Ref(borrowed);
    }

    Ref(Ref&& other) noexcept : object_(other.object_) { other.object_ = nullptr; }
    Ref& operator=(Ref&& other) noexcept
    {
        if (this != &other) {
            PyObject* old = object_;
            object_ = other.object_;
            other.object_ = nullptr;
            Py_XDECREF(old);
        }
        return *this;
    }
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    ~Ref() { Py_XDECREF(object_); }

    PyObject* get() const noexcept { return object_; }
    explicit operator bool() const noexcept { return object_ != nullptr; }

    // Hands ownership back to the caller, typically the interpreter on return.
    PyObject* release() noexcept
    {
        PyObject* owned = object_;
        object_ = nullptr;
        return owned;
    }

    void reset() noexcept { *this = Ref(); }

private:
    explicit Ref(PyObject* owned) noexcept : object_(owned) {}

    PyObject* object_ = nullptr;
};

}  // namespace velloran
