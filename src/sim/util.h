// Small helpers of the local cloud: identifiers, times, addresses, escaping and MACs.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/text.h"

namespace vantora::sim {

// A random RFC 4122 version 4 identifier in lower-case text form.
std::string new_uuid();
// True for the 36-character hyphenated form (either case).
bool is_uuid(std::string_view s);
bool icontains(std::string_view haystack, std::string_view needle);

// Random bytes from the system's generator, as hexadecimal or as a text of the given alphabet.
std::string random_hex(size_t bytes);
std::string random_text(size_t length, std::string_view alphabet);

// "2026-12-20T05:34:41+0000" (the API's date form) for the given time, in UTC.
std::string api_time(std::chrono::system_clock::time_point t);
// "2026-12-20T05:34:41Z" (the DNS API's form).
std::string iso_time(std::chrono::system_clock::time_point t);
// Reads the API's expiry form: date, "T", time and a zone as "Z", "+HHMM" or "+HH:MM".
std::optional<std::chrono::system_clock::time_point> parse_api_time(std::string_view s);

// IPv4 addresses as host-order integers.
std::optional<uint32_t> parse_ipv4(std::string_view s);
std::string format_ipv4(uint32_t a);
// A netmask made of leading ones only: its prefix length.
std::optional<int> netmask_prefix(uint32_t mask);
bool is_ipv6(std::string_view s);

// Query-component escaping as the API's signing form uses it: unreserved bytes stay,
// everything else becomes %XX (upper-case hex); a space is %20.
std::string sign_escape(std::string_view s);
// Decodes a form-encoded component ("+" is a space). Fails on a malformed escape.
std::optional<std::string> form_decode(std::string_view s);
// Splits "a=1&b=2" into decoded pairs in order. Fails on a malformed escape.
std::optional<std::vector<std::pair<std::string, std::string>>> parse_form(std::string_view s);

std::string base64_encode(std::string_view bytes);
std::optional<std::string> base64_decode(std::string_view text);  // standard alphabet, padded
std::string hmac_sha1_base64(std::string_view key, std::string_view text);
bool constant_time_equals(std::string_view a, std::string_view b);

// A locally administered MAC address "06:xx:xx:xx:xx:xx".
std::string new_mac();

}  // namespace vantora::sim
