// Guards of the process tuning (framework/process/): each fails when its tuning stops working,
// for instance after a library upgrade makes it inert. The PEM reads and TLS contexts are
// guarded in pem_reuse_test.cpp, the threads at the handshake in tests/e2e/tuning_test.cpp.
#include "framework/process/tuning.h"

#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "framework/handshake.h"
#include "framework/mtls.h"

namespace vantora::framework::process {
namespace {

std::string generator(EVP_RAND_CTX* ctx) {
  if (!ctx) return "none";
  std::string name = EVP_RAND_get0_name(EVP_RAND_CTX_get0_rand(ctx));
  char digest[64] = "";
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_DRBG_PARAM_DIGEST, digest, sizeof digest),
      OSSL_PARAM_construct_end()};
  if (EVP_RAND_CTX_get_params(ctx, params) == 1 && *digest) name += std::string(" ") + digest;
  return name;
}

// OpenSSL's generators (the primary and the two that random bytes come from) are the one the
// plug-in chose (OpenSSL names the digest SHA2-512), and they work.
TEST(Tuning, RandomGeneratorIsHashDrbgOnSha512) {
  prepare();
  unsigned char bytes[32];
  ASSERT_EQ(RAND_bytes(bytes, sizeof bytes), 1);
  ASSERT_EQ(RAND_priv_bytes(bytes, sizeof bytes), 1);
  for (EVP_RAND_CTX* ctx :
       {RAND_get0_primary(nullptr), RAND_get0_public(nullptr), RAND_get0_private(nullptr)})
    EXPECT_EQ(generator(ctx), "HASH-DRBG SHA2-512");
}

// Started by a host with mTLS, the program starts making its material before main (a child of
// this test program, which links the tuning like the plug-in); started otherwise, it does not.
constexpr const char* kChildVariable = "VANTORA_TUNING_TEST_CHILD";

TEST(Tuning, MaterialIsStartedBeforeMain) {
  if (std::getenv(kChildVariable)) {  // the child: report and end
    std::unique_ptr<TlsMaking> making = start_tls_material();
    bool made = making && making->take().ok();
    std::printf("early=%d made=%d\n", tls_started_before_main() ? 1 : 0, made ? 1 : 0);
    std::fflush(stdout);
    _exit(0);
  }
  auto cert = mtls::generate_certificate(mtls::Curve::P256);
  ASSERT_TRUE(cert.ok());
  auto run_child = [&](bool as_host) {
    int out[2];
    if (pipe(out) != 0) return std::string("pipe failed");
    pid_t pid = fork();
    if (pid == 0) {
      dup2(out[1], STDOUT_FILENO);
      close(out[0]);
      setenv(kChildVariable, "1", 1);
      setenv("PLUGIN_CLIENT_CERT", cert->cert_pem.c_str(), 1);
      if (as_host)
        setenv(handshake::kMagicCookieKey, handshake::kMagicCookieValue, 1);
      else
        unsetenv(handshake::kMagicCookieKey);
      execl("/proc/self/exe", "tuning_test", "--gtest_filter=Tuning.MaterialIsStartedBeforeMain",
            static_cast<char*>(nullptr));
      _exit(127);
    }
    close(out[1]);
    std::string text;
    char buf[256];
    for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) text.append(buf, n);
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return text;
  };
  EXPECT_NE(run_child(true).find("early=1 made=1"), std::string::npos);
  EXPECT_NE(run_child(false).find("early=0 made=1"), std::string::npos);
}

}  // namespace
}  // namespace vantora::framework::process
