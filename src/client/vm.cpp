// Behaviour of the compute instance records and commands.
#include "client/vm.h"

#include <zlib.h>

#include <cstring>

namespace vantora::client {

namespace {

// A copy of an interface, attributed to its instance.
client::Nic attributed(const client::Nic& nic, const std::optional<UUID>& vmID) {
  // Works on a copy, so the interface stored in the instance keeps its own VirtualMachineID.
  client::Nic copy = nic;
  copy.VirtualMachineID = vmID;
  return copy;
}

// An unset id matches nothing, not even an all-zero UUID.
bool same_id(const std::optional<UUID>& a, const UUID& b) {
  return a && a->Equal(b);
}

// Reads a whole gzip stream (members one after another, as gzip writers may produce).
Result<std::string> gunzip(const std::vector<uint8_t>& data) {
  z_stream zs;
  std::memset(&zs, 0, sizeof(zs));
  // Adding 16 to the window bits makes zlib expect a gzip header and trailer instead of its own
  // format.
  if (inflateInit2(&zs, 16 + MAX_WBITS) != Z_OK) return Error("gzip: cannot initialise reader");
  zs.next_in = const_cast<Bytef*>(data.data());
  zs.avail_in = static_cast<uInt>(data.size());
  std::string out;
  char buf[16384];
  Error err;
  for (;;) {
    zs.next_out = reinterpret_cast<Bytef*>(buf);
    zs.avail_out = sizeof(buf);
    int rc = inflate(&zs, Z_NO_FLUSH);
    // Appends before rc is examined, because the call that reports the end of a member can also
    // deliver its last bytes.
    out.append(buf, sizeof(buf) - zs.avail_out);
    if (rc == Z_STREAM_END) {
      if (zs.avail_in == 0) break;
      // Another member follows; anything else after a member is an invalid header.
      if (zs.avail_in < 2 || zs.next_in[0] != 0x1f || zs.next_in[1] != 0x8b) {
        err = Error("gzip: invalid header");
        break;
      }
      // Keeps the input position, so the next member is read from where this one ended and its
      // output is appended to the same string.
      inflateReset(&zs);
      continue;
    }
    if (rc == Z_OK) continue;
    // zlib reports a buffer error when it can make no progress; with no input left this means the
    // stream was cut short.
    if (rc == Z_BUF_ERROR && zs.avail_in == 0) {
      err = Error("unexpected EOF");
      break;
    }
    if (rc == Z_DATA_ERROR) {
      std::string msg = zs.msg ? zs.msg : "corrupt input";
      // Header texts have to be tested first: zlib's "incorrect header check" also contains
      // "check" and would otherwise be reported as a checksum error.
      if (msg.find("header") != std::string::npos ||
          msg.find("compression method") != std::string::npos)
        err = Error("gzip: invalid header");
      else if (msg.find("check") != std::string::npos || msg.find("length") != std::string::npos)
        err = Error("gzip: invalid checksum");
      else
        err = Error("flate: corrupt input: " + msg);
      break;
    }
    err = Error("gzip: " + std::string(zs.msg ? zs.msg : "read error"));
    break;
  }
  // Every way out of the loop arrives here, so the zlib state is released on errors too; partial
  // output is then dropped.
  inflateEnd(&zs);
  if (err) return err;
  return out;
}

}  // namespace

// ---- VirtualMachine -------------------------------------------------------------------------

const client::Nic* VirtualMachine::DefaultNic() const {
  // The pointer refers to an element of Nic and dangles once that vector is resized or the
  // instance goes away.
  for (const auto& nic : Nic)
    if (nic.IsDefault) return &nic;
  return nullptr;
}

std::optional<net::IP> VirtualMachine::IP() const {
  const client::Nic* nic = DefaultNic();
  // Only a missing default interface gives nullopt; a default interface with an unset address
  // still gives a value.
  if (!nic) return std::nullopt;
  return nic->IPAddress;
}

std::vector<client::Nic> VirtualMachine::NicsByType(const std::string& nicType) const {
  std::vector<client::Nic> out;
  for (const auto& nic : Nic)
    if (nic.Type == nicType) out.push_back(attributed(nic, ID));
  return out;
}

std::optional<client::Nic> VirtualMachine::NicByNetworkID(const UUID& networkID) const {
  for (const auto& nic : Nic)
    if (same_id(nic.NetworkID, networkID)) return attributed(nic, ID);
  return std::nullopt;
}

std::optional<client::Nic> VirtualMachine::NicByID(const UUID& nicID) const {
  for (const auto& nic : Nic)
    if (same_id(nic.ID, nicID)) return attributed(nic, ID);
  return std::nullopt;
}

// Copies members as they are, so unset ones leave their filters unset.
Result<ListVirtualMachines> VirtualMachine::ListRequest() const {
  ListVirtualMachines req;
  req.GroupID = GroupID;
  req.ID = ID;
  req.Name = Name;
  req.State = State;
  req.TemplateID = TemplateID;
  req.ZoneID = ZoneID;
  // Without a default interface the address filter keeps its initial value.
  if (const client::Nic* nic = DefaultNic()) req.IPAddress = nic->IPAddress;
  req.Tags = Tags;
  return req;
}

Error VirtualMachine::Delete(const Context& ctx, const Client& client) const {
  // The returned instance is discarded; only success or the error reaches the caller.
  auto resp = client.RequestWithContext(ctx, DestroyVirtualMachine{.ID = ID});
  if (!resp) return resp.error();
  return {};
}

// ---- other records --------------------------------------------------------------------------

Result<std::string> VirtualMachineUserData::Decode() const {
  auto data = base64_decode(UserData);
  if (!data) return data.error();
  // The size test comes first so that short data is not indexed. Data without the gzip magic bytes
  // is returned unchanged, including empty data.
  if (data->size() < 2 || (*data)[0] != 0x1f || (*data)[1] != 0x8b)
    return std::string(data->begin(), data->end());
  return gunzip(*data);
}

Result<ListVolumes> Volume::ListRequest() const {
  ListVolumes req;
  req.Name = Name;
  req.Type = Type;
  req.VirtualMachineID = VirtualMachineID;
  req.ZoneID = ZoneID;
  return req;
}

Result<ListTemplates> Template::ListRequest() const {
  ListTemplates req;
  req.ID = ID;
  req.Name = Name;
  req.ZoneID = ZoneID;
  // Any other template leaves TemplateFilter empty for the caller to choose.
  if (IsFeatured) req.TemplateFilter = "featured";
  if (!Removed.empty()) req.ShowRemoved = true;
  req.Tags = Tags;
  return req;
}

Result<ListServiceOfferings> ServiceOffering::ListRequest() const {
  ListServiceOfferings req;
  req.ID = ID;
  req.Name = Name;
  req.SystemVMType = SystemVMType;
  // A false value is not copied, so the filter stays unset instead of asking for non-system
  // offerings.
  if (IsSystem) req.IsSystem = true;
  return req;
}

// ---- commands -------------------------------------------------------------------------------

Error DeployVirtualMachine::onBeforeSend(Values& /*params*/) const {
  // Leaving both lists empty passes; only filling both is refused. Affinity groups are checked
  // first, so their error wins when both pairs conflict. Params is not touched.
  if (!AffinityGroupIDs.empty() && !AffinityGroupNames.empty())
    return Error("either AffinityGroupIDs or AffinityGroupNames must be set");
  if (!SecurityGroupIDs.empty() && !SecurityGroupNames.empty())
    return Error("either SecurityGroupIDs or SecurityGroupNames must be set");
  return {};
}

}  // namespace vantora::client
