// Keeping the spelling of equal values (Schema::equal, ResourceData::also_known_as). Internal to
// the framework.
#pragma once

#include <map>
#include <set>
#include <string>

#include "framework/schema.h"
#include "framework/value.h"

namespace vantora::framework::detail {

// The names of the objects that top-level text attributes name: the value a callback set and the
// aliases it gave (also_known_as), by attribute.
using Names = std::map<std::string, std::set<std::string>>;

// `v` with the spelling of `ref` wherever the two hold the same value written differently: a text
// equal under the attribute's `equal` (or equal to one of the names of the other side's object,
// when given: `names_v` those of `v`'s, `names_ref` those of `ref`'s), the elements of lists (by
// position) and sets of texts, and the attributes of blocks (the block of a set matched with the
// reference's block whose arguments are all the same). Unknown or null values on either side are
// left as they are.
Value settle(const Schema& s, const Value& v, const Value& ref,
             const std::set<std::string>* names_v, const std::set<std::string>* names_ref);
// The same over the attributes of a resource object; names by attribute (either may be null).
Value settle_object(const Resource& r, const Value& v, const Value& ref, const Names* names_v,
                    const Names* names_ref);
const std::set<std::string>* names_of(const Names* names, const std::string& attr);

// True when `a` and `b` are one value of the attribute (legacy equality once `b` takes the
// spellings of `a`).
bool same_value(const Schema& s, const Value& a, const Value& b,
                const std::set<std::string>* names_of_a);

// The names kept with a state in its private data, and the private data that keeps them (the
// other members of a JSON object are kept; another private text is kept when there are no names).
Names names_from_private(const std::string& bytes);
std::string private_with_names(const std::string& prior, const Names& names);
// The arguments an import could not read (Schema::not_read), kept in the private data likewise.
std::set<std::string> unread_from_private(const std::string& bytes);
std::string private_with_unread(const std::string& prior, const std::set<std::string>& unread);

// Imports and twins (Schema::twin). An import marks its private data; the read that follows it
// answers each twin whose other argument holds a value as null, keeping the value it found in the
// private data (and removing the mark); any other read or apply forgets those values again.
std::string private_marked_imported(const std::string& prior);
bool imported_from_private(const std::string& bytes);
Value leave_out_twins(const Resource& r, const Value& state, std::string* private_data);
std::string private_without_left_out(const std::string& prior);
// What the import's read left out: the value of a twin, null when it left out none.
Value left_out_from_private(const std::string& bytes, const std::string& attr, const Type& type);

// The names a callback gave, with the value it set: what is kept with the state. Only those of
// attributes the callback named whose state holds one of the names.
Names names_for_state(const Resource& r, const Value& state, const Names& aliases);

}  // namespace vantora::framework::detail
