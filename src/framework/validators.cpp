/*
 * Builds the functions a schema runs for one attribute: validators that judge a value, and
 * defaults that supply one from the environment. Each factory captures its limits in a closure
 * that changes nothing it holds, so it can be called repeatedly. A validator tests the value's
 * type first, because the as_string or as_int call after it relies on that, then the value itself,
 * and returns at the first failure. A pair of empty lists means the value passed; a failure
 * carries a single error naming the attribute.
 */
#include "framework/validators.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <memory>

#include <re2/re2.h>

#include "core/strprintf.h"
#include "core/text.h"

namespace vantora::framework {

namespace {

using Outcome = std::pair<std::vector<std::string>, std::vector<Error>>;

// The list of strings stays empty; a failure shows only in the list of errors.
Outcome fails(std::string msg) {
  return {{}, {Error(std::move(msg))}};
}

// An IPv4 address in dotted decimal or an IPv6 address; false for anything else.
bool parse_ip(const std::string& s, unsigned char* bytes, int* bits) {
  if (s.find(':') != std::string::npos) {
    *bits = 128;
    return inet_pton(AF_INET6, s.c_str(), bytes) == 1;
  }
  *bits = 32;
  return inet_pton(AF_INET, s.c_str(), bytes) == 1;
}

// Parses "address/prefix" as Go's net.ParseCIDR does; the prefix length on success, else an
// error text "invalid CIDR address: <text>".
bool parse_cidr(const std::string& s, int* prefix, std::string* err) {
  *err = "invalid CIDR address: " + s;
  auto slash = s.find('/');
  if (slash == std::string::npos) return false;
  std::string addr = s.substr(0, slash), len = s.substr(slash + 1);
  unsigned char bytes[16];
  int bits = 0;
  if (!parse_ip(addr, bytes, &bits)) return false;
  // Decimal digits only, no sign, no leading zeros (as Go requires).
  if (len.empty() || len.size() > 3 || (len.size() > 1 && len[0] == '0')) return false;
  // At most three characters are left, so n stays within 999 and cannot overflow.
  int n = 0;
  for (char c : len) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + (c - '0');
  }
  if (n > bits) return false;
  *prefix = n;
  return true;
}

}  // namespace

ValidateFunc one_of(std::vector<std::string> values, bool ignore_case) {
  return
      [values = std::move(values), ignore_case](const Data& v, const std::string& key) -> Outcome {
        if (!v.is_string()) return fails(strprintf("expected type of %s to be string", key));
        const std::string s = v.as_string();
        // With an empty list of values every string is refused.
        for (const auto& want : values)
          if (s == want || (ignore_case && equal_fold(s, want))) return {};
        return fails(strprintf("expected %s to be one of %v, got %s", key, values, s));
      };
}

ValidateFunc matches(std::string regex, std::string message) {
  // Compiled once and shared by the copies of the closure, since an RE2 object cannot be copied.
  // Quiet keeps RE2 from logging a bad pattern, which is instead reported as an error when the
  // validator runs.
  auto re = std::make_shared<const RE2>(regex, RE2::Quiet);
  return [re, regex, message = std::move(message)](const Data& v,
                                                   const std::string& key) -> Outcome {
    if (!v.is_string()) return fails(strprintf("expected type of %s to be string", key));
    if (!re->ok())
      return fails(strprintf("invalid regular expression %q for %s: %s", regex, key, re->error()));
    if (RE2::FullMatch(v.as_string(), *re)) return {};
    if (!message.empty()) return fails(strprintf("invalid value for %s (%s)", key, message));
    return fails(strprintf("expected value of %s to match regular expression %q, got %s", key,
                           regex, v.as_string()));
  };
}

ValidateFunc int_between(int64_t min, int64_t max) {
  return [min, max](const Data& v, const std::string& key) -> Outcome {
    if (!v.is_int()) return fails(strprintf("expected type of %s to be integer", key));
    int64_t n = v.as_int();
    // Both ends are allowed: with 1 and 5, the value 5 passes and 6 fails.
    if (n < min || n > max)
      return fails(strprintf("expected %s to be in the range (%d - %d), got %d", key, min, max, n));
    return {};
  };
}

ValidateFunc int_at_least(int64_t min) {
  return [min](const Data& v, const std::string& key) -> Outcome {
    if (!v.is_int()) return fails(strprintf("expected type of %s to be integer", key));
    int64_t n = v.as_int();
    if (n < min) return fails(strprintf("expected %s to be at least (%d), got %d", key, min, n));
    return {};
  };
}

ValidateFunc single_ip() {
  return [](const Data& v, const std::string& key) -> Outcome {
    if (!v.is_string()) return fails(strprintf("expected type of %s to be string", key));
    unsigned char bytes[16];
    int bits = 0;
    if (!parse_ip(v.as_string(), bytes, &bits))
      return fails(strprintf("expected %s to contain a valid IP, got: %s", key, v.as_string()));
    return {};
  };
}

ValidateFunc cidr_network(int min_bits, int max_bits) {
  return [min_bits, max_bits](const Data& v, const std::string& key) -> Outcome {
    if (!v.is_string()) return fails(strprintf("expected type of %s to be string", key));
    const std::string s = v.as_string();
    int prefix = 0;
    std::string err;
    if (!parse_cidr(s, &prefix, &err))
      return fails(
          strprintf("expected %s to contain a valid CIDR, got: %s with err: %s", key, s, err));
    if (prefix < min_bits || prefix > max_bits)
      return fails(strprintf(
          "expected %s to contain a network Value with between %d and %d significant bits, got: %d",
          key, min_bits, max_bits, prefix));
    return {};
  };
}

DefaultFunc env_default(std::string variable, Data fallback) {
  return multi_env_default({std::move(variable)}, std::move(fallback));
}

DefaultFunc multi_env_default(std::vector<std::string> variables, Data fallback) {
  // The environment is read at each call of the closure, not when the closure is made; the order
  // of the names is their priority.
  return [variables = std::move(variables), fallback = std::move(fallback)]() -> Result<Data> {
    for (const auto& name : variables) {
      const char* v = std::getenv(name.c_str());
      // A variable set to an empty text is passed over like an unset one. The text is copied
      // because a later change of the environment may invalidate getenv's pointer.
      if (v && *v) return Data(std::string(v));
    }
    return fallback;
  };
}

}  // namespace vantora::framework
