// The module frame: the export and the definition with its create and execute steps.
#include <Python.h>

#include <cstdio>
#include <cstring>

#include "callables.hpp"
#include "calls.hpp"
#include "compat.hpp"
#include "constants.hpp"
#include "module_globals.hpp"
#include "process_state.hpp"
#include "ref.hpp"
#include "traceback.hpp"

// The interpreter version the module declares itself built for; a build may claim
// another one to exercise the import-time check.
#ifndef VELLORAN_BUILT_FOR_MAJOR
#define VELLORAN_BUILT_FOR_MAJOR PY_MAJOR_VERSION
#endif
#ifndef VELLORAN_BUILT_FOR_MINOR
#define VELLORAN_BUILT_FOR_MINOR PY_MINOR_VERSION
#endif

namespace velloran {

namespace {

// ---- create step -----------------------------------------------------------------

// Copies module_spec.<attribute> into the namespace as `key`; a missing attribute
// skips the copy. `skip_none` leaves the key unset for a None value.
int copy_spec_attribute(PyObject* module_spec, const char* attribute, PyObject* namespace_dict,
                        const char* key, bool skip_none) noexcept
{
    Ref value = Ref::steal(PyObject_GetAttrString(module_spec, attribute));
    if (!value) {
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) {
            return -1;
        }
        PyErr_Clear();
        return 0;
    }
    if (skip_none && value.get() == Py_None) {
        return 0;
    }
    return PyDict_SetItemString(namespace_dict, key, value.get());
}

PyObject* create_module(PyObject* module_spec, PyModuleDef*) noexcept
{
    std::int64_t current = PyInterpreterState_GetID(PyInterpreterState_Get());
    if (process_state.interpreter_id == -1) {
        if (current == -1) {
            return nullptr;
        }
        process_state.interpreter_id = current;
    }
    else if (process_state.interpreter_id != current) {
        PyErr_SetString(PyExc_ImportError,
                        "Interpreter change detected - this module can only be loaded into one "
                        "interpreter per process.");
        return nullptr;
    }
    if (process_state.module) {
        compat::free_state_before_reuse(process_state.module.get());
        return Ref::newref(process_state.module.get()).release();
    }

    Ref name = Ref::steal(PyObject_GetAttrString(module_spec, "name"));
    if (!name) {
        return nullptr;
    }
    Ref module = Ref::steal(PyModule_NewObject(name.get()));
    if (!module) {
        return nullptr;
    }
    PyObject* namespace_dict = PyModule_GetDict(module.get());
    if (!namespace_dict ||
        copy_spec_attribute(module_spec, "loader", namespace_dict, "__loader__", false) < 0 ||
        copy_spec_attribute(module_spec, "origin", namespace_dict, "__file__", false) < 0 ||
        copy_spec_attribute(module_spec, "parent", namespace_dict, "__package__", false) < 0 ||
        copy_spec_attribute(module_spec, "submodule_search_locations", namespace_dict, "__path__",
                            true) < 0) {
        return nullptr;
    }
    return module.release();
}

// ---- execute step ----------------------------------------------------------------

// "X.Y" of the running interpreter, from the start of its version text.
void running_version(char (&out)[16]) noexcept
{
    const char* text = Py_GetVersion();
    size_t length = 0;
    int dots = 0;
    while (text[length] && length + 1 < sizeof out) {
        if (text[length] == '.' && ++dots == 2) {
            break;
        }
        if (text[length] != '.' && (text[length] < '0' || text[length] > '9')) {
            break;
        }
        ++length;
    }
    std::memcpy(out, text, length);
    out[length] = '\0';
}

// Warns (RuntimeWarning) when the running interpreter's major.minor is not the one
// the module was built for. -1 when the host's filters turn the warning into an error.
int check_interpreter_version() noexcept
{
    char built_for[16];
    char running[16];
    std::snprintf(built_for, sizeof built_for, "%d.%d", VELLORAN_BUILT_FOR_MAJOR,
                  VELLORAN_BUILT_FOR_MINOR);
    running_version(running);
    if (std::strcmp(built_for, running) == 0) {
        return 0;
    }
    char message[200];
    std::snprintf(message, sizeof message,
                  "compiletime version %s of module '%.100s' does not match runtime version %s",
                  built_for, "velloran", running);
    return PyErr_WarnEx(nullptr, message, 1);
}

// A module statement's binding of `name` to `value` (both borrowed); the callables'
// name slots take the object as it is bound, without looking the name up again.
int bind_statement_name(PyObject* name, PyObject* value) noexcept
{
    if (PyDict_SetItem(process_state.module_namespace.get(), name, value) < 0) {
        return -1;
    }
    pin_module_global(name, value);
    return 0;
}

// `from <module_name> import <names...>`: binds each name in the namespace.
int import_names(PyObject* module_name, PyObject* const* names, Py_ssize_t count) noexcept
{
    PyObject* namespace_dict = process_state.module_namespace.get();
    Ref locals = Ref::steal(PyDict_New());
    Ref from_list = Ref::steal(PyList_New(count));
    if (!locals || !from_list) {
        return -1;
    }
    for (Py_ssize_t i = 0; i < count; ++i) {
        PyList_SET_ITEM(from_list.get(), i, Ref::newref(names[i]).release());
    }
    Ref imported = Ref::steal(PyImport_ImportModuleLevelObject(module_name, namespace_dict,
                                                               locals.get(), from_list.get(), 0));
    if (!imported) {
        return -1;
    }
    if (count == 0) {
        return bind_statement_name(module_name, imported.get());
    }
    for (Py_ssize_t i = 0; i < count; ++i) {
        Ref value = Ref::steal(PyObject_GetAttr(imported.get(), names[i]));
        if (!value) {
            if (PyErr_ExceptionMatches(PyExc_AttributeError)) {
                PyErr_Format(PyExc_ImportError, "cannot import name %S", names[i]);
            }
            return -1;
        }
        if (bind_statement_name(names[i], value.get()) < 0) {
            return -1;
        }
    }
    return 0;
}

int bind_function(PyMethodDef& record, PyObject* name) noexcept
{
    Ref function = Ref::steal(PyCFunction_NewEx(&record, nullptr, constants.module_name.get()));
    return function ? PyDict_SetItem(process_state.module_namespace.get(), name, function.get())
                    : -1;
}

// Fills the namespace in order, once the module is recorded: the imports, the
// backend, the unit table, the four callables and __test__.
int fill_namespace() noexcept
{
    const Constants& c = constants;
    PyObject* namespace_dict = process_state.module_namespace.get();
    PyObject* const backend_names[] = {c.default_backend.get()};
    PyObject* const primitive_names[] = {c.hashes.get()};
    PyObject* const cipher_names[] = {c.Cipher.get(), c.algorithms.get(), c.modes.get()};
    if (import_names(c.json.get(), nullptr, 0) < 0 ||
        import_names(c.cryptography_backends.get(), backend_names, 1) < 0 ||
        import_names(c.cryptography_primitives.get(), primitive_names, 1) < 0 ||
        import_names(c.cryptography_ciphers.get(), cipher_names, 3) < 0) {
        return -1;
    }
    Ref default_backend = lookup_module_global(c.default_backend.get());
    if (!default_backend) {
        return -1;
    }
    Ref backend = call(default_backend.get());
    if (!backend || bind_statement_name(c.backend_global.get(), backend.get()) < 0 ||
        bind_statement_name(c.intervals.get(), c.intervals_table.get()) < 0 ||
        bind_function(display_time_record, c.display_time.get()) < 0 ||
        bind_function(get_password_hash_record, c.get_password_hash.get()) < 0 ||
        bind_function(gen_auth_token_record, c.gen_auth_token.get()) < 0 ||
        bind_function(decrypt_auth_token_record, c.decrypt_auth_token.get()) < 0) {
        return -1;
    }
    Ref test_table = Ref::steal(PyDict_New());
    return test_table ? PyDict_SetItem(namespace_dict, c.test_attribute.get(), test_table.get())
                      : -1;
}

// Steps after the module is recorded; any failure here gets the "init velloran" entry.
// `entered_as_velloran` tells whether the module was put into sys.modules here.
int initialise_recorded_module(PyObject* module, bool& entered_as_velloran) noexcept
{
    Ref builtins = Ref::steal(PyImport_AddModuleRef("builtins"));
    if (!builtins) {
        return -1;
    }
    process_state.builtins.keep(Ref::newref(builtins.get()));
    if (PyObject_SetAttrString(module, "__builtins__", builtins.get()) < 0 ||
        make_names_and_numbers() < 0) {
        return -1;
    }
    follow_module_namespace();
    prepare_traceback_entries();
    // One step, so that no other thread's entry under the name is replaced.
    const int entered = PyDict_SetDefaultRef(PyImport_GetModuleDict(), constants.module_name.get(),
                                             module, nullptr);
    if (entered < 0) {
        return -1;
    }
    entered_as_velloran = entered == 0;
    return make_constant_objects() < 0 || fill_namespace() < 0 ? -1 : 0;
}

// Takes back the sys.modules entry a failed execution made, while it still names this
// module, so the next import starts afresh instead of finding a half-made module.
void withdraw_module_entry(PyObject* module) noexcept
{
    compat::ExceptionSetAside pending;
    PyObject* modules = PyImport_GetModuleDict();
    PyObject* entry = nullptr;
    PyDict_GetItemRef(modules, constants.module_name.get(), &entry);
    const Ref held = Ref::steal(entry);
    if (entry == module) {
        PyDict_DelItem(modules, constants.module_name.get());
    }
}

TracebackEntry import_failure{"init velloran"};

int execute_module(PyObject* module) noexcept
{
    if (process_state.module) {
        if (process_state.module.get() == module) {
            return 0;
        }
        PyErr_SetString(PyExc_RuntimeError,
                        "Module 'velloran' has already been imported. Re-initialisation is "
                        "not supported.");
        return -1;
    }
    if (check_interpreter_version() < 0) {
        return -1;
    }

    PyObject* namespace_dict = PyModule_GetDict(module);
    if (!namespace_dict) {
        return -1;
    }
    process_state.module.keep(Ref::newref(module));
    process_state.module_namespace.keep(Ref::newref(namespace_dict));

    bool entered_as_velloran = false;
    if (initialise_recorded_module(module, entered_as_velloran) < 0) {
        add_traceback_entry(import_failure);
        if (entered_as_velloran) {
            withdraw_module_entry(module);
        }
        process_state.module.drop();
        return -1;
    }
    return 0;
}

PyModuleDef_Slot module_slots[] = {
    {Py_mod_create, reinterpret_cast<void*>(create_module)},
    {Py_mod_exec, reinterpret_cast<void*>(execute_module)},
#if VELLORAN_DECLARES_GIL_USE
    // Calls read shared state only through strong references, atomics, the module's
    // own constants and the per-object locks of the containers they read.
    {Py_mod_gil, Py_MOD_GIL_NOT_USED},
#endif
    {0, nullptr},
};

PyMethodDef no_methods[] = {{nullptr, nullptr, 0, nullptr}};

PyModuleDef module_definition = {
    PyModuleDef_HEAD_INIT,
    "velloran",    // m_name
    nullptr,       // m_doc
    0,             // m_size: the state is process-wide
    no_methods,    // m_methods: the callables are bound by the execute step
    module_slots,  // m_slots
    nullptr,       // m_traverse
    nullptr,       // m_clear
    nullptr,       // m_free
};

}  // namespace

}  // namespace velloran

VELLORAN_EXPORT_INIT PyInit_velloran(void)
{
    return PyModuleDef_Init(&velloran::module_definition);
}
