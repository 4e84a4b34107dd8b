// The root document `ZELK` and its readers and writers.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "document/analysis.hpp"
#include "document/model.hpp"
#include "document/results.hpp"
#include "document/settings.hpp"
#include "json/record.hpp"

namespace zelk::elements {
struct DofLayout;        // elements/dof_layout.hpp
struct HingeCurveState;  // elements/hinge_curves.hpp
}
namespace zelk::assembly {
class SymbolicCholesky;  // assembly/sparse.hpp
}

namespace zelk::document {

inline constexpr std::uint32_t kSchemaVersion = 3;

// Run-time slot for the model's DOF layout: empty until the layout is first
// asked for (elements::model_dof_layout), never part of the JSON document.
// The layout is immutable and shared by reference counting; the lock guards
// only which layout the slot holds. A copy of a document gets a fresh,
// unlocked slot holding the same layout, so model copies share one layout
// until one of them builds its own.
class DofLayoutCache {
public:
    DofLayoutCache() = default;
    DofLayoutCache(const DofLayoutCache& other) : layout_(other.load()) {}
    DofLayoutCache& operator=(const DofLayoutCache& other) {
        if (this != &other) store(other.load());
        return *this;
    }

    std::shared_ptr<const elements::DofLayout> load() const {
        std::shared_lock lock(mutex_);
        return layout_;
    }
    void store(std::shared_ptr<const elements::DofLayout> layout) const {
        std::unique_lock lock(mutex_);
        layout_.swap(layout);
        // The replaced layout is released here, after the lock: the last
        // holder frees it outside any lock.
        lock.unlock();
    }

private:
    mutable std::shared_mutex mutex_;
    mutable std::shared_ptr<const elements::DofLayout> layout_;
};

struct ZELK {
    std::uint32_t schema_version = kSchemaVersion;
    Settings settings;
    Model model;
    Analysis analysis;
    std::optional<ResultsBundle> results;

    // Run-time state beside the JSON fields (the record table below does not
    // name it).
    DofLayoutCache dof_layout_cache;

    // State that the solves keep in the working copy between calls; the
    // assemblies only read it. Global DOFs of one-way supports currently
    // lifted off their support.
    std::set<std::uint64_t> lifted_support_dofs;
    // The current hinge end actions of the second-order solution (the type of
    // elements::MemberHingeEndForces); empty: no hinge curve is linearised.
    std::unordered_map<std::uint32_t, std::array<double, 12>> hinge_end_forces;
    // Its hinge curve states; immutable once stored and replaced as a whole,
    // so copies share them like the layout. Null reads as an empty state.
    std::shared_ptr<const elements::HingeCurveState> hinge_curve_states;
    // The share of the self-weight load case in the combination being
    // solved; 1.0 outside such a solve.
    double self_weight_factor = 1.0;
    // Engagement of the tension-only and compression-only members after the
    // last first-order solve (the type of elements::ActiveSet); a member
    // without an entry is engaged.
    std::unordered_map<std::uint32_t, bool> active_set;
    // The symbolic Cholesky analysis of the elastic stiffness with springs,
    // made once before the second-order combination solves; immutable and
    // shared by every job copy. It remembers its own pattern, and a solve
    // uses it only for a matrix of exactly that pattern.
    std::shared_ptr<const assembly::SymbolicCholesky> cached_symbolic_cholesky;
};

// Reads a whole document; throws json::ParseError on the first error.
ZELK read_document_json(std::string_view text);

// Appends the compact document to the text sink.
void write_document_json(const ZELK& document, json::Sink& sink);

// Writes the same bytes through a file sink; returns false when the file
// refused a write (the sink keeps the error text). The caller flushes.
bool write_document_to_file(const ZELK& document, json::Sink& sink);

}  // namespace zelk::document

namespace zelk::json {

template <>
struct RecordDef<document::ZELK> {
    using R = document::ZELK;
    static constexpr std::string_view name = "ZELK";
    static constexpr auto fields =
        std::make_tuple(defaulted("schema_version", &R::schema_version), required("settings", &R::settings),
                        required("model", &R::model), required("analysis", &R::analysis),
                        optional("results", &R::results));
};

}  // namespace zelk::json
