#include "document/analysis.hpp"

#include <array>

namespace zelk::document {

std::string_view display_name(ResultComponent value) {
    static constexpr std::array<std::string_view, 14> names{"Fx", "Fy", "Fz", "Mx", "My", "Mz", "Bw",
                                                            "Dx", "Dy", "Dz", "Rx", "Ry", "Rz", "Warp"};
    return names[static_cast<std::size_t>(value)];
}

}  // namespace zelk::document
