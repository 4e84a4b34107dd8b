// The keys that reading skips, noted with where they stood and the key that
// was probably meant.
//
// The format reads over a key that its record does not define (stored
// documents and hosts add keys of their own), so a mistyped or misplaced key
// would leave a default in place without a word. A reader that is handed a
// `SkippedKeys` notes every such key instead: the path of the record it
// stood in ("settings.unit_settings", "model.nodes[3]",
// "results.loadcases[\"Dead\"]") and, where one is near, the key meant:
//   - a key of the same record spelt alike: the same letters but for case,
//     underscores and hyphens (`length_unit` for `lengthUnit`, `Rz` for
//     `RZ`), else within a small edit distance (`nodal_suport`);
//   - the same key in a record the record holds (`element_shape` on a
//     surface, meant inside its `mesh`);
//   - the same key in a record around it (`modal` under `options`, meant in
//     `analysis`).
// Keys skipped at places of one kind (the same key in every node) are one
// entry with the first place and a count; past `kMaxSkippedKeyEntries`
// entries only the number of further keys is kept.
//
// The reader keeps the path as it goes: each record field, list element and
// map entry that it reads is one segment (record.hpp, maps.hpp). Without a
// `SkippedKeys` (the default) nothing is kept and every hook is one test.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace zelk::json {

// The keys of a record table, for suggestions. `holds[k]` gives the keys of
// the record that field k holds (one record, optional or not; not a list or
// a map), or null.
struct RecordKeys {
    std::string_view name;
    std::vector<std::string_view> keys;
    std::vector<const RecordKeys& (*)()> holds;
};

inline constexpr std::size_t kMaxSkippedKeyEntries = 100;

// One skipped key, or the same key at places of one kind.
struct SkippedKey {
    std::string path;        // where it stood (the first place); "" at the document's top level
    std::string key;         // as written, cut as messages cut user text
    std::string suggestion;  // the whole path of the key probably meant, or empty
    std::string meant;       // that key alone ("lengthUnit")
    std::string meant_where; // where it is, for the message: "", " inside `mesh`", " in analysis"
    std::size_t count = 1;   // places of this kind that held it
};

// "Skipped unknown key `length_unit` in settings.unit_settings: did you mean
// `lengthUnit`?", with the number of further places when there are any.
std::string skipped_key_message(const SkippedKey& entry);

class SkippedKeys {
public:
    // The path as the reader goes. `owner` is the record that holds the
    // field; the key lives as long as the record table.
    void enter_field(std::string_view key, const RecordKeys* owner);
    void enter_index(std::size_t index);
    void enter_map_key(std::string_view key);  // copied
    void enter_map_id(std::uint64_t id);
    void leave() { --depth_; }

    // A key of `record` (null: a record without a table, the keys beside
    // the tag of a variant without fields) that was read over.
    void skipped(std::string_view key, const RecordKeys* record);

    const std::vector<SkippedKey>& entries() const { return entries_; }
    // Keys skipped past the last entry kept.
    std::size_t more() const { return more_; }

    // The current path as written in an entry.
    std::string path() const { return path_of(depth_, false); }

private:
    enum class Kind : std::uint8_t { Field, Index, MapKey };
    struct Segment {
        Kind kind = Kind::Field;
        std::string_view key;  // a field's key
        std::string text;      // a map key
        std::size_t index = 0;
        const RecordKeys* owner = nullptr;
    };
    Segment& push(Kind kind);
    // The path of the first `depth` segments; with `pattern`, list indices
    // and map keys left blank, so that places of one kind give one text.
    std::string path_of(std::size_t depth, bool pattern) const;
    void suggest(std::string_view key, const RecordKeys* record, SkippedKey& out) const;

    std::vector<Segment> segments_;  // kept when left: their strings are reused
    std::size_t depth_ = 0;
    std::vector<SkippedKey> entries_;
    std::unordered_map<std::string, std::size_t> entry_of_;  // pattern and key to entry
    std::size_t more_ = 0;
};

// The key as compared for spelling: lower case, without underscores,
// hyphens and blanks.
std::string folded_key(std::string_view key);

// The edit distance (insertions, deletions, substitutions and swaps of
// neighbours) between two texts, counted up to `limit` + 1.
std::size_t edit_distance(std::string_view a, std::string_view b, std::size_t limit);

}  // namespace zelk::json
