/*
 * Reads typed values out of configuration JSON and raises errors that tell where a bad value
 * stands. The optional readers do the lookup and the kind check, and the required ones call them
 * and add the error for a missing key. Failures pass through Fail or Missing into FailWith, which
 * puts file and place before the text and throws. Nested objects inherit file and place and extend
 * the key prefix, so an error deep inside still shows the full key.
 */
#include "tarnwick/configuration/configuration_values.h"

#include <boost/json/serialize.hpp>

#include <cmath>
#include <cstdio>
#include <limits>
#include <utility>

namespace tarnwick::configuration {

MalformedConfigurationError::MalformedConfigurationError(const std::string& what_arg)
    : exceptions::ConfigurationError(what_arg) {}

MalformedConfigurationError::~MalformedConfigurationError() = default;

MalformedConnectionError::MalformedConnectionError(const std::string& what_arg)
    : exceptions::ConnectionConfigurationError(what_arg) {}

MalformedConnectionError::~MalformedConnectionError() = default;

namespace {

// Long values (a whole object pasted into a string) are cut so that an
// error text stays one readable line.
constexpr std::size_t kShownLength = 60;

std::string Shorten(std::string text) {
  // The limit counts bytes of the serialized text, including the quotes of a string: 60 are kept
  // whole, 61 become the first 60 plus "...".
  if (text.size() > kShownLength) {
    text.resize(kShownLength);
    text += "...";
  }
  return text;
}

// Names both integer kinds alike, as the difference between int64 and uint64 is one of storage and
// not visible in the file.
std::string KindOf(const boost::json::value& value) {
  switch (value.kind()) {
    case boost::json::kind::string:
      return "a string";
    case boost::json::kind::int64:
    case boost::json::kind::uint64:
      return "an integer";
    case boost::json::kind::double_:
      return "a floating-point number";
    case boost::json::kind::bool_:
      return "a boolean";
    case boost::json::kind::null:
      return "null";
    case boost::json::kind::object:
      return "an object";
    case boost::json::kind::array:
      return "an array";
  }
  return "a value";
}

}  // namespace

std::string DescribeFound(const boost::json::value& value, Shown shown) {
  // Returns before the value is formatted, so a secret of the wrong kind does not reach the error
  // text.
  if (shown == Shown::kKindOnly) {
    return KindOf(value);
  }
  switch (value.kind()) {
    case boost::json::kind::string:
    case boost::json::kind::int64:
    case boost::json::kind::uint64:
    case boost::json::kind::bool_:
    case boost::json::kind::null:
      // Serializing keeps the quotes, so "18480" as a string is told apart from the number 18480,
      // and escapes line breaks, which keeps the text on one line.
      return Shorten(boost::json::serialize(value));
    case boost::json::kind::double_: {
      // As written in a file ("8443.0"), not in the serializer's exponent
      // form, so that the reader sees why an integer was refused.
      const double number = value.get_double();
      char text[64];
      std::snprintf(text, sizeof text, "%.17g", number);
      std::string result(text);
      // Format %.17g drops a zero fraction: 8443.0 prints as "8443", which would look like a valid
      // integer, so ".0" is put back. Text that already has a point or an exponent is left alone,
      // as are infinities and NaN.
      if (std::isfinite(number) && result.find_first_of(".eE") == std::string::npos) {
        result += ".0";
      }
      return result;
    }
    case boost::json::kind::object:
    case boost::json::kind::array:
      return KindOf(value);
  }
  return KindOf(value);
}

// Keeps a pointer to the JSON, so copies of this object refer to the same data. In the
// initialisers the name inside the parentheses is the parameter, which hides the member.
ConfigurationObject::ConfigurationObject(const boost::json::object& json, std::string file,
                                         std::string place, std::string key_prefix)
    : json(&json),
      file(std::move(file)),
      place(std::move(place)),
      key_prefix(std::move(key_prefix)) {}

// Null means that the key is absent. A key with the JSON value null gives a non-null pointer, so
// the readers refuse it as the wrong kind instead of treating it as left out.
const boost::json::value* ConfigurationObject::Find(const char* key) const {
  auto member = json->find(key);
  return member == json->end() ? nullptr : &member->value();
}

// Empty parts are left out together with their colon, so an object without file and place gives
// the bare text.
void ConfigurationObject::FailWith(const std::string& text) const {
  std::string message;
  if (!file.empty()) {
    message += file + ": ";
  }
  if (!place.empty()) {
    message += place + ": ";
  }
  throw MalformedConfigurationError(message + text);
}

// With prefix "retry." and key "max_attempts" the text starts with "retry.max_attempts" in quotes.
// A null `found` leaves out the "got" part.
void ConfigurationObject::Fail(const std::string& key, const std::string& expectation,
                               const boost::json::value* found, Shown shown) const {
  std::string text = "\"" + key_prefix + key + "\" " + expectation;
  if (found != nullptr) {
    text += ", got " + DescribeFound(*found, shown);
  }
  FailWith(text);
}

void ConfigurationObject::Missing(const char* key, const std::string& expectation) const {
  FailWith("\"" + key_prefix + key + "\" is missing; it " + expectation);
}

std::optional<std::string> ConfigurationObject::OptionalString(const char* key, Shown shown) const {
  const auto* value = Find(key);
  if (value == nullptr) {
    return std::nullopt;
  }
  if (!value->is_string()) {
    Fail(key, "must be a string", value, shown);
  }
  return std::string(value->get_string());
}

std::string ConfigurationObject::String(const char* key, Shown shown) const {
  auto result = OptionalString(key, shown);
  if (!result) {
    Missing(key, "must be a string");
  }
  // Missing does not return, so the optional holds a value here; the other required readers rely
  // on the same rule.
  return *result;
}

namespace {

// The largest int64 as `max` stands for "no upper bound", and the text then names only the
// minimum.
std::string IntegerExpectation(std::int64_t min, std::int64_t max) {
  if (max == std::numeric_limits<std::int64_t>::max()) {
    return "must be an integer of at least " + std::to_string(min);
  }
  return "must be an integer from " + std::to_string(min) + " to " + std::to_string(max);
}

}  // namespace

std::optional<std::int64_t> ConfigurationObject::OptionalInteger(const char* key, std::int64_t min,
                                                                 std::int64_t max) const {
  const auto* value = Find(key);
  if (value == nullptr) {
    return std::nullopt;
  }
  // A uint64 value is above every int64 bound and so always out of range.
  if (!value->is_int64() || value->get_int64() < min || value->get_int64() > max) {
    Fail(key, IntegerExpectation(min, max), value);
  }
  return value->get_int64();
}

std::int64_t ConfigurationObject::Integer(const char* key, std::int64_t min,
                                          std::int64_t max) const {
  auto result = OptionalInteger(key, min, max);
  if (!result) {
    Missing(key, IntegerExpectation(min, max));
  }
  return *result;
}

// Nothing is converted: 1, 0 and "true" are refused, and an absent key stays distinct from false.
std::optional<bool> ConfigurationObject::OptionalBool(const char* key) const {
  const auto* value = Find(key);
  if (value == nullptr) {
    return std::nullopt;
  }
  if (!value->is_bool()) {
    Fail(key, "must be true or false", value);
  }
  return value->get_bool();
}

bool ConfigurationObject::Bool(const char* key) const {
  auto result = OptionalBool(key);
  if (!result) {
    Missing(key, "must be true or false");
  }
  return *result;
}

std::optional<ConfigurationObject> ConfigurationObject::OptionalObject(const char* key) const {
  const auto* value = Find(key);
  if (value == nullptr) {
    return std::nullopt;
  }
  if (!value->is_object()) {
    Fail(key, "must be an object", value);
  }
  // The place stays that of the enclosing entry and only the prefix grows: "retry" read under an
  // empty prefix gives "retry.", and a further "x" inside it gives "retry.x.".
  return ConfigurationObject(value->get_object(), file, place, key_prefix + key + ".");
}

ConfigurationObject ConfigurationObject::Object(const char* key) const {
  auto result = OptionalObject(key);
  if (!result) {
    Missing(key, "must be an object");
  }
  return *result;
}

}  // namespace tarnwick::configuration
