// display_time, second stage: the amount broken down over the unit table into parts,
// on machine numbers wherever the table and the amount allow it.
#pragma once

#include <Python.h>

#include <cstdint>

#include "duration/amount.hpp"
#include "ref.hpp"

namespace velloran::duration {

// A unit name: its plural, as the table gives it, and its singular.
struct UnitName {
    const char* text;  // ASCII, kept alive by the table or by Parts
    Py_ssize_t length;
    Py_ssize_t singular_length;  // without the trailing "s" characters
};

// A row whose value is not 0: "<value> <name>" in the text.
struct Part {
    const char* name;  // the unit name, singular where the value is 1
    Py_ssize_t name_length;
    std::int64_t value;
    PyObject* value_digits;   // a value past 64 bits as ASCII str, owned by Parts; or null
    Py_ssize_t value_length;  // characters of the value's digits (and sign)
};

// Room for a table's worth of items: inline for the usual tables, on the heap beyond.
template <typename T>
class RowArray {
public:
    RowArray() noexcept = default;
    RowArray(const RowArray&) = delete;
    RowArray& operator=(const RowArray&) = delete;
    ~RowArray()
    {
        if (heap_) {
            PyMem_Free(heap_);
        }
    }

    // False, with no exception set, when the memory cannot be had.
    bool reserve(Py_ssize_t size) noexcept
    {
        if (size > kInline) {
            heap_ = PyMem_New(T, static_cast<size_t>(size));
            items_ = heap_;
        }
        return items_ != nullptr;
    }

    T& operator[](Py_ssize_t i) noexcept { return items_[i]; }
    const T& operator[](Py_ssize_t i) const noexcept { return items_[i]; }
    T* get() noexcept { return items_; }

private:
    static constexpr Py_ssize_t kInline = 24;
    T inline_items_[kInline];
    T* heap_ = nullptr;
    T* items_ = inline_items_;
};

// The parts of one call in table order, and the references that keep their names alive.
class Parts {
public:
    Parts() noexcept = default;
    Parts(const Parts&) = delete;
    Parts& operator=(const Parts&) = delete;
    ~Parts()
    {
        if (owns_digits_ || held_count_ != 0) {
            release_references();
        }
    }

    Py_ssize_t count() const noexcept { return count_; }
    bool float_values() const noexcept { return float_values_; }
    const Part* begin() const noexcept { return &parts_[0]; }

private:
    friend class Breakdown;

    void release_references() noexcept;

    RowArray<Part> parts_;
    Py_ssize_t count_ = 0;
    bool float_values_ = false;
    bool owns_digits_ = false;
    // A list's rows, taken before any division: code run by a collection could drop
    // them from the list while their names are still to be written.
    RowArray<PyObject*> held_rows_;
    Py_ssize_t held_count_ = 0;
};

enum class BreakdownResult {
    done,
    failed,       // with an exception set
    not_covered,  // the number protocols must run; nothing of the caller's has run
};

// Fills `parts` from `table` (borrowed, held by the caller) and `amount`.
BreakdownResult break_down(PyObject* table, const Amount& amount, Parts& parts) noexcept;

}  // namespace velloran::duration
