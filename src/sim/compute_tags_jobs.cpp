// The compute API: tags and asynchronous jobs.
#include <algorithm>
#include <chrono>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "sim/compute_internal.h"

namespace vantora::sim::compute_detail {

namespace {

// A kind of resource that can carry tags. cmd_create_tags passes `collection` and `key` straight
// to the model's find to make sure that each resource exists.
struct TagType {
  const char* name;  // canonical resource type name
  const char* collection;
  const char* key;
};
const TagType kTagTypes[] = {
    {"UserVm", "virtualmachines", "id"}, {"Volume", "volumes", "id"},
    {"Template", "templates", "id"},     {"PublicIpAddress", "publicipaddresses", "id"},
    {"Network", "networks", "id"},       {"SecurityGroup", "securitygroups", "id"}};

// Case is ignored, so "uservm" finds "UserVm", and callers store the table's spelling. The
// reference points into a static table and stays valid. There is no return after the loop, so
// c.invalid must not come back.
const TagType& tag_type(Call& c, const std::string& name) {
  for (const TagType& t : kTagTypes)
    if (equal_fold(t.name, name)) return t;
  c.invalid("resourcetype", name);
}

}  // namespace

// ----- jobs ------------------------------------------------------------------------------------

json job_view(Model& m, const json& job, bool finished) {
  json out = {{"jobid", job["jobid"]},           {"cmd", job["cmd"]},
              {"created", job["created"]},       {"accountid", m.account()["id"]},
              {"userid", m.account()["userid"]}, {"jobprocstatus", 0}};
  // A job that names no object leaves both instance fields out instead of sending them empty.
  if (!job.value("jobinstancetype", "").empty()) {
    out["jobinstancetype"] = job["jobinstancetype"];
    out["jobinstanceid"] = job["jobinstanceid"];
  }
  // The stored job holds its final status and result from the moment it is created, so a job still
  // pending has to be shown with status 0 and no result here.
  if (!finished) {
    out["jobstatus"] = 0;
    out["jobresultcode"] = 0;
    return out;
  }
  out["jobstatus"] = job["jobstatus"];
  out["jobresultcode"] = job["jobresultcode"];
  out["jobresulttype"] = "object";
  out["jobresult"] = job["jobresult"];
  return out;
}

// Only the clock decides this; no worker marks a job as done. A job without "_ready_ms" counts as
// ready at 0 and is therefore finished.
bool job_finished(const json& job) {
  return now_ms() >= job.value("_ready_ms", int64_t{0});
}

// The caller passes the outcome in: status, code and result are known before the job is recorded.
// The configured delay only postpones the moment at which job_view reveals them.
json start_job(Call& c, int status, int code, json result) {
  json job = {{"jobid", new_uuid()},
              {"cmd", c.cmd},
              {"created", now_text()},
              {"_ready_ms", now_ms() + c.e.job_delay.count()},
              {"jobstatus", status},
              {"jobresultcode", code},
              {"jobresult", std::move(result)},
              {"jobinstancetype", c.instance_type},
              {"jobinstanceid", c.instance_id}};
  // Finished jobs are kept for their clients to read, up to `kept_jobs` of them (the oldest go
  // first, a fifth at a time); a pending job is never dropped.
  const size_t kept = std::max<size_t>(c.e.opt.kept_jobs, 5);
  if (c.m.coll("asyncjobs").size() >= kept) {
    // With 100 kept jobs, up to 20 are dropped at once. The minimum of 5 above makes this at least
    // 1, so a full collection with finished jobs always shrinks.
    size_t drop = kept / 5;
    // The predicate counts `drop` down through the reference and refuses once it reaches 0. If all
    // jobs are pending nothing is dropped, and the collection grows past its limit.
    c.m.erase_if("asyncjobs", [&drop](const json& j) {
      if (drop == 0 || !job_finished(j)) return false;
      --drop;
      return true;
    });
  }
  // The insert follows the trimming, so a job that is finished at once cannot be dropped before
  // its client has read it.
  c.m.insert("asyncjobs", job);
  // With no delay the first answer is already the full view, result included; otherwise the client
  // gets the short form and asks again with the job id.
  bool done = c.e.job_delay.count() <= 0;
  json out = job_view(c.m, job, done);
  // Servers of this family name the object a job works on beside the job, in the first answer.
  if (!c.instance_id.empty()) out["id"] = c.instance_id;
  if (!done) {
    // The immediate answer of a pending job: its id and status, as the API gives them.
    json brief = {{"jobid", job["jobid"]}, {"jobstatus", 0}};
    if (out.contains("id")) brief["id"] = out["id"];
    return brief;
  }
  return out;
}

// --- tags

json cmd_create_tags(Call& c) {
  auto ids = c.uuid_list("resourceids");
  if (ids.empty()) c.required("resourceids");
  const TagType& type = tag_type(c, c.required("resourcetype"));
  auto tags = c.records("tags");
  if (tags.empty()) c.required("tags");
  // All resources, keys and clashes are checked in the loops before the first insert, so a refusal
  // never leaves some of the resources tagged.
  for (const auto& id : ids)
    if (!c.m.find(type.collection, type.key, id))
      param_fail("Unable to find resource by id " + id + " and type " + type.name);
  for (const auto& t : tags) {
    auto k = t.find("key");
    if (k == t.end() || k->second.empty()) param_fail("A tag key is required");
    if (k->second.size() > 255) param_fail("A tag key is at most 255 characters long");
  }
  for (const auto& id : ids)
    for (const auto& t : tags)
      for (const json* have : c.m.find_all("tags", "resourceid", id))
        if ((*have)["key"] == t.at("key"))
          param_fail("A tag with key " + t.at("key") + " already exists for resource " + id);
  // Each resource gets its own copy of each tag: two resources and three tags make six entries.
  for (const auto& id : ids)
    for (const auto& t : tags) {
      auto v = t.find("value");
      json tag = {{"key", t.at("key")},
                  {"value", v == t.end() ? "" : v->second},
                  {"resourceid", id},
                  {"resourcetype", type.name},
                  {"account", c.m.account()["name"]},
                  {"domain", c.m.account()["domain"]}};
      if (c.nonempty("customer")) tag["customer"] = c.str("customer");
      c.m.insert("tags", tag);
    }
  return {{"success", true}};
}

json cmd_delete_tags(Call& c) {
  auto ids = c.uuid_list("resourceids");
  if (ids.empty()) c.required("resourceids");
  const TagType& type = tag_type(c, c.required("resourcetype"));
  auto tags = c.records("tags");
  // The matches are only collected here and erased in one call after the loop, so no pointer still
  // to be visited is disturbed by an erase.
  std::vector<json*> gone;
  for (const auto& id : ids)
    for (json* tag : c.m.find_all("tags", "resourceid", id)) {
      const json& have = *tag;
      bool hit = equal_fold(have["resourcetype"].get<std::string>(), type.name);
      // Without any tags in the request, all tags of the given type on these resources are
      // removed.
      if (hit && !tags.empty()) {
        bool any = false;
        for (const auto& t : tags) {
          auto k = t.find("key");
          auto v = t.find("value");
          // A part left out matches anything: key "env" alone removes that tag whatever its value,
          // while key "env" with value "prod" removes it only if it holds "prod". An empty value
          // counts as left out.
          if (k != t.end() && have["key"] != k->second) continue;
          if (v != t.end() && !v->second.empty() && have["value"] != v->second) continue;
          any = true;
        }
        hit = any;
      }
      if (hit) gone.push_back(tag);
    }
  // Removing nothing is an error for the client, not a silent success.
  if (c.m.erase("tags", std::move(gone)) == 0)
    param_fail("Unable to find tags by parameters specified");
  return {{"success", true}};
}

json cmd_list_tags(Call& c) {
  std::string rid = c.uuid("resourceid");
  std::string type = c.str("resourcetype"), key = c.str("key"), value = c.str("value");
  std::string customer = c.str("customer"), keyword = c.str("keyword");
  std::vector<json> out;
  for (const json* tag :
       rid.empty() ? candidates(c, "tags", "") : c.m.find_all("tags", "resourceid", rid)) {
    const json& t = *tag;
    if (!rid.empty() && t["resourceid"] != rid) continue;
    if (!type.empty() && !equal_fold(t["resourcetype"].get<std::string>(), type)) continue;
    if (!key.empty() && t["key"] != key) continue;
    if (!value.empty() && t["value"] != value) continue;
    // A tag stored without a customer reads as empty here and so never passes this filter.
    if (!customer.empty() && t.value("customer", "") != customer) continue;
    // The keyword may occur in either the key or the value; a tag is skipped only when both lack
    // it.
    if (!keyword.empty() && !icontains(t["key"].get<std::string>(), keyword) &&
        !icontains(t["value"].get<std::string>(), keyword))
      continue;
    out.push_back(public_view(t));
  }
  return list_answer(c, "tag", out);
}

// --- jobs

json cmd_query_job(Call& c) {
  std::string id = c.uuid("jobid", true);
  json* job = c.m.find("asyncjobs", "jobid", id);
  if (!job) c.invalid("jobid", id);
  // A query changes nothing in the job. With a delay of 3000 ms it answers "pending" at 2999 ms
  // and the stored result from 3000 ms on.
  return job_view(c.m, *job, job_finished(*job));
}

json cmd_list_jobs(Call& c) {
  std::string keyword = c.str("keyword"), start = c.str("startdate");
  std::optional<std::chrono::system_clock::time_point> since;
  if (!start.empty()) {
    since = parse_api_time(start);
    // A start date that cannot be read is refused, since ignoring it would return jobs the client
    // meant to leave out.
    if (!since) c.invalid("startdate", start);
  }
  std::vector<json> out;
  for (const json& job : c.m.coll("asyncjobs")) {
    if (!keyword.empty() && !icontains(job["cmd"].get<std::string>(), keyword)) continue;
    if (since) {
      auto created = parse_api_time(job["created"].get<std::string>());
      // A job created exactly at the start date is listed, and so is one whose own creation time
      // cannot be read.
      if (created && *created < *since) continue;
    }
    out.push_back(job_view(c.m, job, job_finished(job)));
  }
  return list_answer(c, "asyncjobs", out);
}

}  // namespace vantora::sim::compute_detail
