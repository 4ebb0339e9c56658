// Go-style message formatting: the one place that prints %s, %d, %v, %q, %#v, %t, %f, %.Nf, %x
// and %%, so that message texts can be written as the API and users know them.
//
//   strprintf("key (%#v) and secret (%#v) must be set", key, mask)
//
// Texts print as themselves under %s and %v and double-quoted (Go escapes) under %q and %#v;
// lists of texts print as [a b c] under %v; %T takes the type name as a text argument.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

namespace vantora {

struct FmtArg {
  std::variant<std::string, int64_t, uint64_t, double, bool, std::vector<std::string>> v;

  FmtArg(std::string s) : v(std::move(s)) {}               // NOLINT
  FmtArg(std::string_view s) : v(std::string(s)) {}        // NOLINT
  FmtArg(const char* s) : v(std::string(s)) {}             // NOLINT
  FmtArg(bool b) : v(b) {}                                 // NOLINT
  FmtArg(double d) : v(d) {}                               // NOLINT
  FmtArg(float d) : v(static_cast<double>(d)) {}           // NOLINT
  FmtArg(std::vector<std::string> l) : v(std::move(l)) {}  // NOLINT
  template <class I, std::enable_if_t<std::is_integral_v<I> && !std::is_same_v<I, bool>, int> = 0>
  FmtArg(I i) {  // NOLINT
    if constexpr (std::is_signed_v<I>)
      v = static_cast<int64_t>(i);
    else
      v = static_cast<uint64_t>(i);
  }
};

std::string strprintf_args(std::string_view format, const std::vector<FmtArg>& args);

template <class... A>
std::string strprintf(std::string_view format, A&&... args) {
  return strprintf_args(format, std::vector<FmtArg>{FmtArg(std::forward<A>(args))...});
}

// A text double-quoted with Go's escapes (%q).
std::string go_quote(std::string_view s);

}  // namespace vantora
