// gen_auth_token and decrypt_auth_token on the `cryptography` package's AES-CBC.
#include "crypto/token.hpp"

#include <cstring>

#include "calls.hpp"
#include "constants.hpp"
#include "crypto/utf8_text.hpp"
#include "module_globals.hpp"

namespace velloran::crypto {

namespace {

// Tokens are filled to whole units of four AES blocks.
constexpr Py_ssize_t kFillUnit = 64;

// Cipher(algorithms.AES(key), modes.CBC(iv), backend=_backend)
Ref make_cipher(PyObject* key, PyObject* iv) noexcept
{
    const Constants& c = constants;
    GlobalRef cipher_class = lookup_module_global(ModuleGlobal::Cipher);
    if (!cipher_class) {
        return Ref();
    }
    // The AES object is made before modes is looked up, so a bad key is reported ahead of a bad
    // iv.
    Ref aes = module_global_attribute(ModuleGlobal::algorithms, c.AES.get());
    Ref algorithm = aes ? call(aes.get(), key) : Ref();
    if (!algorithm) {
        return Ref();
    }
    Ref cbc = module_global_attribute(ModuleGlobal::modes, c.CBC.get());
    Ref mode = cbc ? call(cbc.get(), iv) : Ref();
    if (!mode) {
        return Ref();
    }
    GlobalRef backend = lookup_module_global(ModuleGlobal::backend);
    if (!backend) {
        return Ref();
    }
    // Two positional arguments, then the value for the one keyword name.
    PyObject* arguments[] = {algorithm.get(), mode.get(), backend.get()};
    return call_with_keywords(cipher_class.get(), arguments, 2, c.backend_keyword_names.get());
}

// Cipher(...).encryptor() or .decryptor(), as `context_maker` names.
Ref make_context(PyObject* key, PyObject* iv, PyObject* context_maker) noexcept
{
    Ref cipher = make_cipher(key, iv);
    return cipher ? call_method(cipher.get(), context_maker) : Ref();
}

// context.update(data) + context.finalize()
Ref run_context(PyObject* context, PyObject* data) noexcept
{
    // The order is fixed: finalize ends the context, and no update may follow. For CBC it also
    // raises when the data was not whole 16-byte blocks, so 20 bytes fail there, while the 64-byte
    // units made by fill_to_unit pass.
    Ref updated = call_method(context, constants.update.get(), data);
    if (!updated) {
        return Ref();
    }
    Ref finalized = call_method(context, constants.finalize.get());
    if (!finalized) {
        return Ref();
    }
    return Ref::steal(PyNumber_Add(updated.get(), finalized.get()));
}

// json.dumps(token_data, ensure_ascii=False)
Ref dump_json(PyObject* token_data) noexcept
{
    Ref dumps = module_global_attribute(ModuleGlobal::json, constants.dumps.get());
    if (!dumps) {
        return Ref();
    }
    // With a count of 1, Py_False becomes the value of ensure_ascii. Non-ASCII characters then
    // stay as they are in the JSON text and may take several bytes each, which is why the fill is
    // reckoned from the encoded length.
    PyObject* arguments[] = {token_data, Py_False};
    return call_with_keywords(dumps.get(), arguments, 1,
                              constants.ensure_ascii_keyword_names.get());
}

// The text's UTF-8 bytes followed by 1 to 64 spaces, up to the next multiple of 64.
// A plain str is encoded straight into the filled buffer; anything else goes
// through its own encode(), len(), bytes repetition and +=.
Ref fill_to_unit(PyObject* text) noexcept
{
    const Constants& c = constants;
    // The check is for an exact str because a subclass may override encode(), and the direct path
    // would bypass that.
    if (PyUnicode_CheckExact(text)) {
        Utf8Text utf8;
        if (!utf8.encode(text)) {
            return Ref();
        }
        const Py_ssize_t length = utf8.length();
        // A length of 70 gives 64 - 6 = 58, so 128 in all. A length of 64 gives 64 - 0 = 64, a
        // whole extra unit, and a length of 0 gives 64 too.
        const Py_ssize_t fill = kFillUnit - length % kFillUnit;
        // A null source leaves the new bytes uninitialised. The copy and the fill below write all
        // length + fill of them before the object is handed on.
        Ref filled = Ref::steal(PyBytes_FromStringAndSize(nullptr, length + fill));
        if (filled) {
            char* out = PyBytes_AS_STRING(filled.get());
            std::memcpy(out, utf8.data(), static_cast<size_t>(length));
            std::memset(out + length, ' ', static_cast<size_t>(fill));
        }
        return filled;
    }
    Ref data = call_method(text, c.encode.get(), c.utf_8.get());
    if (!data) {
        return Ref();
    }
    const Py_ssize_t length = PyObject_Length(data.get());
    // A negative length means len() raised, so it must not reach the remainder below.
    if (length < 0) {
        return Ref();
    }
    Ref fill = Ref::steal(PyLong_FromSsize_t(kFillUnit - length % kFillUnit));
    if (!fill) {
        return Ref();
    }
    Ref pad = Ref::steal(PyNumber_Multiply(c.one_space_byte.get(), fill.get()));
    if (!pad) {
        return Ref();
    }
    // As with +=, a bytes object yields a new object, whereas a type with its own in-place
    // addition may extend itself and be returned.
    return Ref::steal(PyNumber_InPlaceAdd(data.get(), pad.get()));
}

}  // namespace

// The encryptor is made before the data is serialised, so a bad key or iv is raised before any
// JSON error, and json.dumps is not called then.
Ref gen_auth_token(PyObject* token_data, PyObject* key, PyObject* iv) noexcept
{
    Ref encryptor = make_context(key, iv, constants.encryptor.get());
    if (!encryptor) {
        return Ref();
    }
    Ref text = dump_json(token_data);
    if (!text) {
        return Ref();
    }
    Ref filled = fill_to_unit(text.get());
    if (!filled) {
        return Ref();
    }
    return run_context(encryptor.get(), filled.get());
}

// Returns the decrypted bytes as they come, fill spaces included; removing those and parsing the
// JSON are left to the caller.
Ref decrypt_auth_token(PyObject* data, PyObject* key, PyObject* iv) noexcept
{
    Ref decryptor = make_context(key, iv, constants.decryptor.get());
    return decryptor ? run_context(decryptor.get(), data) : Ref();
}

}  // namespace velloran::crypto
