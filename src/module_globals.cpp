// Module-level name lookup, with a small cache of what the namespace held.
#include "module_globals.hpp"

#include <cstdint>

#include "compat.hpp"
#include "process_state.hpp"

namespace velloran {

namespace {

// One entry per name the module reads at call time. `value` is borrowed from the
// namespace and trusted only while the namespace is unchanged: before 3.12 while the
// dictionary still carries the version tag it was found under, from 3.12 until the
// namespace's watcher empties the cache, which it does before any change is made.
struct CachedLookup {
    PyObject* name;         // interned, compared by identity
    std::uint64_t version;  // namespace version tag when `value` was found (before 3.12)
    PyObject* value;
};

constexpr int kCacheSlots = 8;
CachedLookup cache[kCacheSlots];
// Off where the namespace could not be watched; lookups then go to it every time.
bool cache_enabled = !compat::kHasDictWatchers;

CachedLookup* cache_slot(PyObject* name) noexcept
{
    for (CachedLookup& entry : cache) {
        if (entry.name == name || entry.name == nullptr) {
            entry.name = name;
            return &entry;
        }
    }
    return nullptr;
}

void forget_cached_values() noexcept
{
    for (CachedLookup& entry : cache) {
        entry.value = nullptr;
    }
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

void take_module_namespace(PyObject* namespace_dict) noexcept
{
    forget_cached_values();
    // Without watchers the version tag tells of every change.
    cache_enabled =
        !compat::kHasDictWatchers || compat::watch_dict(namespace_dict, forget_cached_values);
}

Ref lookup_module_global(PyObject* name) noexcept
{
    PyObject* module_namespace = process_state.module_namespace.get();
    CachedLookup* slot = cache_enabled ? cache_slot(name) : nullptr;
    if (slot && slot->value &&
        (compat::kHasDictWatchers ||
         slot->version == compat::dict_version_tag(module_namespace))) {
        return Ref::newref(slot->value);
    }
    PyObject* value = PyDict_GetItemWithError(module_namespace, name);
    if (value) {
        if (slot) {
            slot->version = compat::dict_version_tag(module_namespace);
            slot->value = value;
        }
        return Ref::newref(value);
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
