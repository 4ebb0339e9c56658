// libFuzzer target: stored state as the host hands it to UpgradeResourceState (raw JSON of an
// older schema). Unknown attributes are dropped, anything malformed is an error; what decodes
// re-encodes (msgpack and JSON) and decodes equal.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "framework/json_value.h"
#include "framework/value.h"

using namespace vantora::framework;

namespace {

const Type& state_type() {
  static const Type t = [] {
    Type rule = Type::Object({{"cidr", Type::String()},
                              {"start_port", Type::Number()},
                              {"user_security_group_list", Type::Set(Type::String())}});
    return Type::Object({{"id", Type::String()},
                         {"name", Type::String()},
                         {"size", Type::Number()},
                         {"running", Type::Bool()},
                         {"tags", Type::Map(Type::String())},
                         {"ip_addresses", Type::List(Type::String())},
                         {"rule", Type::Set(rule)},
                         {"timeouts", Type::Object({{"create", Type::String()}})}});
  }();
  return t;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  const Type& t = state_type();
  auto v = decode_json(in, t, {.drop_unknown_attributes = true});
  if (!v) return 0;
  auto again = decode_json(encode_json(*v, t), t);
  if (!again || !(*again == *v)) std::abort();
  auto packed = decode_msgpack(encode_msgpack(*v, t), t);
  if (!packed || !(*packed == *v)) std::abort();
  return 0;
}
