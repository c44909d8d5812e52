// display_time, third stage: the parts kept, as one str. Defined here, inline, so that
// it is compiled with its one caller: measured, that spares an everyday call about 60
// instructions of reading the parts back through a call.
#pragma once

#include <Python.h>

#include <cstring>

#include "duration/breakdown.hpp"
#include "duration/decimal.hpp"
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

template <bool kFloatValues>
inline Ref write_parts(const Parts& parts, Py_ssize_t keep) noexcept
{
    constexpr Py_ssize_t float_suffix = kFloatValues ? kFloatSuffixLength : 0;
    const Part* const kept = parts.begin();
    Py_ssize_t length = keep > 1 ? 2 * (keep - 1) : 0;
    for (Py_ssize_t i = 0; i < keep; ++i) {
        const Part& part = kept[i];
        length +=
            part.value_length + (part.value_digits ? 0 : float_suffix) + 1 + part.name_length;
    }
    Ref text = Ref::steal(PyUnicode_New(length, 127));
    if (!text) {
        return text;
    }
    Py_UCS1* out = PyUnicode_1BYTE_DATA(text.get());
    for (Py_ssize_t i = 0; i < keep; ++i) {
        const Part& part = kept[i];
        if (i > 0) {
            out[0] = ',';
            out[1] = ' ';
            out += 2;
        }
        if (part.value_digits) {
            out = copy_text(out, PyUnicode_1BYTE_DATA(part.value_digits), part.value_length);
        }
        else {
            decimal::write_decimal(out, part.value, part.value_length);
            out += part.value_length;
            if constexpr (kFloatValues) {
                out[0] = '.';
                out[1] = '0';
                out += kFloatSuffixLength;
            }
        }
        *out++ = ' ';
        out = copy_text(out, part.name, part.name_length);
    }
    return text;
}

}  // namespace text_detail

// "<value> <unit>" for each of the first `keep` parts, joined by ", "; the values of a
// whole float carry ".0". Measured, allocated once, then written. Empty with an
// exception set on failure.
inline Ref write_text(const Parts& parts, Py_ssize_t keep) noexcept
{
    return parts.float_values() ? text_detail::write_parts<true>(parts, keep)
                                : text_detail::write_parts<false>(parts, keep);
}

}  // namespace velloran::duration
