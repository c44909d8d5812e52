// get_password_hash on the `cryptography` package's SHA-256.
#include "crypto/password_digest.hpp"

#include "compat.hpp"
#include "constants.hpp"
#include "crypto/utf8_text.hpp"
#include "module_globals.hpp"
#include "ref.hpp"

namespace velloran::crypto {

namespace {

// hashes.<attribute>, with `hashes` looked up afresh each time.
PyObject* hashes_attribute(PyObject* attribute) noexcept
{
    Ref hashes = Ref::steal(lookup_module_global(constants.hashes));
    return hashes ? PyObject_GetAttr(hashes.get(), attribute) : nullptr;
}

// hashes.Hash(hashes.SHA256(), backend=_backend)
PyObject* make_digest() noexcept
{
    const Constants& c = constants;
    Ref hash_class = Ref::steal(hashes_attribute(c.Hash));
    if (!hash_class) {
        return nullptr;
    }
    Ref sha256_class = Ref::steal(hashes_attribute(c.SHA256));
    if (!sha256_class) {
        return nullptr;
    }
    Ref algorithm = Ref::steal(compat::call_vector(sha256_class.get(), nullptr, 0, nullptr));
    if (!algorithm) {
        return nullptr;
    }
    Ref backend = Ref::steal(lookup_module_global(c.backend_global));
    if (!backend) {
        return nullptr;
    }
    PyObject* arguments[] = {algorithm.get(), backend.get()};
    return compat::call_vector(hash_class.get(), arguments, 1, c.backend_keyword_names);
}

// bytearray(password, "utf-8"). A str (or subclass) is encoded directly, strictly,
// as the constructor does it; anything else meets the constructor itself, for its
// own error.
PyObject* password_bytes(PyObject* password) noexcept
{
    if (PyUnicode_Check(password)) {
        Utf8Text utf8;
        return utf8.encode(password) ? PyByteArray_FromStringAndSize(utf8.data(), utf8.length())
                                     : nullptr;
    }
    PyObject* arguments[] = {password, constants.utf_8};
    return compat::call_vector(reinterpret_cast<PyObject*>(&PyByteArray_Type), arguments, 2,
                               nullptr);
}

}  // namespace

PyObject* get_password_hash(PyObject* password) noexcept
{
    Ref digest = Ref::steal(make_digest());
    if (!digest) {
        return nullptr;
    }
    Ref update = Ref::steal(PyObject_GetAttr(digest.get(), constants.update));
    if (!update) {
        return nullptr;
    }
    Ref bytes = Ref::steal(password_bytes(password));
    if (!bytes) {
        return nullptr;
    }
    PyObject* update_argument = bytes.get();
    Ref updated = Ref::steal(compat::call_vector(update.get(), &update_argument, 1, nullptr));
    if (!updated) {
        return nullptr;
    }
    bytes.reset();
    Ref finalized = Ref::steal(compat::call_method(digest.get(), constants.finalize));
    if (!finalized) {
        return nullptr;
    }
    return compat::call_method(finalized.get(), constants.hex);
}

}  // namespace velloran::crypto
