// The driver's inputs and outputs on disk: the configuration (every *.tf.json of a directory)
// and the state file.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "values.h"

namespace vantora::driver {

// ---------------------------------------------------------------------------------------------
// Configuration

struct ResourceConfig {
  std::string type, name;
  json body;                            // the block without meta-arguments
  std::vector<std::string> depends_on;  // addresses, from references and "depends_on"
  std::string address() const { return type + "." + name; }
};

struct OutputConfig {
  std::string name;
  json value;
  bool sensitive = false;
};

struct Configuration {
  std::string provider_name = "vantora";
  json provider = json::object();
  std::vector<ResourceConfig> resources;  // in dependency order (dependencies first)
  std::vector<OutputConfig> outputs;
  const ResourceConfig* find(const std::string& address) const;
};

// Loads every *.tf.json file of `dir` (sorted by name) as one configuration, checks it and
// sorts its resources by their references.
Result<Configuration> load_configuration(const std::string& dir);

// A reference "TYPE.NAME.ATTR[.step...]" split into the resource address and the path.
struct Reference {
  std::string address;
  std::vector<std::string> path;
};
Result<Reference> parse_reference(const std::string& text);

// ---------------------------------------------------------------------------------------------
// State

struct ResourceState {
  std::string type, name;
  int64_t schema_version = 0;
  json attributes;                        // the resource's value in the JSON form of the protocol
  std::string private_data;               // opaque bytes of the plug-in
  std::vector<std::string> dependencies;  // addresses
  bool tainted = false;
  std::string address() const { return type + "." + name; }
};

struct State {
  int64_t serial = 0;
  std::vector<ResourceState> resources;

  ResourceState* find(const std::string& address);
  void put(ResourceState r);  // replaces a resource of the same address or appends
  void remove(const std::string& address);
  // Addresses ordered so that every resource comes after those it depends on.
  std::vector<std::string> dependency_order() const;
};

// A missing file is an empty state.
Result<State> load_state(const std::string& path);
// Writes atomically (a temporary file renamed over the old one), readable by the owner only:
// the state holds sensitive values such as generated private keys.
Error save_state(const std::string& path, State& state);

}  // namespace vantora::driver
