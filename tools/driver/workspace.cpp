/*
 * Turns a directory of JSON configuration into a checked list of resources in dependency order,
 * and reads and writes the JSON state file. On the configuration side a Declarations value
 * collects what the files declare; the references are checked once the last file is in, and only
 * then are the resources sorted, because the sort looks addresses up without testing them. The
 * state side is a list of resources that load_state fills and save_state writes back under the
 * same keys. Failures come back as Error or Result, and the first one ends the load.
 */
#include "workspace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>

#include "core/strprintf.h"
#include "framework/mtls.h"

namespace vantora::driver {

namespace fs = std::filesystem;

namespace {

// Accepts a letter or underscore followed by letters, digits, underscores and hyphens: "web-1"
// passes, "1web" and the empty string do not. The casts matter because the character functions are
// undefined for negative char values.
bool valid_name(const std::string& s) {
  if (s.empty() || !(std::isalpha(static_cast<unsigned char>(s[0])) || s[0] == '_')) return false;
  return std::all_of(s.begin(), s.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-';
  });
}

Result<json> read_json(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Error(strprintf("%s: cannot be read: %s", path, std::strerror(errno)));
  std::stringstream buf;
  buf << in.rdbuf();
  // With exceptions off, bad input gives a discarded value instead of a throw, so the failure can
  // be returned as an Error.
  json j = json::parse(buf.str(), nullptr, /*allow_exceptions=*/false);
  if (j.is_discarded()) return Error(strprintf("%s: not valid JSON", path));
  return j;
}

// A block given as an object, or as a list of objects (the JSON syntax allows both).
Result<std::vector<json>> blocks_of(const json& j, const std::string& where) {
  if (j.is_object()) return std::vector<json>{j};
  if (j.is_array()) {
    // An empty list yields an empty vector without an error; the callers refuse it by requiring
    // exactly one block.
    std::vector<json> out;
    for (const auto& e : j) {
      if (!e.is_object()) return Error(strprintf("%s: a block (JSON object) is required", where));
      out.push_back(e);
    }
    return out;
  }
  return Error(strprintf("%s: a block (JSON object) is required", where));
}

}  // namespace

// The pointer refers into the resources vector, so it holds only until that vector changes. Null
// means no such address.
const ResourceConfig* Configuration::find(const std::string& address) const {
  for (const auto& r : resources)
    if (r.address() == address) return &r;
  return nullptr;
}

// Splits at every dot, then takes the first two parts as the address and the rest as the path:
// "net.main.ids.0" gives address "net.main" and path {"ids", "0"}. List indexes stay strings here.
Result<Reference> parse_reference(const std::string& text) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    auto dot = text.find('.', start);
    // For the last part dot is npos, and substr cuts the oversized length at the end of the text.
    // With "a.b", the first pass takes "a" and sets start to 2, the second takes "b" and leaves
    // the loop.
    parts.push_back(text.substr(start, dot - start));
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  if (parts.size() < 3 || !valid_name(parts[0]) || !valid_name(parts[1]))
    return Error(
        strprintf("unsupported reference %q: vantora-driver understands only "
                  "TYPE.NAME.ATTRIBUTE references to resources",
                  text));
  // The first two parts are known to be non-empty by now; this catches gaps in the path, such as
  // "a.b." or "a.b.c..d".
  for (const auto& p : parts)
    if (p.empty()) return Error(strprintf("malformed reference %q", text));
  Reference r;
  r.address = parts[0] + "." + parts[1];
  r.path.assign(parts.begin() + 2, parts.end());
  return r;
}

namespace {

// Every *.tf.json of `dir`, sorted by name.
Result<std::vector<std::string>> configuration_files(const std::string& dir) {
  std::vector<std::string> files;
  std::error_code ec;
  // Given ec, the constructor reports a directory that cannot be opened through it and yields an
  // empty range, so the loop is skipped and the test below returns the error.
  for (const auto& e : fs::directory_iterator(dir, ec)) {
    auto name = e.path().filename().string();
    // The suffix has 8 characters, so a file named just ".tf.json" is passed over.
    if (name.size() > 8 && name.compare(name.size() - 8, 8, ".tf.json") == 0)
      files.push_back(e.path().string());
  }
  if (ec) return Error(strprintf("%s: %s", dir, ec.message()));
  // Directory order is unspecified. Sorting makes the declaration order, the output order and the
  // first error reported repeatable.
  std::sort(files.begin(), files.end());
  if (files.empty()) return Error(strprintf("no configuration files (*.tf.json) in %s", dir));
  return files;
}

// What the files declare, gathered file by file.
struct Declarations {
  // Its resources list stays empty until load_configuration moves the sorted one in.
  Configuration cfg;  // the provider and the outputs
  bool provider_seen = false;
  std::map<std::string, ResourceConfig> resources;
  // Kept beside the map because the map iterates by address and would lose the order of
  // declaration.
  std::vector<std::string> declared;  // addresses in file order
};

// provider_seen lasts across files, so a second provider is refused even in another file. With no
// provider section, the defaults of Configuration remain.
Error read_provider(Declarations& decl, const std::string& file, const json& body) {
  if (!body.is_object()) return Error(strprintf("%s: provider: a JSON object is required", file));
  for (const auto& [pname, pbody] : body.items()) {
    auto blocks = blocks_of(pbody, file + ": provider." + pname);
    if (!blocks) return blocks.error();
    if (decl.provider_seen || blocks->size() != 1)
      return Error(strprintf("%s: only one provider block is supported", file));
    decl.provider_seen = true;
    decl.cfg.provider_name = pname;
    decl.cfg.provider = (*blocks)[0];
    if (decl.cfg.provider.contains("alias") || decl.cfg.provider.contains("version"))
      return Error(
          strprintf("%s: provider %s: \"alias\" and \"version\" are not supported", file, pname));
  }
  return {};
}

// A resource's dependencies: its "depends_on" (taken out of the body) and its references.
Error read_dependencies(ResourceConfig& rc, const std::string& where) {
  if (rc.body.contains("depends_on")) {
    const json& deps = rc.body["depends_on"];
    if (!deps.is_array()) return Error(strprintf("%s: depends_on: a list is required", where));
    for (const auto& d : deps) {
      if (!d.is_string())
        return Error(strprintf("%s: depends_on: a list of addresses is required", where));
      // Taken as written, without parsing. An entry that is not exactly a declared address, such
      // as "a.b.c", is rejected later by check_references.
      rc.depends_on.push_back(d.get<std::string>());
    }
    // deps refers into the body, so the erase has to wait until the loop is done.
    rc.body.erase("depends_on");
  }
  for (const auto& ref : references_in(rc.body)) {
    auto r = parse_reference(ref);
    if (!r) return Error(strprintf("%s: %s", where, r.error().message()));
    // Only the address matters for ordering, so the path is dropped. Repeats are allowed here and
    // removed in check_references.
    rc.depends_on.push_back(r->address);
  }
  return {};
}

Error read_resource(Declarations& decl, const std::string& file, const std::string& type,
                    const std::string& name, const json& rbody) {
  std::string where = file + ": resource " + type + "." + name;
  if (!valid_name(name)) return Error(strprintf("%s: invalid resource name", where));
  auto blocks = blocks_of(rbody, where);
  if (!blocks) return blocks.error();
  if (blocks->size() != 1) return Error(strprintf("%s: declared more than once", where));
  ResourceConfig rc{type, name, (*blocks)[0], {}};
  // The size test above catches a list of several blocks under one name; this one catches the same
  // address declared in another file.
  if (decl.resources.count(rc.address()))
    return Error(strprintf("%s: declared more than once", where));
  for (const char* meta :
       {"count", "for_each", "provider", "lifecycle", "provisioner", "connection"})
    if (rc.body.contains(meta))
      return Error(strprintf("%s: %q is not supported by vantora-driver", where, meta));
  if (auto err = read_dependencies(rc, where)) return err;
  decl.declared.push_back(rc.address());
  // address() returns a string of its own and the actual move happens inside emplace, so the key
  // is complete whichever argument is evaluated first.
  decl.resources.emplace(rc.address(), std::move(rc));
  return {};
}

Error read_resources(Declarations& decl, const std::string& file, const json& body) {
  if (!body.is_object()) return Error(strprintf("%s: resource: a JSON object is required", file));
  for (const auto& [type, named] : body.items()) {
    if (!valid_name(type) || !named.is_object())
      return Error(
          strprintf("%s: resource %q: a JSON object of named blocks is required", file, type));
    for (const auto& [name, rbody] : named.items())
      if (auto err = read_resource(decl, file, type, name, rbody)) return err;
  }
  return {};
}

Error read_outputs(Declarations& decl, const std::string& file, const json& body) {
  if (!body.is_object()) return Error(strprintf("%s: output: a JSON object is required", file));
  for (const auto& [name, obody] : body.items()) {
    if (!obody.is_object() || !obody.contains("value"))
      return Error(strprintf("%s: output %s: a block with \"value\" is required", file, name));
    OutputConfig oc{name, obody["value"], obody.value("sensitive", false)};
    // The parsed result is discarded, but the check is needed: check_references dereferences
    // parse_reference for outputs without testing it.
    for (const auto& ref : references_in(oc.value)) {
      auto r = parse_reference(ref);
      if (!r) return Error(strprintf("%s: output %s: %s", file, name, r.error().message()));
    }
    decl.cfg.outputs.push_back(std::move(oc));
  }
  return {};
}

Error read_file(Declarations& decl, const std::string& file) {
  auto doc = read_json(file);
  if (!doc) return doc.error();
  if (!doc->is_object()) return Error(strprintf("%s: the top level must be a JSON object", file));
  for (const auto& [section, body] : doc->items()) {
    Error err;
    if (section == "//" || section == "terraform") continue;  // comments; host settings
    if (section == "provider")
      err = read_provider(decl, file, body);
    else if (section == "resource")
      err = read_resources(decl, file, body);
    else if (section == "output")
      err = read_outputs(decl, file, body);
    else
      err = Error(strprintf("%s: %q blocks are not supported by vantora-driver", file, section));
    if (err) return err;
  }
  return {};
}

// Every dependency is declared (each resource's list sorted, once each), and so is every
// resource an output refers to.
Error check_references(Declarations& decl) {
  // Runs after the last file is read, since a resource may refer to one declared in a later file.
  for (auto& [addr, rc] : decl.resources) {
    std::sort(rc.depends_on.begin(), rc.depends_on.end());
    // unique drops only adjacent repeats, hence the sort first: {b, a, b} becomes {a, b, b}, then
    // {a, b}.
    rc.depends_on.erase(std::unique(rc.depends_on.begin(), rc.depends_on.end()),
                        rc.depends_on.end());
    for (const auto& d : rc.depends_on) {
      if (!decl.resources.count(d))
        return Error(strprintf("resource %s refers to undeclared resource %s", addr, d));
      // Would otherwise surface as a cycle in dependency_order; here the message is more exact.
      if (d == addr) return Error(strprintf("resource %s refers to itself", addr));
    }
  }
  for (const auto& o : decl.cfg.outputs)
    for (const auto& ref : references_in(o.value))
      if (!decl.resources.count(parse_reference(ref)->address))
        return Error(strprintf("output %s refers to undeclared resource %s", o.name,
                               parse_reference(ref)->address));
  return {};
}

// The resources in dependency order (depth-first from the declaration order), or the cycle.
Result<std::vector<ResourceConfig>> dependency_order(const Declarations& decl) {
  // A resource is appended after its dependencies return. If a needs b and a is declared first,
  // visit(a) marks a, visits b and appends b, then appends a; the later visit(b) finds mark 2 and
  // returns.
  std::vector<ResourceConfig> ordered;
  std::map<std::string, int> mark;  // 1 visiting, 2 done
  Error cycle;
  std::function<void(const std::string&)> visit = [&](const std::string& a) {
    if (cycle || mark[a] == 2) return;
    // Mark 1 means the address is still on the call stack, so reaching it again closes a loop, as
    // in a to b to a.
    if (mark[a] == 1) {
      cycle = Error(strprintf("dependency cycle through %s", a));
      return;
    }
    mark[a] = 1;
    // at() cannot miss here, because check_references has already confirmed that each dependency
    // is declared.
    for (const auto& d : decl.resources.at(a).depends_on) visit(d);
    mark[a] = 2;
    ordered.push_back(decl.resources.at(a));
  };
  for (const auto& a : decl.declared) visit(a);
  // After a cycle the unwinding calls still append to ordered, so the list is dropped in favour of
  // the error.
  if (cycle) return cycle;
  return ordered;
}

}  // namespace

Result<Configuration> load_configuration(const std::string& dir) {
  auto files = configuration_files(dir);
  if (!files) return files.error();
  Declarations decl;
  for (const auto& file : *files)
    if (auto err = read_file(decl, file)) return err;
  if (auto err = check_references(decl)) return err;
  auto ordered = dependency_order(decl);
  if (!ordered) return ordered.error();
  decl.cfg.resources = std::move(*ordered);
  // cfg is a member of a local, which a return does not move by itself; without std::move it would
  // be copied.
  return std::move(decl.cfg);
}

// ---------------------------------------------------------------------------------------------
// State

ResourceState* State::find(const std::string& address) {
  for (auto& r : resources)
    if (r.address() == address) return &r;
  return nullptr;
}

// A replaced resource keeps its position in the list. Appending may reallocate the vector, which
// invalidates pointers obtained from find.
void State::put(ResourceState r) {
  if (ResourceState* old = find(r.address())) {
    *old = std::move(r);
    return;
  }
  resources.push_back(std::move(r));
}

// Does nothing for an unknown address. Other resources may still list the removed one as a
// dependency; dependency_order skips such entries.
void State::remove(const std::string& address) {
  resources.erase(std::remove_if(resources.begin(), resources.end(),
                                 [&](const ResourceState& r) { return r.address() == address; }),
                  resources.end());
}

std::vector<std::string> State::dependency_order() const {
  std::map<std::string, const ResourceState*> by;
  for (const auto& r : resources) by[r.address()] = &r;
  std::vector<std::string> out;
  std::set<std::string> seen;
  std::function<void(const std::string&)> visit = [&](const std::string& a) {
    // More lenient than the sort for configurations: addresses absent from the state are skipped,
    // and since an address enters seen before its dependencies are visited, a cycle ends the
    // recursion instead of looping.
    if (!by.count(a) || !seen.insert(a).second) return;
    for (const auto& d : by.at(a)->dependencies) visit(d);
    out.push_back(a);
  };
  for (const auto& r : resources) visit(r.address());
  return out;
}

Result<State> load_state(const std::string& path) {
  State st;
  if (!fs::exists(path)) return st;
  auto j = read_json(path);
  if (!j) return j.error();
  // The object test comes first because value() throws on other JSON types. Indexing a missing
  // "resources" inserts null, which then fails the array test.
  if (!j->is_object() || j->value("format", "") != "vantora-driver-state" ||
      !(*j)["resources"].is_array())
    return Error(strprintf("%s: not a vantora-driver state file", path));
  st.serial = j->value("serial", int64_t{0});
  for (const auto& r : (*j)["resources"]) {
    // The contains tests precede the lookups because r is const, and indexing a const object by an
    // absent key is undefined.
    if (!r.is_object() || !r.contains("type") || !r.contains("name") || !r["type"].is_string() ||
        !r["name"].is_string() || !r.contains("attributes"))
      return Error(strprintf("%s: malformed resource entry", path));
    ResourceState rs;
    rs.type = r["type"].get<std::string>();
    rs.name = r["name"].get<std::string>();
    rs.schema_version = r.value("schema_version", int64_t{0});
    rs.attributes = r["attributes"];
    // Absent private data leaves the string empty, matching save_state, which writes the key only
    // when there are bytes.
    if (r.contains("private") && r["private"].is_string()) {
      auto p = framework::mtls::base64_raw_decode(r["private"].get<std::string>());
      if (!p) return Error(strprintf("%s: %s: malformed private data", path, rs.address()));
      rs.private_data = *p;
    }
    if (r.contains("dependencies") && r["dependencies"].is_array())
      for (const auto& d : r["dependencies"])
        if (d.is_string()) rs.dependencies.push_back(d.get<std::string>());
    rs.tainted = r.value("tainted", false);
    st.resources.push_back(std::move(rs));
  }
  return st;
}

Error save_state(const std::string& path, State& st) {
  // The caller's state is changed too: one loaded with serial 4 is written as 5 and holds 5
  // afterwards.
  ++st.serial;
  json j = json::object();
  j["format"] = "vantora-driver-state";
  j["version"] = 1;
  j["serial"] = st.serial;
  // Made an array explicitly so that an empty state is written as [] and not null, which
  // load_state would refuse.
  j["resources"] = json::array();
  for (const auto& r : st.resources) {
    json e = json::object();
    e["type"] = r.type;
    e["name"] = r.name;
    e["schema_version"] = r.schema_version;
    e["attributes"] = r.attributes;
    // The bytes may not be valid UTF-8, which dump() rejects by throwing, so they are stored as
    // base64.
    if (!r.private_data.empty()) e["private"] = framework::mtls::base64_raw(r.private_data);
    e["dependencies"] = r.dependencies;
    if (r.tainted) e["tainted"] = true;
    j["resources"].push_back(std::move(e));
  }
  std::string text = j.dump(2) + "\n";
  // Being beside the target keeps the temporary file in the same directory, as rename cannot cross
  // file systems.
  std::string tmp = path + ".tmp";
  // The mode applies only when open creates the file. A leftover temporary file is truncated but
  // keeps its old mode, which is why fchmod follows.
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return Error(strprintf("%s: %s", tmp, std::strerror(errno)));
  ::fchmod(fd, 0600);
  size_t off = 0;
  // write may accept only part of the text. If it takes 4096 of 10000 bytes, off becomes 4096 and
  // the next call continues from there; an interrupted call is repeated with off unchanged.
  while (off < text.size()) {
    ssize_t n = ::write(fd, text.data() + off, text.size() - off);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved first because close and unlink may overwrite errno before the message is built.
      int e = errno;
      ::close(fd);
      ::unlink(tmp.c_str());
      return Error(strprintf("%s: %s", tmp, std::strerror(e)));
    }
    off += static_cast<size_t>(n);
  }
  // Flushed before the rename, so that the state path is not switched to a file whose contents
  // have yet to reach the disk.
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    ::unlink(tmp.c_str());
    return Error(strprintf("%s: %s", tmp, std::strerror(errno)));
  }
  // Until this succeeds the previous state file is untouched, so a failure in any earlier step
  // leaves it readable.
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    int e = errno;
    ::unlink(tmp.c_str());
    return Error(strprintf("%s: %s", path, std::strerror(e)));
  }
  return Error();
}

}  // namespace vantora::driver
