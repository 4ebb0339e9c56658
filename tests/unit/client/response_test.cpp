/*
 * Checks how an HTTP answer becomes a record or an error. parseResponse cuts the payload out of
 * the member named after the command, decodePayload fills a record from that payload, and
 * decodeResponse does the work of both in one call. two_pass joins the first two into a reference
 * route, and the agreement tests send the same bodies along both routes and compare what comes
 * out. Further tests cover the limit on how far an answer may expand in memory, the names printed
 * for codes and the reading of success.
 */
#include "client/response.h"

#include <gtest/gtest.h>

#include "client/request.h"
#include "client/vm.h"

namespace vantora::client {
namespace {

// Sets nothing but status and body, so the results below do not depend on headers.
http::Response answer(int status, std::string body) {
  http::Response r;
  r.status = status;
  r.body = std::move(body);
  return r;
}

// A payload with a single member is cut down to that member's value, so {"password":12} gives 12,
// but jobid, success and count keep their object. Two different names prevent the cut, while a
// repeated name counts as one and its last value is taken. The answer member is normally the
// command in lower case plus "response"; commands such as addIpToNic, answered in
// addiptovmnicresponse, are exceptions.
TEST(ParseResponse, SuccessPayloads) {
  struct Case {
    const char* command;
    const char* body;
    const char* want;
  } cases[] = {
      {"deployVirtualMachine", R"({"deployvirtualmachineresponse":{"jobid":"x"}})",
       R"({"jobid":"x"})"},
      {"deployVirtualMachine", R"({"deployvirtualmachineresponse":{"virtualmachine":{"id":"v"}}})",
       R"({"id":"v"})"},
      {"deleteNetwork", R"({"deletenetworkresponse":{"success":true}})", R"({"success":true})"},
      {"listZones", R"({"listzonesresponse":{"count":3}})", R"({"count":3})"},
      {"listZones", R"({"listzonesresponse":{}})", R"({})"},
      {"getVMPassword", R"({"getvmpasswordresponse":{"a":1,"b":2}})", R"({"a":1,"b":2})"},
      {"addIpToNic", R"({"addiptovmnicresponse":{"nicsecondaryip":{"id":"n"}}})", R"({"id":"n"})"},
      {"activateIp6", R"({"activateip6nicresponse":{"nic":{"id":"n"}}})", R"({"id":"n"})"},
      {"restoreVirtualMachine", R"({"restorevmresponse":{"virtualmachine":{}}})", R"({})"},
      {"updateVMAffinityGroup", R"({"updatevirtualmachineresponse":{"jobid":"j"}})",
       R"({"jobid":"j"})"},
      // The payload is cut from the body as written: white space, numbers, repeated names.
      {"listZones", "{ \"listzonesresponse\" :\n { \"count\" : 3 }\n}", R"({"count":3})"},
      {"getVMPassword", R"({"getvmpasswordresponse":{"password":12}})", "12"},
      {"getVMPassword", R"({"getvmpasswordresponse": { "password" : -1.5e3 } , "x":1})", "-1.5e3"},
      {"getVMPassword", R"({"getvmpasswordresponse":{"a":"x","a":"y"}})", R"("y")"},
  };
  for (const auto& c : cases) {
    auto r = parseResponse(answer(200, c.body), c.command);
    ASSERT_TRUE(r) << c.body << ": " << r.error().message();
    // Both sides are parsed first, so white space kept from the body makes no difference.
    EXPECT_EQ(json::parse(*r), json::parse(c.want)) << c.body << " gave " << *r;
  }
}

TEST(ParseResponse, ErrorAnswers) {
  const char* body =
      R"({"listzonesresponse":{"errorcode":431,"cserrorcode":4350,"errortext":"bad zone","uuidList":[]}})";
  auto r = parseResponse(answer(431, body), "listZones");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            "API error ParamError 431 (InvalidParameterValueException 4350): bad zone");
  // The typed record travels inside the error, so the code can be read without taking the message
  // apart.
  const auto* er = errors::as<ErrorResponse>(r.error());
  ASSERT_NE(er, nullptr);
  EXPECT_EQ(er->ErrorCode, ErrorCode::ParamError);

  // The generic error member serves when the command's member is missing.
  r = parseResponse(
      answer(530, R"({"errorresponse":{"errorcode":530,"cserrorcode":4250,"errortext":"boom"}})"),
      "deployVirtualMachine");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "API error InternalError 530 (CloudRuntimeException 4250): boom");

  // A partly readable error object with a positive code is still the API's error.
  r = parseResponse(answer(401, R"({"listzonesresponse":{"errorcode":401,"errortext":7}})"),
                    "listZones");
  ASSERT_TRUE(errors::as<ErrorResponse>(r.error()));
  EXPECT_EQ(r.error().message(), "API error Unauthorized 401 (CSErrorCode(0) 0): ");

  // Nothing usable: status and body.
  r = parseResponse(answer(500, R"({"listzonesresponse":{"errortext":7}})"), "listZones");
  EXPECT_EQ(r.error().message(), R"(500 {"listzonesresponse":{"errortext":7}})");
}

TEST(ParseResponse, MalformedAnswers) {
  auto r = parseResponse(answer(200, R"({"other":{}})"), "listZones");
  EXPECT_EQ(r.error().message(),
            "malformed JSON response 200, \"listzonesresponse\" was expected.\n{\"other\":{}}");
  // The member expected is the exceptional name, and one that merely looks similar does not serve.
  // The comparison stops after 60 characters, the length of the text below.
  r = parseResponse(answer(200, R"({"addiptonicresponse_x":{}})"), "addIpToNic");
  EXPECT_EQ(r.error().message().substr(0, 60),
            "malformed JSON response 200, \"addiptovmnicresponse\" was expe");
  // The bytes c3 28 are not valid UTF-8, because c3 must be followed by a continuation byte. The
  // last entry is a complete object with text after it, which has to be refused as well.
  for (const char* bad : {"", "[1,2]", "{\"a\":", "\"text\"", "{\"listzonesresponse\":[]}",
                          "{\"listzonesresponse\":\"\xc3\x28\"}", "{} trailing"}) {
    auto p = parseResponse(answer(200, bad), "listZones");
    EXPECT_FALSE(p) << bad;
  }
  // Arrays nested 5,000 deep must come back as an error and not use up the stack.
  EXPECT_FALSE(
      parseResponse(answer(200, std::string(5000, '[') + std::string(5000, ']')), "listZones"));
}

// A record with the member kinds whose reading can fail in different ways.
struct Probe {
  std::optional<UUID> ID;
  std::string Name;
  int Count = 0;
  std::vector<std::string> Items;

  // Each entry ties a JSON name to the member it fills. A member missing here would be neither
  // read nor compared by the agreement test.
  static constexpr auto fields = std::tuple{
      field("ID", "id,omitempty", &Probe::ID),
      field("Name", "name,omitempty", &Probe::Name),
      field("Count", "count,omitempty", &Probe::Count),
      field("Items", "items,omitempty", &Probe::Items),
  };
};

// What decodeResponse must match: parseResponse, then decodePayload, then the error answer.
template <class T>
Error two_pass(const http::Response& resp, std::string_view api, T& out) {
  auto payload = parseResponse(resp, api);
  if (!payload) return payload.error();
  // A payload that does not fit the record may be an error object sent with a success status, so
  // it is tried as one. The code must be above 0, because an object without any error code may
  // decode as well.
  if (auto err = decodePayload(*payload, out)) {
    ErrorResponse er;
    // An Error tests true when it is set, so the negation means that the payload did decode as an
    // ErrorResponse.
    if (!decodePayload(*payload, er) && static_cast<int>(er.ErrorCode) > 0) return er.AsError();
    // Otherwise the first error stands, as it describes the record that was asked for.
    return err;
  }
  return {};
}

// The bodies aim at places where a single pass must decide before it has seen the whole text: an
// answer member that comes twice, broken text after a good record, or a first member that may be a
// wrapper or already a field of the record. No expected values are listed, since two_pass supplies
// them.
TEST(DecodeResponse, AgreesWithTheTwoPassPath) {
  const std::string id = R"("3b1f6e9a-52c4-4f3a-9d5e-1a2b3c4d5e6f")";
  struct Case {
    int status;
    const char* command;
    std::string body;
  } cases[] = {
      {200, "listProbes", R"({"listprobesresponse":{"count":2,"items":["a","b"]}})"},
      {200, "listProbes", R"({"x":[1,{"y":null}],"listprobesresponse":{"id":)" + id + "}}"},
      {200, "listProbes", R"({"listprobesresponse":{"name":"a\u00e9\n\"q\"","count":1}})"},
      {200, "listProbes", "{\"listprobesresponse\":{\"name\":\"caf\xc3\xa9 long enough text\"}}"},
      {200, "listProbes",
       R"({"listprobesresponse":{"name":"a"},"listprobesresponse":{"count":4}})"},
      {200, "listProbes", R"({"listprobesresponse":{"count":"3","name":"kept"}})"},
      {200, "listProbes", R"({"listprobesresponse":{"id":"not-a-uuid","name":"n"}})"},
      {200, "listProbes", R"({"listprobesresponse":{"id":7}})"},
      {200, "listProbes", R"({"listprobesresponse":{"count":1}} trailing)"},
      {200, "listProbes", "{\"listprobesresponse\":{\"count\":1},\"z\":\"\xc3\x28\"}"},
      {200, "listProbes",
       R"({"listprobesresponse":{"count":1},"z":[)" + std::string(200, '[') +
           std::string(200, ']') + "]}"},
      {200, "listProbes", R"({"listprobesresponse":[]})"},
      {200, "listProbes", R"({"other":{}})"},
      {200, "listProbes", R"([1])"},
      {200, "getProbe", R"({"getproberesponse":{"probe":{"name":"inner","count":2}}})"},
      {200, "getProbe", R"({"getproberesponse":{"probe":null}})"},
      {200, "getProbe", R"({"getproberesponse":{"probe":"text"}})"},
      {200, "getProbe", R"({"getproberesponse":{"probe":{"name":"a"},"probe":{"name":"b"}}})"},
      {200, "getProbe", R"({"getproberesponse":{"name":"two","count":2}})"},
      // Payloads whose first member is not an object: the record itself (a job's answer), or
      // a single value that is no record.
      {200, "getProbe", R"({"getproberesponse":{"count":2,"name":"two","probe":{"name":"x"}}})"},
      {200, "getProbe", R"({"getproberesponse": { "items" : ["a"] , "name":"n"}})"},
      {200, "getProbe", R"({"getproberesponse":{"name":"a","name":"b","count":3}})"},
      {200, "getProbe", R"({"getproberesponse":{"count":"3","name":"kept"}})"},
      {200, "getProbe", R"({"getproberesponse":{"id":"not-a-uuid","name":"n"}})"},
      {200, "getProbe", R"({"getproberesponse":{"name":"n","x":[1,{"y":2}],"z":null}})"},
      {200, "getProbe", R"({"getproberesponse":{"name":"alone"}})"},
      {200, "getProbe", R"({"getproberesponse":{"count":7}})"},
      {200, "getProbe", R"({"getproberesponse":{"items":["a"]}})"},
      {200, "getProbe", R"({"getproberesponse":{"probe":null,"name":"after a null"}})"},
      {200, "getProbe", R"({"getproberesponse":{"name":"n","count":1}} trailing)"},
      {200, "getProbe", R"({"getproberesponse":{"success":true}})"},
      {200, "getProbe", R"({"getproberesponse":{"jobid":)" + id + R"(,"name":"j"}})"},
      {200, "getProbe", R"({"getproberesponse":{}})"},
      {200, "getProbe", R"({"getproberesponse":{"probe":{"count":1.5}}})"},
      {200, "addIpToNic", R"({"addiptovmnicresponse":{"nicsecondaryip":{"name":"alias"}}})"},
      {200, "getProbe",
       R"({"getproberesponse":{"errorcode":431,"cserrorcode":4350,"errortext":"in a success"}})"},
      {431, "getProbe",
       R"({"getproberesponse":{"errorcode":431,"cserrorcode":4350,"errortext":"bad"}})"},
      {530, "getProbe", R"({"errorresponse":{"errorcode":530,"errortext":"boom"}})"},
      {500, "getProbe", R"({"getproberesponse":{"name":"x"}})"},
  };
  for (const auto& c : cases) {
    http::Response resp = answer(c.status, c.body);
    // Two fresh records per body, so nothing left by one route or by an earlier body can hide a
    // difference.
    Probe fast, slow;
    Error got = decodeResponse(resp, c.command, fast);
    Error want = two_pass(resp, c.command, slow);
    EXPECT_EQ(static_cast<bool>(got), static_cast<bool>(want)) << c.body;
    EXPECT_EQ(got.message(), want.message()) << c.body;
    // Equal messages are not enough: both routes must also agree on whether the error carries an
    // ErrorResponse.
    EXPECT_EQ(static_cast<bool>(errors::as<ErrorResponse>(got)),
              static_cast<bool>(errors::as<ErrorResponse>(want)))
        << c.body;
    // After an error the records are not compared, so how far either was filled by then is left
    // open. Probe has no operator==, so the comparison goes through its JSON text.
    if (!want) {
      EXPECT_EQ(encodeJSON(fast), encodeJSON(slow)) << c.body;
    }
  }

  // Boolean answers take the general path.
  BooleanResponse b;
  // EXPECT_FALSE stands for "no error" here. The success member is the text "true", not a boolean.
  EXPECT_FALSE(decodeResponse(answer(200, R"({"deleteproberesponse":{"success":"true"}})"),
                              "deleteProbe", b));
  EXPECT_TRUE(b.Success);
}

// A job's answer as the cloud gives it (members in name order, the job's result nested) reads
// the same in one pass as in two.
TEST(DecodeResponse, JobAnswersAgreeWithTheTwoPassPath) {
  // Ends after a comma inside the inner object, so each body below has to add at least one member
  // and both closing braces.
  const std::string head =
      R"({"createaffinitygroupresponse":{"accountid":"5c5f8a0e-2b0e-4a5b-9b3a-1c2d3e4f5a6b",)"
      R"("cmd":"createAffinityGroup","created":"2026-12-20T18:00:00+0000",)"
      R"("jobid":"0c0fdeb2-5a0c-4f7b-9d0e-8a4c2a1e7d11","jobprocstatus":0,)";
  // A job that succeeded, one that failed, and one whose jobstatus is a text. For the last, no
  // outcome is prescribed except that both routes give the same.
  const std::string bodies[] = {
      head + R"("jobresult":{"affinitygroup":{"id":"3b1f6e9a-52c4-4f3a-9d5e-1a2b3c4d5e6f",)"
             R"("name":"g","type":"host anti-affinity"}},"jobresultcode":0,)"
             R"("jobresulttype":"object","jobstatus":1}})",
      head + R"("jobresult":{"errorcode":530,"errortext":"no room"},"jobresultcode":530,)"
             R"("jobstatus":2}})",
      head + R"("jobstatus":"pending"}})",
  };
  for (const auto& body : bodies) {
    http::Response resp = answer(200, body);
    AsyncJobResult fast, slow;
    Error got = decodeResponse(resp, "createAffinityGroup", fast);
    Error want = two_pass(resp, "createAffinityGroup", slow);
    EXPECT_EQ(got.message(), want.message()) << body;
    // Unlike in the Probe test this is compared whether or not an error came, so partly filled
    // records have to match too.
    EXPECT_EQ(encodeJSON(fast), encodeJSON(slow)) << body;
  }
}

// n copies of `item` joined by commas.
std::string repeated(const std::string& item, int n) {
  std::string out;
  // Counts one comma per item, which is one byte too many: 20,000 times {} reserves 60,000 bytes
  // and uses 59,999.
  out.reserve((item.size() + 1) * static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) out += (i ? "," : "") + item;
  return out;
}

// What an answer decodes into is bounded by its size: real large answers read, an answer that
// would expand hundreds of times (empty objects, empty texts) is refused on every path, naming
// the command.
TEST(DecodeResponse, RecordsAreBoundedByTheAnswersSize) {
  // 10,000 instances as the cloud lists them.
  std::string items;
  for (int i = 0; i < 10000; ++i) {
    // The fixed part has 24 characters and the padded number 12, so with the closing null 37 of
    // the 40 bytes are used. Every instance gets its own id.
    char id[40];
    std::snprintf(id, sizeof id, "3b1f6e9a-52c4-4f3a-9d5e-%012d", i);
    items += std::string(i ? "," : "") + R"({"id":")" + id + R"(","name":"web-)" +
             std::to_string(i) +
             R"(","account":"ops","domain":"ROOT","created":"2027-01-02T10:00:00+0000",)"
             R"("state":"Running","zoneid":"5a7f1c2e-8b3d-4e6f-9a0b-1c2d3e4f5a6b",)"
             R"("zonename":"lumen-1","templateid":"7c1e2d3f-4a5b-4c6d-8e9f-0a1b2c3d4e5f",)"
             R"("serviceofferingid":"9d8c7b6a-5f4e-4d3c-2b1a-0f9e8d7c6b5a","cpunumber":2,)"
             R"("memory":4096,"nic":[{"id":"1a2b3c4d-5e6f-4a7b-8c9d-0e1f2a3b4c5d",)"
             R"("networkid":"2b3c4d5e-6f7a-4b8c-9d0e-1f2a3b4c5d6e","ipaddress":"198.51.100.7",)"
             R"("isdefault":true}],"tags":[{"key":"role","value":"web"}]})";
  }
  ListVirtualMachinesResponse vms;
  ASSERT_FALSE(decodeResponse(
      answer(200,
             R"({"listvirtualmachinesresponse":{"count":10000,"virtualmachine":[)" + items + "]}}"),
      "listVirtualMachines", vms));
  // The count and the last name together show that a large but ordinary answer is read to its end.
  EXPECT_EQ(vms.VirtualMachine.size(), 10000u);
  EXPECT_EQ(vms.VirtualMachine.back().Name, "web-9999");

  // An empty object and its comma take three bytes of text, yet each one becomes a whole instance
  // record.
  const std::string empties = "[" + repeated("{}", 20000) + "]";
  // The smaller the thing an element turns into, the more of them the body holds: 20,000 for
  // instance records, 600,000 for texts.
  struct Case {
    const char* name;
    int status;
    const char* command;
    std::string body;
  } cases[] = {
      {"empty instances", 200, "listVirtualMachines",
       R"({"listvirtualmachinesresponse":{"virtualmachine":)" + empties + "}}"},
      // A repeated answer member takes the general path.
      {"general path", 200, "listVirtualMachines",
       R"({"listvirtualmachinesresponse":{},"listvirtualmachinesresponse":{"virtualmachine":)" +
           empties + "}}"},
      {"empty texts", 200, "listProbes",
       R"({"listprobesresponse":{"items":[)" + repeated(R"("")", 600000) + "]}}"},
      {"error answer", 431, "listVirtualMachines",
       R"({"listvirtualmachinesresponse":{"errorcode":431,"uuidList":[)" + repeated("{}", 400000) +
           "]}}"},
      {"raw document", 200, "queryAsyncJobResult",
       R"({"queryasyncjobresultresponse":{"jobstatus":1,"jobresult":{"x":[)" +
           repeated("[]", 500000) + "]}}}"},
  };
  for (const auto& c : cases) {
    http::Response resp = answer(c.status, c.body);
    // The size named is that of the whole body, not of the payload. What follows "more than" is
    // not compared, so the limit can change without breaking this test.
    const std::string want = "the answer to " + std::string(c.command) + " was refused: its " +
                             std::to_string(c.body.size()) + " bytes would decode into more than";
    Error err;
    // The record type is fixed at compile time, so the command name has to select it here. The
    // error answer shares the last branch: its status of 431 makes it an error whatever record is
    // passed in.
    if (std::string_view(c.command) == "listProbes") {
      Probe p;
      err = decodeResponse(resp, c.command, p);
    } else if (std::string_view(c.command) == "queryAsyncJobResult") {
      AsyncJobResult job;
      err = decodeResponse(resp, c.command, job);
    } else {
      ListVirtualMachinesResponse out;
      err = decodeResponse(resp, c.command, out);
    }
    EXPECT_EQ(err.message().substr(0, want.size()), want) << c.name << ": " << err.message();
  }

  // A job's result is bounded by its own size when it is read into a record.
  AsyncJobResult job;
  // This answer passes, although it holds 100,000 empty objects, because the job keeps its result
  // as raw JSON. The limit strikes when DecodeResult turns those objects into the nic records of a
  // VirtualMachine.
  ASSERT_FALSE(decodeResponse(
      answer(200, R"({"queryasyncjobresultresponse":{"cmd":"deployVirtualMachine","jobstatus":1,)"
                  R"("jobresult":{"virtualmachine":{"nic":[)" +
                      repeated("{}", 100000) + "]}}}}"),
      "queryAsyncJobResult", job));
  VirtualMachine vm;
  // The refusal names deployVirtualMachine, the cmd given in the answer, rather than the
  // queryAsyncJobResult that fetched it. The first 51 characters are exactly the text expected.
  EXPECT_EQ(job.DecodeResult(vm).message().substr(0, 51),
            "the answer to deployVirtualMachine was refused: its")
      << job.DecodeResult(vm).message();
}

TEST(Codes, Names) {
  EXPECT_EQ(String(ErrorCode::ParamError), "ParamError");
  // A value without a name prints as its type and number, so an unknown code can still be
  // identified.
  EXPECT_EQ(String(static_cast<ErrorCode>(999)), "ErrorCode(999)");
  EXPECT_EQ(String(CSErrorCode::ServerAPIException), "ServerAPIException");
  EXPECT_EQ(String(CSErrorCode::AsyncCommandQueued), "AsyncCommandQueued");
  EXPECT_EQ(String(static_cast<CSErrorCode>(1)), "CSErrorCode(1)");
  EXPECT_EQ(String(JobStatusType::Pending), "Pending");
  EXPECT_EQ(String(JobStatusType::Failure), "Failure");
  EXPECT_EQ(String(static_cast<JobStatusType>(7)), "JobStatusType(7)");
}

// Only true and the exact text "true" count as success. Another text, the number 1 or a missing
// member reads as false and is not a decoding error.
TEST(BooleanResponse, SuccessAsValueOrText) {
  struct Case {
    const char* body;
    bool success;
  } cases[] = {{R"({"success":true})", true},     {R"({"success":"true"})", true},
               {R"({"success":"false"})", false}, {R"({"success":"yes"})", false},
               {R"({"success":1})", false},       {R"({})", false}};
  for (const auto& c : cases) {
    BooleanResponse b;
    ASSERT_FALSE(decodeBooleanResponse(json::parse(c.body), b));
    EXPECT_EQ(b.Success, c.success) << c.body;
  }
  BooleanResponse b{.DisplayText = "nope", .Success = false};
  EXPECT_EQ(b.AsError().message(), "API error: nope");
  // DisplayText still holds "nope", which shows that Success alone decides whether AsError gives
  // an error.
  b.Success = true;
  EXPECT_FALSE(b.AsError());
}

}  // namespace
}  // namespace vantora::client
