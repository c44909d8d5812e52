// The one traceback entry that marks a failure inside the module.
#pragma once

#include <Python.h>

#include <atomic>

namespace velloran {

// A name that traceback entries carry, and the code object made for it at its first
// failure and kept for the process: a free-threaded 3.13 never frees a code object
// made once a second thread has run, so one made per failure would pile up.
class TracebackEntry {
public:
    constexpr explicit TracebackEntry(const char* function_name) noexcept
        : function_name_(function_name)
    {}
    TracebackEntry(const TracebackEntry&) = delete;
    TracebackEntry& operator=(const TracebackEntry&) = delete;

    // The code object, borrowed; null with an exception set if it cannot be made.
    PyCodeObject* code() noexcept;

private:
    const char* function_name_;
    std::atomic<PyCodeObject*> code_{nullptr};
};

// Adds an entry named after `entry`, with the module namespace as its frame's
// globals, to the pending exception. Best effort: if the entry cannot be made, the
// exception goes on unchanged.
void add_traceback_entry(TracebackEntry& entry) noexcept;

}  // namespace velloran
