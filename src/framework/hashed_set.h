// Hashed sets: members identified by a hash code.
//
// Hash codes are int64_t: hash_string yields the full CRC-32 of a text (0 to 4294967295), the
// same number the mainstream framework computes on 64-bit machines, so no two texts with
// different checksums share a code. A hash function written as returning `int` converts to
// HashFunc unchanged.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "framework/data.h"

namespace vantora::framework {

struct Resource;
struct Schema;

using HashFunc = std::function<int64_t(const Data&)>;

class HashedSet {
 public:
  // A null `hash` means hash_value (members hashed by their text form).
  explicit HashedSet(HashFunc hash);

  // Adds a member; when a member with the same code is present, that one is kept.
  void add(const Data& item);
  void remove(const Data& item);
  bool contains(const Data& item) const;
  int len() const { return static_cast<int>(items_.size()); }
  // Members in hash order (ascending code).
  std::vector<Data> list() const;
  // The members of this set that are not in `other`, as a new set with the same hash.
  std::shared_ptr<HashedSet> difference(const HashedSet& other) const;
  const HashFunc& hash_func() const { return hash_; }
  int64_t hash(const Data& item) const { return hash_(item); }
  // The member with that code, or nullptr.
  const Data* find(int64_t code) const;
  // Same members: equal codes under this set's hash, and the members deeply equal.
  bool equal(const HashedSet& other) const;

 private:
  HashFunc hash_;
  std::map<int64_t, Data> items_;
};

// The hash of a text: CRC-32 (IEEE) of its bytes, as a non-negative number. A Data that is not a
// string hashes as the empty text.
int64_t hash_string(const Data& text);

// The default hash of a scalar member: hash_string of its text form (strings as themselves,
// integers and floats in decimal, bools as "true"/"false").
int64_t hash_value(const Data& item);

// The hash of a block in a set of blocks: only the attributes a user can set (required or
// optional) take part, computed-only ones do not. The attribute values are serialized in name
// order (absent values as the zero value of their type, nested lists, maps, sets and blocks
// included) and the text hashed with hash_string.
HashFunc hash_block(std::shared_ptr<const Resource> block);

// The member hash of a set attribute: its own `hash`, else hash_block of a block element, else
// hash_value.
HashFunc member_hash(const Schema& schema);

// The stable text hash_block hashes (exposed for tests and diagnostics).
std::string serialize_block(const Resource& block, const Data& value);

}  // namespace vantora::framework
