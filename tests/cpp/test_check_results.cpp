// Unity-check results as the document carries them: entity references,
// calculation steps, per-entity and per-check results.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "document/check_results.hpp"
#include "json_test_support.hpp"

using namespace zelk;
using namespace zelk::json_test;
using document::CalcStep;
using document::EntityRef;
using document::EntityUnityResult;
using document::UnityCheckResult;
using document::UtilizationStatus;

namespace {

// Fixes the JSON contract of unity-check results: which texts are read, how they are written back,
// and which message and column a refused text gives. The types nest, a check holding entity
// results and each of those an entity reference and a trace of calculation steps, so the tests go
// from the innermost type outwards. Tables pair an input with the text written after reading it,
// or with an "ERR " message; other tests build values in memory, write them and read them back.
// Where whole texts are compared, key order, number format and error columns all count, so a
// change to any of them shows up here.
constexpr double kInf = std::numeric_limits<double>::infinity();

}  // namespace

// ---------------------------------------------------------------------------
// EntityRef

TEST(EntityRefJson, ReadsTaggedObjectsAndArrays) {
    // Input keys may come in any order, even with `type` last, and an unknown key such as `label`
    // is dropped, while the output has `type` first and then the id. The array form gives the kind
    // and then the id by position, so ["PlateElement",17] comes back as an object. 4294967295 is
    // 2^32 - 1, the largest id a u32 holds; one more is refused in the next test.
    run_table<EntityRef>({
        {R"({"member_id":4,"type":"Member"})", R"({"type":"Member","member_id":4})"},
        {R"({"type":"MemberSet","memberset_id":3})", R"({"type":"MemberSet","memberset_id":3})"},
        {R"({"type":"PlateSurface","plate_surface_id":2,"label":"roof"})",
         R"({"type":"PlateSurface","plate_surface_id":2})"},
        {R"(["PlateElement",17])", R"({"type":"PlateElement","plate_element_id":17})"},
        {R"({"type":"Member","member_id":4294967295})", R"({"type":"Member","member_id":4294967295})"},
    });
}

TEST(EntityRefJson, RefusesMalformedReferences) {
    // The column tells where reading stopped. An unknown kind is reported at the closing quote of
    // its name: `{"type":` takes 8 characters and "member" with its quotes 8 more, hence column
    // 16. A second `type` is caught at the key itself, column 23, but a second `member_id` only at
    // the end of the object, column 45, because the id is checked after the kind is known. A
    // missing field is noticed at the closing brace or bracket.
    run_table<EntityRef>({
        // the key with an underscore is an ignored key, not an alias
        {R"({"type":"MemberSet","member_set_id":3})", "ERR missing field `memberset_id` at line 1 column 38"},
        // the selector's plural names are no aliases either; names are case-sensitive
        {R"({"type":"PlateElements","plate_element_id":1})",
         "ERR unknown variant `PlateElements`, expected one of `Member`, `MemberSet`, `PlateElement`, "
         "`PlateSurface` at line 1 column 23"},
        {R"({"type":"member","member_id":1})",
         "ERR unknown variant `member`, expected one of `Member`, `MemberSet`, `PlateElement`, "
         "`PlateSurface` at line 1 column 16"},
        {R"({"member_id":1})", "ERR missing field `type` at line 1 column 15"},
        {"[]", "ERR missing field `type` at line 1 column 2"},
        {R"({"type":"Member","type":"Member","member_id":1})", "ERR duplicate field `type` at line 1 column 23"},
        {R"({"type":1,"member_id":1})", "ERR invalid type: integer `1`, expected variant identifier at line 1 column 9"},
        {R"("Member")", "ERR invalid type: string \"Member\", expected internally tagged enum EntityRef at line 1 column 8"},
        {"null", "ERR invalid type: null, expected internally tagged enum EntityRef at line 1 column 4"},
        // errors inside the variant's content stand just behind the whole value
        {R"({"type":"Member","member_id":1,"member_id":2})", "ERR duplicate field `member_id` at line 1 column 45"},
        {R"({"type":"Member","member_id":-1})", "ERR invalid value: integer `-1`, expected u32 at line 1 column 32"},
        {R"({"type":"Member","member_id":4294967296})",
         "ERR invalid value: integer `4294967296`, expected u32 at line 1 column 40"},
        {R"({"type":"Member","member_id":7.0})",
         "ERR invalid type: floating point `7.0`, expected u32 at line 1 column 33"},
        {R"({"type":"Member","member_id":"7"})", "ERR invalid type: string \"7\", expected u32 at line 1 column 33"},
        {R"(["Member"])",
         "ERR invalid length 0, expected struct variant EntityRef::Member with 1 element at line 1 column 10"},
        {R"(["MemberSet"])",
         "ERR invalid length 0, expected struct variant EntityRef::MemberSet with 1 element at line 1 column 13"},
        {R"(["Member",1,2])", "ERR invalid length 2, expected 1 element in sequence at line 1 column 14"},
    });
}

TEST(EntityRefJson, EveryKindRoundTrips) {
    // One reference of each kind, in the same order as the texts below; the loop pairs the two
    // lists by index, so a new kind needs an entry at the same place in both.
    const std::vector<EntityRef> refs{{EntityRef::Member{12}},
                                      {EntityRef::MemberSet{3}},
                                      {EntityRef::PlateElement{250}},
                                      {EntityRef::PlateSurface{2}}};
    const std::vector<std::string> texts{R"({"type":"Member","member_id":12})",
                                         R"({"type":"MemberSet","memberset_id":3})",
                                         R"({"type":"PlateElement","plate_element_id":250})",
                                         R"({"type":"PlateSurface","plate_surface_id":2})"};
    for (std::size_t k = 0; k < refs.size(); ++k) {
        // Writing is compared as exact text and reading as a value, each against the fixed entry.
        // A mistake made alike in writer and reader would cancel out in a plain write-then-read
        // test, but not here.
        EXPECT_EQ(json::write_text(refs[k]), texts[k]);
        EXPECT_EQ(json::read_text<EntityRef>(texts[k]), refs[k]) << texts[k];
    }
}

// ---------------------------------------------------------------------------
// CalcStep

TEST(CalcStepJson, ReadsAndWrites) {
    // Numbers are normalised on the way through: an integer 2 comes back as 2.0. 1e999 stands for
    // infinity because it lies beyond the largest double, about 1.8e308; -1E+400 overflows the
    // same way and is written -1e999, whereas 1e-999 underflows to plain 0.0. In the array form
    // the position decides the meaning, so a sixth element 3 is the demand and the capacity stays
    // absent.
    run_table<CalcStep>({
        // without demand and capacity: five keys; keys in any order on input
        {R"({"unit":"kN","value":12.5,"substituted":"10 + 2.5","formula":"N + dN","label":"N_Ed"})",
         R"({"label":"N_Ed","formula":"N + dN","substituted":"10 + 2.5","value":12.5,"unit":"kN"})"},
        // with both: seven keys; an empty unit is still written
        {R"({"label":"u","formula":"D / C","substituted":"1 / 2","value":0.5,"unit":"","capacity":2,"demand":1})",
         R"({"label":"u","formula":"D / C","substituted":"1 / 2","value":0.5,"unit":"","demand":1.0,"capacity":2.0})"},
        // null demand and capacity are none
        {R"({"label":"u","formula":"f","substituted":"s","value":1,"unit":"","demand":null,"capacity":null})",
         R"({"label":"u","formula":"f","substituted":"s","value":1.0,"unit":""})"},
        // array form: demand and capacity may be left off the end
        {R"(["u","f","s",1,"m"])", R"({"label":"u","formula":"f","substituted":"s","value":1.0,"unit":"m"})"},
        {R"(["u","f","s",1,"m",3])",
         R"({"label":"u","formula":"f","substituted":"s","value":1.0,"unit":"m","demand":3.0})"},
        // a value that is no number is written null and read back as NaN; an
        // infinite one (a vanishing capacity) as 1e999, read back as infinity,
        // also as Python's json module writes them
        {R"({"label":"u","formula":"f","substituted":"s","value":null,"unit":""})",
         R"({"label":"u","formula":"f","substituted":"s","value":null,"unit":""})"},
        {R"({"label":"u","formula":"f","substituted":"s","value":NaN,"unit":""})",
         R"({"label":"u","formula":"f","substituted":"s","value":null,"unit":""})"},
        {R"({"label":"u","formula":"f","substituted":"s","value":1e999,"unit":""})",
         R"({"label":"u","formula":"f","substituted":"s","value":1e999,"unit":""})"},
        {R"({"label":"u","formula":"f","substituted":"s","value":-1E+400,"unit":""})",
         R"({"label":"u","formula":"f","substituted":"s","value":-1e999,"unit":""})"},
        {R"({"label":"u","formula":"f","substituted":"s","value": Infinity,"unit":""})",
         R"({"label":"u","formula":"f","substituted":"s","value":1e999,"unit":""})"},
        {R"(["u","f","s",-Infinity,""])", R"({"label":"u","formula":"f","substituted":"s","value":-1e999,"unit":""})"},
        {R"(["u","f","s",1e-999,""])", R"({"label":"u","formula":"f","substituted":"s","value":0.0,"unit":""})"},
    });
}

TEST(CalcStepJson, RefusesMalformedSteps) {
    // The length in an array error is the index of the first required element that is absent: four
    // elements fill indices 0 to 3, so `unit` at index 4 is missed. Eight elements are too many
    // for the seven fields, and reading stops on the eighth, at column 24. `Inf` fails at column
    // 57, on the comma standing where the next letter of `Infinity` should be; 1e999x is a
    // complete number up to column 58, and the stray x at 59 is refused.
    run_table<CalcStep>({
        {R"({"label":"u","formula":"f","substituted":"s","value":1})", "ERR missing field `unit` at line 1 column 55"},
        {R"({"value":1})", "ERR missing field `label` at line 1 column 11"},
        // unlike the result records, a step refuses keys it does not define
        {R"({"label":"u","note":"x"})",
         "ERR unknown field `note`, expected one of `label`, `formula`, `substituted`, `value`, `unit`, `demand`, "
         "`capacity` at line 1 column 19"},
        {R"({"label":"u","label":"v"})", "ERR duplicate field `label` at line 1 column 20"},
        {R"({"label":"u","formula":"f","substituted":"s","value":"1","unit":""})",
         "ERR invalid type: string \"1\", expected f64 at line 1 column 56"},
        {R"({"label":"u","formula":"f","substituted":"s","value":true,"unit":""})",
         "ERR invalid type: boolean `true`, expected f64 at line 1 column 57"},
        {R"(["u","f","s",1])", "ERR invalid length 4, expected struct CalcStep with 7 elements at line 1 column 15"},
        {R"(["u","f","s",1,"m",1,2,3])", "ERR trailing characters at line 1 column 24"},
        {"5", "ERR invalid type: integer `5`, expected struct CalcStep at line 1 column 1"},
        {R"({"label":"u","formula":"f","substituted":"s","value":Inf,"unit":""})",
         "ERR expected ident at line 1 column 57"},
        {R"({"label":"u","formula":"f","substituted":"s","value":1e999x,"unit":""})",
         "ERR expected `,` or `}` at line 1 column 59"},
    });
}

TEST(CalcStepJson, NonFiniteValuesReadBack) {
    // The initialiser follows the field order: label, formula, substituted, value, unit, demand,
    // capacity. It puts an infinity in the required `value` and a NaN in the optional `capacity`,
    // because the two kinds of field treat null differently when read.
    CalcStep step{"Utilization", "D / C", "1 / 0", kInf, "", 1.0, std::numeric_limits<double>::quiet_NaN()};
    const std::string text = json::write_text(step);
    // The infinite value keeps its sign and meaning as 1e999, while the NaN capacity can only
    // become null. The key `capacity` is still written, since the optional holds a value, even
    // though that value is not finite.
    EXPECT_EQ(text,
              R"({"label":"Utilization","formula":"D / C","substituted":"1 / 0","value":1e999,"unit":"","demand":1.0,"capacity":null})");
    const CalcStep back = json::read_text<CalcStep>(text);
    EXPECT_EQ(back.value, kInf);
    // A NaN in the required `value` is also written null, but has to come back as NaN rather than
    // as a missing field. The check uses isnan because NaN compares unequal to itself, so
    // EXPECT_EQ could not pass.
    CalcStep undetermined = step;
    undetermined.value = std::numeric_limits<double>::quiet_NaN();
    EXPECT_TRUE(std::isnan(json::read_text<CalcStep>(json::write_text(undetermined)).value));
    EXPECT_EQ(back.demand, 1.0);
    EXPECT_FALSE(back.capacity.has_value());  // a non-finite capacity comes back as none
}

// ---------------------------------------------------------------------------
// EntityUnityResult and UnityCheckResult

TEST(UnityResultJson, WritesKeysInOrderWithOmissions) {
    // every optional member present, keys shuffled on input
    const std::string full =
        R"({"message":"note","rendered_report":"r","trace":[["u","f","s",0.5,""]],"location_x_frac":0.25,)"
        R"("governing_combination_id":7,"capacity":4,"demand":2,"status":"Yellow","utilization":0.5,)"
        R"("entity":{"type":"Member","member_id":3}})";
    // The trace step goes in as an array and comes out as an object, so the short form is accepted
    // inside a larger record too. The shuffled keys must come out in the fixed order from `entity`
    // to `message`, and the integers 2 and 4 as 2.0 and 4.0.
    EXPECT_EQ(outcome<EntityUnityResult>(full),
              R"({"entity":{"type":"Member","member_id":3},"utilization":0.5,"status":"Yellow","demand":2.0,)"
              R"("capacity":4.0,"governing_combination_id":7,"location_x_frac":0.25,)"
              R"("trace":[{"label":"u","formula":"f","substituted":"s","value":0.5,"unit":""}],)"
              R"("rendered_report":"r","message":"note"})");

    // nothing optional: the trace is still written
    EXPECT_EQ(outcome<EntityUnityResult>(R"({"entity":["PlateSurface",1],"utilization":1,"status":"Red","demand":3,)"
                                         R"("capacity":null,"governing_combination_id":null,"location_x_frac":null,)"
                                         R"("rendered_report":null,"message":null,"extra":{"a":[1]}})"),
              R"({"entity":{"type":"PlateSurface","plate_surface_id":1},"utilization":1.0,"status":"Red",)"
              R"("demand":3.0,"trace":[]})");

    // The check is marked Indeterminate although its governing result is Green, and `per_entity`
    // is empty although a governing result is given: the reader takes each field as it stands and
    // does not derive one from another or compare them.
    const std::string check =
        R"({"unsolved_combination_ids":[4,2],"max_utilization":0.5,"status":"Indeterminate",)"
        R"("governing":{"entity":{"type":"MemberSet","memberset_id":1},"utilization":0.5,"status":"Green","demand":1},)"
        R"("per_entity":[],"limit_state":"ULS","name":"Steel","check_id":"c1","comment":"x"})";
    // The unsolved ids keep their input order, 4 before 2, and are not sorted. The unknown key
    // `comment` is dropped, and the governing result, given without a trace, gains an empty one
    // when written.
    EXPECT_EQ(outcome<UnityCheckResult>(check),
              R"({"check_id":"c1","name":"Steel","limit_state":"ULS","per_entity":[],)"
              R"("governing":{"entity":{"type":"MemberSet","memberset_id":1},"utilization":0.5,"status":"Green",)"
              R"("demand":1.0,"trace":[]},"status":"Indeterminate","max_utilization":0.5,)"
              R"("unsolved_combination_ids":[4,2]})");

    // no limit state, no governing result: both keys left out, lists written empty
    EXPECT_EQ(outcome<UnityCheckResult>(
                  R"({"check_id":"c","name":"n","limit_state":null,"governing":null,"status":"Green","max_utilization":0})"),
              R"({"check_id":"c","name":"n","per_entity":[],"status":"Green","max_utilization":0.0,)"
              R"("unsolved_combination_ids":[]})");
}

TEST(UnityResultJson, ArrayForms) {
    // The positions are entity, utilization, status, demand, capacity, governing combination,
    // location, trace, report, message, and then the two member-location fields. To give a later
    // optional field, the earlier ones must be filled: in the second row null holds the place of
    // the capacity so that 9 lands on the governing combination. Three elements are refused
    // because `demand`, at index 3, is required; the message speaks of 10 elements although the
    // last row shows that 12 are read.
    run_table<EntityUnityResult>({
        {R"([["Member",1],0.5,"Orange",2])",
         R"({"entity":{"type":"Member","member_id":1},"utilization":0.5,"status":"Orange","demand":2.0,"trace":[]})"},
        {R"([["Member",1],0.5,"Orange",2,null,9])",
         R"({"entity":{"type":"Member","member_id":1},"utilization":0.5,"status":"Orange","demand":2.0,)"
         R"("governing_combination_id":9,"trace":[]})"},
        {R"([["Member",1],0.5,"Orange"])",
         "ERR invalid length 3, expected struct EntityUnityResult with 10 elements at line 1 column 27"},
        // The member a set's governing value lies along comes after the
        // ten elements of the form, and is written after `message`.
        {R"([["MemberSet",4],0.5,"Orange",2,null,9,0.25,[],null,null,3,0.75])",
         R"({"entity":{"type":"MemberSet","memberset_id":4},"utilization":0.5,"status":"Orange","demand":2.0,)"
         R"("governing_combination_id":9,"location_x_frac":0.25,"trace":[],"location_member_id":3,)"
         R"("location_member_x_frac":0.75})"},
    });
    // Two elements are reported as length 5, not 2: limit state, entity list and governing result
    // at indices 2 to 4 fall back to defaults, and the first required element found absent is
    // `status` at index 5.
    run_table<UnityCheckResult>({
        // positions are fixed: the defaulted fields before `status` are given
        // explicitly, the list after `max_utilization` may be left off the end
        {R"(["c","n",null,[],null,"Red",1.5])",
         R"({"check_id":"c","name":"n","per_entity":[],"status":"Red","max_utilization":1.5,)"
         R"("unsolved_combination_ids":[]})"},
        {R"(["c","n"])", "ERR invalid length 5, expected struct UnityCheckResult with 8 elements at line 1 column 9"},
    });
}

TEST(UnityResultJson, RefusesMalformedResults) {
    // When several fields are missing, the first in field order is named: the second row lacks
    // both `utilization` and `demand` and reports `utilization`. A duplicate key is caught at its
    // closing quote, here column 52, before its value is read. A scalar of the wrong type is
    // reported at its end, column 40 for "1", but a sequence just before its bracket, at column
    // 37. An error inside a trace step keeps its own position in the whole text.
    run_table<EntityUnityResult>({
        {R"({"utilization":1,"status":"Red","demand":1})", "ERR missing field `entity` at line 1 column 43"},
        {R"({"entity":["Member",1],"status":"Red"})", "ERR missing field `utilization` at line 1 column 38"},
        {R"({"entity":["Member",1],"utilization":1,"utilization":2})",
         "ERR duplicate field `utilization` at line 1 column 52"},
        {R"({"entity":["Member",1],"utilization":"1"})",
         "ERR invalid type: string \"1\", expected f64 at line 1 column 40"},
        {R"({"entity":["Member",1],"utilization":[1]})", "ERR invalid type: sequence, expected f64 at line 1 column 37"},
        {R"({"entity":["Member",1],"utilization":1,"status":"indeterminate"})",
         "ERR unknown variant `indeterminate`, expected one of `Green`, `Yellow`, `Orange`, `Red`, `Indeterminate` "
         "at line 1 column 63"},
        {R"({"entity":["Member",1],"utilization":1,"status":"Red","demand":1,"trace":null})",
         "ERR invalid type: null, expected a sequence at line 1 column 77"},
        {R"({"entity":["Member",1],"utilization":1,"status":"Red","demand":1,"governing_combination_id":-1})",
         "ERR invalid value: integer `-1`, expected u32 at line 1 column 94"},
        {R"({"entity":["Member",1],"utilization":1,"status":"Red","demand":1,"trace":[{"label":"u","x":1}])",
         "ERR unknown field `x`, expected one of `label`, `formula`, `substituted`, `value`, `unit`, `demand`, "
         "`capacity` at line 1 column 90"},
    });
    // `per_entity` may be left out, as in the first row, which complains only about `status`, but
    // an explicit null is refused. That differs from `limit_state` and `governing`, where null
    // means none. Limit state names are case-sensitive, like the entity kinds.
    run_table<UnityCheckResult>({
        {R"({"check_id":"c","name":"n","max_utilization":0})", "ERR missing field `status` at line 1 column 47"},
        {R"({"check_id":"c","name":"n","per_entity":null})", "ERR invalid type: null, expected a sequence at line 1 column 44"},
        {R"({"check_id":"c","name":"n","per_entity":[5]})",
         "ERR invalid type: integer `5`, expected struct EntityUnityResult at line 1 column 42"},
        {R"({"check_id":"c","name":"n","governing":"x"})",
         "ERR invalid type: string \"x\", expected struct EntityUnityResult at line 1 column 42"},
        {R"({"check_id":"c","name":"n","unsolved_combination_ids":[4294967296]})",
         "ERR invalid value: integer `4294967296`, expected u32 at line 1 column 65"},
        {R"({"check_id":"c","name":"n","limit_state":"uls"})",
         "ERR unknown variant `uls`, expected one of `SLS`, `ULS`, `FLS`, `ALS` at line 1 column 46"},
    });
    // The list of checks is read with the same rules at the top level: null is not an empty list,
    // and a wrong element is reported at its own end, column 5 for `[true]`.
    run_table<std::vector<UnityCheckResult>>({
        {"null", "ERR invalid type: null, expected a sequence at line 1 column 4"},
        {"[true]", "ERR invalid type: boolean `true`, expected struct UnityCheckResult at line 1 column 5"},
    });
}

TEST(UnityResultJson, VanishingCapacityReadsBack) {
    // A check whose capacity vanishes: utilisation +infinity, written 1e999.
    EntityUnityResult entity;
    entity.entity = EntityRef{EntityRef::Member{5}};
    entity.utilization = kInf;
    entity.status = UtilizationStatus::Red;
    entity.demand = 3.0;
    entity.capacity = 0.0;
    entity.location_x_frac = kInf;  // a present non-finite value is written null
    UnityCheckResult check;
    check.check_id = "c";
    check.name = "n";
    // The same entity goes into the list and into the governing result, so its keys appear twice
    // in the written text; the clean-up before the last comparison has to deal with both copies.
    check.per_entity = {entity};
    check.governing = entity;
    check.status = UtilizationStatus::Red;
    check.max_utilization = kInf;

    const std::string text = json::write_text(check);
    // The fragment spans neighbouring keys, so it checks their order as well as their values. It
    // also shows the two treatments of infinity side by side: 1e999 for the required
    // `utilization`, null for the optional `location_x_frac`. A capacity of 0.0 is a real value
    // and is written, not left out.
    EXPECT_NE(text.find(R"("utilization":1e999,"status":"Red","demand":3.0,"capacity":0.0,"location_x_frac":null)"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find(R"("max_utilization":1e999)"), std::string::npos) << text;

    const UnityCheckResult back = json::read_text<UnityCheckResult>(text);
    EXPECT_EQ(back.max_utilization, kInf);
    ASSERT_EQ(back.per_entity.size(), 1u);
    EXPECT_EQ(back.per_entity[0].utilization, kInf);
    // The null written for the infinite location reads back as no location, so this one field does
    // not survive the round trip, whereas both utilisations do.
    EXPECT_FALSE(back.per_entity[0].location_x_frac.has_value());
    ASSERT_TRUE(back.governing.has_value());
    EXPECT_EQ(back.governing->entity, entity.entity);
    // written again, the lost location is left out and nothing else changes
    std::string again = text;
    // Each pass erases one occurrence, and the loop ends when none is left, after the copy in
    // `per_entity` and the one in `governing`. The pattern starts with the comma before the key,
    // so removing it leaves the neighbouring keys separated by exactly one comma.
    for (std::size_t at; (at = again.find(R"(,"location_x_frac":null)")) != std::string::npos;)
        again.erase(at, std::string_view(R"(,"location_x_frac":null)").size());
    EXPECT_EQ(json::write_text(back), again);
}
