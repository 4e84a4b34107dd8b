#include "document/analysis.hpp"

#include <array>

namespace zelk::document {

std::string_view display_name(ResultComponent value) {
    static constexpr std::array<std::string_view, 14> names{"Fx", "Fy", "Fz", "Mx", "My", "Mz", "Bw",
                                                            "Dx", "Dy", "Dz", "Rx", "Ry", "Rz", "Warp"};
    return names[static_cast<std::size_t>(value)];
}

LoadIndex::LoadIndex(const Analysis& analysis) {
    load_cases_.reserve(analysis.load_cases.size());
    for (const LoadCase& c : analysis.load_cases) {
        Cases& entry = load_cases_[c.id];
        if (entry.count++ == 0) entry.first = &c;
    }
    combinations_.reserve(analysis.load_combinations.size());
    for (const LoadCombination& c : analysis.load_combinations) combinations_.emplace(c.id, &c);  // the first stays
}

const LoadCase* LoadIndex::load_case(std::uint32_t id) const {
    const auto it = load_cases_.find(id);
    return it == load_cases_.end() ? nullptr : it->second.first;
}

const LoadCombination* LoadIndex::load_combination(std::uint32_t id) const {
    const auto it = combinations_.find(id);
    return it == combinations_.end() ? nullptr : it->second;
}

std::size_t LoadIndex::load_case_count(std::uint32_t id) const {
    const auto it = load_cases_.find(id);
    return it == load_cases_.end() ? 0 : it->second.count;
}

}  // namespace zelk::document
