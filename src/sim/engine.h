// Inside of the local cloud: the state shared by the HTTP front, the compute and DNS handlers.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "sim/cloud.h"
#include "sim/model.h"

namespace vantora::sim {

struct HttpRequest {
  std::string method;
  std::string path;   // without query
  std::string query;  // raw query text (after "?")
  std::string body;
  std::string content_type;
  std::string dns_token;  // X-DNS-TOKEN header
  bool has_dns_token = false;
  bool too_large = false;  // the body was over the limit (and is left out)
};

struct HttpAnswer {
  int status = 200;
  std::string content_type = "application/json; charset=utf-8";
  std::string body;
};

struct Fault {
  // Pass: answered as usual (a later fault of the command then hits a later call).
  enum Kind { Api, Html, RateLimit, Pass } kind = Api;
  std::string command;
  int remaining = 0;
  int http_status = 0;
  int errorcode = 0;
  int cserrorcode = 0;
  std::string text;
};

// An answer altered before it is sent (a server that answers other than it acted).
struct Rewrite {
  std::string command;
  int remaining = 0;
  std::function<void(json&)> fn;
};

struct JobFault {
  std::string command;
  int remaining = 0;  // < 0: forever
  int errorcode = 530;
  std::string text;
};

struct Engine {
  Options opt;
  std::string key, secret;

  mutable std::mutex mu;  // guards everything below
  Model model;
  std::vector<Fault> faults;
  std::vector<JobFault> job_faults;
  std::vector<Rewrite> rewrites;
  std::map<std::string, std::chrono::milliseconds> latency;  // lower-cased command or "*"
  std::vector<RequestRecord> log;
  std::chrono::milliseconds job_delay{0};
  bool dns_empty_deletes = false;
  std::string persist_error;            // last failure to write the state file
  std::map<std::string, int> arrivals;  // lower-cased command: calls that arrived

  // Routes one request; never throws.
  HttpAnswer handle(const HttpRequest& req);

  // Writes the model to the state file (temp file + rename). Caller holds `mu`.
  void persist_locked();
  // The fault for this call, consumed, if any. Caller holds `mu`.
  bool take_fault(const std::string& command, bool dns, Fault& out);
  bool take_job_fault(const std::string& command, JobFault& out);
  // Alters a success answer with the first matching rewrite, consumed. Caller holds `mu`.
  void rewrite_answer(const std::string& command, bool dns, HttpAnswer& a);
  std::chrono::milliseconds latency_for(const std::string& command, bool dns) const;
  void record(RequestRecord r);
};

// Handlers; the caller holds `mu`. They fill `rec` (command, params) for the request log.
HttpAnswer handle_compute(Engine& e, const HttpRequest& req, RequestRecord& rec);
HttpAnswer handle_dns(Engine& e, const HttpRequest& req, RequestRecord& rec);
// The DNS operation name of a request (for faults and the log) without handling it.
std::string dns_operation(const std::string& method, const std::string& path);
// Work a compute command needs that can be done before the model's lock is taken.
void prepare_compute(const std::string& command);
// The member a compute command's answer is written under ("<command>response" or an alias).
std::string compute_answer_member(const std::string& lower_command);
// The member an error answer about `command` goes under: the command's own member when the cloud
// knows the command, else "errorresponse".
std::string compute_error_member(const std::string& command);

// Removal helpers shared by the Cloud API and the handlers.
void destroy_vm_locked(Model& m, const std::string& id);

}  // namespace vantora::sim
