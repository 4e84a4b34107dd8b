#include "document/analysis.hpp"

#include <array>

namespace zelk::document {

std::string_view display_name(ResultComponent value) {
    static constexpr std::array<std::string_view, 14> names{"Fx", "Fy", "Fz", "Mx", "My", "Mz", "Bw",
                                                            "Dx", "Dy", "Dz", "Rx", "Ry", "Rz", "Warp"};
    return names[static_cast<std::size_t>(value)];
}

const LoadCase* find_load_case(const Analysis& analysis, std::uint32_t id) {
    for (const LoadCase& c : analysis.load_cases)
        if (c.id == id) return &c;
    return nullptr;
}

const LoadCombination* find_load_combination(const Analysis& analysis, std::uint32_t id) {
    for (const LoadCombination& c : analysis.load_combinations)
        if (c.id == id) return &c;
    return nullptr;
}

}  // namespace zelk::document
