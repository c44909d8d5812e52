// The unit table that the execute step binds as `intervals`.
#pragma once

#include <cstdint>

namespace velloran {

struct StandardUnit {
    const char* name;  // plural
    std::int64_t seconds;
};

inline constexpr StandardUnit kStandardUnits[] = {
    {"weeks", 604800}, {"days", 86400}, {"hours", 3600}, {"minutes", 60}, {"seconds", 1},
};

inline constexpr int kStandardRows = sizeof kStandardUnits / sizeof kStandardUnits[0];

}  // namespace velloran
