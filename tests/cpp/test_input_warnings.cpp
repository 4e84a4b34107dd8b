// Keys the reader skips: where they stood, the key probably meant, places of
// one kind counted once; and the input warnings the driver adds (nodal loads
// that say "moment", plate surfaces without a node inside).
#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "document/zelk.hpp"
#include "json/skipped_keys.hpp"
#include "pipeline/analysis.hpp"
#include "pipeline/input_warnings.hpp"
#include "plates/plate_mesh.hpp"

#include "model_builder.hpp"

using namespace zelk;

namespace {

// A cantilever of two nodes on a fixed support with a load at its tip, as
// text.
std::string base_text() {
    // Everything except node 2 is numbered 1, and the load acts on node 2. The tests below anchor
    // their insertions on this numbering, so renumbering an item here can move an insertion
    // elsewhere.
    test_support::ModelBuilder b;
    b.support(1);
    b.material(1, 2.1e11, 8.1e10);
    b.section(1, 1e-2, 1e-4, 1e-4, 1e-5);
    b.node(1, 0, 0, 0, 1);
    b.node(2, 3, 0, 0);
    b.member(1, 1, 2, 1);
    b.nodal_load(1, 2, 1000.0, {0, -1, 0});
    return b.text();
}

// `text` with `insert` placed right after the first `after`.
std::string with(std::string text, const std::string& after, const std::string& insert) {
    // Only the first match counts, so `after` has to be long enough to single out its place:
    // `"nodes":[{"id":1,` reaches the first node, while a bare `{` reaches the document's opening
    // brace.
    const std::size_t at = text.find(after);
    // Without this check a missing anchor would go unnoticed: npos plus the anchor's length wraps
    // round to length - 1, so the insertion would land near the start of the text instead of
    // failing.
    if (at == std::string::npos) throw std::logic_error("no " + after + " in the document");
    // The text goes in as given, so `insert` brings its own trailing comma when other keys follow,
    // and leaves it out when it becomes the sole element of an empty array.
    text.insert(at + after.size(), insert);
    return text;
}

// Reads the text for its side effect alone: the parsed document is dropped and the collector
// passed to the reader is what comes back. Unknown keys must therefore not make the read throw.
std::vector<json::SkippedKey> skipped_in(const std::string& text) {
    json::SkippedKeys skipped;
    (void)document::read_document_json(text, &skipped);
    return skipped.entries();
}

TEST(SkippedKeys, EachTypoNamesItsPlaceAndTheKeyMeant) {
    struct Case {
        const char* what;
        std::string after;
        std::string insert;
        std::string path;
        // The place of the object that holds the key, without the key itself; it is empty for the
        // top level. The suggestion, by contrast, is the full path down to the key meant, or empty
        // when none is near.
        std::string key;
        std::string suggestion;
        std::string message_part;
    };
    const Case cases[] = {
        {"snake case for camel case", "\"unit_settings\":{", "\"length_unit\":\"mm\",", "settings.unit_settings",
         "length_unit", "settings.unit_settings.lengthUnit",
         "`length_unit` in settings.unit_settings: did you mean `lengthUnit`?"},
        {"case of an axis key", "\"nodal_supports\":[{", "\"Rz\":{\"condition_type\":\"Free\"},",
         "model.nodal_supports[0]", "Rz", "model.nodal_supports[0].RZ", "did you mean `RZ`?"},
        {"one letter short", "\"nodes\":[{\"id\":1,", "\"nodal_suport\":1,", "model.nodes[0]", "nodal_suport",
         "model.nodes[0].nodal_support", "did you mean `nodal_support`?"},
        {"a block one level too deep", "\"options\":{", "\"modal\":{\"num_modes\":3},", "analysis.options", "modal",
         "analysis.modal", "did you mean `modal` in analysis?"},
        {"a key of a held record", "\"load_cases\":[{", "\"nodal_load\":[],", "analysis.load_cases[0]", "nodal_load",
         "analysis.load_cases[0].nodal_loads", "did you mean `nodal_loads`?"},
        {"a top-level key", "{", "\"Settings\":{},", "", "Settings", "settings",
         "Skipped unknown key `Settings` at the top level of the document: did you mean `settings`?"},
        {"no key near", "\"nodes\":[{\"id\":1,", "\"colour\":\"red\",", "model.nodes[0]", "colour", "",
         "Skipped unknown key `colour` in model.nodes[0]."},
    };
    for (const Case& c : cases) {
        const std::vector<json::SkippedKey> found = skipped_in(with(base_text(), c.after, c.insert));
        // One entry also shows that a skipped value is passed over whole: `num_modes` inside the
        // misplaced `modal` block is not reported as a second key. ASSERT is needed because
        // found[0] is read next.
        ASSERT_EQ(found.size(), 1u) << c.what;
        EXPECT_EQ(found[0].path, c.path) << c.what;
        EXPECT_EQ(found[0].key, c.key) << c.what;
        EXPECT_EQ(found[0].suggestion, c.suggestion) << c.what;
        EXPECT_NE(json::skipped_key_message(found[0]).find(c.message_part), std::string::npos)
            << c.what << ": " << json::skipped_key_message(found[0]);
    }
}

TEST(SkippedKeys, AKeyOnTheSurfaceThatBelongsInsideItsMesh) {
    // The surface has no `mesh` block at all, so the suggestion has to come from the keys a mesh
    // may have, not from what the text holds.
    const std::string surface =
        "{\"id\":1,\"boundary_node_ids\":[1,2,3],\"material\":1,\"thickness\":0.2,\"element_shape\":\"Quad\"}";
    const std::vector<json::SkippedKey> found =
        skipped_in(with(base_text(), "\"plate_surfaces\":[", surface));
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].path, "model.plate_surfaces[0]");
    EXPECT_EQ(found[0].suggestion, "model.plate_surfaces[0].mesh.element_shape");
    EXPECT_NE(json::skipped_key_message(found[0]).find("did you mean `element_shape` inside `mesh`?"),
              std::string::npos);
}

TEST(SkippedKeys, PlacesOfOneKindAreOneEntryWithTheirCount) {
    // A host's own key on every node and inside a result map; keys beside
    // the tag of a variant without fields are skipped too.
    std::string text = base_text();
    text = with(text, "\"nodes\":[{\"id\":1,", "\"host_ref\":\"A\",");
    // `{"id":2,` first occurs at the second node, so both host keys sit in the same kind of place
    // and differ only in array index.
    text = with(text, "{\"id\":2,", "\"host_ref\":\"B\",");
    const std::vector<json::SkippedKey> found = skipped_in(text);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].path, "model.nodes[0]");
    // The count includes the place the path names, whereas the message speaks of the others: 2
    // places give "1 more place".
    EXPECT_EQ(found[0].count, 2u);
    EXPECT_NE(json::skipped_key_message(found[0]).find("stands in 1 more place like it."), std::string::npos);

    const std::string check =
        "{\"id\":\"uc1\",\"name\":\"u\",\"applies_to\":{\"type\":\"AllMembers\",\"ids\":[1]},"
        "\"spec\":{\"Generic\":{\"variables\":[],\"demand\":\"1\",\"capacity\":\"2\"}}}";
    const std::vector<json::SkippedKey> beside_tag = skipped_in(with(base_text(), "\"unity_checks\":[", check));
    ASSERT_EQ(beside_tag.size(), 1u);
    EXPECT_EQ(beside_tag[0].key, "ids");
    EXPECT_EQ(beside_tag[0].path, "analysis.unity_checks[0].applies_to");
}

TEST(SkippedKeys, PastTheLimitOnlyTheNumberIsKept) {
    std::string keys;
    // Each name is different, so the keys cannot merge into one counted entry, and every one
    // beyond the limit has to be dropped.
    for (std::size_t k = 0; k < json::kMaxSkippedKeyEntries + 7; ++k) keys += "\"extra" + std::to_string(k) + "\":0,";
    json::SkippedKeys skipped;
    (void)document::read_document_json(with(base_text(), "{", keys), &skipped);
    EXPECT_EQ(skipped.entries().size(), json::kMaxSkippedKeyEntries);
    EXPECT_EQ(skipped.more(), 7u);
    const std::vector<document::InputWarning> warnings = document::skipped_key_warnings(skipped);
    // One warning for each kept entry, plus a closing one that carries the number dropped, here 7.
    ASSERT_EQ(warnings.size(), json::kMaxSkippedKeyEntries + 1);
    EXPECT_EQ(warnings.back().count, 7u);
    EXPECT_NE(warnings.back().message.find("Skipped 7 more unknown key(s)"), std::string::npos);
}

TEST(SkippedKeys, EditDistanceCountsSwapsAsOneAndStopsPastTheLimit) {
    // One missing `p` is a single insertion, within the limit of 2.
    EXPECT_EQ(json::edit_distance("nodalsuport", "nodalsupport", 2), 1u);
    EXPECT_EQ(json::edit_distance("nodalsupprot", "nodalsupport", 2), 1u);  // a swap of neighbours
    EXPECT_EQ(json::edit_distance("abc", "abc", 0), 0u);
    // The swapped `r` and `e` cost 1, which still fits a limit of 1; counted as two substitutions
    // they would be past it.
    EXPECT_EQ(json::edit_distance("membre", "member", 1), 1u);
    EXPECT_EQ(json::edit_distance("kitten", "sitting", 1), 2u);  // 3 edits, counted up to limit + 1
    // Folding drops the underscore and the case, so `length_unit` and `lengthUnit` compare as
    // equal, though an edit distance on the raw keys would see differences.
    EXPECT_EQ(json::folded_key("length_Unit"), "lengthunit");
}

TEST(InputWarnings, NodalLoadsThatSayMomentAreOneWarningWithTheirCount) {
    test_support::ModelBuilder b;
    b.node(1, 0, 0, 0);
    // The builder hands back the load it added, so the type can be changed in place. The next load
    // keeps its default type and must stay out of the count.
    b.nodal_load(1, 1, 5.0, {0, 0, 1}).load_type = document::NodalLoadType::moment;
    b.nodal_load(1, 1, 2.0, {0, 1, 0});
    b.nodal_load(2, 1, 1.0, {1, 0, 0}).load_type = document::NodalLoadType::moment;
    const std::optional<document::InputWarning> w = pipeline::moment_nodal_load_warning(b.z.analysis);
    ASSERT_TRUE(w);
    EXPECT_EQ(w->code, "nodal_load_moment_type");
    // The path names the first such load and the suggestion the list in the same load case where
    // it belongs; the count of 2 spans both load cases.
    EXPECT_EQ(w->path, "analysis.load_cases[0].nodal_loads[0]");
    EXPECT_EQ(w->suggestion, "analysis.load_cases[0].nodal_moments");
    EXPECT_EQ(w->count, 2u);

    test_support::ModelBuilder forces;
    forces.node(1, 0, 0, 0);
    forces.nodal_load(1, 1, 2.0, {0, 1, 0});
    // With no load of the moment type there is no warning at all, rather than one with a count of
    // zero.
    EXPECT_FALSE(pipeline::moment_nodal_load_warning(forces.z.analysis));
}

TEST(InputWarnings, APlateSurfaceWithoutAnInteriorNodeIsTold) {
    // A square of 2 m on its four corners: without a target size the mesh
    // joins the corners alone; with one of 0.5 m it has nodes inside.
    for (const bool sized : {false, true}) {
        test_support::ModelBuilder b;
        b.material(1, 2.1e11, 8.1e10);
        b.nodes(1, {{0, 0, 0}, {2, 0, 0}, {2, 0, 2}, {0, 0, 2}});
        document::PlateSurface s;
        s.id = 7;
        s.boundary_node_ids = {1, 2, 3, 4};
        s.material = 1;
        s.thickness = 0.2;
        if (sized) s.mesh = document::PlateMeshSettings{0.5, document::ElementShape::Auto, document::MeshMethod::Auto, {}};
        b.z.model.plate_surfaces.push_back(s);
        // Meshing has to come first, as the check looks at the mesh each surface received.
        plates::mesh_plate_surfaces(b.z.model);
        const std::vector<document::InputWarning> w = pipeline::plate_surfaces_without_interior_node(b.z.model);
        if (sized) {
            EXPECT_TRUE(w.empty());
            // The list is empty in this case, so the checks on w[0] below must not be reached.
            continue;
        }
        ASSERT_EQ(w.size(), 1u);
        EXPECT_EQ(w[0].code, "plate_surface_without_interior_node");
        // The path uses the surface's index in the array, 0, while the message uses its id, 7; the
        // two differ here so that mixing them up would fail.
        EXPECT_EQ(w[0].path, "model.plate_surfaces[0]");
        EXPECT_NE(w[0].message.find("Plate surface 7 was meshed without a node inside its boundary"),
                  std::string::npos);
    }
}

TEST(InputWarnings, TheSolvedDocumentListsThemAndAHostsKeysStillSolve) {
    std::string text = with(base_text(), "\"nodes\":[{\"id\":1,", "\"host_ref\":\"A\",");
    // Inserted second but expected first in the list below: the order of warnings does not follow
    // the order in which this test adds the keys.
    text = with(text, "\"unit_settings\":{", "\"length_unit\":\"mm\",");
    const document::ZELK solved = pipeline::run_analysis(text);
    ASSERT_TRUE(solved.results);
    // Unknown keys only add warnings; the load case is still solved, and its result is stored
    // under `LC1`.
    EXPECT_TRUE(solved.results->loadcases.contains("LC1"));
    const std::vector<document::InputWarning>& w = solved.results->input_warnings;
    ASSERT_EQ(w.size(), 2u);
    EXPECT_EQ(w[0].key, "length_unit");
    EXPECT_EQ(w[0].suggestion, "settings.unit_settings.lengthUnit");
    EXPECT_EQ(w[1].key, "host_ref");
    // A key with nothing near it has an empty suggestion string among the skipped keys, but in the
    // warning the suggestion is absent.
    EXPECT_FALSE(w[1].suggestion);
    // Written last in the bundle, and read back as they were written.
    json::Sink sink(4096);
    document::write_document_json(solved, sink);
    EXPECT_NE(sink.buf.find("\"input_warnings\":[{\"code\":\"unknown_key\",\"path\":\"settings.unit_settings\""),
              std::string::npos);
    // Comparing whole lists covers every compared field, including the absent suggestion, which
    // must not come back as an empty string.
    EXPECT_EQ(document::read_document_json(sink.buf).results->input_warnings, w);
}

}  // namespace
