// Every configuration under examples/ applies as it stands through the real host: the host reads
// the example's own terraform and provider blocks, the apply creates every resource and data
// source it declares, a plan right after is empty, and the destroy leaves the cloud as it was.
// A directory may hold one configuration in several syntaxes (quickstart: main.tf and
// main.tf.json); each file is then its own case, as a user would copy only one of them.
// examples/resources/<type>/resource.tf and examples/data-sources/<type>/data-source.tf, the
// examples their documentation pages show, are one case per resource and data source type too;
// those carry no provider blocks (the case adds them).
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <ostream>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "acceptance/harness.h"

namespace vantora::acc {
namespace {

namespace fs = std::filesystem;

const fs::path kExamples = fs::path(VANTORA_SOURCE_DIR) / "examples";

// What a case gives an example, by directory: variables (TF_VAR_*) the example has no default
// for, and the inconsistencies the host may tolerate from the provider (legacy style).
struct Extras {
  std::map<std::string, std::string> variables;
  std::vector<std::string> tolerate;
};
const std::map<std::string, Extras> kExtras = {};

struct Example {
  std::string dir;   // under examples/ ("quickstart", "resources/vantora_nic", "data-sources/...")
  std::string file;  // its configuration file
  bool own_provider_blocks = true;
};

void PrintTo(const Example& ex, std::ostream* os) {
  *os << ex.dir << "/" << ex.file;
}

std::vector<Example> examples() {
  std::vector<Example> out;
  for (const auto& [kind, file] :
       {std::pair{"resources", "resource.tf"}, std::pair{"data-sources", "data-source.tf"}}) {
    for (const auto& d : fs::directory_iterator(kExamples / kind)) {
      if (d.is_directory() && fs::exists(d.path() / file))
        out.push_back({kind + ("/" + d.path().filename().string()), file, false});
    }
  }
  for (const auto& d : fs::directory_iterator(kExamples)) {
    const std::string dir = d.path().filename().string();
    if (!d.is_directory() || dir == "resources" || dir == "data-sources") continue;
    for (const auto& f : fs::directory_iterator(d.path())) {
      std::string name = f.path().filename().string();
      auto ends = [&](const std::string& suffix) {
        return name.size() > suffix.size() &&
               name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
      };
      if (f.is_regular_file() && (ends(".tf") || ends(".tf.json"))) {
        out.push_back({d.path().filename().string(), name});
      }
    }
  }
  std::sort(out.begin(), out.end(), [](const Example& a, const Example& b) {
    return a.dir != b.dir ? a.dir < b.dir : a.file < b.file;
  });
  return out;
}

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The addresses of the resources and data sources a configuration declares.
std::vector<std::string> declared(const std::string& file, const std::string& text) {
  std::vector<std::string> out;
  if (file.size() > 5 && file.substr(file.size() - 5) == ".json") {
    auto doc = nlohmann::json::parse(text);
    for (const auto& [kind, prefix] : {std::pair{"resource", ""}, std::pair{"data", "data."}}) {
      if (!doc.contains(kind)) continue;
      for (const auto& [type, blocks] : doc[kind].items()) {
        for (const auto& [name, body] : blocks.items()) {
          out.push_back(std::string(prefix) + type + "." + name);
        }
      }
    }
    return out;
  }
  static const std::regex block(R"re((?:^|\n)(resource|data)\s+"([^"]+)"\s+"([^"]+)")re");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), block);
       it != std::sregex_iterator(); ++it) {
    out.push_back(((*it)[1] == "data" ? "data." : "") + (*it)[2].str() + "." + (*it)[3].str());
  }
  return out;
}

class AccExamples : public ::testing::TestWithParam<Example> {};

TEST_P(AccExamples, AppliesUnchangedPlansEmptyDestroys) {
  const Example& ex = GetParam();
  const std::string text = read(kExamples / ex.dir / ex.file);
  ASSERT_FALSE(text.empty()) << ex.dir << "/" << ex.file;
  const auto addresses = declared(ex.file, text);
  ASSERT_FALSE(addresses.empty()) << ex.dir << "/" << ex.file << " declares no resource";

  Case c;
  c.provider_file = !ex.own_provider_blocks;  // else the example's own blocks, unchanged
  c.config_file = ex.file;
  if (auto it = kExtras.find(ex.dir); it != kExtras.end()) {
    c.tolerate = it->second.tolerate;
    c.setup = [vars = it->second.variables](Env& env) {
      for (const auto& [k, v] : vars) env.vars["TF_VAR_" + k] = v;
    };
  }
  c.steps = {{.config = text,
              .checks = {func([addresses](const State& s) {
                std::string missing;
                for (const auto& a : addresses) {
                  if (!s.has(a) || s.id(a).empty()) missing += " " + a;
                }
                return missing.empty() ? "" : "not in the state with an id:" + missing;
              })},
              .name = ex.dir + "/" + ex.file}};
  run(c);
}

INSTANTIATE_TEST_SUITE_P(Examples, AccExamples, ::testing::ValuesIn(examples()),
                         [](const ::testing::TestParamInfo<Example>& info) {
                           std::string n = info.param.dir + "_" + info.param.file;
                           for (char& ch : n) {
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           }
                           return n;
                         });

}  // namespace
}  // namespace vantora::acc
