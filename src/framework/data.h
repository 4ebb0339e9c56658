// Data: the dynamic values resource callbacks read from and write to the data handle.
//
// Collections are held by shared pointer, so a collection read from the handle is one object for
// the whole callback and changes made to it in place are seen by later reads.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace vantora::framework {

class HashedSet;
class Data;
using DataList = std::vector<Data>;
using DataMap = std::map<std::string, Data>;

class Data {
 public:
  using Variant =
      std::variant<std::monostate, bool, int64_t, double, std::string, std::shared_ptr<DataList>,
                   std::shared_ptr<DataMap>, std::shared_ptr<HashedSet>>;

  Data() = default;
  Data(bool b) : v_(b) {}                                             // NOLINT
  Data(int i) : v_(int64_t{i}) {}                                     // NOLINT
  Data(int64_t i) : v_(i) {}                                          // NOLINT
  Data(double d) : v_(d) {}                                           // NOLINT
  Data(std::string s) : v_(std::move(s)) {}                           // NOLINT
  Data(const char* s) : v_(std::string(s)) {}                         // NOLINT
  Data(DataList l) : v_(std::make_shared<DataList>(std::move(l))) {}  // NOLINT
  Data(DataMap m) : v_(std::make_shared<DataMap>(std::move(m))) {}    // NOLINT
  Data(std::shared_ptr<DataList> l) : v_(std::move(l)) {}             // NOLINT
  Data(std::shared_ptr<DataMap> m) : v_(std::move(m)) {}              // NOLINT
  Data(std::shared_ptr<HashedSet> s) : v_(std::move(s)) {}            // NOLINT

  bool is_nil() const { return std::holds_alternative<std::monostate>(v_); }
  bool is_bool() const { return std::holds_alternative<bool>(v_); }
  bool is_int() const { return std::holds_alternative<int64_t>(v_); }
  bool is_float() const { return std::holds_alternative<double>(v_); }
  bool is_string() const { return std::holds_alternative<std::string>(v_); }
  bool is_list() const { return std::holds_alternative<std::shared_ptr<DataList>>(v_); }
  bool is_map() const { return std::holds_alternative<std::shared_ptr<DataMap>>(v_); }
  bool is_set() const { return std::holds_alternative<std::shared_ptr<HashedSet>>(v_); }

  // Typed reads; the zero value of the type when the value holds something else.
  bool as_bool() const;
  int64_t as_int() const;   // an int, or a float truncated
  double as_float() const;  // a float, or an int widened
  std::string as_string() const;
  // Collections: the shared object (nullptr when the value holds something else).
  const std::shared_ptr<DataList>& list() const;
  const std::shared_ptr<DataMap>& map() const;
  const std::shared_ptr<HashedSet>& set() const;

  const Variant& variant() const { return v_; }
  // Deep equality (sets compare their members).
  friend bool operator==(const Data& a, const Data& b);

 private:
  Variant v_;
};

}  // namespace vantora::framework
