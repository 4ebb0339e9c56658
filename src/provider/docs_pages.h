// The documentation pages (docs/index.md, docs/resources/*.md, docs/data-sources/*.md), compiled
// into the plug-in by cmake/embed_docs.cmake: the texts of the schema's descriptions.
#pragma once

#include <string_view>
#include <vector>

namespace vantora::provider {

struct DocsPage {
  std::string_view name;  // relative to docs/: "resources/affinity.md"
  std::string_view text;
};

const std::vector<DocsPage>& docsPages();

}  // namespace vantora::provider
