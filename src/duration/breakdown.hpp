// display_time, second stage: the amount broken down over the unit table into parts,
// on machine numbers wherever the table and the amount allow it.
#pragma once

#include <Python.h>

#include <cstdint>
#include <string_view>
#include <utility>

#include "duration/amount.hpp"
#include "duration/parts.hpp"
#include "units.hpp"

namespace velloran::duration {

// Floor division as ints do it: the quotient rounds toward minus infinity and the
// remainder takes the divisor's sign. Small non-negative operands, the usual case,
// take a narrower and much cheaper division.
inline void floor_divide(std::int64_t dividend, std::int64_t divisor, std::int64_t& quotient,
                         std::int64_t& remainder) noexcept
{
    if (dividend >= 0 && divisor > 0) {
        if (dividend < divisor) {
            quotient = 0;
            remainder = dividend;
            return;
        }
        if (dividend <= std::int64_t{UINT32_MAX}) {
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

// The parts of the table the module binds at import, for an amount on machine numbers.
// Its counts are constants, so the divisions become multiplications, and its names are
// known when the module is compiled, so the writer copies them as constants too.
class StandardParts {
public:
    explicit StandardParts(const Amount& amount) noexcept
        : float_values_(amount.kind == AmountKind::splittable_float)
    {
        split(amount.machine, kRows{});
    }

    Py_ssize_t count() const noexcept
    {
        Py_ssize_t count = 0;
        for (std::int64_t value : values_) {
            count += value != 0;
        }
        return count;
    }

    bool float_values() const noexcept { return float_values_; }

    // visit(value, value_text, name, name_length) for each of the first `keep` parts.
    template <typename Visit>
    void each(Py_ssize_t keep, Visit&& visit) const noexcept
    {
        each_row(keep, visit, kRows{});
    }

    // The longest text the parts can make: every row with a 64-bit value (20 characters),
    // ".0", a space, its name and ", ".
    static constexpr Py_ssize_t kTextBound = [] {
        Py_ssize_t bound = 0;
        for (const StandardUnit& unit : kStandardUnits) {
            bound += 20 + 2 + 1 + static_cast<Py_ssize_t>(std::string_view(unit.name).size()) + 2;
        }
        return bound;
    }();

private:
    using kRows = std::make_integer_sequence<int, kStandardRows>;

    template <int... Rows>
    void split(std::int64_t amount, std::integer_sequence<int, Rows...>) noexcept
    {
        std::int64_t below_week;
        floor_divide(amount, kStandardUnits[0].seconds, values_[0], below_week);
        // Below a week every count and remainder fits 32 bits.
        auto rest = static_cast<std::uint32_t>(below_week);
        (
            [&] {
                if constexpr (Rows > 0) {
                    constexpr auto count =
                        static_cast<std::uint32_t>(kStandardUnits[Rows].seconds);
                    values_[Rows] = rest / count;
                    rest %= count;
                }
            }(),
            ...);
    }

    template <typename Visit, int... Rows>
    void each_row(Py_ssize_t keep, Visit& visit,
                  std::integer_sequence<int, Rows...>) const noexcept
    {
        (
            [&] {
                constexpr const char* name = kStandardUnits[Rows].name;
                constexpr auto length = static_cast<Py_ssize_t>(std::string_view(name).size());
                constexpr Py_ssize_t singular = singular_length(name, length);
                const std::int64_t value = values_[Rows];
                if (value != 0 && keep > 0) {
                    visit(value, nullptr, name, value == 1 ? singular : length);
                    --keep;
                }
            }(),
            ...);
    }

    std::int64_t values_[kStandardRows];
    bool float_values_;
};

enum class BreakdownResult {
    done,
    failed,       // with an exception set
    not_covered,  // the number protocols must run; `parts` is empty again and nothing
                  // of the call's is held
};

// Fills `parts` from any tuple or list of (ASCII str, exact int) tuples, `table`
// (borrowed, held by the caller) and an exact int or splittable float `amount`.
BreakdownResult break_down_rows(PyObject* table, const Amount& amount, Parts& parts) noexcept;

// Fills `parts` from any table and amount by the number protocols, walking `table`
// (borrowed, held by the caller) once by the iteration protocol: the interpreter's own
// //, *, -=, truth tests, == 1, rstrip and format. 0, or -1 with an exception set.
int break_down_by_protocols(PyObject* table, PyObject* seconds, Parts& parts) noexcept;

}  // namespace velloran::duration
