// Equalities of attribute values: when two texts are one value written two ways. An attribute
// names one in its schema (`Schema::equal`); the framework then keeps the spelling already
// configured, planned or stored wherever it puts an equal value into state, so that another
// spelling never shows as a change.
#pragma once

#include <string_view>

namespace vantora::framework {

// The same text in another letter case (ASCII): names a service matches without regard to case.
bool same_ignoring_case(std::string_view a, std::string_view b);
// The same IPv4 or IPv6 address in any of its text forms ("2001:DB8::1", "2001:0db8:0:0::1").
// Texts that are not addresses are equal only when identical.
bool same_ip_address(std::string_view a, std::string_view b);
// The same network prefix: the same family and length, and the same network once the host bits
// are cleared ("10.1.2.3/8" is "10.0.0.0/8"; "2001:0DB8:0000::/48" is "2001:db8::/48"). Texts
// that are not prefixes are equal only when identical.
bool same_ip_prefix(std::string_view a, std::string_view b);
// The same DNS name: letter case and a final dot aside ("Example.ORG." is "example.org").
bool same_dns_name(std::string_view a, std::string_view b);

}  // namespace vantora::framework
