// display_time's writer for the parts the number protocols made.
#include "duration/text.hpp"

#include "constants.hpp"

namespace velloran::duration::text_detail {

Ref write_made_texts(const Parts& parts, Py_ssize_t keep) noexcept
{
    Ref kept = Ref::steal(PyTuple_New(keep));
    for (Py_ssize_t i = 0; kept && i < keep; ++i) {
        PyObject* part = PyUnicode_FromFormat("%U %U", parts[i].value_text, parts[i].name_object);
        if (!part) {
            return Ref();
        }
        PyTuple_SET_ITEM(kept.get(), i, part);
    }
    return kept ? Ref::steal(PyUnicode_Join(constants.comma_space.get(), kept.get())) : Ref();
}

}  // namespace velloran::duration::text_detail
