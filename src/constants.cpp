// Makes the module's interned names and constant objects.
#include "constants.hpp"

#include <cstddef>
#include <utility>

#include "ref.hpp"
#include "units.hpp"

namespace velloran {

// Fills the process-wide constants object in two passes. The first walks two tables that pair a
// slot with its text or number; the second builds the objects that need more than one call, among
// them tuples packed from names the first pass made, so it must run second. Both passes test a
// slot before making its object, so a repeated run makes just what is still absent. A failure
// stops the pass with -1, and slots filled up to then keep their objects.
Constants constants;

namespace {

// The slot is a pointer to member, not an address of an object, so the table can be constexpr and
// is applied to the constants object only inside the loop.
struct NamedText {
    ProcessRef Constants::* slot;
    const char* text;
};

constexpr NamedText kNames[] = {
    {&Constants::module_name, "velloran"},
    {&Constants::seconds, "seconds"},
    {&Constants::granularity, "granularity"},
    {&Constants::token_data, "token_data"},
    {&Constants::key, "key"},
    {&Constants::iv, "iv"},
    {&Constants::data, "data"},
    {&Constants::test_attribute, "__test__"},
    {&Constants::json, "json"},
    {&Constants::cryptography_backends, "cryptography.hazmat.backends"},
    {&Constants::default_backend, "default_backend"},
    {&Constants::cryptography_primitives, "cryptography.hazmat.primitives"},
    {&Constants::hashes, "hashes"},
    {&Constants::cryptography_ciphers, "cryptography.hazmat.primitives.ciphers"},
    {&Constants::Cipher, "Cipher"},
    {&Constants::algorithms, "algorithms"},
    {&Constants::modes, "modes"},
    {&Constants::backend_global, "_backend"},
    {&Constants::intervals, "intervals"},
    {&Constants::display_time, "display_time"},
    {&Constants::get_password_hash, "get_password_hash"},
    {&Constants::gen_auth_token, "gen_auth_token"},
    {&Constants::decrypt_auth_token, "decrypt_auth_token"},
    {&Constants::AES, "AES"},
    {&Constants::CBC, "CBC"},
    {&Constants::backend_keyword, "backend"},
    {&Constants::encryptor, "encryptor"},
    {&Constants::decryptor, "decryptor"},
    {&Constants::update, "update"},
    {&Constants::finalize, "finalize"},
    {&Constants::dumps, "dumps"},
    {&Constants::ensure_ascii, "ensure_ascii"},
    {&Constants::encode, "encode"},
    {&Constants::utf_8, "utf-8"},
    {&Constants::Hash, "Hash"},
    {&Constants::SHA256, "SHA256"},
    {&Constants::hex, "hex"},
    {&Constants::rstrip, "rstrip"},
    {&Constants::letter_s, "s"},
    {&Constants::empty_text, ""},
};

struct NamedNumber {
    ProcessRef Constants::* slot;
    long value;
};

constexpr NamedNumber kNumbers[] = {
    {&Constants::one, 1},
    {&Constants::default_granularity, 2},
};

// Gives the tuple (name, seconds). Each step runs only if the one before succeeded, so a failure
// falls through to an empty Ref with the first exception still set. PyTuple_Pack takes its own
// references, and the two local ones are dropped on return.
Ref make_row(const StandardUnit& unit) noexcept
{
    Ref name = Ref::steal(PyUnicode_InternFromString(unit.name));
    Ref seconds = name ? Ref::steal(PyLong_FromLongLong(unit.seconds)) : Ref();
    return seconds ? Ref::steal(PyTuple_Pack(2, name.get(), seconds.get())) : Ref();
}

Ref make_unit_table() noexcept
{
    Ref table = Ref::steal(PyTuple_New(kStandardRows));
    // A failed PyTuple_New skips the loop through this condition, and the empty table is what gets
    // returned.
    for (Py_ssize_t i = 0; table && i < kStandardRows; ++i) {
        Ref row = make_row(kStandardUnits[i]);
        if (!row) {
            return Ref();
        }
        // PyTuple_SET_ITEM takes over the reference, hence release(). If a later row fails, the
        // tuple is freed with its remaining items still null, which tuple deallocation allows.
        PyTuple_SET_ITEM(table.get(), i, row.release());
    }
    return table;
}

// The name must not be null: PyTuple_Pack raises its reference count without a check.
Ref make_single_name_tuple(PyObject* name) noexcept
{
    return Ref::steal(PyTuple_Pack(1, name));
}

// Keeps `made` in the slot, in place of what it held; -1 when nothing was made. The
// callers fill only empty slots, so an earlier execution's objects stay.
int fill(ProcessRef& slot, Ref made) noexcept
{
    if (!made) {
        return -1;
    }
    slot.keep(std::move(made));
    return 0;
}

}  // namespace

int make_names_and_numbers() noexcept
{
    for (const NamedText& named : kNames) {
        ProcessRef& slot = constants.*named.slot;
        // The slot is tested first, so for a filled one no string is created.
        if (!slot && fill(slot, Ref::steal(PyUnicode_InternFromString(named.text))) < 0) {
            return -1;
        }
    }
    for (const NamedNumber& named : kNumbers) {
        ProcessRef& slot = constants.*named.slot;
        if (!slot && fill(slot, Ref::steal(PyLong_FromLong(named.value))) < 0) {
            return -1;
        }
    }
    return 0;
}

int make_constant_objects() noexcept
{
    Constants& c = constants;
    if (!c.one_space_byte &&
        fill(c.one_space_byte, Ref::steal(PyBytes_FromStringAndSize(" ", 1))) < 0) {
        return -1;
    }
    if (!c.backend_keyword_names &&
        fill(c.backend_keyword_names, make_single_name_tuple(c.backend_keyword.get())) < 0) {
        return -1;
    }
    if (!c.ensure_ascii_keyword_names &&
        fill(c.ensure_ascii_keyword_names, make_single_name_tuple(c.ensure_ascii.get())) < 0) {
        return -1;
    }
    if (!c.intervals_table && fill(c.intervals_table, make_unit_table()) < 0) {
        return -1;
    }
    return 0;
}

}  // namespace velloran
