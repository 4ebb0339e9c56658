// The harness's own reading of a state and its checks (no host needed).
#include <gtest/gtest.h>

#include "acceptance/harness.h"

namespace vantora::acc {
namespace {

// Runs a table of checks over one parsed state document and compares the text evaluate returns
// with what each row expects, which pins down both path lookup and failure wording without
// starting a host. The document holds the values those rows depend on: a null, an empty text, a
// number, a boolean, lists inside list elements and a resource in a child module.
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

// A non-empty error needs to be only a fragment of the message, so a row can leave out the address
// and other surrounding text.
struct CheckCase {
  const char* what;
  Check check;
  const char* error;  // a part of the failure text, or "" when the check holds
};

TEST(AccHarness, ChecksReadPathsOfTheShownState) {
  const State st(json::parse(kShow));
  const std::string a = "vantora_x.a";
  // Paths and counts here are tied to kShow, so change them together. For example,
  // "rule.0.ports.1" takes the first rule and then its second port, "80", while "rule.2.protocol"
  // is past the two rules and must be reported as not set.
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
    // Passing rows need an exact comparison: find("") returns 0 for every string, so the substring
    // test below would accept an unexpected error.
    if (std::string(c.error).empty()) {
      EXPECT_EQ(err, "") << c.what;
    } else {
      EXPECT_NE(err.find(c.error), std::string::npos) << c.what << ": " << err;
    }
  }
}

}  // namespace
}  // namespace vantora::acc
