// The local cloud's cache of key pairs generated ahead: what goes in comes out once, whole and
// checked; anything else found in the directory is never handed out.
#include <dirent.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "sim/sshkeys.h"

namespace {

namespace fs = std::filesystem;
using vantora::sim::GeneratedKeyPair;
using vantora::sim::KeyCache;

// One generation for the whole program: each costs a few hundred milliseconds.
const GeneratedKeyPair& sample() {
  static const GeneratedKeyPair kp = vantora::sim::generate_rsa_keypair();
  return kp;
}

std::string fresh_dir(const std::string& name) {
  std::string dir = ::testing::TempDir() + "/keycache-" + std::to_string(getpid()) + "-" + name;
  fs::remove_all(dir);
  return dir;
}

std::string pem_of(EVP_PKEY* key) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey_traditional(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  std::string out(data, static_cast<size_t>(n));
  BIO_free(bio);
  EVP_PKEY_free(key);
  return out;
}

void write_file(const std::string& path, const std::string& text, mode_t mode) {
  std::ofstream(path) << text;
  chmod(path.c_str(), mode);
}

int key_files(const std::string& dir) {
  int n = 0;
  for (const auto& e : fs::directory_iterator(dir)) n += e.path().extension() == ".pem";
  return n;
}

TEST(SimKeyCache, StoredPairsComeBackOnceAndTheDirectoryIsPrivate) {
  std::string dir = fresh_dir("roundtrip") + "/cache";  // its parent is missing too
  auto cache = KeyCache::open(dir);
  ASSERT_TRUE(cache) << cache.error().message();
  struct stat st {};
  ASSERT_EQ(stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  ASSERT_FALSE(cache->store(sample()));
  ASSERT_FALSE(cache->store(sample()));
  EXPECT_EQ(cache->size(), 2u);
  for (const auto& e : fs::directory_iterator(dir))
    EXPECT_EQ(fs::status(e).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);

  for (int i = 0; i < 2; ++i) {
    auto kp = cache->claim();
    ASSERT_TRUE(kp);
    EXPECT_EQ(kp->private_key_pem, sample().private_key_pem);
    EXPECT_EQ(kp->public_key, sample().public_key);
    EXPECT_EQ(kp->fingerprint, sample().fingerprint);
  }
  EXPECT_EQ(cache->size(), 0u);
  EXPECT_FALSE(cache->claim());
}

TEST(SimKeyCache, OnlySoundPrivateKeyFilesAreHandedOut) {
  std::string dir = fresh_dir("checks");
  auto cache = KeyCache::open(dir);
  ASSERT_TRUE(cache) << cache.error().message();
  const std::string& good = sample().private_key_pem;
  std::string outside = fresh_dir("outside.pem");
  write_file(outside, good, 0600);

  struct Case {
    const char* name;
    std::string text;
    mode_t mode;
  };
  const Case cases[] = {
      {"garbage.pem", "not a key at all", 0600},
      {"truncated.pem", good.substr(0, good.size() / 2), 0600},
      {"readable-by-others.pem", good, 0644},
      {"elliptic.pem", pem_of(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256")), 0600},
      {"small-rsa.pem", pem_of(EVP_RSA_gen(1024)), 0600},
      {"encrypted.pem",
       "-----BEGIN RSA PRIVATE KEY-----\nProc-Type: 4,ENCRYPTED\n"
       "DEK-Info: AES-128-CBC,00112233445566778899AABBCCDDEEFF\n\nAAAA\n"
       "-----END RSA PRIVATE KEY-----\n",
       0600},
  };
  for (const auto& c : cases) write_file(dir + "/" + c.name, c.text, c.mode);
  ASSERT_EQ(symlink(outside.c_str(), (dir + "/linked.pem").c_str()), 0);

  EXPECT_FALSE(cache->claim());
  EXPECT_EQ(key_files(dir), 0) << "unusable files are removed";
  EXPECT_TRUE(fs::exists(outside)) << "a link is removed, not what it points to";

  ASSERT_FALSE(cache->store(sample()));
  auto kp = cache->claim();
  ASSERT_TRUE(kp);
  EXPECT_EQ(kp->fingerprint, sample().fingerprint);
}

TEST(SimKeyCache, RefusesADirectoryOthersCanReachOrALink) {
  std::string open_dir = fresh_dir("open");
  fs::create_directories(open_dir);
  chmod(open_dir.c_str(), 0755);
  auto refused = KeyCache::open(open_dir);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message().find("open to other users"), std::string::npos);

  std::string real = fresh_dir("real");
  ASSERT_TRUE(KeyCache::open(real));
  std::string link = fresh_dir("link");
  ASSERT_EQ(symlink(real.c_str(), link.c_str()), 0);
  EXPECT_FALSE(KeyCache::open(link));
}

TEST(SimKeyCache, ProcessesSharingTheDirectoryNeverGetTheSameFile) {
  std::string dir = fresh_dir("shared");
  auto first = KeyCache::open(dir);
  auto second = KeyCache::open(dir);
  ASSERT_TRUE(first && second);
  constexpr int kStored = 12;
  for (int i = 0; i < kStored; ++i) ASSERT_FALSE(first->store(sample()));
  std::atomic<int> claimed{0};
  std::vector<std::thread> takers;
  for (int t = 0; t < 4; ++t)
    takers.emplace_back([&, t] {
      KeyCache& c = t % 2 ? *first : *second;
      while (c.claim()) ++claimed;
    });
  for (auto& t : takers) t.join();
  EXPECT_EQ(claimed.load(), kStored);
}

TEST(SimKeyCache, AWarmedPoolHandsOutCachedPairsFirst) {
  std::string dir = fresh_dir("pool");
  auto cache = KeyCache::open(dir);
  ASSERT_TRUE(cache);
  ASSERT_FALSE(cache->store(sample()));
  vantora::sim::warm_rsa_keypair_pool(std::move(*cache));
  EXPECT_EQ(vantora::sim::take_rsa_keypair().fingerprint, sample().fingerprint);
}

}  // namespace
