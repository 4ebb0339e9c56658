// Compiles the record headers of this library once, so that their declarations are checked
// even before other code uses them.
#include "client/network_offering.h"
#include "client/tags.h"
#include "client/zones.h"
