/*
 * Keeps the reader's current position as a stack of segments and turns each key that is read over
 * into an entry with its path and, where one is found, the key probably meant. The `enter_` calls
 * push a segment and `leave` pops it, so they must pair up. `skipped` has to be called while the
 * segments around the record are still on the stack, because both the path and the search of
 * surrounding records read them. The search for a suggestion runs only when an entry is created;
 * repeats at places of one kind just raise its count.
 */
#include "json/skipped_keys.hpp"

#include <algorithm>
#include <numeric>

#include "core/numfmt.hpp"
#include "json/reader.hpp"

namespace zelk::json {

namespace {

// Longer keys are nobody's typo of a key of the format; comparing them would
// only cost time.
constexpr std::size_t kMaxSuggestedKeyBytes = 64;
// Edits allowed between a key and the one it may stand for, by the length
// of the folded key: short keys must match but for case and underscores
// (`X` is no typo of `Y`).
constexpr std::size_t kExactOnlyUpTo = 3;
constexpr std::size_t kOneEditUpTo = 7;
constexpr std::size_t kMaxEdits = 2;

// Takes the folded length: 3 allows no edits, 7 allows one, 8 allows two.
std::size_t edits_allowed(std::size_t folded_length) {
    if (folded_length <= kExactOnlyUpTo) return 0;
    return folded_length <= kOneEditUpTo ? 1 : kMaxEdits;
}

std::string joined(std::string path, std::string_view key) {
    if (!path.empty()) path += '.';
    path += key;
    return path;
}

}  // namespace

// Only ASCII letters are lowered and other bytes pass through unchanged, so the result does not
// depend on the locale. A key made of separators alone folds to an empty text, which `suggest`
// turns away.
std::string folded_key(std::string_view key) {
    std::string out;
    out.reserve(key.size());
    for (const char c : key) {
        if (c == '_' || c == '-' || c == ' ') continue;
        out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    return out;
}

std::size_t edit_distance(std::string_view a, std::string_view b, std::size_t limit) {
    const std::size_t n = a.size();
    const std::size_t m = b.size();
    // The lengths differ by at least as many insertions or deletions, so the table can be spared.
    // The larger is on the left of the subtraction because the sizes are unsigned.
    if ((n > m ? n - m : m - n) > limit) return limit + 1;
    // Three rows of the optimal-string-alignment table.
    std::vector<std::size_t> before(m + 1), previous(m + 1), current(m + 1);
    // Row 0: making the first j characters of `b` out of nothing takes j insertions.
    std::iota(previous.begin(), previous.end(), std::size_t{0});
    for (std::size_t i = 1; i <= n; ++i) {
        current[0] = i;
        std::size_t row_best = current[0];
        for (std::size_t j = 1; j <= m; ++j) {
            const std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
            std::size_t d = std::min({previous[j] + 1, current[j - 1] + 1, previous[j - 1] + cost});
            // A swap of neighbours continues from two rows and two columns back. For "ab" against
            // "ba" this gives before[0] + 1 = 1, where substitutions alone would give 2.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) d = std::min(d, before[j - 2] + 1);
            current[j] = d;
            row_best = std::min(row_best, d);
        }
        // Later rows cannot come back under the limit. A swap does skip this row, but the cell it
        // starts from is at most one edit below this row's minimum, and the swap costs that edit.
        if (row_best > limit) return limit + 1;
        // After both swaps `before` and `previous` hold the last two rows, and `current` holds the
        // oldest one, to be overwritten. The finished row is therefore in `previous` when the loop
        // ends.
        std::swap(before, previous);
        std::swap(previous, current);
    }
    return std::min(previous[m], limit + 1);
}

// A reused segment still carries the values of its former use, so each `enter_` method must set
// `owner` and the field that its kind reads. The reference holds only until the next push, which
// may move the segments.
SkippedKeys::Segment& SkippedKeys::push(Kind kind) {
    if (depth_ == segments_.size()) segments_.emplace_back();
    Segment& s = segments_[depth_++];
    s.kind = kind;
    return s;
}

void SkippedKeys::enter_field(std::string_view key, const RecordKeys* owner) {
    Segment& s = push(Kind::Field);
    s.key = key;
    s.owner = owner;
}

void SkippedKeys::enter_index(std::size_t index) {
    Segment& s = push(Kind::Index);
    s.index = index;
    s.owner = nullptr;
}

void SkippedKeys::enter_map_key(std::string_view key) {
    Segment& s = push(Kind::MapKey);
    s.text.assign(quoted_part(key));
    s.owner = nullptr;
}

// The id is kept as decimal text, so id 7 appears in a path as ["7"], like a string key.
void SkippedKeys::enter_map_id(std::uint64_t id) {
    Segment& s = push(Kind::MapKey);
    s.text.clear();
    append_u64(s.text, id);
    s.owner = nullptr;
}

// A dot goes only before a field that follows something; brackets attach directly. The fields
// `model` and `nodes` with index 3 give model.nodes[3], or model.nodes[] as a pattern.
std::string SkippedKeys::path_of(std::size_t depth, bool pattern) const {
    std::string out;
    for (std::size_t k = 0; k < depth; ++k) {
        const Segment& s = segments_[k];
        switch (s.kind) {
            case Kind::Field:
                if (!out.empty()) out += '.';
                out += s.key;
                break;
            case Kind::Index:
                out += '[';
                if (!pattern) append_u64(out, s.index);
                out += ']';
                break;
            case Kind::MapKey:
                out += '[';
                if (!pattern) {
                    out += '"';
                    for (const char c : s.text) {
                        if (c == '"' || c == '\\') out += '\\';
                        out += c;
                    }
                    out += '"';
                }
                out += ']';
                break;
        }
    }
    return out;
}

// The searches run from the most to the least certain match and the first hit ends them. Without a
// hit the suggestion fields of `out` stay empty. `out.path` must already be set, since suggestions
// are built on it.
void SkippedKeys::suggest(std::string_view key, const RecordKeys* record, SkippedKey& out) const {
    if (key.size() > kMaxSuggestedKeyBytes) return;
    const std::string folded = folded_key(key);
    if (folded.empty()) return;
    const auto take = [&](std::string path, std::string_view meant, std::string where) {
        out.suggestion = joined(std::move(path), meant);
        out.meant.assign(meant);
        out.meant_where = std::move(where);
    };
    const auto same = [&](std::string_view candidate) { return folded_key(candidate) == folded; };

    // The same record, spelt otherwise.
    if (record != nullptr)
        for (const std::string_view k : record->keys)
            if (same(k)) return take(out.path, k, {});
    // A record this one holds.
    if (record != nullptr)
        for (std::size_t j = 0; j < record->keys.size(); ++j) {
            // The search goes one level down: the `holds` of the held record are not followed.
            if (record->holds[j] == nullptr) continue;
            for (const std::string_view k : record->holds[j]().keys)
                if (same(k)) {
                    std::string where = " inside `";
                    where += record->keys[j];
                    where += '`';
                    return take(joined(out.path, record->keys[j]), k, std::move(where));
                }
        }
    // A record around it, the nearest first.
    for (std::size_t i = depth_; i-- > 0;) {
        const Segment& s = segments_[i];
        // Index and map segments have no owner. A field's owner is the record containing it, so
        // its place is the path before that field: for settings.unit_settings, segment 1 leads to
        // `settings` and segment 0 to the top level.
        if (s.kind != Kind::Field || s.owner == nullptr) continue;
        for (const std::string_view k : s.owner->keys)
            if (same(k)) {
                std::string place = path_of(i, false);
                std::string where = place.empty() ? std::string(" at the top level") : " in " + place;
                return take(std::move(place), k, std::move(where));
            }
    }
    // The same record, within a few edits.
    if (record == nullptr) return;
    const std::size_t allowed = edits_allowed(folded.size());
    if (allowed == 0) return;
    // `edit_distance` returns `allowed` + 1 for anything too far, so starting there rejects such
    // keys. On a tie the earlier key of the record wins.
    std::size_t best = allowed + 1;
    std::string_view best_key;
    for (const std::string_view k : record->keys) {
        const std::size_t d = edit_distance(folded, folded_key(k), allowed);
        if (d < best) {
            best = d;
            best_key = k;
        }
    }
    if (best <= allowed) take(out.path, best_key, {});
}

void SkippedKeys::skipped(std::string_view key, const RecordKeys* record) {
    std::string group = path_of(depth_, true);
    group += '\n';
    group += key;
    // Looked up before the limit is tested, so known entries go on counting when the list is full.
    if (const auto it = entry_of_.find(group); it != entry_of_.end()) {
        ++entries_[it->second].count;
        return;
    }
    if (entries_.size() >= kMaxSkippedKeyEntries) {
        // Keys turned away here are not remembered, so each repeat counts again.
        ++more_;
        return;
    }
    SkippedKey entry;
    entry.path = path();
    entry.key = quoted_text(key);
    suggest(key, record, entry);
    // The size before the push is the index the new entry will get.
    entry_of_.emplace(std::move(group), entries_.size());
    entries_.push_back(std::move(entry));
}

std::string skipped_key_message(const SkippedKey& entry) {
    std::string s = "Skipped unknown key `";
    s += entry.key;
    s += '`';
    s += entry.path.empty() ? std::string(" at the top level of the document") : " in " + entry.path;
    if (!entry.meant.empty()) {
        s += ": did you mean `";
        s += entry.meant;
        s += '`';
        s += entry.meant_where;
        s += '?';
    } else {
        s += '.';
    }
    // `count` includes the first place: 2 reads as "1 more place", 3 as "2 more places".
    if (entry.count > 1) {
        s += " The same key stands in ";
        append_u64(s, entry.count - 1);
        s += entry.count == 2 ? " more place like it." : " more places like it.";
    }
    return s;
}

}  // namespace zelk::json
