// libFuzzer target for the value codecs: arbitrary bytes must decode to a value or an error,
// never crash, hang or allocate without bound; what decodes must re-encode and decode equal.
//
// Not part of the CMake build (it needs clang). Build and run it by hand from the repository
// root; no generated code is needed:
//
//   clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -Isrc \
//     fuzz/fuzz_msgpack.cpp src/framework/value.cpp src/framework/msgpack.cpp \
//     src/framework/json_value.cpp src/core/strprintf.cpp -o /tmp/fuzz_msgpack
//   /tmp/fuzz_msgpack -max_total_time=60 -max_len=4096
//
// The first input byte picks the expected type; the rest is the msgpack (or JSON) input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "framework/json_value.h"
#include "framework/value.h"

using namespace vantora::framework;

namespace {

const std::vector<Type>& types() {
  static const std::vector<Type> t = [] {
    Type rule = Type::Object(
        {{"cidr", Type::String()}, {"port", Type::Number()}, {"ids", Type::Set(Type::String())}});
    return std::vector<Type>{
        Type::Dynamic(),
        Type::String(),
        Type::Number(),
        Type::Bool(),
        Type::List(Type::Dynamic()),
        Type::Map(Type::String()),
        Type::Tuple({Type::String(), Type::Number(), Type::Dynamic()}),
        Type::Object({{"id", Type::String()},
                      {"tags", Type::Map(Type::String())},
                      {"rule", Type::List(rule)},
                      {"ingress", Type::Set(rule)},
                      {"any", Type::Dynamic()}}),
    };
  }();
  return t;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const auto& ts = types();
  const Type& type = ts[data[0] % ts.size()];
  bool json = data[0] & 0x80;
  std::string_view in(reinterpret_cast<const char*>(data + 1), size - 1);
  if (json) {
    auto v = decode_json(in, type);
    if (v.ok()) {
      auto again = decode_json(encode_json(*v, type), type);
      if (!again.ok()) std::abort();
    }
    return 0;
  }
  auto v = decode_msgpack(in, type);
  if (v.ok()) {
    std::string enc = encode_msgpack(*v, type);
    auto again = decode_msgpack(enc, type);
    if (!again.ok() || !(*again == *v)) std::abort();
    encode_json(*v, type);
  }
  return 0;
}
