// The joiner of every table but the import-time one: parts measured, then written.
#include "duration/join.hpp"

#include <cstring>

#include "duration/decimal.hpp"

namespace velloran::duration {

namespace {

using decimal::decimal_length;
using decimal::write_separator;
using decimal::write_value;

// A value past 64 bits leaves `value` at 0 and is held in `value_digits`, so both are tested.
bool is_part(const UnitRow& row) noexcept
{
    return row.value != 0 || row.value_digits;
}

Py_ssize_t name_length(const UnitRow& row) noexcept
{
    return row.value == 1 ? row.singular_length : row.name_length;
}

}  // namespace

// `keep` must not exceed the number of rows that are parts: the measuring loop stops on `taken`
// alone, not on `nrows`. parts_to_keep clamps its result to that range.
Ref join_row_parts(const UnitRow* rows, Py_ssize_t nrows, Py_ssize_t keep,
                   bool float_values) noexcept
{
    const Py_ssize_t point_zero = float_values ? 2 : 0;
    // Separators first: keeping "1 hour" and "1 minute" measures 2 + 6 + 8 = 16 characters, or 20
    // with ".0" on both values. The condition stops a `keep` of 0 from giving -2.
    Py_ssize_t length = keep > 1 ? 2 * (keep - 1) : 0;
    Py_ssize_t end = 0;  // past the last row written
    for (Py_ssize_t taken = 0; taken < keep; ++end) {
        const UnitRow& row = rows[end];
        if (!is_part(row)) {
            continue;
        }
        ++taken;
        length += row.value_digits ? PyUnicode_GET_LENGTH(row.value_digits)
                                   : decimal_length(row.value) + point_zero;
        length += 1 + name_length(row);
    }
    Ref text = Ref::steal(PyUnicode_New(length, 127));
    if (!text) {
        return text;
    }
    Py_UCS1* out = PyUnicode_1BYTE_DATA(text.get());
    // `end` stops this pass at the last row measured, so exactly the measured characters are
    // written.
    for (Py_ssize_t i = 0; i < end && i < nrows; ++i) {
        const UnitRow& row = rows[i];
        if (!is_part(row)) {
            continue;
        }
        // A written part moves `out` off the start, so only the first goes without a separator.
        if (out != PyUnicode_1BYTE_DATA(text.get())) {
            out = write_separator(out);
        }
        if (row.value_digits) {
            const Py_ssize_t digits_length = PyUnicode_GET_LENGTH(row.value_digits);
            std::memcpy(out, PyUnicode_1BYTE_DATA(row.value_digits),
                        static_cast<size_t>(digits_length));
            out += digits_length;
            *out++ = ' ';
        }
        else {
            out = write_value(out, row.value, float_values);
        }
        std::memcpy(out, row.name, static_cast<size_t>(name_length(row)));
        out += name_length(row);
    }
    return text;
}

}  // namespace velloran::duration
