/*
 * Keeps the values a callback reads and writes, and at the end turns them into the state to store.
 * A key is split at its dots: the first segment picks the top-level attribute and its schema, the
 * rest are walked below it. Reads use the attribute's written value, else a conversion of the
 * source value that is kept in a cache; get_change and has_change compare prior with planned and
 * leave writes out. Everything lives in one Impl that copies of a handle share, so a write through
 * one copy shows in the others. build_state then merges id, writes, cached reads, untouched source
 * values and, in partial mode, the prior state.
 */
#include "framework/resource_data.h"

#include <cstdlib>
#include <vector>

#include "core/strprintf.h"
#include "framework/convert.h"
#include "framework/resource_data_impl.h"
#include "framework/schema_proto.h"

namespace vantora::framework {

using detail::block_of;
using detail::element_schema;
using detail::is_zero;
using detail::zero_data;

namespace {

// Also the answer for an operation name that is none of the four.
constexpr std::chrono::milliseconds kDefaultTimeout = std::chrono::minutes(20);

// The result has at least one segment, even for an empty key, so callers may use segs[0]
// unchecked. "rule.0.cidr" gives "rule", "0", "cidr". A map key that itself holds a dot is split
// as well, so no path reaches that entry.
std::vector<std::string> split_key(const std::string& key) {
  std::vector<std::string> out;
  size_t start = 0;
  while (true) {
    size_t dot = key.find('.', start);
    out.push_back(key.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  return out;
}

// Shows the segments in error messages the way Go prints a slice of strings: the key "rule.x"
// appears as []string{"rule", "x"}.
std::string go_string_slice(const std::vector<std::string>& parts) {
  std::string out = "[]string{";
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += ", ";
    out += go_quote(parts[i]);
  }
  return out + "}";
}

// Digits only, so a sign or a blank is no index. Nine digits at most: 999999999 fits 32 bits, so
// stoul cannot throw out_of_range.
std::optional<size_t> parse_index(const std::string& s) {
  if (s.empty() || s.size() > 9) return std::nullopt;
  for (char c : s)
    if (c < '0' || c > '9') return std::nullopt;
  return static_cast<size_t>(std::stoul(s));
}

// A set's members are addressed by hash, which may be negative. The limit of 18 characters, sign
// included, stays within 64 bits, so stoll cannot throw; a lone "-" is refused before it gets
// there.
std::optional<int64_t> parse_hash(const std::string& s) {
  if (s.empty() || s.size() > 18) return std::nullopt;
  size_t i = s[0] == '-' ? 1 : 0;
  if (i == s.size()) return std::nullopt;
  for (size_t j = i; j < s.size(); ++j)
    if (s[j] < '0' || s[j] > '9') return std::nullopt;
  return static_cast<int64_t>(std::stoll(s));
}

// Walks `segs[from..]` below a value of schema `s`. Returns the value found (the zero value of
// the schema where nothing is found) and whether it was found.
std::pair<Data, bool> navigate(Data cur, const Schema* s, const std::vector<std::string>& segs,
                               size_t from) {
  // Inside a block a segment is a member's name, looked up in `blk`; elsewhere `s` decides how the
  // segment is read. For "rule.0.cidr" the walk starts at "0" with the list's schema, steps into a
  // block (`blk` set, `s` null), and "cidr" then sets `s` again.
  const Resource* blk = nullptr;  // set when `cur` is a block
  bool found = true;
  for (size_t i = from; i < segs.size(); ++i) {
    const std::string& seg = segs[i];
    if (blk) {
      auto sit = blk->schema.find(seg);
      if (sit == blk->schema.end()) return {Data(), false};
      s = &sit->second;
      blk = nullptr;
      Data next;
      if (cur.is_map()) {
        auto it = cur.map()->find(seg);
        if (it != cur.map()->end()) next = it->second;
      }
      // A declared member the block does not hold reads as its zero value and leaves `found`
      // alone; only a missing list, set or map element clears it.
      cur = next.is_nil() ? zero_data(*s) : next;
      continue;
    }
    if (!s) return {Data(), false};
    const Resource* eblk = block_of(*s);
    // Steps into an element; a missing one (nil) continues as the zero value.
    auto descend = [&](Data next) {
      // Once cleared it stays so. With two rules, "rule.5.cidr" goes on through an empty block and
      // returns the zero value of `cidr`, reported as not found.
      if (next.is_nil()) found = false;
      if (eblk) {
        blk = eblk;
        s = nullptr;
        cur = next.is_nil() ? Data(DataMap{}) : next;
      } else {
        s = &element_schema(*s);
        cur = next.is_nil() ? zero_data(*s) : next;
      }
    };
    switch (s->type) {
      case TypeList: {
        // "#" asks for the count and ends the walk; a value that is no list counts as 0.
        if (seg == "#")
          return {Data(static_cast<int64_t>(cur.is_list() ? cur.list()->size() : 0)), found};
        auto idx = parse_index(seg);
        if (!idx) return {Data(), false};
        descend(cur.is_list() && *idx < cur.list()->size() ? (*cur.list())[*idx] : Data());
        break;
      }
      case TypeSet: {
        if (seg == "#")
          return {Data(static_cast<int64_t>(cur.is_set() ? cur.set()->len() : 0)), found};
        auto h = parse_hash(seg);
        if (!h) return {Data(), false};
        // The segment is the member's hash, not a position, so "rule.0" on a set looks for a
        // member whose hash is 0.
        const Data* m = cur.is_set() ? cur.set()->find(*h) : nullptr;
        descend(m ? *m : Data());
        break;
      }
      case TypeMap: {
        // The count comes before the lookup, so a map entry whose key is "%" or "#" cannot be read
        // by path.
        if (seg == "%" || seg == "#")
          return {Data(static_cast<int64_t>(cur.is_map() ? cur.map()->size() : 0)), found};
        Data next;
        if (cur.is_map()) {
          auto it = cur.map()->find(seg);
          if (it != cur.map()->end()) next = it->second;
        }
        descend(next);
        break;
      }
      default:
        // A scalar has nothing below it: the result is nil, not a zero value, since no schema says
        // what the zero would be.
        return {Data(), false};
    }
  }
  return {cur, found};
}

// Writes `value` at `segs[i..]` into `cur` (a copy made for this write), copying the
// containers on the way.
Error set_path(Data& cur, const Schema* s, const Resource* blk,
               const std::vector<std::string>& segs, size_t i, const Data& value,
               const std::string& key) {
  // Each level changes its own copy of the container and assigns `cur` only once everything below
  // has succeeded, so a failed write leaves `cur` as it was. Callers must pass an `i` within
  // `segs`; set starts at 1 with at least two segments.
  const std::string& seg = segs[i];
  const bool last = i + 1 == segs.size();
  if (blk) {
    auto sit = blk->schema.find(seg);
    if (sit == blk->schema.end()) return Error("Invalid address to set: " + go_string_slice(segs));
    auto copy = std::make_shared<DataMap>(cur.is_map() ? *cur.map() : DataMap{});
    Data& member = (*copy)[seg];
    if (last) {
      Result<Data> n = detail::normalize(value, sit->second, key);
      if (!n) return n.error();
      // Writing nil below the top level stores the zero value: `cleared` holds top-level names
      // only, so there is no mark for a nested null.
      member = n->is_nil() ? zero_data(sit->second) : *n;
    } else {
      // operator[] has just added the member as nil if it was absent; the level below needs a
      // value of the right shape to start from.
      if (member.is_nil()) member = zero_data(sit->second);
      if (Error e = set_path(member, &sit->second, nullptr, segs, i + 1, value, key)) return e;
    }
    cur = Data(copy);
    return Error();
  }
  const Resource* eblk = block_of(*s);
  const Schema& es = element_schema(*s);
  auto put = [&](Data& slot) -> Error {
    if (last) {
      if (eblk) {
        // A single block has no schema of its own, only the list or set around it has. So the
        // value is normalized as the one element of a temporary list and then taken out again.
        Schema one{.type = TypeList, .element = s->element};
        Data wrapped(DataList{value});
        Result<Data> n = detail::normalize(wrapped, one, key);
        if (!n) return n.error();
        slot = (*n->list())[0];
        return Error();
      }
      Result<Data> n = detail::normalize(value, es, key);
      if (!n) return n.error();
      slot = n->is_nil() ? zero_data(es) : *n;
      return Error();
    }
    if (eblk) return set_path(slot, nullptr, eblk, segs, i + 1, value, key);
    return set_path(slot, &es, nullptr, segs, i + 1, value, key);
  };
  switch (s->type) {
    case TypeList: {
      auto idx = parse_index(seg);
      auto copy = std::make_shared<DataList>(cur.is_list() ? *cur.list() : DataList{});
      // An index equal to the size is allowed and appends: with two rules, "rule.2" adds a third
      // and "rule.3" is an error. The new element goes into the copy, so a write that fails
      // further down does not lengthen the list.
      if (!idx || *idx > copy->size())
        return Error(strprintf("%s: index %s out of range", key, seg));
      if (*idx == copy->size()) copy->push_back(eblk ? Data(DataMap{}) : zero_data(es));
      if (Error e = put((*copy)[*idx])) return e;
      cur = Data(copy);
      return Error();
    }
    case TypeMap: {
      auto copy = std::make_shared<DataMap>(cur.is_map() ? *cur.map() : DataMap{});
      // operator[] adds an absent key; if the write fails, the copy is dropped and the new key
      // with it.
      if (Error e = put((*copy)[seg])) return e;
      cur = Data(copy);
      return Error();
    }
    case TypeSet:
      return Error(key + ": members of a set cannot be written by address; set the whole set");
    default:
      return Error("Invalid address to set: " + go_string_slice(segs));
  }
}

// Looks up one operation in the `timeouts` value, which may be an object or a map. An absent,
// unknown or non-string entry is no error: it gives nothing, and timeout() goes on to its next
// source.
std::optional<std::chrono::milliseconds> user_timeout(const Value& obj, const char* op) {
  if (!obj.is_known() || obj.type().kind() != TypeKind::Object) return std::nullopt;
  auto it = obj.attributes().find("timeouts");
  if (it == obj.attributes().end() || !it->second.is_known()) return std::nullopt;
  const Value& t = it->second;
  if (t.type().kind() != TypeKind::Object && t.type().kind() != TypeKind::Map) return std::nullopt;
  auto ot = t.attributes().find(op);
  if (ot == t.attributes().end() || !ot->second.is_known() ||
      ot->second.type().kind() != TypeKind::String)
    return std::nullopt;
  return detail::parse_duration(ot->second.as_string());
}

// These are the attribute names user_timeout looks for, so they must match the ones the `timeouts`
// block is declared with.
const char* op_name(Timeout op) {
  switch (op) {
    case Timeout::Create:
      return "create";
    case Timeout::Read:
      return "read";
    case Timeout::Update:
      return "update";
    case Timeout::Delete:
      return "delete";
  }
  return "";
}

}  // namespace

namespace detail {

// An absent attribute and a null one both come back as a null of type `t`, so the caller gets the
// type it asked for. An unknown attribute is returned as it is, but when the whole object is
// unknown the result is null.
Value attr_of(const Value& obj, const std::string& name, const Type& t) {
  if (obj.is_known() &&
      (obj.type().kind() == TypeKind::Object || obj.type().kind() == TypeKind::Map)) {
    auto it = obj.attributes().find(name);
    if (it != obj.attributes().end()) {
      if (it->second.is_null()) return Value::null(t);
      return it->second;
    }
  }
  return Value::null(t);
}

// The context without the deadline stays in parent_ctx. A second call on the same handle would
// overwrite it with the context already limited by the first.
void limit_to(ResourceData& d, Timeout op) {
  ResourceData::Impl& impl = *d.impl();
  impl.parent_ctx = impl.ctx;
  impl.ctx = impl.parent_ctx.with_timeout(d.timeout(op));
}

ResourceData make_handle(std::shared_ptr<const Resource> def, Type type, Value prior, Value plan,
                         bool has_plan, Context ctx) {
  auto impl = std::make_shared<ResourceData::Impl>();
  impl->def = std::move(def);
  impl->type = std::move(type);
  impl->prior = std::move(prior);
  impl->plan = std::move(plan);
  impl->has_plan = has_plan;
  impl->ctx = std::move(ctx);
  const Value& src = impl->source();
  Value id = attr_of(src, "id", Type::String());
  // A plan can leave the id unknown; the object's id is then the one in the prior state. If that
  // is not known either, the id stays empty.
  if (!id.is_known() && has_plan) id = attr_of(impl->prior, "id", Type::String());
  if (id.is_known() && id.type().kind() == TypeKind::String) impl->id = id.as_string();
  return ResourceData(impl);
}

// Goes through the attributes of the type, not of the schema, so the object gets a value for each
// attribute its type has, framework ones included. For a schema attribute the order is: prior
// state if partial mode holds it back, then the written value, then the cached read, then the
// source value. The first conversion that fails ends it with that error.
Result<Value> build_state(const ResourceData& handle) {
  const ResourceData::Impl& d = *handle.impl();
  Value::Map attrs;
  for (const auto& [name, at] : d.type.attributes()) {
    if (name == "id") {
      // The id comes from the handle's own field, so what set_id stored wins over the plan; an
      // empty id is stored as null.
      attrs.emplace(name, d.id.empty() ? Value::null(at) : Value::of_string(d.id));
      continue;
    }
    auto sit = d.def->schema.find(name);
    if (sit == d.def->schema.end()) {
      // Framework attributes (the timeouts block) keep what was configured.
      Value v = attr_of(d.source(), name, at);
      if (v.is_null() && d.has_plan) v = attr_of(d.prior, name, at);
      // State must not hold unknowns. Here one unknown part makes the whole attribute null, as
      // there is no schema to convert it by.
      if (v.contains_unknown()) v = Value::null(at);
      attrs.emplace(name, std::move(v));
      continue;
    }
    const Schema& s = sit->second;
    // What "not set" looks like: an absent block is an empty list or set, any other attribute a
    // null.
    auto empty_or_null = [&]() {
      if (detail::is_block_type(s))
        return s.type == TypeSet ? Value::set(at.element(), {}) : Value::list(at.element(), {});
      return Value::null(at);
    };
    // An attribute not committed keeps its prior value even if the callback wrote it, so a failed
    // callback does not record changes it never confirmed.
    if (d.partial && !d.committed.count(name)) {
      Value v = attr_of(d.prior, name, at);
      attrs.emplace(name, v.is_null() ? empty_or_null() : v);
      continue;
    }
    const Value raw = attr_of(d.source(), name, at);
    const Data* view = nullptr;
    bool written = false;
    if (auto it = d.written.find(name); it != d.written.end()) {
      view = &it->second;
      written = true;
    } else if (auto ct = d.cache.find(name); ct != d.cache.end()) {
      view = &ct->second;
    }
    // Neither written nor read by the callback. The source value goes into the state unconverted,
    // unless only parts of it are unknown: then it makes the round trip through Data.
    if (!view) {
      if (raw.is_unknown()) {
        attrs.emplace(name, empty_or_null());
      } else if (raw.contains_unknown()) {
        Result<Value> v = detail::data_to_value(detail::value_to_data(raw, s), s, at, name);
        if (!v) return v.error();
        attrs.emplace(name, std::move(*v));
      } else {
        attrs.emplace(name, raw.is_null() ? empty_or_null() : raw);
      }
      continue;
    }
    // A zero in the view can be a real value or stand for "nothing". It is nothing if the callback
    // wrote nil (set marks it cleared), or if it was only read while the source value was not
    // known. A zero that was written and not cleared stays: a written 0 is stored as 0, not null.
    if (is_zero(*view) && (d.cleared.count(name) || (!written && !raw.is_known()))) {
      attrs.emplace(name, empty_or_null());
      continue;
    }
    Result<Value> v = detail::data_to_value(*view, s, at, name);
    if (!v) return v.error();
    attrs.emplace(name, std::move(*v));
  }
  return Value::object(d.type, std::move(attrs));
}

}  // namespace detail

namespace {

// The value of a top-level attribute at the planned level (the callback's view when it wrote
// nothing), read once per callback.
Data& planned_view(ResourceData::Impl& d, const std::string& name, const Schema& s) {
  auto it = d.cache.find(name);
  if (it != d.cache.end()) return it->second;
  Data v;
  const Value& src = d.source();
  if (src.is_known() && src.type().kind() == TypeKind::Object) {
    auto a = src.attributes().find(name);
    if (a != src.attributes().end()) v = detail::value_to_data(a->second, s);
  }
  if (v.is_nil()) v = zero_data(s);
  // The zero value of an absent attribute is cached too, so a mere read leaves an entry that
  // build_state finds; it tells such an entry from a real zero by the source value.
  return d.cache.emplace(name, std::move(v)).first->second;
}

// Without a plan there is nothing to compare with, so this is the planned view and get_change
// returns equal halves. Prior values have a cache of their own because build_state takes `cache`
// for current values and would otherwise store old ones.
Data& prior_view(ResourceData::Impl& d, const std::string& name, const Schema& s) {
  if (!d.has_plan) return planned_view(d, name, s);
  auto it = d.old_cache.find(name);
  if (it != d.old_cache.end()) return it->second;
  Data v;
  if (d.prior.is_known() && d.prior.type().kind() == TypeKind::Object) {
    auto a = d.prior.attributes().find(name);
    if (a != d.prior.attributes().end()) v = detail::value_to_data(a->second, s);
  }
  if (v.is_nil()) v = zero_data(s);
  return d.old_cache.emplace(name, std::move(v)).first->second;
}

// What the callback sees at this moment, its own writes included; get_change uses planned_view
// directly so that writes do not count as planned changes.
Data& current_view(ResourceData::Impl& d, const std::string& name, const Schema& s) {
  auto it = d.written.find(name);
  if (it != d.written.end()) return it->second;
  return planned_view(d, name, s);
}

std::string prior_id(const ResourceData::Impl& d) {
  Value v = detail::attr_of(d.prior, "id", Type::String());
  return v.is_known() && v.type().kind() == TypeKind::String ? v.as_string() : std::string();
}

}  // namespace

Data ResourceData::get(const std::string& key) {
  return get_if_exists(key).first;
}

// A configured false, 0 or empty string gives false here; get_if_exists tells it apart from an
// absent one.
std::pair<Data, bool> ResourceData::get_if_set(const std::string& key) {
  auto [v, ok] = get_if_exists(key);
  return {v, ok && !is_zero(v)};
}

std::pair<Data, bool> ResourceData::get_if_exists(const std::string& key) {
  Impl& d = *impl_;
  std::vector<std::string> segs = split_key(key);
  // The id is kept outside the schema, so it is answered before the lookup below, which would not
  // find it.
  if (segs[0] == "id" && segs.size() == 1) return {Data(d.id), !d.id.empty()};
  auto sit = d.def->schema.find(segs[0]);
  if (sit == d.def->schema.end()) return {Data(), false};
  const Schema& s = sit->second;
  bool exists;
  if (d.written.count(segs[0])) {
    // A write of nil leaves an entry in `written` as well; `cleared` is what makes it count as
    // absent.
    exists = !d.cleared.count(segs[0]);
  } else {
    const Value& src = d.source();
    exists = false;
    if (src.is_known() && src.type().kind() == TypeKind::Object) {
      auto a = src.attributes().find(segs[0]);
      exists = a != src.attributes().end() && a->second.is_known();
    }
  }
  Data& top = current_view(d, segs[0], s);
  if (segs.size() == 1) return {top, exists};
  auto [v, found] = navigate(top, &s, segs, 1);
  // `exists` speaks for the top-level attribute, `found` for the path below it; both must hold.
  return {v, exists && found};
}

bool ResourceData::known(const std::string& key) const {
  const Impl& d = *impl_;
  // A write to any part makes the whole attribute known: after set("rule.0.cidr", ...),
  // known("rule.1.cidr") is true too.
  if (d.written.count(split_key(key)[0])) return true;
  Value cur = d.source();
  for (const std::string& seg : split_key(key)) {
    if (cur.is_unknown()) return false;
    // A null, a missing key or an index past the end ends the walk as known: nothing there is
    // still to be computed. The walk uses the source value rather than the cached view, where an
    // absent attribute has already become a zero.
    if (cur.is_null()) return true;
    switch (cur.type().kind()) {
      case TypeKind::Object:
      case TypeKind::Map: {
        auto it = cur.attributes().find(seg);
        if (it == cur.attributes().end()) return true;
        Value next = it->second;  // a copy: `cur` holds it
        cur = std::move(next);
        break;
      }
      case TypeKind::List:
      case TypeKind::Tuple: {
        auto idx = parse_index(seg);
        if (!idx || *idx >= cur.elements().size()) return true;
        Value next = cur.elements()[*idx];
        cur = std::move(next);
        break;
      }
      default:
        return !cur.contains_unknown();
    }
  }
  return !cur.contains_unknown();
}

Error ResourceData::set(const std::string& key, const Data& value) {
  Impl& d = *impl_;
  std::vector<std::string> segs = split_key(key);
  if (segs.size() == 1 && segs[0] == "id") {
    if (!value.is_nil() && !value.is_string()) return Error("id: expected a value of type string");
    set_id(value.as_string());
    return Error();
  }
  auto sit = d.def->schema.find(segs[0]);
  if (sit == d.def->schema.end()) return Error("Invalid address to set: " + go_string_slice(segs));
  const Schema& s = sit->second;
  if (segs.size() == 1) {
    Result<Data> n = detail::normalize(value, s, key);
    if (!n) return n.error();
    if (n->is_nil()) {
      // Nil is kept as two facts: reads get the zero value, and the mark in `cleared` makes
      // build_state store null or an empty block.
      d.written[key] = zero_data(s);
      d.cleared.insert(key);
    } else {
      d.written[key] = std::move(*n);
      d.cleared.erase(key);
    }
    return Error();
  }
  // Starts from the current view, so nested writes add up: writing "rule.0.cidr" and then
  // "rule.0.port" keeps both. It works on a copy, so when set_path fails the handle is unchanged.
  Data top = current_view(d, segs[0], s);
  if (Error e = set_path(top, &s, nullptr, segs, 1, value, key)) return e;
  d.written[segs[0]] = std::move(top);
  // The attribute now holds something, so an earlier write of nil no longer applies.
  d.cleared.erase(segs[0]);
  return Error();
}

void ResourceData::set_id(const std::string& id) {
  impl_->id = id;
}
std::string ResourceData::id() const {
  return impl_->id;
}

void ResourceData::expect_id(const std::string& id) {
  impl_->expected_id = id;
}

bool ResourceData::applying() const {
  return impl_->applying;
}

void ResourceData::also_known_as(const std::string& key, const std::string& alias) {
  // The first call for a key on this handle drops the aliases it held for that key; later calls
  // add to the new set. An empty alias therefore only clears.
  if (impl_->aliases_named.insert(key).second) impl_->aliases[key].clear();
  if (!alias.empty()) impl_->aliases[key].insert(alias);
}

void ResourceData::set_new_computed(const std::string& key) {
  impl_->new_computed.insert(key);
}

// Keeping the record is not enough to get it back: take_fetched returns it only after
// hand_over_fetched has run, and only while the id is still the one noted here.
void ResourceData::keep_fetched(std::any record) {
  impl_->fetched = std::move(record);
  impl_->fetched_id = impl_->id;
  impl_->fetched_handed_over = false;
}

std::any ResourceData::take_fetched() {
  std::any out = std::move(impl_->fetched);
  // A moved-from std::any is in an unspecified state, so it is emptied explicitly; a second take
  // then finds nothing.
  impl_->fetched.reset();
  if (!impl_->fetched_handed_over || impl_->fetched_id != impl_->id) out.reset();
  impl_->fetched_handed_over = false;
  return out;
}

// With no record kept the flag stays false, and the next callback fetches for itself.
void detail::hand_over_fetched(ResourceData& d) {
  d.impl()->fetched_handed_over = d.impl()->fetched.has_value();
}

bool ResourceData::has_change(const std::string& key) {
  Impl& d = *impl_;
  std::vector<std::string> segs = split_key(key);
  if (segs.size() == 1 && segs[0] == "id") return d.has_plan && prior_id(d) != d.id;
  if (!d.has_plan) return false;
  auto sit = d.def->schema.find(segs[0]);
  if (sit == d.def->schema.end()) return false;
  Value planned = detail::attr_of(d.plan, segs[0], Type::Dynamic());
  // An unknown part anywhere in the attribute counts as a change, even when `key` names a known
  // part: with "rule.1.cidr" unknown, "rule.0.cidr" reports a change too.
  if (planned.contains_unknown()) return true;
  auto [o, n] = get_change(key);
  return !(o == n);
}

std::pair<Data, Data> ResourceData::get_change(const std::string& key) {
  Impl& d = *impl_;
  std::vector<std::string> segs = split_key(key);
  if (segs.size() == 1 && segs[0] == "id") return {Data(prior_id(d)), Data(d.id)};
  auto sit = d.def->schema.find(segs[0]);
  if (sit == d.def->schema.end()) return {Data(), Data()};
  const Schema& s = sit->second;
  Data& o = prior_view(d, segs[0], s);
  Data& n = planned_view(d, segs[0], s);
  if (segs.size() == 1) return {o, n};
  // Whether the path was found is dropped, so a missing element compares as a zero value: a new
  // rule whose `port` is 0 shows no change at "rule.2.port".
  return {navigate(o, &s, segs, 1).first, navigate(n, &s, segs, 1).first};
}

void ResourceData::partial(bool on) {
  impl_->partial = on;
  // Leaving partial mode forgets the commits, so a later partial(true) starts with none.
  if (!on) impl_->committed.clear();
}

bool ResourceData::is_partial() const {
  return impl_->partial;
}

void ResourceData::commit_partial(const std::string& key) {
  // Commits go by top-level attribute: committing "rule.0.cidr" lets the whole of `rule` into the
  // state.
  impl_->committed.insert(split_key(key)[0]);
}

std::chrono::milliseconds ResourceData::timeout(const std::string& op) const {
  if (op == "create") return timeout(Timeout::Create);
  if (op == "read") return timeout(Timeout::Read);
  if (op == "update") return timeout(Timeout::Update);
  if (op == "delete") return timeout(Timeout::Delete);
  return kDefaultTimeout;
}

std::chrono::milliseconds ResourceData::timeout(Timeout op) const {
  const Impl& d = *impl_;
  const char* name = op_name(op);
  if (auto t = user_timeout(d.source(), name)) return *t;
  // When the plan gives no usable timeout, one stored in the prior state still comes before the
  // definition's default.
  if (d.has_plan)
    if (auto t = user_timeout(d.prior, name)) return *t;
  const Timeouts& def = d.def->timeouts;
  const std::optional<std::chrono::milliseconds>* v = nullptr;
  switch (op) {
    case Timeout::Create:
      v = &def.create;
      break;
    case Timeout::Read:
      v = &def.read;
      break;
    case Timeout::Update:
      v = &def.update;
      break;
    case Timeout::Delete:
      // `delete` is a C++ keyword, so the definition's field for it is `remove`.
      v = &def.remove;
      break;
  }
  if (v && *v) return **v;
  return kDefaultTimeout;
}

Context ResourceData::timeout_context(Timeout op) const {
  return impl_->ctx.with_timeout(timeout(op));
}

const Context& ResourceData::context() const {
  return impl_->ctx;
}

void ResourceData::set_connection_info(const std::map<std::string, std::string>& info) {
  impl_->connection_info = info;
}
const std::map<std::string, std::string>& ResourceData::connection_info() const {
  return impl_->connection_info;
}

void ResourceData::set_resource_type(const std::string& type_name) {
  impl_->resource_type = type_name;
}
const std::string& ResourceData::resource_type() const {
  return impl_->resource_type;
}

const std::string& ResourceData::host_version() const {
  return impl_->host_version;
}

// Copies the definition, so the handle does not depend on how long `r` lives. Both values are null
// and there is no plan, so attributes read as zero until they are set; the context is a background
// one, not the running callback's.
ResourceData new_data_handle(const Resource& r) {
  auto def = std::make_shared<const Resource>(r);
  Type t = resource_type(*def);
  return detail::make_handle(def, t, Value::null(t), Value::null(t), false, Context::background());
}

// The returned handle shares its Impl with `d`, so whatever id and attributes `d` holds are passed
// on as they are.
Result<std::vector<ResourceData>> passthrough_import(ResourceData& d, const std::any&) {
  return std::vector<ResourceData>{d};
}

}  // namespace vantora::framework
