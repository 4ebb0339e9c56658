/*
 * Routes requests of the local cloud: paths under /compute and /dns go to their handlers, any
 * other path gets a 404. A request is first counted and delayed without the model's lock held,
 * then answered under `mu`, where a queued fault can stand in for the handler and a queued rewrite
 * can alter a success answer. Faults, job faults and rewrites are lists searched from the front,
 * so the earliest matching entry wins and its count goes down. The finished answer's status is
 * written to the request log before the answer is returned.
 */
#include "sim/engine.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <thread>

#include "sim/util.h"

namespace vantora::sim {

namespace {

// A bare `*` covers compute commands only and `dns:*` covers DNS operations only. Named patterns
// compare without regard to letter case on both sides.
bool fault_matches(const std::string& pattern, const std::string& command, bool dns) {
  if (dns) return pattern == "dns:*" || equal_fold(pattern, command);
  return pattern == "*" || equal_fold(pattern, command);
}

const char* kHtml502 =
    "<html>\r\n<head><title>502 Bad Gateway</title></head>\r\n<body>\r\n"
    "<center><h1>502 Bad Gateway</h1></center>\r\n<hr><center>nginx</center>\r\n"
    "</body>\r\n</html>\r\n";

// The `replace` handler turns invalid UTF-8, such as bytes of a path echoed in a 404, into U+FFFD;
// the default handler would make dump throw.
HttpAnswer json_body(int status, const json& body, const char* type) {
  HttpAnswer a;
  a.status = status;
  a.content_type = type;
  a.body = body.dump(-1, ' ', false, json::error_handler_t::replace);
  return a;
}

// A rate limit ignores the codes and text stored in the fault: it is HTTP 429 with errorcode 429
// and cserrorcode 4545.
HttpAnswer fault_answer(const Fault& f, const std::string& command, bool dns) {
  if (f.kind == Fault::Html) {
    HttpAnswer a;
    a.status = f.http_status;
    a.content_type = "text/html; charset=utf-8";
    a.body = kHtml502;
    return a;
  }
  int code = f.kind == Fault::RateLimit ? 429 : f.errorcode;
  int cs = f.kind == Fault::RateLimit ? 4545 : f.cserrorcode;
  // An http_status of 0 means none was set, and the errorcode doubles as the HTTP status:
  // errorcode 431 gives HTTP 431.
  int status = f.kind == Fault::RateLimit ? 429 : (f.http_status ? f.http_status : f.errorcode);
  std::string text = f.kind == Fault::RateLimit
                         ? "You have reached the API request limit; please try again later"
                         : f.text;
  // DNS errors are flat, a message beside an errors object, while compute errors are wrapped in a
  // member chosen from the command.
  if (dns)
    return json_body(status, {{"message", text}, {"errors", json::object()}}, "application/json");
  std::string member = compute_error_member(command);
  return json_body(status,
                   {{member,
                     {{"uuidList", json::array()},
                      {"errorcode", code},
                      {"cserrorcode", cs},
                      {"errortext", text}}}},
                   "application/json; charset=utf-8");
}

// Parameters that say nothing useful in a log line, or carry too much.
bool quiet_param(const std::string& name) {
  // record() prints the command by itself, so listing it here keeps it from appearing twice.
  for (const char* q : {"apikey", "signature", "signatureversion", "expires", "response", "command",
                        "userdata", "publickey"})
    if (equal_fold(name, q)) return true;
  return false;
}

}  // namespace

// Names match in any letter case, and the first of several equal names wins.
std::optional<std::string> RequestRecord::param(std::string_view name) const {
  for (const auto& [k, v] : params)
    if (equal_fold(k, name)) return v;
  return std::nullopt;
}

bool Engine::take_fault(const std::string& command, bool dns, Fault& out) {
  for (auto it = faults.begin(); it != faults.end(); ++it) {
    if (!fault_matches(it->command, command, dns)) continue;
    // Copied before the count goes down, because the erase below destroys the entry. A Pass entry
    // is used up here like the others, which is how it lets one call through ahead of a later
    // fault.
    out = *it;
    if (--it->remaining <= 0) faults.erase(it);
    return true;
  }
  return false;
}

void Engine::rewrite_answer(const std::string& command, bool dns, HttpAnswer& a) {
  // Error answers leave the rewrite queued with its count unchanged, so it waits for the next
  // success.
  if (a.status < 200 || a.status >= 300) return;
  for (auto it = rewrites.begin(); it != rewrites.end(); ++it) {
    if (!fault_matches(it->command, command, dns)) continue;
    json body = json::parse(a.body, nullptr, false);
    // A body that does not parse, an empty one for example, is sent as it is and uses up no
    // rewrite.
    if (body.is_discarded()) return;
    it->fn(body);
    a.body = body.dump();
    if (--it->remaining <= 0) rewrites.erase(it);
    return;
  }
}

bool Engine::take_job_fault(const std::string& command, JobFault& out) {
  for (auto it = job_faults.begin(); it != job_faults.end(); ++it) {
    if (!equal_fold(it->command, command) && it->command != "*") continue;
    out = *it;
    // A count of -1 fails the first test, so it is not lowered and the entry stays; a count of 1
    // drops to 0 and the entry goes.
    if (it->remaining > 0 && --it->remaining == 0) job_faults.erase(it);
    return true;
  }
  return false;
}

// Locks `mu` itself, so the caller must not hold it: a thread cannot lock a std::mutex twice. A
// delay set for the command wins over the wildcard's.
std::chrono::milliseconds Engine::latency_for(const std::string& command, bool dns) const {
  std::lock_guard<std::mutex> lock(mu);
  auto it = latency.find(lower(command));
  if (it != latency.end()) return it->second;
  it = latency.find(dns ? "dns:*" : "*");
  if (it != latency.end()) return it->second;
  return std::chrono::milliseconds(0);
}

void Engine::persist_locked() {
  if (opt.state_file.empty()) return;
  std::string tmp = opt.state_file + ".tmp";
  // Instance passwords reach the client once, in the deploy job's result; the file never keeps
  // them (the model keeps only the password encrypted for the instance's key pair).
  json copy = model.data;
  for (json& job : copy["asyncjobs"]) {
    json& r = job["jobresult"];
    if (r.is_object() && r.contains("virtualmachine") && r["virtualmachine"].is_object())
      r["virtualmachine"].erase("password");
  }
  std::string text = copy.dump(1, ' ', false, json::error_handler_t::replace);
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  bool ok = fd >= 0;
  size_t done = 0;
  // write may accept only part of the text, so the loop continues from `done`; a call interrupted
  // by a signal is repeated.
  while (ok && done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0)
      ok = false;
    else
      done += static_cast<size_t>(n);
  }
  // The sync comes before the rename: otherwise, after a power cut, the state file's name could
  // point to content that had not reached the disk.
  if (ok && ::fsync(fd) != 0) ok = false;
  if (fd >= 0 && ::close(fd) != 0) ok = false;
  if (ok && ::rename(tmp.c_str(), opt.state_file.c_str()) != 0) ok = false;
  if (!ok) {
    std::string err =
        std::string("cannot write state file ") + opt.state_file + ": " + std::strerror(errno);
    // A failure that repeats on each save is printed once. A successful write clears the text, so
    // the same failure is reported again if it comes back.
    if (err != persist_error) std::cerr << "vantora-sim: " << err << std::endl;
    persist_error = err;
    ::unlink(tmp.c_str());
  } else {
    persist_error.clear();
  }
}

void Engine::record(RequestRecord r) {
  if (opt.log_requests) {
    std::string line = "vantora-sim: " + r.method + " " + r.path;
    if (!r.command.empty()) line += " " + r.command;
    int shown = 0;
    // Only the printed line is limited, to four parameters with values cut at 40 bytes; the stored
    // record keeps them all.
    for (const auto& [k, v] : r.params) {
      if (quiet_param(k) || shown >= 4) continue;
      line += " " + k + "=" + (v.size() > 40 ? v.substr(0, 40) + "..." : v);
      ++shown;
    }
    line += " -> " + std::to_string(r.status);
    std::cerr << line << std::endl;
  }
  log.push_back(std::move(r));
  // Trimmed in blocks: the 100001st record drops the oldest 10000 and leaves 90001, so the cost of
  // shifting the vector is not paid on each request.
  if (log.size() > 100000) log.erase(log.begin(), log.begin() + 10000);
}

HttpAnswer Engine::handle(const HttpRequest& req) {
  // A prefix has to end at a path boundary: /dns and /dns/x match, /dnsx does not.
  auto starts = [&](const char* p) {
    std::string_view path(req.path);
    std::string_view pre(p);
    return path == pre || (path.size() > pre.size() && path.substr(0, pre.size()) == pre &&
                           path[pre.size()] == '/');
  };
  bool compute = starts("/compute");
  bool dns = !compute && starts("/dns");
  std::string command;
  if (compute) {
    // The query is read first, and a POST body only when the query gives no command. Of repeated
    // names the last one counts.
    auto q = parse_form(req.query);
    if (q)
      for (const auto& [k, v] : *q)
        if (equal_fold(k, "command")) command = v;
    if (command.empty() && req.method == "POST")
      if (auto b = parse_form(req.body))
        for (const auto& [k, v] : *b)
          if (equal_fold(k, "command")) command = v;
  } else if (dns) {
    command = dns_operation(req.method, req.path);
  }
  if (compute || dns) {
    {
      // Counted under a short lock of its own before the delay, so `arrivals` includes calls that
      // are still waiting.
      std::lock_guard<std::mutex> lock(mu);
      ++arrivals[lower(command)];
    }
    auto delay = latency_for(command, dns);
    if (delay.count() > 0) std::this_thread::sleep_for(delay);
  }
  if (compute) prepare_compute(command);
  std::lock_guard<std::mutex> lock(mu);
  RequestRecord rec;
  rec.method = req.method;
  rec.path = req.path;
  rec.command = command;
  HttpAnswer a;
  Fault f;
  try {
    // Tested before the faults, so an oversized request uses none of them up.
    if (req.too_large) {
      std::string text =
          "request body larger than " + std::to_string(opt.max_body_bytes) + " bytes refused";
      if (dns)
        a = json_body(413, {{"message", text}, {"errors", json::object()}}, "application/json");
      else
        a = json_body(413,
                      {{compute_error_member(command),
                        {{"uuidList", json::array()},
                         {"errorcode", 413},
                         {"cserrorcode", 9999},
                         {"errortext", text}}}},
                      "application/json; charset=utf-8");
    } else if ((compute || dns) && take_fault(command, dns, f) && f.kind != Fault::Pass) {
      // The handler is skipped for an injected fault, so the request's details are put in the log
      // record here. A Pass entry does not come this way: it is already consumed, and the next
      // branch runs the handler.
      if (compute) {
        if (auto q = parse_form(req.query)) rec.params = *q;
        if (req.method == "POST")
          if (auto b = parse_form(req.body))
            rec.params.insert(rec.params.end(), b->begin(), b->end());
      } else {
        rec.body = req.body;
      }
      a = fault_answer(f, command, dns);
    } else if (compute || dns) {
      a = compute ? handle_compute(*this, req, rec) : handle_dns(*this, req, rec);
      rewrite_answer(command, dns, a);
    } else {
      a = json_body(404, {{"message", "Not found: " + req.path}, {"errors", json::object()}},
                    "application/json");
    }
  } catch (const std::exception& ex) {
    // An exception from a handler or a rewrite becomes a 500, so the call is still logged and
    // answered.
    a = json_body(
        500, {{"message", std::string("internal error: ") + ex.what()}, {"errors", json::object()}},
        "application/json");
  }
  rec.status = a.status;
  record(std::move(rec));
  return a;
}

}  // namespace vantora::sim
