#include "framework/server.h"

namespace vantora::framework {

int serve(ProviderFactory) { return 1; }

}  // namespace vantora::framework
