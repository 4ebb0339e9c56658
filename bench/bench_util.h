// Small pieces the benchmarks share.
#pragma once

#include <openssl/evp.h>
#include <sys/types.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "sim/util.h"

namespace vantora::bench {

// One field of /proc/<pid>/smaps ("Rss", "Pss", ...) summed per mapping name in kB, largest
// first; mappings without a name are "[anonymous]".
inline std::vector<std::pair<long, std::string>> smaps_by_mapping(pid_t pid,
                                                                  const std::string& field) {
  // If the file can't be opened, the loop reads nothing and the caller gets an empty vector, not
  // an error.
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps");
  const std::string prefix = field + ":";
  std::map<std::string, long> kb;
  std::string line, current;
  while (std::getline(in, line)) {
    // A mapping starts with its address range in hex. Field names such as "Anonymous:" also begin
    // with a hex digit, so the dash is checked too: a 64-bit address has at most 16 digits, which
    // puts it at index 16 or before.
    if (!line.empty() && std::isxdigit(static_cast<unsigned char>(line[0])) &&
        line.find('-') < 17) {
      std::istringstream f(line);
      std::string range, perms, offset, dev, inode, name;
      f >> range >> perms >> offset >> dev >> inode;
      std::getline(f, name);
      name.erase(0, name.find_first_not_of(' '));
      current = name.empty() ? "[anonymous]" : name;
    } else if (line.rfind(prefix, 0) == 0) {
      // The prefix ends in a colon, so "Pss" does not pick up "Pss_Dirty:". strtol skips the
      // padding and stops at the unit.
      kb[current] += std::strtol(line.c_str() + prefix.size(), nullptr, 10);
    }
  }
  std::vector<std::pair<long, std::string>> out;
  for (const auto& [name, k] : kb) out.emplace_back(k, name);
  // Sorting through reverse iterators gives descending order; equal sizes fall back to the name,
  // also descending.
  std::sort(out.rbegin(), out.rend());
  return out;
}

// A fresh OpenSSH public key line "ssh-ed25519 AAAA... bench" (cheap to make, unlike RSA).
inline std::string ed25519_public_key() {
  EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
  unsigned char raw[32];
  size_t len = sizeof raw;
  if (!key || EVP_PKEY_get_raw_public_key(key, raw, &len) != 1) {
    EVP_PKEY_free(key);
    throw std::runtime_error("ed25519 key generation failed");
  }
  EVP_PKEY_free(key);
  auto put = [](std::string& out, const std::string& s) {
    uint32_t n = static_cast<uint32_t>(s.size());
    // Each string goes in behind its length as four bytes, highest first: the 11 characters of
    // "ssh-ed25519" get 00 00 00 0b. With a 32-byte key the blob is 4 + 11 + 4 + 32 = 51 bytes.
    for (int shift : {24, 16, 8, 0}) out += static_cast<char>((n >> shift) & 0xff);
    out += s;
  };
  std::string blob;
  put(blob, "ssh-ed25519");
  put(blob, std::string(reinterpret_cast<char*>(raw), len));
  return "ssh-ed25519 " + sim::base64_encode(blob) + " bench";
}

}  // namespace vantora::bench
