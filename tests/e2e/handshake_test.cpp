// The plug-in process as a host sees it: start-up checks, the handshake line, automatic mTLS,
// the services beside the provider, and how the process ends.
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "framework/mtls.h"
#include "health.grpc.pb.h"
#include "support/test_host.h"

namespace vantora::test {
namespace {

namespace fs = std::filesystem;
using Present = TestHostOptions::Present;

// Runs the plug-in binary as a child process and checks it from outside: its handshake line,
// socket, certificate, gRPC services and exit status. Tests build a TestHost, whose options set
// the child's environment and the client side of TLS, and many then call expect_serving to see
// that the process answers. A ScratchDir given to the child is declared before the host, so the
// directory outlives the process that writes into it. Start-up refusals go through run_process
// instead, because there the child exits without a handshake.
constexpr int kServing = 1;

// A private scratch directory, used as the child's TMPDIR so that leftovers can be seen.
class ScratchDir {
 public:
  ScratchDir() {
    // mkdtemp replaces the six X characters in place, so the template must be a writable string,
    // and the same string then holds the real path.
    std::string tmpl = (fs::temp_directory_path() / "vantora-e2e-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
  }
  ~ScratchDir() { fs::remove_all(path_); }
  const std::string& path() const { return path_; }
  // Tells something about clean-up only once the child has ended, because a running plug-in keeps
  // its socket directory in here.
  bool empty() const { return fs::is_empty(path_); }

 private:
  std::string path_;
};

// A failed ASSERT leaves only this helper; the calling test is marked as failed but runs on.
void expect_serving(TestHost& host) {
  // Starts at a value that is not kServing, so a call that succeeds without filling in the status
  // still fails the check.
  int status = -1;
  grpc::Status s = host.health_check("plugin", &status);
  ASSERT_TRUE(s.ok()) << s.error_code() << " " << s.error_message() << "\nstderr:\n"
                      << host.stderr_text();
  EXPECT_EQ(status, kServing);
  // The server as a whole is serving too; other names are unknown.
  status = -1;
  EXPECT_TRUE(host.health_check("", &status).ok());
  EXPECT_EQ(status, kServing);
  EXPECT_EQ(host.health_check("tfplugin5.Provider", &status).error_code(),
            grpc::StatusCode::NOT_FOUND);
}

TEST(Handshake, WithMtlsAdvertisesAPinnableCertificateAndServesHealth) {
  ScratchDir tmp;
  TestHost host({.env = {{"TMPDIR", tmp.path()}}});
  const Handshake& h = host.handshake();
  EXPECT_EQ(h.core_version, 1);
  EXPECT_EQ(h.app_version, 5);
  EXPECT_EQ(h.network, "unix");
  EXPECT_EQ(h.protocol, "grpc");
  // Rebuilding the line from the parsed fields shows that it holds these six and nothing more,
  // such as a seventh field or stray spaces.
  EXPECT_EQ(h.line, "1|5|unix|" + h.address + "|grpc|" + h.cert);
  EXPECT_EQ(
      h.cert.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"),
      std::string::npos)
      << "CERT must be standard Base64 without padding or line breaks";

  // The socket is private, in a fresh private directory under TMPDIR.
  EXPECT_EQ(fs::path(h.address).parent_path().parent_path(), fs::path(tmp.path()));
  struct stat st {};
  ASSERT_EQ(stat(h.address.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  // The mask drops the file type bits that st_mode also carries, leaving just the permissions.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stat(fs::path(h.address).parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  expect_serving(host);
  // Asked after the health calls, so output written while serving would show up here too.
  EXPECT_EQ(host.stdout_after_handshake(), "");
}

TEST(Handshake, SocketDirectoryFollowsTheHost) {
  ScratchDir chosen, tmp;
  struct Case {
    const char* name;
    Env env;
    std::string parent;
  } cases[] = {
      {"PLUGIN_UNIX_SOCKET_DIR wins",
       {{"PLUGIN_UNIX_SOCKET_DIR", chosen.path()}, {"TMPDIR", tmp.path()}},
       chosen.path()},
      {"else TMPDIR", {{"TMPDIR", tmp.path()}}, tmp.path()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestHost host({.env = c.env});
    // Two steps up: from the socket to its own directory, then to the directory the environment
    // chose.
    EXPECT_EQ(fs::path(host.handshake().address).parent_path().parent_path(), fs::path(c.parent));
    expect_serving(host);
  }
  // Each host was destroyed at the end of its loop pass, so both directories must be empty again
  // by now.
  EXPECT_TRUE(chosen.empty());
  EXPECT_TRUE(tmp.empty());
}

TEST(Handshake, ServerCertificateHasTheExpectedShape) {
  TestHost host;
  auto der = framework::mtls::base64_raw_decode(host.handshake().cert);
  ASSERT_TRUE(der) << der.error().message();
  // d2i_X509 moves the pointer it is given past the parsed bytes, so it gets this separate one.
  const unsigned char* p = reinterpret_cast<const unsigned char*>(der->data());
  X509* cert = d2i_X509(nullptr, &p, static_cast<long>(der->size()));
  ASSERT_NE(cert, nullptr);

  // A get0 call lends a pointer that the certificate owns. The key must not be freed, nor used
  // after X509_free.
  EVP_PKEY* key = X509_get0_pubkey(cert);
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(EVP_PKEY_get_base_id(key), EVP_PKEY_EC);
  char group[64] = {};
  ASSERT_EQ(EVP_PKEY_get_group_name(key, group, sizeof group, nullptr), 1);
  EXPECT_STREQ(group, "prime256v1");  // P-256
  EXPECT_EQ(X509_verify(cert, key), 1) << "self-signed";

  char cn[64] = {};
  X509_NAME_get_text_by_NID(X509_get_subject_name(cert), NID_commonName, cn, sizeof cn);
  EXPECT_STREQ(cn, "localhost");
  EXPECT_EQ(X509_NAME_cmp(X509_get_subject_name(cert), X509_get_issuer_name(cert)), 0);
  EXPECT_EQ(X509_check_host(cert, "localhost", 0, 0, nullptr), 1);

  EXPECT_EQ(X509_check_ca(cert), 1);
  // Compared as a whole, so an extra usage bit fails as well as a missing one; the extended usages
  // below are only tested for presence.
  EXPECT_EQ(X509_get_key_usage(cert),
            static_cast<uint32_t>(KU_DIGITAL_SIGNATURE | KU_KEY_ENCIPHERMENT | KU_KEY_AGREEMENT |
                                  KU_KEY_CERT_SIGN));
  uint32_t xku = X509_get_extended_key_usage(cert);
  EXPECT_TRUE(xku & XKU_SSL_SERVER);
  EXPECT_TRUE(xku & XKU_SSL_CLIENT);

  // This conversion allocates a new number, unlike the get0 calls, hence the BN_free.
  BIGNUM* serial = ASN1_INTEGER_to_BN(X509_get0_serialNumber(cert), nullptr);
  ASSERT_NE(serial, nullptr);
  EXPECT_LE(BN_num_bits(serial), 128);
  EXPECT_GT(BN_num_bits(serial), 64);  // random 128 bits: shorter is vanishingly unlikely
  BN_free(serial);

  // Valid from shortly before now, for 262980 hours.
  time_t now = time(nullptr);
  // X509_cmp_time returns 0 on error, so asking for a negative result also rejects a date that
  // cannot be read.
  EXPECT_LT(X509_cmp_time(X509_get0_notBefore(cert), &now), 0);
  int days = 0, secs = 0;
  ASSERT_EQ(ASN1_TIME_diff(&days, &secs, X509_get0_notBefore(cert), X509_get0_notAfter(cert)), 1);
  // 262980 hours are 10957.5 days, which ASN1_TIME_diff splits into 10957 days and 43200 seconds;
  // both parts are needed for the exact 946728000 seconds.
  EXPECT_EQ(int64_t{days} * 86400 + secs, int64_t{262980} * 3600);
  X509_free(cert);
}

TEST(Handshake, WithoutMtlsServesPlaintextAndLeavesCertEmpty) {
  TestHost host({.mtls = false});
  EXPECT_EQ(host.handshake().cert, "");
  EXPECT_EQ(host.server_cert_pem(), "");
  expect_serving(host);
}

TEST(Handshake, AcceptedProtocolVersionLists) {
  struct Case {
    const char* name;
    std::optional<std::string> versions;
  } cases[] = {
      {"only 5", "5"}, {"newer first", "6,5"}, {"with spaces", "4, 5"}, {"absent", std::nullopt}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestHostOptions o;
    // An absent variable is not the same as an empty one, so that case goes on the unset list
    // instead of setting a value.
    if (c.versions)
      o.env["PLUGIN_PROTOCOL_VERSIONS"] = *c.versions;
    else
      o.unset.push_back("PLUGIN_PROTOCOL_VERSIONS");
    TestHost host(o);
    EXPECT_EQ(host.handshake().app_version, 5);
    expect_serving(host);
  }
}

TEST(Handshake, ClientsWithoutTheHandedCertificateAreRefused) {
  for (Present present : {Present::Foreign, Present::None}) {
    SCOPED_TRACE(present == Present::Foreign ? "another certificate" : "no certificate");
    TestHost host({.present = present, .call_timeout = std::chrono::seconds(20)});
    int status = -1;
    grpc::Status s = host.health_check("plugin", &status);
    EXPECT_FALSE(s.ok());
    // The handshake line comes before any TLS connection, so TestHost starts normally and the
    // refusal first shows in this call.
    EXPECT_EQ(s.error_code(), grpc::StatusCode::UNAVAILABLE) << s.error_message();
    // The refusal did not take the plug-in down.
    EXPECT_TRUE(host.running());
    // Ended by signal, because a Shutdown call would need the very connection that is refused
    // here.
    host.send_signal(SIGTERM);
    auto st = host.wait_exit(std::chrono::seconds(30));
    ASSERT_TRUE(st);
    EXPECT_TRUE(WIFEXITED(*st) && WEXITSTATUS(*st) == 0);
  }
}

// Started by hand, or by a host it cannot serve: a message on stderr, nothing on stdout, exit 1.
TEST(Handshake, RefusesToStartOutsideAUsableHost) {
  const Env host_env{{kMagicCookieKey, kMagicCookieValue}, {"PLUGIN_PROTOCOL_VERSIONS", "5"}};
  struct Case {
    const char* name;
    Env env;
    std::string message;
  } cases[] = {
      {"no cookie", {}, "This binary is a plugin. These are not meant to be executed directly."},
      {"wrong cookie", {{kMagicCookieKey, "nope"}}, "This binary is a plugin."},
      {"no common version",
       {{kMagicCookieKey, kMagicCookieValue}, {"PLUGIN_PROTOCOL_VERSIONS", "6,7"}},
       "protocol version 5"},
      {"unusable client certificate",
       {{kMagicCookieKey, kMagicCookieValue}, {"PLUGIN_CLIENT_CERT", "not a certificate"}},
       "PLUGIN_CLIENT_CERT"},
  };
  // One directory serves all the cases, so the check after the loop catches leftovers from any of
  // them.
  ScratchDir tmp;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Env env = c.env;
    env["TMPDIR"] = tmp.path();
    ProcessResult r = run_process(plugin_binary(), child_environment(env));
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    // A sanitizer report can come with a failing exit code too, so the code alone would not tell
    // it from a proper refusal.
    EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << r.err;
  }
  EXPECT_TRUE(tmp.empty()) << "no socket directory may be left behind";
}

TEST(Handshake, ShutdownAndSigtermEndTheProcessAndRemoveTheSocket) {
  for (bool by_signal : {false, true}) {
    SCOPED_TRACE(by_signal ? "SIGTERM" : "GRPCController.Shutdown");
    ScratchDir tmp;
    {
      TestHost host({.env = {{"TMPDIR", tmp.path()}}});
      expect_serving(host);
      // Long-lived streams a host keeps open must not hold the process up.
      grpc::ClientContext broker_ctx, stdio_ctx;
      // Both streams stay open and are neither cancelled nor half-closed until the process has
      // ended.
      auto broker = host.broker().StartStream(&broker_ctx);
      auto stdio = host.stdio().StreamStdio(&stdio_ctx, plugin::Empty());
      plugin::StdioData data;

      std::optional<int> st;
      if (by_signal) {
        host.send_signal(SIGTERM);
        st = host.wait_exit(std::chrono::seconds(30));
      } else {
        st = host.shutdown(std::chrono::seconds(30));
      }
      ASSERT_TRUE(st) << "still running; stderr:\n" << host.stderr_text();
      EXPECT_TRUE(WIFEXITED(*st) && WEXITSTATUS(*st) == 0) << "wait status " << *st;
      // Read would block while the stream is open and silent. After the exit it returns false at
      // once, unless a message had been sent.
      EXPECT_FALSE(stdio->Read(&data)) << "stdio sends nothing";
      stdio->Finish();
      broker->WritesDone();
      broker->Finish();
    }
    EXPECT_TRUE(tmp.empty()) << "socket and its directory must be removed";
  }
}

TEST(Handshake, SigintIsIgnored) {
  TestHost host;
  expect_serving(host);
  // Ctrl-C in a terminal signals the whole foreground process group, so a plug-in gets the SIGINT
  // along with its host.
  host.send_signal(SIGINT);
  expect_serving(host);
  EXPECT_TRUE(host.running());
}

TEST(Handshake, MethodsNotOfferedAnswerUnimplemented) {
  TestHost host;
  for (const char* method :
       {"/tfplugin5.Provider/GetFunctions", "/tfplugin5.Provider/MoveResourceState",
        "/tfplugin6.Provider/GetProviderSchema", "/plugin.GRPCBroker/Nothing"}) {
    SCOPED_TRACE(method);
    std::string resp;
    // The empty body does not matter, since an unknown path is turned down before a message is
    // parsed.
    grpc::Status s = host.raw_call(method, "", &resp);
    EXPECT_EQ(s.error_code(), grpc::StatusCode::UNIMPLEMENTED) << s.error_message();
  }
  expect_serving(host);
}

TEST(Handshake, ConcurrentCallsAreServed) {
  TestHost host;
  // Streams a host keeps open hold threads of their own.
  grpc::ClientContext broker_ctx, stdio_ctx;
  auto broker = host.broker().StartStream(&broker_ctx);
  auto stdio = host.stdio().StreamStdio(&stdio_ctx, plugin::Empty());
  std::vector<std::thread> threads;
  // Counted from all the threads at once, hence atomic; it is compared only after every thread has
  // been joined.
  std::atomic<int> ok{0};
  constexpr int kCalls = 24;
  for (int i = 0; i < kCalls; ++i)
    threads.emplace_back([&] {
      tfplugin5::GetProviderSchema::Response resp;
      if (host.call(&tfplugin5::Provider::Stub::GetSchema, tfplugin5::GetProviderSchema::Request(),
                    &resp)
              .ok())
        ++ok;
    });
  tfplugin5::Stop::Response stop;
  // Sent while schema calls may still be running. Stop must not break them, as all 24 have to
  // succeed.
  EXPECT_TRUE(host.call(&tfplugin5::Provider::Stub::Stop, tfplugin5::Stop::Request(), &stop).ok());
  EXPECT_EQ(stop.error(), "");
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok, kCalls);
  EXPECT_TRUE(host.shutdown());
  stdio->Finish();
  broker->WritesDone();
  broker->Finish();
}

// Streams the host cancels or half-closes end while the server goes on serving; streams left
// open do not hold up its end.
TEST(Handshake, StreamsTheHostEndsAreLetGo) {
  TestHost host;
  auto health = grpc::health::v1::Health::NewStub(host.channel());
  // All rounds share one host, so each also shows that the server got over the streams of the
  // round before.
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    // A ClientContext serves a single call, so each round needs new ones, and they are declared
    // before their streams to outlive them.
    grpc::ClientContext broker_ctx, stdio_ctx, watch_ctx;
    auto broker = host.broker().StartStream(&broker_ctx);
    auto stdio = host.stdio().StreamStdio(&stdio_ctx, plugin::Empty());
    grpc::health::v1::HealthCheckRequest wreq;
    wreq.set_service("plugin");
    auto watch = health->Watch(&watch_ctx, wreq);
    grpc::health::v1::HealthCheckResponse first;
    // Watch sends the current status at once, so this read returns without any change and proves
    // that the stream is up.
    ASSERT_TRUE(watch->Read(&first));
    EXPECT_EQ(first.status(), grpc::health::v1::HealthCheckResponse::SERVING);
    plugin::ConnInfo info;
    info.set_service_id(1);
    EXPECT_TRUE(broker->Write(info));
    switch (round) {
      case 0:  // cancelled
        broker_ctx.TryCancel();
        stdio_ctx.TryCancel();
        watch_ctx.TryCancel();
        break;
      case 1:  // the broker stream half-closed, the others cancelled
        EXPECT_TRUE(broker->WritesDone());
        stdio_ctx.TryCancel();
        watch_ctx.TryCancel();
        break;
      default:  // left open for the shutdown
        break;
    }
    expect_serving(host);
    // Only the last round may shut down, because the earlier ones still need the server
    // afterwards.
    if (round == 2) {
      EXPECT_TRUE(host.shutdown());
      broker->WritesDone();
    }
    // Finish waits for the stream's end. In round 1 nothing cancels it, so the server must notice
    // the half-close and return OK by itself; the other rounds end by cancellation or shutdown,
    // and their status is left unchecked.
    grpc::Status broker_end = broker->Finish();
    if (round == 1) {
      EXPECT_TRUE(broker_end.ok()) << broker_end.error_message();
    }
    stdio->Finish();
    watch->Finish();
  }
}

}  // namespace
}  // namespace vantora::test
