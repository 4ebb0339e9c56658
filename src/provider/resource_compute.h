// vantora_compute: a compute instance (the id is its UUID). Zone, template, key pair, keyboard
// and affinity groups force a new instance; display name, user data, security groups, root disk
// size, size, tags, IPv6 activation and run state change in place, restarting the instance where
// a change only takes effect after a restart.
#pragma once

#include <any>
#include <string>

#include "client/client.h"
#include "client/security_group.h"
#include "client/vm.h"
#include "core/context.h"
#include "core/error.h"
#include "framework/resource_data.h"
#include "framework/schema.h"

namespace vantora::provider {

framework::Resource resourceCompute();
Error resourceComputeCreate(framework::ResourceData& d, const std::any& meta);
Error resourceComputeRead(framework::ResourceData& d, const std::any& meta);
Result<bool> resourceComputeExists(framework::ResourceData& d, const std::any& meta);
Error resourceComputeUpdate(framework::ResourceData& d, const std::any& meta);
// The plan of an update: the group twins and the IPv6 addresses it changes are unknown.
Error resourceComputeCustomizeDiff(framework::ResourceData& d, const std::any& meta);
Error resourceComputeDelete(framework::ResourceData& d, const std::any& meta);
// Writes an instance record into state and hands the host the connection details of its
// provisioners ("type", "user", "host" and, when there is one, "password").
Error resourceComputeApply(framework::ResourceData& d, const client::VirtualMachine& machine);

// What the user data attribute `key` sends: the text itself when it is Base64 already (flag
// true), else its Base64 encoding, gzipped first when the provider's `gzip_user_data` is on
// (flag false). Raw gzip bytes are refused.
struct PreparedUserData {
  std::string data;
  bool base64 = false;
};
Result<PreparedUserData> prepareUserData(framework::ResourceData& d, const std::any& meta,
                                         const std::string& key);

// The login user a template name suggests ("ubuntu", "centos", "cloud-user", "fedora", "core",
// "debian", else "root").
std::string getSSHUsername(const std::string& templateName);

// Whether a display name can also serve as the host name at creation: a letter or digit followed
// by at least one letter, digit or hyphen (matched in linear time).
bool isHostnameCompatible(const std::string& displayName);

}  // namespace vantora::provider
