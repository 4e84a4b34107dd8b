// The `results` block of the document: the results bundle with its result
// sets, failures, result selections and attribution, and the blocks of the
// other analyses that it holds.
//
// The records of one result set live in result_set.hpp: the blocks the bundle
// holds (results_dynamic.hpp, check_results.hpp) include that header, never
// this one.
//
// The bundle is written in one pass straight into the sink. Its keys come in
// field order; the optional blocks are left out when absent (never written
// as null), while the two result-set maps and the three lists of failures
// and unity checks are always written, `{}` and `[]` when empty. The input
// warnings come last, left out when there are none.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "core/version.hpp"
#include "document/analysis.hpp"
#include "document/check_results.hpp"
#include "document/result_set.hpp"
#include "document/results_dynamic.hpp"
#include "json/maps.hpp"
#include "json/record.hpp"

namespace zelk::document {

// Result sets by name; iterating (and writing) goes in byte order of the
// names, so "LC10" comes before "LC2" and "Dead" before both.
using ResultSetMap = std::map<std::string, Results, std::less<>>;

// A load combination whose solve failed while the run went on.
struct SolveFailure {
    std::uint32_t combination_id = 0;
    std::string name;  // empty when no name is known for the id
    std::string error;

    friend bool operator==(const SolveFailure&, const SolveFailure&) = default;
};

// A load case whose solve failed while the run went on.
struct LoadCaseSolveFailure {
    std::uint32_t load_case_id = 0;
    std::string name;  // empty when no name is known for the id
    std::string error;

    friend bool operator==(const LoadCaseSolveFailure&, const LoadCaseSolveFailure&) = default;
};

// Which result map a selection draws on.
enum class ResultSetKind : std::uint8_t { loadcases, loadcombinations };

// One evaluated result request. `values` is flat: result set outermost, then
// entity, field and component, so the value of (s, e, f, c) is at
// ((s * ids.size() + e) * fields.size() + f) * components.size() + c.
struct ResultSelection {
    std::uint32_t request = 0;  // position in the options' result_requests
    ResultBlock block = ResultBlock::local_envelopes;
    ResultSetKind group = ResultSetKind::loadcases;
    std::vector<std::string> fields;
    std::vector<ResultComponent> components;
    std::vector<std::string> result_sets;
    std::vector<std::uint32_t> ids;
    std::vector<double> values;

    friend bool operator==(const ResultSelection&, const ResultSelection&) = default;
};

// Who produced the results, as plain text and as an HTML link.
struct Attribution {
    std::string generated_by;
    std::string url;
    std::string engine_version;
    std::string text;
    std::string html;

    friend bool operator==(const Attribution&, const Attribution&) = default;
};

// What reading or preparing the input noticed without refusing it: a key
// the reader skipped (`unknown_key`, with the key probably meant), a nodal
// load that reads as a force though it says "moment", a plate surface meshed
// without a node inside it. Places of one kind are one warning with the
// first place and their count.
struct InputWarning {
    std::string code;
    std::string path;  // the record concerned: "settings.unit_settings", "model.nodes[3]"; "" the top level
    std::optional<std::string> key;
    std::optional<std::string> suggestion;  // the whole path of what was probably meant
    std::uint32_t count = 1;
    std::string message;

    friend bool operator==(const InputWarning&, const InputWarning&) = default;
};

// The attribution block of results produced by this engine.
Attribution build_attribution();

// A bundle made by the engine starts empty, with an empty engine version
// that the driver sets before returning it. One read from a document that
// does not name a version carries this engine's version instead.
struct ResultsBundle {
    std::string engine_version;
    std::optional<Attribution> attribution;
    ResultSetMap loadcases;
    ResultSetMap loadcombinations;
    std::vector<SolveFailure> solve_failures;
    std::vector<LoadCaseSolveFailure> load_case_failures;
    std::vector<UnityCheckResult> unity_check_results;
    std::optional<std::string> report_html;
    std::optional<ModalResults> modal;
    std::optional<BucklingResults> buckling;
    std::optional<std::vector<BucklingRun>> buckling_runs;
    std::optional<SeismicResults> seismic;
    std::optional<std::vector<ResultSelection>> selections;
    std::vector<InputWarning> input_warnings;
};

}  // namespace zelk::document

namespace zelk::json {

template <>
struct RecordDef<document::SolveFailure> {
    using R = document::SolveFailure;
    static constexpr std::string_view name = "SolveFailure";
    static constexpr auto fields = std::make_tuple(required("combination_id", &R::combination_id),
                                                   required("name", &R::name), required("error", &R::error));
};

template <>
struct RecordDef<document::LoadCaseSolveFailure> {
    using R = document::LoadCaseSolveFailure;
    static constexpr std::string_view name = "LoadCaseSolveFailure";
    static constexpr auto fields = std::make_tuple(required("load_case_id", &R::load_case_id),
                                                   required("name", &R::name), required("error", &R::error));
};

template <>
struct EnumDef<document::ResultSetKind> {
    using E = document::ResultSetKind;
    static constexpr std::array<std::string_view, 2> written{"loadcases", "loadcombinations"};
    static constexpr auto accepted = exact_names<E>(written);
    static constexpr NonString non_string = NonString::VariantIdentifier;
};

template <>
struct RecordDef<document::ResultSelection> {
    using R = document::ResultSelection;
    static constexpr std::string_view name = "ResultSelection";
    static constexpr bool nan_from_null = true;
    static constexpr auto fields = std::make_tuple(
        required("request", &R::request), required("block", &R::block), required("group", &R::group),
        required("fields", &R::fields), required("components", &R::components),
        required("result_sets", &R::result_sets), required("ids", &R::ids), required("values", &R::values));
};

template <>
struct RecordDef<document::InputWarning> {
    using R = document::InputWarning;
    static constexpr std::string_view name = "InputWarning";
    static constexpr auto fields = std::make_tuple(
        required("code", &R::code), required("path", &R::path), optional("key", &R::key),
        optional("suggestion", &R::suggestion), defaulted("count", &R::count), required("message", &R::message));
};

template <>
struct RecordDef<document::Attribution> {
    using R = document::Attribution;
    static constexpr std::string_view name = "Attribution";
    static constexpr auto fields = std::make_tuple(
        required("generated_by", &R::generated_by), required("url", &R::url),
        required("engine_version", &R::engine_version), required("text", &R::text), required("html", &R::html));
};

template <>
struct RecordDef<document::ResultsBundle> {
    using R = document::ResultsBundle;
    static constexpr std::string_view name = "ResultsBundle";
    // Modal results stay in SI units; unity-check results and selections are
    // made from results already in the document's units.
    static constexpr auto fields = std::make_tuple(
        defaulted("engine_version", &R::engine_version),
        defaulted("attribution", &R::attribution, Emit::WhenPresent),
        required("loadcases", &R::loadcases), required("loadcombinations", &R::loadcombinations),
        defaulted("solve_failures", &R::solve_failures), defaulted("load_case_failures", &R::load_case_failures),
        defaulted("unity_check_results", &R::unity_check_results).in(Quantity::Unconverted),
        defaulted("report_html", &R::report_html, Emit::WhenPresent),
        defaulted("modal", &R::modal, Emit::WhenPresent).in(Quantity::Unconverted),
        defaulted("buckling", &R::buckling, Emit::WhenPresent),
        defaulted("buckling_runs", &R::buckling_runs, Emit::WhenPresent),
        defaulted("seismic", &R::seismic, Emit::WhenPresent),
        defaulted("selections", &R::selections, Emit::WhenPresent).in(Quantity::Unconverted),
        defaulted("input_warnings", &R::input_warnings, Emit::WhenNotEmpty));
};

// The table says everything but the default of `engine_version` on reading,
// which differs from the empty version a new bundle starts with.
template <>
struct Codec<document::ResultsBundle> {
    static void read(Reader& r, document::ResultsBundle& v) {
        v.engine_version.assign(kEngineVersion);
        read_record(r, v);
    }
    static void write(Sink& s, const document::ResultsBundle& v) { write_record(s, v); }
};

}  // namespace zelk::json
