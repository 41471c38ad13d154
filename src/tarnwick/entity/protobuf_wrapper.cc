#include "tarnwick/protobuf_wrapper.h"

#include <google/protobuf/util/json_util.h>

namespace tarnwick::utility {

std::string message_to_json_text(const google::protobuf::Message& message) {
  google::protobuf::util::JsonPrintOptions options;
  options.add_whitespace = true;
  options.always_print_primitive_fields = false;
  options.always_print_enums_as_ints = false;
  options.preserve_proto_field_names = false;
  std::string text;
  // A printer error leaves whatever text was produced; it is returned as is.
  static_cast<void>(google::protobuf::util::MessageToJsonString(message, &text, options));
  return text;
}

}  // namespace tarnwick::utility
