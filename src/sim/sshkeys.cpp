#include "sim/sshkeys.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include "sim/util.h"

namespace vantora::sim {

namespace {

struct Free {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
  void operator()(BIO* p) const { BIO_free(p); }
  void operator()(BIGNUM* p) const { BN_free(p); }
  void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
  void operator()(OSSL_PARAM_BLD* p) const { OSSL_PARAM_BLD_free(p); }
  void operator()(OSSL_PARAM* p) const { OSSL_PARAM_free(p); }
};
template <class T>
using Owned = std::unique_ptr<T, Free>;

// A PEM RSA 2048 private key takes under 2 KiB; anything far larger is not one.
constexpr size_t kMaxKeyFileBytes = 16 * 1024;

void put_string(std::string& out, const std::string& s) {
  uint32_t n = static_cast<uint32_t>(s.size());
  out += static_cast<char>(n >> 24);
  out += static_cast<char>(n >> 16);
  out += static_cast<char>(n >> 8);
  out += static_cast<char>(n);
  out += s;
}

std::string mpint(const BIGNUM* bn) {
  std::string bytes(static_cast<size_t>(BN_num_bytes(bn)), '\0');
  BN_bn2bin(bn, reinterpret_cast<unsigned char*>(bytes.data()));
  if (!bytes.empty() && (static_cast<unsigned char>(bytes[0]) & 0x80)) bytes.insert(0, 1, '\0');
  return bytes;
}

// Reads one length-prefixed string of an SSH blob.
bool get_string(const std::string& blob, size_t& pos, std::string& out) {
  if (pos + 4 > blob.size()) return false;
  uint32_t n = (static_cast<uint32_t>(static_cast<unsigned char>(blob[pos])) << 24) |
               (static_cast<uint32_t>(static_cast<unsigned char>(blob[pos + 1])) << 16) |
               (static_cast<uint32_t>(static_cast<unsigned char>(blob[pos + 2])) << 8) |
               static_cast<uint32_t>(static_cast<unsigned char>(blob[pos + 3]));
  pos += 4;
  if (n > blob.size() - pos) return false;
  out = blob.substr(pos, n);
  pos += n;
  return true;
}

std::string md5_fingerprint(const std::string& blob) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(blob.data(), blob.size(), md, &len, EVP_md5(), nullptr);
  static const char* hex = "0123456789abcdef";
  std::string s;
  for (unsigned int i = 0; i < len; ++i) {
    if (i) s += ':';
    s += hex[md[i] >> 4];
    s += hex[md[i] & 15];
  }
  return s;
}

}  // namespace

namespace {

// The private key in PKCS#1 PEM form, the OpenSSH public key and its fingerprint.
GeneratedKeyPair pair_of(EVP_PKEY* key) {
  Owned<BIO> bio(BIO_new(BIO_s_mem()));
  if (!bio ||
      !PEM_write_bio_PrivateKey_traditional(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr))
    throw std::runtime_error("private key encoding failed");
  char* data = nullptr;
  long n = BIO_get_mem_data(bio.get(), &data);
  GeneratedKeyPair out;
  out.private_key_pem.assign(data, static_cast<size_t>(n));

  BIGNUM* e_raw = nullptr;
  BIGNUM* n_raw = nullptr;
  if (!EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_E, &e_raw) ||
      !EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_N, &n_raw))
    throw std::runtime_error("RSA key parameters unavailable");
  Owned<BIGNUM> e(e_raw), nn(n_raw);
  std::string blob;
  put_string(blob, "ssh-rsa");
  put_string(blob, mpint(e.get()));
  put_string(blob, mpint(nn.get()));
  out.public_key = "ssh-rsa " + base64_encode(blob) + " vantora-sim";
  out.fingerprint = md5_fingerprint(blob);
  return out;
}

// An RSA public key from the big-endian bytes of its modulus and exponent.
Owned<EVP_PKEY> rsa_public_key(const std::string& n, const std::string& e) {
  Owned<BIGNUM> be(BN_bin2bn(reinterpret_cast<const unsigned char*>(e.data()),
                             static_cast<int>(e.size()), nullptr));
  Owned<BIGNUM> bn(BN_bin2bn(reinterpret_cast<const unsigned char*>(n.data()),
                             static_cast<int>(n.size()), nullptr));
  Owned<OSSL_PARAM_BLD> bld(OSSL_PARAM_BLD_new());
  if (!be || !bn || !bld || !OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_N, bn.get()) ||
      !OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_E, be.get()))
    return nullptr;
  Owned<OSSL_PARAM> params(OSSL_PARAM_BLD_to_param(bld.get()));
  Owned<EVP_PKEY_CTX> ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
  EVP_PKEY* raw = nullptr;
  if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) <= 0 ||
      EVP_PKEY_fromdata(ctx.get(), &raw, EVP_PKEY_PUBLIC_KEY, params.get()) <= 0)
    return nullptr;
  return Owned<EVP_PKEY>(raw);
}

// Generation asks this between its steps; a set flag abandons it.
int keygen_progress(EVP_PKEY_CTX* ctx) {
  const auto* stop = static_cast<const std::atomic<bool>*>(EVP_PKEY_CTX_get_app_data(ctx));
  return stop && stop->load(std::memory_order_relaxed) ? 0 : 1;
}

// A fresh RSA 2048 key pair; nothing when `stop` was set while it was being made.
std::optional<GeneratedKeyPair> generate_until(const std::atomic<bool>* stop) {
  Owned<EVP_PKEY_CTX> ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
  if (!ctx || EVP_PKEY_keygen_init(ctx.get()) <= 0 ||
      EVP_PKEY_CTX_set_rsa_keygen_bits(ctx.get(), 2048) <= 0)
    throw std::runtime_error("RSA key generation failed");
  if (stop) {
    EVP_PKEY_CTX_set_app_data(ctx.get(), const_cast<std::atomic<bool>*>(stop));
    EVP_PKEY_CTX_set_cb(ctx.get(), keygen_progress);
  }
  EVP_PKEY* raw = nullptr;
  if (EVP_PKEY_generate(ctx.get(), &raw) <= 0) {
    if (stop && stop->load()) return std::nullopt;
    throw std::runtime_error("RSA key generation failed");
  }
  Owned<EVP_PKEY> key(raw);
  return pair_of(key.get());
}

}  // namespace

GeneratedKeyPair generate_rsa_keypair() {
  return *generate_until(nullptr);
}

std::optional<GeneratedKeyPair> keypair_from_pem(const std::string& private_key_pem) {
  if (private_key_pem.size() > kMaxKeyFileBytes) return std::nullopt;
  Owned<BIO> bio(BIO_new_mem_buf(private_key_pem.data(), static_cast<int>(private_key_pem.size())));
  // No pass phrase is ever asked for: an encrypted key is not one of ours.
  auto no_passphrase = [](char*, int, int, void*) { return 0; };
  Owned<EVP_PKEY> key(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, no_passphrase, nullptr)
                          : nullptr);
  if (!key || !EVP_PKEY_is_a(key.get(), "RSA") || EVP_PKEY_get_bits(key.get()) != 2048)
    return std::nullopt;
  BIGNUM* e_raw = nullptr;
  BIGNUM* n_raw = nullptr;
  if (!EVP_PKEY_get_bn_param(key.get(), OSSL_PKEY_PARAM_RSA_E, &e_raw) ||
      !EVP_PKEY_get_bn_param(key.get(), OSSL_PKEY_PARAM_RSA_N, &n_raw))
    return std::nullopt;
  Owned<BIGNUM> e(e_raw), nn(n_raw);
  if (!BN_is_word(e.get(), RSA_F4)) return std::nullopt;
  // The private half must sign what the public half (the key clients are shown) verifies.
  std::string n_bytes(static_cast<size_t>(BN_num_bytes(nn.get())), '\0');
  std::string e_bytes(static_cast<size_t>(BN_num_bytes(e.get())), '\0');
  BN_bn2bin(nn.get(), reinterpret_cast<unsigned char*>(n_bytes.data()));
  BN_bn2bin(e.get(), reinterpret_cast<unsigned char*>(e_bytes.data()));
  Owned<EVP_PKEY> pub = rsa_public_key(n_bytes, e_bytes);
  static const unsigned char kMessage[] = "vantora-sim key check";
  unsigned char sig[512];
  size_t sig_len = sizeof sig;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> sign(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> verify(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!pub || !sign || !verify ||
      EVP_DigestSignInit(sign.get(), nullptr, EVP_sha256(), nullptr, key.get()) <= 0 ||
      EVP_DigestSign(sign.get(), sig, &sig_len, kMessage, sizeof kMessage) <= 0 ||
      EVP_DigestVerifyInit(verify.get(), nullptr, EVP_sha256(), nullptr, pub.get()) <= 0 ||
      EVP_DigestVerify(verify.get(), sig, sig_len, kMessage, sizeof kMessage) != 1)
    return std::nullopt;
  try {
    return pair_of(key.get());
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// --- The cache directory

namespace {

bool is_key_file(const char* name) {
  std::string_view n(name);
  return n.size() > 4 && n.size() < 100 && n.front() != '.' && n.substr(n.size() - 4) == ".pem";
}

bool is_temp_file(const char* name) {
  std::string_view n(name);
  return n.size() > 5 && n.front() == '.' && n.substr(n.size() - 4) == ".tmp";
}

// Calls f(name) for every entry of the directory open as `dirfd`.
template <class F>
void each_entry(int dirfd, F&& f) {
  int fd = openat(dirfd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  DIR* d = fdopendir(fd);
  if (!d) {
    close(fd);
    return;
  }
  while (dirent* ent = readdir(d))
    if (!f(ent->d_name)) break;
  closedir(d);
}

// Creates DIR with mode 0700 when missing.
bool make_private_dir(const std::string& dir) {
  return mkdir(dir.c_str(), 0700) == 0 || errno == EEXIST;
}

}  // namespace

std::string KeyCache::default_dir() {
  const char* xdg = std::getenv("XDG_CACHE_HOME");
  if (xdg && xdg[0] == '/') return std::string(xdg) + "/vantora-sim";
  const char* home = std::getenv("HOME");
  if (home && home[0] == '/') return std::string(home) + "/.cache/vantora-sim";
  return "";
}

Result<KeyCache> KeyCache::open(const std::string& dir) {
  if (dir.empty()) return Error("no key cache directory");
  if (!make_private_dir(dir)) {
    auto slash = dir.find_last_of('/');
    if (errno != ENOENT || slash == std::string::npos || slash == 0 ||
        !make_private_dir(dir.substr(0, slash)) || !make_private_dir(dir))
      return Error("key cache " + dir + ": " + std::strerror(errno));
  }
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return Error("key cache " + dir + ": " + std::strerror(errno));
  KeyCache cache(fd);
  struct stat st {};
  if (fstat(fd, &st) != 0) return Error("key cache " + dir + ": " + std::strerror(errno));
  if (st.st_uid != geteuid())
    return Error("key cache " + dir + " not used: it belongs to another user");
  if (st.st_mode & 077)
    return Error("key cache " + dir + " not used: it is open to other users (mode 0700 needed)");
  // Files left half-written by a process that ended while writing them.
  auto now = std::time(nullptr);
  each_entry(fd, [&](const char* name) {
    struct stat fst {};
    if (is_temp_file(name) && fstatat(fd, name, &fst, AT_SYMLINK_NOFOLLOW) == 0 &&
        now - fst.st_mtime > 3600)
      unlinkat(fd, name, 0);
    return true;
  });
  return cache;
}

KeyCache::KeyCache(KeyCache&& other) noexcept : dirfd_(std::exchange(other.dirfd_, -1)) {}

KeyCache& KeyCache::operator=(KeyCache&& other) noexcept {
  if (this != &other) {
    if (dirfd_ >= 0) close(dirfd_);
    dirfd_ = std::exchange(other.dirfd_, -1);
  }
  return *this;
}

KeyCache::~KeyCache() {
  if (dirfd_ >= 0) close(dirfd_);
}

std::optional<GeneratedKeyPair> KeyCache::claim() {
  std::optional<GeneratedKeyPair> found;
  each_entry(dirfd_, [&](const char* name) {
    if (!is_key_file(name)) return true;
    int fd = openat(dirfd_, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
      if (errno == ELOOP) unlinkat(dirfd_, name, 0);  // never ours
      return true;                                    // or taken by another process
    }
    struct stat st {};
    std::string text;
    bool private_file = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() &&
                        (st.st_mode & 077) == 0 &&
                        st.st_size <= static_cast<off_t>(kMaxKeyFileBytes);
    if (private_file) {
      text.resize(static_cast<size_t>(st.st_size));
      ssize_t n = ::read(fd, text.data(), text.size());
      private_file = n == static_cast<ssize_t>(text.size());
    }
    close(fd);
    // Removing the file is what claims it: whoever removes it first has it.
    if (unlinkat(dirfd_, name, 0) != 0 || !private_file) return true;
    found = keypair_from_pem(text);
    return !found;
  });
  return found;
}

Error KeyCache::store(const GeneratedKeyPair& kp) {
  std::string tmp = "." + random_hex(12) + ".tmp";
  std::string name = random_hex(12) + ".pem";
  int fd = openat(dirfd_, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return Error(std::string("key cache: ") + std::strerror(errno));
  const std::string& text = kp.private_key_pem;
  bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ok = close(fd) == 0 && ok;
  if (!ok || renameat(dirfd_, tmp.c_str(), dirfd_, name.c_str()) != 0) {
    unlinkat(dirfd_, tmp.c_str(), 0);
    return Error("key cache: cannot write a key file");
  }
  return Error();
}

size_t KeyCache::size() const {
  size_t n = 0;
  each_entry(dirfd_, [&](const char* name) {
    if (is_key_file(name)) ++n;
    return true;
  });
  return n;
}

namespace {

// Key pairs generated ahead. Bounded (each one costs a few hundred milliseconds of CPU) and
// refilled as pairs are taken. Started by the first use with a small bound, so that a process
// that never creates a key pair never pays for one and one that creates a few pays for a few
// more; a cloud that runs as a program starts it at once with the larger bound, and with a cache
// directory fills it from there first.
class KeyPool {
 public:
  static constexpr size_t kFirstUseBound = 4;
  static constexpr size_t kWarmBound = 32;
  static constexpr int kFillers = 2;
  // How long the stocking thread rests once the cache is full before it counts again (other
  // processes may have taken from it).
  static constexpr auto kStockRest = std::chrono::seconds(20);

  static KeyPool& instance() {
    // OpenSSL first: it cleans up at exit, and the pool (destroyed in reverse order of
    // construction) must stop its threads before that.
    OPENSSL_init_crypto(0, nullptr);
    static KeyPool pool;
    return pool;
  }

  ~KeyPool() {
    {
      std::lock_guard lock(mu_);
      stopping_ = true;
      abandon_ = true;  // generation in progress is given up
    }
    cv_.notify_all();
    for (auto& t : fillers_) t.join();
    if (stocker_.joinable()) stocker_.join();
    // Pairs nobody was given go back for the next run.
    if (cache_)
      for (auto& kp : ready_) {
        if (cache_->size() >= kKeyCacheBound || cache_->store(kp)) break;
      }
  }

  void warm(std::optional<KeyCache> cache) {
    {
      std::lock_guard lock(mu_);
      if (cache && !cache_ && fillers_.empty()) cache_ = std::move(cache);
      bound_ = std::max(bound_, kWarmBound);
      start_locked();
      if (cache_ && !stocker_.joinable() && !stopping_) stocker_ = std::thread([this] { stock(); });
    }
    cv_.notify_all();
  }

  GeneratedKeyPair take() {
    std::unique_lock lock(mu_);
    start_locked();
    for (;;) {
      // While a filler reads a pair back from the cache, that pair is as good as ready.
      cv_.wait(lock, [&] { return !ready_.empty() || claiming_ == 0; });
      if (!ready_.empty()) {
        GeneratedKeyPair kp = std::move(ready_.front());
        ready_.pop_front();
        cv_.notify_all();
        return kp;
      }
      if (!cache_) break;
      ++claiming_;
      lock.unlock();
      std::optional<GeneratedKeyPair> kp = cache_->claim();
      lock.lock();
      --claiming_;
      cv_.notify_all();
      if (kp) return std::move(*kp);
      // The cache had nothing left, unless a filler claimed its last pair meanwhile: that pair
      // is in the pool by now, or is about to be.
      if (ready_.empty() && claiming_ == 0) break;
    }
    lock.unlock();
    return generate_rsa_keypair();
  }

 private:
  KeyPool() = default;

  void start_locked() {
    if (!fillers_.empty() || stopping_) return;
    for (int i = 0; i < kFillers; ++i) fillers_.emplace_back([this] { fill(); });
  }

  void fill() {
    std::unique_lock lock(mu_);
    while (!stopping_) {
      if (ready_.size() + making_ >= bound_) {
        cv_.wait(lock);
        continue;
      }
      ++making_;
      if (KeyCache* cache = cache_ ? &*cache_ : nullptr) {
        ++claiming_;
        lock.unlock();
        std::optional<GeneratedKeyPair> kp = cache->claim();
        lock.lock();
        --claiming_;
        cv_.notify_all();
        if (kp) {
          --making_;
          ready_.push_back(std::move(*kp));
          continue;
        }
      }
      lock.unlock();
      std::optional<GeneratedKeyPair> kp;
      try {
        kp = generate_until(&abandon_);
      } catch (const std::exception&) {
        // Takers generate their own when the pool stays empty.
      }
      lock.lock();
      --making_;
      if (!kp) return;
      ready_.push_back(std::move(*kp));
    }
  }

  // Keeps the cache directory stocked for later runs, at the lowest priority: work for whenever
  // the machine has nothing better to do.
  void stock() {
    setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 19);
    std::unique_lock lock(mu_);
    while (!stopping_) {
      // The pairs held here go back to the cache at exit: they count towards its bound.
      size_t held = ready_.size();
      lock.unlock();
      bool full = cache_->size() + held >= kKeyCacheBound;
      if (!full) {
        std::optional<GeneratedKeyPair> kp;
        try {
          kp = generate_until(&abandon_);
        } catch (const std::exception&) {
          full = true;  // rest, then try again
        }
        if (kp && cache_->store(*kp)) full = true;
      }
      lock.lock();
      if (full) cv_.wait_for(lock, kStockRest, [&] { return stopping_; });
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<GeneratedKeyPair> ready_;
  size_t making_ = 0;
  size_t claiming_ = 0;  // fillers reading a pair back from the cache
  size_t bound_ = kFirstUseBound;
  bool stopping_ = false;
  std::atomic<bool> abandon_{false};
  std::optional<KeyCache> cache_;  // set before the threads start, then only used
  std::vector<std::thread> fillers_;
  std::thread stocker_;
};

}  // namespace

GeneratedKeyPair take_rsa_keypair() {
  return KeyPool::instance().take();
}

void warm_rsa_keypair_pool(std::optional<KeyCache> cache) {
  KeyPool::instance().warm(std::move(cache));
}

std::optional<PublicKeyInfo> parse_public_key(const std::string& line) {
  static const char* kTypes[] = {"ssh-rsa",
                                 "ssh-dss",
                                 "ssh-ed25519",
                                 "ecdsa-sha2-nistp256",
                                 "ecdsa-sha2-nistp384",
                                 "ecdsa-sha2-nistp521",
                                 "sk-ssh-ed25519@openssh.com",
                                 "sk-ecdsa-sha2-nistp256@openssh.com"};
  if (line.size() > 16384) return std::nullopt;
  size_t a = line.find_first_not_of(" \t\r\n");
  if (a == std::string::npos) return std::nullopt;
  size_t b = line.find_first_of(" \t", a);
  if (b == std::string::npos) return std::nullopt;
  std::string type = line.substr(a, b - a);
  bool known = false;
  for (const char* t : kTypes) known = known || type == t;
  if (!known) return std::nullopt;
  size_t c = line.find_first_not_of(" \t", b);
  if (c == std::string::npos) return std::nullopt;
  size_t d = line.find_first_of(" \t\r\n", c);
  std::string b64 = line.substr(c, d == std::string::npos ? std::string::npos : d - c);
  auto blob = base64_decode(b64);
  if (!blob || blob->empty()) return std::nullopt;
  size_t pos = 0;
  std::string inner;
  if (!get_string(*blob, pos, inner) || inner != type) return std::nullopt;
  if (type == "ssh-rsa") {
    std::string e, n;
    if (!get_string(*blob, pos, e) || !get_string(*blob, pos, n) || pos != blob->size() ||
        n.size() < 64)
      return std::nullopt;
  } else if (type == "ssh-ed25519") {
    std::string k;
    if (!get_string(*blob, pos, k) || k.size() != 32 || pos != blob->size()) return std::nullopt;
  } else if (pos >= blob->size()) {
    return std::nullopt;
  }
  return PublicKeyInfo{type, *blob, md5_fingerprint(*blob)};
}

std::optional<std::string> rsa_encrypt_base64(const std::string& blob, const std::string& text) {
  size_t pos = 0;
  std::string type, e, n;
  if (!get_string(blob, pos, type) || type != "ssh-rsa" || !get_string(blob, pos, e) ||
      !get_string(blob, pos, n))
    return std::nullopt;
  Owned<EVP_PKEY> key = rsa_public_key(n, e);
  if (!key) return std::nullopt;
  Owned<EVP_PKEY_CTX> enc(EVP_PKEY_CTX_new(key.get(), nullptr));
  if (!enc || EVP_PKEY_encrypt_init(enc.get()) <= 0 ||
      EVP_PKEY_CTX_set_rsa_padding(enc.get(), RSA_PKCS1_PADDING) <= 0)
    return std::nullopt;
  size_t outlen = 0;
  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  if (EVP_PKEY_encrypt(enc.get(), nullptr, &outlen, in, text.size()) <= 0) return std::nullopt;
  std::string out(outlen, '\0');
  if (EVP_PKEY_encrypt(enc.get(), reinterpret_cast<unsigned char*>(out.data()), &outlen, in,
                       text.size()) <= 0)
    return std::nullopt;
  out.resize(outlen);
  return base64_encode(out);
}

}  // namespace vantora::sim
