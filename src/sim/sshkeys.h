// SSH key pairs as the cloud handles them: generation, public key checks, fingerprints and the
// encryption of instance passwords with a key pair's public key.
#pragma once

#include <optional>
#include <string>

namespace vantora::sim {

struct GeneratedKeyPair {
  std::string private_key_pem;  // PKCS#1 "RSA PRIVATE KEY"
  std::string public_key;       // "ssh-rsa AAAA..." (OpenSSH)
  std::string fingerprint;      // MD5 of the key blob, colon-separated hex
};

// A fresh RSA 2048 key pair.
GeneratedKeyPair generate_rsa_keypair();

// A fresh RSA 2048 key pair from the process's pool of pairs generated ahead on background
// threads (a generation takes a few hundred milliseconds); made on the spot when the pool is
// empty. The first call starts the pool, which then stays full up to a small bound.
GeneratedKeyPair take_rsa_keypair();
// Starts filling the pool, with a larger bound, without taking from it (a cloud run as a
// program calls it at start).
void warm_rsa_keypair_pool();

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
