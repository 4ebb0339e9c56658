/*
 * Drives the client's request calls against a FakeServer and checks the value or error that comes
 * back. The async tests build job objects with job(), install them through Fixture::jobs(), send
 * createTags and then count the polls the server recorded. The sync test hands whole response
 * bodies to srv.answer() instead. The last test needs no server and works on an AsyncJobResult
 * directly.
 */
#include "client/request.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "client/tags.h"
#include "fake_server.h"

namespace vantora::client {
namespace {

using testing::FakeAnswer;
using testing::FakeServer;
using testing::RecordedRequest;

// Serves both as the job id in answers and as the tagged resource's id, so it has to parse as a
// UUID.
const char* kJob = "0c0fdeb2-5a0c-4f7b-9d0e-8a4c2a1e7d11";

// The result is pasted in as raw JSON, so a text result must bring its own quotes: job(1,
// R"("done")") ends in "jobresult":"done"}. An empty result leaves the member out altogether.
std::string job(int status, const std::string& result = "") {
  std::string s =
      std::string(R"({"jobid":")") + kJob + R"(","jobstatus":)" + std::to_string(status);
  if (!result.empty()) s += R"(,"jobresult":)" + result;
  return s + "}";
}

CreateTags tags_cmd() {
  return CreateTags{
      .ResourceIDs = {MustParseUUID(kJob)}, .ResourceType = "UserVM", .Tags = {{.Key = "a"}}};
}

struct Fixture : ::testing::Test {
  // Must stay declared before c, whose initializer calls srv.url().
  FakeServer srv;
  Client c{srv.url(), "k", "s"};
  void SetUp() override {
    c.RetryStrategy = [](int64_t) { return std::chrono::milliseconds(1); };
  }

  // createTags answers with `first`; each poll answers with the next of `polls` (the last
  // repeats).
  void jobs(std::string first, std::vector<std::string> polls) {
    // The handler outlives this call and captures by value, so the counter sits behind a shared
    // pointer that the handler keeps alive. Each call of jobs() starts a new count from zero.
    auto n = std::make_shared<std::atomic<size_t>>(0);
    srv.set_handler([=](const RecordedRequest& r) {
      if (r.param("command") == "createTags")
        return FakeAnswer{200, R"({"createtagsresponse":)" + first + "}"};
      // With three answers the indexes run 0, 1, 2, 2 and so on. The list must not be empty:
      // size() - 1 would wrap around and polls[0] would not exist.
      size_t i = std::min(n->fetch_add(1), polls.size() - 1);
      return FakeAnswer{200, R"({"queryasyncjobresultresponse":)" + polls[i] + "}"};
    });
  }
  size_t polls() const {
    size_t n = 0;
    for (const auto& r : srv.requests()) n += r.param("command") == "queryAsyncJobResult";
    return n;
  }
};

TEST_F(Fixture, PendingTwiceThenDoneIsPolledThreeTimes) {
  std::vector<std::chrono::milliseconds> waits;
  // The argument is the attempt number, not a duration; it is only stored as milliseconds. The
  // real wait is the one millisecond returned.
  c.RetryStrategy = [&](int64_t i) {
    waits.push_back(std::chrono::milliseconds(i));
    return std::chrono::milliseconds(1);
  };
  // The first job(0) answers createTags itself and is no poll, so the three listed answers make
  // exactly three polls.
  jobs(job(0), {job(0), job(0), job(1, R"({"success":"true","displaytext":"ok"})")});
  auto r = c.RequestWithContext(Context::background(), tags_cmd());
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_TRUE(r->Success);
  EXPECT_EQ(r->DisplayText, "ok");
  EXPECT_EQ(polls(), 3u);
  EXPECT_EQ(waits.size(), 3u);  // one wait before each poll, numbered 0, 1, 2
  EXPECT_EQ(waits.back(), std::chrono::milliseconds(2));
  for (const auto& q : srv.requests())
    if (q.param("command") == "queryAsyncJobResult") {
      EXPECT_EQ(q.param("jobid"), kJob);
    }
}

TEST_F(Fixture, FinishedFirstAnswerNeedsNoPoll) {
  // The only poll answer is pending, so the success can come from nowhere but the first answer.
  jobs(job(1, R"({"success":true})"), {job(0)});
  auto r = c.RequestWithContext(Context::background(), tags_cmd());
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_TRUE(r->Success);
  EXPECT_EQ(polls(), 0u);
}

// A pending answer without job id cannot be waited for, and a finished job whose result is no
// object fills no record: both are errors rather than an empty answer.
TEST_F(Fixture, AnswersThatCannotGiveAResultAreErrors) {
  struct Case {
    std::string first;
    std::string message;
  } cases[] = {
      {R"({"jobstatus":0,"cmd":"createTags"})", "createTags answered no job id"},
      {R"({"jobstatus":0,"jobprocstatus":0})", "createTags answered no job id"},
      {job(1, R"("done")"), "createTags: job result is not an object"},
      {job(1, "[1,2]"), "createTags: job result is not an object"},
      {job(1, "true"), "createTags: job result is not an object"},
  };
  for (const auto& k : cases) {
    srv.clear();
    // The poll answer is a success: a client that polled in spite of the bad first answer would
    // return a value and fail the check below.
    jobs(k.first, {job(1, R"({"success":true})")});
    auto r = c.RequestWithContext(Context::background(), tags_cmd());
    ASSERT_FALSE(r) << k.first;
    EXPECT_EQ(r.error().message(), k.message) << k.first;
    EXPECT_EQ(c.BooleanRequestWithContext(Context::background(), tags_cmd()).message(), k.message);
    EXPECT_EQ(polls(), 0u) << k.first;
  }
  // A poll that answers a result of another kind is refused the same way.
  srv.clear();
  jobs(job(0), {job(1, "42")});
  EXPECT_EQ(c.RequestWithContext(Context::background(), tags_cmd()).error().message(),
            "createTags: job result is not an object");
}

TEST_F(Fixture, FailedJobGivesItsErrorResponse) {
  // The list has one entry, so the second request further down is given the same failure again.
  jobs(job(0), {job(2, R"({"errorcode":530,"cserrorcode":4250,"errortext":"disk on fire"})")});
  auto r = c.RequestWithContext(Context::background(), tags_cmd());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            "API error InternalError 530 (CloudRuntimeException 4250): disk on fire");
  ASSERT_TRUE(errors::as<ErrorResponse>(r.error()));
  // BooleanRequest reports it the same way.
  EXPECT_EQ(c.BooleanRequestWithContext(Context::background(), tags_cmd()).message(),
            r.error().message());
}

TEST_F(Fixture, EmptyResultObjectIsAnError) {
  // An empty object passes the check that refuses text and arrays, but it fills nothing, hence the
  // different message.
  jobs(job(1, "{}"), {job(1)});
  EXPECT_EQ(c.RequestWithContext(Context::background(), tags_cmd()).error().message(),
            "empty response");
  jobs(job(1), {job(1)});  // no result at all reads the same
  EXPECT_EQ(c.RequestWithContext(Context::background(), tags_cmd()).error().message(),
            "empty response");
}

TEST_F(Fixture, BooleanRequestFalseIsAnAPIError) {
  // The job itself succeeded (status 1); the error comes from the false success member and takes
  // its text from displaytext.
  jobs(job(1, R"({"success":false,"displaytext":"tag exists"})"), {job(1)});
  EXPECT_EQ(c.BooleanRequestWithContext(Context::background(), tags_cmd()).message(),
            "API error: tag exists");
}

TEST_F(Fixture, DeadlineDuringPollingEndsWithTheDeadlineError) {
  // Waits of 40 ms fit about seven times into the 300 ms deadline, which leaves room for at least
  // one poll. The job stays pending, so only the deadline can end the call.
  c.RetryStrategy = [](int64_t) { return std::chrono::milliseconds(40); };
  jobs(job(0), {job(0)});
  auto ctx = Context::background().with_timeout(std::chrono::milliseconds(300));
  auto r = c.RequestWithContext(ctx, tags_cmd());
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message().find("context deadline exceeded"), std::string::npos)
      << r.error().message();
  EXPECT_GE(polls(), 1u);
}

TEST_F(Fixture, CancellationEndsTheWaitBetweenPolls) {
  // With an hour between polls, the test finishes soon only if cancelling interrupts the wait
  // itself; it is also why no poll is expected.
  c.RetryStrategy = [](int64_t) { return std::chrono::hours(1); };
  jobs(job(0), {job(0)});
  auto ctx = Context::background().with_cancel();
  std::thread stopper([&] {
    while (srv.requests().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Gives the first answer time to reach the client, so that the cancellation normally falls
    // into the wait.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ctx.cancel();
  });
  auto r = c.RequestWithContext(ctx, tags_cmd());
  // Join before any ASSERT: a failed one returns from the test, and destroying a thread that is
  // still joinable terminates the program.
  stopper.join();
  ASSERT_FALSE(r);
  // The job goes on in the cloud: the error says so and names it (on a loaded machine the
  // cancellation may already end the first exchange, which then has no job to name).
  EXPECT_NE(r.error().message().find("context canceled"), std::string::npos);
  const auto* unfinished = r.error().as<UnfinishedCommand>();
  ASSERT_NE(unfinished, nullptr) << r.error().message();
  EXPECT_EQ(unfinished->command, "createTags");
  if (!unfinished->job.empty()) {
    EXPECT_EQ(unfinished->job, kJob);
    EXPECT_EQ(r.error().message(),
              std::string("context canceled (the cloud accepted createTags as job ") + kJob +
                  ", which may still complete)");
  }
  EXPECT_EQ(polls(), 0u);
}

TEST_F(Fixture, SyncAnswersDecodeOrFallBackToTheErrorObject) {
  srv.answer(R"({"listtagsresponse":{"count":1,"tag":[{"key":"a","value":"b"}]}})");
  auto r = c.SyncRequestWithContext(Context::background(), ListTags{});
  ASSERT_TRUE(r) << r.error().message();
  ASSERT_EQ(r->Tag.size(), 1u);
  EXPECT_EQ(r->Tag[0].Value, "b");

  // The count does not decode, but the same object holds a positive errorcode, so the API error
  // wins over the decode error. The absent cserrorcode prints as 0.
  srv.answer(R"({"listtagsresponse":{"count":"x","errorcode":431,"errortext":"no"}})");
  r = c.SyncRequestWithContext(Context::background(), ListTags{});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "API error ParamError 431 (CSErrorCode(0) 0): no");

  srv.answer(R"({"listtagsresponse":{"count":"x"}})");
  r = c.SyncRequestWithContext(Context::background(), ListTags{});
  EXPECT_EQ(r.error().message(),
            "json: cannot unmarshal string into struct field ListTagsResponse.count of type int");
}

TEST(AsyncJobResult, ResultAndCopies) {
  AsyncJobResult j;
  j.JobID = MustParseUUID(kJob);
  j.JobStatus = JobStatusType::Success;
  j.JobResult = json::parse(R"({"tag":{"key":"k","value":"v"}})");
  ResourceTag t;
  // Result returns an error, so false means it worked. The record is taken from inside the "tag"
  // wrapper.
  ASSERT_FALSE(j.Result(t));
  EXPECT_EQ(t.Key, "k");
  AsyncJobResult copy = j.DeepCopy();
  j.JobID = MustParseUUID("00000000-0000-0000-0000-000000000000");
  EXPECT_EQ(copy.JobID->String(), kJob);
  j.JobResult = json("not an object");
  ResourceTag untouched{.Key = "keep"};
  EXPECT_EQ(j.Result(untouched).message(), "job result is not an object");
  EXPECT_EQ(untouched.Key, "keep");
  // The text result refused above brings no error once the job is pending.
  j.JobStatus = JobStatusType::Pending;
  EXPECT_FALSE(j.Result(untouched));
  auto lr = copy.ListRequest();
  ASSERT_TRUE(lr);
  EXPECT_EQ(APIName(*lr), "listAsyncJobs");
}

}  // namespace
}  // namespace vantora::client
