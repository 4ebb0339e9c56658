// vantora-test-provider: the framework's test provider served over the host protocol.
#include "framework/server.h"
#include "test_provider.h"

int main() {
  return vantora::framework::serve(vantora::testprovider::provider);
}
