#ifndef TARNWICK_JSON_VALUE_H_
#define TARNWICK_JSON_VALUE_H_

// An owning handle for a parsed JSON document, and the function that reads
// one from a file. The interface names no JSON-library type, so callers need
// not see Boost.JSON's headers; code that does read the document casts
// GetJsonValue() to `const boost::json::value*`.

#include <filesystem>
#include <memory>

#include "tarnwick/export.h"

namespace tarnwick::utility {

// Holds a boost::json::value, or nothing (then it is empty). Copies are deep
// and independent of their source. No lock: distinct objects may be used
// from distinct threads, and one object may be read from several threads.
class TARNWICK_EXPORT JsonValue {
 public:
  // Takes sole ownership of `wrapped`, which must point to a
  // boost::json::value allocated with `new`, or be null (giving an empty
  // object, as does the default constructor).
  explicit JsonValue(void* wrapped = nullptr);
  // An empty source gives an empty copy; otherwise a deep copy.
  JsonValue(const JsonValue& other);
  // Takes over the source's value; the source is left empty.
  JsonValue(JsonValue&& other) noexcept;
  // Self-assignment does nothing. An empty source leaves this object's own
  // value in place; otherwise this object drops its value and owns a deep
  // copy of the source's.
  JsonValue& operator=(const JsonValue& other);
  // Self-assignment does nothing. Otherwise this object drops its value and
  // takes over the source's (so an empty source empties it); the source is
  // left empty.
  JsonValue& operator=(JsonValue&& other) noexcept;
  ~JsonValue();

  // Drops the held value; the object is empty afterwards.
  void Reset();

  bool IsEmpty() const;

  // The held value, a `const boost::json::value*`, or null when empty. Valid
  // until this object drops its value.
  const void* GetJsonValue() const;

 private:
  std::shared_ptr<void> wrapped;
};

// Reads and parses the JSON document in the file at `path` (in chunks of
// 4096 bytes, with Boost.JSON's default options: nesting depth at most 32,
// no comments, no trailing commas, valid UTF-8). Every parse error, an empty
// or unopenable file included, raises boost::system::system_error; a read
// error of the stream raises std::ios_base::failure. The file's existence is
// the caller's to check.
TARNWICK_EXPORT JsonValue load_json_file(const std::filesystem::path& path);

}  // namespace tarnwick::utility

#endif  // TARNWICK_JSON_VALUE_H_
