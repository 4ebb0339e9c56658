/*
 * Implements the typed reads and the deep equality of Data on top of its variant. A scalar read
 * asks the variant for the kind it wants and falls back to a zero value, so a mismatch gives no
 * error. The collection reads return a reference to the stored shared pointer, so callers work on
 * the very object the Data holds. Equality recurses through the members of lists and maps and
 * leaves sets to HashedSet::equal.
 */
#include "framework/data.h"

#include <cmath>

#include "framework/hashed_set.h"

namespace vantora::framework {

bool Data::as_bool() const {
  const bool* b = std::get_if<bool>(&v_);
  return b ? *b : false;
}

int64_t Data::as_int() const {
  if (const auto* i = std::get_if<int64_t>(&v_)) return *i;
  if (const auto* d = std::get_if<double>(&v_)) {
    // Truncate toward zero; saturate instead of overflowing.
    if (std::isnan(*d)) return 0;
    // As a double this bound is 2^63, one more than INT64_MAX. Casting a value that large is
    // undefined, so 1e19 must return here, just as -1e19 must at the lower bound.
    if (*d >= 9223372036854775807.0) return INT64_MAX;
    if (*d <= -9223372036854775808.0) return INT64_MIN;
    return static_cast<int64_t>(*d);
  }
  return 0;
}

double Data::as_float() const {
  if (const auto* d = std::get_if<double>(&v_)) return *d;
  if (const auto* i = std::get_if<int64_t>(&v_)) return static_cast<double>(*i);
  return 0;
}

std::string Data::as_string() const {
  const std::string* s = std::get_if<std::string>(&v_);
  return s ? *s : std::string();
}

const std::shared_ptr<DataList>& Data::list() const {
  // Static because the function returns a reference, which has to stay valid after the call.
  static const std::shared_ptr<DataList> none;
  const auto* p = std::get_if<std::shared_ptr<DataList>>(&v_);
  return p ? *p : none;
}

const std::shared_ptr<DataMap>& Data::map() const {
  static const std::shared_ptr<DataMap> none;
  const auto* p = std::get_if<std::shared_ptr<DataMap>>(&v_);
  return p ? *p : none;
}

const std::shared_ptr<HashedSet>& Data::set() const {
  static const std::shared_ptr<HashedSet> none;
  const auto* p = std::get_if<std::shared_ptr<HashedSet>>(&v_);
  return p ? *p : none;
}

bool operator==(const Data& a, const Data& b) {
  // Kinds are compared first, so the int 1 and the float 1.0 differ, and std::get below cannot
  // throw.
  if (a.v_.index() != b.v_.index()) return false;
  return std::visit(
      [&](const auto& x) -> bool {
        using T = std::decay_t<decltype(x)>;
        const T& y = std::get<T>(b.v_);
        if constexpr (std::is_same_v<T, std::shared_ptr<DataList>> ||
                      std::is_same_v<T, std::shared_ptr<DataMap>>) {
          // One shared object equals itself without a walk; two null pointers also match here.
          if (x == y) return true;
          if (!x || !y) return false;
          return *x == *y;
        } else if constexpr (std::is_same_v<T, std::shared_ptr<HashedSet>>) {
          if (x == y) return true;
          if (!x || !y) return false;
          return x->equal(*y);
        } else {
          return x == y;
        }
      },
      a.v_);
}

}  // namespace vantora::framework
