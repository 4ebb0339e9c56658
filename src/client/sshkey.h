// SSH key pairs and their commands.
#pragma once

#include <string>
#include <vector>

#include "client/client.h"
#include "client/list_command.h"

namespace vantora::client {

// Declared ahead because SSHKeyPair::ListRequest names it in its result type, while the full
// definition has to come later, after the response that holds SSHKeyPair records.
struct ListSSHKeyPairs;

// An SSH key pair as the API returns it; the private key only comes with createSSHKeyPair.
struct SSHKeyPair {
  std::string Fingerprint;
  // Delete works by this member alone; when it is empty, Delete returns an error and sends
  // nothing.
  std::string Name;
  std::string PrivateKey;

  // Ties each member to its wire name. The table has to stand below the members, because a static
  // initializer inside a class sees only what is declared before it.
  static constexpr auto fields = std::tuple{
      field("Fingerprint", "fingerprint,omitempty", &SSHKeyPair::Fingerprint),
      field("Name", "name,omitempty", &SSHKeyPair::Name),
      field("PrivateKey", "privatekey,omitempty", &SSHKeyPair::PrivateKey),
  };

  // Listable: a ListSSHKeyPairs with Fingerprint and Name.
  Result<ListSSHKeyPairs> ListRequest() const;
  // Deletable: deletes the key pair by Name (the only way the API offers).
  Error Delete(const Context& ctx, const Client& client) const;
};

// The caller has to keep PrivateKey from this answer, since listings do not bring it back.
struct CreateSSHKeyPair {
  std::string Name;

  static constexpr CommandInfo meta{"createSSHKeyPair",
                                    "Create a new keypair and returns the private key"};
  static constexpr auto fields = std::tuple{
      field("Name", "name", &CreateSSHKeyPair::Name, "Name of the keypair"),
  };
  using Response = client::SSHKeyPair;
};

// Answers with the same record type as CreateSSHKeyPair, but here the caller supplies the public
// key.
struct RegisterSSHKeyPair {
  std::string Name;
  std::string PublicKey;

  static constexpr CommandInfo meta{"registerSSHKeyPair",
                                    "Register a public key in a keypair under a certain name"};
  // Neither entry carries omitempty, unlike the filters of ListSSHKeyPairs.
  static constexpr auto fields = std::tuple{
      field("Name", "name", &RegisterSSHKeyPair::Name, "Name of the keypair"),
      field("PublicKey", "publickey", &RegisterSSHKeyPair::PublicKey,
            "Public key material of the keypair"),
  };
  using Response = client::SSHKeyPair;
};

// SSHKeyPair::Delete builds this with a designated initializer, so it has to stay an aggregate,
// without constructors of its own.
struct DeleteSSHKeyPair {
  std::string Name;

  static constexpr CommandInfo meta{"deleteSSHKeyPair", "Deletes a keypair by name"};
  static constexpr auto fields = std::tuple{
      field("Name", "name", &DeleteSSHKeyPair::Name, "Name of the keypair"),
  };
  using Response = client::BooleanResponse;
};

struct ListSSHKeyPairsResponse {
  int Count = 0;
  // The client:: prefix is needed because the member has the same name as its type and hides it
  // inside this struct.
  std::vector<client::SSHKeyPair> SSHKeyPair;

  static constexpr auto fields = std::tuple{
      field("Count", "count", &ListSSHKeyPairsResponse::Count),
      field("SSHKeyPair", "sshkeypair", &ListSSHKeyPairsResponse::SSHKeyPair),
  };
};

// The second template argument points at the response member holding the items, so
// ListSSHKeyPairsResponse has to be defined first.
struct ListSSHKeyPairs : ListCommandOps<ListSSHKeyPairs, &ListSSHKeyPairsResponse::SSHKeyPair> {
  std::string Fingerprint;
  std::string Keyword;
  std::string Name;
  int Page = 0;
  int PageSize = 0;

  static constexpr CommandInfo meta{"listSSHKeyPairs", "List registered keypairs"};
  static constexpr auto fields = std::tuple{
      field("Fingerprint", "fingerprint,omitempty", &ListSSHKeyPairs::Fingerprint,
            "A public key fingerprint to look for"),
      field("Keyword", "keyword,omitempty", &ListSSHKeyPairs::Keyword, "List by keyword"),
      field("Name", "name,omitempty", &ListSSHKeyPairs::Name, "A key pair name to look for"),
      field("Page", "page,omitempty", &ListSSHKeyPairs::Page),
      field("PageSize", "pagesize,omitempty", &ListSSHKeyPairs::PageSize),
  };
};

// Stands after ListSSHKeyPairs because building and returning one needs the complete type. A
// record with only Name "web" gives a request with Name "web" and an empty Fingerprint.
inline Result<ListSSHKeyPairs> SSHKeyPair::ListRequest() const {
  ListSSHKeyPairs req;
  req.Fingerprint = Fingerprint;
  req.Name = Name;
  return req;
}

}  // namespace vantora::client
