// Synthetic traceback entries for failures inside the module.
#include "traceback.hpp"

#include <Python.h>
#include <frameobject.h>

#include "compat.hpp"
#include "process_state.hpp"

namespace velloran {

namespace {

// A bracketed file name keeps traceback printers from looking for source lines.
constexpr const char* kSourceName = "<velloran>";

}  // namespace

void add_traceback_entry(const char* function_name) noexcept
{
    PyObject* module_namespace = process_state.module_namespace;
    if (!module_namespace) {
        return;
    }
    // The code and frame are made with no exception pending; whatever goes wrong
    // while making them is dropped in favour of the original exception.
    PyCodeObject* code;
    PyFrameObject* frame;
    {
        compat::ExceptionSetAside pending;
        code = PyCode_NewEmpty(kSourceName, function_name, 1);
        frame = code ? PyFrame_New(PyThreadState_Get(), code, module_namespace, nullptr)
                     : nullptr;
    }
    if (frame) {
        PyTraceBack_Here(frame);
    }
    Py_XDECREF(frame);
    Py_XDECREF(code);
}

}  // namespace velloran
