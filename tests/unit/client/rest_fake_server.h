// An in-process HTTP server on loopback for the REST client tests: it records every request
// and answers through one replaceable handler.
#pragma once

#include <httplib.h>

#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vantora::testing {

struct SeenRequest {
  std::string method;
  std::string path;    // decoded
  std::string target;  // as sent: path and query
  std::string query;   // the raw query, without "?"
  std::string body;
  httplib::Headers headers;

  bool has_header(const std::string& name) const { return headers.count(name) > 0; }
  std::string header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
  }
};

class RestFakeServer {
 public:
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

  explicit RestFakeServer(Handler handler = nullptr) : handler_(std::move(handler)) {
    // One request per connection, so that stopping never waits on an idle kept-alive one.
    server_.set_keep_alive_max_count(1);
    auto h = [this](const httplib::Request& req, httplib::Response& res) { serve(req, res); };
    server_.Get(".*", h);
    server_.Post(".*", h);
    server_.Put(".*", h);
    server_.Delete(".*", h);
    server_.Patch(".*", h);
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::yield();
  }
  ~RestFakeServer() {
    server_.stop();
    thread_.join();
  }
  RestFakeServer(const RestFakeServer&) = delete;
  RestFakeServer& operator=(const RestFakeServer&) = delete;

  // Set before the requests that use it.
  void on_request(Handler handler) {
    std::lock_guard<std::mutex> lock(mu_);
    handler_ = std::move(handler);
  }

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

  std::vector<SeenRequest> requests() const {
    std::lock_guard<std::mutex> lock(mu_);
    return seen_;
  }
  SeenRequest last() const {
    std::lock_guard<std::mutex> lock(mu_);
    return seen_.empty() ? SeenRequest{} : seen_.back();
  }

  // Answers with a JSON body and status.
  static void json(httplib::Response& res, int status, const std::string& body) {
    res.status = status;
    res.set_content(body, "application/json; charset=utf-8");
  }

 private:
  void serve(const httplib::Request& req, httplib::Response& res) {
    Handler h;
    {
      std::lock_guard<std::mutex> lock(mu_);
      SeenRequest s{req.method, req.path, req.target, "", req.body, req.headers};
      if (auto q = req.target.find('?'); q != std::string::npos) s.query = req.target.substr(q + 1);
      seen_.push_back(std::move(s));
      h = handler_;
    }
    if (h)
      h(req, res);
    else
      res.status = 404;
  }

  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex mu_;
  Handler handler_;
  std::vector<SeenRequest> seen_;
};

}  // namespace vantora::testing
