#include "framework/process/pem_reuse.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <variant>
#include <vector>

namespace vantora::framework::process::pem_reuse {
namespace {

struct Entry {
  const Offer* owner;
  std::string_view text;  // the caller's text: what is left in the BIO when the read starts
  std::variant<std::shared_ptr<X509>, std::shared_ptr<EVP_PKEY>> object;
};

struct Registry {
  std::mutex mu;
  std::vector<Entry> entries;
  std::atomic<bool> any{false};  // reads take the lock only while something is offered
};

Registry& registry() {
  static Registry* r = new Registry;  // used until the last thread is gone
  return *r;
}

std::atomic<size_t> answered_reads{0};

void add(Entry e) {
  Registry& r = registry();
  std::lock_guard lock(r.mu);
  r.entries.push_back(std::move(e));
  r.any = true;
}

// The object offered for what is left in `bio`, which the read then consumes.
template <class T>
std::shared_ptr<T> answer(BIO* bio) {
  Registry& r = registry();
  if (!bio || !r.any || BIO_method_type(bio) != BIO_TYPE_MEM) return nullptr;
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  if (n <= 0 || !data) return nullptr;
  std::string_view rest(data, static_cast<size_t>(n));

  std::shared_ptr<T> found;
  {
    std::lock_guard lock(r.mu);
    for (const Entry& e : r.entries) {
      const auto* object = std::get_if<std::shared_ptr<T>>(&e.object);
      if (object && e.text == rest) {
        found = *object;
        break;
      }
    }
  }
  if (!found) return nullptr;
  char sink[512];
  for (size_t left = rest.size(); left > 0;) {
    int got = BIO_read(bio, sink, static_cast<int>(std::min(left, sizeof sink)));
    if (got <= 0) return nullptr;  // a memory BIO holding `rest` does not run short
    left -= static_cast<size_t>(got);
  }
  ++answered_reads;
  return found;
}

X509* new_reference(const std::shared_ptr<X509>& cert) {
  return cert && X509_up_ref(cert.get()) == 1 ? cert.get() : nullptr;
}

}  // namespace

Offer::~Offer() {
  Registry& r = registry();
  std::lock_guard lock(r.mu);
  std::erase_if(r.entries, [this](const Entry& e) { return e.owner == this; });
  r.any = !r.entries.empty();
}

void Offer::certificate(std::string_view pem, const std::shared_ptr<X509>& cert) {
  if (cert) add({this, pem, cert});
}

void Offer::key(std::string_view pem, const std::shared_ptr<EVP_PKEY>& key) {
  if (key) add({this, pem, key});
}

size_t Offer::answered() {
  return answered_reads;
}

}  // namespace vantora::framework::process::pem_reuse

// The readers the link points gRPC's calls at (--wrap), and OpenSSL's own behind them. A caller
// that passes an object to fill in goes to OpenSSL.
extern "C" {
X509* __real_PEM_read_bio_X509(BIO* bio, X509** x, pem_password_cb* cb, void* u);
X509* __real_PEM_read_bio_X509_AUX(BIO* bio, X509** x, pem_password_cb* cb, void* u);
EVP_PKEY* __real_PEM_read_bio_PrivateKey(BIO* bio, EVP_PKEY** x, pem_password_cb* cb, void* u);

X509* __wrap_PEM_read_bio_X509(BIO* bio, X509** x, pem_password_cb* cb, void* u) {
  using namespace vantora::framework::process::pem_reuse;
  if (!x)
    if (X509* cert = new_reference(answer<X509>(bio))) return cert;
  return __real_PEM_read_bio_X509(bio, x, cb, u);
}

// A plain certificate reads the same either way; one with trust settings ("TRUSTED
// CERTIFICATE") is never offered, as the plain reader does not read it.
X509* __wrap_PEM_read_bio_X509_AUX(BIO* bio, X509** x, pem_password_cb* cb, void* u) {
  using namespace vantora::framework::process::pem_reuse;
  if (!x)
    if (X509* cert = new_reference(answer<X509>(bio))) return cert;
  return __real_PEM_read_bio_X509_AUX(bio, x, cb, u);
}

EVP_PKEY* __wrap_PEM_read_bio_PrivateKey(BIO* bio, EVP_PKEY** x, pem_password_cb* cb, void* u) {
  using namespace vantora::framework::process::pem_reuse;
  if (!x)
    if (auto key = answer<EVP_PKEY>(bio); key && EVP_PKEY_up_ref(key.get()) == 1) return key.get();
  return __real_PEM_read_bio_PrivateKey(bio, x, cb, u);
}
}
