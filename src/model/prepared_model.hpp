// The model as every solve of a calculation sees it, built once after
// preparation and never changed afterwards.
//
// It holds the records of the working copy in SI units (self-weight case
// added, surface loads distributed, members split at point loads), the id
// index of those records, the DOF layout, the plate elements resolved
// once (the plate family: corners and material of each) and the plate
// pressures of each load case by target. Every job of a calculation
// reads one prepared model at the same time, so nothing in it may change
// once it is built: what a solve changes belongs to its `SolveState`
// (solve_state.hpp).
#pragma once

#include <cstdint>
#include <limits>

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "document/analysis.hpp"
#include "document/model.hpp"
#include "document/zelk.hpp"
#include "elements/dof_layout.hpp"
#include "document/unit_factors.hpp"
#include "elements/record_maps.hpp"
#include "model/kept_blocks.hpp"
#include "plates/plate_family.hpp"

namespace zelk::model {

// A part of a member element of the analysis that the results report as a
// member of its own (a piece of a member cut at a point load that the
// analysis joined to its neighbour, being too short to solve on its own):
// the element and the fractions of it the part spans.
struct HostedPiece {
    std::uint32_t host = 0;
    double from = 0.0;
    double to = 1.0;
};

// What the analysis adds to the model it reports (the document's, cut at
// its point loads): the pieces of the members it divides and the nodes
// between them, and the parts of its elements that the results report as
// members and nodes of their own.
struct AnalysisPieces {
    // Nodes inside members divided for the analysis: no node result shows
    // them.
    std::unordered_set<std::uint32_t> internal_nodes;
    // Member to member as drawn, for every member of a divided or split
    // member (for the messages that name members).
    std::unordered_map<std::uint32_t, std::uint32_t> drawn;
    // Every piece of a member the analysis divides: the fractions of its own,
    // ascending, at which the section forces of that member lie.
    std::unordered_map<std::uint32_t, std::vector<double>> piece_stations;
    // The pieces that end where their member takes a slab's forces, whose
    // member reads a station there on both sides.
    std::unordered_set<std::uint32_t> slab_piece_ends;
    // The parts of elements reported as members (by the id they are
    // reported under), and the reported nodes inside elements.
    std::unordered_map<std::uint32_t, HostedPiece> hosted_pieces;
    std::vector<elements::HostedNode> hosted_nodes;
    // How many members the results report; none: those of the model.
    std::optional<std::size_t> reported_members;
};

class PreparedModel {
public:
    // Takes over the model and analysis of `working`, and the factors of its
    // units; its other settings and results are not kept. Builds the DOF
    // layout and prepares the plate elements, whose refusals (unknown node or
    // material, a material a plate cannot take) pass on.
    // `kept` are the member-result blocks that recovery forms for the
    // load cases and combinations of this call (kept_blocks.hpp).
    // `pieces` are what the analysis added to the model (see
    // AnalysisPieces); each member record of a divided or split member
    // carries its member as drawn too (`Member::drawn_member`), for the
    // element code that sees the record alone.
    explicit PreparedModel(document::ZELK working, KeptBlocks kept = KeptBlocks::all(), AnalysisPieces pieces = {});

    // The same model under the analysis options `options` (its records
    // copied, the index, DOF layout and plates built again for them): what
    // the analysis added to the model, the kept blocks and the document's
    // units stay, so its results report the same nodes and members.
    std::unique_ptr<PreparedModel> with_options(const document::AnalysisOptions& options) const;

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
    // The plate pressures of every load case by target (none without plate
    // elements): found once, for every load vector and result set.
    const plates::PlatePressureIndexes& plate_pressures() const { return plate_pressures_; }
    // The result blocks this call keeps.
    const KeptBlocks& kept_blocks() const { return kept_; }
    // What the analysis added to the model.
    const AnalysisPieces& pieces() const { return pieces_; }
    // True for a node inside a divided member (see AnalysisPieces).
    bool internal_node(std::uint32_t id) const { return pieces_.internal_nodes.contains(id); }
    const std::unordered_set<std::uint32_t>& internal_nodes() const { return pieces_.internal_nodes; }
    const std::unordered_map<std::uint32_t, std::uint32_t>& drawn_members() const { return pieces_.drawn; }
    // The stations a piece of a divided member forms (see AnalysisPieces);
    // null for any other member.
    const std::vector<double>* piece_stations(std::uint32_t id) const {
        const auto it = pieces_.piece_stations.find(id);
        return it == pieces_.piece_stations.end() ? nullptr : &it->second;
    }
    // The members of the model the results report: the document's cut at
    // its point loads.
    std::size_t reported_member_count() const { return pieces_.reported_members.value_or(model_.members.size()); }
    // The part of an element that `id` is reported as, where it is one.
    const HostedPiece* hosted_piece(std::uint32_t id) const {
        const auto it = pieces_.hosted_pieces.find(id);
        return it == pieces_.hosted_pieces.end() ? nullptr : &it->second;
    }
    // The nodes that are not inside a divided member, in list order: the
    // nodes mode shapes are given and scaled at.
    std::span<const document::Node> drawn_nodes() const {
        return drawn_nodes_.empty() ? std::span<const document::Node>(model_.nodes) : drawn_nodes_;
    }
    // The member as drawn that member `id` is part of (`id` itself when it
    // was neither split nor divided).
    std::uint32_t drawn_member(std::uint32_t id) const {
        const auto it = pieces_.drawn.find(id);
        return it == pieces_.drawn.end() ? id : it->second;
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
    plates::PlatePressureIndexes plate_pressures_;
    KeptBlocks kept_;
    AnalysisPieces pieces_;
    std::vector<document::Node> drawn_nodes_;  // empty: every node
};

}  // namespace zelk::model
