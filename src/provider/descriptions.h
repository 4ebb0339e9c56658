// The schema's descriptions come from the documentation pages, so that an editor's hover and the
// page say the same (docs/architecture.md, "Descriptions").
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "framework/schema.h"

namespace vantora::provider {

// What a page says of its schema: the summary of its front matter, and the text of each bullet
// of its Argument and Attribute References by path ("ingress.ports"), without the names and the
// leading "(String, Optional)" part.
struct PageTexts {
  std::string summary;
  std::map<std::string, std::string> arguments;
  std::map<std::string, std::string> attributes;
};
PageTexts pageTexts(std::string_view page);

// Sets the description of every resource, data source and provider argument, and of their
// attributes and blocks, from the pages (docs/index.md for the provider,
// docs/resources/<name>.md and docs/data-sources/<name>.md without the "vantora_" prefix).
// Arguments take the Argument Reference's text, computed attributes the Attribute Reference's;
// a name a page does not document keeps the description it has.
void describeFromDocs(framework::Provider& p);

}  // namespace vantora::provider
