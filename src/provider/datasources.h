// Data sources for the objects a configuration refers to but does not own: the catalogue (zones,
// sizes), the account's key pairs, affinity groups, security groups, networks, elastic
// addresses and instances, and its DNS domains and records. Each finds exactly one object by its
// filters and fills its attributes with the decoding of the resource of the same kind.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "client/client.h"
#include "core/context.h"
#include "core/error.h"
#include "core/strprintf.h"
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
framework::Resource datasourceCompute();
framework::Resource datasourceDomain();
framework::Resource datasourceDomainRecord();

// What a data source looks for: the object kind ("affinity group"), the filters given
// (`name = "web"`), and the filters a user could add when several objects match.
struct LookUpFilters {
  std::string what;
  std::string given;
  std::string narrower;
};

// The one object of `items`, the answer of a look-up by the filters `f`. Nothing (a not-found
// answer, such as the one for an unknown id, included) gives "no <what> matches <given>"; several
// give "<n> <what>s match <given>; add <narrower> to choose one" (without the advice when
// `narrower` is empty: no filter could tell them apart); another failure gives "<what> look-up
// failed: <error>".
// `keep`, when given, drops the items the cloud's filter let through but the data source's do not
// select (a name the cloud matches only as a keyword).
template <class T>
Result<T> oneOf(Result<std::vector<T>> items, const LookUpFilters& f,
                const std::function<bool(const T&)>& keep = nullptr) {
  if (!items && !isNotFound(items.error()))
    return Error(strprintf("%s look-up failed: %s", f.what, items.error().message()));
  if (items && keep) std::erase_if(*items, [&](const T& item) { return !keep(item); });
  if (!items || items->empty()) return Error(strprintf("no %s matches %s", f.what, f.given));
  if (items->size() > 1 && f.narrower.empty())
    return Error(strprintf("%d %ss match %s", items->size(), f.what, f.given));
  if (items->size() > 1) {
    return Error(strprintf("%d %ss match %s; add %s to choose one", items->size(), f.what, f.given,
                           f.narrower));
  }
  return std::move(items->front());
}

// oneOf on the listing of `query` through the compute API (every page).
template <client::Listable L>
Result<client::ItemOf<L>> lookUpOne(
    const Context& ctx, const client::Client& c, const L& query, const LookUpFilters& f,
    const std::function<bool(const client::ItemOf<L>&)>& keep = nullptr) {
  return oneOf(c.ListWithContext(ctx, query), f, keep);
}

}  // namespace vantora::provider
