// Go-style message formatting: the one place that prints %s, %d, %v, %q, %#v, %t, %f, %.Nf, %x
// and %%, so that message texts can be written as the API and users know them.
//
//   strprintf("key (%#v) and secret (%#v) must be set", key, mask)
//
// Texts print as themselves under %s and %v and double-quoted (Go escapes) under %q and %#v;
// lists of texts print as [a b c] under %v; %T takes the type name as a text argument.
//
// The format is checked while compiling: a verb that does not print its argument's kind (%d of a
// text), a missing or a surplus argument is a compile error naming the fault, as in
// "call to non-'constexpr' function '... strprintf_more_arguments_than_verbs()'".
// A format that is a parameter takes the type FormatString<Args...> so its callers are checked.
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

// The unchecked renderer behind strprintf: a format known only at run time renders what it can
// and marks what it cannot the way Go does ("%!s(MISSING)").
std::string strprintf_args(std::string_view format, const std::vector<FmtArg>& args);

namespace fmt_detail {

enum class Kind { Text, Int, Float, Bool, List };

template <class T>
consteval Kind kind_of() {
  using U = std::remove_cvref_t<T>;
  if constexpr (std::is_same_v<U, bool>)
    return Kind::Bool;
  else if constexpr (std::is_integral_v<U>)
    return Kind::Int;
  else if constexpr (std::is_floating_point_v<U>)
    return Kind::Float;
  else if constexpr (std::is_same_v<U, std::vector<std::string>>)
    return Kind::List;
  else {
    static_assert(
        std::is_convertible_v<T, std::string_view> || std::is_convertible_v<T, std::string>,
        "strprintf prints texts, integers, floats, booleans and lists of texts");
    return Kind::Text;
  }
}

// Which verbs each kind of argument takes (as Go prints them without "%!"):
//   text  %s %v %q %#v %x %T      integer  %d %v %x
//   float %f %.Nf %v              boolean  %t %v          list of texts  %v %s %q %#v
constexpr bool verb_fits(Kind k, char verb) {
  switch (k) {
    case Kind::Text:
      return verb == 's' || verb == 'v' || verb == 'q' || verb == 'x' || verb == 'T';
    case Kind::Int:
      return verb == 'd' || verb == 'v' || verb == 'x';
    case Kind::Float:
      return verb == 'f' || verb == 'v';
    case Kind::Bool:
      return verb == 't' || verb == 'v';
    case Kind::List:
      return verb == 'v' || verb == 's' || verb == 'q';
  }
  return false;
}

// Reaching one of these during the compile-time check is what makes a call fail to compile; the
// name is the diagnostic.
void strprintf_format_ends_inside_a_verb();
void strprintf_unknown_verb();
void strprintf_precision_is_only_for_f();
void strprintf_verb_does_not_fit_its_argument();
void strprintf_more_verbs_than_arguments();
void strprintf_more_arguments_than_verbs();

template <size_t N>
consteval void check(std::string_view f, const Kind (&kinds)[N], size_t count) {
  size_t next = 0;
  for (size_t i = 0; i < f.size(); ++i) {
    if (f[i] != '%') continue;
    size_t j = i + 1;
    while (j < f.size() && (f[j] == '#' || f[j] == '+')) ++j;
    bool precision = false;
    if (j < f.size() && f[j] == '.') {
      precision = true;
      ++j;
      while (j < f.size() && f[j] >= '0' && f[j] <= '9') ++j;
    }
    if (j >= f.size()) strprintf_format_ends_inside_a_verb();
    char verb = f[j];
    i = j;
    if (verb == '%') continue;
    if (std::string_view("sdvqtfxT").find(verb) == std::string_view::npos) strprintf_unknown_verb();
    if (precision && verb != 'f') strprintf_precision_is_only_for_f();
    if (next >= count) strprintf_more_verbs_than_arguments();
    if (!verb_fits(kinds[next], verb)) strprintf_verb_does_not_fit_its_argument();
    ++next;
  }
  if (next != count) strprintf_more_arguments_than_verbs();
}

}  // namespace fmt_detail

// A format text checked at compile time against the kinds of the arguments A...: every verb has
// an argument of a kind it prints, and every argument has a verb.
template <class... A>
class FormatString {
 public:
  template <class S>
  requires std::is_convertible_v<const S&, std::string_view>
  consteval FormatString(const S& s) : text_(s) {  // NOLINT(google-explicit-constructor)
    constexpr fmt_detail::Kind kinds[sizeof...(A) + 1] = {fmt_detail::kind_of<A>()...,
                                                          fmt_detail::Kind::Text};
    fmt_detail::check(text_, kinds, sizeof...(A));
  }
  constexpr std::string_view text() const { return text_; }

 private:
  std::string_view text_;
};

template <class... A>
std::string strprintf(FormatString<std::type_identity_t<A>...> format, A&&... args) {
  return strprintf_args(format.text(), std::vector<FmtArg>{FmtArg(std::forward<A>(args))...});
}

// A text double-quoted with Go's escapes (%q).
std::string go_quote(std::string_view s);

}  // namespace vantora
