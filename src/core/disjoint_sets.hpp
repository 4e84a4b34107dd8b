// Keys joined into sets (union-find), each set named by its smallest key.
#pragma once

#include <algorithm>
#include <unordered_map>
#include <utility>

namespace zelk {

template <class Key>
class DisjointSets {
public:
    // Whether `key` was ever joined to another (or to itself).
    bool contains(Key key) const { return parent_.contains(key); }

    // The smallest key of the set of `key`; `key` itself where it was never
    // joined.
    Key root(Key key) {
        if (!parent_.contains(key)) return key;
        Key r = key;
        while (parent_.at(r) != r) r = parent_.at(r);
        while (parent_.at(key) != r) key = std::exchange(parent_.at(key), r);
        return r;
    }

    void join(Key a, Key b) {
        parent_.try_emplace(a, a);
        parent_.try_emplace(b, b);
        const Key ra = root(a);
        const Key rb = root(b);
        if (ra != rb) parent_[std::max(ra, rb)] = std::min(ra, rb);
    }

private:
    std::unordered_map<Key, Key> parent_;
};

}  // namespace zelk
