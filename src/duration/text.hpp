// display_time, third stage: the parts kept, written as one str. Inline, compiled with its
// one caller: measured, that spares an everyday call reading the parts back through a call.
#pragma once

#include <Python.h>

#include <cstdint>
#include <cstring>

#include "constants.hpp"
#include "duration/parts.hpp"
#include "ref.hpp"

namespace velloran::duration {

namespace text_detail {

constexpr Py_ssize_t kFloatSuffixLength = 2;  // ".0"

inline constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

inline std::uint64_t magnitude(std::int64_t value) noexcept
{
    return value < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(value)
                     : static_cast<std::uint64_t>(value);
}

// Characters of `value` in decimal, its sign included.
inline Py_ssize_t decimal_length(std::int64_t value) noexcept
{
    if (value >= 0 && value < 100) {
        return value < 10 ? 1 : 2;  // every part below a week
    }
    const std::uint64_t rest = magnitude(value);
    Py_ssize_t digits = 1;
    for (std::uint64_t power = 10; digits < 19 && rest >= power; power *= 10) {
        ++digits;  // a magnitude of 2**63 at most has 19 digits
    }
    return (value < 0 ? 1 : 0) + digits;
}

// Writes `value` in decimal, two digits at a time, and returns the end of what it wrote.
inline Py_UCS1* write_decimal(Py_UCS1* out, std::int64_t value) noexcept
{
    if (value >= 0 && value < 10) {
        *out = static_cast<Py_UCS1>('0' + value);
        return out + 1;
    }
    if (value >= 10 && value < 100) {
        std::memcpy(out, kDigitPairs + value * 2, 2);
        return out + 2;
    }
    if (value < 0 && value > -10) {  // the weeks of a small negative amount
        out[0] = '-';
        out[1] = static_cast<Py_UCS1>('0' - value);
        return out + 2;
    }
    Py_UCS1* const end = out + decimal_length(value);
    if (value < 0) {
        *out = '-';
    }
    std::uint64_t rest = magnitude(value);
    Py_UCS1* digit = end;
    while (rest >= 100) {
        digit -= 2;
        std::memcpy(digit, kDigitPairs + rest % 100 * 2, 2);
        rest /= 100;
    }
    if (rest >= 10) {
        std::memcpy(digit - 2, kDigitPairs + rest * 2, 2);
    }
    else {
        digit[-1] = static_cast<Py_UCS1>('0' + rest);
    }
    return end;
}

// Copies a short run of characters without a call: two fixed-size copies that may
// overlap, which compile to plain loads and stores (measured: a memcpy of the length
// costs an everyday call 5 to 48 instructions more). Unit names are mostly this short.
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
inline Ref write_made_texts(const Parts& parts, Py_ssize_t keep) noexcept
{
    Ref kept = Ref::steal(PyTuple_New(keep));
    for (Py_ssize_t i = 0; kept && i < keep; ++i) {
        PyObject* part = PyUnicode_FromFormat("%U %U", parts[i].value_text, parts[i].name_object);
        if (!part) {
            return Ref();
        }
        PyTuple_SET_ITEM(kept.get(), i, part);
    }
    return kept ? Ref::steal(PyUnicode_Join(constants.comma_space.get(), kept.get())) : Ref();
}

// Writes "<value> <name>" for each of the first `keep` parts from `out`, joined by ", ";
// machine values of a float carry ".0". Returns the end of what it wrote.
template <typename Source>
Py_UCS1* write_parts(Py_UCS1* out, const Source& parts, Py_ssize_t keep) noexcept
{
    Py_UCS1* const start = out;
    const bool float_suffix = parts.float_values();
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
            out = write_decimal(out, value);
            if (float_suffix) {
                out[0] = '.';
                out[1] = '0';
                out += kFloatSuffixLength;
            }
        }
        *out++ = ' ';
        out = copy_text(out, name, name_length);
    });
    return out;
}

}  // namespace text_detail

// The first `keep` parts of `parts` (Parts, or the import table's StandardParts) as one
// str. A text of a known bound is written once, on the stack, and copied; any other is
// measured, allocated once, then written. Empty with an exception set on failure.
template <typename Source>
Ref write_text(const Source& parts, Py_ssize_t keep) noexcept
{
    using namespace text_detail;
    if constexpr (Source::kTextBound > 0) {
        Py_UCS1 buffer[Source::kTextBound];
        const Py_ssize_t length = write_parts(buffer, parts, keep) - buffer;
        Ref text = Ref::steal(PyUnicode_New(length, 127));
        if (text) {
            std::memcpy(PyUnicode_1BYTE_DATA(text.get()), buffer, static_cast<size_t>(length));
        }
        return text;
    }
    else {
        if (parts.made_texts()) {
            return write_made_texts(parts, keep);
        }
        const Py_ssize_t float_suffix = parts.float_values() ? kFloatSuffixLength : 0;
        Py_ssize_t length = keep > 1 ? 2 * (keep - 1) : 0;
        parts.each(keep, [&](std::int64_t value, PyObject* value_text, const char*,
                             Py_ssize_t name_length) noexcept {
            length += (value_text ? PyUnicode_GET_LENGTH(value_text)
                                  : decimal_length(value) + float_suffix) +
                      1 + name_length;
        });
        Ref text = Ref::steal(PyUnicode_New(length, 127));
        if (text) {
            write_parts(PyUnicode_1BYTE_DATA(text.get()), parts, keep);
        }
        return text;
    }
}

}  // namespace velloran::duration
