// display_time, third stage: the parts kept, joined by ", " into one str. Defined here,
// inline, so that it is compiled with its one caller: measured, that spares an everyday
// call the cost of reading the parts back through a call.
#pragma once

#include <Python.h>

#include <cstring>
#include <type_traits>

#include "duration/decimal.hpp"
#include "duration/parts.hpp"
#include "ref.hpp"

namespace velloran::duration {

namespace text_detail {

constexpr Py_ssize_t kFloatSuffixLength = 2;  // ".0"

// Copies a short run of characters without a call: two fixed-size copies that may
// overlap, which compile to plain loads and stores. Unit names are mostly this short.
inline Py_UCS1* copy_text(Py_UCS1* out, const void* from, Py_ssize_t length) noexcept
{
    const auto* source = static_cast<const unsigned char*>(from);
    if (length >= 8 && length <= 16) {
        std::memcpy(out, source, 8);
        std::memcpy(out + length - 8, source + length - 8, 8);
    }
    else if (length >= 4 && length < 8) {
        std::memcpy(out, source, 4);
        std::memcpy(out + length - 4, source + length - 4, 4);
    }
    else if (length >= 2 && length < 4) {
        std::memcpy(out, source, 2);
        std::memcpy(out + length - 2, source + length - 2, 2);
    }
    else if (length == 1) {
        *out = *source;
    }
    else {
        std::memcpy(out, source, static_cast<size_t>(length));
    }
    return out + length;
}

// The parts the number protocols made, whose texts may hold any character.
Ref write_made_texts(const Parts& parts, Py_ssize_t keep) noexcept;

}  // namespace text_detail

// "<value> <name>" for each of the first `keep` parts of `parts` (Parts, or the import
// table's StandardParts), joined by ", "; machine values of a float carry ".0".
// Measured, allocated once, then written. Empty with an exception set on failure.
template <typename Source>
Ref write_text(const Source& parts, Py_ssize_t keep) noexcept
{
    using namespace text_detail;
    if constexpr (std::is_same_v<Source, Parts>) {
        if (parts.made_texts()) {
            return write_made_texts(parts, keep);
        }
    }
    const Py_ssize_t float_suffix = parts.float_values() ? kFloatSuffixLength : 0;
    Py_ssize_t length = keep > 1 ? 2 * (keep - 1) : 0;
    parts.each(keep, [&](std::int64_t value, PyObject* value_text, const char*,
                         Py_ssize_t name_length) noexcept {
        length += (value_text ? PyUnicode_GET_LENGTH(value_text)
                              : decimal::decimal_length(value) + float_suffix) +
                  1 + name_length;
    });
    Ref text = Ref::steal(PyUnicode_New(length, 127));
    if (!text) {
        return text;
    }
    Py_UCS1* out = PyUnicode_1BYTE_DATA(text.get());
    Py_UCS1* const start = out;
    parts.each(keep, [&](std::int64_t value, PyObject* value_text, const char* name,
                         Py_ssize_t name_length) noexcept {
        if (out != start) {
            out[0] = ',';
            out[1] = ' ';
            out += 2;
        }
        if (value_text) {
            out =
                copy_text(out, PyUnicode_1BYTE_DATA(value_text), PyUnicode_GET_LENGTH(value_text));
        }
        else {
            out = decimal::write_decimal(out, value);
            if (float_suffix) {
                out[0] = '.';
                out[1] = '0';
                out += kFloatSuffixLength;
            }
        }
        *out++ = ' ';
        out = copy_text(out, name, name_length);
    });
    return text;
}

}  // namespace velloran::duration
