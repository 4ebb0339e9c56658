// libFuzzer target: INI credentials files. Any text must parse or fail with an error; reading
// every key of every section (references expanded) must stay within the reader's bounds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "provider/ini.h"

using namespace vantora::provider;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto file = ini::File::parse(text);
  if (!file) return 0;
  for (const auto& name : file->section_strings()) {
    auto section = file->section(name);
    if (!section) std::abort();  // a listed section must be found
    for (const auto& key : (*section)->key_names()) {
      if (!(*section)->has_key(key)) std::abort();
      auto v = (*section)->key(key);
      if (v && v->size() > ini::kMaxValueBytes) std::abort();
    }
    (void)(*section)->key("key");
  }
  return 0;
}
