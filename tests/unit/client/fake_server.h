// An in-process HTTP server on loopback for client tests (compute, DNS and status-page
// clients, and the HTTP transport): answers with a handler the test sets and records every
// request it receives.
#pragma once

#include <httplib.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vantora::testing {

// A self-signed certificate for 127.0.0.1 (made with the openssl command line) in a directory of
// its own, removed again with the object; `made()` says whether openssl succeeded.
class TestCertificate {
 public:
  TestCertificate() {
    static int serial = 0;
    dir_ = std::filesystem::temp_directory_path() /
           ("vantora-cert-" + std::to_string(::getpid()) + "-" + std::to_string(++serial));
    std::filesystem::create_directories(dir_);
    cert_ = (dir_ / "cert.pem").string();
    key_ = (dir_ / "key.pem").string();
    std::string cmd =
        "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 "
        "-addext subjectAltName=IP:127.0.0.1 -keyout " +
        key_ + " -out " + cert_ + " >/dev/null 2>&1";
    made_ = std::system(cmd.c_str()) == 0;
  }
  ~TestCertificate() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  TestCertificate(const TestCertificate&) = delete;
  TestCertificate& operator=(const TestCertificate&) = delete;

  bool made() const { return made_; }
  const std::string& cert() const { return cert_; }  // PEM; also the trust anchor for clients
  const std::string& key() const { return key_; }

 private:
  std::filesystem::path dir_;
  std::string cert_, key_;
  bool made_ = false;
};

struct RecordedRequest {
  std::string method;
  std::string path;    // decoded
  std::string target;  // as sent: path and query
  std::string body;
  std::multimap<std::string, std::string> params;  // query (GET) or form body (POST), decoded
  std::multimap<std::string, std::string, httplib::detail::ci> headers;
  std::string raw_query;  // the query as sent, before decoding (target after '?')
  int remote_port = 0;

  std::string param(const std::string& name) const {
    auto it = params.find(name);
    return it == params.end() ? std::string() : it->second;
  }
  bool has_param(const std::string& name) const { return params.count(name) > 0; }
  std::string header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
  }
  bool has_header(const std::string& name) const { return headers.count(name) > 0; }
};

struct FakeAnswer {
  int status = 200;
  std::string body = "{}";
  std::string content_type = "application/json";             // empty: the body goes without one
  std::vector<std::pair<std::string, std::string>> headers;  // further headers (Location, ...)
};

class FakeServer {
 public:
  using Handler = std::function<FakeAnswer(const RecordedRequest&)>;

  // keep_alive_seconds 0: one request per connection, so that stopping the server never waits
  // for an idle kept-alive client connection; otherwise idle connections stay open that long.
  explicit FakeServer(int keep_alive_seconds = 0) : FakeServer(nullptr, keep_alive_seconds) {}
  explicit FakeServer(Handler handler, int keep_alive_seconds = 0)
      : FakeServer(std::make_unique<httplib::Server>(), "http", std::move(handler),
                   keep_alive_seconds) {}
  // Serves https with the certificate (clients trust it through their CA file).
  explicit FakeServer(const TestCertificate& tls)
      : FakeServer(std::make_unique<httplib::SSLServer>(tls.cert().c_str(), tls.key().c_str()),
                   "https", nullptr, 0) {}
  ~FakeServer() {
    server_->stop();
    if (thread_.joinable()) thread_.join();
  }
  FakeServer(const FakeServer&) = delete;
  FakeServer& operator=(const FakeServer&) = delete;

 private:
  FakeServer(std::unique_ptr<httplib::Server> server, std::string scheme, Handler handler,
             int keep_alive_seconds)
      : server_(std::move(server)), scheme_(std::move(scheme)), handler_(std::move(handler)) {
    if (keep_alive_seconds == 0)
      server_->set_keep_alive_max_count(1);
    else
      server_->set_keep_alive_timeout(keep_alive_seconds);
    auto handle = [this](const httplib::Request& req, httplib::Response& res) {
      RecordedRequest r;
      r.method = req.method;
      r.path = req.path;
      r.target = req.target;
      r.body = req.body;
      r.headers = req.headers;
      r.remote_port = req.remote_port;
      auto q = req.target.find('?');
      if (q != std::string::npos) r.raw_query = req.target.substr(q + 1);
      for (const auto& [k, v] : req.params) r.params.emplace(k, v);
      Handler h;
      {
        std::lock_guard<std::mutex> l(mu_);
        requests_.push_back(r);
        h = handler_;
      }
      FakeAnswer a = h ? h(r) : FakeAnswer{};
      res.status = a.status;
      for (const auto& [k, v] : a.headers) res.set_header(k.c_str(), v);
      if (a.content_type.empty())
        res.body = a.body;
      else
        res.set_content(a.body, a.content_type.c_str());
    };
    server_->Get(".*", handle);
    server_->Post(".*", handle);
    server_->Put(".*", handle);
    server_->Delete(".*", handle);
    server_->Patch(".*", handle);
    port_ = server_->bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

 public:
  // Set before the requests that use it.
  void set_handler(Handler h) {
    std::lock_guard<std::mutex> l(mu_);
    handler_ = std::move(h);
  }
  // Answers every request with `body` (JSON unless told otherwise).
  void answer(std::string body, int status = 200, std::string content_type = "application/json") {
    set_handler([=](const RecordedRequest&) { return FakeAnswer{status, body, content_type}; });
  }
  // A JSON answer as the REST services send it, with a charset.
  static FakeAnswer json(int status, std::string body) {
    return {status, std::move(body), "application/json; charset=utf-8"};
  }

  std::vector<RecordedRequest> requests() const {
    std::lock_guard<std::mutex> l(mu_);
    return requests_;
  }
  RecordedRequest last() const {
    std::lock_guard<std::mutex> l(mu_);
    return requests_.empty() ? RecordedRequest{} : requests_.back();
  }
  void clear() {
    std::lock_guard<std::mutex> l(mu_);
    requests_.clear();
  }
  int port() const { return port_; }
  // "http://127.0.0.1:<port>" ("https://" when serving TLS), for clients that add their own
  // paths.
  std::string base_url() const { return scheme_ + "://127.0.0.1:" + std::to_string(port_); }
  std::string url(const std::string& path = "/compute") const { return base_url() + path; }

 private:
  std::unique_ptr<httplib::Server> server_;
  std::string scheme_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex mu_;
  Handler handler_;
  std::vector<RecordedRequest> requests_;
};

}  // namespace vantora::testing
