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
#include <type_traits>
#include <utility>

#include "compat.hpp"
#include "constants.hpp"
#include "duration/granularity.hpp"
#include "duration/units.hpp"

// For the few helpers that must melt into their callers.
#if defined(__GNUC__)
#define VELLORAN_ALWAYS_INLINE __attribute__((always_inline)) inline
#else
#define VELLORAN_ALWAYS_INLINE inline
#endif

namespace velloran::duration {

namespace {

#if defined(__SIZEOF_INT128__)
__extension__ typedef __int128 WideInt;
__extension__ typedef unsigned __int128 WideUnsigned;
constexpr bool kHasWideInt = true;
// Wide amounts stay below 2**125 in magnitude, so no step of theirs can overflow.
constexpr WideInt kWideLimit = WideInt{1} << 125;
#else
typedef std::int64_t WideInt;
typedef std::uint64_t WideUnsigned;
constexpr bool kHasWideInt = false;
constexpr WideInt kWideLimit = 0;  // no wide route
#endif

// x87 arithmetic keeps excess precision, so doubles would not round as the
// interpreter's floats do; the float route needs plain IEEE double arithmetic.
constexpr bool kHasExactDoubles = FLT_EVAL_METHOD == 0;

// Tables up to this many rows need no memory of their own.
constexpr Py_ssize_t kInlineRows = 16;
// Counts up to 2**53 convert to double exactly, as int-to-float conversion does.
constexpr std::int64_t kMaxExactDoubleCount = std::int64_t{1} << 53;
// Below 2**53 a non-negative double splits exactly into a whole number and a fraction.
constexpr double kMaxSplitDouble = 9007199254740992.0;
// A float's text is its digits and ".0" below 1e16; above, it takes an exponent.
constexpr double kMaxPlainFloatText = 1e16;

struct UnitRow {
    const char* name;
    Py_ssize_t name_length;
    Py_ssize_t singular_length;  // without its trailing "s" characters
    std::int64_t count;
};

// One part of the text; its value is a 64-bit int unless a wide amount made it.
template <typename Value>
struct Part {
    Value value;
    const char* name;
    Py_ssize_t name_length;
};
using NarrowPart = Part<std::int64_t>;

// Room for one item per row: inline for the usual tables, on the heap beyond.
template <typename Item>
class RowScratch {
public:
    RowScratch() noexcept = default;
    RowScratch(const RowScratch&) = delete;
    RowScratch& operator=(const RowScratch&) = delete;
    ~RowScratch()
    {
        if (heap_) {
            PyMem_Free(heap_);
        }
    }

    // False when the memory cannot be had; no exception is set.
    bool reserve(Py_ssize_t nrows) noexcept
    {
        if (nrows > kInlineRows) {
            heap_ = PyMem_New(Item, static_cast<size_t>(nrows));
            items_ = heap_;
        }
        return items_ != nullptr;
    }

    Item* get() noexcept { return items_; }

private:
    Item inline_items_[kInlineRows];
    Item* heap_ = nullptr;
    Item* items_ = inline_items_;
};

// The rows of the import-time table, as the machine route reads any other table.
constexpr UnitRow standard_row(const StandardUnit& unit) noexcept
{
    return UnitRow{unit.name, unit.name_length, unit.singular_length, unit.seconds};
}
constexpr UnitRow kStandardRowsAsRead[kStandardRows] = {
    standard_row(kStandardUnits[0]), standard_row(kStandardUnits[1]),
    standard_row(kStandardUnits[2]), standard_row(kStandardUnits[3]),
    standard_row(kStandardUnits[4]),
};

// An exact int of up to 125 bits. Where there is no 128-bit type, 64 bits.
bool exact_int(PyObject* number, WideInt& out) noexcept
{
    if (!PyLong_CheckExact(number)) {
        return false;
    }
    long long compact;
    if (compat::compact_int_value(number, compact)) {
        out = compact;
        return true;
    }
    if constexpr (kHasWideInt) {
        return compat::int_to_16_bytes(number, &out) && out < kWideLimit && out > -kWideLimit;
    }
    int overflow = 0;
    const long long value = PyLong_AsLongLongAndOverflow(number, &overflow);
    if (value == -1 && PyErr_Occurred()) {
        PyErr_Clear();
        return false;
    }
    out = value;
    return !overflow;
}

// A count of the table: an exact int that fits 64 bits.
bool exact_int64(PyObject* number, std::int64_t& out) noexcept
{
    WideInt value;
    if (!exact_int(number, value) || value < INT64_MIN || value > INT64_MAX) {
        return false;
    }
    out = static_cast<std::int64_t>(value);
    return true;
}

// The table as (ASCII name, non-zero int64 count) rows; false for anything else.
bool read_table(PyObject* table, RowScratch<UnitRow>& scratch, Py_ssize_t& nrows) noexcept
{
    if (!PyTuple_CheckExact(table)) {
        return false;
    }
    nrows = PyTuple_GET_SIZE(table);
    if (!scratch.reserve(nrows)) {
        return false;
    }
    UnitRow* rows = scratch.get();
    for (Py_ssize_t i = 0; i < nrows; ++i) {
        PyObject* row = PyTuple_GET_ITEM(table, i);
        if (!PyTuple_CheckExact(row) || PyTuple_GET_SIZE(row) != 2) {
            return false;
        }
        PyObject* name = PyTuple_GET_ITEM(row, 0);
        UnitRow& unit = rows[i];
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

template <typename Value>
Part<Value> make_part(Value value, const UnitRow& row) noexcept
{
    return Part<Value>{value, row.name, value == 1 ? row.singular_length : row.name_length};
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

WideUnsigned magnitude(WideInt value) noexcept
{
    return value < 0 ? WideUnsigned{0} - static_cast<WideUnsigned>(value)
                     : static_cast<WideUnsigned>(value);
}

// Floor division of a wide amount. A divisor below 2**32, as unit counts are, takes
// three 64-bit divisions in place of the library's 128-bit one.
// Inlined wherever it is called, so that a constant divisor becomes multiplications.
VELLORAN_ALWAYS_INLINE void floor_divide_wide(WideInt dividend, std::int64_t divisor, WideInt& quotient,
                              WideInt& remainder) noexcept
{
    if (!kHasWideInt || divisor <= 0 || divisor > std::int64_t{UINT32_MAX}) {
        floor_divide<WideInt>(dividend, divisor, quotient, remainder);
        return;
    }
    const auto small = static_cast<std::uint64_t>(divisor);
    const WideUnsigned rest = magnitude(dividend);
    std::uint64_t high = static_cast<std::uint64_t>(rest >> 32 >> 32);
    std::uint64_t low = static_cast<std::uint64_t>(rest);
    const std::uint64_t quotient_high = high / small;
    std::uint64_t carry = high % small;
    const std::uint64_t middle = (carry << 32) | (low >> 32);
    const std::uint64_t quotient_middle = middle / small;
    carry = middle % small;
    const std::uint64_t bottom = (carry << 32) | (low & UINT32_MAX);
    const std::uint64_t quotient_low = bottom / small;
    const std::uint64_t left = bottom % small;
    WideUnsigned whole = (static_cast<WideUnsigned>(quotient_high) << 32 << 32) |
                         (quotient_middle << 32) | quotient_low;
    if (dividend >= 0) {
        quotient = static_cast<WideInt>(whole);
        remainder = static_cast<WideInt>(left);
    }
    else if (left == 0) {
        quotient = -static_cast<WideInt>(whole);
        remainder = 0;
    }
    else {
        quotient = -static_cast<WideInt>(whole) - 1;
        remainder = static_cast<WideInt>(small - left);
    }
}

// Breaks an amount above the lowest int64 down over rows[first..nrows); every
// remainder stays above it too.
template <typename Value>
void break_down_narrow(std::int64_t amount, const UnitRow* rows, Py_ssize_t first,
                       Py_ssize_t nrows, Part<Value>* parts, Py_ssize_t& nparts) noexcept
{
    for (Py_ssize_t i = first; i < nrows; ++i) {
        std::int64_t value;
        floor_divide(amount, rows[i].count, value, amount);
        if (value != 0) {
            parts[nparts++] = make_part<Value>(value, rows[i]);
        }
    }
}

// The lowest int64 counts as wide too: divided by -1 it leaves the 64-bit range.
bool needs_wide_arithmetic(WideInt amount) noexcept
{
#if defined(__SIZEOF_INT128__)
    return amount <= INT64_MIN || amount > INT64_MAX;
#else
    return amount == INT64_MIN;
#endif
}

// Breaks a wide amount down. Wide arithmetic lasts only as long as the amount needs
// it: after a division the remainder is smaller than a 64-bit count. Into 64-bit
// parts, false when a quotient does not fit them.
template <typename Value>
bool break_down_wide(WideInt amount, const UnitRow* rows, Py_ssize_t nrows, Part<Value>* parts,
                     Py_ssize_t& nparts) noexcept
{
    nparts = 0;
    Py_ssize_t i = 0;
    for (; i < nrows && needs_wide_arithmetic(amount); ++i) {
        WideInt value;
        floor_divide_wide(amount, rows[i].count, value, amount);
        if (value == 0) {
            continue;
        }
        if constexpr (sizeof(Value) < sizeof(WideInt)) {
            if (value < INT64_MIN || value > INT64_MAX) {
                return false;
            }
        }
        parts[nparts++] = make_part(static_cast<Value>(value), rows[i]);
    }
    break_down_narrow(static_cast<std::int64_t>(amount), rows, i, nrows, parts, nparts);
    return true;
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

// Whether a float splits exactly into a whole number and a fraction below 1.
bool splits_exactly(double amount) noexcept
{
    return amount >= 0.0 && amount < kMaxSplitDouble;
}

// Whether every count is positive and exact as a double.
bool positive_exact_counts(const UnitRow* rows, Py_ssize_t nrows) noexcept
{
    for (Py_ssize_t i = 0; i < nrows; ++i) {
        if (rows[i].count <= 0 || rows[i].count > kMaxExactDoubleCount) {
            return false;
        }
    }
    return true;
}

// False where a float would not keep to plain whole-number text.
bool break_down_float(double amount, const UnitRow* rows, Py_ssize_t nrows,
                      NarrowPart* parts, Py_ssize_t& nparts) noexcept
{
    if (splits_exactly(amount) && positive_exact_counts(rows, nrows)) {
        // Every quotient and remainder is then exact in doubles: the whole part of the
        // amount breaks down as an int does, and its fraction below 1 changes no
        // quotient (every count is whole) and is dropped at the end either way.
        break_down_narrow(static_cast<std::int64_t>(amount), rows, 0, nrows, parts, nparts);
        return true;
    }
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

constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

int digit_count(std::uint64_t rest) noexcept
{
#if defined(__GNUC__)
    // From the bit length: 1233 / 4096 is just above log10(2).
    static constexpr std::uint64_t kPowersOfTen[] = {
        1u, 10u, 100u, 1000u, 10000u, 100000u, 1000000u, 10000000u, 100000000u,
        1000000000u, 10000000000u, 100000000000u, 1000000000000u, 10000000000000u,
        100000000000000u, 1000000000000000u, 10000000000000000u, 100000000000000000u,
        1000000000000000000u, 10000000000000000000u};
    const int guess = (64 - __builtin_clzll(rest | 1)) * 1233 >> 12;
    return guess + (rest >= kPowersOfTen[guess] ? 1 : 0);
#else
    int digits = 1;
    for (; rest >= 10; rest /= 10) {
        ++digits;
    }
    return digits;
#endif
}

// Writes the four digits of `group` (below 10**4), leading zeros included, so that
// they end just before `end`.
void write_four_digits(Py_UCS1* end, std::uint32_t group) noexcept
{
    std::memcpy(end - 4, kDigitPairs + group / 100 * 2, 2);
    std::memcpy(end - 2, kDigitPairs + group % 100 * 2, 2);
}

// Writes the digits of `rest` (below 10**8) so that they end just before `end`: four
// at a time, then two, in 32-bit arithmetic.
void write_small_digits(Py_UCS1* end, std::uint32_t rest) noexcept
{
    if (rest >= 10000) {
        write_four_digits(end, rest % 10000);
        rest /= 10000;
        end -= 4;
    }
    if (rest >= 100) {
        end -= 2;
        std::memcpy(end, kDigitPairs + rest % 100 * 2, 2);
        rest /= 100;
    }
    if (rest >= 10) {
        std::memcpy(end - 2, kDigitPairs + rest * 2, 2);
    }
    else {
        end[-1] = static_cast<Py_UCS1>('0' + rest);
    }
}

// Writes the eight digits of `group` (below 10**8), leading zeros included, so that
// they end just before `end`: two halves of four, neither waiting on the other.
void write_eight_digits(Py_UCS1* end, std::uint32_t group) noexcept
{
    write_four_digits(end, group % 10000);
    write_four_digits(end - 4, group / 10000);
}

// Writes the digits of `rest` so that they end just before `end`: eight at a time
// while more remain.
void write_digits(Py_UCS1* end, std::uint64_t rest) noexcept
{
    while (rest >= 100000000) {
        write_eight_digits(end, static_cast<std::uint32_t>(rest % 100000000));
        rest /= 100000000;
        end -= 8;
    }
    write_small_digits(end, static_cast<std::uint32_t>(rest));
}

Py_ssize_t decimal_length(std::int64_t value) noexcept
{
    if (value >= 0 && value < 10) {
        return 1;  // most parts
    }
    const std::uint64_t rest = value < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(value)
                                         : static_cast<std::uint64_t>(value);
    return (value < 0 ? 1 : 0) + digit_count(rest);
}

void write_decimal(Py_UCS1* out, std::int64_t value, Py_ssize_t length) noexcept
{
    if (value >= 0 && value < 10) {
        *out = static_cast<Py_UCS1>('0' + value);
    }
    else if (value < 0) {
        *out = '-';
        write_digits(out + length, std::uint64_t{0} - static_cast<std::uint64_t>(value));
    }
    else {
        write_digits(out + length, static_cast<std::uint64_t>(value));
    }
}

#if defined(__SIZEOF_INT128__)
constexpr std::uint64_t kTenToNineteen = 10000000000000000000u;

// Magnitudes past 64 bits (only wide amounts divided by small counts) split at 10**19.
Py_ssize_t decimal_length(WideInt value) noexcept
{
    const WideUnsigned rest = magnitude(value);
    if (rest <= UINT64_MAX) {
        return (value < 0 ? 1 : 0) + digit_count(static_cast<std::uint64_t>(rest));
    }
    return 19 + decimal_length(static_cast<WideInt>(value / WideInt{kTenToNineteen}));
}

void write_decimal(Py_UCS1* out, WideInt value, Py_ssize_t length) noexcept
{
    WideUnsigned rest = magnitude(value);
    Py_UCS1* end = out + length;
    if (value < 0) {
        *out = '-';
    }
    while (rest > UINT64_MAX) {
        // Nineteen digits, zeros included, for each step above 64 bits.
        auto low = static_cast<std::uint64_t>(rest % kTenToNineteen);
        rest /= kTenToNineteen;
        for (int digit = 0; digit < 19; ++digit) {
            *--end = static_cast<Py_UCS1>('0' + low % 10);
            low /= 10;
        }
    }
    write_digits(end, static_cast<std::uint64_t>(rest));
}
#endif

// Unit names are short: two overlapping fixed-size moves beat a library call.
void copy_name(Py_UCS1* out, const char* name, Py_ssize_t length) noexcept
{
    if (length >= 8 && length <= 16) {
        std::memcpy(out, name, 8);
        std::memcpy(out + length - 8, name + length - 8, 8);
    }
    else if (length >= 4 && length < 8) {
        std::memcpy(out, name, 4);
        std::memcpy(out + length - 4, name + length - 4, 4);
    }
    else if (length < 4) {
        for (Py_ssize_t i = 0; i < length; ++i) {
            out[i] = static_cast<Py_UCS1>(name[i]);
        }
    }
    else {
        std::memcpy(out, name, static_cast<size_t>(length));
    }
}

// Writes "<value> " (a float value as "<value>.0 ") and returns the end. Inlined, so
// that a caller's known flag leaves no test behind.
template <typename Value>
VELLORAN_ALWAYS_INLINE Py_UCS1* write_value(Py_UCS1* out, Value value, bool float_values) noexcept
{
    const Py_ssize_t value_length = decimal_length(value);
    write_decimal(out, value, value_length);
    out += value_length;
    if (float_values) {
        out[0] = '.';
        out[1] = '0';
        out += 2;
    }
    *out = ' ';
    return out + 1;
}

// A part whose value is already text: the quotient of an amount past the machine
// types, written by the interpreter.
struct TextPart {
    PyObject* digits;  // an ASCII str, borrowed
    const char* name;
    Py_ssize_t name_length;
};

// "<value> <name>" parts joined by ", ", the text part (if any) first; float values
// carry ".0" after their digits. `keep` counts the text part too.
template <typename Value>
Ref join_parts(const TextPart* lead, const Part<Value>* parts, Py_ssize_t keep,
               bool float_values) noexcept
{
    const bool write_lead = lead && keep > 0;
    const Py_ssize_t count = write_lead ? keep - 1 : keep;
    const Py_ssize_t point_zero = float_values ? 2 : 0;
    Py_ssize_t length = keep > 1 ? 2 * (keep - 1) : 0;
    if (write_lead) {
        length += PyUnicode_GET_LENGTH(lead->digits) + 1 + lead->name_length;
    }
    for (Py_ssize_t i = 0; i < count; ++i) {
        length += decimal_length(parts[i].value) + point_zero + 1 + parts[i].name_length;
    }
    Ref text = Ref::steal(PyUnicode_New(length, 127));
    if (!text) {
        return text;
    }
    Py_UCS1* out = PyUnicode_1BYTE_DATA(text.get());
    if (write_lead) {
        const Py_ssize_t digits_length = PyUnicode_GET_LENGTH(lead->digits);
        std::memcpy(out, PyUnicode_1BYTE_DATA(lead->digits), static_cast<size_t>(digits_length));
        out += digits_length;
        *out++ = ' ';
        copy_name(out, lead->name, lead->name_length);
        out += lead->name_length;
    }
    for (Py_ssize_t i = 0; i < count; ++i) {
        if (write_lead || i) {
            out[0] = ',';
            out[1] = ' ';
            out += 2;
        }
        out = write_value(out, parts[i].value, float_values);
        copy_name(out, parts[i].name, parts[i].name_length);
        out += parts[i].name_length;
    }
    return text;
}

// ---- the import-time table: the everyday call ------------------------------------

// The longest decimal text of a part's value (a 128-bit one) and of a unit name.
constexpr int kMaxDecimalLength = 40;
constexpr int kMaxStandardNameLength = [] {
    int longest = 0;
    for (const StandardUnit& unit : kStandardUnits) {
        longest = unit.name_length > longest ? unit.name_length : longest;
    }
    return longest;
}();

// Calls visit(row) for each row of the import-time table, the row a constant.
template <typename Visit, int... Rows>
void each_standard_row(Visit&& visit, std::integer_sequence<int, Rows...>) noexcept
{
    (visit(std::integral_constant<int, Rows>{}), ...);
}

template <typename Visit>
void each_standard_row(Visit&& visit) noexcept
{
    each_standard_row(visit, std::make_integer_sequence<int, kStandardRows>{});
}

// The import-time table on an amount already split into whole weeks and the seconds
// left below a week. Every count and name is a constant: the divisions become
// multiplications and the names fixed-size moves. Float values carry ".0".
template <typename Value>
Ref standard_route(Value weeks, std::uint32_t below_week, PyObject* granularity,
                   bool float_values) noexcept
{
    Value values[kStandardRows];
    Py_ssize_t nparts = 0;
    std::uint32_t rest = below_week;
    each_standard_row([&](auto row) {
        if constexpr (row == 0) {
            values[row] = weeks;
        }
        else {
            constexpr auto count = static_cast<std::uint32_t>(kStandardUnits[row].seconds);
            values[row] = rest / count;
            rest %= count;
        }
        nparts += values[row] != 0 ? 1 : 0;
    });
    const Py_ssize_t keep = parts_to_keep(granularity, nparts);
    if (keep < 0) {
        return Ref();
    }
    // Written once, on the stack, then copied into the result: cheaper than measuring
    // each part before writing it.
    Py_UCS1 buffer[kStandardRows * (kMaxDecimalLength + 2 + 1 + kMaxStandardNameLength + 2)];
    Py_UCS1* out = buffer;
    Py_ssize_t taken = 0;
    each_standard_row([&](auto row) {
        constexpr const StandardUnit& unit = kStandardUnits[row];
        const Value value = values[row];
        if (value == 0 || taken == keep) {
            return;
        }
        if (taken++) {
            out[0] = ',';
            out[1] = ' ';
            out += 2;
        }
        out = write_value(out, value, float_values);
        if (value == 1) {
            std::memcpy(out, unit.name, unit.singular_length);
            out += unit.singular_length;
        }
        else {
            std::memcpy(out, unit.name, unit.name_length);
            out += unit.name_length;
        }
    });
    const Py_ssize_t length = out - buffer;
    Ref text = Ref::steal(PyUnicode_New(length, 127));
    if (text) {
        std::memcpy(PyUnicode_1BYTE_DATA(text.get()), buffer, static_cast<size_t>(length));
    }
    return text;
}

// The import-time table on a 64-bit amount above the lowest int64.
Ref standard_route(std::int64_t amount, PyObject* granularity, bool float_values) noexcept
{
    constexpr std::int64_t week = kStandardUnits[0].seconds;
    std::int64_t weeks = amount / week;
    std::int64_t rest = amount % week;
    if (rest < 0) {
        weeks -= 1;
        rest += week;
    }
    return standard_route(weeks, static_cast<std::uint32_t>(rest), granularity, float_values);
}

template <typename Value>
Ref finish(const Part<Value>* parts, Py_ssize_t nparts, PyObject* granularity,
           bool float_values) noexcept
{
    const Py_ssize_t keep = parts_to_keep(granularity, nparts);
    return keep < 0 ? Ref() : join_parts<Value>(nullptr, parts, keep, float_values);
}

// An exact int past the machine types. Its first row takes the interpreter's own
// divmod; the remainder is then smaller than that row's 64-bit count, so the other
// rows are machine arithmetic and only the first quotient needs the interpreter's
// int-to-text conversion.
Ref break_down_big_int(PyObject* amount, const UnitRow* rows, Py_ssize_t nrows,
                       PyObject* granularity) noexcept
{
    RowScratch<NarrowPart> parts;
    if (!parts.reserve(nrows)) {
        return Ref::steal(PyErr_NoMemory());
    }
    if (nrows == 0) {
        return finish(parts.get(), 0, granularity, false);
    }
    Ref count = Ref::steal(PyLong_FromLongLong(rows[0].count));
    Ref quotient_and_rest = count ? Ref::steal(PyNumber_Divmod(amount, count.get())) : Ref();
    if (!quotient_and_rest) {
        return Ref();
    }
    PyObject* quotient = PyTuple_GET_ITEM(quotient_and_rest.get(), 0);
    const long long rest = PyLong_AsLongLong(PyTuple_GET_ITEM(quotient_and_rest.get(), 1));
    if (rest == -1 && PyErr_Occurred()) {
        return Ref();
    }
    long long small_quotient = 2;  // anything but 0 and 1 when not compact
    compat::compact_int_value(quotient, small_quotient);
    Py_ssize_t nparts = 0;
    Ref digits;
    TextPart lead{};
    if (small_quotient != 0) {
        digits = Ref::steal(PyObject_Str(quotient));
        if (!digits) {
            return Ref();
        }
        lead = TextPart{digits.get(), rows[0].name,
                        small_quotient == 1 ? rows[0].singular_length : rows[0].name_length};
    }
    break_down_narrow(static_cast<std::int64_t>(rest), rows, 1, nrows, parts.get(), nparts);
    const Py_ssize_t keep = parts_to_keep(granularity, nparts + (digits ? 1 : 0));
    return keep < 0 ? Ref()
                    : join_parts<std::int64_t>(digits ? &lead : nullptr, parts.get(), keep, false);
}

// Breaks the amount down into parts of Value with `break_down(parts, nparts)`, which
// may decline, and joins the parts kept.
template <typename Value, typename BreakDown>
Route take_route(Py_ssize_t nrows, PyObject* granularity, bool float_values, Ref& result,
                 BreakDown break_down) noexcept
{
    RowScratch<Part<Value>> parts;
    Py_ssize_t nparts = 0;
    if (!parts.reserve(nrows) || !break_down(parts.get(), nparts)) {
        return Route::not_taken;
    }
    result = finish(parts.get(), nparts, granularity, float_values);
    return Route::done;
}

// Any table, read as rows: ints of up to 125 bits in machine arithmetic, larger ints
// with one divmod, finite floats in doubles.
Route rows_route(const UnitRow* rows, Py_ssize_t nrows, PyObject* seconds,
                 PyObject* granularity, Ref& result) noexcept
{
    WideInt amount;
    if (exact_int(seconds, amount)) {
        if (!needs_wide_arithmetic(amount)) {
            const auto narrow = static_cast<std::int64_t>(amount);
            return take_route<std::int64_t>(
                nrows, granularity, false, result, [&](NarrowPart* parts, Py_ssize_t& nparts) {
                    break_down_narrow(narrow, rows, 0, nrows, parts, nparts);
                    return true;
                });
        }
        if constexpr (kHasWideInt) {
            const auto break_down = [&](auto* parts, Py_ssize_t& nparts) {
                return break_down_wide(amount, rows, nrows, parts, nparts);
            };
            // Quotients of amounts up to about 2**82 still fit 64-bit parts.
            if (take_route<std::int64_t>(nrows, granularity, false, result, break_down) ==
                Route::done) {
                return Route::done;
            }
            return take_route<WideInt>(nrows, granularity, false, result, break_down);
        }
    }
    if (PyLong_CheckExact(seconds)) {
        result = break_down_big_int(seconds, rows, nrows, granularity);
        return Route::done;
    }
    if (kHasExactDoubles && PyFloat_CheckExact(seconds) &&
        std::isfinite(PyFloat_AS_DOUBLE(seconds))) {
        const double real = PyFloat_AS_DOUBLE(seconds);
        return take_route<std::int64_t>(
            nrows, granularity, true, result, [&](NarrowPart* parts, Py_ssize_t& nparts) {
                return break_down_float(real, rows, nrows, parts, nparts);
            });
    }
    return Route::not_taken;
}

// The import-time table: ints of up to 125 bits and floats that split exactly by its
// constant counts, any other amount as rows.
Route standard_table_route(PyObject* seconds, PyObject* granularity, Ref& result) noexcept
{
    if (kHasExactDoubles && PyFloat_CheckExact(seconds)) {
        // As break_down_float: the whole part breaks down as an int would.
        const double real = PyFloat_AS_DOUBLE(seconds);
        if (splits_exactly(real)) {
            result = standard_route(static_cast<std::int64_t>(real), granularity, true);
            return Route::done;
        }
    }
    WideInt amount;
    if (exact_int(seconds, amount)) {
        if (!needs_wide_arithmetic(amount)) {
            result = standard_route(static_cast<std::int64_t>(amount), granularity, false);
            return Route::done;
        }
        if constexpr (kHasWideInt) {
            WideInt weeks;
            WideInt rest;
            floor_divide_wide(amount, kStandardUnits[0].seconds, weeks, rest);
            const auto below_week = static_cast<std::uint32_t>(rest);
            result = weeks >= INT64_MIN && weeks <= INT64_MAX
                         ? standard_route(static_cast<std::int64_t>(weeks), below_week,
                                          granularity, false)
                         : standard_route(weeks, below_week, granularity, false);
            return Route::done;
        }
    }
    return rows_route(kStandardRowsAsRead, kStandardRows, seconds, granularity, result);
}

}  // namespace

Route try_machine_route(PyObject* table, PyObject* seconds, PyObject* granularity,
                        Ref& result) noexcept
{
    // The table import binds is immutable and made from the constant rows.
    if (table == constants.intervals_table.get()) {
        return standard_table_route(seconds, granularity, result);
    }
    RowScratch<UnitRow> rows;
    Py_ssize_t nrows;
    if (!read_table(table, rows, nrows)) {
        return Route::not_taken;
    }
    return rows_route(rows.get(), nrows, seconds, granularity, result);
}

}  // namespace velloran::duration
