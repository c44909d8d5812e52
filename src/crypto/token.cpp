// gen_auth_token and decrypt_auth_token on the `cryptography` package's AES-CBC.
#include "crypto/token.hpp"

#include <cstring>

#include "compat.hpp"
#include "constants.hpp"
#include "crypto/utf8_text.hpp"
#include "module_globals.hpp"
#include "ref.hpp"

namespace velloran::crypto {

namespace {

// Tokens are filled to whole units of four AES blocks.
constexpr Py_ssize_t kFillUnit = 64;

// module_global(name).attribute(argument)
PyObject* call_module_attribute(PyObject* global_name, PyObject* attribute,
                                PyObject* argument) noexcept
{
    Ref owner = Ref::steal(lookup_module_global(global_name));
    if (!owner) {
        return nullptr;
    }
    Ref callable = Ref::steal(PyObject_GetAttr(owner.get(), attribute));
    if (!callable) {
        return nullptr;
    }
    return compat::call_vector(callable.get(), &argument, 1, nullptr);
}

// Cipher(algorithms.AES(key), modes.CBC(iv), backend=_backend)
PyObject* make_cipher(PyObject* key, PyObject* iv) noexcept
{
    const Constants& c = constants;
    Ref cipher_class = Ref::steal(lookup_module_global(c.Cipher));
    if (!cipher_class) {
        return nullptr;
    }
    Ref algorithm = Ref::steal(call_module_attribute(c.algorithms, c.AES, key));
    if (!algorithm) {
        return nullptr;
    }
    Ref mode = Ref::steal(call_module_attribute(c.modes, c.CBC, iv));
    if (!mode) {
        return nullptr;
    }
    Ref backend = Ref::steal(lookup_module_global(c.backend_global));
    if (!backend) {
        return nullptr;
    }
    PyObject* arguments[] = {algorithm.get(), mode.get(), backend.get()};
    return compat::call_vector(cipher_class.get(), arguments, 2, c.backend_keyword_names);
}

// Cipher(...).encryptor() or .decryptor(), as `context_maker` names.
PyObject* make_context(PyObject* key, PyObject* iv, PyObject* context_maker) noexcept
{
    Ref cipher = Ref::steal(make_cipher(key, iv));
    return cipher ? compat::call_method(cipher.get(), context_maker) : nullptr;
}

// context.update(data) + context.finalize()
PyObject* run_context(PyObject* context, PyObject* data) noexcept
{
    Ref updated = Ref::steal(compat::call_method(context, constants.update, data));
    if (!updated) {
        return nullptr;
    }
    Ref finalized = Ref::steal(compat::call_method(context, constants.finalize));
    if (!finalized) {
        return nullptr;
    }
    return PyNumber_Add(updated.get(), finalized.get());
}

// json.dumps(token_data, ensure_ascii=False)
PyObject* dump_json(PyObject* token_data) noexcept
{
    const Constants& c = constants;
    Ref json = Ref::steal(lookup_module_global(c.json));
    if (!json) {
        return nullptr;
    }
    Ref dumps = Ref::steal(PyObject_GetAttr(json.get(), c.dumps));
    if (!dumps) {
        return nullptr;
    }
    PyObject* arguments[] = {token_data, Py_False};
    return compat::call_vector(dumps.get(), arguments, 1, c.ensure_ascii_keyword_names);
}

// The text's UTF-8 bytes followed by 1 to 64 spaces, up to the next multiple of 64.
// A plain str is encoded straight into the filled buffer; anything else goes
// through its own encode(), len(), bytes repetition and +=.
PyObject* fill_to_unit(PyObject* text) noexcept
{
    const Constants& c = constants;
    if (PyUnicode_CheckExact(text)) {
        Utf8Text utf8;
        if (!utf8.encode(text)) {
            return nullptr;
        }
        const Py_ssize_t length = utf8.length();
        const Py_ssize_t fill = kFillUnit - length % kFillUnit;
        PyObject* filled = PyBytes_FromStringAndSize(nullptr, length + fill);
        if (filled) {
            char* out = PyBytes_AS_STRING(filled);
            std::memcpy(out, utf8.data(), static_cast<size_t>(length));
            std::memset(out + length, ' ', static_cast<size_t>(fill));
        }
        return filled;
    }
    Ref data = Ref::steal(compat::call_method(text, c.encode, c.utf_8));
    if (!data) {
        return nullptr;
    }
    const Py_ssize_t length = PyObject_Length(data.get());
    if (length < 0) {
        return nullptr;
    }
    Ref fill = Ref::steal(PyLong_FromSsize_t(kFillUnit - length % kFillUnit));
    if (!fill) {
        return nullptr;
    }
    Ref pad = Ref::steal(PyNumber_Multiply(c.one_space_byte, fill.get()));
    if (!pad) {
        return nullptr;
    }
    return PyNumber_InPlaceAdd(data.get(), pad.get());
}

}  // namespace

PyObject* gen_auth_token(PyObject* token_data, PyObject* key, PyObject* iv) noexcept
{
    Ref encryptor = Ref::steal(make_context(key, iv, constants.encryptor));
    if (!encryptor) {
        return nullptr;
    }
    Ref text = Ref::steal(dump_json(token_data));
    if (!text) {
        return nullptr;
    }
    Ref filled = Ref::steal(fill_to_unit(text.get()));
    if (!filled) {
        return nullptr;
    }
    return run_context(encryptor.get(), filled.get());
}

PyObject* decrypt_auth_token(PyObject* data, PyObject* key, PyObject* iv) noexcept
{
    Ref decryptor = Ref::steal(make_context(key, iv, constants.decryptor));
    if (!decryptor) {
        return nullptr;
    }
    return run_context(decryptor.get(), data);
}

}  // namespace velloran::crypto
