// With every trace on (the host's TF_LOG=TRACE and VANTORA_TRACE), a whole apply leaves no
// credential in any output, log or error: neither the API secret, the DNS token, a request
// signature nor a generated private key (sensitive attributes in state excepted).
#include <gtest/gtest.h>

#include <set>

#include "provider_fixture.h"

namespace vantora::e2e {
namespace {

using namespace std::chrono_literals;

// Runs a create, refresh, failure and destroy sequence with both traces switched on, gathers the
// plug-in's stderr and the returned errors into one text, and searches that text for each secret.
// The prefix set here is what the test later looks for to prove that tracing was on.
class LeakTest : public ProviderFixture {
 protected:
  test::Env extra_env() override { return {{"TF_LOG", "TRACE"}, {"VANTORA_TRACE", "vtrace "}}; }
};

TEST_F(LeakTest, WholeApplyWithEveryTraceOnShowsNoCredential) {
  std::string errors;  // every diagnostic the host received
  // A failure is recorded without ending the test, and its message joins the searched text; the
  // caller then goes on with an empty Value.
  auto expect_ok = [&](const char* what, const Result<Value>& r) {
    EXPECT_TRUE(r.ok()) << what << ": " << r.error().message();
    if (!r.ok()) errors += r.error().message() + "\n";
    return r.ok() ? *r : Value();
  };
  Value key = expect_ok(
      "keypair", create("vantora_ssh_keypair",
                        config("vantora_ssh_keypair", {{"name", Value::of_string("leaky")}})));
  Value group =
      expect_ok("group", create("vantora_affinity",
                                config("vantora_affinity", {{"name", Value::of_string("leaky")}})));
  Value domain = expect_ok(
      "domain", create("vantora_domain",
                       config("vantora_domain", {{"name", Value::of_string("leak.example")}})));
  expect_ok("refresh", read("vantora_ssh_keypair", key));
  // Errors carry URLs: a failed read and a create that breaks off at its deadline.
  cloud_.fail_next("listAffinityGroups", 4, 530, 9999, "broken");  // past every attempt
  auto failed = read("vantora_affinity", group);
  ASSERT_FALSE(failed.ok());
  errors += failed.error().message() + "\n";
  // The answer takes 3 s against a create timeout of 1 s, so the deadline passes first.
  cloud_.set_latency(3s, "createAffinityGroup");
  Type tt = type_of("vantora_affinity").attributes().at("timeouts");
  Value::Map t;
  // Every attribute of the timeouts type gets an entry, null unless set below, so the object
  // matches its type.
  for (const auto& [op, at] : tt.attributes()) t[op] = Value::null(at);
  t["create"] = Value::of_string("1s");
  auto late = apply("vantora_affinity", Value::null(type_of("vantora_affinity")),
                    config("vantora_affinity", {{"name", Value::of_string("late")},
                                                {"timeouts", Value::object(tt, t)}}));
  // The call itself succeeds; the create's failure is carried in the result's error field.
  ASSERT_TRUE(late.ok()) << late.error().message();
  EXPECT_NE(late->error, "");
  errors += late->error + "\n";
  cloud_.clear_faults();
  expect_ok("destroy key", destroy("vantora_ssh_keypair", key));
  expect_ok("destroy domain", destroy("vantora_domain", domain));
  // The domain is destroyed last, so waiting for its closing log line keeps stderr from being read
  // too early.
  ASSERT_TRUE(host_->wait_for_stderr("(ID = leak.example): delete finished successfully"));

  const std::string out = host_->stderr_text() + errors;
  // Without output from both traces, the searches below would pass on an empty log.
  ASSERT_NE(out.find("vtrace "), std::string::npos) << "VANTORA_TRACE wrote nothing";
  ASSERT_NE(out.find("API Request Details"), std::string::npos) << "TF_LOG wrote nothing";
  EXPECT_EQ(out.find(cloud_.secret()), std::string::npos) << "the API secret leaked";
  EXPECT_EQ(out.find(cloud_.key() + ":"), std::string::npos) << "the DNS token leaked";
  const std::string privateKey = str(key, "private_key");
  ASSERT_GT(privateKey.size(), 100u);
  // Searches by line, so a key logged with its line breaks escaped is still found. Starting after
  // the first newline skips the header; a newline at 31 gives characters 32 to 71. Lines under 40
  // characters are passed over.
  for (size_t line = privateKey.find('\n');
       line != std::string::npos && line + 41 < privateKey.size();
       line = privateKey.find('\n', line + 1)) {
    const std::string piece = privateKey.substr(line + 1, 40);
    if (piece.find('\n') != std::string::npos) continue;
    EXPECT_EQ(out.find(piece), std::string::npos) << "the private key leaked: " << piece;
  }
  std::set<std::string> signatures;
  for (const auto& r : cloud_.requests())
    if (auto s = r.param("signature")) signatures.insert(*s);
  // With no signature collected, the loop below would check nothing.
  ASSERT_FALSE(signatures.empty());
  for (const auto& s : signatures) {
    EXPECT_EQ(out.find(s), std::string::npos) << "a signature leaked: " << s;
    // Also as it travels, query-escaped.
    std::string escaped;
    // For example, "a+b/c=" becomes "a%2Bb%2Fc%3D".
    for (char c : s)
      escaped += c == '+' ? "%2B" : c == '/' ? "%2F" : c == '=' ? "%3D" : std::string(1, c);
    EXPECT_EQ(out.find(escaped), std::string::npos) << "a signature leaked: " << escaped;
  }
}

}  // namespace
}  // namespace vantora::e2e
