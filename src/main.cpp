// The plug-in executable: serve the host's protocol with the provider factory.
#include "framework/server.h"
#include "provider/provider.h"

int main() {
  return vantora::framework::serve(vantora::provider::Provider);
}
