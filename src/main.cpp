// The plug-in executable: serve the host's protocol with the provider factory. Run by hand with
// --version, it prints its version instead (a host passes no arguments).
#include <cstdio>
#include <string_view>

#include "framework/handshake.h"
#include "framework/server.h"
#include "provider/provider.h"
#include "provider/version.h"

int main(int argc, char** argv) {
  if (argc == 2 && std::string_view(argv[1]) == "--version" &&
      !vantora::framework::handshake::started_by_host()) {
    std::printf("terraform-provider-vantora %s\n", vantora::provider::kVersion);
    return 0;
  }
  return vantora::framework::serve(vantora::provider::Provider);
}
