// The UTF-8 bytes of a str, in memory the call owns.
#pragma once

#include <Python.h>

#include "compat.hpp"
#include "ref.hpp"

namespace velloran::crypto {

// PyUnicode_AsUTF8AndSize would keep a UTF-8 copy inside a non-ASCII str for the
// rest of its life: a second copy of a password that its owner cannot wipe, and
// twice the memory. ASCII text is its own UTF-8 and is read in place; any other
// text is encoded into a fresh bytes object that goes with this value.
class Utf8Text {
public:
    // False with an exception set when the text does not encode (a lone surrogate).
    bool encode(PyObject* borrowed_text) noexcept
    {
        if (compat::is_ascii_text(borrowed_text)) {
            data_ = static_cast<const char*>(PyUnicode_DATA(borrowed_text));
            length_ = PyUnicode_GET_LENGTH(borrowed_text);
            return true;
        }
        encoded_ = Ref::steal(PyUnicode_AsUTF8String(borrowed_text));
        if (!encoded_) {
            return false;
        }
        data_ = PyBytes_AS_STRING(encoded_.get());
        length_ = PyBytes_GET_SIZE(encoded_.get());
        return true;
    }

    const char* data() const noexcept { return data_; }
    Py_ssize_t length() const noexcept { return length_; }

private:
    Ref encoded_;
    const char* data_ = nullptr;
    Py_ssize_t length_ = 0;
};

}  // namespace velloran::crypto
