// Hashed sets: members identified by a hash code.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "framework/data.h"

namespace vantora::framework {

using HashFunc = std::function<int(const Data&)>;

class HashedSet {
 public:
  explicit HashedSet(HashFunc hash);

  void add(const Data& item);
  void remove(const Data& item);
  bool contains(const Data& item) const;
  int len() const { return static_cast<int>(items_.size()); }
  // Members in hash order.
  std::vector<Data> list() const;
  // The members of this set that are not in `other`, as a new set with the same hash.
  std::shared_ptr<HashedSet> difference(const HashedSet& other) const;
  const HashFunc& hash_func() const { return hash_; }
  int hash(const Data& item) const { return hash_(item); }

 private:
  HashFunc hash_;
  std::map<int, Data> items_;
};

// The hash of a text: CRC-32 (IEEE) of its bytes, made non-negative.
int hash_string(const Data& text);

}  // namespace vantora::framework
