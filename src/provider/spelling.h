// Vantora's own spellings: the form the cloud gives a fixed choice or a domain name. The
// equalities of attribute values (Schema::equal) are the framework's (framework/equality.h):
// the cloud matches the names of its objects and its fixed choices without regard to letter case,
// ids are UUIDs in any case, addresses and prefixes in any of their text forms.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vantora::provider {

// The member of `choices` that `value` names ignoring letter case (the cloud's spelling), or
// `value` unchanged when it names none.
std::string cloudSpelling(std::string_view value, const std::vector<std::string>& choices);

// The DNS API's form of a domain name: lower case, without a final dot.
std::string dnsName(std::string_view name);

// User data given as text or as its standard Base64 encoding: the same user data (the cloud keeps
// the Base64 form, a read answers the text unless the state says it was given encoded).
bool sameUserData(std::string_view a, std::string_view b);

}  // namespace vantora::provider
