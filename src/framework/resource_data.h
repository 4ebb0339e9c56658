// The resource data handle callbacks work with.
//
// Reads look at what the callback wrote, then the planned (or configured) values, then the prior
// state; has_change and get_change compare prior with planned. Keys are attribute names, or paths
// into nested values with dots ("rule.0.cidr", "tags.env").
#pragma once

#include <any>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "core/context.h"
#include "core/error.h"
#include "framework/data.h"
#include "framework/schema.h"

namespace vantora::framework {

enum class Timeout { Create, Read, Update, Delete };

class ResourceData {
 public:
  // Zero value of the attribute's type when absent.
  Data get(const std::string& key);
  // The value and whether it is set to a non-zero value.
  std::pair<Data, bool> get_if_set(const std::string& key);
  // The value and whether it is present, even when zero, unless it is only computed.
  std::pair<Data, bool> get_if_exists(const std::string& key);
  // False when the value at `key`, or a part of it, is not known yet (planned from a value that is
  // computed at apply). Within a set the whole set counts.
  bool known(const std::string& key) const;
  // Writes a value; an error for a wrong type or an unknown key.
  Error set(const std::string& key, const Data& value);

  void set_id(const std::string& id);  // empty: the resource is gone
  std::string id() const;

  // The id the object being created will have, when it is known before the cloud answers (a
  // name that is the id). Should the create then fail with its command's outcome unknown (the
  // error carries an UnfinishedCommand), the object is saved with this id, tainted, so that the
  // next apply reconciles it instead of losing it.
  void expect_id(const std::string& id);
  // Inside a create or an update: the object must exist, so not finding it is an error (the
  // not-found rule of reads does not apply).
  bool applying() const;

  // A record a callback fetched from the cloud, for the next callback of the same host call so
  // that it need not ask again: exists keeps what it found, and when exists says the object is
  // there the framework hands the record to the read that follows in the same refresh, which
  // takes it. Anything else (a read called on its own, a handle whose id changed) takes nothing
  // and fetches; taking empties it, and nothing outlives the handle.
  void keep_fetched(std::any record);
  std::any take_fetched();

  // The object a text attribute names (as set by this callback) is also named `alias`, usually
  // its id where the attribute accepts the id for the name. A planned, configured or stored value
  // equal to an alias (under the attribute's `equal`) is the same value and keeps its spelling.
  // The framework keeps the aliases with the resource's state until a later read or apply names
  // others, so plans compare against them too (an import followed by a configuration that gives
  // the id).
  void also_known_as(const std::string& key, const std::string& alias);

  // In a plan's customize_diff: the update will change this computed attribute; the plan shows
  // it unknown.
  void set_new_computed(const std::string& key);

  bool has_change(const std::string& key);
  std::pair<Data, Data> get_change(const std::string& key);  // old, new

  // Partial mode: when a callback fails, only committed attributes reach the state.
  void partial(bool on);
  bool is_partial() const;
  void commit_partial(const std::string& key);

  // The timeout of an operation: the user's `timeouts` block, else the definition's default,
  // else 20 minutes. Accepts "create", "read", "update", "delete".
  std::chrono::milliseconds timeout(const std::string& op) const;
  std::chrono::milliseconds timeout(Timeout op) const;
  // A child of the callback's context whose deadline is the operation's timeout.
  Context timeout_context(Timeout op) const;
  // The context of the running callback (cancelled by the host's Stop).
  const Context& context() const;

  // Kept on the handle only: protocol 5 sends a host no connection details (users write
  // connection blocks), so this records how a resource is reached for its tests, nothing more.
  void set_connection_info(const std::map<std::string, std::string>& info);
  const std::map<std::string, std::string>& connection_info() const;

  void set_resource_type(const std::string& type_name);
  const std::string& resource_type() const;

  // The host's version as it gave it when configuring the provider (the provider's handle
  // only; empty elsewhere, or when the host did not say).
  const std::string& host_version() const;

  struct Impl;
  explicit ResourceData(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
  const std::shared_ptr<Impl>& impl() const { return impl_; }

 private:
  std::shared_ptr<Impl> impl_;
};

// An empty handle of a definition (for imports that yield further resources).
ResourceData new_data_handle(const Resource& r);

}  // namespace vantora::framework
