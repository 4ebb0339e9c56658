#include "provider/spelling.h"

#include "core/text.h"

namespace vantora::provider {

std::string cloudSpelling(std::string_view value, const std::vector<std::string>& choices) {
  for (const auto& c : choices)
    if (equal_fold(c, value)) return c;
  return std::string(value);
}

std::string dnsName(std::string_view name) {
  std::string out = lower(name);
  if (!out.empty() && out.back() == '.') out.pop_back();
  return out;
}

}  // namespace vantora::provider
