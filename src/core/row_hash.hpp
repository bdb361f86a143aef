// The hash of a row's key for the join's index: the tool's own, seeded with a secret
// that natjoin draws at random (system/random_key.hpp) so that nobody can pick key
// values that collide in advance, and the RowHasher policy through which a test or a benchmark puts
// another in its place. Implemented in core/row_hash.cpp; tested in
// tests/core/hostile_keys_test.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/run_control.hpp"
#include "core/table.hpp"

namespace natjoin {

// The columns of a key, in the order of the shared columns.
using KeyColumns = std::vector<const Table::Column*>;

// Gives each row of a table one hash of its key. Rows whose keys have the same texts
// must get the same hash; anything else only changes how fast a join is, never its rows.
class RowHasher {
public:
    // One hash per row of `table` from row `first` on, `count` rows, of the texts of
    // `key`'s cells in that row.
    virtual std::vector<std::uint64_t> hash_rows(const Table& table, const KeyColumns& key,
                                                 std::size_t first, std::size_t count) const = 0;

protected:
    ~RowHasher() = default;
};

// The tool's hash of each row's key, seeded with the key that fix_join_hash_key set;
// `control` is ticked as the texts are read.
std::vector<std::uint64_t> seeded_row_hashes(const Table& table, const KeyColumns& key,
                                             std::size_t first, std::size_t count,
                                             RunControl* control = nullptr);

// `hasher`'s hashes of `count` rows from row `first` on, asked for a piece of rows at
// a time so that `control` is ticked as often as the tool's hash ticks it.
std::vector<std::uint64_t> hashes_by_pieces(const RowHasher& hasher, const Table& table,
                                            const KeyColumns& key, std::size_t first,
                                            std::size_t count, RunControl* control);

// `hasher`'s hashes of `count` rows from row `first` on, or the tool's when `hasher` is null.
inline std::vector<std::uint64_t> row_hashes(const Table& table, const KeyColumns& key,
                                             const RowHasher* hasher, std::size_t first,
                                             std::size_t count, RunControl* control) {
    if (!hasher) return seeded_row_hashes(table, key, first, count, control);
    return hashes_by_pieces(*hasher, table, key, first, count, control);
}
// The same for every row.
inline std::vector<std::uint64_t> row_hashes(const Table& table, const KeyColumns& key,
                                             const RowHasher* hasher, RunControl* control) {
    return row_hashes(table, key, hasher, 0, table.row_count(), control);
}

// Every later join hashes with `key`: natjoin's main sets one drawn at random; a test,
// a sweep or a fuzz run sets a fixed one, so that a run that fails replays exactly.
// No result depends on it.
void fix_join_hash_key(std::uint64_t key);

}  // namespace natjoin
