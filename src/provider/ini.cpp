/*
 * Reads INI text into named sections and answers key look-ups in them. `load` gets the bytes of a
 * file and passes them to `parse`, which fills a File section by section. A look-up starts in one
 * Section, climbs to its dotted parents and expands references, going through the section's
 * `file_` pointer back to the File. That pointer has to follow the File whenever it moves or gains
 * a section, which `relink` takes care of.
 */
#include "provider/ini.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/strprintf.h"

namespace vantora::provider::ini {

namespace {

// Ends reference cycles: with b = %(c)s and c = %(b)s, reading a = %(b)s would swap the two for
// ever. After the last round the value is returned with the reference still in it, not as an
// error.
constexpr int kMaxReferenceRounds = 99;

// The result is a view into `s`, so it lives no longer than that text. "\r" counts as white space,
// which lets `parse` take CRLF lines.
std::string_view trim(std::string_view s) {
  const char* ws = " \t\r\n\f\v";
  auto b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  auto e = s.find_last_not_of(ws);
  return s.substr(b, e - b + 1);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Section

const std::string* Section::raw(const std::string& key) const {
  auto it = values_.find(key);
  return it == values_.end() ? nullptr : &it->second;
}

// Walks the same parent chain as `key`, so the two must change together. DEFAULT is not consulted
// for a missing key.
bool Section::has_key(const std::string& key) const {
  for (const Section* s = this; s != nullptr;) {
    if (s->raw(key)) return true;
    std::string name = s->name_;
    s = nullptr;
    for (auto dot = name.rfind('.'); dot != std::string::npos; dot = name.rfind('.')) {
      name.resize(dot);
      if ((s = file_->find(name))) break;
    }
  }
  return false;
}

Result<std::string> Section::key(const std::string& key) const {
  // An inherited value is resolved by the section that holds it, so its references see the
  // parent's keys and not those of the section asked.
  for (const Section* s = this; s != nullptr;) {
    if (const std::string* v = s->raw(key)) return s->resolve(key, *v);
    // Parents of a dotted section: "a.b.c" looks in "a.b", then "a" (skipping absent ones).
    std::string name = s->name_;
    s = nullptr;
    for (auto dot = name.rfind('.'); dot != std::string::npos; dot = name.rfind('.')) {
      name.resize(dot);
      if ((s = file_->find(name))) break;
    }
  }
  return Error(
      strprintf("error when getting key of section '%s': key '%s' not exists", name_, key));
}

// Replaces "%(name)s" by the value of `name` from this section (or DEFAULT when it is not here,
// or is the key being read), repeating on the result. A reference to a key found nowhere is left
// as written. References that grow the value past kMaxValueBytes fail (a few doubling references
// would otherwise exhaust memory).
Result<std::string> Section::resolve(const std::string& key, std::string value) const {
  const Section* defaults = file_->find(kDefaultSection);
  auto too_long = [&] {
    return Error(
        strprintf("key '%s' of section '%s': the value is longer than %d bytes once its "
                  "%%(name)s references are expanded",
                  key, name_, kMaxValueBytes));
  };
  // Each round expands one level. With home = /srv, dir = %(home)s/data and log = %(dir)s/log,
  // reading log gives "%(home)s/data/log", then "/srv/data/log", and a third round changes nothing
  // and stops.
  for (int round = 0; round < kMaxReferenceRounds; ++round) {
    std::string out;
    bool changed = false;
    size_t i = 0;
    while (i < value.size()) {
      if (out.size() > kMaxValueBytes) return too_long();
      if (value[i] == '%' && i + 1 < value.size() && value[i + 1] == '(') {
        auto close = value.find(')', i + 2);
        // An empty name or a missing "s" is no reference: the "%" is copied as plain text and the
        // scan goes on behind it.
        if (close != std::string::npos && close > i + 2 && close + 1 < value.size() &&
            value[close + 1] == 's') {
          std::string name = value.substr(i + 2, close - i - 2);
          const std::string* repl = name != key ? raw(name) : nullptr;
          if (!repl && defaults) repl = defaults->raw(name);
          if (repl) {
            out += *repl;
            // A replacement equal to the reference itself is no progress, so a DEFAULT key a =
            // %(a)s stops at once.
            changed = changed || *repl != value.substr(i, close + 2 - i);
          } else {
            out.append(value, i, close + 2 - i);
          }
          i = close + 2;
          continue;
        }
      }
      out += value[i++];
    }
    // Catches an excess added by the last piece, which the check at the top of the loop no longer
    // sees.
    if (out.size() > kMaxValueBytes) return too_long();
    value = std::move(out);
    if (!changed) break;
  }
  return value;
}

// ---------------------------------------------------------------------------------------------
// File

File::File() {
  add_section(kDefaultSection);
}

// The moved sections still point at `other`, so they are linked to this object before anyone looks
// up a key.
File::File(File&& other) noexcept : sections_(std::move(other.sections_)) {
  relink();
}

File& File::operator=(File&& other) noexcept {
  sections_ = std::move(other.sections_);
  relink();
  return *this;
}

void File::relink() {
  for (auto& s : sections_) s.file_ = this;
}

// Returns the existing section for a known name, so a repeated header in a file adds to the first
// one.
Section& File::add_section(const std::string& name) {
  for (auto& s : sections_)
    if (s.name_ == name) return s;
  sections_.emplace_back();
  relink();
  sections_.back().name_ = name;
  return sections_.back();
}

const Section* File::find(const std::string& name) const {
  for (auto& s : sections_)
    if (s.name_ == name) return &s;
  return nullptr;
}

std::vector<std::string> File::section_strings() const {
  std::vector<std::string> names;
  names.reserve(sections_.size());
  for (auto& s : sections_) names.push_back(s.name_);
  return names;
}

Result<const Section*> File::section(const std::string& name) const {
  if (const Section* s = find(name)) return s;
  return Error(strprintf("section '%s' does not exist", name));
}

Result<File> File::parse(std::string_view text) {
  File f;
  // `trim` does not strip the mark, which would otherwise hide a "[" or "#" at the start of the
  // first line.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);  // UTF-8 byte order mark
  // Keys ahead of the first header belong to DEFAULT.
  std::string current = kDefaultSection;
  int line_no = 0;
  while (!text.empty()) {
    auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
    ++line_no;
    line = trim(line);
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    if (line[0] == '[') {
      // Text behind the first "]" is ignored.
      auto close = line.find(']');
      if (close == std::string_view::npos)
        return Error(strprintf("line %d: unclosed section header", line_no));
      std::string name(trim(line.substr(1, close - 1)));
      if (name.empty()) return Error(strprintf("line %d: empty section name", line_no));
      f.add_section(name);
      current = name;
      continue;
    }
    // The first "=" splits the line, so "a = b=c" gives the value "b=c". A "#" or ";" later in the
    // line stays part of the value.
    auto eq = line.find('=');
    if (eq == std::string_view::npos)
      return Error(strprintf("line %d: key-value delimiter not found", line_no));
    std::string name(trim(line.substr(0, eq)));
    if (name.empty()) return Error(strprintf("line %d: empty key name", line_no));
    Section& s = f.add_section(current);
    // A duplicate key keeps its first place in the order but takes the last value.
    if (!s.values_.count(name)) s.order_.push_back(name);
    s.values_[name] = std::string(trim(line.substr(eq + 1)));
  }
  return f;
}

Result<File> File::load(const std::string& path) {
  // Not blocking: a FIFO or a device would otherwise wait for a writer for ever. Only a regular
  // file is read.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return Error(strprintf("open %s: %s", path, std::strerror(errno)));
  struct stat st {};
  // Checks the open descriptor, not the path, so the file tested is the one read.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return Error(strprintf("open %s: not a regular file", path));
  }
  std::string text;
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved first because `close` may overwrite errno.
      int e = errno;
      ::close(fd);
      return Error(strprintf("read %s: %s", path, std::strerror(e)));
    }
    if (n == 0) break;
    // Counts the bytes actually read, so the limit also holds for a file that grows meanwhile;
    // exactly kMaxFileBytes is accepted.
    if (text.size() + static_cast<size_t>(n) > kMaxFileBytes) {
      ::close(fd);
      return Error(strprintf("read %s: the file is larger than %d bytes", path, kMaxFileBytes));
    }
    text.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return parse(text);
}

}  // namespace vantora::provider::ini
