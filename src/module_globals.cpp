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

constexpr int kGenerationShift = 8;

// A change is about to bind `value` (null: unbind) to the slot's name: a new generation,
// in which the binding is unknown until a lookup finds `value` bound.
void announce(GlobalSlot& slot, PyObject* value) noexcept
{
    slot.announced.store(value, std::memory_order_relaxed);
    std::uint64_t state = slot.state.load(std::memory_order_relaxed);
    while (!slot.state.compare_exchange_weak(
        state, ((state >> kGenerationShift) + 1) << kGenerationShift, std::memory_order_release,
        std::memory_order_relaxed)) {
    }
}

// The watcher's handler, called before the change: the slot of the key that changes;
// every slot when the key is not a plain str (its own equality may match a name) or
// when the whole namespace changes (no key).
void announce_change(PyObject* key, PyObject* new_value) noexcept
{
    const bool every_name = !key || !PyUnicode_CheckExact(key);
    for (int i = 0; i < kModuleGlobals; ++i) {
        PyObject* name = slot_name(i);
        if (every_name || key == name || PyUnicode_Compare(key, name) == 0) {
            announce(global_slots[i], new_value);
        }
    }
}

// Marks `value` (found bound after `before` was read) as the slot's binding, when it is
// the object last announced and nothing was announced since. The ticket of the binding
// marked, or 0.
std::uint64_t mark_bound(GlobalSlot& slot, std::uint64_t before, PyObject* announced,
                         PyObject* value, std::uint32_t& knowledge) noexcept
{
    knowledge = value == slot.pinned.load(std::memory_order_relaxed) ? kImportObject : kHostObject;
    if constexpr (compat::kHasDictWatchers) {
        if ((before & 1) != 0 || value != announced) {
            knowledge = kHostObject;
            return 0;
        }
        const std::uint64_t marked = before | knowledge << 1 | 1;
        return slot.state.compare_exchange_strong(before, marked, std::memory_order_release,
                                                  std::memory_order_relaxed)
                   ? marked
                   : 0;
    }
    else {
        // One thread at a time: the tag read before the search says whether it still holds.
        if (slot.state.load(std::memory_order_relaxed) == before &&
            slot.announced.load(std::memory_order_relaxed) == value) {
            knowledge = slot.tag_knowledge.load(std::memory_order_relaxed);
            return 0;  // known already: nothing to mark, nor to attach
        }
        slot.announced.store(value, std::memory_order_relaxed);
        slot.tag_knowledge.store(knowledge, std::memory_order_relaxed);
        slot.state.store(before, std::memory_order_relaxed);
        return before;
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

GlobalBinding lookup_module_global_again(ModuleGlobal which) noexcept
{
    GlobalSlot& slot = global_slot(which);
    PyObject* name = slot_name(static_cast<int>(which));
    PyObject* module_namespace = process_state.module_namespace.get();
    // Read before the search: an announcement after it, even one the search itself
    // causes (a key's own equality runs code), fails the mark. A free-threaded build
    // searches under the namespace's lock, as its writers change it: a search without
    // it reads a value another thread may be freeing.
    std::uint64_t before = 0;
    PyObject* announced = nullptr;
    PyObject* value = nullptr;
    int found = 0;
    Py_BEGIN_CRITICAL_SECTION(module_namespace);
    before = compat::kHasDictWatchers ? slot.state.load(std::memory_order_acquire)
                                      : compat::dict_version_tag(module_namespace);
    announced = slot.announced.load(std::memory_order_acquire);
    found = PyDict_GetItemRef(module_namespace, name, &value);
    Py_END_CRITICAL_SECTION();
    if (found == 0) {
        return GlobalBinding{GlobalRef::owned(lookup_in_builtins(name))};
    }
    GlobalBinding binding{GlobalRef::owned(Ref::steal(value))};
    if (found > 0) {
        binding.ticket = mark_bound(slot, before, announced, value, binding.knowledge);
    }
    return binding;
}

void attach_to_binding(ModuleGlobal which, std::uint64_t ticket, std::uint32_t number) noexcept
{
    GlobalSlot& slot = global_slot(which);
    if constexpr (compat::kHasDictWatchers) {
        const std::uint64_t attached =
            (ticket >> kGenerationShift << kGenerationShift) | number << 1 | 1;
        slot.state.compare_exchange_strong(ticket, attached, std::memory_order_release,
                                           std::memory_order_relaxed);
    }
    else if (slot.state.load(std::memory_order_relaxed) == ticket) {
        slot.tag_knowledge.store(number, std::memory_order_relaxed);
    }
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

void follow_module_namespace() noexcept
{
    // No binding is known in a new namespace.
    for (GlobalSlot& slot : global_slots) {
        if constexpr (compat::kHasDictWatchers) {
            announce(slot, nullptr);
        }
        else {
            slot.state.store(0, std::memory_order_relaxed);  // never a version tag
        }
    }
    compat::watch_dict<announce_change>(process_state.module_namespace.get());
}

void pin_module_global(PyObject* name, PyObject* value) noexcept
{
    for (int i = 0; i < kModuleGlobals; ++i) {
        GlobalSlot& slot = global_slots[i];
        if (name == slot_name(i) && !slot.pinned.load(std::memory_order_relaxed)) {
            // The reference is never released.
            slot.pinned.store(Ref::newref(value).release(), std::memory_order_release);
        }
    }
}

}  // namespace velloran
