/*
 * Runs a local HTTP server in front of the engine and gives tests handles on the engine's state.
 * start makes the credentials, loads or seeds the model, binds, and only then lets a listener
 * thread in, so no request meets a half-made model. From there a request is copied into the
 * engine's own form by serve, handled, and copied back. The fault, log and model methods reach the
 * same engine from the test's thread, which is why they take its mutex. stop joins the listener
 * before it writes the state a last time.
 */
#include "sim/cloud.h"

#include <httplib.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <thread>

#include "sim/engine.h"
#include "sim/util.h"

namespace vantora::sim {

// The listener thread uses server and engine by reference, so it has to be joined before this
// struct goes. started and running differ: started stays set after a failed or finished run, while
// running is true just between a successful start and stop.
struct Cloud::Impl {
  Engine engine;
  httplib::Server server;
  std::thread thread;
  int port = 0;
  bool started = false;
  bool running = false;
};

namespace {

void serve(Engine& engine, const httplib::Request& in, httplib::Response& out,
           bool too_large = false) {
  HttpRequest req;
  req.too_large = too_large;
  req.method = in.method;
  req.path = in.path;
  // The query stays as sent, from the first '?' on: "/compute?command=listZones" gives
  // "command=listZones". Decoding it is left to the handler, which needs the parameters in their
  // order of arrival.
  size_t q = in.target.find('?');
  if (q != std::string::npos) req.query = in.target.substr(q + 1);
  req.body = in.body;
  req.content_type = in.get_header_value("Content-Type");
  if (in.has_header("X-DNS-TOKEN")) {
    req.has_dns_token = true;
    req.dns_token = in.get_header_value("X-DNS-TOKEN");
  }
  HttpAnswer a = engine.handle(req);
  out.status = a.status;
  if (a.content_type.empty())
    out.body = a.body;  // no content type at all
  else
    out.set_content(a.body, a.content_type.c_str());
}

}  // namespace

Cloud::Cloud(Options options) : impl_(std::make_unique<Impl>()) {
  impl_->engine.opt = std::move(options);
  // These two are copied out of the options because set_job_delay and set_dns_empty_deletes change
  // the engine's copies later, leaving opt with the values it began with.
  impl_->engine.job_delay = impl_->engine.opt.job_delay;
  impl_->engine.dns_empty_deletes = impl_->engine.opt.dns_empty_deletes;
}

Cloud::~Cloud() {
  stop();
}

// An empty Error means success. started is set before anything can fail, so a start that failed
// cannot be tried again on the same object.
Error Cloud::start() {
  Impl& im = *impl_;
  if (im.started) return Error("a simulator is started once; make a new Cloud to start again");
  im.started = true;
  Engine& e = im.engine;
  e.key = e.opt.key.empty() ? "VTK" + upper(random_hex(12)) : e.opt.key;
  e.secret =
      e.opt.secret.empty()
          ? random_text(43, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_")
          : e.opt.secret;
  try {
    struct stat st {};
    // A state file that exists is loaded, and the catalogue option is then not looked at. One that
    // does not exist yet is written at once from the seeded model, which shows an unwritable path
    // at start instead of after the first change.
    if (!e.opt.state_file.empty() && ::stat(e.opt.state_file.c_str(), &st) == 0) {
      std::ifstream in(e.opt.state_file);
      std::stringstream buf;
      buf << in.rdbuf();
      // Exceptions are off for the parse, so bad JSON comes back as a discarded value and gets a
      // message naming the file; what from_state throws is turned into an Error below.
      json state = json::parse(buf.str(), nullptr, false);
      if (state.is_discarded())
        return Error("state file " + e.opt.state_file + " is not valid JSON");
      e.model = Model::from_state(state);
    } else {
      e.model = Model::seeded(e.opt.catalogue ? *e.opt.catalogue : json());
      std::lock_guard<std::mutex> lock(e.mu);
      e.persist_locked();
      if (!e.persist_error.empty()) return Error(e.persist_error);
    }
  } catch (const std::exception& ex) {
    return Error(ex.what());
  }

  auto& s = im.server;
  auto handler = [&e](const httplib::Request& in, httplib::Response& out) { serve(e, in, out); };
  // Bodies are read here rather than by the HTTP library, whose own limit for form bodies
  // (8 KiB) would refuse long compute requests before they reach the handler or the request
  // log; the bound is the cloud's documented one (max_body_bytes), and a larger body is
  // answered 413 and logged like any other request. The library's own bound stays as a
  // backstop at twice that.
  auto posted = [&e](const httplib::Request& in, httplib::Response& out,
                     const httplib::ContentReader& read) {
    httplib::Request copy = in;
    bool too_large = false;
    // Returning false ends the read. With the default limit of 1048576, a body holding 1048000
    // bytes refuses a further piece of 1000 and keeps the 1048000.
    bool complete = read([&](const char* data, size_t len) {
      if (copy.body.size() + len > e.opt.max_body_bytes) {
        too_large = true;
        return false;
      }
      copy.body.append(data, len);
      return true;
    });
    // The library refuses a declared length over its own bound before handing over a byte: that
    // body is over the limit as well, not an empty one.
    if (!complete && !too_large &&
        in.get_header_value<uint64_t>("Content-Length") > e.opt.max_body_bytes)
      too_large = true;
    // The body broke off for another reason than its size. The engine is not called, so the
    // request is not run; the error handler below fills in the body of the 400.
    if (!complete && !too_large) {
      out.status = 400;
      return;
    }
    // What fits of a refused body still names its command in the log (whole pairs only).
    if (too_large) copy.body.resize(std::min(copy.body.size(), copy.body.rfind('&')));
    // A cut body ends before its last '&': "command=deployVirtualMachine&na" becomes
    // "command=deployVirtualMachine". Without an '&' rfind gives npos, and min keeps the text
    // whole.
    serve(e, copy, out, too_large);
  };
  s.Get(".*", handler);
  s.Post(".*", posted);
  s.Put(".*", posted);
  s.Delete(".*", posted);
  s.Patch(".*", posted);
  s.Options(".*", handler);
  s.set_payload_max_length(2 * e.opt.max_body_bytes);
  // Idle keep-alive connections hold a worker each: enough workers for a host running many
  // callbacks at once, and idle connections released soon.
  s.new_task_queue = [] { return new httplib::ThreadPool(32); };
  s.set_keep_alive_timeout(2);
  // A connection serves many requests (httplib closes it after 5 by default): a host applying
  // many resources otherwise opens a new connection every few requests.
  s.set_keep_alive_max_count(1000);
  // An answer's head and body leave in two writes: without Nagle's delay they arrive together,
  // and the client wakes once per answer instead of twice.
  s.set_tcp_nodelay(true);
  s.set_read_timeout(30, 0);
  // The library calls this for error statuses the engine chose too, so a body already written is
  // left alone. What remains is the library's own refusals and the 400 above, given the error
  // shape of the API that the path belongs to.
  s.set_error_handler([](const httplib::Request& in, httplib::Response& out) {
    if (!out.body.empty()) return;
    std::string text =
        "request refused by the HTTP layer (status " + std::to_string(out.status) + ")";
    json body;
    if (in.path.rfind("/dns", 0) == 0)
      body = {{"message", text}, {"errors", json::object()}};
    else
      body = {{"errorresponse",
               {{"errorcode", out.status}, {"cserrorcode", 9999}, {"errortext", text}}}};
    out.set_content(body.dump(), "application/json; charset=utf-8");
  });
  s.set_exception_handler([](const httplib::Request&, httplib::Response& out, std::exception_ptr) {
    out.status = 500;
    out.set_content(
        R"({"errorresponse":{"errorcode":530,"cserrorcode":9999,"errortext":"internal error"}})",
        "application/json; charset=utf-8");
  });

  // One listener per address: the library's default (SO_REUSEPORT) lets a second cloud bind the
  // same port and take half of the connections meant for the first. SO_REUSEADDR alone still
  // allows a restart while old connections linger in TIME_WAIT.
  s.set_socket_options([](socket_t sock) {
    int yes = 1;
    (void)::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
  });
  // The port is settled before the listener starts, so base_url is right as soon as start returns;
  // with port 0 the system's choice comes back from the bind.
  if (e.opt.port == 0) {
    im.port = s.bind_to_any_port(e.opt.host);
    if (im.port <= 0) return Error("cannot bind to " + e.opt.host);
  } else {
    if (!s.bind_to_port(e.opt.host, e.opt.port))
      return Error("cannot bind to " + e.opt.host + ":" + std::to_string(e.opt.port));
    im.port = e.opt.port;
  }
  im.thread = std::thread([&s] { s.listen_after_bind(); });
  // Waits up to about two seconds, in 2000 steps of 1 ms, for the accept loop, since stop works on
  // a server that is running.
  for (int i = 0; i < 2000 && !s.is_running(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  im.running = true;
  return Error();
}

// The order matters: once the listener is joined no request can change the model, and the last
// write holds the final state. A second call, or one after a failed start, returns at the first
// line and writes nothing.
void Cloud::stop() {
  if (!impl_ || !impl_->running) return;
  impl_->server.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
  impl_->running = false;
  std::lock_guard<std::mutex> lock(impl_->engine.mu);
  impl_->engine.persist_locked();
}

int Cloud::port() const {
  return impl_->port;
}

std::string Cloud::base_url() const {
  std::string host = impl_->engine.opt.host;
  // A wildcard address can be bound but is no address to connect to, so loopback stands in. IPv6
  // addresses need brackets in a URL, added after the swap: "::" becomes "::1", then "[::1]".
  if (host == "0.0.0.0" || host.empty()) host = "127.0.0.1";
  if (host == "::") host = "::1";
  if (host.find(':') != std::string::npos) host = "[" + host + "]";
  return "http://" + host + ":" + std::to_string(impl_->port);
}
std::string Cloud::compute_endpoint() const {
  return base_url() + "/compute";
}
std::string Cloud::dns_endpoint() const {
  return base_url() + "/dns";
}
const std::string& Cloud::key() const {
  return impl_->engine.key;
}
const std::string& Cloud::secret() const {
  return impl_->engine.secret;
}

std::vector<RequestRecord> Cloud::requests() const {
  std::lock_guard<std::mutex> lock(impl_->engine.mu);
  return impl_->engine.log;
}

std::vector<RequestRecord> Cloud::requests_for(std::string_view command) const {
  std::lock_guard<std::mutex> lock(impl_->engine.mu);
  std::vector<RequestRecord> out;
  for (const auto& r : impl_->engine.log)
    if (equal_fold(r.command, command)) out.push_back(r);
  return out;
}

int Cloud::arrived(std::string_view command) const {
  std::lock_guard<std::mutex> lock(impl_->engine.mu);
  auto it = impl_->engine.arrivals.find(lower(command));
  return it == impl_->engine.arrivals.end() ? 0 : it->second;
}

// Empties the log alone; the counts that arrived answers go on from where they were.
void Cloud::clear_requests() {
  std::lock_guard<std::mutex> lock(impl_->engine.mu);
  impl_->engine.log.clear();
}

namespace {

// Queues `f` for the next `times` calls of its command.
void queueFault(Engine& engine, Fault f, int times) {
  // Faults are kept in the order they were queued, passes among them: pass_next(c, 2) and then
  // fail_next(c, 1, ...) leave a Pass with 2 remaining ahead of an Api with 1. A count of zero or
  // less queues nothing.
  if (times <= 0) return;
  std::lock_guard<std::mutex> lock(engine.mu);
  f.remaining = times;
  engine.faults.push_back(std::move(f));
}

}  // namespace

void Cloud::fail_next(const std::string& command, int times, int errorcode, int cserrorcode,
                      std::string text, int http_status) {
  queueFault(impl_->engine,
             {.kind = Fault::Api,
              .command = command,
              .http_status = http_status,
              .errorcode = errorcode,
              .cserrorcode = cserrorcode,
              .text = std::move(text)},
             times);
}

void Cloud::html_next(const std::string& command, int times, int http_status) {
  queueFault(impl_->engine, {.kind = Fault::Html, .command = command, .http_status = http_status},
             times);
}

void Cloud::rate_limit_next(const std::string& command, int times) {
  queueFault(impl_->engine, {.kind = Fault::RateLimit, .command = command}, times);
}

void Cloud::pass_next(const std::string& command, int times) {
  queueFault(impl_->engine, {.kind = Fault::Pass, .command = command}, times);
}

void Cloud::set_latency(std::chrono::milliseconds latency, const std::string& command) {
  std::lock_guard<std::mutex> lock(impl_->engine.mu);
  std::string key = lower(command);
  if (latency.count() <= 0)
    impl_->engine.latency.erase(key);
  else
    impl_->engine.latency[key] = latency;
}

void Cloud::fail_jobs(const std::string& command, int times, int errorcode, std::string text) {
  // Only zero is dropped here; a negative count is stored as it is, since it stands for every
  // later call.
  if (times == 0) return;
  std::lock_guard<std::mutex> lock(impl_->engine.mu);
  impl_->engine.job_faults.push_back({command, times, errorcode, std::move(text)});
}

void Cloud::rewrite_next(const std::string& command, int times,
                         std::function<void(nlohmann::json&)> fn) {
  if (times <= 0) return;
  std::lock_guard<std::mutex> lock(impl_->engine.mu);
  impl_->engine.rewrites.push_back({command, times, std::move(fn)});
}

void Cloud::clear_faults() {
  std::lock_guard<std::mutex> lock(impl_->engine.mu);
  impl_->engine.faults.clear();
  impl_->engine.rewrites.clear();
  impl_->engine.job_faults.clear();
  impl_->engine.latency.clear();
}

void Cloud::set_job_delay(std::chrono::milliseconds delay) {
  std::lock_guard<std::mutex> lock(impl_->engine.mu);
  impl_->engine.job_delay = delay;
}

void Cloud::set_dns_empty_deletes(bool on) {
  std::lock_guard<std::mutex> lock(impl_->engine.mu);
  impl_->engine.dns_empty_deletes = on;
}

// The mutex is not recursive, so fn must not call another method of Cloud that locks it. When fn
// throws, what it changed so far stays: the indexes are rebuilt to match it, nothing is written,
// and the exception goes on to the caller.
void Cloud::with_model(const std::function<void(Model&)>& fn) {
  std::lock_guard<std::mutex> lock(impl_->engine.mu);
  Model& m = impl_->engine.model;
  try {
    fn(m);
  } catch (...) {
    m.reindex();
    throw;
  }
  m.reindex();
  impl_->engine.persist_locked();
}

json Cloud::snapshot() const {
  std::lock_guard<std::mutex> lock(impl_->engine.mu);
  return impl_->engine.model.data;
}

bool Cloud::remove_ssh_keypair(const std::string& name) {
  bool removed = false;
  with_model([&](Model& m) {
    if (json* kp = m.ifind("sshkeypairs", "name", name)) {
      std::string stored = (*kp)["name"];
      removed = m.erase("sshkeypairs", "name", stored) > 0;
    }
  });
  return removed;
}

bool Cloud::remove_virtual_machine(const std::string& id) {
  bool removed = false;
  with_model([&](Model& m) {
    removed = m.find("virtualmachines", "id", lower(id)) != nullptr;
    destroy_vm_locked(m, lower(id));
  });
  return removed;
}

bool Cloud::remove_security_group(const std::string& id) {
  bool removed = false;
  with_model([&](Model& m) {
    removed = m.erase("securitygroups", "id", lower(id)) > 0;
    // Machines refer to groups by id, so the id is taken out of each machine's list as well;
    // otherwise they would name a group that is gone.
    for (json& vm : m.coll("virtualmachines")) {
      json& ids = vm["securitygroupids"];
      ids.erase(std::remove(ids.begin(), ids.end(), json(lower(id))), ids.end());
    }
  });
  return removed;
}

bool Cloud::remove_security_group_rule(const std::string& rule_id) {
  bool removed = false;
  with_model([&](Model& m) {
    for (json& sg : m.coll("securitygroups"))
      for (const char* list : {"ingressrule", "egressrule"}) {
        json& rules = sg[list];
        for (auto it = rules.begin(); it != rules.end(); ++it)
          if ((*it)["ruleid"] == lower(rule_id)) {
            rules.erase(it);
            removed = true;
            break;
          }
      }
  });
  return removed;
}

bool Cloud::remove_affinity_group(const std::string& id) {
  bool removed = false;
  with_model([&](Model& m) {
    removed = m.erase("affinitygroups", "id", lower(id)) > 0;
    for (json& vm : m.coll("virtualmachines")) {
      json& ids = vm["affinitygroupids"];
      ids.erase(std::remove(ids.begin(), ids.end(), json(lower(id))), ids.end());
    }
  });
  return removed;
}

bool Cloud::remove_ip_address(const std::string& id) {
  bool removed = false;
  with_model([&](Model& m) { removed = m.erase("publicipaddresses", "id", lower(id)) > 0; });
  return removed;
}

bool Cloud::remove_network(const std::string& id) {
  bool removed = false;
  with_model([&](Model& m) {
    removed = m.erase("networks", "id", lower(id)) > 0;
    // Each machine also loses its NICs on this network, so none points at a network that is gone.
    for (json& vm : m.coll("virtualmachines")) {
      json& nics = vm["nics"];
      nics.erase(std::remove_if(nics.begin(), nics.end(),
                                [&](const json& n) { return n["networkid"] == lower(id); }),
                 nics.end());
    }
  });
  return removed;
}

bool Cloud::remove_domain(const std::string& name) {
  bool removed = false;
  with_model([&](Model& m) {
    json& doms = m.data["dns"]["domains"];
    for (auto it = doms.begin(); it != doms.end(); ++it) {
      if (!equal_fold((*it)["name"].get<std::string>(), name)) continue;
      // The id is read before the erase, which invalidates the iterator, and then picks the
      // domain's records; they refer to the domain by number, not by name.
      int64_t id = (*it)["id"];
      doms.erase(it);
      json& recs = m.data["dns"]["records"];
      recs.erase(std::remove_if(recs.begin(), recs.end(),
                                [&](const json& r) { return r["domain_id"].get<int64_t>() == id; }),
                 recs.end());
      removed = true;
      break;
    }
  });
  return removed;
}

bool Cloud::remove_dns_record(int64_t id) {
  bool removed = false;
  with_model([&](Model& m) {
    json& recs = m.data["dns"]["records"];
    // remove_if does not tell how many it dropped, so the sizes before and after decide the
    // answer.
    auto before = recs.size();
    recs.erase(std::remove_if(recs.begin(), recs.end(),
                              [&](const json& r) { return r["id"].get<int64_t>() == id; }),
               recs.end());
    removed = recs.size() != before;
  });
  return removed;
}

}  // namespace vantora::sim
