// The model as every solve of a calculation sees it, built once after
// preparation and never changed afterwards.
//
// It holds the records of the working copy in SI units (self-weight case
// added, surface loads distributed, members split at point loads), the id
// index of those records, the DOF layout and the plate elements resolved
// once (the plate family: corners and material of each). Every job of a calculation
// reads one prepared model at the same time, so nothing in it may change
// once it is built: what a solve changes belongs to its `SolveState`
// (solve_state.hpp).
#pragma once

#include <cstdint>
#include <limits>

#include <cstddef>
#include <memory>
#include <span>
#include <vector>
#include <unordered_map>
#include <unordered_set>

#include "document/analysis.hpp"
#include "document/model.hpp"
#include "document/zelk.hpp"
#include "elements/dof_layout.hpp"
#include "document/unit_factors.hpp"
#include "elements/record_maps.hpp"
#include "model/kept_blocks.hpp"
#include "plates/plate_family.hpp"

namespace zelk::model {

class PreparedModel {
public:
    // Takes over the model and analysis of `working`, and the factors of its
    // units; its other settings and results are not kept. Builds the DOF
    // layout and prepares the plate elements, whose refusals (unknown node or
    // material, a material a plate cannot take) pass on.
    // `kept` are the member-result blocks that recovery forms for the
    // load cases and combinations of this call (kept_blocks.hpp).
    // `internal_nodes` were added inside members divided for the analysis:
    // no node result shows them.
    // `drawn` maps the members of a divided or split member to the member as
    // drawn, for the messages that name members; each such member record
    // carries it too (`Member::drawn_member`), for the element code that
    // sees the record alone.
    explicit PreparedModel(document::ZELK working, KeptBlocks kept = KeptBlocks::all(),
                           std::unordered_set<std::uint32_t> internal_nodes = {},
                           std::unordered_map<std::uint32_t, std::uint32_t> drawn = {});

    // The index points into the records: a prepared model stays where it
    // was built.
    PreparedModel(const PreparedModel&) = delete;
    PreparedModel& operator=(const PreparedModel&) = delete;

    const document::Model& model() const { return model_; }
    const document::Analysis& analysis() const { return analysis_; }
    const document::AnalysisOptions& options() const { return analysis_.options; }
    // The factors of the document's own units. The records are in SI; a
    // message that quotes a value writes it in the units the engineer gave.
    const document::UnitFactors& document_units() const { return document_units_; }

    // The records by id and the DOF layout.
    const elements::AssemblyContext& context() const { return context_; }
    // The load cases and combinations by id.
    const document::LoadIndex& loads() const { return loads_; }
    // One flag per DOF of the layout: whether a nodal load or moment of some
    // load case acts on it (a magnitude neither 0 nor NaN along a non-zero
    // component of its direction). Found once: every solve's held DOFs read
    // it, and a pass over every load case per solve made a call quadratic in
    // its load cases.
    const std::vector<bool>& loaded_dofs() const { return loaded_dofs_; }
    const elements::DofLayout& dof_layout() const { return *context_.dof_layout; }
    const std::shared_ptr<const elements::DofLayout>& shared_dof_layout() const { return context_.dof_layout; }
    // The size of every global vector and matrix of a solve.
    std::size_t dof_count() const { return static_cast<std::size_t>(context_.dof_layout->total_dof_count()); }

    // The plate elements in list order, each pointing into `model().plate_elements`.
    const std::vector<plates::PreparedPlate>& plates() const { return plates_; }
    // The result blocks this call keeps.
    const KeptBlocks& kept_blocks() const { return kept_; }
    // True for a node inside a divided member (see the constructor).
    bool internal_node(std::uint32_t id) const { return internal_nodes_.contains(id); }
    const std::unordered_set<std::uint32_t>& internal_nodes() const { return internal_nodes_; }
    const std::unordered_map<std::uint32_t, std::uint32_t>& drawn_members() const { return drawn_; }
    // The nodes that are not inside a divided member, in list order: the
    // nodes mode shapes are given and scaled at.
    std::span<const document::Node> drawn_nodes() const {
        return drawn_nodes_.empty() ? std::span<const document::Node>(model_.nodes) : drawn_nodes_;
    }
    // The member as drawn that member `id` is part of (`id` itself when it
    // was neither split nor divided).
    std::uint32_t drawn_member(std::uint32_t id) const {
        const auto it = drawn_.find(id);
        return it == drawn_.end() ? id : it->second;
    }
    // The same for a list, in its order, each member as drawn once.
    std::vector<std::uint32_t> drawn_member_ids(std::span<const std::uint32_t> ids) const;

private:
    document::Model model_;
    document::Analysis analysis_;
    document::UnitFactors document_units_;
    elements::AssemblyContext context_;
    document::LoadIndex loads_;
    std::vector<bool> loaded_dofs_;
    std::vector<plates::PreparedPlate> plates_;
    KeptBlocks kept_;
    std::unordered_set<std::uint32_t> internal_nodes_;
    std::unordered_map<std::uint32_t, std::uint32_t> drawn_;
    std::vector<document::Node> drawn_nodes_;  // empty: every node
};

}  // namespace zelk::model
