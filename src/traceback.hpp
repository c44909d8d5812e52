// The one traceback entry that marks a failure inside the module.
#pragma once

namespace velloran {

// Adds an entry named `function_name`, with the module namespace as its frame's
// globals, to the pending exception. Best effort: if the entry cannot be made, the
// exception goes on unchanged.
void add_traceback_entry(const char* function_name) noexcept;

}  // namespace velloran
