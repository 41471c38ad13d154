#include "tarnwick/json_value.h"

#include <boost/json/stream_parser.hpp>
#include <boost/json/value.hpp>
#include <boost/system/system_error.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ios>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "tarnwick/utility/load_json_file.h"

namespace tarnwick::utility {

namespace {

// The deleter is bound here, where the pointee's type is known.
std::shared_ptr<void> own(boost::json::value* value) {
  if (value == nullptr) {
    return nullptr;
  }
  return std::shared_ptr<boost::json::value>(value);
}

std::shared_ptr<void> deep_copy(const std::shared_ptr<void>& source) {
  if (!source) {
    return nullptr;
  }
  return own(new boost::json::value(*static_cast<const boost::json::value*>(source.get())));
}

}  // namespace

JsonValue::JsonValue(void* wrapped) : wrapped(own(static_cast<boost::json::value*>(wrapped))) {}

JsonValue::JsonValue(const JsonValue& other) : wrapped(deep_copy(other.wrapped)) {}

JsonValue::JsonValue(JsonValue&& other) noexcept : wrapped(std::move(other.wrapped)) {
  other.wrapped.reset();
}

JsonValue& JsonValue::operator=(const JsonValue& other) {
  if (this != &other && other.wrapped) {
    wrapped = deep_copy(other.wrapped);
  }
  return *this;
}

JsonValue& JsonValue::operator=(JsonValue&& other) noexcept {
  if (this != &other) {
    wrapped = std::move(other.wrapped);
    other.wrapped.reset();
  }
  return *this;
}

JsonValue::~JsonValue() = default;

void JsonValue::Reset() { wrapped.reset(); }

bool JsonValue::IsEmpty() const { return !wrapped; }

const void* JsonValue::GetJsonValue() const { return wrapped.get(); }

namespace {

// Closes a descriptor when the reading ends, also by an exception.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd >= 0) {
      ::close(fd);
    }
  }
  int get() const { return fd; }

 private:
  int fd;
};

// The JSON library's error for a malformed file, with the text
// "<file>: line L, column C: <reason>" instead of the library's, which
// names the parser's own source location but no place in the file.
class JsonFileSyntaxError : public boost::system::system_error {
 public:
  JsonFileSyntaxError(const boost::system::error_code& code, std::string text)
      : boost::system::system_error(code), text(std::move(text)) {}
  const char* what() const noexcept override { return text.c_str(); }

 private:
  std::string text;
};

// Raises JsonFileSyntaxError for `error`, found after `consumed` bytes of
// `content` (1-based line and column, columns counted in bytes).
[[noreturn]] void RaiseSyntaxError(const std::filesystem::path& path, const std::string& content,
                                   std::size_t consumed, const boost::system::error_code& error) {
  consumed = std::min(consumed, content.size());
  const std::size_t line = 1 + std::count(content.begin(), content.begin() + consumed, '\n');
  const std::size_t line_start = content.rfind('\n', consumed == 0 ? 0 : consumed - 1);
  const std::size_t column =
      consumed - (line_start == std::string::npos || line == 1 ? 0 : line_start + 1) + 1;
  // The code without the parser's source location, as callers compare it.
  throw JsonFileSyntaxError(boost::system::error_code(error.value(), error.category()),
                            path.string() + ": line " + std::to_string(line) + ", column " +
                                std::to_string(column) + ": " + error.message());
}

}  // namespace

boost::json::value _load_json_file(const std::filesystem::path& path) {
  // Opened without blocking and read only when it is a regular file: opening
  // a FIFO for reading would otherwise wait for a writer, for ever. A file
  // that cannot be opened yields no bytes, and the parser reports the
  // incomplete input at finish().
  const Descriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (file.get() >= 0) {
    struct stat status;
    if (::fstat(file.get(), &status) != 0) {
      throw std::ios_base::failure("fstat " + path.string(),
                                   std::error_code(errno, std::generic_category()));
    }
    // Failing like a stream that cannot read the file.
    if (!S_ISREG(status.st_mode)) {
      throw std::ios_base::failure(
          path.string() + " is not a regular file; it is not read.",
          std::make_error_code(S_ISDIR(status.st_mode) ? std::errc::is_a_directory
                                                       : std::errc::invalid_argument));
    }
  }

  boost::json::stream_parser parser;
  // The buffer lives on the heap: Boost.JSON 1.81 marks the end of its input
  // with the parser object's own address, and misparses a chunk that ends
  // exactly there (a stack buffer placed directly below the parser, ending
  // after a '}', made valid documents fail with a syntax error).
  std::vector<char> buffer(4096);
  // What was read so far, for the line and column of an error.
  std::string content;
  boost::system::error_code error;
  while (file.get() >= 0) {
    const ssize_t count = ::read(file.get(), buffer.data(), buffer.size());
    if (count < 0) {
      if (errno == EINTR) {
        continue;
      }
      throw std::ios_base::failure("read " + path.string(),
                                   std::error_code(errno, std::generic_category()));
    }
    // The parser takes an empty chunk for the end of the input, so only
    // chunks with content are fed; the end is signalled by finish().
    if (count == 0) {
      break;
    }
    const std::size_t before = content.size();
    content.append(buffer.data(), static_cast<std::size_t>(count));
    const std::size_t used = parser.write(buffer.data(), static_cast<std::size_t>(count), error);
    if (error) {
      RaiseSyntaxError(path, content, before + used, error);
    }
  }
  parser.finish(error);
  if (error) {
    RaiseSyntaxError(path, content, content.size(), error);
  }
  return parser.release();
}

JsonValue load_json_file(const std::filesystem::path& path) {
  return JsonValue(new boost::json::value(_load_json_file(path)));
}

}  // namespace tarnwick::utility
