// The unit table that the execute step binds as `intervals`. Its rows are fixed, so
// display_time divides by them as constants while that table is the one bound.
#pragma once

#include <cstdint>

namespace velloran {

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

}  // namespace velloran
