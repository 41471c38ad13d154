// Shared machinery of the C interface: the one exception handler that every
// function runs its work in, argument checks, handle filling and the string
// convention. Private to libctarnwick.
#ifndef CTARNWICK_COMMON_H_
#define CTARNWICK_COMMON_H_

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>

#include "ctarnwick.h"
#include "tarnwick/configuration/malformed_configuration_error.h"
#include "tarnwick/exceptions.h"
#include "tarnwick/logging.h"
#include "tarnwick/status_code.h"

namespace tarnwick::ctarnwick {

// Raised by the argument checks below, before any effect of the call; the
// handler turns it into GENERIC_ERROR like every other std::exception.
class BadArgument : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// The text of the last failure of a C call on this thread, handed out by
// tarnwick_get_last_error_text. `noted` tells Guard that the running call has
// stored its own text, so that it does not replace it with the code's fixed
// text. Both are per thread: a binding reads the text right after the
// failing call, on the same thread, with no lock.
struct LastError {
  std::string text;
  bool noted = false;
};

inline LastError& ThreadLastError() noexcept {
  static thread_local LastError last_error;
  return last_error;
}

// Stores `text` as this thread's last failure. Never throws; a text that
// cannot be stored for want of memory leaves the previous one cleared.
inline void NoteError(const char* text) noexcept {
  LastError& last = ThreadLastError();
  try {
    last.text.assign(text);
  } catch (...) {
    last.text.clear();
  }
  last.noted = true;
}

inline void NoteError(const std::string& text) noexcept { NoteError(text.c_str()); }

// Writes a fatal record on "ctarnwick". Never throws: it runs inside catch
// blocks of noexcept functions.
inline void LogFatal(const char* message) noexcept {
  try {
    logging::tarnwick_log_fatal(logging::TARNWICK_LOG_CHANNEL_CTARNWICK.c_str(), message);
  } catch (...) {
    // Nothing sensible is left to report to.
  }
}

// The context of one C call: its prototype, from which the entry trace and the
// messages about bad arguments are made.
class Call {
 public:
  explicit Call(const char* prototype) : prototype(prototype) {}

  // "int tarnwick_x(...)" -> "tarnwick_x".
  std::string FunctionName() const {
    std::string text(prototype);
    const auto open = text.find('(');
    const auto space = text.rfind(' ', open);
    return text.substr(space == std::string::npos ? 0 : space + 1,
                       open == std::string::npos ? std::string::npos : open - space - 1);
  }

  [[noreturn]] void Reject(const char* argument, const char* problem) const {
    throw BadArgument(FunctionName() + ": the argument '" + argument + "' " + problem + ".");
  }

  // Any pointer argument that must not be null: a handle pointer, a string,
  // an output pointer or an array.
  template <typename T>
  T* Require(T* pointer, const char* argument) const {
    if (pointer == nullptr) {
      Reject(argument, "is null");
    }
    return pointer;
  }

  // The object that a handle wraps, checked for both the handle pointer and
  // its wrapped_object being non-null. Object is the type the handle's
  // wrapped_object was stored as (always the base class named in the header).
  template <typename Object, typename Handle>
  Object* Unwrap(Handle* handle, const char* argument) const {
    Require(handle, argument);
    if (handle->wrapped_object == nullptr) {
      Reject(argument, "wraps no object");
    }
    return static_cast<Object*>(
        const_cast<void*>(static_cast<const void*>(handle->wrapped_object)));
  }

  // The number of elements to read from `array`: `length`, or none when it
  // is 0 or less. The array must not be null when there are elements.
  int RequireLength(int length, const void* array, const char* array_argument) const {
    if (length <= 0) {
      return 0;
    }
    Require(array, array_argument);
    return length;
  }

  // RequireLength for an array of strings, none of which may be null. All
  // elements are checked before the caller uses the first.
  int RequireStrings(int length, const char* const* strings, const char* argument) const {
    const int count = RequireLength(length, strings, argument);
    for (int i = 0; i < count; ++i) {
      if (strings[i] == nullptr) {
        Reject(argument, "holds a null string");
      }
    }
    return count;
  }

  const char* const prototype;
};

// Writes the entry record "Enter " + prototype at trace level. Filtering
// happens before formatting, so a disabled trace level costs one check.
inline void TraceEnter(const char* prototype) {
  logging::LoggerOutputStream(logging::TARNWICK_LOG_CHANNEL_CTARNWICK,
                              logging::TARNWICK_LOG_LEVEL_TRACE)
      << "Enter " << prototype;
}

// Which exceptions a function maps to codes other than GENERIC_ERROR.
enum class Catch {
  kGeneric,
  // The function turns a name into an enumeration value: std::out_of_range
  // (an unknown name) becomes UNKNOWN_ENUM_NAME.
  kEnumName,
};

// Runs `body(call)` for the C function with the given prototype: writes the
// entry trace, and turns every exception into a status code after logging its
// text at fatal level, so that no exception crosses into C. `body` returns the
// function's result; it performs all argument checks before any effect.
//
// Every failure leaves its text as the thread's last error: the exception's
// text, the text the body noted with NoteError, or else the fixed text of
// the returned code. A call that does not fail leaves the last error as it
// was.
template <Catch kCatch = Catch::kGeneric, typename Body>
int Guard(const char* prototype, Body&& body) noexcept {
  const Call call(prototype);
  ThreadLastError().noted = false;
  const auto fail = [](const char* text, int code) noexcept {
    LogFatal(text);
    NoteError(text);
    return code;
  };
  try {
    TraceEnter(prototype);
    const int result = std::forward<Body>(body)(call);
    if (result > 0 && !ThreadLastError().noted) {
      NoteError(get_status_description(result));
    }
    return result;
  } catch (const configuration::MalformedConfigurationError& error) {
    // The code tells a C caller that the file needs fixing; the text names
    // file, connection and key.
    return fail(error.what(), error.GetCode());
  } catch (const configuration::MalformedConnectionError& error) {
    return fail(error.what(), error.GetCode());
  } catch (const exceptions::Exception& error) {
    // The library's own exceptions carry their code: 23 for a missing or
    // unusable client configuration, 24 for an undefined or faulty
    // connection entry, as the C++ interface reports them.
    return fail(error.what(), error.GetCode() > 0 ? static_cast<int>(error.GetCode())
                                                  : static_cast<int>(StatusCode::GENERIC_ERROR));
  } catch (const std::out_of_range& error) {
    return fail(error.what(), kCatch == Catch::kEnumName ? StatusCode::UNKNOWN_ENUM_NAME
                                                         : StatusCode::GENERIC_ERROR);
  } catch (const std::exception& error) {
    return fail(error.what(), StatusCode::GENERIC_ERROR);
  } catch (...) {
    return fail((call.FunctionName() + ": an exception of unknown type was thrown.").c_str(),
                StatusCode::GENERIC_ERROR);
  }
}

// Fills a handle. Object may be const: handles carry untyped pointers.
template <typename Handle, typename Object>
void Fill(Handle* handle, Object* object, bool deletable) noexcept {
  handle->wrapped_object = const_cast<void*>(static_cast<const void*>(object));
  handle->deletable = deletable;
}

// Query with a plain output: `read` maps the object to the value stored in
// *out.
template <typename Object, typename Handle, typename Out, typename Read>
int GetPlain(const char* prototype, Handle* handle, const char* argument, Out* out, Read read) {
  return Guard(prototype, [&](const Call& call) {
    const Object* object = call.Unwrap<Object>(handle, argument);
    call.Require(out, "out");
    *out = read(*object);
    return 0;
  });
}

// Query that lends a part of the object: `read` maps the object to a pointer
// to the part, which *out borrows.
template <typename Object, typename Handle, typename OutHandle, typename Read>
int Lend(const char* prototype, Handle* handle, const char* argument, OutHandle* out, Read read) {
  return Guard(prototype, [&](const Call& call) {
    const Object* object = call.Unwrap<Object>(handle, argument);
    call.Require(out, "out");
    Fill(out, read(*object), false);
    return 0;
  });
}

// Hands `text` to C as a malloc copy in *out, freeing what *out held. Throws
// std::bad_alloc, leaving *out untouched, when no memory is left.
inline void SetString(char** out, const std::string& text) {
  char* copy = static_cast<char*>(std::malloc(text.size() + 1));
  if (copy == nullptr) {
    throw std::bad_alloc();
  }
  std::memcpy(copy, text.data(), text.size());
  copy[text.size()] = '\0';
  std::free(*out);
  *out = copy;
}

// Appends `text` to `out` as a JSON string: quotes, with '"', '\\' and the
// control characters escaped; other bytes are copied (UTF-8 stays UTF-8).
inline void AppendJsonText(std::string& out, std::string_view text) {
  out.push_back('"');
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte >= 0x20 && byte != '"' && byte != '\\') {
      continue;
    }
    out.append(text.data() + start, i - start);
    start = i + 1;
    static const char kHex[] = "0123456789abcdef";
    switch (byte) {
      case '"':
        out.append("\\\"");
        break;
      case '\\':
        out.append("\\\\");
        break;
      case '\n':
        out.append("\\n");
        break;
      case '\t':
        out.append("\\t");
        break;
      default:
        out.append("\\u00");
        out.push_back(kHex[byte >> 4]);
        out.push_back(kHex[byte & 0xF]);
    }
  }
  out.append(text.data() + start, text.size() - start);
  out.push_back('"');
}

// Waits at most `timeout_ms` for the execution of `object` (a transaction
// or an ACL transaction, whose status leaves EXECUTING under its own lock
// when the execution ends or is cancelled) to end; false on a timeout.
// Those offer a blocking wait only, so the status is polled: for the first
// 200 us by giving up the processor between looks (most calls end within
// that), then with pauses from 50 us growing to at most 2 ms.
template <typename Object>
bool PollUntilEnded(const Object& object, std::int64_t timeout_ms) {
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  const auto deadline = start + std::chrono::milliseconds(timeout_ms);
  auto pause = std::chrono::microseconds(50);
  while (object.GetStatus().GetCode() == StatusCode::EXECUTING) {
    const auto now = Clock::now();
    if (now >= deadline) {
      return false;
    }
    if (now - start < std::chrono::microseconds(200)) {
      std::this_thread::yield();
      continue;
    }
    std::this_thread::sleep_for(std::min<Clock::duration>(pause, deadline - now));
    pause = std::min(pause * 2, std::chrono::microseconds(2000));
  }
  return true;
}

// The body of every delete function: destroys the object if the handle owns
// one, then clears the handle. Object must be the type the object was stored
// as, with a virtual destructor where subclasses are stored.
template <typename Object, typename Handle>
int Delete(const char* prototype, Handle* handle, const char* argument) noexcept {
  return Guard(prototype, [&](const Call& call) {
    call.Require(handle, argument);
    if (handle->deletable && handle->wrapped_object != nullptr) {
      delete static_cast<Object*>(handle->wrapped_object);
    }
    Fill(handle, static_cast<Object*>(nullptr), false);
    return 0;
  });
}

}  // namespace tarnwick::ctarnwick

#endif  // CTARNWICK_COMMON_H_
