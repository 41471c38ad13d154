// C functions for transactions and result sets.
#include <memory>
#include <string>

#include "ctarnwick.h"
#include "ctarnwick/common.h"
#include "tarnwick/connection.h"
#include "tarnwick/entity.h"
#include "tarnwick/result_set.h"
#include "tarnwick/transaction.h"

using tarnwick::connection::Connection;
using tarnwick::ctarnwick::Call;
using tarnwick::ctarnwick::Delete;
using tarnwick::ctarnwick::Fill;
using tarnwick::ctarnwick::GetPlain;
using tarnwick::ctarnwick::Guard;
using tarnwick::ctarnwick::Lend;
using tarnwick::entity::Entity;
using tarnwick::transaction::ResultSet;
using tarnwick::transaction::Transaction;

extern "C" {

// ---- Creating, executing and deleting --------------------------------------

int tarnwick_connection_connection_create_transaction(tarnwick_connection_connection* connection,
                                                      tarnwick_transaction_transaction* out) {
  return Guard(
      "int tarnwick_connection_connection_create_transaction( tarnwick_connection_connection "
      "*connection, tarnwick_transaction_transaction *out)",
      [&](const Call& call) {
        const Connection* object = call.Unwrap<Connection>(connection, "connection");
        call.Require(out, "out");
        Fill(out, object->CreateTransaction().release(), true);
        return 0;
      });
}

int tarnwick_transaction_delete_transaction(tarnwick_transaction_transaction* transaction) {
  // Destroying a transaction cancels a running execution and waits for it.
  return Delete<Transaction>(
      "int tarnwick_transaction_delete_transaction(tarnwick_transaction_transaction *transaction)",
      transaction, "transaction");
}

int tarnwick_transaction_transaction_execute(tarnwick_transaction_transaction* transaction) {
  return Guard(
      "int tarnwick_transaction_transaction_execute(tarnwick_transaction_transaction "
      "*transaction)",
      [&](const Call& call) {
        Transaction* object = call.Unwrap<Transaction>(transaction, "transaction");
        const int refusal = object->ExecuteAsynchronously();
        if (refusal > 0) {
          return refusal;
        }
        return static_cast<int>(object->WaitForIt().GetCode());
      });
}

// ---- Adding sub-requests ---------------------------------------------------

int tarnwick_transaction_transaction_retrieve_by_id(tarnwick_transaction_transaction* transaction,
                                                    const char* id) {
  return Guard(
      "int tarnwick_transaction_transaction_retrieve_by_id( tarnwick_transaction_transaction "
      "*transaction, const char *id)",
      [&](const Call& call) {
        Transaction* object = call.Unwrap<Transaction>(transaction, "transaction");
        call.Require(id, "id");
        return static_cast<int>(object->RetrieveById(std::string(id)));
      });
}

int tarnwick_transaction_transaction_retrieve_by_ids(tarnwick_transaction_transaction* transaction,
                                                     const char* ids[], int length) {
  return Guard(
      "int tarnwick_transaction_transaction_retrieve_by_ids( tarnwick_transaction_transaction "
      "*transaction, const char *ids[], int length)",
      [&](const Call& call) {
        Transaction* object = call.Unwrap<Transaction>(transaction, "transaction");
        const int count = call.RequireStrings(length, ids, "ids");
        return static_cast<int>(object->RetrieveById(ids, ids + count));
      });
}

int tarnwick_transaction_transaction_retrieve_and_download_file_by_id(
    tarnwick_transaction_transaction* transaction, const char* id, const char* path) {
  return Guard(
      "int tarnwick_transaction_transaction_retrieve_and_download_file_by_id( "
      "tarnwick_transaction_transaction *transaction, const char *id, const char *path)",
      [&](const Call& call) {
        Transaction* object = call.Unwrap<Transaction>(transaction, "transaction");
        call.Require(id, "id");
        call.Require(path, "path");
        return static_cast<int>(
            object->RetrieveAndDownloadFileById(std::string(id), std::string(path)));
      });
}

int tarnwick_transaction_transaction_query(tarnwick_transaction_transaction* transaction,
                                           const char* query) {
  return Guard(
      "int tarnwick_transaction_transaction_query( tarnwick_transaction_transaction "
      "*transaction, const char *query)",
      [&](const Call& call) {
        Transaction* object = call.Unwrap<Transaction>(transaction, "transaction");
        call.Require(query, "query");
        return static_cast<int>(object->Query(std::string(query)));
      });
}

int tarnwick_transaction_transaction_insert_entity(tarnwick_transaction_transaction* transaction,
                                                   tarnwick_entity_entity* entity) {
  return Guard(
      "int tarnwick_transaction_transaction_insert_entity( tarnwick_transaction_transaction "
      "*transaction, tarnwick_entity_entity *entity)",
      [&](const Call& call) {
        Transaction* object = call.Unwrap<Transaction>(transaction, "transaction");
        Entity* source = call.Unwrap<Entity>(entity, "entity");
        return static_cast<int>(object->InsertEntity(source));
      });
}

int tarnwick_transaction_transaction_update_entity(tarnwick_transaction_transaction* transaction,
                                                   tarnwick_entity_entity* entity) {
  return Guard(
      "int tarnwick_transaction_transaction_update_entity( tarnwick_transaction_transaction "
      "*transaction, tarnwick_entity_entity *entity)",
      [&](const Call& call) {
        Transaction* object = call.Unwrap<Transaction>(transaction, "transaction");
        Entity* source = call.Unwrap<Entity>(entity, "entity");
        return static_cast<int>(object->UpdateEntity(source));
      });
}

int tarnwick_transaction_transaction_delete_by_id(tarnwick_transaction_transaction* transaction,
                                                  const char* id) {
  return Guard(
      "int tarnwick_transaction_transaction_delete_by_id( tarnwick_transaction_transaction "
      "*transaction, const char *id)",
      [&](const Call& call) {
        Transaction* object = call.Unwrap<Transaction>(transaction, "transaction");
        call.Require(id, "id");
        return static_cast<int>(object->DeleteById(std::string(id)));
      });
}

// ---- Results ---------------------------------------------------------------

int tarnwick_transaction_transaction_get_result_set(tarnwick_transaction_transaction* transaction,
                                                    tarnwick_transaction_result_set* out) {
  return Lend<Transaction>(
      "int tarnwick_transaction_transaction_get_result_set( tarnwick_transaction_transaction "
      "*transaction, tarnwick_transaction_result_set *out)",
      transaction, "transaction", out, [](const Transaction& t) { return &t.GetResultSet(); });
}

int tarnwick_transaction_transaction_release_result_set(
    tarnwick_transaction_transaction* transaction, tarnwick_transaction_result_set* out) {
  return Guard(
      "int tarnwick_transaction_transaction_release_result_set( "
      "tarnwick_transaction_transaction *transaction, tarnwick_transaction_result_set *out)",
      [&](const Call& call) {
        Transaction* object = call.Unwrap<Transaction>(transaction, "transaction");
        call.Require(out, "out");
        ResultSet* released = object->ReleaseResultSet().release();
        Fill(out, released, true);
        return 0;
      });
}

int tarnwick_transaction_transaction_get_count_result(tarnwick_transaction_transaction* transaction,
                                                      long* out) {
  return GetPlain<Transaction>(
      "int tarnwick_transaction_transaction_get_count_result( tarnwick_transaction_transaction "
      "*transaction, long *out)",
      transaction, "transaction", out, [](const Transaction& t) { return t.GetCountResult(); });
}

// ---- Result sets -----------------------------------------------------------

int tarnwick_transaction_result_set_size(tarnwick_transaction_result_set* result_set, int* out) {
  return GetPlain<ResultSet>(
      "int tarnwick_transaction_result_set_size(tarnwick_transaction_result_set *result_set, int "
      "*out)",
      result_set, "result_set", out, [](const ResultSet& r) { return static_cast<int>(r.size()); });
}

int tarnwick_transaction_result_set_at(tarnwick_transaction_result_set* result_set,
                                       tarnwick_entity_entity* entity, int index) {
  return Guard(
      "int tarnwick_transaction_result_set_at(tarnwick_transaction_result_set *result_set, "
      "tarnwick_entity_entity *entity, int index)",
      [&](const Call& call) {
        const ResultSet* object = call.Unwrap<ResultSet>(result_set, "result_set");
        call.Require(entity, "entity");
        Fill(entity, object->mutable_at(index), false);
        return 0;
      });
}

int tarnwick_transaction_result_set_release_at(tarnwick_transaction_result_set* result_set,
                                               tarnwick_entity_entity* entity, int index) {
  return Guard(
      "int tarnwick_transaction_result_set_release_at(tarnwick_transaction_result_set "
      "*result_set, tarnwick_entity_entity *entity, int index)",
      [&](const Call& call) {
        ResultSet* object = call.Unwrap<ResultSet>(result_set, "result_set");
        call.Require(entity, "entity");
        Fill(entity, object->release_at(index), true);
        return 0;
      });
}

int tarnwick_transaction_delete_result_set(tarnwick_transaction_result_set* result_set) {
  return Delete<ResultSet>(
      "int tarnwick_transaction_delete_result_set(tarnwick_transaction_result_set *result_set)",
      result_set, "result_set");
}

}  // extern "C"
