// Conversions between host values (Value) and callback values (Data) along a schema, block
// identity of sets, defaults and durations. Internal to the framework.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "framework/data.h"
#include "framework/hashed_set.h"
#include "framework/schema.h"
#include "framework/value.h"

namespace vantora::framework::detail {

// True for lists and sets whose elements are blocks and which the host sees as nested blocks
// (not computed-only).
bool is_block_type(const Schema& s);
// The block schema of a list or set of blocks; nullptr otherwise.
const Resource* block_of(const Schema& s);

// The schema of the elements of a list, set or map of plain values (text when undeclared).
const Schema& element_schema(const Schema& s);

// The zero value of an attribute: "" / 0 / false / 0.0 / empty list / empty map / empty set.
Data zero_data(const Schema& s);
// True when `d` equals the zero value of its kind (nil counts as zero).
bool is_zero(const Data& d);

// The hash function of a set attribute: its own `hash`, else the default (text form of a
// scalar; for blocks the values of their required and optional attributes).
HashFunc set_hash(const Schema& s);
// The identity hash of a block value (a map): its required and optional attributes only.
int64_t block_hash(const Resource& block, const Data& value);

// Value -> Data. Null and unknown give the zero value; blocks get every attribute (zero when
// absent). A new object graph every time.
Data value_to_data(const Value& v, const Schema& s);
DataMap block_to_data(const Value& obj, const Resource& block);

// Data -> Value of type `t`. Nil gives null. Errors name the attribute path in `key`.
Result<Value> data_to_value(const Data& d, const Schema& s, const Type& t, const std::string& key);
Result<Value> block_to_value(const Data& d, const Resource& block, const Type& t,
                             const std::string& key);

// Brings a value given to `set` into the shape of the attribute (lists to sets, ints to floats,
// scalars to texts), checking its type. Keeps the object when it already has the right shape.
Result<Data> normalize(const Data& d, const Schema& s, const std::string& key);

// Legacy equality: null and the zero value are the same; sets compare by members. Values
// containing unknowns are equal only when identical.
bool legacy_equal(const Value& a, const Value& b, const Schema& s);

// A default of the attribute (default_ or default_func), converted to its type; nil when none.
Result<Data> default_data(const Schema& s, const std::string& key);
// A scalar given as text (environment defaults) converted to the attribute's scalar type.
Result<Data> convert_scalar(const Data& d, ValueType type, const std::string& key);

// A Go-style duration ("300ms", "30s", "10m", "1h30m", "1.5h"); nullopt when malformed.
std::optional<std::chrono::milliseconds> parse_duration(std::string_view text);

}  // namespace vantora::framework::detail
