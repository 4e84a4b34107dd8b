/*
 * Converts a result set between its flat SI arrays and its id-keyed records, and writes the set as
 * JSON. Solved values can stay in flat arrays with unit multipliers beside them. A record is then
 * formed only when it is written or when a caller asks for the maps, and both paths go through the
 * same `*_at` functions, so they give the same numbers. The set's writer follows the field table
 * but sends the four large maps to block writers, which choose between map, flat array and stub
 * for what they write. Converting to records resets the flat form, because the writers look at the
 * flat form to decide what to write.
 */
#include "document/results.hpp"

#include <cstddef>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zelk::document {

namespace {

// The web page of the engine's maker: the link target of the attribution.
constexpr std::string_view kMakerUrl = "https://zelk.dev";

// The host part of an address: behind the scheme, up to the port, path,
// query or fragment.
std::string_view url_host(std::string_view url) {
    // The scheme has to go first, since its own colon would otherwise be the first match of the
    // search for the end. With an https scheme the search gives 5, so 5 + 3 = 8 characters are
    // dropped.
    const std::size_t scheme = url.find("://");
    if (scheme != std::string_view::npos) url.remove_prefix(scheme + 3);
    const std::size_t end = url.find_first_of(":/?#");
    return end == std::string_view::npos ? url : url.substr(0, end);
}

}  // namespace

namespace {

// Seven SI values of one node (forces, moments, bimoment) as forces in the
// document's units.
NodeForces scaled_forces(const double* v, double force, double moment, double bimoment) {
    // The braces fill NodeForces by position, so the order of its fields must stay the order of
    // the values in the arrays.
    return {v[0] * force, v[1] * force, v[2] * force, v[3] * moment, v[4] * moment, v[5] * moment, v[6] * bimoment};
}

}  // namespace

NodeDisplacement displacement_at(const NodeArrays& a, std::size_t k) {
    // Node k starts at value 7k, so k = 2 reads values 14 to 20. Nothing is checked here: k must
    // lie within the layout, and the block must not have been emptied.
    const double* v = a.displacements.data() + kNodeArrayStride * k;
    return {v[0] * a.length, v[1] * a.length, v[2] * a.length, v[3], v[4], v[5], v[6]};
}

ReactionNodeResult reaction_at(const NodeArrays& a, std::size_t k) {
    const double* v = a.reactions.data() + kNodeArrayStride * k;
    const NodeBlockLayout::Reaction& r = a.layout->reactions[k];
    ReactionNodeResult out;
    out.nodal_forces = scaled_forces(v, a.force, a.moment, a.bimoment);
    // The layout is shared between sets and stays in SI, so the location is scaled into the copy,
    // with the length multiplier of this set.
    out.location = {r.location.X * a.length, r.location.Y * a.length, r.location.Z * a.length};
    out.support_id = r.support_id;
    return out;
}

std::map<std::uint32_t, NodeDisplacement> displacement_records(const NodeArrays& arrays) {
    std::map<std::uint32_t, NodeDisplacement> out;
    // An emptied block still has its layout with all the ids, so the loop below would read past
    // the empty array. The test also covers arrays that have no layout at all, before the pointer
    // is followed.
    if (arrays.displacements.empty()) return out;
    const std::vector<std::uint32_t>& ids = arrays.layout->displacement_ids;
    // The ids ascend, so each one belongs at the end of the map and the hint spares the search.
    for (std::size_t k = 0; k < ids.size(); ++k) out.emplace_hint(out.end(), ids[k], displacement_at(arrays, k));
    return out;
}

std::map<std::uint32_t, ReactionNodeResult> reaction_records(const NodeArrays& arrays) {
    std::map<std::uint32_t, ReactionNodeResult> out;
    // Tested before the layout is used, for the same reasons as in `displacement_records`.
    if (arrays.reactions.empty()) return out;
    for (std::size_t k = 0; k < arrays.layout->reactions.size(); ++k)
        out.emplace_hint(out.end(), arrays.layout->reactions[k].node_id, reaction_at(arrays, k));
    return out;
}

std::vector<SectionForce> internal_force_series(const NodeForces& start, std::span<const SectionForce> stations,
                                                const NodeForces& end) {
    std::vector<SectionForce> series;
    // Two more than the stations, for the ends: 9 stations give a series of 11.
    series.reserve(stations.size() + 2);
    series.push_back({0.0, start});
    // The stations are copied as they come, neither sorted nor checked, so the caller must pass
    // them in ascending order and without the ends.
    series.insert(series.end(), stations.begin(), stations.end());
    // An end force fx of -10 becomes 10 here, so a member with no load between its ends shows the
    // same axial force at both ends of the series.
    series.push_back({1.0, {-end.fx, -end.fy, -end.fz, -end.mx, -end.my, -end.mz, -end.bw}});
    return series;
}

bool holds_end_forces_only(const MemberResult& r) {
    // Compared with the record of its end forces alone, so that any other
    // block, one added later included, keeps the record.
    MemberResult ends;
    ends.start_node_forces = r.start_node_forces;
    ends.end_node_forces = r.end_node_forces;
    ends.local_start_forces = r.local_start_forces;
    ends.local_end_forces = r.local_end_forces;
    // The flat form has one bit for a start and end pair, so a record with only one of the two
    // must stay a record. A record without any block passes. One with a not-a-number in its forces
    // fails, since such a value never equals itself.
    return r == ends && r.start_node_forces.has_value() == r.end_node_forces.has_value() &&
           r.local_start_forces.has_value() == r.local_end_forces.has_value();
}

namespace {

// Writes seven values unscaled, in the order in which `scaled_forces` reads them.
void put_forces(const NodeForces& f, double* out) {
    out[0] = f.fx, out[1] = f.fy, out[2] = f.fz, out[3] = f.mx, out[4] = f.my, out[5] = f.mz, out[6] = f.bw;
}

NodeForces forces_at(const MemberEndForceArrays& a, const double* v) {
    return scaled_forces(v, a.force, a.moment, a.bimoment);
}

}  // namespace

MemberResult member_record_at(const MemberEndForceArrays& a, std::size_t k) {
    // Each member takes 28 values whether or not its blocks are there. For k = 2 the global start
    // forces begin at 56, the global end at 63, the local start at 70 and the local end at 77.
    const double* v = a.values.data() + MemberEndForceArrays::kStride * k;
    MemberResult r;
    if (a.blocks[k] & MemberEndForceArrays::kGlobalEndForces) {
        r.start_node_forces = forces_at(a, v);
        r.end_node_forces = forces_at(a, v + kNodeArrayStride);
    }
    if (a.blocks[k] & MemberEndForceArrays::kLocalEndForces) {
        r.local_start_forces = forces_at(a, v + 2 * kNodeArrayStride);
        r.local_end_forces = forces_at(a, v + 3 * kNodeArrayStride);
    }
    return r;
}

// Every record must have passed `holds_end_forces_only`: the end forces are read on the strength
// of the start forces alone, and any other block would be lost. The multipliers stay at 1, so
// `member_record_at` gives the stored numbers back unchanged.
MemberEndForceArrays member_end_force_arrays(const std::map<std::uint32_t, MemberResult>& records) {
    MemberEndForceArrays a;
    a.ids.reserve(records.size());
    a.blocks.reserve(records.size());
    // Sized and zeroed at once, so that the slots of an absent block hold 0 and `v` stays valid
    // throughout the loop.
    a.values.assign(MemberEndForceArrays::kStride * records.size(), 0.0);
    double* v = a.values.data();
    for (const auto& [id, r] : records) {
        std::uint8_t blocks = 0;
        if (r.start_node_forces) {
            blocks |= MemberEndForceArrays::kGlobalEndForces;
            put_forces(*r.start_node_forces, v);
            put_forces(*r.end_node_forces, v + kNodeArrayStride);
        }
        if (r.local_start_forces) {
            blocks |= MemberEndForceArrays::kLocalEndForces;
            put_forces(*r.local_start_forces, v + 2 * kNodeArrayStride);
            put_forces(*r.local_end_forces, v + 3 * kNodeArrayStride);
        }
        a.ids.push_back(id);
        a.blocks.push_back(blocks);
        // Moves on even for a member without blocks, which keeps member k at 28k.
        v += MemberEndForceArrays::kStride;
    }
    return a;
}

void member_arrays_to_records(Results& set) {
    MemberEndForceArrays& a = set.member_end_forces;
    for (std::size_t k = 0; k < a.ids.size(); ++k)
        set.member_results.insert_or_assign(a.ids[k], member_record_at(a, k));
    // Without this reset the writer would list these members twice, once from the map and once
    // from the arrays.
    a = MemberEndForceArrays{};
}

void keep_only_end_forces(MemberEndForceArrays& arrays, bool global, bool local) {
    std::uint8_t kept = 0;
    if (global) kept |= MemberEndForceArrays::kGlobalEndForces;
    if (local) kept |= MemberEndForceArrays::kLocalEndForces;
    // Only the bits change: with blocks 3 and local forces alone kept, 3 & 2 leaves 2. The values
    // stay in place, and a member left with no bit keeps its id and is written as an empty record.
    for (std::uint8_t& blocks : arrays.blocks) blocks &= kept;
}

void node_arrays_to_records(Results& set) {
    // A set that already holds records must stop here, or its maps would be replaced by empty
    // ones.
    if (!set.node_arrays.held()) return;
    set.displacement_nodes = displacement_records(set.node_arrays);
    set.reaction_nodes = reaction_records(set.node_arrays);
    // Comes last, since both maps are built from these arrays. From here on `held()` is false and
    // the writers use the maps.
    set.node_arrays = NodeArrays{};
}

void release_node_displacements(Results& set) {
    std::map<std::uint32_t, NodeDisplacement>().swap(set.displacement_nodes);
    // Swapping with a temporary frees the memory, where `clear` would keep the capacity. The
    // layout stays, so the set still counts as held and the block is written as `{}`.
    std::vector<double>().swap(set.node_arrays.displacements);
}

void release_reactions(Results& set) {
    std::map<std::uint32_t, ReactionNodeResult>().swap(set.reaction_nodes);
    std::vector<double>().swap(set.node_arrays.reactions);
}

Attribution build_attribution() {
    const std::string label = std::string("Analysis by ZELK ") + std::string(kEngineVersion);
    Attribution a;
    a.generated_by = "ZELK";
    a.url = kMakerUrl;
    a.engine_version = kEngineVersion;
    a.text = label;
    // `label` itself is left as it was, because it serves again below as the words of the link.
    // The plain text ends with the host alone, while the link takes the whole address.
    a.text += " \u2014 ";
    a.text += url_host(kMakerUrl);
    a.html = "<a href=\"";
    a.html += kMakerUrl;
    a.html += "\" target=\"_blank\" rel=\"noopener\">";
    a.html.append(17, ' ');
    a.html += label;
    a.html += "</a>";
    return a;
}

}  // namespace zelk::document

namespace zelk::json {

namespace {
constexpr std::string_view kVector3Name = "tuple struct Vector3";
}

void Codec<document::Vector3>::read(Reader& r, document::Vector3& v) {
    if (r.peek_ws() != '[') r.invalid_type(kVector3Name);
    r.enter();
    double* const parts[3] = {&v.x, &v.y, &v.z};
    bool first = true;
    for (std::size_t k = 0; k < 3; ++k) {
        // For [1, 2] the third pass, k = 2, finds no element, and the error reports length 2
        // against the 3 expected.
        if (!r.array_has_next(first)) {
            std::string expected(kVector3Name);
            expected += " with 3 elements";
            r.record_error(invalid_length(k, expected), ']');
        }
        *parts[k] = r.read_f64();
    }
    r.array_end();
    r.leave();
}

void Codec<document::Vector3>::write(Sink& s, const document::Vector3& v) {
    s.put('[');
    s.f64(v.x);
    s.put(',');
    s.f64(v.y);
    s.put(',');
    s.f64(v.z);
    s.put(']');
}

}  // namespace zelk::json

namespace zelk::json {

namespace {

using document::Results;

constexpr std::size_t kDisplacementsField = 2;
constexpr std::size_t kReactionsField = 3;
constexpr std::size_t kMemberResultsField = 4;
constexpr std::size_t kPlateResultsField = 5;
// The writer picks the large blocks by position in the field table. If a field is added or moved
// ahead of them, these checks stop the build instead of letting a block be written under the wrong
// key.
static_assert(std::get<kDisplacementsField>(RecordDef<Results>::fields).key == "displacement_nodes");
static_assert(std::get<kReactionsField>(RecordDef<Results>::fields).key == "reaction_nodes");
static_assert(std::get<kMemberResultsField>(RecordDef<Results>::fields).key == "member_results");
static_assert(std::get<kPlateResultsField>(RecordDef<Results>::fields).key == "plate_results");

// The large blocks of a set are written entry by entry through
// `write_entries` (json/sink.hpp): in chunks on the thread pool, the bytes
// of the map codec.

// `{"id":record,...}` of an id-keyed map.
template <class T>
void write_id_map(Sink& s, const std::map<std::uint32_t, T>& records) {
    // `write_entries` asks for entries by index, which a map cannot give quickly. The pointers
    // hold because the map is not changed while it is written.
    std::vector<const std::pair<const std::uint32_t, T>*> entries;
    entries.reserve(records.size());
    for (const auto& entry : records) entries.push_back(&entry);
    s.put('{');
    write_entries(s, entries.size(), [&](Sink& out, std::size_t k) {
        write_id_key(out, entries[k]->first);
        write_value(out, entries[k]->second);
    });
    s.put('}');
}

// `{"id":record,...}` of a flat node block, each record made on the stack
// as it is written, in the bytes its map would give. An emptied block is `{}`.
template <class RecordAt>
void write_node_block(Sink& s, std::size_t count, bool present, const RecordAt& id_and_record) {
    s.put('{');
    // `count` comes from the layout, which still lists every node after the block has been
    // emptied, so it cannot tell whether there are values to read.
    if (present) {
        write_entries(s, count, [&](Sink& out, std::size_t k) {
            const auto [id, record] = id_and_record(k);
            write_id_key(out, id);
            write_value(out, record);
        });
    }
    s.put('}');
}

void write_displacements(Sink& s, const Results& v) {
    const document::NodeArrays& a = v.node_arrays;
    // The layout decides, not the size of the maps: an emptied flat block must not fall back on
    // the map.
    if (!a.held()) return write_id_map(s, v.displacement_nodes);
    write_node_block(s, a.layout->displacement_ids.size(), !a.displacements.empty(), [&](std::size_t k) {
        return std::pair(a.layout->displacement_ids[k], document::displacement_at(a, k));
    });
}

void write_reactions(Sink& s, const Results& v) {
    const document::NodeArrays& a = v.node_arrays;
    if (!a.held()) return write_id_map(s, v.reaction_nodes);
    write_node_block(s, a.layout->reactions.size(), !a.reactions.empty(), [&](std::size_t k) {
        return std::pair(a.layout->reactions[k].node_id, document::reaction_at(a, k));
    });
}

// One member of `member_results` as written: a record of the map, the k-th
// member of the flat end forces, or a stub.
struct MemberEntry {
    // The largest index, which no member can have. An entry with neither a record nor a flat index
    // is a stub.
    static constexpr std::size_t kNoFlat = static_cast<std::size_t>(-1);
    std::uint32_t id = 0;
    const document::MemberResult* record = nullptr;
    std::size_t flat = kNoFlat;
};

// The members of a set in the order they are written: the records (those
// of the map, then those of the flat end forces) merged with the stubs by
// id, a stub first where both name one id.
std::vector<MemberEntry> member_entries(const Results& v) {
    // The map and the flat arrays are read one after the other, not merged. The ids therefore come
    // out ascending only if one of the two is empty or all map ids lie below the flat ones.
    const std::map<std::uint32_t, document::MemberResult>& records = v.member_results;
    const document::MemberEndForceArrays& flat = v.member_end_forces;
    const std::span<const std::uint32_t> stubs = v.member_stubs;
    std::vector<MemberEntry> entries;
    entries.reserve(records.size() + flat.ids.size() + stubs.size());
    auto record = records.begin();
    std::size_t k = 0;  // the next member of the flat arrays
    auto stub = stubs.begin();
    const auto next_record = [&]() -> std::optional<MemberEntry> {
        if (record != records.end()) return MemberEntry{record->first, &record->second};
        if (k < flat.ids.size()) return MemberEntry{flat.ids[k], nullptr, k};
        return std::nullopt;
    };
    // `next_record` only looks; the branches below do the advancing. With records 2 and 5 and
    // stubs 3 and 5 the order is record 2, stub 3, stub 5, record 5.
    for (std::optional<MemberEntry> next = next_record(); next || stub != stubs.end(); next = next_record()) {
        // The end of the stubs is tested first, so `*stub` is never read there. In that case the
        // loop condition ensures that `next` holds a record.
        if (stub == stubs.end() || (next && next->id < *stub)) {
            entries.push_back(*next);
            if (next->record != nullptr) ++record;
            else ++k;
        } else {
            entries.push_back(MemberEntry{*stub});
            ++stub;
        }
    }
    return entries;
}

// `{"id":record,...}` of the records (those of the map, or those of the
// flat end forces, made on the stack) and the stubs. Every stub is the text
// of the empty record, formatted once.
void write_member_results(Sink& s, const Results& v) {
    const document::MemberEndForceArrays& flat = v.member_end_forces;
    const std::vector<MemberEntry> entries = member_entries(v);
    // Taken from the record writer rather than spelled out here, so that stubs follow any change
    // to the fields of MemberResult.
    const std::string empty = write_text(document::MemberResult{});
    s.put('{');
    // The chunks may run on several threads, so the function only reads what it captures and
    // writes to the sink it is handed, not to `s`.
    write_entries(s, entries.size(), [&](Sink& out, std::size_t k) {
        const MemberEntry& entry = entries[k];
        write_id_key(out, entry.id);
        if (entry.record != nullptr) write_value(out, *entry.record);
        else if (entry.flat != MemberEntry::kNoFlat) write_value(out, document::member_record_at(flat, entry.flat));
        else out.raw(empty);
    });
    s.put('}');
}

}  // namespace

void Codec<Results>::write(Sink& s, const Results& v) {
    s.put('{');
    bool first = true;
    // Expands to one call per field, in table order. The choice of writer is made at compile time
    // for each index.
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        (
            [&] {
                if constexpr (I == kDisplacementsField || I == kReactionsField || I == kMemberResultsField ||
                              I == kPlateResultsField) {
                    // `first` runs through both branches, so the commas come out right wherever a
                    // large block stands among the plain fields.
                    if (!first) s.put(',');
                    first = false;
                    s.key(std::get<I>(RecordDef<Results>::fields).key);
                    if constexpr (I == kDisplacementsField) write_displacements(s, v);
                    else if constexpr (I == kReactionsField) write_reactions(s, v);
                    else if constexpr (I == kMemberResultsField) write_member_results(s, v);
                    else write_id_map(s, v.plate_results);
                } else {
                    detail::write_field<Results, I>(s, v, first);
                }
            }(),
            ...);
    }(std::make_index_sequence<detail::field_count<Results>()>());
    s.put('}');
    s.maybe_flush();
}

}  // namespace zelk::json
