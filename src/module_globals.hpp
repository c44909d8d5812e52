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

// What a slot knows of the object its name is bound to, beyond that it is bound.
inline constexpr std::uint32_t kHostObject = 0;     // nothing
inline constexpr std::uint32_t kImportObject = 1;   // it is the object the import bound
inline constexpr std::uint32_t kFirstAttached = 2;  // a number a body attached (up to 127)

// A name's slot, one state machine. Every change the namespace's watcher announces for
// the name starts a new generation, in which the binding is unknown; a lookup that then
// finds exactly the object announced, with no change announced since, marks it bound
// and what is known of it. Without watchers (before 3.12) the namespace's version tag
// stands for the generation, and one tag covers every name.
struct GlobalSlot {
    // Watchers: generation << 8 | knowledge << 1 | bound. Tags: the tag when marked.
    std::atomic<std::uint64_t> state{0};
    // Watchers: the object the last change announced; tags: the object found bound.
    // Borrowed: it is read only while the slot says bound, and then the namespace holds it.
    std::atomic<PyObject*> announced{nullptr};
    // Tags: what is known of the object bound at `state`.
    std::atomic<std::uint32_t> tag_knowledge{0};
    // The object the import bound, kept to the end of the process; null until bound.
    std::atomic<PyObject*> pinned{nullptr};
};

inline GlobalSlot global_slots[kModuleGlobals];

inline GlobalSlot& global_slot(ModuleGlobal which) noexcept
{
    return global_slots[static_cast<int>(which)];
}

// The slot's knowledge if its binding is marked, else -1.
inline std::int32_t bound_knowledge(const GlobalSlot& slot) noexcept
{
    if constexpr (compat::kHasDictWatchers) {
        const std::uint64_t state = slot.state.load(std::memory_order_acquire);
        return (state & 1) ? static_cast<std::int32_t>(state >> 1 & 0x7F) : -1;
    }
    else {
        const bool bound = slot.state.load(std::memory_order_relaxed) ==
                           compat::dict_version_tag(process_state.module_namespace.get());
        return bound
                   ? static_cast<std::int32_t>(slot.tag_knowledge.load(std::memory_order_relaxed))
                   : -1;
    }
}

// What a lookup found: the object (empty with an exception set on failure), what the
// slot knows of it, and, where the lookup itself confirmed the binding, the ticket
// with which a body may attach a number to it (0: none).
struct GlobalBinding {
    GlobalRef object;
    std::uint32_t knowledge = kHostObject;
    std::uint64_t ticket = 0;
};

// The lookup of a name whose binding the slot does not hold: searches the namespace,
// then the builtins module, and marks the slot bound when what it finds is the object
// last announced.
GlobalBinding lookup_module_global_again(ModuleGlobal which) noexcept;

// The object bound to the name in the module namespace, else in the builtins module,
// with what the slot knows of it; a binding the slot holds is handed out without a
// search. The object is empty only with an exception set: a caller that can use an
// attached number alone reads bound_knowledge first.
inline GlobalBinding lookup_module_global_binding(ModuleGlobal which) noexcept
{
    const GlobalSlot& slot = global_slot(which);
    const std::int32_t knowledge = bound_knowledge(slot);
    if (knowledge == static_cast<std::int32_t>(kImportObject)) {
        // Kept for the process: no count of a shared object is touched.
        return GlobalBinding{GlobalRef::kept(slot.pinned.load(std::memory_order_relaxed)),
                             kImportObject, 0};
    }
    if constexpr (!compat::kFreeThreaded) {
        // With the GIL no other thread runs before the caller runs Python code, which the
        // reference taken here outlives.
        if (knowledge >= 0) {
            return GlobalBinding{
                GlobalRef::owned(Ref::newref(slot.announced.load(std::memory_order_relaxed))),
                kHostObject, 0};
        }
    }
    return lookup_module_global_again(which);
}

// The object alone, empty with NameError set when in neither place, for a name no body
// attaches a number to.
inline GlobalRef lookup_module_global(ModuleGlobal which) noexcept
{
    return std::move(lookup_module_global_binding(which).object);
}

// Attaches `number` (kFirstAttached up to 127) to the binding a lookup confirmed with
// `ticket`, unless the binding changed since.
void attach_to_binding(ModuleGlobal which, std::uint64_t ticket, std::uint32_t number) noexcept;

// The same lookup for a name without a slot (an interned str), searched every time.
Ref lookup_module_global(PyObject* name) noexcept;

// lookup_module_global(which).attribute
Ref module_global_attribute(ModuleGlobal which, PyObject* attribute) noexcept;

// Has the slots follow the namespace just recorded, every binding unknown again. Where
// the namespace cannot be watched, every lookup searches.
void follow_module_namespace() noexcept;

// Keeps `value` (borrowed) for the process as the import's object of `name`, when that
// names a slot that has none yet: an import statement has just bound it.
void pin_module_global(PyObject* name, PyObject* value) noexcept;

}  // namespace velloran
