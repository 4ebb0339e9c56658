/*
 * Drives the client's request calls against a fake HTTP server, from the first answer through the
 * polling of a job to the decoded record or the error. The fixture's jobs() scripts the server
 * with one fixed answer to createTags and a list of answers to the polls, and polls() counts the
 * polls from the requests the server recorded. The time between polls comes from c.RetryStrategy,
 * which tests replace to count the waits, to pass a deadline or to wait for a cancellation.
 * Several tests make more than one call, so a new script has to be installed before the call it is
 * meant for.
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

// Serves as the job id in scripted answers and as the resource id in tags_cmd. It is compared with
// the output of String, so it has to stay in lower case.
const char* kJob = "0c0fdeb2-5a0c-4f7b-9d0e-8a4c2a1e7d11";

// Gives the inner object of a job answer, without the response member around it. `result` is
// pasted in as raw JSON, so a text brings its own quotes: job(1, R"("done")") ends in
// "jobresult":"done". An empty `result` leaves the member out, which is not the same input as
// "{}".
std::string job(int status, const std::string& result = "") {
  std::string s =
      std::string(R"({"jobid":")") + kJob + R"(","jobstatus":)" + std::to_string(status);
  if (!result.empty()) s += R"(,"jobresult":)" + result;
  return s + "}";
}

// A command that changes something and is answered with a job, in contrast to ListTags, which only
// reads and is answered at once.
CreateTags tags_cmd() {
  return CreateTags{
      .ResourceIDs = {MustParseUUID(kJob)}, .ResourceType = "UserVM", .Tags = {{.Key = "a"}}};
}

// `srv` has to stay declared before `c`: members are initialized in that order, and the client's
// initializer asks the running server for its URL.
struct Fixture : ::testing::Test {
  FakeServer srv;
  Client c{srv.url(), "k", "s"};
  void SetUp() override {
    // Keeps polling fast. Tests that care about the waits install their own function after this
    // one.
    c.RetryStrategy = [](int64_t) { return std::chrono::milliseconds(1); };
  }

  // createTags answers with `first`; each poll answers with the next of `polls` (the last
  // repeats).
  void jobs(std::string first, std::vector<std::string> polls) {
    // The handler outlives this call, so it captures by value. The shared pointer lets copies of
    // the handler advance one counter, and the atomic keeps the count right if the server answers
    // on another thread.
    auto n = std::make_shared<std::atomic<size_t>>(0);
    srv.set_handler([=](const RecordedRequest& r) {
      if (r.param("command") == "createTags")
        return FakeAnswer{200, R"({"createtagsresponse":)" + first + "}"};
      // Stops at the last entry: with two polls the index runs 0, 1, 1, 1. `polls` needs at least
      // one entry, because size() - 1 of an empty vector wraps round and polls[0] would be read.
      size_t i = std::min(n->fetch_add(1), polls.size() - 1);
      return FakeAnswer{200, R"({"queryasyncjobresultresponse":)" + polls[i] + "}"};
    });
  }
  // Counts from the server's record rather than from the counter in jobs(), so it also works for
  // tests that install a handler of their own.
  size_t polls() const {
    size_t n = 0;
    for (const auto& r : srv.requests()) n += r.param("command") == "queryAsyncJobResult";
    return n;
  }
};

TEST_F(Fixture, PendingTwiceThenDoneIsPolledThreeTimes) {
  std::vector<std::chrono::milliseconds> waits;
  c.RetryStrategy = [&](int64_t i) {
    // The attempt number is stored as a duration just to be compared below. The wait really used
    // is the millisecond returned.
    waits.push_back(std::chrono::milliseconds(i));
    return std::chrono::milliseconds(1);
  };
  // The first answer and two polls are pending and the third poll is done. Its success is the text
  // "true", which must still read as true.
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
  // The pending entry is there because jobs() needs one. A needless poll would show up in polls().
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
    // The poll would succeed, so a client that went on polling after the unusable first answer
    // would return a record and fail the check below.
    jobs(k.first, {job(1, R"({"success":true})")});
    auto r = c.RequestWithContext(Context::background(), tags_cmd());
    ASSERT_FALSE(r) << k.first;
    EXPECT_EQ(r.error().message(), k.message) << k.first;
    // The boolean call sends the command anew and must refuse it with the same text. The count of
    // polls is taken after both calls and so covers both.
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
  // With status 2 the job result holds an error object instead of a record. Both its codes are
  // printed by name and number, 530 as InternalError and 4250 as CloudRuntimeException.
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
  jobs(job(1, "{}"), {job(1)});
  EXPECT_EQ(c.RequestWithContext(Context::background(), tags_cmd()).error().message(),
            "empty response");
  jobs(job(1), {job(1)});  // no result at all reads the same
  EXPECT_EQ(c.RequestWithContext(Context::background(), tags_cmd()).error().message(),
            "empty response");
}

TEST_F(Fixture, BooleanRequestFalseIsAnAPIError) {
  // Status 1 says that the job ended, not that it achieved anything: the success member of the
  // result decides, and its displaytext becomes the error text.
  jobs(job(1, R"({"success":false,"displaytext":"tag exists"})"), {job(1)});
  EXPECT_EQ(c.BooleanRequestWithContext(Context::background(), tags_cmd()).message(),
            "API error: tag exists");
}

TEST_F(Fixture, DeadlineDuringPollingEndsWithTheDeadlineError) {
  // The deadline must come while the job is being polled, not during the first exchange: the
  // first request of a process loads libcurl and opens a connection, which on a loaded machine
  // took longer than a short deadline. That exchange is made before the deadline starts, and
  // the wait before the second poll lasts until the deadline has passed, whatever the speed of
  // the machine.
  jobs(job(1, R"({"success":true})"), {job(1)});
  ASSERT_TRUE(c.RequestWithContext(Context::background(), tags_cmd()).ok());
  srv.clear();
  jobs(job(0), {job(0)});
  auto ctx = Context::background().with_timeout(std::chrono::seconds(2));
  c.RetryStrategy = [&](int64_t i) {
    // The wait numbered 0 is short, so that exactly one poll is made before the deadline.
    if (i == 0) return std::chrono::milliseconds(1);
    // With 1,900 ms left this gives a wait of 1,910 ms. The cast drops a fraction of a
    // millisecond, which the added 10 ms more than makes up for.
    auto left = *ctx.deadline() - Context::Clock::now();
    return std::chrono::duration_cast<std::chrono::milliseconds>(left) +
           std::chrono::milliseconds(10);
  };
  auto r = c.RequestWithContext(ctx, tags_cmd());
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message().find("context deadline exceeded"), std::string::npos)
      << r.error().message();
  // The job goes on in the cloud: the error names it.
  const auto* unfinished = r.error().as<UnfinishedCommand>();
  ASSERT_NE(unfinished, nullptr) << r.error().message();
  EXPECT_EQ(unfinished->job, kJob);
  EXPECT_EQ(polls(), 1u);
}

TEST_F(Fixture, CancellationEndsTheWaitBetweenPolls) {
  // With an hour between polls, the call can return soon only if cancelling interrupts the wait
  // itself.
  c.RetryStrategy = [](int64_t) { return std::chrono::hours(1); };
  jobs(job(0), {job(0)});
  auto ctx = Context::background().with_cancel();
  std::thread stopper([&] {
    while (srv.requests().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // The request is recorded before its answer has been handled, so this pause gives the client
    // time to read the job id and begin waiting.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ctx.cancel();
  });
  auto r = c.RequestWithContext(ctx, tags_cmd());
  // Joined ahead of the ASSERT lines, which leave the test on failure: destroying a std::thread
  // that is still joinable terminates the process.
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
  // A wait precedes the first poll too, so cancelling during it leaves no poll sent.
  EXPECT_EQ(polls(), 0u);
}

TEST_F(Fixture, SyncAnswersDecodeOrFallBackToTheErrorObject) {
  srv.answer(R"({"listtagsresponse":{"count":1,"tag":[{"key":"a","value":"b"}]}})");
  auto r = c.SyncRequestWithContext(Context::background(), ListTags{});
  ASSERT_TRUE(r) << r.error().message();
  ASSERT_EQ(r->Tag.size(), 1u);
  EXPECT_EQ(r->Tag[0].Value, "b");

  // The text in count keeps the record from decoding, so the payload is read again as an error
  // object and code 431 decides. The absent cserrorcode prints as 0.
  srv.answer(R"({"listtagsresponse":{"count":"x","errorcode":431,"errortext":"no"}})");
  r = c.SyncRequestWithContext(Context::background(), ListTags{});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "API error ParamError 431 (CSErrorCode(0) 0): no");

  // Without an error code the decoding error itself is returned, naming record, member and both
  // types.
  srv.answer(R"({"listtagsresponse":{"count":"x"}})");
  r = c.SyncRequestWithContext(Context::background(), ListTags{});
  EXPECT_EQ(r.error().message(),
            "json: cannot unmarshal string into struct field ListTagsResponse.count of type int");
}

// Answers a poll (or a command) may meet on the way.
FakeAnswer apiError(int status, int code, const std::string& text) {
  // The HTTP status and the code in the body are separate arguments. `text` is not escaped, so it
  // must not contain quotes or backslashes.
  return FakeAnswer{status, R"({"errorresponse":{"errorcode":)" + std::to_string(code) +
                                R"(,"cserrorcode":9999,"errortext":")" + text + R"("}})"};
}
// There is no error object to read here, so the client has just the status to go by.
FakeAnswer html(int status) {
  return FakeAnswer{status, "<html>proxy</html>", "text/html"};
}

TEST_F(Fixture, PollsRideOutHiccupsUntilTheJobEnds) {
  // A poll only reads the state of the job, so it can be repeated after these answers, even after
  // a 200 whose body is not JSON.
  const std::vector<FakeAnswer> hiccups = {
      apiError(429, 429, "slow down"), html(502),           apiError(530, 530, "busy"),
      FakeAnswer{200, "not json"},     FakeAnswer{503, ""},
  };
  auto n = std::make_shared<std::atomic<size_t>>(0);
  srv.set_handler([&, n](const RecordedRequest& r) {
    if (r.param("command") == "createTags")
      return FakeAnswer{200, R"({"createtagsresponse":)" + job(0) + "}"};
    size_t i = n->fetch_add(1);
    if (i < hiccups.size()) return hiccups[i];
    return FakeAnswer{200, R"({"queryasyncjobresultresponse":)" +
                               job(1, R"({"success":true,"displaytext":"ok"})") + "}"};
  });
  auto r = c.RequestWithContext(Context::background(), tags_cmd());
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_TRUE(r->Success);
  // Five hiccups and the final answer make six polls.
  EXPECT_EQ(polls(), hiccups.size() + 1);

  // A hiccup that lasts to the deadline: the command is unfinished, with its job.
  n->store(0);
  srv.set_handler([](const RecordedRequest& r) {
    if (r.param("command") == "createTags")
      return FakeAnswer{200, R"({"createtagsresponse":)" + job(0) + "}"};
    return html(503);
  });
  auto late =
      c.RequestWithContext(Context::background().with_timeout(std::chrono::seconds(1)), tags_cmd());
  ASSERT_FALSE(late);
  const auto* unfinished = late.error().as<UnfinishedCommand>();
  ASSERT_NE(unfinished, nullptr) << late.error().message();
  EXPECT_EQ(unfinished->job, kJob);
}

// A change is sent again only after a 429, which shows that it was not carried out; a read is also
// repeated after 530 and 502. A change answered by an unreadable 5xx or a broken 200 may have
// taken effect, so it ends as an UnfinishedCommand. An API error object or an HTML 403 is a plain
// failure.
TEST_F(Fixture, OnlyReadsAndRefusalsThatProveNothingHappenedAreTriedAgain) {
  struct Case {
    const char* name;
    const char* command;  // createTags (changes) or listTags (reads)
    FakeAnswer first;     // the answer to the first attempt; later ones succeed
    size_t attempts;
    bool ok;
    bool unfinished;  // the outcome is unknown
  } cases[] = {
      {"change refused by the API limit", "createTags", apiError(429, 429, "limit"), 2, true,
       false},
      {"change answered 530", "createTags", apiError(530, 530, "boom"), 1, false, false},
      {"change answered 431", "createTags", apiError(431, 431, "bad"), 1, false, false},
      {"change answered an HTML 502", "createTags", html(502), 1, false, true},
      {"change answered an HTML 403", "createTags", html(403), 1, false, false},
      {"change answered 200 without JSON", "createTags", FakeAnswer{200, "{"}, 1, false, true},
      {"change answered an empty 500", "createTags", FakeAnswer{500, ""}, 1, false, true},
      {"read answered 530", "listTags", apiError(530, 530, "busy"), 2, true, false},
      {"read answered an HTML 502", "listTags", html(502), 2, true, false},
      {"read answered 429", "listTags", apiError(429, 429, "limit"), 2, true, false},
      {"read answered 431", "listTags", apiError(431, 431, "bad"), 1, false, false},
      {"read answered 401", "listTags", apiError(401, 401, "who"), 1, false, false},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    auto n = std::make_shared<std::atomic<size_t>>(0);
    srv.set_handler([&, n](const RecordedRequest& r) {
      if (n->fetch_add(1) == 0) return k.first;
      // The job comes back already finished, so no poll adds to `n` and a repeated change counts
      // as exactly 2 requests.
      if (r.param("command") == "createTags")
        return FakeAnswer{200, R"({"createtagsresponse":)" + job(1, R"({"success":true})") + "}"};
      return FakeAnswer{200, R"({"listtagsresponse":{"count":0}})"};
    });
    Error err;
    if (std::string(k.command) == "createTags") {
      auto r = c.RequestWithContext(Context::background(), tags_cmd());
      if (!r) err = r.error();
    } else {
      auto r = c.RequestWithContext(Context::background(), ListTags{});
      if (!r) err = r.error();
    }
    EXPECT_EQ(n->load(), k.attempts);
    // `err` stays empty after a success, and an empty Error tests false, hence the negation.
    EXPECT_EQ(!err, k.ok) << err.message();
    EXPECT_EQ(err.as<UnfinishedCommand>() != nullptr, k.unfinished) << err.message();
  }
}

TEST_F(Fixture, ARequestThatWasNotSentSaysNothingChanged) {
  c.Endpoint = "http://127.0.0.1:1/compute";  // nothing listens there
  c.RequestAttempts = 1;
  auto r = c.RequestWithContext(Context::background(), tags_cmd());
  ASSERT_FALSE(r);
  // A connection that was refused shows that the command did not reach the cloud, so the outcome
  // is known and this is no UnfinishedCommand.
  EXPECT_EQ(r.error().as<UnfinishedCommand>(), nullptr);
  EXPECT_NE(r.error().message().find("the request was not sent: nothing changed"),
            std::string::npos)
      << r.error().message();
}

TEST(AsyncJobResult, ResultAndCopies) {
  AsyncJobResult j;
  j.JobID = MustParseUUID(kJob);
  j.JobStatus = JobStatusType::Success;
  // The record sits inside a "tag" member, and DecodeResult must look through that wrapper to fill
  // `t`.
  j.JobResult = json::parse(R"({"tag":{"key":"k","value":"v"}})");
  ResourceTag t;
  ASSERT_FALSE(j.DecodeResult(t));
  EXPECT_EQ(t.Key, "k");
  // Taken before the original's JobID is overwritten, so the check on the copy proves that the two
  // share no id.
  AsyncJobResult copy = j.DeepCopy();
  j.JobID = MustParseUUID("00000000-0000-0000-0000-000000000000");
  EXPECT_EQ(copy.JobID->String(), kJob);
  // This makes a JSON string value; the text is not parsed. The refusal must leave the target
  // record as it was.
  j.JobResult = json("not an object");
  ResourceTag untouched{.Key = "keep"};
  EXPECT_EQ(j.DecodeResult(untouched).message(), "job result is not an object");
  EXPECT_EQ(untouched.Key, "keep");
  // For a pending job DecodeResult reports no error, although JobResult still holds the text
  // refused above. No error therefore does not mean that the record was filled: JobStatus has to
  // be looked at as well.
  j.JobStatus = JobStatusType::Pending;
  EXPECT_FALSE(j.DecodeResult(untouched));
  auto lr = copy.ListRequest();
  ASSERT_TRUE(lr);
  EXPECT_EQ(APIName(*lr), "listAsyncJobs");
}

}  // namespace
}  // namespace vantora::client
