// libFuzzer target: arbitrary bytes as the server's answer to
// MultiTransaction, through the library's whole evaluation of responses and
// then through the C getters over the resulting entities.
//
// The tests' hostile server, over a channel within the process (no
// network), answers every MultiTransaction call with the input bytes as the
// raw response message, so the client's own parsing, the download step (for
// entities that come with a download id), ProcessTerminated and the result
// set are the library's real code paths.
// The transaction is executed through tarnwick_transaction_transaction_execute
// and read back through the C interface; a select table through the C++
// interface. Nothing may crash or raise a sanitizer report; the execution
// may end with any status.

#include <grpcpp/grpcpp.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "ctarnwick.h"
#include "support/hostile_server.h"
#include "tarnwick/arena.h"
#include "tarnwick/logging.h"
#include "tarnwick/logging_configuration.h"
#include "tarnwick/result_table.h"
#include "tarnwick/transaction.h"
#include "voskel/entity/v1/main.grpc.pb.h"
#include "voskel/entity/v1/main.pb.h"

namespace {

namespace v1 = voskel::entity::v1;

// A small file in two chunks, as a well-behaved server streams it.
std::vector<std::string> DownloadMessages() {
  std::vector<std::string> messages;
  for (const char* data : {"first chunk ", "last chunk"}) {
    v1::FileDownloadResponse message;
    message.set_status(v1::TRANSMISSION_STATUS_GO_ON);
    message.mutable_chunk()->set_data(data);
    messages.push_back(message.SerializeAsString());
  }
  return messages;
}

struct Environment {
  Environment() {
    // Nothing of the library's own logging is needed here.
    tarnwick::logging::initialize_logging(
        tarnwick::logging::LoggingConfiguration(tarnwick::logging::TARNWICK_LOG_LEVEL_OFF));
    char pattern[] = "/tmp/tarnwick-fuzz-XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
      std::perror("mkdtemp");
      std::abort();
    }
    directory = pattern;
    download_path = directory + "/download";

    server.SetDownloadMessages(DownloadMessages());
    const auto channel = server.InProcessChannel();
    entity_stub = v1::EntityTransactionService::NewStub(channel);
    file_stub = v1::FileTransmissionService::NewStub(channel);
  }

  ~Environment() {
    std::remove(download_path.c_str());
    rmdir(directory.c_str());
  }

  tarnwick::testing::HostileServer server;
  std::shared_ptr<v1::EntityTransactionService::Stub> entity_stub;
  std::shared_ptr<v1::FileTransmissionService::Stub> file_stub;
  std::string directory;
  std::string download_path;
};

// Frees a string handed out by the C interface.
void Free(char** text) {
  free(*text);
  *text = nullptr;
}

void ReadDataType(tarnwick_entity_datatype* datatype) {
  bool flag = false;
  char* text = nullptr;
  tarnwick_entity_datatype_is_undefined(datatype, &flag);
  tarnwick_entity_datatype_is_atomic(datatype, &flag);
  tarnwick_entity_datatype_is_reference(datatype, &flag);
  tarnwick_entity_datatype_is_list_of_atomic(datatype, &flag);
  tarnwick_entity_datatype_is_list_of_reference(datatype, &flag);
  tarnwick_entity_datatype_get_datatype_name(datatype, &text);
  Free(&text);
}

void ReadValue(tarnwick_entity_value* value, int depth) {
  bool flag = false;
  char* text = nullptr;
  double real = 0;
  int64_t integer = 0;
  int size = 0;
  tarnwick_entity_value_is_null(value, &flag);
  tarnwick_entity_value_is_string(value, &flag);
  tarnwick_entity_value_is_double(value, &flag);
  tarnwick_entity_value_is_integer(value, &flag);
  tarnwick_entity_value_is_bool(value, &flag);
  tarnwick_entity_value_is_vector(value, &flag);
  tarnwick_entity_value_get_as_string(value, &text);
  Free(&text);
  tarnwick_entity_value_get_as_double(value, &real);
  tarnwick_entity_value_get_as_integer(value, &integer);
  tarnwick_entity_value_get_as_bool(value, &flag);
  if (depth > 0 && tarnwick_entity_value_get_as_vector_size(value, &size) == 0) {
    for (int i = 0; i <= size; ++i) {  // one past the end too
      tarnwick_entity_value element{nullptr, false};
      if (tarnwick_entity_value_get_as_vector_at(value, &element, i) == 0) {
        ReadValue(&element, depth - 1);
      }
      tarnwick_entity_delete_value(&element);
    }
  }
}

void ReadMessages(tarnwick_entity_entity* entity, int (*size_of)(tarnwick_entity_entity*, int*),
                  int (*get)(tarnwick_entity_entity*, tarnwick_entity_message*, int)) {
  int size = 0;
  size_of(entity, &size);
  for (int i = -1; i <= size; ++i) {  // both ends' neighbours too
    tarnwick_entity_message message{nullptr, false};
    if (get(entity, &message, i) == 0) {
      int code = 0;
      char* text = nullptr;
      tarnwick_entity_message_get_code(&message, &code);
      tarnwick_entity_message_get_description(&message, &text);
      Free(&text);
    }
  }
}

// The data type and the value of an entity or a property.
template <class Handle>
void ReadTypeAndValue(Handle* handle, int (*get_datatype)(Handle*, tarnwick_entity_datatype*),
                      int (*get_value)(Handle*, tarnwick_entity_value*)) {
  tarnwick_entity_datatype datatype{nullptr, false};
  if (get_datatype(handle, &datatype) == 0) {
    ReadDataType(&datatype);
  }
  tarnwick_entity_delete_datatype(&datatype);
  tarnwick_entity_value value{nullptr, false};
  if (get_value(handle, &value) == 0) {
    ReadValue(&value, 2);
  }
  tarnwick_entity_delete_value(&value);
}

void ReadEntity(tarnwick_entity_entity* entity) {
  char* text = nullptr;
  for (auto getter : {tarnwick_entity_entity_get_id, tarnwick_entity_entity_get_name,
                      tarnwick_entity_entity_get_description, tarnwick_entity_entity_get_unit,
                      tarnwick_entity_entity_get_version_id, tarnwick_entity_entity_get_role,
                      tarnwick_entity_entity_get_local_path}) {
    getter(entity, &text);
  }
  Free(&text);

  ReadTypeAndValue(entity, tarnwick_entity_entity_get_datatype, tarnwick_entity_entity_get_value);

  int parents = 0;
  tarnwick_entity_entity_get_parents_size(entity, &parents);
  for (int i = 0; i <= parents; ++i) {
    tarnwick_entity_parent parent{nullptr, false};
    if (tarnwick_entity_entity_get_parent(entity, &parent, i) == 0) {
      tarnwick_entity_parent_get_id(&parent, &text);
      tarnwick_entity_parent_get_name(&parent, &text);
      tarnwick_entity_parent_get_description(&parent, &text);
    }
  }
  int properties = 0;
  tarnwick_entity_entity_get_properties_size(entity, &properties);
  for (int i = 0; i <= properties; ++i) {
    tarnwick_entity_property property{nullptr, false};
    if (tarnwick_entity_entity_get_property(entity, &property, i) != 0) {
      continue;
    }
    for (auto getter : {tarnwick_entity_property_get_id, tarnwick_entity_property_get_name,
                        tarnwick_entity_property_get_description, tarnwick_entity_property_get_unit,
                        tarnwick_entity_property_get_importance}) {
      getter(&property, &text);
    }
    ReadTypeAndValue(&property, tarnwick_entity_property_get_datatype,
                     tarnwick_entity_property_get_value);
  }
  Free(&text);

  ReadMessages(entity, tarnwick_entity_entity_get_errors_size, tarnwick_entity_entity_get_error);
  ReadMessages(entity, tarnwick_entity_entity_get_warnings_size,
               tarnwick_entity_entity_get_warning);
  ReadMessages(entity, tarnwick_entity_entity_get_infos_size, tarnwick_entity_entity_get_info);
}

void ReadTable(const tarnwick::transaction::ResultTable& table) {
  std::vector<std::string> names;
  for (const auto& column : table.GetHeader()) {
    names.push_back(column.GetName());
  }
  names.emplace_back("no such column");
  for (const auto& row : table.GetRows()) {
    for (const std::string& name : names) {
      const tarnwick::entity::Value value = row.GetValue(name);
      static_cast<void>(value.IsNull());
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Environment environment;
  environment.server.SetMultiTransactionAnswer(
      std::string(reinterpret_cast<const char*>(data), size));
  {
    tarnwick::transaction::Transaction transaction(environment.entity_stub, environment.file_stub);
    // Entities "1" and "2" are asked for; "2" with its file.
    transaction.RetrieveById("1");
    transaction.RetrieveAndDownloadFileById("2", environment.download_path);
    tarnwick_transaction_transaction handle{&transaction, false};
    tarnwick_transaction_transaction_execute(&handle);

    tarnwick_transaction_result_set result_set{nullptr, false};
    tarnwick_transaction_transaction_get_result_set(&handle, &result_set);
    int entities = 0;
    tarnwick_transaction_result_set_size(&result_set, &entities);
    for (int i = 0; i <= entities; ++i) {
      tarnwick_entity_entity entity{nullptr, false};
      if (tarnwick_transaction_result_set_at(&result_set, &entity, i) == 0 &&
          entity.wrapped_object != nullptr) {
        ReadEntity(&entity);
      }
    }
    if (entities > 0) {
      tarnwick_entity_entity released{nullptr, false};
      tarnwick_transaction_result_set_release_at(&result_set, &released, 0);
      tarnwick_entity_delete_entity(&released);
    }
    long count = 0;
    tarnwick_transaction_transaction_get_count_result(&handle, &count);
    ReadTable(transaction.GetResultTable());
  }
  // Everything that viewed this input's messages is gone, and their storage
  // with them: memory stays flat over millions of runs. A reset of the
  // process-wide arena afterwards touches none of the library's objects.
  tarnwick::utility::reset_arena();
  return 0;
}
