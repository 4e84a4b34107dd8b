// The prepared model, the solve state and the result sets of the solves: what
// the jobs of a calculation share, what each job owns, and what it hands on.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/parallel.hpp"
#include "document/zelk.hpp"
#include "elements/dof_layout.hpp"
#include "model/prepared_model.hpp"
#include "model/solve_state.hpp"
#include "recovery/result_sets.hpp"

#include "model_builder.hpp"

namespace zelk::model {
namespace {

document::ZELK two_member_frame() {
    test_support::ModelBuilder b;
    b.steel();
    b.section(1, 1e-2, 8e-6, 8e-6, 1e-6);
    for (std::uint32_t id = 1; id <= 3; ++id) b.node(id, 2.0 * id, 0.0, 0.0);
    for (std::uint32_t id = 1; id <= 2; ++id) b.member(id, id, id + 1, 1);
    b.nodal_load(1, 3, 10.0, {0, -1, 0});
    b.z.results.emplace();
    b.z.results->loadcases["old"].name = "old";
    return b.z;
}

TEST(PreparedModel, OwnsItsRecordsAndIndexesThemOnce) {
    auto source = std::make_unique<document::ZELK>(two_member_frame());
    const PreparedModel prepared(*source);
    const document::Model& model = prepared.model();
    ASSERT_EQ(model.members.size(), 2u);
    // The index points into the prepared model's own records, so the document
    // it came from may change or go.
    source->model.nodes[0].X = 99.0;
    source.reset();
    EXPECT_EQ(elements::find_record(prepared.context().nodes, 1), &model.nodes[0]);
    EXPECT_EQ(elements::find_record(prepared.context().sections, 1), &model.sections[0]);
    EXPECT_EQ(prepared.context().nodes.at(1)->X, 2.0);
    // The layout is the model's, built once and handed out by reference.
    EXPECT_EQ(prepared.dof_layout().fingerprint, elements::dof_layout_fingerprint(model));
    EXPECT_EQ(prepared.dof_count(), 21u);
    EXPECT_EQ(prepared.shared_dof_layout().get(), &prepared.dof_layout());
    EXPECT_EQ(prepared.analysis().load_cases.size(), 1u);
}

TEST(PreparedModel, ManyJobsReadOneModel) {
    const PreparedModel prepared(two_member_frame());
    const std::vector<const elements::DofLayout*> seen = parallel::parallel_map(
        64, [&](std::size_t) { return &prepared.dof_layout(); });
    for (const elements::DofLayout* layout : seen) EXPECT_EQ(layout, &prepared.dof_layout());
}

TEST(SolveState, AJobsCopyIsItsOwn) {
    SolveState base;
    base.active_set[1] = true;
    base.trial.displacement = {0.5};
    SolveState job = base;
    job.active_set[1] = false;
    job.trial.displacement[0] = 9.0;
    job.self_weight_factor = 1.35;
    EXPECT_TRUE(base.active_set.at(1));
    EXPECT_EQ(base.trial.displacement[0], 0.5);
    EXPECT_EQ(base.self_weight_factor, 1.0);
}

TEST(ResultSets, StoreFindEraseAndHandOver) {
    using model::ResultKind;
    using recovery::SolvedSet;
    recovery::ResultSets sets;
    EXPECT_TRUE(sets.empty());
    sets.store(SolvedSet{"Dead", document::LoadReference::load_case(1), {1.0}, {}, {}, {}, {}, {}});
    EXPECT_EQ(sets.store(SolvedSet{"Dead", document::LoadReference::load_case(2), {2.0}, {}, {}, {}, {}, {}}).name,
              "Dead (2)");
    EXPECT_EQ(
        sets.store(SolvedSet{"Dead", document::LoadReference::load_combination(1), {3.0}, {}, {}, {}, {}, {}}).name,
        "Dead");
    ASSERT_NE(sets.find(ResultKind::LoadCase, "Dead (2)"), nullptr);
    EXPECT_EQ(sets.find(ResultKind::LoadCase, "Dead (2)")->reference.id(), 2u);
    EXPECT_EQ(sets.find(ResultKind::LoadCombination, "Dead")->displacement, (DofVector{3.0}));
    EXPECT_EQ(sets.find(ResultKind::LoadCase, "Live"), nullptr);

    sets.erase(ResultKind::LoadCase, "Dead");
    sets.erase(ResultKind::LoadCase, "Live");  // nothing to erase
    EXPECT_EQ(sets.sets(ResultKind::LoadCase).size(), 1u);
    // The freed name is free again.
    EXPECT_EQ(sets.store(SolvedSet{"Dead", document::LoadReference::load_case(3), {}, {}, {}, {}, {}, {}}).name,
              "Dead");

    sets.add_failure(document::SolveFailure{4, "C4", "Combo 4 error: x"});
    const recovery::ResultSets::SetMap cases = sets.take(ResultKind::LoadCase);
    EXPECT_EQ(cases.size(), 2u);
    EXPECT_TRUE(sets.sets(ResultKind::LoadCase).empty());
    EXPECT_FALSE(sets.empty());
    EXPECT_EQ(sets.take_failures().size(), 1u);
    EXPECT_TRUE(sets.failures().empty());
}

// Many sets of one name take "(2)", "(3)", ... in turn (a set already named
// so keeps its name and its number is passed over), and a number freed by an
// erase is the smallest free one again.
TEST(ResultSets, ManySetsOfOneNameAreNumberedInTurn) {
    using model::ResultKind;
    using recovery::SolvedSet;
    recovery::ResultSets sets;
    const auto store = [&](const char* name, std::uint32_t id) {
        return sets.store(SolvedSet{name, document::LoadReference::load_case(id), {}, {}, {}, {}, {}, {}}).name;
    };
    EXPECT_EQ(store("LC", 1), "LC");
    EXPECT_EQ(store("LC (3)", 2), "LC (3)");
    const std::vector<std::string> expected = {"LC (2)", "LC (4)", "LC (5)", "LC (6)"};
    for (std::uint32_t k = 0; k < expected.size(); ++k) EXPECT_EQ(store("LC", 3 + k), expected[k]);
    sets.erase(ResultKind::LoadCase, "LC (4)");
    EXPECT_EQ(store("LC", 10), "LC (4)");
    EXPECT_EQ(store("LC", 11), "LC (7)");
    EXPECT_EQ(sets.sets(ResultKind::LoadCase).size(), 7u);
}

}  // namespace
}  // namespace zelk::model
