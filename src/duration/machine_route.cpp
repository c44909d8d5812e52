// display_time on machine numbers: 64-bit (and, where the compiler has it, 128-bit)
// integers and doubles, with the text written directly into the result.
//
// Every step mirrors what the interpreter's int and float types do for //, *, -=,
// truth testing, == 1 and format(): the table is checked first, and any input the
// mirror does not cover leaves the call to the general route untouched.
#include "duration/machine_route.hpp"

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "compat.hpp"
#include "constants.hpp"
#include "duration/granularity.hpp"

namespace velloran::duration {

namespace {

#if defined(__SIZEOF_INT128__)
__extension__ typedef __int128 WideInt;
__extension__ typedef unsigned __int128 WideUnsigned;
constexpr bool kHasWideInt = true;
// Wide amounts stay below 2**125 in magnitude, so no step of theirs can overflow.
constexpr WideInt kWideLimit = WideInt{1} << 125;
bool fits_64_bits(WideUnsigned value) noexcept { return value <= UINT64_MAX; }
#else
typedef std::int64_t WideInt;
typedef std::uint64_t WideUnsigned;
constexpr bool kHasWideInt = false;
constexpr WideInt kWideLimit = 0;  // no wide route
bool fits_64_bits(WideUnsigned) noexcept { return true; }
#endif

// x87 arithmetic keeps excess precision, so doubles would not round as the
// interpreter's floats do; the float route needs plain IEEE double arithmetic.
constexpr bool kHasExactDoubles = FLT_EVAL_METHOD == 0;

constexpr Py_ssize_t kMaxRows = 16;
// Counts up to 2**53 convert to double exactly, as int-to-float conversion does.
constexpr std::int64_t kMaxExactDoubleCount = std::int64_t{1} << 53;
// A float's text is its digits and ".0" below 1e16; above, it takes an exponent.
constexpr double kMaxPlainFloatText = 1e16;

struct UnitRow {
    const char* name;
    Py_ssize_t name_length;
    Py_ssize_t singular_length;  // without its trailing "s" characters
    std::int64_t count;
};

struct UnitTable {
    Py_ssize_t nrows = 0;
    UnitRow rows[kMaxRows];
};

struct Part {
    WideInt value;
    const char* name;
    Py_ssize_t name_length;
};

bool exact_int64(PyObject* number, std::int64_t& out) noexcept
{
    if (!PyLong_CheckExact(number)) {
        return false;
    }
    long long value;
    if (compat::compact_int_value(number, value)) {
        out = value;
        return true;
    }
    int overflow = 0;
    value = PyLong_AsLongLongAndOverflow(number, &overflow);
    if (overflow || (value == -1 && PyErr_Occurred())) {
        PyErr_Clear();
        return false;
    }
    out = value;
    return true;
}

// The table as (ASCII name, non-zero int64 count) rows; false for anything else.
bool read_table(PyObject* table, UnitTable& units) noexcept
{
    if (!PyTuple_CheckExact(table) || PyTuple_GET_SIZE(table) > kMaxRows) {
        return false;
    }
    units.nrows = PyTuple_GET_SIZE(table);
    for (Py_ssize_t i = 0; i < units.nrows; ++i) {
        PyObject* row = PyTuple_GET_ITEM(table, i);
        if (!PyTuple_CheckExact(row) || PyTuple_GET_SIZE(row) != 2) {
            return false;
        }
        PyObject* name = PyTuple_GET_ITEM(row, 0);
        UnitRow& unit = units.rows[i];
        if (!PyUnicode_CheckExact(name) || !compat::is_ascii_text(name) ||
            !exact_int64(PyTuple_GET_ITEM(row, 1), unit.count) || unit.count == 0) {
            return false;
        }
        unit.name = reinterpret_cast<const char*>(PyUnicode_1BYTE_DATA(name));
        unit.name_length = PyUnicode_GET_LENGTH(name);
        unit.singular_length = unit.name_length;
        while (unit.singular_length && unit.name[unit.singular_length - 1] == 's') {
            --unit.singular_length;
        }
    }
    return true;
}

// The rows of the table import binds, read at its first use: it and everything in
// it are immutable and kept by the module for the whole process.
UnitTable import_table_units;
bool import_table_read = false;

const UnitTable* table_units(PyObject* table, UnitTable& scratch) noexcept
{
    const bool import_table = table == constants.intervals_table;
    if (import_table && import_table_read) {
        return &import_table_units;
    }
    if (!read_table(table, scratch)) {
        return nullptr;
    }
    if (import_table) {
        import_table_units = scratch;
        import_table_read = true;
    }
    return &scratch;
}

Part make_part(WideInt value, const UnitRow& row) noexcept
{
    return Part{value, row.name, value == 1 ? row.singular_length : row.name_length};
}

// ---- integers --------------------------------------------------------------------

// Floor division as ints do it: the quotient rounds toward minus infinity and the
// remainder takes the divisor's sign. Small non-negative operands, the usual case,
// take a narrower and much cheaper division.
template <typename Int>
void floor_divide(Int dividend, Int divisor, Int& quotient, Int& remainder) noexcept
{
    if (dividend >= 0 && divisor > 0) {
        if (dividend < divisor) {
            quotient = 0;
            remainder = dividend;
            return;
        }
        if (dividend <= Int{UINT32_MAX}) {
            const auto narrow_dividend = static_cast<std::uint32_t>(dividend);
            const auto narrow_divisor = static_cast<std::uint32_t>(divisor);
            quotient = narrow_dividend / narrow_divisor;
            remainder = narrow_dividend % narrow_divisor;
            return;
        }
    }
    quotient = dividend / divisor;
    remainder = dividend % divisor;
    if (remainder != 0 && ((remainder < 0) != (divisor < 0))) {
        quotient -= 1;
        remainder += divisor;
    }
}

// Breaks `amount` down over the rows; false where a division would overflow Int.
template <typename Int>
bool break_down_int(Int amount, Int lowest, const UnitRow* rows, Py_ssize_t nrows,
                    Part* parts, Py_ssize_t& nparts) noexcept
{
    nparts = 0;
    for (Py_ssize_t i = 0; i < nrows; ++i) {
        const Int count = rows[i].count;
        if (count == -1 && amount == lowest) {
            return false;
        }
        Int value;
        floor_divide(amount, count, value, amount);
        if (value != 0) {
            parts[nparts++] = make_part(value, rows[i]);
        }
    }
    return true;
}

// An int of up to 125 bits as a WideInt (where there is one).
bool exact_wide_int(PyObject* number, WideInt& out) noexcept
{
    if (!kHasWideInt || !PyLong_CheckExact(number)) {
        return false;
    }
    if (!compat::int_to_16_bytes(number, &out)) {
        return false;
    }
    return out < kWideLimit && out > -kWideLimit;
}

// ---- floats ----------------------------------------------------------------------

// float // float as floats do it (fmod, then a quotient snapped to an integral
// value). A zero quotient comes back unsigned: it gives no part either way.
double float_floor_divide(double dividend, double divisor) noexcept
{
    const double mod = std::fmod(dividend, divisor);
    double quotient = (dividend - mod) / divisor;
    if (mod != 0.0 && ((divisor < 0) != (mod < 0))) {
        quotient -= 1.0;
    }
    if (quotient == 0.0) {
        return 0.0;
    }
    double floored = std::floor(quotient);
    if (quotient - floored > 0.5) {
        floored += 1.0;
    }
    return floored;
}

// False where a float would not keep to plain whole-number text.
bool break_down_float(double amount, const UnitRow* rows, Py_ssize_t nrows, Part* parts,
                      Py_ssize_t& nparts) noexcept
{
    nparts = 0;
    for (Py_ssize_t i = 0; i < nrows; ++i) {
        if (rows[i].count > kMaxExactDoubleCount || rows[i].count < -kMaxExactDoubleCount) {
            return false;
        }
        const auto count = static_cast<double>(rows[i].count);
        const double value = float_floor_divide(amount, count);
        if (value == 0.0) {
            continue;
        }
        if (!(std::fabs(value) < kMaxPlainFloatText)) {
            return false;
        }
        amount -= value * count;
        const auto whole = static_cast<std::int64_t>(value);  // exact below 1e16
        parts[nparts++] = make_part(whole, rows[i]);
    }
    return true;
}

// ---- the text --------------------------------------------------------------------

WideUnsigned magnitude(WideInt value) noexcept
{
    return value < 0 ? WideUnsigned{0} - static_cast<WideUnsigned>(value)
                     : static_cast<WideUnsigned>(value);
}

// Decimal digits of a magnitude; the everyday ones fit 64 bits, where division by
// ten is a multiplication rather than a library call.
template <typename Unsigned>
Py_ssize_t digit_count(Unsigned rest) noexcept
{
    Py_ssize_t digits = 1;
    while (rest >= 10) {
        rest /= 10;
        ++digits;
    }
    return digits;
}

template <typename Unsigned>
void write_digits(Py_UCS1* end, Unsigned rest) noexcept
{
    do {
        *--end = static_cast<Py_UCS1>('0' + static_cast<unsigned>(rest % 10));
        rest /= 10;
    } while (rest);
}

Py_ssize_t decimal_length(WideInt value) noexcept
{
    const WideUnsigned rest = magnitude(value);
    const Py_ssize_t digits = fits_64_bits(rest) ? digit_count(static_cast<std::uint64_t>(rest))
                                                 : digit_count(rest);
    return digits + (value < 0 ? 1 : 0);
}

Py_UCS1* write_decimal(Py_UCS1* out, WideInt value, Py_ssize_t length) noexcept
{
    const WideUnsigned rest = magnitude(value);
    Py_UCS1* end = out + length;
    if (fits_64_bits(rest)) {
        write_digits(end, static_cast<std::uint64_t>(rest));
    }
    else {
        write_digits(end, rest);
    }
    if (value < 0) {
        *out = '-';
    }
    return end;
}

// "<value> <name>" parts joined by ", "; float values carry ".0" after their digits.
PyObject* join_parts(const Part* parts, Py_ssize_t count, bool float_values) noexcept
{
    const Py_ssize_t point_zero = float_values ? 2 : 0;
    Py_ssize_t value_lengths[kMaxRows];
    Py_ssize_t length = count > 1 ? 2 * (count - 1) : 0;
    for (Py_ssize_t i = 0; i < count; ++i) {
        value_lengths[i] = decimal_length(parts[i].value);
        length += value_lengths[i] + point_zero + 1 + parts[i].name_length;
    }
    PyObject* text = PyUnicode_New(length, 127);
    if (!text) {
        return nullptr;
    }
    Py_UCS1* out = PyUnicode_1BYTE_DATA(text);
    for (Py_ssize_t i = 0; i < count; ++i) {
        if (i) {
            *out++ = ',';
            *out++ = ' ';
        }
        out = write_decimal(out, parts[i].value, value_lengths[i]);
        if (float_values) {
            *out++ = '.';
            *out++ = '0';
        }
        *out++ = ' ';
        std::memcpy(out, parts[i].name, static_cast<size_t>(parts[i].name_length));
        out += parts[i].name_length;
    }
    return text;
}

// Breaks the amount down if its type and size have a machine route.
bool break_down(PyObject* seconds, const UnitRow* rows, Py_ssize_t nrows, Part* parts,
                Py_ssize_t& nparts, bool& float_values) noexcept
{
    float_values = false;
    std::int64_t narrow;
    if (exact_int64(seconds, narrow)) {
        return break_down_int<std::int64_t>(narrow, INT64_MIN, rows, nrows, parts, nparts);
    }
    WideInt wide;
    if (exact_wide_int(seconds, wide)) {
        // The lowest WideInt is never met below the limit.
        return break_down_int<WideInt>(wide, -kWideLimit - kWideLimit, rows, nrows, parts,
                                       nparts);
    }
    if (kHasExactDoubles && PyFloat_CheckExact(seconds) &&
        std::isfinite(PyFloat_AS_DOUBLE(seconds))) {
        float_values = true;
        return break_down_float(PyFloat_AS_DOUBLE(seconds), rows, nrows, parts, nparts);
    }
    return false;
}

}  // namespace

Route try_machine_route(PyObject* table, PyObject* seconds, PyObject* granularity,
                        PyObject*& result) noexcept
{
    UnitTable scratch;
    Part parts[kMaxRows];
    Py_ssize_t nparts;
    bool float_values;
    const UnitTable* units = table_units(table, scratch);
    if (!units || !break_down(seconds, units->rows, units->nrows, parts, nparts, float_values)) {
        return Route::not_taken;
    }
    const Py_ssize_t keep = parts_to_keep(granularity, nparts);
    result = keep < 0 ? nullptr : join_parts(parts, keep, float_values);
    return Route::done;
}

}  // namespace velloran::duration
