// Load cases with their loads, load combinations, load references, limit
// states and imperfection cases: what is read, what is refused, and the fixed
// form in which each is written back.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "document/loads.hpp"
#include "json/record.hpp"
#include "json_test_support.hpp"

using namespace zelk;
using namespace zelk::document;
using namespace zelk::json_test;

namespace {

// The seven list keys in the order they are written, with no braces and no comma at either end.
// Each user supplies the comma after the name and the closing brace, so a list added to or moved
// within LoadCase has to be changed here as well.
const std::string kEmptyLists =
    R"("nodal_loads":[],"nodal_moments":[],"distributed_loads":[],"surface_loads":[],)"
    R"("member_point_loads":[],"member_point_moments":[],"plate_pressures":[])";

}  // namespace

// Only id and name are required. A list that is left out is read as empty, yet it is still written
// as [], so short and long inputs end in the same text.
TEST(LoadCase, ReadsAndWritesBack) {
    run_table<LoadCase>({
        {R"({"id":1,"name":"Dead"})", R"({"id":1,"name":"Dead",)" + kEmptyLists + "}"},
        // Key order of the input and unknown keys do not survive.
        {R"({"plate_pressures":[],"comment":{"a":[1,2]},"name":"Dead","id":1})",
         R"({"id":1,"name":"Dead",)" + kEmptyLists + "}"},
        {R"([1,"Dead"])", R"({"id":1,"name":"Dead",)" + kEmptyLists + "}"},
        {R"([1,"Dead",[],[],[],[],[],[],[]])", R"({"id":1,"name":"Dead",)" + kEmptyLists + "}"},
        {R"({"id":4294967295,"name":"a\"b\u00e9"})", R"({"id":4294967295,"name":"a\"bé",)" + kEmptyLists + "}"},
    });
}

// Every list but plate_pressures is filled, so a list written under a wrong key or in a wrong
// place changes the output. The nodal loads carry the ids 9 and 1 in that order, which would come
// out reversed if elements were sorted by id.
TEST(LoadCase, EveryListKeepsItsPlaceAndOrder) {
    // Lists given in reverse key order come back in declaration order, each
    // keeping the order of its elements; surface_loads sits between
    // distributed_loads and member_point_loads.
    const std::string in =
        R"({"member_point_moments":[{"id":6,"member":2,"position":0.5,"direction":[0,0,1],"magnitude":3}],)"
        R"("member_point_loads":[{"id":5,"member":2,"position":0.25,"direction":[0,0,-1],"magnitude":2,"axes":"LOCAL"}],)"
        R"("surface_loads":[{"id":4,"polygon":[{"X":0,"Y":0,"Z":0},[1,0,0],{"Z":0,"Y":1,"X":1}],"magnitude":1.5,"direction":[0,0,-1]}],)"
        R"("distributed_loads":[{"id":3,"member":1,"magnitude":-2,"direction":[0,-1,0],"start_frac":0,"end_frac":1,"end_magnitude":-4}],)"
        R"("nodal_moments":[{"id":2,"node":7,"magnitude":10,"direction":[1,0,0],"load_type":"force"}],)"
        R"("nodal_loads":[{"id":9,"node":3,"magnitude":5,"direction":[0,0,-1],"load_type":"force"},)"
        R"({"id":1,"node":2,"magnitude":0.1,"direction":[1e-7,2.5,1e300],"load_type":"moment"}],)"
        R"("name":"Mixed","id":2})";
    // The fixed form also settles the spelling of values. Real numbers gain a decimal part or keep
    // an exponent (5 becomes 5.0, 1e300 becomes 1e+300), while ids stay bare integers. Vertices
    // given as an array or with their keys reversed become X, Y, Z objects, "LOCAL" becomes
    // "local", and the moment without axes gets "global".
    const std::string out =
        R"({"id":2,"name":"Mixed",)"
        R"("nodal_loads":[{"id":9,"node":3,"magnitude":5.0,"direction":[0.0,0.0,-1.0],"load_type":"force"},)"
        R"({"id":1,"node":2,"magnitude":0.1,"direction":[1e-7,2.5,1e+300],"load_type":"moment"}],)"
        R"("nodal_moments":[{"id":2,"node":7,"magnitude":10.0,"direction":[1.0,0.0,0.0],"load_type":"force"}],)"
        R"("distributed_loads":[{"id":3,"member":1,"magnitude":-2.0,"direction":[0.0,-1.0,0.0],"start_frac":0.0,"end_frac":1.0,"end_magnitude":-4.0}],)"
        R"("surface_loads":[{"id":4,"polygon":[{"X":0.0,"Y":0.0,"Z":0.0},{"X":1.0,"Y":0.0,"Z":0.0},{"X":1.0,"Y":1.0,"Z":0.0}],"magnitude":1.5,"direction":[0.0,0.0,-1.0]}],)"
        R"("member_point_loads":[{"id":5,"member":2,"position":0.25,"direction":[0.0,0.0,-1.0],"magnitude":2.0,"axes":"local"}],)"
        R"("member_point_moments":[{"id":6,"member":2,"position":0.5,"direction":[0.0,0.0,1.0],"magnitude":3.0,"axes":"global"}],)"
        R"("plate_pressures":[]})";
    // The comparison is on the whole string, so key order, number spelling and the absence of
    // spaces are all part of the check.
    EXPECT_EQ(outcome<LoadCase>(in), out);
    // The written form reads back to itself.
    EXPECT_EQ(outcome<LoadCase>(out), out);
}

// The column is as much a part of the contract as the message. A missing field is reported at the
// closing brace, since only there is it known to be absent: {"name":"Dead"} is 15 characters long
// and fails at column 15. When several are missing, as in {}, the first one in declaration order
// is named.
TEST(LoadCase, Refusals) {
    // A repeated key fails at the end of its second occurrence, before the value is read: the
    // second "id" ends at column 23. An absent list is empty, but null is refused. An id must be
    // an integer from 0 to 4294967295, so 1.0 fails by type, while -1 and 4294967296 fail by
    // value. The array with a tenth element fails where that element starts, at column 32.
    run_table<LoadCase>({
        {R"({"name":"Dead"})", "ERR missing field `id` at line 1 column 15"},
        {R"({})", "ERR missing field `id` at line 1 column 2"},
        {R"({"id":1})", "ERR missing field `name` at line 1 column 8"},
        {R"({"id":1,"name":"a","id":2})", "ERR duplicate field `id` at line 1 column 23"},
        {R"({"id":1,"name":"a","surface_loads":[],"surface_loads":[]})",
         "ERR duplicate field `surface_loads` at line 1 column 53"},
        {R"({"id":1,"name":"Dead","nodal_loads":null})",
         "ERR invalid type: null, expected a sequence at line 1 column 40"},
        {R"({"id":1,"name":"Dead","plate_pressures":{}})",
         "ERR invalid type: map, expected a sequence at line 1 column 40"},
        {R"([1])", "ERR invalid length 1, expected struct LoadCase with 9 elements at line 1 column 3"},
        {R"([])", "ERR invalid length 0, expected struct LoadCase with 9 elements at line 1 column 2"},
        {R"([1,"Dead",[],[],[],[],[],[],[],[]])", "ERR trailing characters at line 1 column 32"},
        {R"("Dead")", "ERR invalid type: string \"Dead\", expected struct LoadCase at line 1 column 6"},
        {R"(7)", "ERR invalid type: integer `7`, expected struct LoadCase at line 1 column 1"},
        {R"({"id":1.0,"name":"a"})", "ERR invalid type: floating point `1.0`, expected u32 at line 1 column 9"},
        {R"({"id":-1,"name":"a"})", "ERR invalid value: integer `-1`, expected u32 at line 1 column 8"},
        {R"({"id":4294967296,"name":"a"})",
         "ERR invalid value: integer `4294967296`, expected u32 at line 1 column 16"},
        {R"({"id":1,"name":5})", "ERR invalid type: integer `5`, expected a string at line 1 column 16"},
    });
}

// The derived loads live only in memory. Their key in the input is skipped like an unknown one,
// and the writer leaves them out even when the list is filled.
TEST(LoadCase, DerivedLoadsAreNeverWritten) {
    // The element {"id":1} lacks six required keys of a distributed load, so this call would fail
    // if the list were read rather than skipped.
    LoadCase lc = json::read_text<LoadCase>(R"({"id":3,"name":"W","derived_distributed_loads":[{"id":1}]})");
    EXPECT_TRUE(lc.derived_distributed_loads.empty());
    // The values are given by position, and several neighbours are plain numbers, so a change in
    // member order could still compile and put them in the wrong places.
    lc.derived_distributed_loads.push_back(DistributedLoad{7, 1, 2.0, {0, 0, -1}, 0.0, 1.0, 2.0});
    // The list has to hold an element at this point. With an empty one, a writer that merely drops
    // empty lists would pass too.
    EXPECT_EQ(json::write_text(lc), R"({"id":3,"name":"W",)" + kEmptyLists + "}");
}

// A list may mix cases in object form and array form, and each element is read on its own. Case 2
// stays ahead of case 1, so the order of the input counts and not the id.
TEST(LoadCase, ListOfCases) {
    EXPECT_EQ(outcome<std::vector<LoadCase>>("[]"), "[]");
    EXPECT_EQ(outcome<std::vector<LoadCase>>(R"([{"id":2,"name":"B"},[1,"A"]])"),
              R"([{"id":2,"name":"B",)" + kEmptyLists + R"(},{"id":1,"name":"A",)" + kEmptyLists + "}]");
    // A null list is refused at the top level just as it is inside a case; an empty list has to be
    // spelled [].
    EXPECT_EQ(outcome<std::vector<LoadCase>>("null"), "ERR invalid type: null, expected a sequence at line 1 column 4");
}

// All five keys are required and none has a default, so the array form with four elements is
// refused as well. With only load_type given, id is the field named, because missing fields are
// looked for in declaration order.
TEST(NodalLoads, ReadAndRefuse) {
    // A load type may be given as a string or as an object with one key and a null value, so
    // {"force":null} equals "force". The match is exact, which is why "Force" fails. A direction
    // needs three numbers: a short one fails at its closing bracket (column 48), a long one at its
    // fourth value (column 52). The string "5" is not converted to a number.
    run_table<NodalLoad>({
        {R"({"load_type":"moment","direction":[1,2,3],"magnitude":-0.5,"node":4,"id":1,"note":"x"})",
         R"({"id":1,"node":4,"magnitude":-0.5,"direction":[1.0,2.0,3.0],"load_type":"moment"})"},
        {R"([1,4,5,[0,0,-1],{"force":null}])",
         R"({"id":1,"node":4,"magnitude":5.0,"direction":[0.0,0.0,-1.0],"load_type":"force"})"},
        {R"([1,4,5,[0,0,-1]])", "ERR invalid length 4, expected struct NodalLoad with 5 elements at line 1 column 16"},
        {R"({"id":1,"node":4,"magnitude":5,"direction":[0,0,-1]})", "ERR missing field `load_type` at line 1 column 52"},
        {R"({"load_type":"force"})", "ERR missing field `id` at line 1 column 21"},
        {R"({"id":1,"node":4,"magnitude":5,"direction":[0,0,-1],"load_type":"Force"})",
         "ERR unknown variant `Force`, expected `force` or `moment` at line 1 column 71"},
        {R"({"id":1,"node":4,"magnitude":5,"direction":[0,0],"load_type":"force"})",
         "ERR invalid length 2, expected a tuple of size 3 at line 1 column 48"},
        {R"({"id":1,"node":4,"magnitude":5,"direction":[0,0,-1,0],"load_type":"force"})",
         "ERR trailing characters at line 1 column 52"},
        {R"({"id":1,"node":4,"magnitude":5,"direction":null,"load_type":"force"})",
         "ERR invalid type: null, expected a tuple of size 3 at line 1 column 47"},
        {R"({"id":1,"node":4,"magnitude":"5","direction":[0,0,1],"load_type":"force"})",
         "ERR invalid type: string \"5\", expected f64 at line 1 column 32"},
        {R"(5)", "ERR invalid type: integer `5`, expected struct NodalLoad at line 1 column 1"},
    });
    // The moment takes the same five keys and reports errors under its own type name. A null
    // load_type fails at the first letter of null (column 64) with "expected value", whereas null
    // for a list or a tuple is read to its end and then refused by type.
    run_table<NodalMoment>({
        {R"({"id":2,"node":1,"magnitude":3,"direction":[0,1,0],"load_type":"force"})",
         R"({"id":2,"node":1,"magnitude":3.0,"direction":[0.0,1.0,0.0],"load_type":"force"})"},
        {R"([2,1,3,[0,1,0]])", "ERR invalid length 4, expected struct NodalMoment with 5 elements at line 1 column 15"},
        {R"({"id":2,"node":1,"magnitude":3,"direction":[0,1,0],"load_type":null})",
         "ERR expected value at line 1 column 64"},
        {R"("x")", "ERR invalid type: string \"x\", expected struct NodalMoment at line 1 column 3"},
    });
}

TEST(DistributedLoad, AllSevenKeysRequired) {
    // This text is already in the written form, so it serves both as an input that must come back
    // unchanged and as the expected result of the array row.
    const std::string full =
        R"({"id":1,"member":2,"magnitude":1.5,"direction":[0.0,0.0,-1.0],"start_frac":0.25,"end_frac":0.75,"end_magnitude":3.0})";
    // With both start_frac and end_frac absent, start_frac is the one reported, as the earlier of
    // the two in declaration order. The array form has no optional tail either: six of the seven
    // values are refused.
    run_table<DistributedLoad>({
        {full, full},
        {R"([1,2,1.5,[0,0,-1],0.25,0.75,3])", full},
        // There is no uniform default for the end magnitude.
        {R"({"id":1,"member":2,"magnitude":1,"direction":[0,0,1],"start_frac":0,"end_frac":1})",
         "ERR missing field `end_magnitude` at line 1 column 81"},
        {R"({"id":1,"member":2,"magnitude":1,"direction":[0,0,1],"end_magnitude":1})",
         "ERR missing field `start_frac` at line 1 column 71"},
        {R"([1,2,1.5,[0,0,-1],0.25,0.75])",
         "ERR invalid length 6, expected struct DistributedLoad with 7 elements at line 1 column 28"},
        {R"([])", "ERR invalid length 0, expected struct DistributedLoad with 7 elements at line 1 column 2"},
    });
}

// Axes may be left out, which means global. If the key is present it must hold one of six exact
// spellings, and these are written back in lower case only.
TEST(MemberPointLoads, AxesDefaultAndSpellings) {
    // One way of giving the axes and its result. The expected text names no struct, which lets the
    // same row serve both the point load and the point moment.
    struct AxesCase {
        std::string axes;  // the JSON text after "axes":, empty for no key
        std::string expected;
    };
    // The closing brace is left off so that an axes key can be appended. This text has 68
    // characters and ,"axes": adds 8, so the value starts at column 77; any change to it shifts
    // the columns expected below.
    const std::string head = R"({"id":5,"member":2,"position":0.5,"direction":[0,0,-1],"magnitude":2)";
    const std::string written = R"({"id":5,"member":2,"position":0.5,"direction":[0.0,0.0,-1.0],"magnitude":2.0,"axes":)";
    // The spellings appear in the message in this order. "LoCaL" is refused although it differs
    // only in case, so the match is against this list and does not ignore case.
    const std::string axes_list = "one of `GLOBAL`, `Global`, `global`, `LOCAL`, `Local`, `local`";
    // The object form needs exactly one key with a null value. {"Local":0} fails at the 0, column
    // 86, and a second key fails at column 89, the end of the first null, where the closing brace
    // should follow. Null, numbers and arrays fail at column 77, before any of the value is taken.
    const std::vector<AxesCase> cases = {
        {"", written + R"("global"})"},
        {R"("GLOBAL")", written + R"("global"})"},
        {R"("Global")", written + R"("global"})"},
        {R"("global")", written + R"("global"})"},
        {R"("LOCAL")", written + R"("local"})"},
        {R"("Local")", written + R"("local"})"},
        {R"("local")", written + R"("local"})"},
        {R"({"Local":null})", written + R"("local"})"},
        {R"({ "GLOBAL" : null })", written + R"("global"})"},
        {R"("LoCaL")", "ERR unknown variant `LoCaL`, expected " + axes_list + " at line 1 column 83"},
        {R"({"lOCAL":null})", "ERR unknown variant `lOCAL`, expected " + axes_list + " at line 1 column 84"},
        {R"(null)", "ERR expected value at line 1 column 77"},
        {R"(1)", "ERR expected value at line 1 column 77"},
        {R"(["local"])", "ERR expected value at line 1 column 77"},
        {R"({"Local":0})", "ERR invalid type: integer `0`, expected unit at line 1 column 86"},
        {R"({"Local":null,"Global":null})", "ERR expected value at line 1 column 89"},
    };
    for (const auto& c : cases) {
        // An empty string here stands for an absent key, which is not the same as a null value:
        // the first gives global, the second is refused.
        const std::string in = c.axes.empty() ? head + "}" : head + R"(,"axes":)" + c.axes + "}";
        EXPECT_EQ(outcome<MemberPointLoad>(in), c.expected) << "axes: " << c.axes;
        // The moment shares keys, defaults and rules with the load.
        EXPECT_EQ(outcome<MemberPointMoment>(in), c.expected) << "axes: " << c.axes;
    }
}

// Axes comes last in the array form and may be dropped there too, so five elements are accepted
// and four are not. The message still counts all six. Without the key position, the error comes at
// the closing brace.
TEST(MemberPointLoads, ArrayFormAndMissingKeys) {
    run_table<MemberPointLoad>({
        {R"([5,2,0.5,[0,0,-1],2])",
         R"({"id":5,"member":2,"position":0.5,"direction":[0.0,0.0,-1.0],"magnitude":2.0,"axes":"global"})"},
        {R"([5,2,0.5,[0,0,-1],2,"Local"])",
         R"({"id":5,"member":2,"position":0.5,"direction":[0.0,0.0,-1.0],"magnitude":2.0,"axes":"local"})"},
        {R"([5,2,0.5,[0,0,-1]])",
         "ERR invalid length 4, expected struct MemberPointLoad with 6 elements at line 1 column 18"},
        {R"({"id":5,"member":2,"direction":[0,0,-1],"magnitude":2})", "ERR missing field `position` at line 1 column 54"},
    });
    // These messages contain the type name, so the moment needs its own rows in addition to the
    // ones it shares with the load above.
    run_table<MemberPointMoment>({
        {R"([5,2,0.5])", "ERR invalid length 3, expected struct MemberPointMoment with 6 elements at line 1 column 9"},
        {R"(true)", "ERR invalid type: boolean `true`, expected struct MemberPointMoment at line 1 column 4"},
    });
}

// The distribution direction is the one optional value of a surface load. It stands last in the
// array form, so four elements suffice and a fifth sets it.
TEST(SurfaceLoad, ReadAndWrite) {
    // The closing brace is missing on purpose, so that rows can append a distribution direction or
    // close the object as it is.
    const std::string base = R"({"id":4,"polygon":[{"X":0.0,"Y":0.0,"Z":0.0}],"magnitude":1.5,"direction":[0.0,0.0,-1.0])";
    // A vertex is accepted as an object or as an array of three, and both are written as an
    // object. Its errors point inside the polygon: a missing Z at the closing brace of the vertex
    // (column 32), a fourth coordinate at that value (column 27). A direction of three zeros is
    // read and kept, so code that needs a unit vector must check for itself.
    run_table<SurfaceLoad>({
        // An absent distribution direction, or null, is not written at all.
        {base + "}", base + "}"},
        {base + R"(,"distribution_direction":null})", base + "}"},
        {base + R"(,"distribution_direction":[1,0,0]})", base + R"(,"distribution_direction":[1.0,0.0,0.0]})"},
        {R"([4,[[0,0,0]],1.5,[0,0,-1]])", base + "}"},
        {R"([4,[[0,0,0]],1.5,[0,0,-1],[0,1,0]])", base + R"(,"distribution_direction":[0.0,1.0,0.0]})"},
        // Reading checks no geometry: a polygon of two vertices is accepted.
        {R"({"id":1,"polygon":[[0,0,0],[1,0,0]],"magnitude":1,"direction":[0,0,0]})",
         R"({"id":1,"polygon":[{"X":0.0,"Y":0.0,"Z":0.0},{"X":1.0,"Y":0.0,"Z":0.0}],"magnitude":1.0,"direction":[0.0,0.0,0.0]})"},
        {R"([4,[],1.5])", "ERR invalid length 3, expected struct SurfaceLoad with 5 elements at line 1 column 10"},
        {R"({"id":4,"magnitude":1.5,"direction":[0,0,-1]})", "ERR missing field `polygon` at line 1 column 45"},
        {R"({"id":4,"polygon":[],"magnitude":1.5,"direction":[0,0,-1],"distribution_direction":[1,0]})",
         "ERR invalid length 2, expected a tuple of size 3 at line 1 column 88"},
        {R"({"id":4,"polygon":[{"X":0,"Y":0}],"magnitude":1.5,"direction":[0,0,-1]})",
         "ERR missing field `Z` at line 1 column 32"},
        {R"({"id":4,"polygon":[[0,0]],"magnitude":1.5,"direction":[0,0,-1]})",
         "ERR invalid length 2, expected struct SurfaceLoadVertex with 3 elements at line 1 column 24"},
        {R"({"id":4,"polygon":[[0,0,0,0]],"magnitude":1.5,"direction":[0,0,-1]})",
         "ERR trailing characters at line 1 column 27"},
        {R"({"id":4,"polygon":null,"magnitude":1.5,"direction":[0,0,-1]})",
         "ERR invalid type: null, expected a sequence at line 1 column 22"},
    });
}

// Situation and limit state are optional as keys, and unlike the distribution direction of a
// surface load they are written as null when they have no value.
TEST(LoadCombination, ReadAndWrite) {
    // The first three rows must all end in this text: keys left out and in another order, keys
    // given as null, and the array form with a nested [1,1.35] for the factor.
    const std::string minimal_out =
        R"({"id":1,"name":"ULS 1","load_case_factors":[{"load_case_id":1,"factor":1.35}],"situation":null,"check":"STR","limit_state":null})";
    // The array form is stricter than the object form here: five elements are refused, although
    // the sixth would only be null. An empty check is accepted, but an absent one is an error. The
    // limit state is matched exactly, so "uls" fails. A negative factor is kept as given.
    run_table<LoadCombination>({
        {R"({"check":"STR","load_case_factors":[{"factor":1.35,"load_case_id":1}],"name":"ULS 1","id":1,"x":[1]})",
         minimal_out},
        {R"({"id":1,"name":"ULS 1","load_case_factors":[[1,1.35]],"situation":null,"check":"STR","limit_state":null})",
         minimal_out},
        {R"([1,"ULS 1",[[1,1.35]],null,"STR",null])", minimal_out},
        {R"([1,"C",[{"load_case_id":2,"factor":-1}],"Persistent","GEO","ULS"])",
         R"({"id":1,"name":"C","load_case_factors":[{"load_case_id":2,"factor":-1.0}],"situation":"Persistent","check":"GEO","limit_state":"ULS"})"},
        {R"({"id":3,"name":"S","load_case_factors":[],"check":"","limit_state":{"SLS":null}})",
         R"({"id":3,"name":"S","load_case_factors":[],"situation":null,"check":"","limit_state":"SLS"})"},
        // Both optional values must stand in the array form, null or not.
        {R"([1,"C",[],null,"STR"])",
         "ERR invalid length 5, expected struct LoadCombination with 6 elements at line 1 column 21"},
        {R"({"id":1,"name":"C","load_case_factors":[]})", "ERR missing field `check` at line 1 column 42"},
        {R"({"check":"C"})", "ERR missing field `id` at line 1 column 13"},
        {R"({"id":1,"name":"C","check":"C"})", "ERR missing field `load_case_factors` at line 1 column 31"},
        {R"({"id":1,"name":"C","load_case_factors":[],"check":"C","check":"D"})",
         "ERR duplicate field `check` at line 1 column 61"},
        {R"({"id":1,"name":"C","load_case_factors":[],"check":"C","limit_state":"uls"})",
         "ERR unknown variant `uls`, expected one of `SLS`, `ULS`, `FLS`, `ALS` at line 1 column 73"},
        {R"({"id":1,"name":"C","load_case_factors":[],"check":"C","situation":3})",
         "ERR invalid type: integer `3`, expected a string at line 1 column 67"},
        {R"({"id":1,"name":"C","load_case_factors":null,"check":"C"})",
         "ERR invalid type: null, expected a sequence at line 1 column 43"},
    });
}

// Unlike a load case or a load combination, which skip unknown keys, a factor entry refuses them.
// The error comes at the end of the key "note", column 37, before its value is looked at.
TEST(LoadCaseFactor, RefusesUnknownKeys) {
    run_table<LoadCaseFactor>({
        {R"({"factor":1.5,"load_case_id":2})", R"({"load_case_id":2,"factor":1.5})"},
        {R"([2,1])", R"({"load_case_id":2,"factor":1.0})"},
        {R"({"load_case_id":2,"factor":1.5,"note":"x"})",
         "ERR unknown field `note`, expected `load_case_id` or `factor` at line 1 column 37"},
        {R"({"load_case_id":2})", "ERR missing field `factor` at line 1 column 18"},
        {R"({"factor":1})", "ERR missing field `load_case_id` at line 1 column 12"},
        {R"([2])", "ERR invalid length 1, expected struct LoadCaseFactor with 2 elements at line 1 column 3"},
        {R"([2,1,0])", "ERR trailing characters at line 1 column 6"},
        {R"({"load_case_id":-2,"factor":1})", "ERR invalid value: integer `-2`, expected u32 at line 1 column 18"},
    });
}

TEST(LimitState, NamesAreExactAndDisplayed) {
    // Value and text are listed by hand, so a new limit state has to be added here to be covered,
    // and also to the "expected one of" messages.
    const std::vector<std::pair<LimitState, std::string>> all = {
        {LimitState::SLS, "SLS"}, {LimitState::ULS, "ULS"}, {LimitState::FLS, "FLS"}, {LimitState::ALS, "ALS"}};
    // The same name has to serve for display, reading and writing. Checking the three separately
    // shows which of them went wrong, which a round trip alone would not.
    for (const auto& [value, text] : all) {
        EXPECT_EQ(display_name(value), text);
        EXPECT_EQ(json::read_text<LimitState>("\"" + text + "\""), value);
        EXPECT_EQ(json::write_text(value), "\"" + text + "\"");
    }
    // Only null means no value; anything else goes by the strict rules for names. The trailing
    // space in "ULS " is not trimmed, and the error lands on the closing quote, column 6.
    run_table<std::optional<LimitState>>({
        {"null", "null"},
        {R"({"ALS":null})", R"("ALS")"},
        {R"("Uls")", "ERR unknown variant `Uls`, expected one of `SLS`, `ULS`, `FLS`, `ALS` at line 1 column 5"},
        {R"("ULS ")", "ERR unknown variant `ULS `, expected one of `SLS`, `ULS`, `FLS`, `ALS` at line 1 column 6"},
        {R"(1)", "ERR expected value at line 1 column 1"},
    });
}

// A reference is an object whose single key gives the kind and whose value gives the id. There is
// no array form and no bare string form.
TEST(LoadReference, OneKeyObjectOnly) {
    // The key is checked first: "LoadCase" alone is a known name that lacks its id, while "Other"
    // is an unknown variant. The id follows the u32 rules, so -1, 1.5 and null are refused. After
    // the id the object has to close; a second key fails at column 13, the last character of the
    // first id.
    run_table<LoadReference>({
        {R"({"LoadCase":7})", R"({"LoadCase":7})"},
        {R"({ "LoadCombination" : 12 })", R"({"LoadCombination":12})"},
        {R"({"LoadCase":4294967295})", R"({"LoadCase":4294967295})"},
        {R"("LoadCase")", "ERR invalid type: unit variant, expected newtype variant at line 1 column 10"},
        {R"("LoadCombination")", "ERR invalid type: unit variant, expected newtype variant at line 1 column 17"},
        {R"("Other")", "ERR unknown variant `Other`, expected `LoadCase` or `LoadCombination` at line 1 column 7"},
        {R"({"loadcase":7})", "ERR unknown variant `loadcase`, expected `LoadCase` or `LoadCombination` at line 1 column 11"},
        {R"({"LoadCase":-1})", "ERR invalid value: integer `-1`, expected u32 at line 1 column 14"},
        {R"({"LoadCase":1.5})", "ERR invalid type: floating point `1.5`, expected u32 at line 1 column 15"},
        {R"({"LoadCase":null})", "ERR invalid type: null, expected u32 at line 1 column 16"},
        {R"({"LoadCase":7,"LoadCombination":2})", "ERR expected value at line 1 column 13"},
        {R"({"LoadCase":7)", "ERR EOF while parsing an object at line 1 column 13"},
        {R"({})", "ERR expected value at line 1 column 2"},
        {R"(7)", "ERR expected value at line 1 column 1"},
        {R"(null)", "ERR expected value at line 1 column 1"},
        {R"([7])", "ERR expected value at line 1 column 1"},
    });
    // Holders of an optional reference read null as none before the reference.
    EXPECT_EQ(outcome<std::optional<LoadReference>>("null"), "null");
    // Both kinds may stand in one list, since each element carries its own key.
    EXPECT_EQ(outcome<std::vector<LoadReference>>(R"([{"LoadCase":1},{"LoadCombination":2}])"),
              R"([{"LoadCase":1},{"LoadCombination":2}])");
}

// All four keys are required, so a case without sway or translation entries must still give empty
// lists. The combination ids 3 and 1 come back in that order, unsorted.
TEST(ImperfectionCase, ReadAndWrite) {
    // In the array row, the sway entry gives just magnitude and axis and is written back with its
    // defaults filled in, while the unknown key y inside the translation entry is dropped, as x is
    // at the outer level.
    run_table<ImperfectionCase>({
        {R"({"translation_imperfections":[],"sway_imperfections":[],"load_combinations":[3,1],"imperfection_case_id":2,"x":0})",
         R"({"imperfection_case_id":2,"load_combinations":[3,1],"sway_imperfections":[],"translation_imperfections":[]})"},
        {R"([1,[],[{"magnitude":0.005,"axis":[0,0,1]}],[{"memberset_ids":[4,5],"magnitude":0.01,"axis":[1,0,0],"y":1}]])",
         R"({"imperfection_case_id":1,"load_combinations":[],)"
         R"("sway_imperfections":[{"magnitude":0.005,"axis":[0.0,0.0,1.0],"height_direction":[0.0,1.0,0.0],"reference_point":[0.0,0.0,0.0]}],)"
         R"("translation_imperfections":[{"memberset_ids":[4,5],"magnitude":0.01,"axis":[1.0,0.0,0.0]}]})"},
        {R"({"imperfection_case_id":1,"load_combinations":[],"sway_imperfections":[]})",
         "ERR missing field `translation_imperfections` at line 1 column 73"},
        {R"({"load_combinations":[]})", "ERR missing field `imperfection_case_id` at line 1 column 24"},
        {R"([1,[],[]])", "ERR invalid length 3, expected struct ImperfectionCase with 4 elements at line 1 column 9"},
        {R"({"imperfection_case_id":1,"load_combinations":null,"sway_imperfections":[],"translation_imperfections":[]})",
         "ERR invalid type: null, expected a sequence at line 1 column 50"},
        {R"(1)", "ERR invalid type: integer `1`, expected struct ImperfectionCase at line 1 column 1"},
    });
}

TEST(ImperfectionCase, SwayAndTranslation) {
    // Height direction defaults to [0,1,0] and reference point to the origin, and the array form
    // may stop after the axis or after the height direction. The defaults apply to absent values
    // only, so null is refused. Values are kept as given: [0,0,2] is not scaled to unit length,
    // and a negative magnitude is accepted.
    run_table<SwayImperfection>({
        {R"([0.005,[0,0,1]])",
         R"({"magnitude":0.005,"axis":[0.0,0.0,1.0],"height_direction":[0.0,1.0,0.0],"reference_point":[0.0,0.0,0.0]})"},
        {R"([0.005,[0,0,1],[0,0,1]])",
         R"({"magnitude":0.005,"axis":[0.0,0.0,1.0],"height_direction":[0.0,0.0,1.0],"reference_point":[0.0,0.0,0.0]})"},
        {R"({"reference_point":[1,2,3],"axis":[1,0,0],"magnitude":-0.01,"height_direction":[0,0,2]})",
         R"({"magnitude":-0.01,"axis":[1.0,0.0,0.0],"height_direction":[0.0,0.0,2.0],"reference_point":[1.0,2.0,3.0]})"},
        {R"([0.005])", "ERR invalid length 1, expected struct SwayImperfection with 4 elements at line 1 column 7"},
        {R"({"axis":[0,0,1]})", "ERR missing field `magnitude` at line 1 column 16"},
        {R"({"magnitude":1})", "ERR missing field `axis` at line 1 column 15"},
        {R"({"magnitude":1,"axis":[0,0]})", "ERR invalid length 2, expected a tuple of size 3 at line 1 column 27"},
        {R"({"magnitude":1,"axis":[0,0,1],"height_direction":null})",
         "ERR invalid type: null, expected a tuple of size 3 at line 1 column 53"},
        {R"("s")", "ERR invalid type: string \"s\", expected struct SwayImperfection at line 1 column 3"},
    });
    // A translation entry has no defaults: its three values are required in either form. Null does
    // not count as a number, so a magnitude of null fails.
    run_table<TranslationImperfection>({
        {R"([[1],0.01,[1,0,0]])", R"({"memberset_ids":[1],"magnitude":0.01,"axis":[1.0,0.0,0.0]})"},
        {R"([[1],0.01])", "ERR invalid length 2, expected struct TranslationImperfection with 3 elements at line 1 column 10"},
        {R"({"memberset_ids":[1],"axis":[1,0,0]})", "ERR missing field `magnitude` at line 1 column 36"},
        {R"({"memberset_ids":[1],"magnitude":null,"axis":[1,0,0]})",
         "ERR invalid type: null, expected f64 at line 1 column 37"},
        {R"({"memberset_ids":[1],"magnitude":1,"axis":[1,0,0,1]})", "ERR trailing characters at line 1 column 50"},
    });
}

// JSON has no spelling for infinity or NaN, so the load is built in code instead of being read.
// Each such number becomes null by itself and its finite neighbours stay: a direction of NaN, 0, 1
// is written as [null,0.0,1.0]. Since null is refused where a number is expected, such text does
// not read back.
TEST(LoadNumbers, NonFiniteIsWrittenAsNull) {
    NodalLoad load{1, 2, std::numeric_limits<double>::infinity(), {std::numeric_limits<double>::quiet_NaN(), 0.0, 1.0}, NodalLoadType::force};
    EXPECT_EQ(json::write_text(load), R"({"id":1,"node":2,"magnitude":null,"direction":[null,0.0,1.0],"load_type":"force"})");
}

// Projected is the only optional value and defaults to false. It stands last in the array form, so
// four elements are enough and three are refused. An explicit null is not taken as false.
TEST(PlatePressure, ReadAndWrite) {
    run_table<PlatePressure>({
        {R"({"direction":[0,0,-1],"magnitude":2,"target":{"plate_element_id":12,"kind":"Element"},"id":1,"x":null})",
         R"({"id":1,"target":{"kind":"Element","plate_element_id":12},"magnitude":2.0,"direction":[0.0,0.0,-1.0],"projected":false})"},
        {R"([1,{"kind":"Surface","surface_id":3},2.5,[0,0,-1],true])",
         R"({"id":1,"target":{"kind":"Surface","surface_id":3},"magnitude":2.5,"direction":[0.0,0.0,-1.0],"projected":true})"},
        {R"([1,["Surface",3],2.5,[0,0,-1]])",
         R"({"id":1,"target":{"kind":"Surface","surface_id":3},"magnitude":2.5,"direction":[0.0,0.0,-1.0],"projected":false})"},
        {R"([1,{"kind":"Surface","surface_id":3},2.5])",
         "ERR invalid length 3, expected struct PlatePressure with 5 elements at line 1 column 41"},
        {R"({"id":1,"magnitude":2,"direction":[0,0,1]})", "ERR missing field `target` at line 1 column 42"},
        {R"({"id":1,"target":{"kind":"Surface","surface_id":3},"magnitude":2,"direction":[0,0,1],"projected":null})",
         "ERR invalid type: null, expected a boolean at line 1 column 101"},
    });
}

// The target is told apart by its kind key, which may come after the id, so the id cannot be
// judged until the whole object has been seen.
TEST(PlatePressure, Target) {
    const std::string element_out = R"({"kind":"Element","plate_element_id":12})";
    // That is why the id -1 is reported at the closing brace, column 40, and not at the number
    // itself, while a bad kind is reported at once, at column 17. The id key of the other kind
    // counts as unknown: a Surface with plate_element_id lacks surface_id. In the array form the
    // length excludes the kind, so ["Surface"] has length 0.
    run_table<PlatePressureTarget>({
        {R"({"kind":"Element","plate_element_id":12})", element_out},
        {R"({"plate_element_id":12,"kind":"Element"})", element_out},
        {R"({"kind":"Element","other":{"a":[1]},"plate_element_id":12})", element_out},
        {R"(["Element",12])", element_out},
        {R"({"surface_id":4,"kind":"Surface"})", R"({"kind":"Surface","surface_id":4})"},
        {R"({"kind":"surface","surface_id":4})",
         "ERR unknown variant `surface`, expected `Surface` or `Element` at line 1 column 17"},
        {R"({"surface_id":4})", "ERR missing field `kind` at line 1 column 16"},
        {R"({"kind":"Surface","kind":"Surface","surface_id":4})", "ERR duplicate field `kind` at line 1 column 24"},
        {R"({"kind":"Surface","plate_element_id":4})", "ERR missing field `surface_id` at line 1 column 39"},
        {R"({"kind":"Element","plate_element_id":-1})",
         "ERR invalid value: integer `-1`, expected u32 at line 1 column 40"},
        {R"(["Surface"])",
         "ERR invalid length 0, expected struct variant PlatePressureTarget::Surface with 1 element at line 1 column 11"},
        {R"("Surface")",
         "ERR invalid type: string \"Surface\", expected internally tagged enum PlatePressureTarget at line 1 column 9"},
        {R"(null)", "ERR invalid type: null, expected internally tagged enum PlatePressureTarget at line 1 column 4"},
        {R"({"kind":1,"surface_id":4})", "ERR invalid type: integer `1`, expected variant identifier at line 1 column 9"},
    });
}

TEST(LoadReference, Accessors) {
    // Both references use the id 3 on purpose, so that the kind is all that can tell them apart in
    // the checks below.
    const LoadReference c = LoadReference::load_case(3);
    const LoadReference k = LoadReference::load_combination(3);
    EXPECT_EQ(c.kind(), LoadReference::Kind::LoadCase);
    EXPECT_EQ(k.kind(), LoadReference::Kind::LoadCombination);
    EXPECT_EQ(c.id(), 3u);
    EXPECT_EQ(k.id(), 3u);
    EXPECT_FALSE(c == k);  // same id, different kind
    // A reference read from text must equal one built by the factory function, so equality depends
    // on kind and id and not on where the value came from.
    EXPECT_EQ(json::read_text<LoadReference>(R"({"LoadCombination":3})"), k);
    EXPECT_EQ(json::write_text(c), R"({"LoadCase":3})");
}
