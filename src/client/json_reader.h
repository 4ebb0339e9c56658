// A validating pull reader over JSON text, so that answers decode straight into records without
// building a document first.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/error.h"

namespace vantora::client {

class JsonReader {
 public:
  enum class Kind { Object, Array, String, Number, True, False, Null, End, Invalid };

  explicit JsonReader(std::string_view text, int max_depth = 128)
      : s_(text), max_depth_(max_depth > 128 ? 128 : max_depth) {}

  // The kind of the next value (after white space).
  Kind peek();
  // Object: enter(); then while (next_member(key)) { read the value }.
  bool enter_object();
  bool next_member(std::string& key);  // false at "}" (or on error)
  bool enter_array();
  bool next_element();  // false at "]" (or on error)
  bool read_string(std::string& out);
  // The same without a copy when the text holds no escape or non-ASCII byte: `out` then views
  // the input, else `scratch`.
  bool read_string_view(std::string_view& out, std::string& scratch);
  // The literal text of a number.
  bool read_number(std::string_view& literal);
  bool read_bool(bool& out);
  bool read_null();
  // Skips (and validates) one value; `raw` receives its text.
  bool skip_value(std::string_view* raw = nullptr);
  // True when only white space is left.
  bool at_end();

  bool failed() const { return static_cast<bool>(err_); }
  const Error& error() const { return err_; }
  size_t offset() const { return pos_; }

 private:
  void ws();
  bool fail(const char* what);
  bool push();
  bool parse_string(std::string* out);
  bool parse_number(std::string_view* literal);
  bool parse_literal(std::string_view word);

  std::string_view s_;
  size_t pos_ = 0;
  int depth_ = 0;
  int max_depth_;
  Error err_;
  // Per open container: no member or element read yet.
  bool first_[130] = {};
};

}  // namespace vantora::client
