// The one JSON reading path of the client: our own strict reader of JSON text (or a walk over a
// parsed document) hands its events to a Decoder, which routes every value to a Sink: a small
// table of functions that knows how one C++ type takes a JSON value (encoding.h builds them for
// records and their member types). Open containers sit on the decoder's stack as Frames. The
// nesting guard and the bound on what an answer may decode into live here, once, for every text
// and document read.
//
// The reader takes each text at its exact size (a text without escapes is one allocation of its
// length; a long one is never grown by doubling), so that a large value costs its own size once.
// It accepts and refuses exactly what nlohmann's strict parser does, with the same messages and
// offsets (the fuzz target fuzz_client compares the two).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace vantora::client::detail {

using json = nlohmann::json;

// Nesting beyond this depth is refused.
inline constexpr int kMaxJSONDepth = 128;

// What an answer may decode into: records, list elements, texts and documents of at most this
// many times its size (at least kAnswerRecordsFloor). Real answers take about twice their size
// (a list of instances 1.97 times); an answer of 64 MiB of empty objects ("[{},{},...]") would
// take about 50 GB as instance records and is refused instead.
inline constexpr size_t kAnswerRecordsMultiple = 8;
inline constexpr size_t kAnswerRecordsFloor = size_t{16} << 20;
inline size_t answer_records_limit(size_t answer_bytes) {
  return std::max(kAnswerRecordsFloor, kAnswerRecordsMultiple * answer_bytes);
}
// The payload of the error refusing such an answer.
struct AnswerTooLarge {
  size_t answer_bytes = 0;
};

class Decoder;
struct Sink;
class TextReader;

// A number as the parser read it: an integer (signed or not) or a floating value with its
// literal text.
struct Number {
  enum Kind { Int, Uint, Float } kind;
  int64_t i = 0;
  uint64_t u = 0;
  double d = 0;
  std::string_view literal;  // Float only
  // The number as messages show it ("12", "1.5", "99999999999999999999").
  std::string text() const;
};

// How values of one C++ type are taken. `object` and `array` are called at the opening bracket:
// they push a frame, or skip the container (Decoder::skip).
struct SinkOps {
  void (*null)(Decoder&, const Sink&);
  void (*boolean)(Decoder&, const Sink&, bool);
  void (*number)(Decoder&, const Sink&, const Number&);
  // The text may be moved from: the parser's buffer of the value is not read again.
  void (*string)(Decoder&, const Sink&, std::string&);
  void (*object)(Decoder&, const Sink&);
  void (*array)(Decoder&, const Sink&);
};

// Where the next value goes: its type's functions, the target, and for messages the record and
// field it belongs to (`root`: the value is the whole text).
struct Sink {
  const SinkOps* ops = nullptr;
  void* target = nullptr;
  std::string_view rec;
  std::string_view fld;
  bool root = false;
};

struct Frame;

// How one kind of open container takes its members or elements. Objects have `key` (which sets
// the frame's `pending` sink), arrays have `element`. `done` follows each member or element
// value, `end` the closing bracket; both may be null.
struct FrameOps {
  void (*key)(Decoder&, Frame&, std::string_view);
  Sink (*element)(Decoder&, Frame&);
  void (*done)(Decoder&, Frame&);
  void (*end)(Decoder&, Frame&);
};

struct Frame {
  const FrameOps* ops = nullptr;
  void* target = nullptr;
  std::string_view rec;
  std::string_view fld;
  Sink pending;     // objects: the sink of the current member's value
  std::string key;  // the current member's name, where the frame keeps it
  bool had_error = false;
  bool root = false;  // the container is the whole text
  int count = 0;      // members or elements seen, where the frame counts them
};

// The sink that ignores one value.
const Sink& skip_sink();
// The sink that rebuilds a value as a document (raw JSON members, parse_json).
const SinkOps& json_sink_ops();

class Decoder {
 public:
  // `text` is what parse() reads (empty when a document is fed instead).
  Decoder(std::string_view text, const Sink& root) : text_(text), root_(root) {}

  // Parses `text` strictly (one value, nothing after it) and returns the error: a syntax error
  // outranks the first decoding error.
  Error parse();
  // Parses `text` with nlohmann's SAX parser instead (for comparisons of the two readers).
  Error parse_with_library();
  // The same from a parsed document.
  Error feed(const json& doc);

  // ---- the parser's SAX interface (nlohmann) ----
  bool null();
  bool boolean(bool v);
  bool number_integer(int64_t v);
  bool number_unsigned(uint64_t v);
  bool number_float(double v, const std::string& literal);
  bool string(std::string& s) { return on_string(s); }
  bool binary(json::binary_t&);
  bool start_object(std::size_t);
  bool key(std::string& k) { return on_key(k); }
  bool end_object();
  bool start_array(std::size_t);
  bool end_array();
  bool parse_error(std::size_t position, const std::string& last_token,
                   const nlohmann::detail::exception& ex);

  // ---- for sinks and frames ----
  // Opens a container frame; the returned frame is valid until the next push.
  Frame& push(const FrameOps* ops, void* target, std::string_view rec, std::string_view fld,
              bool root = false);
  // Ignores the container just opened.
  void skip() { skip_ = 1; }
  // A member of the wrong type: the first such error is kept and reading goes on (at the root:
  // the value cannot be read at all).
  void mismatch(const Sink& s, const std::string& kind, const std::string& gotype);
  // A value reader failed: reading stops (the text is still checked to its end).
  void fail(Error e);
  // Stops the parse at once (a caller's shortcut that does not apply).
  void stop() { stopped_ = true; }
  bool stopped() const { return stopped_; }
  bool failed() const { return fatal_; }
  const Error& first_error() const { return first_; }

  // Bounds what the read may build (records, list elements, texts, documents) to `bytes`; more
  // fails the read with an error naming `command` and the size of its answer.
  void limit(size_t bytes, std::string_view command, size_t answer_bytes) {
    limit_ = bytes;
    command_ = command;
    answer_bytes_ = answer_bytes;
  }
  // Notes `bytes` built; false (and the read fails) past the bound.
  bool charge(size_t bytes) {
    used_ += bytes;
    return limit_ == 0 || used_ <= limit_ || over_limit();
  }
  // Whether `bytes` more would still be within the bound (nothing is noted).
  bool affords(size_t bytes) const { return limit_ == 0 || used_ + bytes <= limit_; }
  // The read's error when room for `bytes` more is about to be taken past the bound.
  void refuse(size_t bytes);
  // Whether the read was refused for its bound.
  bool refused() const { return refused_; }

  // Text positions (text reads only): bytes consumed so far, and the end of the last value.
  std::string_view text() const { return text_; }
  size_t consumed() const { return seen_ ? static_cast<size_t>(seen_ - text_.data()) : 0; }
  size_t last_end() const { return last_end_; }
  // The offset of the value that follows the member name ending at `key_end`.
  size_t value_start(size_t key_end) const;
  // How many elements the array just opened holds, by a quick look ahead in the text (text reads
  // only; 0 when unknown): room for them is taken at once instead of by doubling.
  size_t elements_ahead() const;
  // The bytes of the text not read yet (text reads only).
  size_t bytes_left() const { return seen_ ? text_.size() - consumed() : 0; }

 private:
  friend class TextReader;
  bool over_limit();
  // The text is not JSON: the parser stood at `position` (bytes read, the end counting as one).
  void syntax_error(size_t position, std::string message);
  bool on_string(std::string& s);
  bool on_key(std::string_view k);
  bool on_number(const Number& n);
  bool feed_value(const json& j);
  bool enter();
  bool open(void (*SinkOps::*start)(Decoder&, const Sink&));
  Sink next();
  void done();
  bool busy() const { return fatal_ || skip_ > 0; }
  bool go() const { return !stopped_; }

  std::string_view text_;
  Sink root_;
  const char* seen_ = nullptr;  // the parser's read position
  std::vector<Frame> stack_;
  size_t depth_ = 0;  // frames in use
  int level_ = 0;     // nesting of the text, skipped containers included
  int skip_ = 0;      // nesting inside a skipped container
  size_t last_end_ = 0;
  Error first_;
  size_t limit_ = 0;  // 0: none
  size_t used_ = 0;
  std::string_view command_;
  size_t answer_bytes_ = 0;
  bool refused_ = false;
  bool fatal_ = false;
  bool stopped_ = false;
};

// About how many bytes a document's compact text takes (numbers count as 8).
size_t json_text_bytes(const json& j);

// The type word of a JSON value in messages: "string", "bool", "array", "object", "null",
// "number 12".
std::string json_type_word(const json& j);
// The same from the first bytes of a raw JSON value.
std::string raw_type_word(std::string_view raw);

}  // namespace vantora::client::detail
