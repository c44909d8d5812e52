// display_time for the table the module binds at import, on machine numbers: its counts
// and names are known when the module is compiled, so the divisions become
// multiplications and the text is written once, on the stack, and copied.
#pragma once

#include <Python.h>

#include <cstdint>
#include <cstring>
#include <string_view>
#include <utility>

#include "duration/amount.hpp"
#include "duration/breakdown.hpp"
#include "duration/text.hpp"
#include "units.hpp"

namespace velloran::duration {

// A unit name without its trailing "s" characters: the name a value of 1 takes.
constexpr Py_ssize_t singular_length(const char* name, Py_ssize_t length) noexcept
{
    while (length > 0 && name[length - 1] == 's') {
        --length;
    }
    return length;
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

namespace text_detail {

// Writes "<value> <name>" for each of the first `keep` parts from `out`, joined by ", ";
// machine values of a float carry ".0". Returns the end of what it wrote.
inline Py_UCS1* write_standard_parts(Py_UCS1* out, const StandardParts& parts,
                                     Py_ssize_t keep) noexcept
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
            out = copy_characters(out, PyUnicode_1BYTE_DATA(value_text), 1,
                                  static_cast<std::uint32_t>(PyUnicode_GET_LENGTH(value_text)));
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
        copy_bytes(out, name, static_cast<std::size_t>(name_length));
        out += name_length;
    });
    return out;
}

}  // namespace text_detail

// The first `keep` parts as one str; empty with an exception set on failure.
inline Ref write_text(const StandardParts& parts, Py_ssize_t keep) noexcept
{
    using namespace text_detail;
    if (keep == 0) {
        return Ref::newref(constants.empty_text.get());
    }
    Py_UCS1 buffer[StandardParts::kTextBound];
    const Py_ssize_t length = write_standard_parts(buffer, parts, keep) - buffer;
    Ref text = Ref::steal(PyUnicode_New(length, 127));
    if (text) {
        std::memcpy(PyUnicode_1BYTE_DATA(text.get()), buffer, static_cast<size_t>(length));
    }
    return text;
}

}  // namespace velloran::duration
