// A small reader for INI credentials files.
//
//   ; comment lines start with ";" or "#"
//   [cloudstack]
//   key = VTO...
//   secret = ...            ; everything after "=" is the value, this remark included
//   endpoint = https://api.example.net/v1/compute
//
//   [cloudstack.eu]         ; a dotted section inherits the keys of "cloudstack"
//   endpoint = %(base)s/eu  ; "%(name)s" refers to another key of the section (or of DEFAULT)
//
// The file always has a section "DEFAULT", listed first; settings before the first section
// header belong to it. Section and key names are case-sensitive. Error texts never contain
// values, so that a malformed line holding a secret is not echoed.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace vantora::provider::ini {

inline constexpr const char* kDefaultSection = "DEFAULT";
// Bounds on what a file may make the reader hold: the file itself, and one value once its
// "%(name)s" references are expanded.
inline constexpr size_t kMaxFileBytes = size_t{1} << 20;
inline constexpr size_t kMaxValueBytes = size_t{64} << 10;

class File;

class Section {
 public:
  const std::string& name() const { return name_; }
  // Whether the key is set here or in a dotted parent section.
  bool has_key(const std::string& key) const;
  // The value of a key with its "%(name)s" references resolved; a key missing here is looked up
  // in the parent sections of a dotted name. Missing: "error when getting key of section '%s':
  // key '%s' not exists".
  Result<std::string> key(const std::string& key) const;
  // Key names in file order (this section only).
  const std::vector<std::string>& key_names() const { return order_; }

 private:
  friend class File;
  const std::string* raw(const std::string& key) const;
  Result<std::string> resolve(const std::string& key, std::string value) const;

  const File* file_ = nullptr;
  std::string name_;
  std::map<std::string, std::string> values_;
  std::vector<std::string> order_;
};

class File {
 public:
  // Reads and parses a file; an error when it cannot be read or is malformed.
  static Result<File> load(const std::string& path);
  static Result<File> parse(std::string_view text);

  File(const File&) = delete;
  File& operator=(const File&) = delete;
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;

  // Section names in file order, "DEFAULT" first.
  std::vector<std::string> section_strings() const;
  // A section by name; missing: "section '%s' does not exist".
  Result<const Section*> section(const std::string& name) const;
  const Section* find(const std::string& name) const;

 private:
  File();
  void relink();
  Section& add_section(const std::string& name);

  std::vector<Section> sections_;  // sections_[0] is DEFAULT
};

}  // namespace vantora::provider::ini
