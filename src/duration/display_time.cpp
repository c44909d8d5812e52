// display_time: a greedy breakdown of an amount over the rows of `intervals`.
//
// Two routes give the same text and the same errors. The general one runs the
// interpreter's number protocols on whatever the host bound. The machine one serves
// the everyday call (an exact int amount, a tuple of (ASCII str, int) tuples) with
// 64-bit arithmetic and writes the text directly.
#include "duration/display_time.hpp"

#include <cstdint>
#include <cstring>

#include "compat.hpp"
#include "constants.hpp"
#include "module_globals.hpp"
#include "ref.hpp"

namespace velloran::duration {

namespace {

// ---- shared by both routes -------------------------------------------------------

// Turns `granularity` into how many of `nparts` parts to keep: None keeps all, a
// negative count drops parts from the end. -1 with an exception set on failure.
Py_ssize_t parts_to_keep(PyObject* granularity, Py_ssize_t nparts) noexcept
{
    if (granularity == Py_None) {
        return nparts;
    }
    Py_ssize_t stop;
    long long small;
    if (PyLong_CheckExact(granularity) && compat::compact_int_value(granularity, small)) {
        stop = static_cast<Py_ssize_t>(small);  // one internal digit fits any Py_ssize_t
    }
    else {
        stop = PyNumber_AsSsize_t(granularity, PyExc_OverflowError);
        if (stop == -1 && PyErr_Occurred()) {
            return -1;
        }
    }
    if (stop < 0) {
        stop += nparts;
    }
    if (stop > nparts) {
        stop = nparts;
    }
    return stop < 0 ? 0 : stop;
}

// ---- the machine route -----------------------------------------------------------

constexpr Py_ssize_t kMaxMachineRows = 16;

struct MachinePart {
    std::int64_t value;
    const char* name;  // ASCII characters of the unit name, owned by the table
    Py_ssize_t name_length;
};

bool as_int64(PyObject* number, std::int64_t& out) noexcept
{
    if (!PyLong_CheckExact(number)) {
        return false;
    }
    long long small;
    if (compat::compact_int_value(number, small)) {
        out = small;
        return true;
    }
    int overflow = 0;
    long long value = PyLong_AsLongLongAndOverflow(number, &overflow);
    if (overflow || (value == -1 && PyErr_Occurred())) {
        PyErr_Clear();
        return false;
    }
    out = value;
    return true;
}

// Floor division as the interpreter does it for ints: the quotient rounds toward
// minus infinity and the remainder takes the divisor's sign.
void floor_divide(std::int64_t dividend, std::int64_t divisor, std::int64_t& quotient,
                  std::int64_t& remainder) noexcept
{
    // Most rows leave a non-negative amount smaller than the unit, or fit 32 bits,
    // where a division is far cheaper than a 64-bit one.
    if (dividend >= 0 && divisor > 0) {
        if (dividend < divisor) {
            quotient = 0;
            remainder = dividend;
            return;
        }
        if (dividend <= UINT32_MAX) {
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

Py_ssize_t decimal_length(std::int64_t value) noexcept
{
    std::uint64_t magnitude = value < 0 ? 0 - static_cast<std::uint64_t>(value)
                                        : static_cast<std::uint64_t>(value);
    Py_ssize_t digits = 1;
    while (magnitude >= 10) {
        magnitude /= 10;
        ++digits;
    }
    return digits + (value < 0 ? 1 : 0);
}

Py_UCS1* write_decimal(Py_UCS1* out, std::int64_t value, Py_ssize_t length) noexcept
{
    std::uint64_t magnitude = value < 0 ? 0 - static_cast<std::uint64_t>(value)
                                        : static_cast<std::uint64_t>(value);
    Py_UCS1* end = out + length;
    Py_UCS1* digit = end;
    do {
        *--digit = static_cast<Py_UCS1>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude);
    if (value < 0) {
        *out = '-';
    }
    return end;
}

PyObject* join_machine_parts(const MachinePart* parts, Py_ssize_t count) noexcept
{
    Py_ssize_t value_lengths[kMaxMachineRows];
    Py_ssize_t length = count > 1 ? 2 * (count - 1) : 0;
    for (Py_ssize_t i = 0; i < count; ++i) {
        value_lengths[i] = decimal_length(parts[i].value);
        length += value_lengths[i] + 1 + parts[i].name_length;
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
        *out++ = ' ';
        std::memcpy(out, parts[i].name, static_cast<size_t>(parts[i].name_length));
        out += parts[i].name_length;
    }
    return text;
}

enum class Route { done, not_taken };

// Formats on machine integers when every input is of the everyday kind; otherwise
// leaves *result untouched and says so, having changed nothing.
Route try_machine_route(PyObject* table, PyObject* seconds, PyObject* granularity,
                        PyObject*& result) noexcept
{
    std::int64_t remaining;
    if (!PyTuple_CheckExact(table) || PyTuple_GET_SIZE(table) > kMaxMachineRows ||
        !as_int64(seconds, remaining)) {
        return Route::not_taken;
    }
    const Py_ssize_t nrows = PyTuple_GET_SIZE(table);
    MachinePart parts[kMaxMachineRows];
    Py_ssize_t nparts = 0;
    for (Py_ssize_t i = 0; i < nrows; ++i) {
        PyObject* row = PyTuple_GET_ITEM(table, i);
        if (!PyTuple_CheckExact(row) || PyTuple_GET_SIZE(row) != 2) {
            return Route::not_taken;
        }
        PyObject* name = PyTuple_GET_ITEM(row, 0);
        std::int64_t count;
        if (!PyUnicode_CheckExact(name) || !compat::is_ascii_text(name) ||
            !as_int64(PyTuple_GET_ITEM(row, 1), count) || count == 0 ||
            (count == -1 && remaining == INT64_MIN)) {
            return Route::not_taken;
        }
        std::int64_t value;
        floor_divide(remaining, count, value, remaining);
        if (value == 0) {
            continue;
        }
        MachinePart& part = parts[nparts++];
        part.value = value;
        part.name = reinterpret_cast<const char*>(PyUnicode_1BYTE_DATA(name));
        part.name_length = PyUnicode_GET_LENGTH(name);
        if (value == 1) {
            while (part.name_length && part.name[part.name_length - 1] == 's') {
                --part.name_length;
            }
        }
    }
    Py_ssize_t keep = parts_to_keep(granularity, nparts);
    result = keep < 0 ? nullptr : join_machine_parts(parts, keep);
    return Route::done;
}

// ---- the general route -----------------------------------------------------------

int raise_too_few_values(Py_ssize_t obtained) noexcept
{
    PyErr_Format(PyExc_ValueError, "need more than %zd value%.1s to unpack", obtained,
                 obtained == 1 ? "" : "s");
    return -1;
}

int raise_too_many_values() noexcept
{
    PyErr_Format(PyExc_ValueError, "too many values to unpack (expected %zd)", Py_ssize_t{2});
    return -1;
}

// Unpacks a row into exactly two elements, as `name, count = row` would.
int unpack_row(PyObject* row, Ref& name, Ref& count) noexcept
{
    if (PyTuple_CheckExact(row) || PyList_CheckExact(row)) {
        Py_ssize_t size = PySequence_Fast_GET_SIZE(row);
        if (size != 2) {
            return size > 2 ? raise_too_many_values() : raise_too_few_values(size);
        }
        name = Ref::newref(PySequence_Fast_GET_ITEM(row, 0));
        count = Ref::newref(PySequence_Fast_GET_ITEM(row, 1));
        return 0;
    }
    Ref iterator = Ref::steal(PyObject_GetIter(row));
    if (!iterator) {
        return -1;
    }
    name = Ref::steal(PyIter_Next(iterator.get()));
    if (!name) {
        return PyErr_Occurred() ? -1 : raise_too_few_values(0);
    }
    count = Ref::steal(PyIter_Next(iterator.get()));
    if (!count) {
        return PyErr_Occurred() ? -1 : raise_too_few_values(1);
    }
    Ref extra = Ref::steal(PyIter_Next(iterator.get()));
    if (extra) {
        return raise_too_many_values();
    }
    return PyErr_Occurred() ? -1 : 0;
}

// "{} {}".format(value, name)
PyObject* format_part(PyObject* value, PyObject* name) noexcept
{
    Ref value_text = Ref::steal(PyObject_Format(value, nullptr));
    if (!value_text) {
        return nullptr;
    }
    Ref name_text = Ref::steal(PyObject_Format(name, nullptr));
    if (!name_text) {
        return nullptr;
    }
    const Py_ssize_t value_length = PyUnicode_GET_LENGTH(value_text.get());
    const Py_ssize_t name_length = PyUnicode_GET_LENGTH(name_text.get());
    Py_UCS4 widest = PyUnicode_MAX_CHAR_VALUE(value_text.get());
    if (PyUnicode_MAX_CHAR_VALUE(name_text.get()) > widest) {
        widest = PyUnicode_MAX_CHAR_VALUE(name_text.get());
    }
    Ref part = Ref::steal(PyUnicode_New(value_length + 1 + name_length, widest));
    if (!part ||
        PyUnicode_CopyCharacters(part.get(), 0, value_text.get(), 0, value_length) < 0 ||
        PyUnicode_WriteChar(part.get(), value_length, ' ') < 0 ||
        PyUnicode_CopyCharacters(part.get(), value_length + 1, name_text.get(), 0,
                                 name_length) < 0) {
        return nullptr;
    }
    return part.release();
}

// Appends the part of one row to `parts`, rebinding `seconds` to the remainder.
int format_row(PyObject* row, Ref& seconds, PyObject* parts) noexcept
{
    const Constants& c = constants;
    Ref name, count;
    if (unpack_row(row, name, count) < 0) {
        return -1;
    }
    Ref value = Ref::steal(PyNumber_FloorDivide(seconds.get(), count.get()));
    if (!value) {
        return -1;
    }
    int nonzero = PyObject_IsTrue(value.get());
    if (nonzero <= 0) {
        return nonzero;
    }
    Ref product = Ref::steal(PyNumber_Multiply(value.get(), count.get()));
    if (!product) {
        return -1;
    }
    seconds = Ref::steal(PyNumber_InPlaceSubtract(seconds.get(), product.get()));
    if (!seconds) {
        return -1;
    }
    Ref equals_one = Ref::steal(PyObject_RichCompare(value.get(), c.one, Py_EQ));
    if (!equals_one) {
        return -1;
    }
    int singular = PyObject_IsTrue(equals_one.get());
    if (singular < 0) {
        return -1;
    }
    if (singular) {
        name = Ref::steal(compat::call_method(name.get(), c.rstrip, c.letter_s));
        if (!name) {
            return -1;
        }
    }
    Ref part = Ref::steal(format_part(value.get(), name.get()));
    return part ? PyList_Append(parts, part.get()) : -1;
}

PyObject* general_route(PyObject* table, PyObject* seconds, PyObject* granularity) noexcept
{
    Ref parts = Ref::steal(PyList_New(0));
    if (!parts) {
        return nullptr;
    }
    Ref rows = Ref::steal(PyObject_GetIter(table));
    if (!rows) {
        return nullptr;
    }
    Ref remaining = Ref::newref(seconds);
    while (Ref row = Ref::steal(PyIter_Next(rows.get()))) {
        if (format_row(row.get(), remaining, parts.get()) < 0) {
            return nullptr;
        }
    }
    if (PyErr_Occurred()) {
        return nullptr;
    }
    const Py_ssize_t nparts = PyList_GET_SIZE(parts.get());
    const Py_ssize_t keep = parts_to_keep(granularity, nparts);
    if (keep < 0) {
        return nullptr;
    }
    if (keep < nparts && PyList_SetSlice(parts.get(), keep, nparts, nullptr) < 0) {
        return nullptr;
    }
    return PyUnicode_Join(constants.comma_space, parts.get());
}

}  // namespace

PyObject* display_time(PyObject* seconds, PyObject* granularity) noexcept
{
    // The table is held until the walk ends, whatever the host rebinds meanwhile.
    Ref table = Ref::steal(lookup_module_global(constants.intervals));
    if (!table) {
        return nullptr;
    }
    PyObject* result = nullptr;
    if (try_machine_route(table.get(), seconds, granularity, result) == Route::done) {
        return result;
    }
    return general_route(table.get(), seconds, granularity);
}

}  // namespace velloran::duration
