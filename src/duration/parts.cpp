// display_time's parts: room for more than a usual table makes.
#include "duration/parts.hpp"

#include <cstring>

namespace velloran::duration {

bool Parts::grow() noexcept
{
    const Py_ssize_t capacity = capacity_ * 2;
    Part* items = PyMem_New(Part, static_cast<size_t>(capacity));
    if (!items) {
        PyErr_NoMemory();
        return false;
    }
    std::memcpy(items, items_, static_cast<size_t>(count_) * sizeof(Part));
    if (items_ != inline_items_) {
        PyMem_Free(items_);
    }
    items_ = items;
    capacity_ = capacity;
    return true;
}

}  // namespace velloran::duration
