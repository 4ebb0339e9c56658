#include "provider/provider.h"

namespace vantora::provider {

framework::Provider Provider() { return {}; }

}  // namespace vantora::provider
