// The pages under docs/ name exactly what the plug-in's GetSchema answer has: for the provider
// (docs/index.md), every resource (docs/resources/<name>.md) and every data source
// (docs/data-sources/<name>.md), each argument a user may set is in the page's "Argument
// Reference", each attribute only the provider sets is in its "Attribute Reference" (nested block
// members as indented bullets under their block), the "Timeouts" section names the timeouts the
// resource has, and no page names anything the schema lacks. The schema's descriptions are the
// pages' texts (the plug-in takes them from the pages, provider/descriptions.cpp; this reads the
// pages on its own): every attribute and block has one, equal to its bullet's text after the
// names and the "(String, Optional)" part, and a resource's own is its page's summary.
//
// A page documents a name by starting a bullet with it in backticks; several names may share a
// bullet ("- `start_ip`, `end_ip` (String, Optional) ..."), and a bullet indented under another
// documents members of the blocks that bullet names.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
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
  // What the bullets say of each path, without the names and the "(String, Optional)" part,
  // their lines joined by spaces; and the summary of the front matter.
  std::map<std::string, std::string> argument_texts, attribute_texts;
  std::string summary;
};

// A bullet's text without its leading names and the parenthesis that gives the kind.
std::string bullet_text(std::string text) {
  static const std::regex names(R"(^(`[a-z][a-z0-9_]*`(,\s*|\s+and\s+|\s*/\s*)?)+\s*)");
  static const std::regex kind(R"(^\((?:[^()]|\([^()]*\))*\)\s*)");
  text = std::regex_replace(text, names, "", std::regex_constants::format_first_only);
  text = std::regex_replace(text, kind, "", std::regex_constants::format_first_only);
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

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
  static const std::regex summary_line(R"(^  (.*)$)");
  Documented doc;
  std::stringstream in(page);
  std::string line, section;
  std::vector<std::string> parents;  // the names of the last top-level bullet
  // The bullet being read: its paths, its text so far, its indent.
  std::vector<std::string> paths;
  std::string text;
  size_t indent = 0;
  std::map<std::string, std::string>* texts = nullptr;
  auto finish = [&] {
    if (texts)
      for (const auto& p : paths) (*texts)[p] = bullet_text(text);
    paths.clear();
  };
  bool fenced = false, front = false, in_summary = false;
  int dashes = 0;  // the front matter is between the first two "---" lines
  while (std::getline(in, line)) {
    if (line == "---" && dashes < 2 && (dashes > 0 || doc.summary.empty())) {
      front = ++dashes == 1;
      continue;
    }
    if (front) {
      std::smatch m;
      if (in_summary && std::regex_match(line, m, summary_line)) {
        doc.summary += (doc.summary.empty() ? "" : " ") + m[1].str();
        continue;
      }
      in_summary = line == "description: |-";
      continue;
    }
    if (line.rfind("```", 0) == 0) {
      finish();
      fenced = !fenced;
    }
    if (fenced) continue;
    if (line.rfind("## ", 0) == 0) {
      finish();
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
    texts = section == "Argument Reference"    ? &doc.argument_texts
            : section == "Attribute Reference" ? &doc.attribute_texts
                                               : nullptr;
    if (!into) continue;
    std::smatch m;
    if (!std::regex_match(line, m, bullet)) {
      const size_t spaces = line.find_first_not_of(' ');
      if (spaces != std::string::npos && spaces > indent && !paths.empty()) {
        text += " " + line.substr(spaces);  // the bullet goes on
        continue;
      }
      finish();
      if (!line.empty() && line[0] != ' ') parents.clear();  // a paragraph ends the list
      continue;
    }
    finish();
    auto names = leading_names(m[2]);
    indent = m[1].length();
    text = m[2];
    if (m[1].length() == 0) {
      parents = names;
      paths = names;
      into->insert(names.begin(), names.end());
      continue;
    }
    // A nested bullet under a bullet that names no block is documented nowhere real.
    for (const auto& p : parents.empty() ? std::vector<std::string>{"?"} : parents) {
      for (const auto& n : names) {
        into->insert(p + "." + n);
        paths.push_back(p + "." + n);
      }
    }
  }
  finish();
  return doc;
}

// The text a page gives a path: from the section it belongs in, else from the other one.
std::string page_text(const Documented& doc, const std::string& path, bool argument) {
  const auto& first = argument ? doc.argument_texts : doc.attribute_texts;
  const auto& second = argument ? doc.attribute_texts : doc.argument_texts;
  auto it = first.find(path);
  if (it != first.end() && !it->second.empty()) return it->second;
  it = second.find(path);
  return it != second.end() ? it->second : "";
}

// What a page gets wrong about a schema block: one line per missing or extra name, per missing
// description, and per description that is not the page's text.
std::vector<std::string> page_problems(const tfplugin5::Schema::Block& block,
                                       const Documented& doc) {
  std::vector<std::string> out;
  auto same_text = [&](const std::string& path, const std::string& described, bool argument) {
    if (described.empty()) {
      out.push_back(path + ": no description in the schema");
      return;
    }
    const std::string text = page_text(doc, path, argument);
    if (!text.empty() && text != described)
      out.push_back(path + ": the schema describes it as \"" + described + "\", the page as \"" +
                    text + "\"");
  };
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
      same_text(path, a.description(), argument && path != "id");
    }
    for (const auto& nb : b.block_types()) {
      if (prefix.empty() && nb.type_name() == "timeouts") {
        has_timeouts = true;
        // The framework describes the timeouts; the page's Timeouts section names them.
        if (nb.block().description().empty()) out.push_back("timeouts: no description");
        for (const auto& a : nb.block().attributes()) {
          timeouts.insert(a.name());
          if (a.description().empty()) out.push_back("timeouts." + a.name() + ": no description");
        }
        continue;
      }
      std::string path = prefix + nb.type_name();
      known.insert(path);
      if (!doc.arguments.count(path) && !doc.attributes.count(path)) {
        out.push_back(path + ": block missing from the Argument Reference");
      }
      same_text(path, nb.block().description(), true);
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
    const Documented doc = parse_page(read(page));
    auto problems = page_problems(block, doc);
    // A resource's or data source's own description is its page's summary.
    if (what != "the provider" && block.description() != doc.summary)
      problems.push_back("the schema describes it as \"" + block.description() +
                         "\", the page's front matter as \"" + doc.summary + "\"");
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

// The first fenced block of a section ("Example Usage", "Import") in the given language, or
// nothing when the section has none.
std::optional<std::string> first_fence(const std::string& page, const std::string& section,
                                       const std::string& lang) {
  const size_t at = page.find("\n## " + section + "\n");
  if (at == std::string::npos) return std::nullopt;
  const size_t next = page.find("\n## ", at + 1);
  const std::string body =
      page.substr(at, next == std::string::npos ? std::string::npos : next - at);
  const size_t open = body.find("\n```" + lang + "\n");
  if (open == std::string::npos) return std::nullopt;
  const size_t start = open + 5 + lang.size();
  const size_t close = body.find("\n```", start - 1);
  if (close == std::string::npos) return std::nullopt;
  return body.substr(start, close + 1 - start);
}

// Each resource's page shows examples/resources/<type>/resource.tf as its first example, and its
// import.sh as the first commands of its Import section (a resource that cannot be imported has
// neither the commands nor the file); each data source's page shows
// examples/data-sources/<type>/data-source.tf as its first example, and a data source has nothing
// to import. The acceptance suite applies those files (examples_test).
TEST(DocsSchema, EveryPageShowsItsExampleFiles) {
  TestHost host;
  tfplugin5::GetProviderSchema::Response resp;
  grpc::Status s = host.call(&tfplugin5::Provider::Stub::GetSchema,
                             tfplugin5::GetProviderSchema::Request(), &resp);
  ASSERT_TRUE(s.ok()) << s.error_message();
  ASSERT_FALSE(resp.data_source_schemas().empty());
  const fs::path root(VANTORA_SOURCE_DIR);
  for (const auto& [schemas, dir, file] :
       {std::tuple{&resp.resource_schemas(), "resources", "resource.tf"},
        std::tuple{&resp.data_source_schemas(), "data-sources", "data-source.tf"}}) {
    for (const auto& [name, schema] : *schemas) {
      const fs::path page = root / "docs" / dir / (name.substr(8) + ".md");
      const fs::path examples = root / "examples" / dir / name;
      const std::string text = read(page);
      ASSERT_TRUE(fs::exists(examples / file)) << examples / file << " is missing";
      auto example = first_fence(text, "Example Usage", "hcl");
      ASSERT_TRUE(example) << page << " shows no example";
      EXPECT_EQ(*example, read(examples / file))
          << page << ": the first example is not " << examples / file;
      auto import = first_fence(text, "Import", "shell");
      EXPECT_EQ(import.has_value(), fs::exists(examples / "import.sh"))
          << page << ": import commands on the page and " << examples << "/import.sh go together";
      if (import && fs::exists(examples / "import.sh")) {
        EXPECT_EQ(*import, read(examples / "import.sh"))
            << page << ": the import commands are not " << examples << "/import.sh";
      }
    }
    // No example of a type the provider does not have.
    for (const auto& d : fs::directory_iterator(root / "examples" / dir)) {
      EXPECT_TRUE(schemas->count(d.path().filename().string()))
          << d.path() << " is the example of nothing the provider has";
    }
  }
}

// The checker itself: a page with a missing argument, a computed member documented as an
// argument, an unknown name and a wrong timeout is told so, line by line, and so are a missing
// description and one that is not the page's text (continued lines joined, the kind left out).
TEST(DocsSchema, NamesWhatIsMissingOrExtra) {
  tfplugin5::Schema::Block block;
  auto attr = [](tfplugin5::Schema::Block* b, const std::string& name, bool optional, bool computed,
                 const std::string& description) {
    auto* a = b->add_attributes();
    a->set_name(name);
    a->set_optional(optional);
    a->set_computed(computed);
    a->set_description(description);
  };
  attr(&block, "id", false, true, "The id.");
  attr(&block, "name", true, false, "A name that goes on.");
  attr(&block, "size", true, true, "");
  auto* rule = block.add_block_types();
  rule->set_type_name("rule");
  rule->mutable_block()->set_description("Rules, each with:");
  attr(rule->mutable_block(), "ports", true, false, "Ports.");
  attr(rule->mutable_block(), "ids", false, true, "Ids.");
  auto* timeouts = block.add_block_types();
  timeouts->set_type_name("timeouts");
  timeouts->mutable_block()->set_description("How long.");
  attr(timeouts->mutable_block(), "create", true, false, "How long the create may take.");
  attr(timeouts->mutable_block(), "delete", true, false, "");

  const std::string page = R"(# x

## Example Usage

```hcl
- `colour` in an example is not documentation
```

## Argument Reference

- `name` (String, Optional) A name
  that goes on.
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
      "size: no description in the schema",
      "rule.ids: missing from the Attribute Reference",
      "rule.ids: the schema describes it as \"Ids.\", the page as \"Ports.\"",
      "timeouts.delete: no description",
      "colour: documented in the Argument Reference, but not in the schema",
      "timeouts.delete: missing from the Timeouts section",
      "timeouts.update: in the Timeouts section only",
  };
  EXPECT_EQ(problems, want) << joined(problems);
}

}  // namespace
}  // namespace vantora::test
