// The pages under docs/ name exactly what the plug-in's GetSchema answer has: for the provider
// (docs/index.md), every resource (docs/resources/<name>.md) and every data source
// (docs/data-sources/<name>.md), each argument a user may set is in the page's "Argument
// Reference", each attribute only the provider sets is in its "Attribute Reference" (nested block
// members as indented bullets under their block), the "Timeouts" section names the timeouts the
// resource has, and no page names anything the schema lacks.
//
// A page documents a name by starting a bullet with it in backticks; several names may share a
// bullet ("- `start_ip`, `end_ip` (String, Optional) ..."), and a bullet indented under another
// documents members of the blocks that bullet names.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/test_host.h"

namespace vantora::test {
namespace {

namespace fs = std::filesystem;

struct Documented {
  std::set<std::string> arguments;   // paths ("ingress.ports") in the Argument Reference
  std::set<std::string> attributes;  // paths in the Attribute Reference
  bool has_timeouts = false;         // a "Timeouts" section
  std::set<std::string> timeouts;    // the timeouts it names (`create`, `read`, ...)
};

// The names in backticks at the start of a bullet's text, as long as they are names
// ("`a`, `b` and `c` (String) ..." gives a, b, c; "`"x" must be set`" gives none).
std::vector<std::string> leading_names(const std::string& text) {
  static const std::regex name(R"(^`([a-z][a-z0-9_]*)`(,\s*|\s+and\s+|\s*/\s*)?)");
  std::vector<std::string> out;
  std::smatch m;
  std::string rest = text;
  while (std::regex_search(rest, m, name)) {
    out.push_back(m[1]);
    if (!m[2].matched) break;
    rest = m.suffix();
  }
  return out;
}

Documented parse_page(const std::string& page) {
  static const std::regex bullet(R"(^( *)- (.*)$)");
  static const std::regex timeout_name(R"(`(create|read|update|delete|default)`)");
  Documented doc;
  std::stringstream in(page);
  std::string line, section;
  std::vector<std::string> parents;  // the names of the last top-level bullet
  bool fenced = false;
  while (std::getline(in, line)) {
    if (line.rfind("```", 0) == 0) fenced = !fenced;
    if (fenced) continue;
    if (line.rfind("## ", 0) == 0) {
      section = line.substr(3);
      parents.clear();
      doc.has_timeouts = doc.has_timeouts || section == "Timeouts";
      continue;
    }
    if (section == "Timeouts") {
      for (auto it = std::sregex_iterator(line.begin(), line.end(), timeout_name);
           it != std::sregex_iterator(); ++it) {
        doc.timeouts.insert((*it)[1]);
      }
      continue;
    }
    std::set<std::string>* into = section == "Argument Reference"    ? &doc.arguments
                                  : section == "Attribute Reference" ? &doc.attributes
                                                                     : nullptr;
    if (!into) continue;
    std::smatch m;
    if (!std::regex_match(line, m, bullet)) {
      if (!line.empty() && line[0] != ' ') parents.clear();  // a paragraph ends the list
      continue;
    }
    auto names = leading_names(m[2]);
    if (m[1].length() == 0) {
      parents = names;
      into->insert(names.begin(), names.end());
      continue;
    }
    // A nested bullet under a bullet that names no block is documented nowhere real.
    for (const auto& p : parents.empty() ? std::vector<std::string>{"?"} : parents) {
      for (const auto& n : names) into->insert(p + "." + n);
    }
  }
  return doc;
}

// What a page gets wrong about a schema block: one line per missing or extra name.
std::vector<std::string> page_problems(const tfplugin5::Schema::Block& block,
                                       const Documented& doc) {
  std::vector<std::string> out;
  std::set<std::string> known;
  std::set<std::string> timeouts;
  bool has_timeouts = false;
  auto walk = [&](auto& self, const tfplugin5::Schema::Block& b,
                  const std::string& prefix) -> void {
    for (const auto& a : b.attributes()) {
      std::string path = prefix + a.name();
      known.insert(path);
      bool argument = a.optional() || a.required();
      const auto& where = argument ? doc.arguments : doc.attributes;
      // Every resource has an `id` the host may treat as optional; a page documents it in
      // either section.
      if (path == "id" && (doc.arguments.count(path) || doc.attributes.count(path))) continue;
      if (!where.count(path)) {
        out.push_back(path + ": missing from the " +
                      (argument ? "Argument Reference" : "Attribute Reference"));
      }
    }
    for (const auto& nb : b.block_types()) {
      if (prefix.empty() && nb.type_name() == "timeouts") {
        has_timeouts = true;
        for (const auto& a : nb.block().attributes()) timeouts.insert(a.name());
        continue;
      }
      std::string path = prefix + nb.type_name();
      known.insert(path);
      if (!doc.arguments.count(path) && !doc.attributes.count(path)) {
        out.push_back(path + ": block missing from the Argument Reference");
      }
      self(self, nb.block(), path + ".");
    }
  };
  walk(walk, block, "");
  for (const auto* names : {&doc.arguments, &doc.attributes}) {
    for (const auto& n : *names) {
      if (!known.count(n)) {
        out.push_back(n + ": documented in the " +
                      (names == &doc.arguments ? "Argument" : "Attribute") +
                      " Reference, but not in the schema");
      }
    }
  }
  if (has_timeouts != doc.has_timeouts) {
    out.push_back(has_timeouts ? "timeouts: the schema has them, the page no Timeouts section"
                               : "timeouts: a Timeouts section, but the schema has none");
  }
  for (const auto& t : timeouts) {
    if (has_timeouts && doc.has_timeouts && !doc.timeouts.count(t))
      out.push_back("timeouts." + t + ": missing from the Timeouts section");
  }
  for (const auto& t : doc.timeouts) {
    if (!timeouts.count(t)) out.push_back("timeouts." + t + ": in the Timeouts section only");
  }
  return out;
}

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += "  " + l + "\n";
  return out;
}

TEST(DocsSchema, EveryPageNamesWhatItsSchemaHas) {
  TestHost host;
  tfplugin5::GetProviderSchema::Response resp;
  grpc::Status s = host.call(&tfplugin5::Provider::Stub::GetSchema,
                             tfplugin5::GetProviderSchema::Request(), &resp);
  ASSERT_TRUE(s.ok()) << s.error_message();
  ASSERT_GT(resp.resource_schemas_size(), 0);

  const fs::path docs = fs::path(VANTORA_SOURCE_DIR) / "docs";
  std::set<fs::path> pages;  // every page a schema should have
  auto check = [&](const std::string& what, const fs::path& page,
                   const tfplugin5::Schema::Block& block) {
    pages.insert(page);
    if (!fs::exists(page)) {
      ADD_FAILURE() << what << ": no page " << page;
      return;
    }
    auto problems = page_problems(block, parse_page(read(page)));
    EXPECT_TRUE(problems.empty()) << page << " (" << what << "):\n" << joined(problems);
  };
  check("the provider", docs / "index.md", resp.provider().block());
  const std::string prefix = "vantora_";
  for (const auto& [kind, schemas, dir] :
       {std::tuple{"resource", &resp.resource_schemas(), "resources"},
        std::tuple{"data source", &resp.data_source_schemas(), "data-sources"}}) {
    for (const auto& [name, schema] : *schemas) {
      ASSERT_EQ(name.rfind(prefix, 0), 0u) << name;
      check(std::string(kind) + " " + name, docs / dir / (name.substr(prefix.size()) + ".md"),
            schema.block());
    }
    for (const auto& f : fs::directory_iterator(docs / dir)) {
      EXPECT_TRUE(pages.count(f.path())) << f.path() << " documents nothing the provider has";
    }
  }
}

// The checker itself: a page with a missing argument, a computed member documented as an
// argument, an unknown name and a wrong timeout is told so, line by line.
TEST(DocsSchema, NamesWhatIsMissingOrExtra) {
  tfplugin5::Schema::Block block;
  auto attr = [](tfplugin5::Schema::Block* b, const std::string& name, bool optional,
                 bool computed) {
    auto* a = b->add_attributes();
    a->set_name(name);
    a->set_optional(optional);
    a->set_computed(computed);
  };
  attr(&block, "id", false, true);
  attr(&block, "name", true, false);
  attr(&block, "size", true, true);
  auto* rule = block.add_block_types();
  rule->set_type_name("rule");
  attr(rule->mutable_block(), "ports", true, false);
  attr(rule->mutable_block(), "ids", false, true);
  auto* timeouts = block.add_block_types();
  timeouts->set_type_name("timeouts");
  attr(timeouts->mutable_block(), "create", true, false);
  attr(timeouts->mutable_block(), "delete", true, false);

  const std::string page = R"(# x

## Example Usage

```hcl
- `colour` in an example is not documentation
```

## Argument Reference

- `name` (String, Optional) A name.
- `rule` (Block Set) Rules, each with:
  - `ports`, `ids` (Set of String) Ports.
  - `"x" must be set` is a message, not a name.
- `"colour" is refused` neither.

- `colour` (String) Not in the schema.

## Attribute Reference

- `id` (String) The id.

## Timeouts

`create` and `update` default to 5 minutes.
)";
  auto problems = page_problems(block, parse_page(page));
  std::vector<std::string> want = {
      "size: missing from the Argument Reference",
      "rule.ids: missing from the Attribute Reference",
      "colour: documented in the Argument Reference, but not in the schema",
      "timeouts.delete: missing from the Timeouts section",
      "timeouts.update: in the Timeouts section only",
  };
  EXPECT_EQ(problems, want) << joined(problems);
}

}  // namespace
}  // namespace vantora::test
