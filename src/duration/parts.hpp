// display_time's parts, "<value> <name>" for each row whose value is not 0, in table
// order, as the row-by-row breakdown and the number protocols make them.
#pragma once

#include <Python.h>

#include <cstdint>
#include <cstring>

#include "duration/table.hpp"
#include "ref.hpp"

namespace velloran::duration {

struct Part {
    std::int64_t value;    // a 64-bit value, or 0 where `value_text` stands
    PyObject* value_text;  // the digits of a wider value, or the protocols' text of it
    PyObject* name;        // the row's name (singular where the value is 1), or the
                           // protocols' text of it
};

// The parts of one call. Every reference a part carries is owned here.
class Parts {
public:
    Parts() noexcept = default;
    Parts(const Parts&) = delete;
    Parts& operator=(const Parts&) = delete;
    ~Parts() { clear(); }

    // A row's value, 64-bit or as the digits of a wider one (never 1), and its name
    // (borrowed): held, since code a division runs may drop it from its row.
    bool add(std::int64_t value, Ref digits, PyObject* name) noexcept
    {
        return push(Part{value, digits.release(), Ref::newref(name).release()});
    }

    // What the number protocols made of a row's value and (singular) name.
    bool add_texts(Ref value_text, Ref name_text) noexcept
    {
        return push(Part{0, value_text.release(), name_text.release()});
    }

    Py_ssize_t count() const noexcept { return count_; }

    // The 64-bit values are a float's: "1.0 minute".
    bool float_values() const noexcept { return float_values_; }
    void set_float_values(bool float_values) noexcept { float_values_ = float_values; }

    // visit(value, value_text, name) for each of the first `keep` parts, the name's
    // characters as a value of 1 takes them.
    template <typename Visit>
    void each(Py_ssize_t keep, Visit&& visit) const noexcept
    {
        for (Py_ssize_t i = 0; i < keep; ++i) {
            const Part& part = items_[i];
            UnitName name = unit_name(part.name);
            if (part.value == 1 && !part.value_text) {
                name.length = name.singular;
            }
            visit(part.value, part.value_text, name);
        }
    }

    // Drops every part and what it holds.
    void clear() noexcept
    {
        for (Py_ssize_t i = 0; i < count_; ++i) {
            Py_XDECREF(items_[i].value_text);
            Py_DECREF(items_[i].name);
        }
        count_ = 0;
        if (items_ != inline_items_) {
            PyMem_Free(items_);
            items_ = inline_items_;
            capacity_ = kInline;
        }
    }

private:
    // Takes the part's references; false, with MemoryError set, when there is no room
    // (and then the part's references are released).
    bool push(const Part& part) noexcept
    {
        if (count_ == capacity_ && !grow()) {
            Py_XDECREF(part.value_text);
            Py_XDECREF(part.name);
            return false;
        }
        items_[count_++] = part;
        return true;
    }

    bool grow() noexcept
    {
        Part* items = PyMem_New(Part, static_cast<size_t>(capacity_) * 2);
        if (!items) {
            PyErr_NoMemory();
            return false;
        }
        std::memcpy(items, items_, static_cast<size_t>(count_) * sizeof(Part));
        if (items_ != inline_items_) {
            PyMem_Free(items_);
        }
        items_ = items;
        capacity_ *= 2;
        return true;
    }

    static constexpr Py_ssize_t kInline = 24;  // room for the usual tables without a heap block
    Part inline_items_[kInline];
    Part* items_ = inline_items_;
    Py_ssize_t count_ = 0;
    Py_ssize_t capacity_ = kInline;
    bool float_values_ = false;
};

}  // namespace velloran::duration
