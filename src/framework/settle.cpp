/*
 * Rewrites a value into the spelling of a reference value wherever the schema holds the two to be
 * the same, and keeps the bookkeeping for this as members of a JSON object in the private data.
 * settle_object hands each top-level attribute to settle, which descends into lists, sets, maps
 * and blocks. settle and same_value reach each other: matching the blocks of a set needs
 * comparison, and comparing collections needs settling. The functions over private data read
 * through private_member and write through private_with_member, so each changes its own member and
 * carries the others over. No state is held between calls.
 */
#include "framework/settle.h"

#include <vector>

#include <nlohmann/json.hpp>

#include "framework/convert.h"
#include "framework/resource_data_impl.h"

namespace vantora::framework::detail {

namespace {

bool eq(const Schema& s, const std::string& a, const std::string& b) {
  return a == b || (s.equal && s.equal(a, b));
}

// A null `names` means that no names are known, so nothing matches through them.
bool named(const Schema& s, const std::set<std::string>* names, const std::string& text) {
  if (names)
    for (const auto& n : *names)
      if (eq(s, n, text)) return true;
  return false;
}

// `names_a` and `names_b`: the names of the objects a and b name (each holds its own value).
bool same_text(const Schema& s, const std::string& a, const std::string& b,
               const std::set<std::string>* names_a, const std::set<std::string>* names_b) {
  // Each side's names are tried against the other side's value, never against the other's names.
  // With a = "web", names_a = {"web", "id-7"} and b = "id-7", the texts match through names_a.
  return eq(s, a, b) || named(s, names_a, b) || named(s, names_b, a);
}

bool is_text(const Value& v) {
  return v.is_known() && v.type().kind() == TypeKind::String;
}

// False for attributes that are computed and not optional. same_block skips these, so a block that
// differs from its reference in them alone still matches; optional and computed together still
// counts as an argument.
bool argument(const Schema& s) {
  return !(s.computed && !s.optional);
}

// Blocks of a set that stand for the same block: every argument is the same value.
bool same_block(const Resource& blk, const Value& a, const Value& b) {
  // An unknown block could turn out to be anything, so it is never matched.
  if (!a.is_known() || !b.is_known()) return false;
  for (const auto& [name, s] : blk.schema) {
    if (!argument(s)) continue;
    const Value x = attr_of(a, name, Type::Dynamic());
    const Value y = attr_of(b, name, Type::Dynamic());
    if (!same_value(s, x, y, nullptr)) return false;
  }
  return true;
}

Value settle_block(const Resource& blk, const Value& v, const Value& ref) {
  if (!v.is_known() || !ref.is_known() || v.type().kind() != TypeKind::Object) return v;
  Value::Map attrs = v.attributes();
  for (auto& [name, av] : attrs) {
    auto sit = blk.schema.find(name);
    if (sit == blk.schema.end()) continue;
    // Names belong to top-level attributes, so none are passed down into a block.
    av = settle(sit->second, av, attr_of(ref, name, av.type()), nullptr, nullptr);
  }
  return Value::object(v.type(), std::move(attrs));
}

}  // namespace

// The pointer refers into `names`, so it is valid only while that map and its entry exist. Null
// stands for both no map and no entry.
const std::set<std::string>* names_of(const Names* names, const std::string& attr) {
  if (!names) return nullptr;
  auto it = names->find(attr);
  return it == names->end() ? nullptr : &it->second;
}

Value settle(const Schema& s, const Value& v, const Value& ref,
             const std::set<std::string>* names_v, const std::set<std::string>* names_ref) {
  if (!v.is_known() || !ref.is_known()) return v;
  const TypeKind k = v.type().kind();
  if (s.type == TypeString) {
    if (!is_text(v) || !is_text(ref) || v.as_string() == ref.as_string()) return v;
    return same_text(s, v.as_string(), ref.as_string(), names_v, names_ref) ? ref : v;
  }
  const bool listy = k == TypeKind::List || k == TypeKind::Set;
  // The schema's type, not the kind of the value, decides below between matching by position and
  // matching as a set; `v` and `ref` may each be a list or a set here.
  if ((s.type == TypeList || s.type == TypeSet) && listy && ref.type().is_collection() &&
      ref.type().kind() != TypeKind::Map) {
    const Resource* blk = block_of(s);
    const Schema& es = element_schema(s);
    if (!blk && !es.equal) return v;
    Value::List items = v.elements();
    const Value::List& refs = ref.elements();
    if (s.type == TypeList) {
      // Items past the end of the shorter list have no counterpart and stay as they are.
      for (size_t i = 0; i < items.size() && i < refs.size(); ++i)
        items[i] = blk ? settle_block(*blk, items[i], refs[i])
                       : settle(es, items[i], refs[i], nullptr, nullptr);
      return Value::list(v.type().element(), std::move(items));
    }
    // Sets: an element identical to one of the reference's stays; each other one takes the
    // spelling of the first reference element not yet taken that holds the same value.
    std::vector<bool> taken(refs.size(), false), done(items.size(), false);
    // Identical pairs are claimed before looser ones. With an `equal` that ignores case, items
    // "x", "X" and the reference "X": this pass pairs "X" with "X", so "x" later finds nothing
    // free and stays. In a single pass "x" would take "X" first and the set would hold "X" twice.
    for (size_t i = 0; i < items.size(); ++i)
      for (size_t j = 0; j < refs.size(); ++j)
        if (!taken[j] && items[i] == refs[j]) {
          taken[j] = done[i] = true;
          break;
        }
    for (size_t i = 0; i < items.size(); ++i) {
      if (done[i]) continue;
      for (size_t j = 0; j < refs.size(); ++j) {
        if (taken[j]) continue;
        const bool same =
            blk ? same_block(*blk, items[i], refs[j])
                : is_text(items[i]) && is_text(refs[j]) &&
                      same_text(es, items[i].as_string(), refs[j].as_string(), nullptr, nullptr);
        if (!same) continue;
        taken[j] = true;
        // A matched block is settled attribute by attribute rather than replaced, so it keeps its
        // own computed values where they differ from the reference's.
        items[i] = blk ? settle_block(*blk, items[i], refs[j]) : refs[j];
        break;
      }
    }
    return Value::set(v.type().element(), std::move(items));
  }
  if (s.type == TypeMap && (k == TypeKind::Map || k == TypeKind::Object) &&
      (ref.type().kind() == TypeKind::Map || ref.type().kind() == TypeKind::Object)) {
    const Schema& es = element_schema(s);
    if (!es.equal || k != TypeKind::Map) return v;
    Value::Map entries = v.attributes();
    for (auto& [key, e] : entries) {
      // Keys are matched exactly and only values are respelled; a key found only in `ref` is not
      // added.
      auto it = ref.attributes().find(key);
      if (it != ref.attributes().end()) e = settle(es, e, it->second, nullptr, nullptr);
    }
    return Value::map(v.type().element(), std::move(entries));
  }
  return v;
}

Value settle_object(const Resource& r, const Value& v, const Value& ref, const Names* names_v,
                    const Names* names_ref) {
  if (!v.is_known() || !ref.is_known() || v.type().kind() != TypeKind::Object ||
      ref.type().kind() != TypeKind::Object)
    return v;
  Value::Map attrs = v.attributes();
  for (auto& [name, av] : attrs) {
    auto sit = r.schema.find(name);
    if (sit == r.schema.end()) continue;
    av = settle(sit->second, av, attr_of(ref, name, av.type()), names_of(names_v, name),
                names_of(names_ref, name));
  }
  return Value::object(v.type(), std::move(attrs));
}

// For collections, `b` is settled towards `a` and then compared: with an `equal` that ignores
// case, a = ["A", "B"] and b = ["a", "b"] turn b into ["A", "B"]. The recursion ends because
// same_block goes one level deeper into the schema each time. `names_a` matters for text
// attributes only.
bool same_value(const Schema& s, const Value& a, const Value& b,
                const std::set<std::string>* names_a) {
  if (legacy_equal(a, b, s)) return true;
  if (a.contains_unknown() || b.contains_unknown()) return false;
  if (s.type == TypeString) {
    if (!is_text(a) || !is_text(b)) return false;
    return same_text(s, a.as_string(), b.as_string(), names_a, nullptr);
  }
  // b in a's spelling wherever they agree.
  return legacy_equal(a, settle(s, b, a, nullptr, nullptr), s);
}

namespace {

// A member of the private data when it is a JSON object (null otherwise).
nlohmann::json private_member(const std::string& bytes, const char* key) {
  // Private data may be text of another kind, so anything not starting with a brace is treated as
  // having no members. The parse below has exceptions turned off; malformed input yields a
  // discarded value, which is not an object.
  if (bytes.empty() || bytes.front() != '{') return nullptr;
  auto j = nlohmann::json::parse(bytes, nullptr, false);
  if (!j.is_object()) return nullptr;
  auto it = j.find(key);
  return it == j.end() ? nlohmann::json() : *it;
}

// The private data with a member replaced (removed when `value` is null). Private data of
// another kind is kept when nothing is to be written.
std::string private_with_member(const std::string& prior, const char* key, nlohmann::json value) {
  nlohmann::json j = nlohmann::json::object();
  if (!prior.empty() && prior.front() == '{') {
    auto p = nlohmann::json::parse(prior, nullptr, false);
    if (p.is_object()) j = std::move(p);
  } else if (!prior.empty() && value.is_null()) {
    // Text that is no JSON object survives a removal, but a real value replaces it with a new
    // object.
    return prior;
  }
  j.erase(key);
  if (!value.is_null()) j[key] = std::move(value);
  // An object left without members becomes an empty string, so removing "imported" from
  // {"imported":true} yields no bytes rather than {}.
  return j.empty() ? std::string() : j.dump();
}

}  // namespace

Names names_from_private(const std::string& bytes) {
  Names out;
  const nlohmann::json n = private_member(bytes, "names");
  if (!n.is_object()) return out;
  for (const auto& [attr, list] : n.items()) {
    // An attribute gets an entry only once a string is found, so an empty or malformed list leaves
    // no trace in the result.
    if (!list.is_array()) continue;
    for (const auto& e : list)
      if (e.is_string()) out[attr].insert(e.get<std::string>());
  }
  return out;
}

std::string private_with_names(const std::string& prior, const Names& names) {
  // Stays null when there are no names, which makes private_with_member remove the member. The
  // sets are ordered, so equal names are written as equal bytes.
  nlohmann::json n;
  for (const auto& [attr, set] : names) n[attr] = std::vector<std::string>(set.begin(), set.end());
  return private_with_member(prior, "names", std::move(n));
}

std::set<std::string> unread_from_private(const std::string& bytes) {
  std::set<std::string> out;
  const nlohmann::json u = private_member(bytes, "not_read");
  if (u.is_array())
    for (const auto& e : u)
      if (e.is_string()) out.insert(e.get<std::string>());
  return out;
}

std::string private_with_unread(const std::string& prior, const std::set<std::string>& unread) {
  nlohmann::json u;
  // Without the check an empty set would become an empty array, which is not null and would be
  // stored instead of removing the member.
  if (!unread.empty()) u = std::vector<std::string>(unread.begin(), unread.end());
  return private_with_member(prior, "not_read", std::move(u));
}

std::string private_marked_imported(const std::string& prior) {
  return private_with_member(prior, "imported", true);
}

bool imported_from_private(const std::string& bytes) {
  // Any boolean counts as the mark, so it is cleared by removing the member, not by writing false.
  return private_member(bytes, "imported").is_boolean();
}

// The mark is removed before the early return, so even a null state uses it up; a caller that
// needs imported_from_private must ask first. `private_data` must not be null.
Value leave_out_twins(const Resource& r, const Value& state, std::string* private_data) {
  *private_data = private_with_member(*private_data, "imported", nullptr);
  if (!state.is_known() || state.is_null() || state.type().kind() != TypeKind::Object) return state;
  Value::Map attrs = state.attributes();
  nlohmann::json left = nlohmann::json::object();
  // Values are nulled in `attrs` while the loop runs, and later checks see that. If two attributes
  // name each other as twin and both hold values, the first one reached is nulled; the second then
  // finds its twin null and stays, so one of the pair survives.
  for (const auto& [name, s] : r.schema) {
    if (s.twin.empty()) continue;
    auto it = attrs.find(name);
    auto other = attrs.find(s.twin);
    if (it == attrs.end() || other == attrs.end() || it->second.is_null()) continue;
    if (other->second.is_null() || !other->second.is_known()) continue;
    if (legacy_equal(other->second, Value::null(other->second.type()), r.schema.at(s.twin)))
      continue;  // the other one says nothing: this one stays
    // Stored as encoded text within the JSON object; left_out_from_private expects a string here
    // and decodes it with the type its caller gives.
    left[name] = encode_json(it->second, it->second.type());
    it->second = Value::null(it->second.type());
  }
  if (!left.empty()) *private_data = private_with_member(*private_data, "left_out", left);
  return Value::object(state.type(), std::move(attrs));
}

std::string private_without_left_out(const std::string& prior) {
  return private_with_member(prior, "left_out", nullptr);
}

Value left_out_from_private(const std::string& bytes, const std::string& attr, const Type& type) {
  const nlohmann::json left = private_member(bytes, "left_out");
  if (!left.is_object()) return Value::null(type);
  auto it = left.find(attr);
  if (it == left.end() || !it->is_string()) return Value::null(type);
  // A decoding failure gives the same typed null as a missing entry, so callers cannot tell the
  // two apart.
  Result<Value> v = decode_json(it->get<std::string>(), type);
  return v ? *v : Value::null(type);
}

Names names_for_state(const Resource& r, const Value& state, const Names& aliases) {
  Names out;
  for (const auto& [attr, set] : aliases) {
    auto sit = r.schema.find(attr);
    if (sit == r.schema.end() || set.empty()) continue;
    const Value v = attr_of(state, attr, Type::String());
    if (!is_text(v)) continue;
    // The state's value must be one of the names (in any spelling the attribute allows).
    bool holds = false;
    // With the names {"web", "id-7"}, a state of "id-7" keeps both, while "db" drops the entry.
    // Names kept for a value they don't describe would let a later settle treat unrelated texts as
    // the same.
    for (const auto& n : set) holds = holds || eq(sit->second, n, v.as_string());
    if (holds) out[attr] = set;
  }
  return out;
}

}  // namespace vantora::framework::detail
