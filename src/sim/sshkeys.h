// SSH key pairs as the cloud handles them: generation, public key checks, fingerprints and the
// encryption of instance passwords with a key pair's public key.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "core/error.h"

namespace vantora::sim {

struct GeneratedKeyPair {
  std::string private_key_pem;  // PKCS#1 "RSA PRIVATE KEY"
  std::string public_key;       // "ssh-rsa AAAA..." (OpenSSH)
  std::string fingerprint;      // MD5 of the key blob, colon-separated hex
};

// A fresh RSA 2048 key pair.
GeneratedKeyPair generate_rsa_keypair();

// The pair of a PKCS#1 PEM private key, its public key and fingerprint derived from it; nothing
// unless it is a consistent RSA 2048 key (public exponent 65537) whose signature its public key
// verifies.
std::optional<GeneratedKeyPair> keypair_from_pem(const std::string& private_key_pem);

// Key pairs generated ahead and kept in a directory across runs, one private key per file, for
// key pairs no client has been given yet. The directory belongs to the user and is open to
// nobody else (0700), each file is 0600; a file is removed before its key is handed out, so
// processes sharing the directory never hand out the same key, and every key read back is
// checked (keypair_from_pem) before use.
class KeyCache {
 public:
  // Opens DIR, creating it (and a missing parent) with mode 0700; refuses a directory that is a
  // symbolic link, belongs to another user or is open to group or others.
  static Result<KeyCache> open(const std::string& dir);
  // The platform's place: $XDG_CACHE_HOME/vantora-sim, else $HOME/.cache/vantora-sim; empty
  // when neither is set.
  static std::string default_dir();

  KeyCache(KeyCache&& other) noexcept;
  KeyCache& operator=(KeyCache&& other) noexcept;
  KeyCache(const KeyCache&) = delete;
  KeyCache& operator=(const KeyCache&) = delete;
  ~KeyCache();

  // Takes one key pair out of the directory; nothing when none is left. Files that are not
  // private regular files or do not hold a sound key are removed and skipped.
  std::optional<GeneratedKeyPair> claim();
  // Adds a key pair (its private key; the rest is derived again when it is claimed).
  Error store(const GeneratedKeyPair& kp);
  // Key files in the directory now.
  size_t size() const;

 private:
  explicit KeyCache(int dirfd) : dirfd_(dirfd) {}
  int dirfd_ = -1;
};

// A fresh RSA 2048 key pair from the process's pool of pairs generated ahead on background
// threads (a generation takes a few hundred milliseconds); made on the spot when the pool is
// empty. The first call starts the pool, which then stays full up to a small bound.
GeneratedKeyPair take_rsa_keypair();
// Starts filling the pool, with a larger bound, without taking from it (a cloud run as a
// program calls it at start). With a cache, the pool is filled from it first, keeps it stocked
// up to kKeyCacheBound pairs from a low-priority thread while the process runs, and puts back
// the pairs it still holds when the process ends.
void warm_rsa_keypair_pool(std::optional<KeyCache> cache = std::nullopt);
inline constexpr size_t kKeyCacheBound = 128;

struct PublicKeyInfo {
  std::string type;         // "ssh-rsa", "ssh-ed25519", ...
  std::string blob;         // decoded key blob
  std::string fingerprint;  // MD5 of the blob, colon-separated hex
};

// Parses an OpenSSH public key line ("TYPE BASE64 [comment]"); nothing when malformed.
std::optional<PublicKeyInfo> parse_public_key(const std::string& line);

// Encrypts `text` with the RSA key of an OpenSSH "ssh-rsa" blob (PKCS#1 v1.5), in Base64;
// nothing when the blob is not an RSA key.
std::optional<std::string> rsa_encrypt_base64(const std::string& blob, const std::string& text);

}  // namespace vantora::sim
