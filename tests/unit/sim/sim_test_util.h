// Test-side helpers for the simulator tests: a tiny signed compute client and a DNS client.
// The signing here is written from the API's description, independently of the simulator.
#pragma once

#include <gtest/gtest.h>
#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <chrono>
#include <ctime>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "sim/cloud.h"

namespace simtest {

using json = nlohmann::json;
using Params = std::vector<std::pair<std::string, std::string>>;

inline std::string escape(const std::string& s, bool space_plus) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else if (c == ' ' && space_plus) {
      out += '+';
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

inline std::string hmac_b64(const std::string& key, const std::string& text) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(text.data()), text.size(), md, &len);
  std::string out(4 * ((len + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), md, static_cast<int>(len));
  out.resize(static_cast<size_t>(n));
  return out;
}

// The canonical signing text: sorted by name, values escaped with a space as %20, lower-cased.
inline std::string canonical(Params p) {
  std::stable_sort(p.begin(), p.end(), [](auto& a, auto& b) { return a.first < b.first; });
  std::string s;
  for (auto& [k, v] : p) s += (s.empty() ? "" : "&") + k + "=" + escape(v, false);
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

inline std::string form(const Params& p) {
  std::string s;
  for (auto& [k, v] : p) s += (s.empty() ? "" : "&") + escape(k, true) + "=" + escape(v, true);
  return s;
}

inline std::string expires_in(std::chrono::seconds d) {
  std::time_t t = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now() + d);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[40];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S+0000", &tm);
  return buf;
}

struct Answer {
  int status = 0;
  std::string content_type;
  json body;
  std::string raw;
};

// A started simulator plus signed calls against it.
class Sim {
 public:
  explicit Sim(vantora::sim::Options o = {}) : cloud(std::move(o)) {
    auto err = cloud.start();
    if (err) ADD_FAILURE() << err.message();
    http = std::make_unique<httplib::Client>("127.0.0.1", cloud.port());
    http->set_read_timeout(30, 0);
    http->set_url_encode(false);  // queries are sent exactly as built here
  }

  // All parameters of a signed request for `command`.
  Params signed_params(const std::string& command, Params p, const std::string& secret = "") {
    p.emplace_back("command", command);
    p.emplace_back("apikey", cloud.key());
    p.emplace_back("response", "json");
    p.emplace_back("signatureversion", "3");
    p.emplace_back("expires", expires_in(std::chrono::seconds(600)));
    p.emplace_back("signature", hmac_b64(secret.empty() ? cloud.secret() : secret, canonical(p)));
    return p;
  }

  Answer get_raw(const std::string& query) {
    auto r = http->Get(("/compute?" + query).c_str());
    return to_answer(r);
  }
  Answer post_raw(const std::string& body, const char* type = "application/x-www-form-urlencoded") {
    auto r = http->Post("/compute", body, type);
    return to_answer(r);
  }
  Answer call(const std::string& command, Params p = {}) {
    return get_raw(form(signed_params(command, std::move(p))));
  }
  // The answer member of a successful call, or a test failure.
  json ok(const std::string& command, Params p = {}, const std::string& member = "") {
    Answer a = call(command, std::move(p));
    std::string m = member.empty() ? lower(command) + "response" : member;
    EXPECT_EQ(a.status, 200) << command << ": " << a.raw;
    return a.body.is_object() && a.body.contains(m) ? a.body[m] : json();
  }
  // The finished job result of an asynchronous command (polling while pending).
  json job(const std::string& command, Params p = {}, const std::string& member = "") {
    json j = ok(command, std::move(p), member);
    for (int i = 0; i < 400 && j.value("jobstatus", -1) == 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      j = ok("queryAsyncJobResult", {{"jobid", j["jobid"].get<std::string>()}});
    }
    EXPECT_EQ(j.value("jobstatus", -1), 1) << command << ": " << j.dump();
    return j.value("jobresult", json());
  }

  Answer dns(const std::string& method, const std::string& path, const std::string& body = "",
             const std::string& token = "default") {
    httplib::Headers h;
    h.emplace("X-DNS-TOKEN", token == "default" ? cloud.key() + ":" + cloud.secret() : token);
    std::string p = "/dns" + path;
    if (method == "GET") return to_answer(http->Get(p.c_str(), h));
    if (method == "POST") return to_answer(http->Post(p.c_str(), h, body, "application/json"));
    if (method == "PUT") return to_answer(http->Put(p.c_str(), h, body, "application/json"));
    if (method == "PATCH") return to_answer(http->Patch(p.c_str(), h, body, "application/json"));
    return to_answer(http->Delete(p.c_str(), h));
  }

  static std::string lower(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  }

  // Ids of the catalogue.
  std::string zone(const std::string& name = "lumen-1") {
    return ok("listZones", {{"name", name}})["zone"][0]["id"];
  }
  std::string offering(const std::string& name = "Medium") {
    return ok("listServiceOfferings", {{"name", name}})["serviceoffering"][0]["id"];
  }
  std::string template_id(const std::string& zoneid,
                          const std::string& name = "Vantora Ubuntu 20.04 LTS",
                          int64_t size_gib = 10) {
    json t = ok("listTemplates", {{"templatefilter", "featured"}, {"zoneid", zoneid}});
    for (auto& x : t["template"])
      if (x["name"] == name && x["size"].get<int64_t>() == size_gib << 30) return x["id"];
    ADD_FAILURE() << "no template " << name;
    return "";
  }
  // Deploys an instance (finished job) and returns its record.
  json deploy(const std::string& name = "web-1", Params extra = {}) {
    std::string z = zone();
    Params p = {{"zoneid", z},
                {"serviceofferingid", offering()},
                {"templateid", template_id(z)},
                {"displayname", name},
                {"name", name}};
    p.insert(p.end(), extra.begin(), extra.end());
    return job("deployVirtualMachine", p)["virtualmachine"];
  }

  vantora::sim::Cloud cloud;
  std::unique_ptr<httplib::Client> http;

 private:
  static Answer to_answer(const httplib::Result& r) {
    Answer a;
    if (!r) {
      ADD_FAILURE() << "no answer from the simulator";
      return a;
    }
    a.status = r->status;
    a.content_type = r->get_header_value("Content-Type");
    a.raw = r->body;
    a.body = json::parse(r->body, nullptr, false);
    return a;
  }
};

}  // namespace simtest
