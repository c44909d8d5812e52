// Module-level name lookup, with a slot per name the callables read at call time.
#include "module_globals.hpp"

#include "constants.hpp"

namespace velloran {

namespace {

// The slots' names, in the order of ModuleGlobal.
constexpr ProcessRef Constants::* kSlotNames[kModuleGlobals] = {
    &Constants::intervals, &Constants::json,   &Constants::Cipher,         &Constants::algorithms,
    &Constants::modes,     &Constants::hashes, &Constants::backend_global,
};

PyObject* slot_name(int index) noexcept
{
    return (constants.*kSlotNames[index]).get();
}

// Called by the namespace's watcher before a change: a bound object may be about to go.
void forget_still_bound(PinnedGlobal& slot) noexcept
{
    std::uint64_t state = slot.state.load(std::memory_order_relaxed);
    while (!slot.state.compare_exchange_weak(state, (state | 1) + 1, std::memory_order_release,
                                             std::memory_order_relaxed)) {
    }
}

// The watcher's handler: the slot of the key that changes, every slot when the key is
// not a plain str (its own equality may match a name) or when the whole namespace does.
void forget_changed_names(PyObject* key) noexcept
{
    const bool every_name = !key || !PyUnicode_CheckExact(key);
    for (int i = 0; i < kModuleGlobals; ++i) {
        PyObject* name = slot_name(i);
        if (every_name || key == name || PyUnicode_Compare(key, name) == 0) {
            forget_still_bound(pinned_globals[i]);
        }
    }
}

// Marks the slot's pinned object bound, unless the namespace changed since `before` was
// read (before its search): that change may have been this very binding going.
void mark_still_bound(PinnedGlobal& slot, std::uint64_t before) noexcept
{
    if constexpr (compat::kHasDictWatchers) {
        if ((before & 1) == 0) {
            slot.state.compare_exchange_strong(before, before | 1, std::memory_order_release,
                                               std::memory_order_relaxed);
        }
    }
    else {
        slot.state.store(before, std::memory_order_relaxed);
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

GlobalRef lookup_module_global_again(ModuleGlobal which) noexcept
{
    PinnedGlobal& slot = pinned_global(which);
    PyObject* name = slot_name(static_cast<int>(which));
    PyObject* module_namespace = process_state.module_namespace.get();
    PyObject* value = nullptr;
    int found = 0;
    // A free-threaded build locks the namespace from the state's read to the mark: its
    // watcher runs before a change, so without the lock a state read after the watcher
    // could be marked against the binding about to go.
    Py_BEGIN_CRITICAL_SECTION(module_namespace);
    const std::uint64_t before = compat::kHasDictWatchers
                                     ? slot.state.load(std::memory_order_acquire)
                                     : compat::dict_version_tag(module_namespace);
    found = PyDict_GetItemRef(module_namespace, name, &value);
    if (found > 0 && value == slot.pinned.load(std::memory_order_acquire)) {
        mark_still_bound(slot, before);
    }
    Py_END_CRITICAL_SECTION();
    if (found != 0) {
        return GlobalRef::owned(Ref::steal(value));
    }
    return GlobalRef::owned(lookup_in_builtins(name));
}

Ref lookup_module_global(PyObject* name) noexcept
{
    PyObject* value = nullptr;
    const int found = PyDict_GetItemRef(process_state.module_namespace.get(), name, &value);
    return found != 0 ? Ref::steal(value) : lookup_in_builtins(name);
}

Ref module_global_attribute(ModuleGlobal which, PyObject* attribute) noexcept
{
    GlobalRef owner = lookup_module_global(which);
    return owner ? Ref::steal(PyObject_GetAttr(owner.get(), attribute)) : Ref();
}

int pin_module_globals() noexcept
{
    PyObject* module_namespace = process_state.module_namespace.get();
    // Where the namespace cannot be watched, nothing is pinned and every lookup searches.
    if (compat::kHasDictWatchers && !compat::watch_dict<forget_changed_names>(module_namespace)) {
        return 0;
    }
    for (int i = 0; i < kModuleGlobals; ++i) {
        PinnedGlobal& slot = pinned_globals[i];
        if (slot.pinned.load(std::memory_order_relaxed)) {
            continue;
        }
        PyObject* value = nullptr;
        const int found = PyDict_GetItemRef(module_namespace, slot_name(i), &value);
        if (found < 0) {
            return -1;
        }
        // The reference is never released.
        slot.pinned.store(value, std::memory_order_release);
    }
    return 0;
}

}  // namespace velloran
