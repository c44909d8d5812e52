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

void add_traceback_entry(const char* function_name) noexcept
{
    PyObject* module_namespace = process_state.module_namespace.get();
    if (!module_namespace) {
        return;
    }
    // The code and frame are made with no exception pending; whatever goes wrong
    // while making them is dropped in favour of the original exception.
    OwnedRef<PyCodeObject> code;
    OwnedRef<PyFrameObject> frame;
    {
        compat::ExceptionSetAside pending;
        code = OwnedRef<PyCodeObject>::steal(PyCode_NewEmpty(kSourceName, function_name, 1));
        if (code) {
            frame = OwnedRef<PyFrameObject>::steal(
                PyFrame_New(PyThreadState_Get(), code.get(), module_namespace, nullptr));
        }
    }
    if (frame) {
        PyTraceBack_Here(frame.get());
    }
}

}  // namespace velloran
