// The local Vantora cloud: the compute API (CloudStack style, signed queries, jobs) and the DNS
// REST API served on loopback from one consistent account model.
//
//   sim::Cloud cloud;                 // port 0: a free port is chosen
//   if (auto err = cloud.start()) ...
//   client(cloud.compute_endpoint(), cloud.key(), cloud.secret());
//   cloud.fail_next("deployVirtualMachine", 1, 530, 9999, "no capacity");
//   auto log = cloud.requests();      // what was asked, in order
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"
#include "sim/model.h"

namespace vantora::sim {

struct Options {
  std::string host = "127.0.0.1";
  int port = 0;                            // 0: any free port
  std::string key;                         // generated when empty
  std::string secret;                      // generated when empty
  std::chrono::milliseconds job_delay{0};  // 0: jobs are finished in the first answer
  std::string state_file;                  // empty: the model lives in memory only
  std::optional<json> catalogue;           // replaces the built-in catalogue of a new model
  bool log_requests = false;               // one line per request on standard error
  bool dns_empty_deletes = false;          // DNS deletes answer 204 with no body and no type
  size_t max_body_bytes = 1 << 20;
  // After every refused command, compare the model with a copy taken before it (a command must
  // refuse before it changes anything), and after every changing command the model's indexes
  // with its collections. For tests; the vantora-sim program turns it off, since the copy and the
  // comparison cost as much as the model is large.
  bool check_refusals = true;
  // Finished jobs kept for queryAsyncJobResult and listAsyncJobs (the oldest go first; a pending
  // job is always kept).
  size_t kept_jobs = 1000;
};

// One request as the cloud received it.
struct RequestRecord {
  std::string method;   // "GET", "POST", ...
  std::string path;     // "/compute", "/dns/v1/domains/example.com", ...
  std::string command;  // compute: the "command" parameter; DNS: the operation (createDomain...)
  std::vector<std::pair<std::string, std::string>> params;  // decoded, in arrival order
  std::string body;  // DNS bodies (compute form bodies are in params)
  int status = 0;    // HTTP status answered

  // First value of a parameter (its name in any letter case, as the cloud reads it), or nothing.
  std::optional<std::string> param(std::string_view name) const;
  bool has(std::string_view name) const { return param(name).has_value(); }
};

class Cloud {
 public:
  explicit Cloud(Options options = {});
  ~Cloud();
  Cloud(const Cloud&) = delete;
  Cloud& operator=(const Cloud&) = delete;

  // Loads or seeds the model, binds the address and serves in background threads.
  Error start();
  // Stops serving (and writes the state file when one is set). Idempotent.
  void stop();

  int port() const;
  std::string base_url() const;          // "http://127.0.0.1:<port>"
  std::string compute_endpoint() const;  // base_url() + "/compute"
  std::string dns_endpoint() const;      // base_url() + "/dns"
  const std::string& key() const;
  const std::string& secret() const;

  // The request log (thread-safe snapshot), and the requests of one command.
  std::vector<RequestRecord> requests() const;
  std::vector<RequestRecord> requests_for(std::string_view command) const;
  void clear_requests();
  // How many calls of `command` (any case) have arrived so far, answered or not (a call that
  // waits out a latency is counted from its arrival; the log has it once answered).
  int arrived(std::string_view command) const;

  // Fault injection. `command` is a compute command name (any case), a DNS operation name
  // (listDomains, getDomain, createDomain, deleteDomain, listRecords, getRecord, createRecord,
  // updateRecord, deleteRecord), "*" for every compute command or "dns:*" for every DNS call.
  // The next `times` matching calls answer an API error (HTTP status = errorcode unless given).
  void fail_next(const std::string& command, int times, int errorcode, int cserrorcode,
                 std::string text, int http_status = 0);
  // The next `times` matching calls answer an HTML page with `http_status` (a proxy's answer).
  void html_next(const std::string& command, int times, int http_status = 502);
  // The next `times` matching calls answer 429 (API limit exceeded).
  void rate_limit_next(const std::string& command, int times);
  // The next `times` matching calls are answered as usual: faults set after this one hit the
  // calls after them.
  void pass_next(const std::string& command, int times);
  // Every matching call waits this long before it is answered (0 removes the latency).
  void set_latency(std::chrono::milliseconds latency, const std::string& command = "*");
  // The jobs of the next `times` calls of `command` fail (times < 0: all of them) with this error;
  // the command then changes nothing in the model.
  void fail_jobs(const std::string& command, int times, int errorcode, std::string text);
  // The success answers (the JSON body) of the next `times` matching calls are passed through
  // `fn` before they are sent: a server that answers other than it acted.
  void rewrite_next(const std::string& command, int times, std::function<void(nlohmann::json&)> fn);
  void clear_faults();
  // How long new jobs stay pending (0: finished in the first answer).
  void set_job_delay(std::chrono::milliseconds delay);
  // DNS deletes answer 204 with no body and no content type (true) or 200 with "{}" (false).
  void set_dns_empty_deletes(bool on);

  // Direct model access for tests, under the model's lock; changes are persisted, and the
  // model's indexes are rebuilt afterwards (`fn` may change the collections in any way).
  void with_model(const std::function<void(Model&)>& fn);
  // Removes objects behind the client's back; true when something was removed.
  bool remove_ssh_keypair(const std::string& name);
  bool remove_virtual_machine(const std::string& id);
  bool remove_security_group(const std::string& id);
  bool remove_security_group_rule(const std::string& rule_id);
  bool remove_affinity_group(const std::string& id);
  bool remove_ip_address(const std::string& id);
  bool remove_network(const std::string& id);
  bool remove_domain(const std::string& name);
  bool remove_dns_record(int64_t id);
  // A copy of the whole model (its JSON form).
  json snapshot() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vantora::sim
