// The text of display_time's parts: one writer for every table and amount.
#include "duration/text.hpp"

#include <cstring>

#include "duration/decimal.hpp"

namespace velloran::duration {

namespace {

// A row whose value is 0 still counts when it has digit text, so both fields must be tested.
bool makes_part(const Part& part) noexcept
{
    return part.value != 0 || part.value_digits;
}

// A unit name loses its trailing "s" characters where its value is 1.
Py_ssize_t unit_length(const Part& part) noexcept
{
    // Only exactly 1 is singular; -1 keeps the full name.
    return part.value == 1 ? part.singular_length : part.name_length;
}

constexpr Py_ssize_t kFloatSuffixLength = 2;  // ".0"

}  // namespace

// At least `keep` rows must make a part: the measuring loop stops on that count alone and has no
// check for the table's end.
Ref write_text(const Parts& parts, Py_ssize_t keep) noexcept
{
    const Py_ssize_t float_suffix = parts.float_values() ? kFloatSuffixLength : 0;
    // Room for the ", " separators; the test keeps a `keep` of 0 from giving -2.
    Py_ssize_t length = keep > 1 ? 2 * (keep - 1) : 0;
    Py_ssize_t end = 0;  // past the last row written
    for (Py_ssize_t taken = 0; taken < keep; ++end) {
        const Part& part = parts[end];
        if (!makes_part(part)) {
            continue;
        }
        ++taken;
        // Digit text is copied as it stands, so it gets no suffix here or below.
        length += part.value_digits ? PyUnicode_GET_LENGTH(part.value_digits)
                                    : decimal::decimal_length(part.value) + float_suffix;
        length += 1 + unit_length(part);
    }
    // Values 0, 1, 5 over weeks, days, hours with `keep` 2 measure 2 + 5 + 7 = 14, for "1 day, 5
    // hours".
    Ref text = Ref::steal(PyUnicode_New(length, 127));
    if (!text) {
        return text;
    }
    Py_UCS1* const start = PyUnicode_1BYTE_DATA(text.get());
    Py_UCS1* out = start;
    // Must skip and size rows exactly as the measuring loop did, or the writes miss the allocated
    // length.
    for (Py_ssize_t row = 0; row < end; ++row) {
        const Part& part = parts[row];
        if (!makes_part(part)) {
            continue;
        }
        // Tests the position, not the row index, since leading rows may have been skipped.
        if (out != start) {
            out[0] = ',';
            out[1] = ' ';
            out += 2;
        }
        if (part.value_digits) {
            const Py_ssize_t digits = PyUnicode_GET_LENGTH(part.value_digits);
            std::memcpy(out, PyUnicode_1BYTE_DATA(part.value_digits), static_cast<size_t>(digits));
            out += digits;
        }
        else {
            const Py_ssize_t digits = decimal::decimal_length(part.value);
            decimal::write_decimal(out, part.value, digits);
            out += digits;
            // Copies nothing when the values are ints.
            std::memcpy(out, ".0", static_cast<size_t>(float_suffix));
            out += float_suffix;
        }
        *out++ = ' ';
        std::memcpy(out, part.name, static_cast<size_t>(unit_length(part)));
        out += unit_length(part);
    }
    return text;
}

}  // namespace velloran::duration
