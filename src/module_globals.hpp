// Reading module-level names the way module code does: namespace, then builtins.
#pragma once

#include <Python.h>

#include <atomic>
#include <cstdint>

#include "compat.hpp"
#include "process_state.hpp"
#include "ref.hpp"

namespace velloran {

// The names the callables read at call time, each with a slot of its own.
enum class ModuleGlobal { intervals, json, Cipher, algorithms, modes, hashes, backend };
inline constexpr int kModuleGlobals = 7;

// What a slot knows of its name: the object the namespace bound to it when the import
// succeeded, and whether the namespace is known to bind that object still.
struct PinnedGlobal {
    // A strong reference kept to the end of the process, so a borrowed pointer to it
    // never dangles; null until pinned.
    std::atomic<PyObject*> pinned{nullptr};
    // With dictionary watchers: generation << 1 | still bound, a new generation for every
    // change the watcher reports for the name. Without: the namespace's version tag when
    // the pinned object was last found bound (no tag is 0).
    std::atomic<std::uint64_t> state{0};
};

inline PinnedGlobal pinned_globals[kModuleGlobals];

inline PinnedGlobal& pinned_global(ModuleGlobal which) noexcept
{
    return pinned_globals[static_cast<int>(which)];
}

inline bool still_bound(const PinnedGlobal& slot) noexcept
{
    if constexpr (compat::kHasDictWatchers) {
        return (slot.state.load(std::memory_order_acquire) & 1) != 0;
    }
    else {
        return slot.state.load(std::memory_order_relaxed) ==
               compat::dict_version_tag(process_state.module_namespace.get());
    }
}

// The lookup of a name whose pinned object is not known to be bound: searches the
// namespace, then the builtins module, and marks the slot bound again when the
// namespace binds the pinned object.
GlobalRef lookup_module_global_again(ModuleGlobal which) noexcept;

// The object bound to the name in the module namespace, else in the builtins module;
// empty with NameError set when in neither. The pinned object, still bound, is handed
// out without a call.
inline GlobalRef lookup_module_global(ModuleGlobal which) noexcept
{
    const PinnedGlobal& slot = pinned_global(which);
    if (still_bound(slot)) {
        return GlobalRef::kept(slot.pinned.load(std::memory_order_relaxed));
    }
    return lookup_module_global_again(which);
}

// The same for a name without a slot (an interned str), searched every time.
Ref lookup_module_global(PyObject* name) noexcept;

// lookup_module_global(which).attribute
Ref module_global_attribute(ModuleGlobal which, PyObject* attribute) noexcept;

// Pins, in each slot that has none, the object the namespace binds to its name: the end
// of a successful import. -1 with an exception set if a lookup fails.
int pin_module_globals() noexcept;

}  // namespace velloran
