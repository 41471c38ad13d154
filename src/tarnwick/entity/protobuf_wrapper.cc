/*
 * Converts protobuf messages to JSON text and back. Reading parses the text into a Boost.JSON
 * tree, expands short enumeration names there, and hands the serialized tree to protobuf's own
 * JSON parser, which fills the message. Text that either parser rejects ends in
 * std::invalid_argument.
 */
#include "tarnwick/protobuf_wrapper.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/util/json_util.h>

#include <boost/json.hpp>

#include <algorithm>
#include <stdexcept>

namespace tarnwick::utility {

namespace {

using google::protobuf::FieldDescriptor;

// Replaces, in `json` read as a message of type `descriptor`, every
// enumeration value given by its short name with its wire name. Anything
// else is left for the JSON parser to judge.
void ExpandShortEnumNames(boost::json::value& json,
                          const google::protobuf::Descriptor* descriptor) {
  if (!json.is_object()) {
    return;
  }
  for (auto& member : json.as_object()) {
    const std::string key(member.key());
    // A key may be the field's proto name or its camelCase form; an unknown key leaves `field`
    // null and its value untouched.
    const FieldDescriptor* field = descriptor->FindFieldByName(key);
    field = field != nullptr ? field : descriptor->FindFieldByCamelcaseName(key);
    const auto expand = [field](boost::json::value& element) {
      if (field->type() == FieldDescriptor::TYPE_MESSAGE) {
        return ExpandShortEnumNames(element, field->message_type());
      }
      if (field->type() != FieldDescriptor::TYPE_ENUM || !element.is_string()) {
        return;
      }
      const google::protobuf::EnumDescriptor* type = field->enum_type();
      const std::string name(element.as_string());
      // The prefix comes from the enumeration's first value: if that is COLOR_UNSPECIFIED, cutting
      // at UNSPECIFIED leaves COLOR_, and RED is looked up as COLOR_RED.
      const std::string unspecified = type->value(0)->name();
      const auto* wire =
          type->FindValueByName(unspecified.substr(0, unspecified.rfind("UNSPECIFIED")) + name);
      // A name that is already a wire name stays, even if adding the prefix would give another
      // one.
      if (type->FindValueByName(name) == nullptr && wire != nullptr) {
        element = wire->name();
      }
    };
    if (field != nullptr && member.value().is_array()) {
      std::for_each(member.value().as_array().begin(), member.value().as_array().end(), expand);
    } else if (field != nullptr) {
      expand(member.value());
    }
  }
}

}  // namespace

// Fields are printed under their camelCase names and enumerations under their full wire names,
// both of which message_from_json_text() accepts.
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

void message_from_json_text(const std::string& text, google::protobuf::Message* message) {
  boost::system::error_code error;
  boost::json::value json = boost::json::parse(text, error);
  if (error) {
    throw std::invalid_argument(error.message());
  }
  // Has to come before the protobuf parser, which knows only the wire names. Text that is not JSON
  // has thrown by now, with `message` still untouched.
  ExpandShortEnumNames(json, message->GetDescriptor());
  const auto parsed =
      google::protobuf::util::JsonStringToMessage(boost::json::serialize(json), message);
  if (!parsed.ok()) {
    throw std::invalid_argument(std::string(parsed.message()));
  }
}

}  // namespace tarnwick::utility
