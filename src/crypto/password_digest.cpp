// get_password_hash on the `cryptography` package's SHA-256.
#include "crypto/password_digest.hpp"

#include "calls.hpp"
#include "constants.hpp"
#include "crypto/utf8_text.hpp"
#include "module_globals.hpp"

namespace velloran::crypto {

namespace {

// hashes.Hash(hashes.SHA256(), backend=_backend)
Ref make_digest() noexcept
{
    const Constants& c = constants;
    // Lookups and calls follow the order in which Python evaluates the expression: Hash, then
    // SHA256 and its call, then the backend. With several of them failing, the first in that order
    // is the one raised.
    Ref hash_class = module_global_attribute(ModuleGlobal::hashes, c.Hash.get());
    if (!hash_class) {
        return Ref();
    }
    Ref sha256_class = module_global_attribute(ModuleGlobal::hashes, c.SHA256.get());
    Ref algorithm = sha256_class ? call(sha256_class.get()) : Ref();
    if (!algorithm) {
        return Ref();
    }
    GlobalRef backend = lookup_module_global(ModuleGlobal::backend);
    if (!backend) {
        return Ref();
    }
    // The count passed below is 1, so the algorithm is positional and the second item pairs with
    // the single keyword name.
    PyObject* arguments[] = {algorithm.get(), backend.get()};
    return call_with_keywords(hash_class.get(), arguments, 1, c.backend_keyword_names.get());
}

// bytearray(password, "utf-8"). A str (or subclass) is encoded directly, strictly,
// as the constructor does it; anything else meets the constructor itself, for its
// own error.
Ref password_bytes(PyObject* password) noexcept
{
    if (PyUnicode_Check(password)) {
        Utf8Text utf8;
        // The bytearray copies the characters while utf8 is still alive.
        return utf8.encode(password)
                   ? Ref::steal(PyByteArray_FromStringAndSize(utf8.data(), utf8.length()))
                   : Ref();
    }
    return call(reinterpret_cast<PyObject*>(&PyByteArray_Type), password, constants.utf_8.get());
}

}  // namespace

Ref get_password_hash(PyObject* password) noexcept
{
    Ref digest = make_digest();
    if (!digest) {
        return Ref();
    }
    // The method is fetched before the password is encoded, as in digest.update(bytearray(...)),
    // so a missing method is reported ahead of a bad password.
    Ref update = Ref::steal(PyObject_GetAttr(digest.get(), constants.update.get()));
    if (!update) {
        return Ref();
    }
    Ref bytes = password_bytes(password);
    // The result of update is dropped at once; only its success counts.
    if (!bytes || !call(update.get(), bytes.get())) {
        return Ref();
    }
    bytes.reset();
    Ref finalized = call_method(digest.get(), constants.finalize.get());
    // SHA-256 gives 32 bytes, so the text has 64 digits.
    return finalized ? call_method(finalized.get(), constants.hex.get()) : Ref();
}

}  // namespace velloran::crypto
