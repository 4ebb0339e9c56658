// The inside of the resource data handle, shared by resource_data.cpp and lifecycle.cpp.
#pragma once

#include <any>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "core/context.h"
#include "framework/resource_data.h"
#include "framework/value.h"

namespace vantora::framework {

struct ResourceData::Impl {
  std::shared_ptr<const Resource> def;  // the definition (immutable)
  Type type;    // object type of the whole value, `id` and `timeouts` included
  Value prior;  // prior state: an object or null
  Value plan;   // planned (or configured) values: an object or null
  bool has_plan = false;
  std::string id;
  std::string expected_id;  // expect_id
  bool applying = false;    // running a create or an update
  std::any fetched;         // keep_fetched, with the id it was kept under
  std::string fetched_id;
  bool fetched_handed_over = false;  // hand_over_fetched: the next take_fetched may have it

  // Top-level attributes: written by the callback; read at the planned level; read at the
  // prior level (old side of get_change). Values read once are kept, so repeated reads return
  // the same collection objects.
  std::map<std::string, Data> written;
  std::set<std::string> cleared;  // written as nil
  std::map<std::string, Data> cache;
  std::map<std::string, Data> old_cache;

  bool partial = false;
  std::set<std::string> committed;

  Context ctx = Context::background();
  // The context `ctx` was derived from. A child does not keep its parent alive, and a dropped
  // parent no longer passes cancellation on, so the handle holds it.
  Context parent_ctx = Context::background();
  std::map<std::string, std::string> connection_info;
  // also_known_as: the other names of top-level text attributes (loaded from the state's private
  // data, replaced per attribute by the callback).
  std::map<std::string, std::set<std::string>> aliases;
  std::set<std::string> aliases_named;  // attributes whose aliases this callback named
  std::set<std::string> new_computed;   // set_new_computed
  std::string resource_type;
  std::string host_version;  // Configure's terraform_version

  const Value& source() const { return has_plan ? plan : prior; }
};

namespace detail {

// A handle on a definition with prior state and (optionally) planned or configured values.
ResourceData make_handle(std::shared_ptr<const Resource> def, Type type, Value prior, Value plan,
                         bool has_plan, Context ctx);

// Lets the next take_fetched have the record a callback kept (keep_fetched): the refresh hands
// what exists found to the read that follows it.
void hand_over_fetched(ResourceData& d);

// Runs the handle under the timeout of `op`: its context becomes a child of the current one
// with that deadline.
void limit_to(ResourceData& d, Timeout op);

// The attribute `name` of an object value; null of type `t` when the object is null or lacks it.
Value attr_of(const Value& obj, const std::string& name, const Type& t);

// The state the handle describes: every attribute as the callback left it (partial mode: only
// committed attributes, the others as in the prior state), `id`, and the `timeouts` block as
// configured. Unknown values never remain.
Result<Value> build_state(const ResourceData& d);

}  // namespace detail
}  // namespace vantora::framework
