// display_time over the table import binds: constant counts and names, the text
// written on the stack and copied once.
#include "duration/standard_route.hpp"

#include <cstdint>
#include <cstring>
#include <utility>

#include "duration/decimal.hpp"
#include "duration/granularity.hpp"
#include "units.hpp"

namespace velloran::duration {

namespace {

using decimal::write_separator;
using decimal::write_value;

// Calls visit(row) for each row of the import-time table, the row a constant.
template <typename Visit, int... Rows>
void each_standard_row(Visit&& visit, std::integer_sequence<int, Rows...>) noexcept
{
    (visit(std::integral_constant<int, Rows>{}), ...);
}

// The longest text of a part's value (a 64-bit int and ".0") and of a unit name.
constexpr int kMaxValueLength = 20 + 2;
constexpr int kMaxStandardNameLength = [] {
    int longest = 0;
    for (const StandardUnit& unit : kStandardUnits) {
        longest = unit.name_length > longest ? unit.name_length : longest;
    }
    return longest;
}();

// Breaks the amount down by the constant counts, so that the divisions become
// multiplications, and writes the parts kept; the kind of values is fixed, so no
// part tests it.
template <bool float_values>
Ref standard_parts(std::int64_t amount, PyObject* granularity) noexcept
{
    constexpr std::int64_t week = kStandardUnits[0].seconds;
    std::int64_t values[kStandardRows];
    values[0] = amount / week;
    std::int64_t below_week = amount % week;
    if (below_week < 0) {
        values[0] -= 1;
        below_week += week;
    }
    Py_ssize_t nparts = values[0] != 0 ? 1 : 0;
    auto rest = static_cast<std::uint32_t>(below_week);
    each_standard_row(
        [&](auto row) {
            if constexpr (row > 0) {
                constexpr auto count = static_cast<std::uint32_t>(kStandardUnits[row].seconds);
                values[row] = rest / count;
                rest %= count;
                nparts += values[row] != 0 ? 1 : 0;
            }
        },
        std::make_integer_sequence<int, kStandardRows>{});
    const Py_ssize_t keep = parts_to_keep(granularity, nparts);
    if (keep < 0) {
        return Ref();
    }
    // Written once, on the stack, then copied into the result: cheaper than measuring
    // each part before writing it.
    Py_UCS1 buffer[kStandardRows * (kMaxValueLength + 1 + kMaxStandardNameLength + 2)];
    Py_UCS1* out = buffer;
    Py_ssize_t taken = 0;
    each_standard_row(
        [&](auto row) {
            constexpr const StandardUnit& unit = kStandardUnits[row];
            const std::int64_t value = values[row];
            if (value == 0 || taken == keep) {
                return;
            }
            if (taken++) {
                out = write_separator(out);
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
        },
        std::make_integer_sequence<int, kStandardRows>{});
    const Py_ssize_t length = out - buffer;
    Ref text = Ref::steal(PyUnicode_New(length, 127));
    if (text) {
        std::memcpy(PyUnicode_1BYTE_DATA(text.get()), buffer, static_cast<size_t>(length));
    }
    return text;
}

}  // namespace

Ref standard_route(std::int64_t amount, PyObject* granularity, bool float_values) noexcept
{
    return float_values ? standard_parts<true>(amount, granularity)
                        : standard_parts<false>(amount, granularity);
}

}  // namespace velloran::duration
