// The unit table that import binds as `intervals`: its rows are fixed, so the
// machine route divides by them as constants when the table is still the one bound.
#pragma once

#include <cstdint>

namespace velloran::duration {

struct StandardUnit {
    const char* name;
    int name_length;
    int singular_length;  // the name without its trailing "s"
    std::int64_t seconds;
};

inline constexpr StandardUnit kStandardUnits[] = {
    {"weeks", 5, 4, 604800}, {"days", 4, 3, 86400}, {"hours", 5, 4, 3600},
    {"minutes", 7, 6, 60},   {"seconds", 7, 6, 1},
};

inline constexpr int kStandardRows = sizeof kStandardUnits / sizeof kStandardUnits[0];

}  // namespace velloran::duration
