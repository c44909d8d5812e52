// display_time's parts, "<value> <name>" for each row whose value is not 0, in table
// order: what the breakdown makes and the writer joins.
#pragma once

#include <Python.h>

#include <cstdint>
#include <cstring>

#include "ref.hpp"

namespace velloran::duration {

// A unit name without its trailing "s" characters: the name a value of 1 takes.
constexpr Py_ssize_t singular_length(const char* name, Py_ssize_t length) noexcept
{
    while (length > 0 && name[length - 1] == 's') {
        --length;
    }
    return length;
}

// Either machine-made (a 64-bit value, or the digits of a wider one, and an ASCII unit
// name) or made by the number protocols (the formatted value and name).
struct Part {
    std::int64_t value;
    PyObject* value_text;    // the value's text, or null for a 64-bit value
    const char* name;        // ASCII, singular where the value is 1; null for a made name
    Py_ssize_t name_length;  // of `name`
    PyObject* name_object;   // the unit name, or the text made of it; it keeps `name` alive
};

// The parts of one call. Every reference a part carries is owned here.
class Parts {
public:
    Parts() noexcept = default;
    Parts(const Parts&) = delete;
    Parts& operator=(const Parts&) = delete;
    ~Parts() { clear(); }

    // A row's value, 64-bit or as the digits of a wider one (never 1), with its name
    // (an exact ASCII str, borrowed).
    bool add(std::int64_t value, Ref digits, PyObject* name) noexcept
    {
        const auto* text = reinterpret_cast<const char*>(PyUnicode_1BYTE_DATA(name));
        Py_ssize_t length = PyUnicode_GET_LENGTH(name);
        if (value == 1 && !digits) {
            length = singular_length(text, length);
        }
        return push(Part{value, digits.release(), text, length, Ref::newref(name).release()});
    }

    // What the number protocols made of a row's value and (singular) name.
    bool add_texts(Ref value_text, Ref name_text) noexcept
    {
        made_texts_ = true;
        return push(Part{0, value_text.release(), nullptr, 0, name_text.release()});
    }

    Py_ssize_t count() const noexcept { return count_; }
    const Part& operator[](Py_ssize_t i) const noexcept { return items_[i]; }

    // visit(value, value_text, name, name_length) for each of the first `keep` parts.
    template <typename Visit>
    void each(Py_ssize_t keep, Visit&& visit) const noexcept
    {
        for (Py_ssize_t i = 0; i < keep; ++i) {
            const Part& part = items_[i];
            visit(part.value, part.value_text, part.name, part.name_length);
        }
    }

    // The parts' text has no bound known before they are made.
    static constexpr Py_ssize_t kTextBound = 0;

    // Texts the number protocols made, which may hold any character.
    bool made_texts() const noexcept { return made_texts_; }

    // The 64-bit values are a float's: "1.0 minute".
    bool float_values() const noexcept { return float_values_; }
    void set_float_values(bool float_values) noexcept { float_values_ = float_values; }

    // Drops every part and what it holds.
    void clear() noexcept
    {
        for (Py_ssize_t i = 0; i < count_; ++i) {
            Py_XDECREF(items_[i].value_text);
            Py_DECREF(items_[i].name_object);
        }
        count_ = 0;
        made_texts_ = false;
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
            Py_XDECREF(part.name_object);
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
    bool made_texts_ = false;
    bool float_values_ = false;
};

}  // namespace velloran::duration
