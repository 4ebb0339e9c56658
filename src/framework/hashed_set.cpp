/*
 * Implements sets as a map from hash code to member, so the code decides identity and listing
 * order. The built-in hashes turn a member into text and take its CRC-32: scalar_text serves plain
 * values, and the mutually recursive serialize functions serve blocks. member_hash picks the
 * function for a set attribute, and a HashedSet keeps the function it was built with for its own
 * lookups. A change to the text forms therefore changes codes and member order.
 */
#include "framework/hashed_set.h"

#include <array>
#include <charconv>

#include "core/strprintf.h"
#include "framework/schema.h"

namespace vantora::framework {

namespace {

// CRC-32, IEEE polynomial (reflected 0xEDB88320), as zlib and Go's hash/crc32 compute it.
uint32_t crc32_ieee(std::string_view s) {
  // Built once, on the first call. Entry n is the effect of shifting the byte value n through the
  // polynomial bit by bit, which lets the loop below handle a whole byte per step.
  static const std::array<uint32_t, 256> table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t n = 0; n < 256; ++n) {
      uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[n] = c;
    }
    return t;
  }();
  uint32_t c = 0xFFFFFFFFu;
  for (unsigned char b : s) c = table[(c ^ b) & 0xFF] ^ (c >> 8);
  // With no bytes the two inversions cancel, so the empty text hashes to 0.
  return c ^ 0xFFFFFFFFu;
}

std::string float_text(double d) {
  char buf[64];
  // to_chars gives the shortest text that reads back as the same double, independent of the
  // locale. 1.0 becomes "1", so under hash_value it shares a code with the int 1.
  auto r = std::to_chars(buf, buf + sizeof buf, d);
  return std::string(buf, r.ptr);
}

// The text form of a scalar member.
std::string scalar_text(const Data& d) {
  if (d.is_string()) return d.as_string();
  if (d.is_int()) return std::to_string(d.as_int());
  if (d.is_float()) return float_text(d.as_float());
  if (d.is_bool()) return d.as_bool() ? "true" : "false";
  // Nil and collections end up here, so under hash_value they share the code of the empty string.
  return "";
}

void serialize_value(std::string& out, const Data& d, const Schema& s);

void serialize_block_into(std::string& out, const Resource& r, const Data& value) {
  const auto& m = value.map();
  for (const auto& [name, s] : r.schema) {     // std::map: name order
    if (!s.required && !s.optional) continue;  // computed only
    out += name;
    out += ':';
    // An absent attribute is serialized as nil, whose typed reads give zero values. A missing int
    // `port` and an explicit 0 both yield "port:0;" and so hash alike. A value that is not a map
    // counts as having no attributes.
    static const Data nil;
    const Data* v = &nil;
    if (m) {
      auto it = m->find(name);
      if (it != m->end()) v = &it->second;
    }
    serialize_value(out, *v, s);
    out += ';';
  }
}

// Texts are quoted so that separators inside them cannot make two values serialize alike.
void serialize_value(std::string& out, const Data& d, const Schema& s) {
  switch (s.type) {
    case TypeBool:
      out += d.as_bool() ? "true" : "false";
      return;
    case TypeInt:
      out += std::to_string(d.as_int());
      return;
    case TypeFloat:
      out += float_text(d.as_float());
      return;
    case TypeString:
      out += go_quote(d.as_string());
      return;
    case TypeList:
    case TypeSet: {
      out += '(';
      std::vector<Data> items;
      // Either collection kind is accepted, whichever the schema declares. List items keep their
      // order, so order affects the text, while set members come in code order, so insertion order
      // does not. A list of the ints 1 and 2 with an element schema gives "(1;2;)", and nil gives
      // "()".
      if (const auto& l = d.list()) {
        items = *l;
      } else if (const auto& st = d.set()) {
        items = st->list();
      }
      for (const auto& e : items) {
        if (s.element.block) {
          out += '<';
          serialize_block_into(out, *s.element.block, e);
          out += '>';
        } else if (s.element.schema) {
          serialize_value(out, e, *s.element.schema);
        } else {
          out += go_quote(scalar_text(e));
        }
        out += ';';
      }
      out += ')';
      return;
    }
    case TypeMap: {
      out += '[';
      if (const auto& m = d.map()) {
        for (const auto& [k, e] : *m) {
          out += go_quote(k);
          out += ':';
          if (s.element.schema) {
            serialize_value(out, e, *s.element.schema);
          } else {
            out += go_quote(scalar_text(e));
          }
          out += ';';
        }
      }
      out += ']';
      return;
    }
    case TypeInvalid:
      return;
  }
}

}  // namespace

// An empty std::function would throw when called, so hash_ is given a working default here.
HashedSet::HashedSet(HashFunc hash) : hash_(hash ? std::move(hash) : HashFunc(hash_value)) {}

void HashedSet::add(const Data& item) {
  // The code is computed once, at insertion. The stored copy shares any list or map with the
  // caller's Data, so changing that in place leaves the member under its old code.
  items_.try_emplace(hash_(item), item);
}

void HashedSet::remove(const Data& item) {
  items_.erase(hash_(item));
}

bool HashedSet::contains(const Data& item) const {
  return items_.count(hash_(item)) > 0;
}

std::vector<Data> HashedSet::list() const {
  std::vector<Data> out;
  out.reserve(items_.size());
  for (const auto& [code, item] : items_) out.push_back(item);
  return out;
}

std::shared_ptr<HashedSet> HashedSet::difference(const HashedSet& other) const {
  auto out = std::make_shared<HashedSet>(hash_);
  // Membership is decided by the hash of `other`, while the result reuses this set's codes, which
  // stay valid because it has the same hash function.
  for (const auto& [code, item] : items_)
    if (!other.contains(item)) out->items_.emplace(code, item);
  return out;
}

const Data* HashedSet::find(int64_t code) const {
  auto it = items_.find(code);
  return it == items_.end() ? nullptr : &it->second;
}

bool HashedSet::equal(const HashedSet& other) const {
  if (items_.size() != other.items_.size()) return false;
  for (const auto& [code, item] : items_) {
    // The member is looked up by the code that the hash of `other` gives it. A matching code is
    // not enough, since different members can collide, so the contents are compared as well.
    const Data* o = other.find(other.hash(item));
    if (!o || !(*o == item)) return false;
  }
  return true;
}

int64_t hash_string(const Data& text) {
  return static_cast<int64_t>(crc32_ieee(text.as_string()));
}

int64_t hash_value(const Data& item) {
  return static_cast<int64_t>(crc32_ieee(scalar_text(item)));
}

std::string serialize_block(const Resource& block, const Data& value) {
  std::string out;
  serialize_block_into(out, block, value);
  return out;
}

HashFunc hash_block(std::shared_ptr<const Resource> block) {
  // The function shares ownership of the block schema, so the schema lives as long as a set that
  // uses it.
  return [block = std::move(block)](const Data& item) -> int64_t {
    return static_cast<int64_t>(crc32_ieee(serialize_block(*block, item)));
  };
}

HashFunc member_hash(const Schema& schema) {
  if (schema.hash) return schema.hash;
  if (schema.element.block) return hash_block(schema.element.block);
  return hash_value;
}

}  // namespace vantora::framework
