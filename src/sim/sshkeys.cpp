#include "sim/sshkeys.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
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

GeneratedKeyPair generate_rsa_keypair() {
  Owned<EVP_PKEY> key(EVP_RSA_gen(2048));
  if (!key) throw std::runtime_error("RSA key generation failed");
  Owned<BIO> bio(BIO_new(BIO_s_mem()));
  if (!PEM_write_bio_PrivateKey_traditional(bio.get(), key.get(), nullptr, nullptr, 0, nullptr,
                                            nullptr))
    throw std::runtime_error("private key encoding failed");
  char* data = nullptr;
  long n = BIO_get_mem_data(bio.get(), &data);
  GeneratedKeyPair out;
  out.private_key_pem.assign(data, static_cast<size_t>(n));

  BIGNUM* e_raw = nullptr;
  BIGNUM* n_raw = nullptr;
  if (!EVP_PKEY_get_bn_param(key.get(), OSSL_PKEY_PARAM_RSA_E, &e_raw) ||
      !EVP_PKEY_get_bn_param(key.get(), OSSL_PKEY_PARAM_RSA_N, &n_raw))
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

namespace {

// Key pairs generated ahead. Bounded (each one costs a few hundred milliseconds of CPU) and
// refilled as pairs are taken. Started by the first use with a small bound, so that a process
// that never creates a key pair never pays for one and one that creates a few pays for a few
// more; a cloud that runs as a program starts it at once with the larger bound.
class KeyPool {
 public:
  static constexpr size_t kFirstUseBound = 4;
  static constexpr size_t kWarmBound = 32;
  static constexpr int kFillers = 2;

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
    }
    cv_.notify_all();
    for (auto& t : fillers_) t.join();
  }

  void warm() {
    {
      std::lock_guard lock(mu_);
      bound_ = std::max(bound_, kWarmBound);
      start_locked();
    }
    cv_.notify_all();
  }

  GeneratedKeyPair take() {
    std::unique_lock lock(mu_);
    start_locked();
    if (ready_.empty()) {
      lock.unlock();
      return generate_rsa_keypair();
    }
    GeneratedKeyPair kp = std::move(ready_.front());
    ready_.pop_front();
    cv_.notify_one();
    return kp;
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
      lock.unlock();
      std::optional<GeneratedKeyPair> kp;
      try {
        kp = generate_rsa_keypair();
      } catch (const std::exception&) {
        // Takers generate their own when the pool stays empty.
      }
      lock.lock();
      --making_;
      if (!kp) return;
      ready_.push_back(std::move(*kp));
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<GeneratedKeyPair> ready_;
  size_t making_ = 0;
  size_t bound_ = kFirstUseBound;
  bool stopping_ = false;
  std::vector<std::thread> fillers_;
};

}  // namespace

GeneratedKeyPair take_rsa_keypair() {
  return KeyPool::instance().take();
}

void warm_rsa_keypair_pool() {
  KeyPool::instance().warm();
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
  Owned<BIGNUM> be(BN_bin2bn(reinterpret_cast<const unsigned char*>(e.data()),
                             static_cast<int>(e.size()), nullptr));
  Owned<BIGNUM> bn(BN_bin2bn(reinterpret_cast<const unsigned char*>(n.data()),
                             static_cast<int>(n.size()), nullptr));
  Owned<OSSL_PARAM_BLD> bld(OSSL_PARAM_BLD_new());
  if (!be || !bn || !bld || !OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_N, bn.get()) ||
      !OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_E, be.get()))
    return std::nullopt;
  Owned<OSSL_PARAM> params(OSSL_PARAM_BLD_to_param(bld.get()));
  Owned<EVP_PKEY_CTX> ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
  EVP_PKEY* raw = nullptr;
  if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) <= 0 ||
      EVP_PKEY_fromdata(ctx.get(), &raw, EVP_PKEY_PUBLIC_KEY, params.get()) <= 0)
    return std::nullopt;
  Owned<EVP_PKEY> key(raw);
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
