// display_time's breakdown by the number protocols, row by row, for whatever tables
// and amounts the host binds.
#include "duration/breakdown.hpp"

#include <utility>

#include "calls.hpp"
#include "compat.hpp"
#include "constants.hpp"

namespace velloran::duration {

namespace {

// The ValueError of `name, count = row` for a row that gave `obtained` values, more
// than 2 meaning too many.
int raise_unpack_error(Py_ssize_t obtained) noexcept
{
    if (obtained > 2) {
        PyErr_SetString(PyExc_ValueError, "too many values to unpack (expected 2)");
    }
    else {
        PyErr_Format(PyExc_ValueError, "need more than %zd value%.1s to unpack", obtained,
                     obtained == 1 ? "" : "s");
    }
    return -1;
}

// Unpacks a row into exactly two elements, as `name, count = row` would; an exact tuple
// or list is read directly, under its lock, which a list needs and a tuple never waits on.
int unpack_row(PyObject* row, Ref& name, Ref& count) noexcept
{
    if (PyTuple_CheckExact(row) || PyList_CheckExact(row)) {
        Py_ssize_t size;
        Py_BEGIN_CRITICAL_SECTION(row);
        size = PySequence_Fast_GET_SIZE(row);
        if (size == 2) {
            name = Ref::newref(PySequence_Fast_GET_ITEM(row, 0));
            count = Ref::newref(PySequence_Fast_GET_ITEM(row, 1));
        }
        Py_END_CRITICAL_SECTION();
        return size == 2 ? 0 : raise_unpack_error(size);
    }
    Ref iterator = Ref::steal(PyObject_GetIter(row));
    if (!iterator) {
        return -1;
    }
    name = Ref::steal(PyIter_Next(iterator.get()));
    if (!name) {
        return PyErr_Occurred() ? -1 : raise_unpack_error(0);
    }
    count = Ref::steal(PyIter_Next(iterator.get()));
    if (!count) {
        return PyErr_Occurred() ? -1 : raise_unpack_error(1);
    }
    Ref extra = Ref::steal(PyIter_Next(iterator.get()));
    if (extra) {
        return raise_unpack_error(3);
    }
    return PyErr_Occurred() ? -1 : 0;
}

// "{} {}".format(value, name) as its two fields' texts, made ready to be read.
int add_texts(PyObject* value, PyObject* name, Parts& parts) noexcept
{
    Ref value_text = Ref::steal(PyObject_Format(value, nullptr));
    if (!value_text) {
        return -1;
    }
    Ref name_text = Ref::steal(PyObject_Format(name, nullptr));
    if (!name_text || compat::make_text_ready(value_text.get()) < 0 ||
        compat::make_text_ready(name_text.get()) < 0) {
        return -1;
    }
    return parts.add_texts(std::move(value_text), std::move(name_text)) ? 0 : -1;
}

// Adds the part of one row, rebinding `seconds` to the remainder.
int add_row(PyObject* row, Ref& seconds, Parts& parts) noexcept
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
    const int nonzero = PyObject_IsTrue(value.get());
    if (nonzero <= 0) {
        return nonzero;
    }
    Ref product = Ref::steal(PyNumber_Multiply(value.get(), count.get()));
    Ref rest =
        product ? Ref::steal(PyNumber_InPlaceSubtract(seconds.get(), product.get())) : Ref();
    if (!rest) {
        return -1;
    }
    seconds = std::move(rest);
    Ref equals_one = Ref::steal(PyObject_RichCompare(value.get(), c.one.get(), Py_EQ));
    const int singular = equals_one ? PyObject_IsTrue(equals_one.get()) : -1;
    if (singular < 0 ||
        (singular && !(name = call_method(name.get(), c.rstrip.get(), c.letter_s.get())))) {
        return -1;
    }
    return add_texts(value.get(), name.get(), parts);
}

}  // namespace

int break_down_by_protocols(PyObject* table, PyObject* seconds, Parts& parts) noexcept
{
    Ref rows = Ref::steal(PyObject_GetIter(table));
    if (!rows) {
        return -1;
    }
    Ref remaining = Ref::newref(seconds);
    while (Ref row = Ref::steal(PyIter_Next(rows.get()))) {
        if (add_row(row.get(), remaining, parts) < 0) {
            return -1;
        }
    }
    return PyErr_Occurred() ? -1 : 0;
}

}  // namespace velloran::duration
