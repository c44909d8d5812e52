// Owned references: a move-only owner for references a call makes, a holder for the
// few the module keeps for the rest of the process, and a module-level value that is
// one or the other.
#pragma once

#include <Python.h>

#include <utility>

namespace velloran {

// Owns one strong reference to a T (PyObject or one of its C layouts, such as
// PyCodeObject) and releases it when it goes.
template <typename T>
class OwnedRef {
public:
    OwnedRef() noexcept = default;

    // Takes ownership of a new reference (which may be null after a failed call).
    static OwnedRef steal(T* new_reference) noexcept { return OwnedRef(new_reference); }

    // Takes a new strong reference to a borrowed object.
    static OwnedRef newref(T* borrowed) noexcept
    {
        Py_XINCREF(as_object(borrowed));
        return OwnedRef(borrowed);
    }

    OwnedRef(OwnedRef&& other) noexcept : object_(other.object_) { other.object_ = nullptr; }
    OwnedRef& operator=(OwnedRef&& other) noexcept
    {
        if (this != &other) {
            T* old = object_;
            object_ = other.object_;
            other.object_ = nullptr;
            Py_XDECREF(as_object(old));
        }
        return *this;
    }
    OwnedRef(const OwnedRef&) = delete;
    OwnedRef& operator=(const OwnedRef&) = delete;
    ~OwnedRef() { Py_XDECREF(as_object(object_)); }

    T* get() const noexcept { return object_; }
    explicit operator bool() const noexcept { return object_ != nullptr; }

    // Hands ownership back to the caller, typically the interpreter on return.
    T* release() noexcept
    {
        T* owned = object_;
        object_ = nullptr;
        return owned;
    }

    void reset() noexcept { *this = OwnedRef(); }

private:
    explicit OwnedRef(T* owned) noexcept : object_(owned) {}

    static PyObject* as_object(T* object) noexcept { return reinterpret_cast<PyObject*>(object); }

    T* object_ = nullptr;
};

using Ref = OwnedRef<PyObject>;

// A module-level value as a lookup hands it out: borrowed when it is an object the
// module keeps for the rest of the process, owned otherwise. A kept object's count is
// left alone: threads of a free-threaded build that all counted references to one
// shared object would wait on each other.
class GlobalRef {
public:
    GlobalRef() noexcept = default;

    static GlobalRef kept(PyObject* kept_for_process) noexcept
    {
        return GlobalRef(kept_for_process, Ref());
    }
    static GlobalRef owned(Ref value) noexcept
    {
        PyObject* object = value.get();
        return GlobalRef(object, std::move(value));
    }

    GlobalRef(GlobalRef&& other) noexcept : object_(other.object_), owned_(std::move(other.owned_))
    {
        other.object_ = nullptr;
    }
    GlobalRef& operator=(GlobalRef&& other) noexcept
    {
        if (this != &other) {
            owned_ = std::move(other.owned_);
            object_ = other.object_;
            other.object_ = nullptr;
        }
        return *this;
    }
    GlobalRef(const GlobalRef&) = delete;
    GlobalRef& operator=(const GlobalRef&) = delete;

    PyObject* get() const noexcept { return object_; }
    explicit operator bool() const noexcept { return object_ != nullptr; }

private:
    GlobalRef(PyObject* object, Ref owned) noexcept : object_(object), owned_(std::move(owned)) {}

    PyObject* object_ = nullptr;
    Ref owned_;  // empty for a kept object
};

// A reference the module keeps for the rest of the process. It is never released
// when the process ends: a static destructor would run after the interpreter is
// gone. Only the import steps replace or drop it.
class ProcessRef {
public:
    PyObject* get() const noexcept { return object_; }
    explicit operator bool() const noexcept { return object_ != nullptr; }

    // Keeps `made` in place of what was kept before, which is released.
    void keep(Ref made) noexcept
    {
        PyObject* old = object_;
        object_ = made.release();
        Py_XDECREF(old);
    }

    void drop() noexcept { keep(Ref()); }

private:
    PyObject* object_ = nullptr;
};

}  // namespace velloran
