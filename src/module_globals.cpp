// Module-level name lookup, with a small cache keyed by the namespace's version tag.
#include "module_globals.hpp"

#include <cstdint>

#include "compat.hpp"
#include "process_state.hpp"

namespace velloran {

namespace {

// One entry per name the module reads at call time; a hit is valid only while the
// namespace dictionary carries the version tag it was found under, so any change to
// the namespace (rebinding, deletion, insertion) sends the next lookup back to it.
struct CachedLookup {
    PyObject* name;         // interned, compared by identity
    std::uint64_t version;  // namespace version tag when `value` was found
    PyObject* value;        // borrowed from the namespace, alive while the tag holds
};

constexpr int kCacheSlots = 8;
CachedLookup cache[kCacheSlots];

// Unused where the interpreter has no version tags.
[[maybe_unused]] CachedLookup* cache_slot(PyObject* name) noexcept
{
    for (CachedLookup& entry : cache) {
        if (entry.name == name || entry.name == nullptr) {
            entry.name = name;
            return &entry;
        }
    }
    return nullptr;
}

Ref lookup_in_builtins(PyObject* name) noexcept
{
    Ref value = Ref::steal(PyObject_GetAttr(process_state.builtins.get(), name));
    if (!value) {
        PyErr_Clear();
        PyErr_Format(PyExc_NameError, "name '%U' is not defined", name);
    }
    return value;
}

}  // namespace

void reset_module_global_cache() noexcept
{
    for (CachedLookup& entry : cache) {
        entry = CachedLookup{};
    }
}

Ref lookup_module_global(PyObject* name) noexcept
{
    PyObject* module_namespace = process_state.module_namespace.get();
    CachedLookup* slot = nullptr;
    if constexpr (compat::kHasDictVersionTag) {
        slot = cache_slot(name);
        std::uint64_t version = compat::dict_version_tag(module_namespace);
        if (slot && slot->value && slot->version == version) {
            return Ref::newref(slot->value);
        }
    }
    PyObject* value = PyDict_GetItemWithError(module_namespace, name);
    if (value) {
        if (slot) {
            slot->version = compat::dict_version_tag(module_namespace);
            slot->value = value;
        }
        return Ref::newref(value);
    }
    if (slot) {
        slot->value = nullptr;
    }
    if (PyErr_Occurred()) {
        return Ref();
    }
    return lookup_in_builtins(name);
}

Ref module_global_attribute(PyObject* global_name, PyObject* attribute) noexcept
{
    Ref owner = lookup_module_global(global_name);
    return owner ? Ref::steal(PyObject_GetAttr(owner.get(), attribute)) : Ref();
}

}  // namespace velloran
