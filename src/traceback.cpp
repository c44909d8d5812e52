// Synthetic traceback entries for failures inside the module.
#include "traceback.hpp"

#include <Python.h>
#include <frameobject.h>

#include "compat.hpp"
#include "process_state.hpp"
#include "ref.hpp"

namespace velloran {

namespace {

// A bracketed file name keeps traceback printers from looking for source lines.
constexpr const char* kSourceName = "<velloran>";

}  // namespace

PyCodeObject* TracebackEntry::code() noexcept
{
    PyCodeObject* code = code_.load(std::memory_order_acquire);
    if (code) {
        return code;
    }
    PyCodeObject* made = PyCode_NewEmpty(kSourceName, function_name_, 1);
    if (made && !code_.compare_exchange_strong(code, made, std::memory_order_acq_rel,
                                               std::memory_order_acquire)) {
        Py_DECREF(made);  // another thread's came first
        return code;
    }
    return made;
}

void add_traceback_entry(TracebackEntry& entry) noexcept
{
    PyObject* module_namespace = process_state.module_namespace.get();
    if (!module_namespace) {
        return;
    }
    // The frame is made with no exception pending; whatever goes wrong while making it
    // is dropped in favour of the original exception.
    OwnedRef<PyFrameObject> frame;
    {
        compat::ExceptionSetAside pending;
        if (PyCodeObject* code = entry.code()) {
            frame = OwnedRef<PyFrameObject>::steal(
                PyFrame_New(PyThreadState_Get(), code, module_namespace, nullptr));
        }
    }
    if (frame) {
        PyTraceBack_Here(frame.get());
    }
}

}  // namespace velloran
