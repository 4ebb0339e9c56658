/*
 * Brings names to the cloud's spelling and compares user data across its plain and Base64 forms,
 * from the arguments alone.
 */
#include "provider/spelling.h"

#include <optional>

#include "client/encoding.h"
#include "core/text.h"

namespace vantora::provider {

std::string cloudSpelling(std::string_view value, const std::vector<std::string>& choices) {
  for (const auto& c : choices)
    if (equal_fold(c, value)) return c;
  return std::string(value);
}

std::string dnsName(std::string_view name) {
  std::string out = lower(name);
  // One dot is taken at most: "A.b.." gives "a.b.".
  if (!out.empty() && out.back() == '.') out.pop_back();
  return out;
}

namespace {
// The text a Base64 text encodes, when it is one (the empty text is not).
std::optional<std::string> decoded(std::string_view text) {
  if (text.empty()) return std::nullopt;
  auto bytes = client::base64_decode(text);
  if (!bytes) return std::nullopt;
  return std::string(bytes->begin(), bytes->end());
}
}  // namespace

bool sameUserData(std::string_view a, std::string_view b) {
  if (a == b) return true;
  auto da = decoded(a), db = decoded(b);
  // One side may be encoded, as "aGk=" against "hi", or both may encode the same bytes.
  return (da && *da == b) || (db && *db == a) || (da && db && *da == *db);
}

}  // namespace vantora::provider
