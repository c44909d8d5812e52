// display_time's parts, "<value> <name>" for each row whose value is not 0, in table
// order: what the breakdown makes and the writer joins.
#pragma once

#include <Python.h>

#include <cstdint>
#include <cstring>

#include "duration/table.hpp"
#include "ref.hpp"

namespace velloran::duration {

// Either machine-made (a 64-bit value, or the digits of a wider one, and its row's name,
// singular where the value is 1, copied) or made by the number protocols (the formatted
// value and name).
struct Part {
    std::int64_t value;
    PyObject* value_text;  // the value's text, or null for a 64-bit value
    PyObject* name_text;   // the protocols' name text, or null for a row's name
    const void* name;      // a row name's characters: a pooled table's, or copied here
    std::uint32_t length;  // of the row's name, in characters
    std::uint32_t kind;    // its bytes a character
    Py_UCS4 max_char;      // its str's
};

// The parts of one call. Every reference a part carries is owned here.
class Parts {
public:
    Parts() noexcept = default;
    Parts(const Parts&) = delete;
    Parts& operator=(const Parts&) = delete;
    ~Parts() { clear(); }

    // A row's value, 64-bit or as the digits of a wider one (never 1), and its name,
    // copied: the host's str may go before the text is written.
    bool add(std::int64_t value, Ref digits, const UnitRow& row) noexcept
    {
        const UnitName name = row.name();
        const std::uint32_t length = value == 1 && !digits ? name.singular : name.length;
        const std::size_t bytes = std::size_t{length} * name.kind;
        // Each name starts on a multiple of 4 bytes, so two- and four-byte text is aligned.
        const std::size_t offset = (text_used_ + 3) & ~std::size_t{3};
        if (offset + bytes > text_capacity_ && !grow_text(offset + bytes)) {
            return false;
        }
        copy_bytes(text_ + offset, name.characters, bytes);
        text_used_ = offset + bytes;
        holds_objects_ = holds_objects_ || digits;
        return push(Part{value, digits.release(), nullptr, text_ + offset, length, name.kind,
                         name.max_char});
    }

    // What the number protocols made of a row's value and (singular) name.
    bool add_texts(Ref value_text, Ref name_text) noexcept
    {
        made_texts_ = true;
        holds_objects_ = true;
        return push(Part{0, value_text.release(), name_text.release(), nullptr, 0, 1, 127});
    }

    Py_ssize_t count() const noexcept { return count_; }
    const Part& operator[](Py_ssize_t i) const noexcept { return items_[i]; }

    // Texts the number protocols made, which may hold any character.
    bool made_texts() const noexcept { return made_texts_; }

    // The 64-bit values are a float's: "1.0 minute".
    bool float_values() const noexcept { return float_values_; }
    void set_float_values(bool float_values) noexcept { float_values_ = float_values; }

    // Drops every part and what it holds.
    void clear() noexcept
    {
        for (Py_ssize_t i = 0; holds_objects_ && i < count_; ++i) {
            Py_XDECREF(items_[i].value_text);
            Py_XDECREF(items_[i].name_text);
        }
        holds_objects_ = false;
        count_ = 0;
        text_used_ = 0;
        made_texts_ = false;
        if (text_ != inline_text_) {
            PyMem_Free(text_);
            text_ = inline_text_;
            text_capacity_ = kInlineText;
        }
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
            Py_XDECREF(part.name_text);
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

    // More room for copied names; the parts that point into the old room move along.
    bool grow_text(std::size_t needed) noexcept
    {
        std::size_t capacity = text_capacity_ * 2;
        while (capacity < needed) {
            capacity *= 2;
        }
        auto* text = capacity <= PY_SSIZE_T_MAX
                         ? static_cast<unsigned char*>(PyMem_Malloc(capacity))
                         : nullptr;
        if (!text) {
            PyErr_NoMemory();
            return false;
        }
        std::memcpy(text, text_, text_used_);
        for (Py_ssize_t i = 0; i < count_; ++i) {
            const auto* name = static_cast<const unsigned char*>(items_[i].name);
            if (name >= text_ && name < text_ + text_capacity_) {
                items_[i].name = text + (name - text_);
            }
        }
        if (text_ != inline_text_) {
            PyMem_Free(text_);
        }
        text_ = text;
        text_capacity_ = capacity;
        return true;
    }

    // Room for the usual tables without a heap block.
    static constexpr Py_ssize_t kInline = 24;
    static constexpr std::size_t kInlineText = 512;
    Part inline_items_[kInline];
    alignas(4) unsigned char inline_text_[kInlineText];
    unsigned char* text_ = inline_text_;
    std::size_t text_used_ = 0;
    std::size_t text_capacity_ = kInlineText;
    Part* items_ = inline_items_;
    Py_ssize_t count_ = 0;
    Py_ssize_t capacity_ = kInline;
    bool made_texts_ = false;
    bool float_values_ = false;
    bool holds_objects_ = false;
};

}  // namespace velloran::duration
