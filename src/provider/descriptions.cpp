/*
 * Turns documentation pages into the description texts of the schema. describeFromDocs derives a
 * page name for the provider and for each resource and data source, and describe looks that page
 * up and has pageTexts split it into a summary and texts keyed by path. describeSchema then walks
 * the schema with the same paths, such as "ingress.ports", and copies the texts in. The parser
 * works on views into the page and copies what it keeps. Where no page or no text is found, the
 * descriptions stay as they were.
 */
#include "provider/descriptions.h"

#include <cctype>
#include <memory>
#include <vector>

#include "provider/docs_pages.h"

namespace vantora::provider {

namespace {

// The result is a view into the characters of `s` and lives no longer than they do. The casts
// matter: isspace is undefined for negative char values, which the bytes of UTF-8 text can be.
std::string_view trimmed(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

bool nameChar(char c) {
  return std::islower(static_cast<unsigned char>(c)) ||
         std::isdigit(static_cast<unsigned char>(c)) || c == '_';
}

// The names in backticks a bullet starts with ("`a`, `b` and `c` (String) ..."), and the rest.
std::vector<std::string> leadingNames(std::string_view& text) {
  // `text` moves past the names taken: "`a`, `b` (String) x" gives a and b and leaves " (String)
  // x" for withoutKind.
  std::vector<std::string> out;
  while (text.size() > 2 && text[0] == '`' && std::islower(static_cast<unsigned char>(text[1]))) {
    size_t end = 1;
    while (end < text.size() && nameChar(text[end])) ++end;
    // A span holding anything else, such as `a.b`, is ordinary text: it stays in `text` and ends
    // the names.
    if (end >= text.size() || text[end] != '`') break;
    out.emplace_back(text.substr(1, end - 1));
    text.remove_prefix(end + 1);
    std::string_view rest = text;
    if (rest.rfind(", ", 0) == 0) {
      rest.remove_prefix(2);
    } else if (rest.rfind(" and ", 0) == 0) {
      rest.remove_prefix(5);
    } else if (rest.rfind(" / ", 0) == 0) {
      rest.remove_prefix(3);
    } else {
      break;
    }
    // The separator is skipped on a copy and dropped only when another backtick follows, so "`a`
    // and more" keeps " and more".
    if (rest.empty() || rest[0] != '`') break;
    text = rest;
  }
  return out;
}

// A bullet's text without the leading "(String, Optional, ...)" that says its type.
std::string withoutKind(std::string_view text) {
  text = trimmed(text);
  if (!text.empty() && text[0] == '(') {
    // The depth finds the matching bracket: "(String, one of (a, b)) Port" gives "Port". If the
    // bracket never closes, the text stays whole.
    int depth = 0;
    for (size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '(') ++depth;
      if (text[i] == ')' && --depth == 0) {
        text = trimmed(text.substr(i + 1));
        break;
      }
    }
  }
  return std::string(text);
}

}  // namespace

PageTexts pageTexts(std::string_view page) {
  PageTexts out;
  std::vector<std::string_view> lines;
  // With `<=`, an empty page gives one empty line, so does the end of a page after its last
  // newline; `at` then passes the size and the loop stops.
  for (size_t at = 0; at <= page.size();) {
    size_t end = page.find('\n', at);
    if (end == std::string_view::npos) end = page.size();
    lines.push_back(page.substr(at, end - at));
    at = end + 1;
  }
  size_t i = 0;
  // Front matter: the indented lines under "description: |-".
  if (!lines.empty() && lines[0] == "---") {
    for (i = 1; i < lines.size() && lines[i] != "---"; ++i) {
      if (lines[i].rfind("description:", 0) != 0) continue;
      std::string summary;
      // Looks one line ahead, so that the outer loop still sees the closing "---" itself.
      while (i + 1 < lines.size() && lines[i + 1].rfind("  ", 0) == 0) {
        summary += (summary.empty() ? "" : " ") + std::string(trimmed(lines[++i]));
      }
      out.summary = summary;
    }
    // Steps over the closing "---". If there was none, `i` is past the end and no section is read.
    ++i;
  }
  std::map<std::string, std::string>* into = nullptr;
  std::vector<std::string> parents;  // the names of the last top-level bullet
  // The bullet being read: the paths it documents, its text so far and its indent.
  std::vector<std::string> paths;
  std::string text;
  size_t indent = 0;
  // Stores the bullet read so far under each of its paths. Calling it with no bullet open does
  // nothing, and a path documented twice keeps the later text.
  auto finish = [&] {
    if (into)
      for (const auto& p : paths) (*into)[p] = withoutKind(text);
    paths.clear();
    text.clear();
  };
  bool fenced = false;
  for (; i < lines.size(); ++i) {
    std::string_view line = lines[i];
    if (line.rfind("```", 0) == 0) {
      finish();
      fenced = !fenced;
      continue;
    }
    if (fenced) continue;
    // A "### " line does not match here; it reaches the end of the loop and closes the list as a
    // paragraph does.
    if (line.rfind("## ", 0) == 0) {
      finish();
      const std::string_view section = trimmed(line.substr(3));
      into = section == "Argument Reference"    ? &out.arguments
             : section == "Attribute Reference" ? &out.attributes
                                                : nullptr;
      parents.clear();
      continue;
    }
    if (!into) continue;
    size_t spaces = 0;
    while (spaces < line.size() && line[spaces] == ' ') ++spaces;
    std::string_view body = line.substr(spaces);
    if (body.rfind("- ", 0) == 0) {
      finish();
      body.remove_prefix(2);
      std::vector<std::string> names = leadingNames(body);
      indent = spaces;
      if (spaces == 0) {
        parents = names;
        paths = names;
      } else {
        // Top-level `ingress` and `egress` with a nested `ports` give "ingress.ports" and
        // "egress.ports". With no parents, a nested bullet documents nothing.
        for (const auto& p : parents)
          for (const auto& n : names) paths.push_back(p + "." + n);
      }
      text = std::string(trimmed(body));
      continue;
    }
    if (!body.empty() && spaces > indent && !paths.empty()) {
      text += " " + std::string(trimmed(body));  // the bullet goes on
      continue;
    }
    // A blank line ends the bullet but keeps the parents, so nested bullets after it still get
    // their prefix.
    finish();
    if (!body.empty() && spaces == 0) parents.clear();  // a paragraph ends the list
  }
  // The last bullet has no following line to close it.
  finish();
  return out;
}

namespace {

void describeSchema(framework::SchemaMap& schema, const PageTexts& texts,
                    const std::string& prefix) {
  for (auto& [name, s] : schema) {
    const std::string path = prefix + name;
    auto text = [&](const std::map<std::string, std::string>& section) -> const std::string* {
      auto it = section.find(path);
      return it != section.end() && !it->second.empty() ? &it->second : nullptr;
    };
    const bool argument = s.optional || s.required;
    const std::string* found = text(argument ? texts.arguments : texts.attributes);
    // The other section is only a fallback, for a name documented under the heading that does not
    // fit its kind.
    if (!found) found = text(argument ? texts.attributes : texts.arguments);
    if (found) s.description = *found;
    if (s.element.block) {
      // Each block is its own copy: the definition may be shared by several attributes.
      auto block = std::make_shared<framework::Resource>(*s.element.block);
      describeSchema(block->schema, texts, path + ".");
      s.element.block = std::move(block);
    }
  }
}

void describe(framework::Resource& r, std::string_view page) {
  for (const auto& p : docsPages()) {
    if (p.name != page) continue;
    const PageTexts texts = pageTexts(p.text);
    if (!texts.summary.empty()) r.description = texts.summary;
    describeSchema(r.schema, texts, "");
    // The id the framework adds: an attribute, an argument of some data sources.
    for (const auto* section : {&texts.attributes, &texts.arguments}) {
      // Attributes are tried first, so their text wins. Unlike the other descriptions, an id
      // description already set is kept.
      auto it = section->find("id");
      if (r.id_description.empty() && it != section->end()) r.id_description = it->second;
    }
  }
}

}  // namespace

void describeFromDocs(framework::Provider& p) {
  const std::string prefix = "vantora_";
  framework::Resource provider;
  // The provider's schema is lent to a temporary resource so that describe can treat it like the
  // others; it must be moved back afterwards, or the provider would be left without it.
  provider.schema = std::move(p.schema);
  describe(provider, "index.md");
  p.schema = std::move(provider.schema);
  for (auto& [name, r] : p.resources)
    describe(r, "resources/" + name.substr(name.rfind(prefix, 0) == 0 ? prefix.size() : 0) + ".md");
  for (auto& [name, r] : p.data_sources)
    describe(r,
             "data-sources/" + name.substr(name.rfind(prefix, 0) == 0 ? prefix.size() : 0) + ".md");
}

}  // namespace vantora::provider
