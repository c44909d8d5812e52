// display_time, third stage: the parts kept, written as one str. Inline, compiled with its
// one caller: measured, that spares an everyday call reading the parts back through a call.
#pragma once

#include <Python.h>

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "constants.hpp"
#include "duration/breakdown.hpp"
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

// Two digits of `pair` (0 to 99) at `out`.
template <typename Char>
inline void write_pair(Char* out, std::uint64_t pair) noexcept
{
    if constexpr (sizeof(Char) == 1) {
        std::memcpy(out, kDigitPairs + pair * 2, 2);
    }
    else {
        out[0] = static_cast<Char>(kDigitPairs[pair * 2]);
        out[1] = static_cast<Char>(kDigitPairs[pair * 2 + 1]);
    }
}

// Writes `value` in decimal, two digits at a time, and returns the end of what it wrote.
template <typename Char>
inline Char* write_decimal(Char* out, std::int64_t value) noexcept
{
    if (value >= 0 && value < 10) {
        *out = static_cast<Char>('0' + value);
        return out + 1;
    }
    if (value >= 10 && value < 100) {
        write_pair(out, static_cast<std::uint64_t>(value));
        return out + 2;
    }
    if (value < 0 && value > -10) {  // the weeks of a small negative amount
        out[0] = '-';
        out[1] = static_cast<Char>('0' - value);
        return out + 2;
    }
    Char* const end = out + decimal_length(value);
    if (value < 0) {
        *out = '-';
    }
    std::uint64_t rest = magnitude(value);
    Char* digit = end;
    while (rest >= 100) {
        digit -= 2;
        write_pair(digit, rest % 100);
        rest /= 100;
    }
    if (rest >= 10) {
        write_pair(digit - 2, rest);
    }
    else {
        digit[-1] = static_cast<Char>('0' + rest);
    }
    return end;
}

// Writes `length` characters of `kind` bytes each as Char, which is at least as wide.
template <typename Char>
inline Char* copy_characters(Char* out, const void* from, std::uint32_t kind,
                             std::uint32_t length) noexcept
{
    if (kind == sizeof(Char)) {
        copy_bytes(out, from, length * sizeof(Char));
    }
    else if (kind == 1) {
        for (std::uint32_t i = 0; i < length; ++i) {
            out[i] = static_cast<const Py_UCS1*>(from)[i];
        }
    }
    else {
        for (std::uint32_t i = 0; i < length; ++i) {
            out[i] = static_cast<const Py_UCS2*>(from)[i];
        }
    }
    return out + length;
}

// Writes "<value> <name>" for each of the first `keep` parts of `parts` (MachineParts or
// Parts) from `out`, joined by ", ", and returns the end; 64-bit values of a float carry
// ".0", and `max_char` takes the widest character's class. The machine's stack buffer has
// room for a separator after every part, so one is written after each and the last
// dropped: that spares each part a test and the writer a register (measured).
template <typename Char, typename Source>
inline Char* write_parts(Char* out, const Source& parts, Py_ssize_t keep,
                         Py_UCS4& max_char) noexcept
{
    constexpr bool kSeparatorAfter = !std::is_same_v<Source, Parts>;
    Char* const start = out;
    const bool float_suffix = parts.float_values();
    parts.each(keep, [&](std::int64_t value, PyObject* value_text, const UnitName& name) noexcept {
        if (!kSeparatorAfter && out != start) {
            out[0] = ',';
            out[1] = ' ';
            out += 2;
        }
        if (value_text) {
            const UnitName text = unit_name(value_text);
            out = copy_characters(out, text.characters, text.kind, text.length);
            max_char = text.max_char > max_char ? text.max_char : max_char;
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
        out = copy_characters(out, name.characters, name.kind, name.length);
        max_char = name.max_char > max_char ? name.max_char : max_char;
        if (kSeparatorAfter) {
            out[0] = ',';
            out[1] = ' ';
            out += 2;
        }
    });
    return kSeparatorAfter ? out - 2 : out;
}

// The text written on the stack in Char, then copied into a str of the kind its widest
// character needs.
template <typename Char, typename Table>
Ref write_machine_text(const MachineParts<Table>& parts, Py_ssize_t keep) noexcept
{
    Char buffer[Table::kTextBound];
    Py_UCS4 max_char = 127;
    const Py_ssize_t length = write_parts(buffer, parts, keep, max_char) - buffer;
    if (sizeof(Char) > 1 && max_char < (sizeof(Char) == 2 ? 256u : 65536u)) {
        return Ref::steal(PyUnicode_FromKindAndData(sizeof(Char), buffer, length));
    }
    Ref text = Ref::steal(PyUnicode_New(length, max_char));
    if (text) {
        std::memcpy(PyUnicode_DATA(text.get()), buffer,
                    static_cast<size_t>(length) * sizeof(Char));
    }
    return text;
}

}  // namespace text_detail

// The first `keep` machine parts as one str; empty with an exception set on failure.
template <typename Table>
Ref write_text(const MachineParts<Table>& parts, Py_ssize_t keep) noexcept
{
    using namespace text_detail;
    if (keep == 0) {
        return Ref::newref(constants.empty_text.get());
    }
    if constexpr (std::is_same_v<Table, StandardTable>) {
        return write_machine_text<Py_UCS1>(parts, keep);
    }
    else {
        switch (parts.kind()) {
        case 1:
            return write_machine_text<Py_UCS1>(parts, keep);
        case 2:
            return write_machine_text<Py_UCS2>(parts, keep);
        default:
            return write_machine_text<Py_UCS4>(parts, keep);
        }
    }
}

// The first `keep` parts as one str, measured, allocated once, then written in the
// narrowest kind its characters allow. Empty with an exception set on failure.
inline Ref write_text(const Parts& parts, Py_ssize_t keep) noexcept
{
    using namespace text_detail;
    if (keep == 0) {
        return Ref::newref(constants.empty_text.get());
    }
    const Py_ssize_t float_suffix = parts.float_values() ? kFloatSuffixLength : 0;
    Py_ssize_t length = 2 * (keep - 1);
    Py_UCS4 max_char = 127;
    parts.each(keep, [&](std::int64_t value, PyObject* value_text, const UnitName& name) noexcept {
        length +=
            value_text ? PyUnicode_GET_LENGTH(value_text) : decimal_length(value) + float_suffix;
        length += 1 + name.length;
        const Py_UCS4 widest = value_text && PyUnicode_MAX_CHAR_VALUE(value_text) > name.max_char
                                   ? PyUnicode_MAX_CHAR_VALUE(value_text)
                                   : name.max_char;
        max_char = widest > max_char ? widest : max_char;
    });
    Ref text = Ref::steal(PyUnicode_New(length, max_char));
    if (text) {
        switch (PyUnicode_KIND(text.get())) {
        case PyUnicode_1BYTE_KIND:
            write_parts(PyUnicode_1BYTE_DATA(text.get()), parts, keep, max_char);
            break;
        case PyUnicode_2BYTE_KIND:
            write_parts(PyUnicode_2BYTE_DATA(text.get()), parts, keep, max_char);
            break;
        default:
            write_parts(PyUnicode_4BYTE_DATA(text.get()), parts, keep, max_char);
            break;
        }
    }
    return text;
}

}  // namespace velloran::duration
