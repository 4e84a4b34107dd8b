// What is said of members whose division for an eigen analysis stopped
// before it was fine enough (pipeline: the members are divided and the
// analysis solved again until no member needs more pieces; the rounds are
// bounded).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "document/result_set.hpp"

namespace zelk::dynamics {

// At most this many ids are listed in a warning; the rest are counted.
inline constexpr std::size_t kListedMembers = 10;

// "3, 7 and 12", or "1, 2, …, 10 and 5 more".
std::string member_id_list(std::span<const std::uint32_t> ids);

// "buckling_unrefined_mesh" naming the members (as drawn) that still needed
// more pieces, with the largest change the last division made to a critical
// load factor, each against the one of the same order before it (a
// fraction; NaN: no division was possible).
document::SolverMessage buckling_unrefined_mesh_warning(std::span<const std::uint32_t> ids, double last_change);

// "modal_unrefined_mesh": the same for the frequencies of a modal analysis.
document::SolverMessage modal_unrefined_mesh_warning(std::span<const std::uint32_t> ids, double last_change);

// "modal_unrefined_mesh" naming the members (as drawn) that the most pieces
// a member takes leave too coarse for the modes asked from `frequency` (Hz)
// up, which no division served.
document::SolverMessage modal_unresolved_modes_warning(std::span<const std::uint32_t> ids, double frequency);

// "modal_unrefined_mesh" naming the members (as drawn) that the division
// made leaves coarser than the modes asked from `frequency` (Hz) up need,
// the model divided for every mode asked having `divided_free_dofs` free
// DOFs, the model with every member cut into `pieces` pieces (the bound's
// reference) `reference_free_dofs`. "buckling_unrefined_mesh": the same for
// the critical load factors asked from `load_factor` up.
document::SolverMessage buckling_undivided_members_warning(std::span<const std::uint32_t> ids, double load_factor,
                                                           std::size_t divided_free_dofs,
                                                           std::size_t reference_free_dofs, std::size_t pieces);

document::SolverMessage modal_undivided_members_warning(std::span<const std::uint32_t> ids, double frequency,
                                                        std::size_t divided_free_dofs, std::size_t reference_free_dofs,
                                                        std::size_t pieces);

// The modes of one round of an eigen analysis beyond those the next round,
// on the model divided further, solved (the bound on its work leaving some
// asked unsolved), with the members (as drawn) divided after that round.
template <class Mode>
struct CoarserModes {
    std::vector<Mode> modes;  // ascending mode number
    std::vector<std::uint32_t> divided;
};

// Keeps the modes of a round whose next round solves `next_count` of them
// (0: every mode asked), the members of `divided` (as drawn) divided after it
// counted for it and every round before.
template <class Mode>
void keep_coarser_modes(std::vector<CoarserModes<Mode>>& coarser, std::span<const Mode> modes, std::size_t next_count,
                        const std::vector<std::uint32_t>& divided) {
    for (CoarserModes<Mode>& c : coarser) c.divided.insert(c.divided.end(), divided.begin(), divided.end());
    CoarserModes<Mode> kept{{}, divided};
    if (next_count > 0 && next_count < modes.size()) kept.modes.assign(modes.begin() + next_count, modes.end());
    coarser.push_back(std::move(kept));
}

// Where the modes appended came from: the members (as drawn, ascending,
// once each) those rounds' models had divided more coarsely, the value
// (frequency in Hz, or load factor) of the first, and how many.
struct AppendedModes {
    std::vector<std::uint32_t> members;
    double first = 0.0;
    std::size_t count = 0;
};

// Appends to the last round's `modes` each mode number up to `asked` it
// lacks from the finest round before that solved it, in ascending value
// (`value`), numbered on; none where nothing is appended.
template <class Mode, class Value>
std::optional<AppendedModes> append_coarser_modes(std::vector<Mode>& modes, std::vector<CoarserModes<Mode>>& coarser,
                                                  std::size_t asked, Value&& value) {
    AppendedModes out;
    for (std::uint32_t number = static_cast<std::uint32_t>(modes.size()) + 1; number <= asked; ++number) {
        const Mode* found = nullptr;
        const CoarserModes<Mode>* from = nullptr;
        for (auto c = coarser.rbegin(); c != coarser.rend() && !found; ++c)
            for (const Mode& m : c->modes)
                if (m.mode == number) {
                    found = &m;
                    from = &*c;
                    break;
                }
        if (!found) break;
        if (out.count++ == 0) out.first = value(*found);
        out.members.insert(out.members.end(), from->divided.begin(), from->divided.end());
        modes.push_back(*found);
    }
    if (out.count == 0) return std::nullopt;
    // The values of a coarser model lie above the finer one's (dividing
    // lowers them): in ascending order as they come, else put there.
    std::stable_sort(modes.begin(), modes.end(), [&](const Mode& a, const Mode& b) { return value(a) < value(b); });
    for (std::size_t i = 0; i < modes.size(); ++i) modes[i].mode = static_cast<std::uint32_t>(i + 1);
    std::sort(out.members.begin(), out.members.end());
    out.members.erase(std::unique(out.members.begin(), out.members.end()), out.members.end());
    return out;
}

// "modal_unrefined_mesh" of `count` modes from `frequency` (Hz) up that come
// from a coarser division, `ids` (as drawn) the members divided more
// coarsely there; "buckling_unrefined_mesh" the same from `load_factor` up.
document::SolverMessage modal_coarser_modes_warning(std::span<const std::uint32_t> ids, double frequency,
                                                    std::size_t count);
document::SolverMessage buckling_coarser_modes_warning(std::span<const std::uint32_t> ids, double load_factor,
                                                       std::size_t count);

}  // namespace zelk::dynamics
