// The node displacements, reactions and member end forces written straight
// from flat arrays (the form the module's entries return): the text is the
// text the records give, in every unit system and under every filter of
// those blocks; the sets hold no such record; and the written numbers are
// the closed-form deflection and the statics of a cantilever.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "document/zelk.hpp"
#include "json/sink.hpp"
#include "pipeline/analysis.hpp"
#include "model_builder.hpp"

namespace zelk {
namespace {

using document::ForceUnit;
using document::LengthUnit;
using document::ResultBlock;
using pipeline::ReturnedNodeBlocks;

constexpr double kE = 2.1e11;
constexpr double kG = 8.1e10;
constexpr double kArea = 5e-3;
constexpr double kIy = 3e-5;
constexpr double kIz = 8e-5;
constexpr double kJ = 1e-6;
constexpr double kLength = 4.0;
constexpr double kTipLoad = -12e3;  // along Y

// A cantilever of three members along X, clamped at node 1, with a tip load
// along Y and a tip moment, two load cases and a combination; and a second,
// free-standing post on its own support so that there are two reactions.
test_support::ModelBuilder cantilever_document() {
    test_support::ModelBuilder b;
    b.z.settings.general_info = {"t", "t", "1"};
    b.material(1, kE, kG);
    b.section(1, kArea, kIy, kIz, kJ);
    b.support(1, "FFFFFF");
    const test_support::Shape beam = b.cantilever(kLength, 1, 1, 3);
    b.cantilever(3.0, 1, 1, 2, {0.0, 0.0, 5.0}, {0.0, 1.0, 0.0});
    b.nodal_load(1, beam.nodes.back(), kTipLoad, {0.0, 1.0, 0.0});
    b.nodal_moment(2, beam.nodes.back(), 3e3, {1.0, 0.0, 0.0});
    b.nodal_load(2, beam.nodes[1], 5e3, {0.0, 0.0, 1.0});
    b.combination(1, "ULS", {{1, 1.35}, {2, 1.5}});
    b.options().tolerance = 1e-12;
    // Listed last member first: the nodes are met in descending id order,
    // the records list them ascending.
    std::reverse(b.z.model.members.begin(), b.z.model.members.end());
    return b;
}

std::string solved_text(const std::string& input, ReturnedNodeBlocks form) {
    const document::ZELK solved = pipeline::run_analysis(input, form);
    json::Sink sink(4096);
    document::write_document_json(solved, sink);
    return std::move(sink.buf);
}

struct Variant {
    const char* name;
    LengthUnit length;
    ForceUnit force;
    std::optional<std::vector<ResultBlock>> filter;
};

TEST(StreamedResultBlocks, TextIsTheTextOfTheRecords) {
    const Variant variants[] = {
        {"SI", LengthUnit::m, ForceUnit::N, std::nullopt},
        {"mm and kN", LengthUnit::mm, ForceUnit::kN, std::nullopt},
        {"cm and N", LengthUnit::cm, ForceUnit::N, std::nullopt},
        {"displacements only", LengthUnit::mm, ForceUnit::kN, std::vector{ResultBlock::node_displacements}},
        {"reactions only", LengthUnit::cm, ForceUnit::kN, std::vector{ResultBlock::reactions}},
        {"local end forces", LengthUnit::m, ForceUnit::N, std::vector{ResultBlock::local_end_forces}},
        {"global end forces", LengthUnit::mm, ForceUnit::kN, std::vector{ResultBlock::global_end_forces}},
        {"end forces and node blocks", LengthUnit::cm, ForceUnit::kN,
         std::vector{ResultBlock::global_end_forces, ResultBlock::local_end_forces, ResultBlock::node_displacements,
                     ResultBlock::reactions}},
        {"end forces and envelopes", LengthUnit::mm, ForceUnit::kN,
         std::vector{ResultBlock::global_end_forces, ResultBlock::global_envelopes}},
    };
    for (const Variant& v : variants) {
        test_support::ModelBuilder b = cantilever_document();
        b.z.settings.unit_settings.lengthUnit = v.length;
        b.z.settings.unit_settings.forceUnit = v.force;
        b.options().result_filter = v.filter;
        const std::string input = b.text();
        const std::string records = solved_text(input, ReturnedNodeBlocks::Records);
        const std::string streamed = solved_text(input, ReturnedNodeBlocks::ForWriting);
        EXPECT_EQ(streamed, records) << v.name;
        EXPECT_NE(records.find("\"displacement_nodes\":{"), std::string::npos) << v.name;
    }
}

TEST(StreamedResultBlocks, SetsHoldArraysAndNoRecordsUnlessAReaderNeedsThem) {
    const std::string input = cantilever_document().text();
    const document::ZELK streamed = pipeline::run_analysis(input, ReturnedNodeBlocks::ForWriting);
    ASSERT_TRUE(streamed.results);
    ASSERT_EQ(streamed.results->loadcombinations.size(), 1u);
    for (const auto* sets : {&streamed.results->loadcases, &streamed.results->loadcombinations}) {
        for (const auto& [name, set] : *sets) {
            EXPECT_TRUE(set.node_arrays.held()) << name;
            EXPECT_TRUE(set.displacement_nodes.empty()) << name;
            EXPECT_TRUE(set.reaction_nodes.empty()) << name;
            EXPECT_EQ(set.summary.total_displacements, 7u) << name;
        }
    }
    // Two runs hold equal sets: the layouts compare by what they hold.
    EXPECT_EQ(pipeline::run_analysis(input, ReturnedNodeBlocks::ForWriting).results->loadcases,
              streamed.results->loadcases);
    const document::ZELK records = pipeline::run_analysis(input, ReturnedNodeBlocks::Records);
    for (const auto& [name, set] : records.results->loadcases) {
        EXPECT_FALSE(set.node_arrays.held()) << name;
        EXPECT_EQ(set.displacement_nodes.size(), 7u) << name;
        EXPECT_EQ(set.reaction_nodes.size(), 2u) << name;
    }

    // End forces alone: flat arrays in place of the five records, which the
    // records form gives back.
    test_support::ModelBuilder b = cantilever_document();
    b.options().result_filter = std::vector{ResultBlock::global_end_forces, ResultBlock::node_displacements};
    const document::ZELK flat = pipeline::run_analysis(b.text(), ReturnedNodeBlocks::ForWriting);
    const document::ZELK held = pipeline::run_analysis(b.text(), ReturnedNodeBlocks::Records);
    for (const auto& [name, set] : flat.results->loadcases) {
        EXPECT_TRUE(set.member_results.empty()) << name;
        EXPECT_EQ(set.member_end_forces.ids, (std::vector<std::uint32_t>{1, 2, 3, 4, 5})) << name;
        const document::Results& back = held.results->loadcases.at(name);
        EXPECT_FALSE(back.member_end_forces.held()) << name;
        ASSERT_EQ(back.member_results.size(), 5u) << name;
        EXPECT_TRUE(back.member_results.at(1).start_node_forces) << name;
        EXPECT_FALSE(back.member_results.at(1).local_start_forces) << name;
    }
    // A block beside the end forces keeps the records.
    b.options().result_filter = std::vector{ResultBlock::global_end_forces, ResultBlock::section_forces};
    const document::ZELK with_stations = pipeline::run_analysis(b.text(), ReturnedNodeBlocks::ForWriting);
    for (const auto& [name, set] : with_stations.results->loadcases) {
        EXPECT_FALSE(set.member_end_forces.held()) << name;
        EXPECT_EQ(set.member_results.size(), 5u) << name;
    }
}

// A call that keeps no member block forms no member record: each set holds
// the ids of the members that have one (a rigid link has none), the
// reactions still carry the statics of the clamp, and a deflected shape,
// when asked for, keeps the records that hold it.
TEST(StreamedResultBlocks, MembersWithoutAKeptBlockAreIdsAlone) {
    test_support::ModelBuilder b = cantilever_document();
    const std::uint32_t tip = 4;
    const std::uint32_t link_end = b.add_node(kLength + 1.0, 0.0, 0.0);
    const std::uint32_t link = b.add_member(tip, link_end, std::nullopt, document::MemberType::Rigid).id;
    ASSERT_EQ(link, 6u);
    b.options().result_filter = std::vector{ResultBlock::node_displacements, ResultBlock::reactions};
    for (const ReturnedNodeBlocks form : {ReturnedNodeBlocks::ForWriting, ReturnedNodeBlocks::Records}) {
        const document::ZELK solved = pipeline::run_analysis(b.text(), form);
        for (const auto* sets : {&solved.results->loadcases, &solved.results->loadcombinations}) {
            for (const auto& [name, set] : *sets) {
                EXPECT_TRUE(set.member_results.empty()) << name;
                EXPECT_FALSE(set.member_end_forces.held()) << name;
                EXPECT_EQ(set.member_stubs, (std::vector<std::uint32_t>{1, 2, 3, 4, 5})) << name;
            }
        }
        const document::ZELK back = document::read_document_json(solved_text(b.text(), form));
        const document::Results& dead = back.results->loadcases.at("LC1");
        EXPECT_EQ(dead.member_results.size(), 5u);
        EXPECT_FALSE(dead.member_results.contains(link));
        const document::ReactionNodeResult& clamp = dead.reaction_nodes.at(1);
        EXPECT_NEAR(clamp.nodal_forces.fy, -kTipLoad, 1e-9 * std::fabs(kTipLoad));
        EXPECT_NEAR(clamp.nodal_forces.mz, -kTipLoad * kLength, 1e-9 * std::fabs(kTipLoad * kLength));
    }

    b.options().include_member_deflected_shape = true;
    const document::ZELK shapes = pipeline::run_analysis(b.text(), ReturnedNodeBlocks::ForWriting);
    for (const auto& [name, set] : shapes.results->loadcases) {
        EXPECT_TRUE(set.member_stubs.empty()) << name;
        ASSERT_EQ(set.member_results.size(), 5u) << name;
        EXPECT_FALSE(set.member_results.at(1).member_displacements.empty()) << name;
        EXPECT_FALSE(set.member_results.at(1).start_node_forces) << name;
    }
}

// The numbers as written, read back from the text: the tip deflection is
// P L^3 / (3 E I), the clamp and the root member's start carry the load and
// its moment, in millimetres and kilonewtons when the document counts in
// them.
TEST(StreamedResultBlocks, WrittenNumbersAreTheCantileverClosedForm) {
    struct Units {
        LengthUnit length;
        ForceUnit force;
        double metres_per_unit;
        double newtons_per_unit;
    };
    for (const Units u : {Units{LengthUnit::m, ForceUnit::N, 1.0, 1.0}, Units{LengthUnit::mm, ForceUnit::kN, 1e-3, 1e3}}) {
        test_support::ModelBuilder b = cantilever_document();
        // The document's own numbers in its units: lengths and forces, the
        // section and modulus in the matching powers.
        const double l = u.metres_per_unit;
        const double f = u.newtons_per_unit;
        b.options().result_filter = std::vector{ResultBlock::node_displacements, ResultBlock::reactions,
                                                ResultBlock::global_end_forces};
        b.z.settings.unit_settings.lengthUnit = u.length;
        b.z.settings.unit_settings.forceUnit = u.force;
        b.z.settings.unit_settings.pressureUnit =
            u.length == LengthUnit::mm ? document::PressureUnit::MPa : document::PressureUnit::Pa;
        const double pressure = u.length == LengthUnit::mm ? 1e6 : 1.0;
        for (document::Node& n : b.z.model.nodes) n.X /= l, n.Y /= l, n.Z /= l;
        for (document::Material& m : b.z.model.materials) m.e_mod /= pressure, m.g_mod /= pressure;
        for (document::Section& s : b.z.model.sections) {
            s.area /= l * l;
            s.i_y /= l * l * l * l;
            s.i_z /= l * l * l * l;
            s.j /= l * l * l * l;
        }
        for (document::LoadCase& lc : b.z.analysis.load_cases) {
            for (auto& load : lc.nodal_loads) load.magnitude /= f;
            for (auto& moment : lc.nodal_moments) moment.magnitude /= f * l;
        }
        const document::ZELK solved = pipeline::run_analysis(b.text(), ReturnedNodeBlocks::ForWriting);
        json::Sink sink(4096);
        document::write_document_json(solved, sink);
        const document::ZELK back = document::read_document_json(sink.buf);
        const document::Results& dead = back.results->loadcases.at("LC1");
        // Tip of the cantilever along X is node 4; bending about local z.
        const double tip = kTipLoad * kLength * kLength * kLength / (3.0 * kE * kIz);
        EXPECT_NEAR(dead.displacement_nodes.at(4).dy, tip / l, 1e-9 * std::fabs(tip / l));
        EXPECT_NEAR(dead.displacement_nodes.at(4).rz, kTipLoad * kLength * kLength / (2.0 * kE * kIz),
                    1e-9 * std::fabs(kTipLoad * kLength * kLength / (2.0 * kE * kIz)));
        const document::ReactionNodeResult& clamp = dead.reaction_nodes.at(1);
        EXPECT_NEAR(clamp.nodal_forces.fy, -kTipLoad / f, 1e-9 * std::fabs(kTipLoad / f));
        EXPECT_NEAR(clamp.nodal_forces.mz, -kTipLoad * kLength / (f * l), 1e-9 * std::fabs(kTipLoad * kLength / (f * l)));
        EXPECT_EQ(clamp.support_id, 1u);
        // The clamp's node carries member 1 alone: its start end forces are
        // the clamp's reaction; the tip node hands the load to member 3.
        const document::MemberResult& root = dead.member_results.at(1);
        ASSERT_TRUE(root.start_node_forces);
        EXPECT_NEAR(root.start_node_forces->fy, -kTipLoad / f, 1e-9 * std::fabs(kTipLoad / f));
        EXPECT_NEAR(root.start_node_forces->mz, -kTipLoad * kLength / (f * l),
                    1e-9 * std::fabs(kTipLoad * kLength / (f * l)));
        ASSERT_TRUE(dead.member_results.at(3).end_node_forces);
        EXPECT_NEAR(dead.member_results.at(3).end_node_forces->fy, kTipLoad / f, 1e-9 * std::fabs(kTipLoad / f));
    }
}

}  // namespace
}  // namespace zelk
