// Shared pieces of the validation check groups: the message formatter and
// the per-call context with its identifier sets. Internal to preparation/.
#pragma once

#include <array>
#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/numfmt.hpp"
#include "core/text.hpp"
#include "document/zelk.hpp"
#include "preparation/validation.hpp"

namespace zelk::preparation::detail {

using IdSet = std::unordered_set<std::uint32_t>;

// What a line load on a cable is told to become. The cable element is one
// catenary between its two nodes, carrying its own weight alone: a line load
// along it would reach its nodes as a straight bar's shares and leave the
// cable's sag and tension blind to it.
inline constexpr std::string_view kCableLineLoadAdvice =
    "a cable carries loads at its nodes only (its own weight through self weight): model it as a chain of "
    "cables with the load at their joints, or as member point loads, which cut the cable there";

// A single number as messages print it: shortest round-trip digits, plain
// notation where it stays short, no forced fractional part (1, 0.25,
// 0.0000001, 1e-300, NaN, -inf).
struct Real {
    double value;
};

// A point or vector as messages print it: "[0.0, 1.0, 1e-5]".
struct Bracketed {
    const double* values;
    std::size_t count;
};

template <std::size_t N>
Bracketed bracketed(const std::array<double, N>& values) {
    return {values.data(), N};
}

inline void append_arg(std::string& out, std::string_view text) { out += text; }
inline void append_arg(std::string& out, const std::string& text) { out += text; }
inline void append_arg(std::string& out, const char* text) { out += text; }
inline void append_arg(std::string& out, Real r) { append_short_f64(out, r.value); }
inline void append_arg(std::string& out, Bracketed b) {
    out.push_back('[');
    for (std::size_t i = 0; i < b.count; ++i) {
        if (i > 0) out += ", ";
        append_coordinate_f64(out, b.values[i]);
    }
    out.push_back(']');
}
// Ids and counts. A double must be wrapped in Real or Bracketed, so that its
// format is chosen where the message is written.
template <std::unsigned_integral T>
    requires(!std::same_as<T, bool> && !std::same_as<T, char>)
void append_arg(std::string& out, T value) {
    append_u64(out, static_cast<std::uint64_t>(value));
}

// `pattern` with each "{}" replaced by the next argument, in order.
template <class... Args>
std::string format_message(std::string_view pattern, const Args&... args) {
    std::array<std::string, sizeof...(Args)> texts;
    [[maybe_unused]] std::size_t k = 0;
    ((append_arg(texts[k++], args)), ...);
    std::string out;
    out.reserve(pattern.size() + 16 * sizeof...(Args));
    std::size_t next = 0;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] == '{' && i + 1 < pattern.size() && pattern[i + 1] == '}' && next < texts.size()) {
            out += texts[next++];
            ++i;
        } else {
            out.push_back(pattern[i]);
        }
    }
    return out;
}

// One validation run: the document, the findings and the identifier sets.
// The sets hold every id of their list; the first four are filled after node
// numbering, the others after the member-hinge group (the self-weight group
// may add one load-case id).
struct Context {
    const document::ZELK& document;
    const document::Model& model;
    const document::Analysis& analysis;
    ValidationErrors& errors;

    IdSet nodes;
    IdSet sections;
    IdSet materials;
    IdSet member_hinges;

    IdSet nodal_supports;
    IdSet members;
    IdSet member_sets;
    IdSet plate_surfaces;
    IdSet load_cases;

    template <class... Args>
    void add(std::string_view pattern, const Args&... args) {
        errors.push_back(format_message(pattern, args...));
    }
};

template <class Records, class IdOf>
IdSet id_set(const Records& records, IdOf id_of) {
    IdSet ids;
    ids.reserve(records.size());
    for (const auto& r : records) ids.insert(id_of(r));
    return ids;
}

template <class Records>
IdSet id_set(const Records& records) {
    return id_set(records, [](const auto& r) { return r.id; });
}

// "{kind} {id} has {key} = {value}: must be a finite value greater than zero"
// unless `value` is both.
void require_positive(Context& ctx, std::string_view kind, std::uint32_t id, std::string_view key, double value);

// Metres in one length unit of the document: lengths and areas are judged in
// metres whatever the document's unit.
inline double metres_per_length_unit(document::LengthUnit unit) {
    switch (unit) {
        case document::LengthUnit::mm: return 0.001;
        case document::LengthUnit::cm: return 0.01;
        case document::LengthUnit::m: return 1.0;
    }
    return 1.0;
}

// The longest piece of a text from the document that a finding quotes.
inline constexpr std::size_t kMaxQuotedBytes = 40;

// `text` in double quotes, cut after kMaxQuotedBytes bytes.
inline std::string quoted(std::string_view text) { return "\"" + cut_text(text, kMaxQuotedBytes) + "\""; }

// A plate element the document gives itself, not one meshed from a surface
// by an earlier run (meshing replaces those).
inline bool given_plate_element(const document::PlateElement& element) { return !element.source_surface_id; }

// The check groups, in the order validate_model runs them.
void check_member_hinges(Context& ctx);
void check_members(Context& ctx);
void check_plates(Context& ctx);
void check_member_sets(Context& ctx);
void validate_scissor_hinges(const document::ZELK& document, ValidationErrors& errors);
void check_loads(Context& ctx);
void check_load_combinations(Context& ctx);
// Loads whose moments over the model leave the range of floating-point
// numbers, by case and by combination, each naming its largest part.
void check_load_sizes(Context& ctx);
void check_imperfection_cases(Context& ctx);
void check_result_requests(Context& ctx);
void check_unity_check_texts(Context& ctx);

// The selectors of a request whose results are member results.
void validate_member_selectors(const std::vector<document::EntitySelector>& selectors, std::string_view label,
                               const IdSet& members, const IdSet& member_sets, ValidationErrors& errors);

}  // namespace zelk::preparation::detail
