// display_time, second stage: the amount broken down over the unit table into parts,
// on machine numbers wherever the table and the amount allow it.
#pragma once

#include <Python.h>

#include <cstdint>
#include <string_view>
#include <type_traits>
#include <utility>

#include "duration/amount.hpp"
#include "duration/parts.hpp"
#include "duration/table.hpp"
#include "units.hpp"

namespace velloran::duration {

// Floor division as ints do it: the quotient rounds toward minus infinity and the
// remainder takes the divisor's sign. Small non-negative operands, the usual case,
// take a narrower and much cheaper division; `kNonNegative` says the caller knows them so.
template <bool kNonNegative = false>
inline void floor_divide(std::int64_t dividend, std::int64_t divisor, std::int64_t& quotient,
                         std::int64_t& remainder) noexcept
{
    if (kNonNegative || (dividend >= 0 && divisor > 0)) {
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

// The table the module binds at import, as the machine breakdown reads it: its counts
// and names are known when the module is compiled, so the divisions become
// multiplications and the names constant copies.
struct StandardTable {
    static constexpr Py_ssize_t kRows = kStandardRows;
    static constexpr std::uint32_t kind = 1;
    static constexpr bool float_ready = true;
    // The longest text its parts can make: every row with a 64-bit value (20 characters),
    // ".0", a space, its name and ", ".
    static constexpr Py_ssize_t kTextBound = [] {
        Py_ssize_t bound = 0;
        for (const StandardUnit& unit : kStandardUnits) {
            bound += 20 + 2 + 1 + static_cast<Py_ssize_t>(std::string_view(unit.name).size()) + 2;
        }
        return bound;
    }();

    // visit(index, count) for each row, unrolled, the count a constant.
    template <typename Visit>
    static void each_count(Visit&& visit) noexcept
    {
        each_count(visit, std::make_integer_sequence<int, kRows>{});
    }

    // visit(name, length, max_char), the name singular when `singular`.
    template <int Row, typename Visit>
    static void visit_name(bool singular, Visit&& visit) noexcept
    {
        constexpr std::string_view name = kStandardUnits[Row].name;
        constexpr auto length = static_cast<std::uint32_t>(name.size());
        constexpr std::uint32_t singular_length = name.back() == 's' ? length - 1 : length;
        visit(name.data(), singular ? singular_length : length, Py_UCS4{127});
    }

private:
    template <typename Visit, int... Rows>
    static void each_count(Visit& visit, std::integer_sequence<int, Rows...>) noexcept
    {
        (visit(std::integral_constant<int, Rows>{}, kStandardUnits[Rows].seconds), ...);
    }
};

// The values of a table's rows for an amount on machine numbers, a float's only where
// every count divides it exactly: the one machine breakdown, over the import table
// (StandardTable) or any compiled one.
template <typename Table>
class MachineParts {
public:
    MachineParts(const Table& table, const Amount& amount) noexcept
        : table_(table), float_values_(amount.kind == AmountKind::splittable_float),
          covered_(amount.on_machine_numbers() && (!float_values_ || table.float_ready))
    {
        if (!covered_) {
            return;
        }
        std::int64_t rest = amount.machine;
        if constexpr (std::is_same_v<Table, StandardTable>) {
            // Below the first row's count, a week, every value and remainder fits 32 bits.
            std::int64_t below_first;
            floor_divide(rest, kStandardUnits[0].seconds, values_[0], below_first);
            auto narrow_rest = static_cast<std::uint32_t>(below_first);
            count_ = values_[0] != 0;
            each_count([&](auto row, std::int64_t count) noexcept {
                if constexpr (decltype(row)::value > 0) {
                    const auto narrow_count = static_cast<std::uint32_t>(count);
                    values_[row] = narrow_rest / narrow_count;
                    narrow_rest %= narrow_count;
                    count_ += values_[row] != 0;
                }
            });
        }
        else if (rest >= 0 && table.float_ready) {
            // Counts of 1 to 2**53 keep every remainder non-negative: no sign is tested.
            each_count([&](Py_ssize_t row, std::int64_t count) noexcept {
                floor_divide<true>(rest, count, values_[row], rest);
                count_ += values_[row] != 0;
            });
        }
        else {
            each_count([&](Py_ssize_t row, std::int64_t count) noexcept {
                floor_divide(rest, count, values_[row], rest);
                count_ += values_[row] != 0;
            });
        }
    }

    // False when the amount takes another route.
    bool covered() const noexcept { return covered_; }
    Py_ssize_t count() const noexcept { return count_; }
    bool float_values() const noexcept { return float_values_; }
    std::uint32_t kind() const noexcept { return table_.kind; }

    // visit(value, value_text, name) for each of the first `keep` parts, the name's
    // characters as a value of 1 takes them (no value text here: every value is 64-bit).
    template <typename Visit>
    void each(Py_ssize_t keep, Visit&& visit) const noexcept
    {
        each_count([&](auto row, std::int64_t) noexcept {
            const std::int64_t value = values_[static_cast<Py_ssize_t>(row)];
            if (value == 0 || keep == 0) {
                return;
            }
            --keep;
            if constexpr (std::is_same_v<Table, StandardTable>) {
                StandardTable::visit_name<decltype(row)::value>(
                    value == 1, [&](const char* name, std::uint32_t length, Py_UCS4 max_char) {
                        visit(value, static_cast<PyObject*>(nullptr),
                              UnitName{name, length, length, 1, max_char});
                    });
            }
            else {
                UnitName name = table_.rows[row].name();
                if (value == 1) {
                    name.length = name.singular;
                }
                visit(value, static_cast<PyObject*>(nullptr), name);
            }
        });
    }

private:
    template <typename Visit>
    void each_count(Visit&& visit) const noexcept
    {
        if constexpr (std::is_same_v<Table, StandardTable>) {
            StandardTable::each_count(visit);
        }
        else {
            for (Py_ssize_t i = 0; i < table_.size; ++i) {
                visit(i, table_.rows[i].count);
            }
        }
    }

    static constexpr Py_ssize_t kMaxRows =
        std::is_same_v<Table, StandardTable> ? StandardTable::kRows : kCompiledRows;

    const Table& table_;
    std::int64_t values_[kMaxRows];
    Py_ssize_t count_ = 0;
    bool float_values_;
    bool covered_;
};

// Fills `parts` from any exact tuple or list `table` (borrowed, held by the caller) and an
// exact int or splittable float `amount`, reading its rows where they stand. Where the
// number protocols must run, `parts` is empty again and nothing of the call's is held.
RowsResult break_down_rows(PyObject* table, const Amount& amount, Parts& parts) noexcept;

// Fills `parts` from any table and amount by the number protocols, walking `table`
// (borrowed, held by the caller) once by the iteration protocol: the interpreter's own
// //, *, -=, truth tests, == 1, rstrip and format. 0, or -1 with an exception set.
int break_down_by_protocols(PyObject* table, PyObject* seconds, Parts& parts) noexcept;

}  // namespace velloran::duration
