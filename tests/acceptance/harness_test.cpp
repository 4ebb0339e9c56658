// The harness's own reading of a state and its checks (no host needed).
#include <gtest/gtest.h>

#include "acceptance/harness.h"

namespace vantora::acc {
namespace {

const char* kShow = R"({
  "format_version": "1.0",
  "values": {"root_module": {
    "resources": [
      {"address": "vantora_x.a", "values": {
        "id": "a1", "name": "web", "empty": "", "none": null, "size": 300, "on": true,
        "tags": {"env": "test", "team": "ops"},
        "rule": [{"protocol": "tcp", "ports": ["22", "80"]}, {"protocol": "icmp", "ports": []}]}}
    ],
    "child_modules": [{"resources": [
      {"address": "module.m.vantora_x.b", "values": {"id": "b1", "name": "web"}}]}]
  }}
})";

struct CheckCase {
  const char* what;
  Check check;
  const char* error;  // a part of the failure text, or "" when the check holds
};

TEST(AccHarness, ChecksReadPathsOfTheShownState) {
  const State st(json::parse(kShow));
  const std::string a = "vantora_x.a";
  const CheckCase cases[] = {
      {"set text", set(a, "name"), ""},
      {"set number", set(a, "size"), ""},
      {"empty text is not set", set(a, "empty"), "expected to be set, but it is an empty text"},
      {"null is not set", set(a, "none"), "not set"},
      {"absent member", absent(a, "nothing"), ""},
      {"null is absent", absent(a, "none"), ""},
      {"present is not absent", absent(a, "name"), "expected to be absent, but it is \"web\""},
      {"exact", equal(a, "name", "web"), ""},
      {"number as JSON", equal(a, "size", "300"), ""},
      {"bool as JSON", equal(a, "on", "true"), ""},
      {"wrong value", equal(a, "name", "db"), "name: expected \"db\", got \"web\""},
      {"map entry", equal(a, "tags.env", "test"), ""},
      {"map count", equal(a, "tags.%", "2"), ""},
      {"list index", equal(a, "rule.1.protocol", "icmp"), ""},
      {"nested index", equal(a, "rule.0.ports.1", "80"), ""},
      {"list count", equal(a, "rule.#", "2"), ""},
      {"index past the end", equal(a, "rule.2.protocol", "tcp"), "but it is not set"},
      {"pattern", match(a, "id", "^a[0-9]$"), ""},
      {"pattern mismatch", match(a, "id", "^b"), "expected to match /^b/, got \"a1\""},
      {"pair across modules", pair(a, "name", "module.m.vantora_x.b", "name"), ""},
      {"pair differs", pair(a, "id", "module.m.vantora_x.b", "id"), "(\"a1\") differs from"},
      {"element", elem(a, "rule", {{"protocol", "icmp"}}), ""},
      {"no such element", elem(a, "rule", {{"protocol", "udp"}}), "no element with"},
      {"missing resource", equal("vantora_x.c", "id", "c1"), "vantora_x.c: no such resource"},
      {"no resource", no_resource("vantora_x.c"), ""},
      {"resource there", no_resource(a), "expected no such resource"},
      {"function", func([](const State& s) { return s.id("vantora_x.a") == "a1" ? "" : "bad"; }),
       ""},
  };
  for (const auto& c : cases) {
    std::string err = evaluate(c.check, st);
    if (std::string(c.error).empty()) {
      EXPECT_EQ(err, "") << c.what;
    } else {
      EXPECT_NE(err.find(c.error), std::string::npos) << c.what << ": " << err;
    }
  }
}

TEST(AccHarness, ToleratedInconsistenciesOtherThanDefaultsAreReported) {
  const std::string log =
      "2026-12-20T12:00:00.000Z [WARN]  Provider \"registry.terraform.io/vantora/vantora\" "
      "produced an invalid plan for vantora_x.a, but we are tolerating it because it is using "
      "the legacy plugin SDK.\n"
      "    The following problems may be the cause of any confusing errors from downstream "
      "operations:\n"
      "      - .type: planned value cty.StringVal(\"host anti-affinity\") for a non-computed "
      "attribute\n"
      "2026-12-20T12:00:01.000Z [WARN]  Provider \"registry.terraform.io/vantora/vantora\" "
      "produced an unexpected new value for vantora_x.b, but we are tolerating it because it is "
      "using the legacy plugin SDK.\n"
      "    The following problems may be the cause of any confusing errors from downstream "
      "operations:\n"
      "      - .name: was cty.StringVal(\"web\"), but now cty.StringVal(\"WEB\")\n"
      "      - .size: was cty.NumberIntVal(10), but now cty.NumberIntVal(20)\n"
      "2026-12-20T12:00:02.000Z [WARN]  ValidateProviderConfig changed the config value\n"
      "      - not a problem line: the block ended\n";
  std::string all = tolerated_problems(log, {});
  EXPECT_EQ(all.find("host anti-affinity"), std::string::npos) << all;
  EXPECT_NE(all.find("produced an unexpected new value for vantora_x.b: .name: was"),
            std::string::npos)
      << all;
  EXPECT_NE(all.find(".size: was"), std::string::npos) << all;
  EXPECT_EQ(all.find("not a problem line"), std::string::npos) << all;

  std::string rest = tolerated_problems(log, {R"(^\.name: was)"});
  EXPECT_EQ(rest.find(".name"), std::string::npos) << rest;
  EXPECT_NE(rest.find(".size"), std::string::npos) << rest;
  EXPECT_EQ(tolerated_problems("", {}), "");
}

}  // namespace
}  // namespace vantora::acc
