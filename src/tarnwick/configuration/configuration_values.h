#ifndef TARNWICK_CONFIGURATION_CONFIGURATION_VALUES_H_
#define TARNWICK_CONFIGURATION_CONFIGURATION_VALUES_H_

// Checked reading of the client configuration file's JSON.
//
// Every value the library takes from the file goes through a
// ConfigurationObject: a JSON object together with the place it has in the
// file. A missing required key or a value of the wrong kind or out of range
// raises MalformedConfigurationError, a ConfigurationError (23) whose text
// names the file (when known), the object and the key, says what was
// expected and shows what was found, for example
//
//   /home/a/tarnwick_client.json: connection "local": "port" must be an
//   integer from 1 to 65535, got "18480"
//
// A new key of a connection entry is read with one call, for example
//   entry.OptionalInteger("timeout_ms", 1, 86400000).value_or(30000)

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "tarnwick/authenticator.h"
#include "tarnwick/call_settings.h"
#include "tarnwick/certificate_provider.h"
#include "tarnwick/configuration/malformed_configuration_error.h"
#include "tarnwick/connection_configuration.h"
#include "tarnwick/logging_configuration.h"

namespace tarnwick::configuration {

// How a value appears in an error text: in full (shortened when long), or
// only by its kind, for secrets such as passwords.
enum class Shown { kValue, kKindOnly };

// "got ..." part of an error text: a string in double quotes, a number, true,
// false, null, "an object", "an array"; kKindOnly gives "a string", "a
// number", ...
std::string DescribeFound(const boost::json::value& value, Shown shown = Shown::kValue);

// A JSON object of the client configuration file and where it is.
// `file` may be empty (the object did not come from a file); `place` names
// the object for a reader of the file, e.g. `connection "local"` or
// `logging sink "file"`; keys of nested objects are shown as
// "outer.inner". The referenced JSON must outlive this object.
class ConfigurationObject {
 public:
  ConfigurationObject(const boost::json::object& json, std::string file, std::string place,
                      std::string key_prefix = "");

  const boost::json::object& Json() const { return *json; }
  bool Has(const char* key) const { return json->contains(key); }

  // Required and optional readers: the required ones raise when the key is
  // missing, the optional ones give nothing then. Present values must have
  // the named kind; integers must be JSON integers (8443.0 is refused) from
  // `min` to `max`.
  std::string String(const char* key, Shown shown = Shown::kValue) const;
  std::optional<std::string> OptionalString(const char* key, Shown shown = Shown::kValue) const;
  std::int64_t Integer(const char* key, std::int64_t min, std::int64_t max) const;
  std::optional<std::int64_t> OptionalInteger(const char* key, std::int64_t min,
                                              std::int64_t max) const;
  bool Bool(const char* key) const;
  std::optional<bool> OptionalBool(const char* key) const;
  ConfigurationObject Object(const char* key) const;
  std::optional<ConfigurationObject> OptionalObject(const char* key) const;

  // Raises MalformedConfigurationError: `key` (shown with the key prefix)
  // `expectation`, e.g. "must be a string", got `found`.
  [[noreturn]] void Fail(const std::string& key, const std::string& expectation,
                         const boost::json::value* found, Shown shown = Shown::kValue) const;
  // Raises MalformedConfigurationError with `text` after file and place.
  [[noreturn]] void FailWith(const std::string& text) const;

  const std::string& File() const { return file; }
  const std::string& Place() const { return place; }

 private:
  const boost::json::value* Find(const char* key) const;
  [[noreturn]] void Missing(const char* key, const std::string& expectation) const;

  const boost::json::object* json;
  std::string file;
  std::string place;
  std::string key_prefix;
};

// The readers of the parts of the file, with the part's place for the
// error texts; the public functions of configuration_manager.h read parts
// of no file through them.
std::unique_ptr<ConnectionConfiguration> CreateConnectionConfiguration(
    const ConfigurationObject& entry);
// The call settings of a connection entry (see the public
// CreateConnectionConfiguration for the keys).
CallSettings CreateCallSettings(const ConfigurationObject& entry);
tarnwick::logging::LoggingConfiguration CreateLoggingConfiguration(
    const ConfigurationObject& logging);
std::shared_ptr<tarnwick::logging::SinkConfiguration> CreateSinkConfiguration(
    const ConfigurationObject& sink, const std::string& name, int default_level);
bool IsTls(const ConfigurationObject& entry);
std::unique_ptr<CertificateProvider> CreateCertificateProvider(const ConfigurationObject& entry);
std::unique_ptr<tarnwick::authentication::Authenticator> CreateAuthenticator(
    const ConfigurationObject& entry);

// The place texts used in the error texts.
std::string ConnectionPlace(const std::string& name);
std::string SinkPlace(const std::string& name);

}  // namespace tarnwick::configuration

#endif  // TARNWICK_CONFIGURATION_CONFIGURATION_VALUES_H_
