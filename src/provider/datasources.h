// Data sources for the objects a configuration refers to but does not own: the catalogue (zones,
// sizes) and the account's key pairs, affinity groups, security groups, networks and elastic
// addresses. Each finds exactly one object by its filters and fills its attributes with the
// decoding of the resource of the same kind.
#pragma once

#include <any>
#include <functional>
#include <string>
#include <vector>

#include "client/client.h"
#include "core/context.h"
#include "core/error.h"
#include "core/strprintf.h"
#include "framework/resource_data.h"
#include "framework/schema.h"
#include "provider/helpers.h"

namespace vantora::provider {

framework::Resource datasourceZone();
framework::Resource datasourceComputeSize();
framework::Resource datasourceSSHKeypair();
framework::Resource datasourceAffinity();
framework::Resource datasourceSecurityGroup();
framework::Resource datasourceNetwork();
framework::Resource datasourceIPAddress();

Error datasourceZoneRead(framework::ResourceData& d, const std::any& meta);
Error datasourceComputeSizeRead(framework::ResourceData& d, const std::any& meta);
Error datasourceSSHKeypairRead(framework::ResourceData& d, const std::any& meta);
Error datasourceAffinityRead(framework::ResourceData& d, const std::any& meta);
Error datasourceSecurityGroupRead(framework::ResourceData& d, const std::any& meta);
Error datasourceNetworkRead(framework::ResourceData& d, const std::any& meta);
Error datasourceIPAddressRead(framework::ResourceData& d, const std::any& meta);

// What a data source looks for: the object kind ("affinity group"), the filters given
// (`name = "web"`), and the filters a user could add when several objects match.
struct LookUpFilters {
  std::string what;
  std::string given;
  std::string narrower;
};

// The one object that the listing of `query` answers. Nothing (an unknown id included) gives
// "no <what> matches <given>"; several give "<n> <what>s match <given>; add <narrower> to
// choose one" (without the advice when `narrower` is empty: no filter could tell them apart);
// another failure gives "<what> look-up failed: <error>".
// `keep`, when given, drops the items the cloud's filter let through but the data source's do not
// select (a name the cloud matches only as a keyword).
template <client::Listable L>
Result<client::ItemOf<L>> lookUpOne(
    const Context& ctx, const client::Client& c, const L& query, const LookUpFilters& f,
    const std::function<bool(const client::ItemOf<L>&)>& keep = nullptr) {
  auto items = c.ListWithContext(ctx, query);
  if (!items && !isNotFound(items.error()))
    return Error(strprintf("%s look-up failed: %s", f.what, items.error().message()));
  if (items && keep) std::erase_if(*items, [&](const auto& item) { return !keep(item); });
  if (!items || items->empty()) return Error(strprintf("no %s matches %s", f.what, f.given));
  if (items->size() > 1 && f.narrower.empty())
    return Error(strprintf("%d %ss match %s", items->size(), f.what, f.given));
  if (items->size() > 1) {
    return Error(strprintf("%d %ss match %s; add %s to choose one", items->size(), f.what, f.given,
                           f.narrower));
  }
  return std::move(items->front());
}

}  // namespace vantora::provider
