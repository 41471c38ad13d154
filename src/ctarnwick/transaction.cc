// C functions for transactions and result sets.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "ctarnwick.h"
#include "ctarnwick/common.h"
#include "tarnwick/connection.h"
#include "tarnwick/entity.h"
#include "tarnwick/exceptions.h"
#include "tarnwick/result_set.h"
#include "tarnwick/result_table.h"
#include "tarnwick/transaction.h"
#include "tarnwick/transaction_status.h"
#include "tarnwick/value.h"

using tarnwick::connection::Connection;
using tarnwick::ctarnwick::Call;
using tarnwick::ctarnwick::Delete;
using tarnwick::ctarnwick::Fill;
using tarnwick::ctarnwick::GetPlain;
using tarnwick::ctarnwick::Guard;
using tarnwick::ctarnwick::Lend;
using tarnwick::ctarnwick::SetString;
using tarnwick::entity::Entity;
using tarnwick::entity::Value;
using tarnwick::transaction::ResultSet;
using tarnwick::transaction::ResultTable;
using tarnwick::transaction::ResultTableRow;
using tarnwick::transaction::Transaction;

namespace {

// The row at `index`; std::out_of_range outside the table.
const ResultTableRow& RowAt(const ResultTable& table, int index) {
  // The iterator gets the table's address, so the table must outlive the returned row. Both
  // callers read a cell from the row within the same expression and keep no reference to it.
  return *ResultTable::RowIterator(&table, index);
}

// Stores an owned copy of `cell` in `out`.
int HandOutValue(tarnwick_entity_value* out, Value cell) {
  // The cell arrives by value and is moved to the heap, so the handle does not depend on the table
  // it came from. The cast makes Fill see an AbstractValue pointer; a pointer to the derived Value
  // is a different type and need not hold the same address. The final true marks the handle as
  // owner.
  Fill(out, static_cast<tarnwick::entity::AbstractValue*>(new Value(std::move(cell))), true);
  return 0;
}

}  // namespace

namespace {

// The code of a finished execution; a failure's description (with the
// server's or gRPC's message) becomes the thread's last error text.
int Outcome(const tarnwick::transaction::TransactionStatus& status) {
  // Only codes above 0 count as failures. Zero and negative codes are returned without a call to
  // NoteError. The functions that run a transaction or wait for it pass its final status through
  // here, so they report failures alike.
  const int code = static_cast<int>(status.GetCode());
  if (code > 0) {
    tarnwick::ctarnwick::NoteError(status.GetDescription());
  }
  return code;
}

}  // namespace

extern "C" {

// ---- Creating, executing and deleting --------------------------------------

int tarnwick_connection_connection_create_transaction(tarnwick_connection_connection* connection,
                                                      tarnwick_transaction_transaction* out) {
  return Guard(
      "int tarnwick_connection_connection_create_transaction( tarnwick_connection_connection "
      "*connection, tarnwick_transaction_transaction *out)",
      [&](const Call& call) {
        // Both arguments are checked before the transaction is created, so a null out cannot leave
        // a new transaction without an owner. The release() gives up the smart pointer's
        // ownership, and the true passed to Fill hands it to the handle, to be ended with
        // tarnwick_transaction_delete_transaction.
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

// Starts the execution and blocks until it has ended, joining what
// tarnwick_transaction_transaction_execute_asynchronously and
// tarnwick_transaction_transaction_wait_for_it do separately. The returned code can therefore stem
// from either step: a refused start or the finished execution.
int tarnwick_transaction_transaction_execute(tarnwick_transaction_transaction* transaction) {
  return Guard(
      "int tarnwick_transaction_transaction_execute(tarnwick_transaction_transaction "
      "*transaction)",
      [&](const Call& call) {
        Transaction* object = call.Unwrap<Transaction>(transaction, "transaction");
        const int refusal = object->ExecuteAsynchronously();
        // A positive code means the start was refused. Returning here keeps WaitForIt for
        // executions that were accepted. The refusal code is passed on as it is, without going
        // through Outcome.
        if (refusal > 0) {
          return refusal;
        }
        return Outcome(object->WaitForIt());
      });
}

// Calls the library's blocking Execute instead of starting and waiting in two steps. Since Execute
// signals failure by throwing, the catch block turns the exception back into a return code.
// Exceptions of other types are not caught here and travel on to Guard.
int tarnwick_transaction_transaction_execute_here(tarnwick_transaction_transaction* transaction) {
  return Guard(
      "int tarnwick_transaction_transaction_execute_here( tarnwick_transaction_transaction "
      "*transaction)",
      [&](const Call& call) {
        Transaction* object = call.Unwrap<Transaction>(transaction, "transaction");
        try {
          return Outcome(object->Execute());
        } catch (const tarnwick::exceptions::Exception& error) {
          // Execute reports a failed execution, as well as a refused start,
          // by throwing; either is a code here, as for execute.
          const int code = static_cast<int>(error.GetCode());
          // Tells the two causes apart. If the exception carries the same code as the
          // transaction's status, say 21 and 21, the execution itself failed and the status
          // supplies the error text. If they differ, say 21 against a status of 0, the start was
          // refused and the status does not describe this error, so the text comes from the
          // exception. The code returned is 21 both times.
          if (code == static_cast<int>(object->GetStatus().GetCode())) {
            return Outcome(object->GetStatus());
          }
          tarnwick::ctarnwick::NoteError(error.what());
          return code;
        }
      });
}

// ---- Asynchronous execution, status and cancellation ---------------------

int tarnwick_transaction_transaction_execute_asynchronously(
    tarnwick_transaction_transaction* transaction) {
  // The returned code concerns the start alone. How the execution ends has to be fetched later,
  // with one of the two wait functions or by reading the status.
  return Guard(
      "int tarnwick_transaction_transaction_execute_asynchronously( "
      "tarnwick_transaction_transaction *transaction)",
      [&](const Call& call) {
        Transaction* object = call.Unwrap<Transaction>(transaction, "transaction");
        return static_cast<int>(object->ExecuteAsynchronously());
      });
}

// Blocks without a time limit and returns the transaction's final code as its own result. Use
// tarnwick_transaction_transaction_wait_for_it_for where the caller must get control back after a
// while.
int tarnwick_transaction_transaction_wait_for_it(tarnwick_transaction_transaction* transaction) {
  return Guard(
      "int tarnwick_transaction_transaction_wait_for_it( tarnwick_transaction_transaction "
      "*transaction)",
      [&](const Call& call) {
        const Transaction* object = call.Unwrap<Transaction>(transaction, "transaction");
        return Outcome(object->WaitForIt());
      });
}

// Keeps two results apart: the return value tells whether the call worked, *out how the
// transaction stands. A failed execution thus still returns 0, with the failure's code in *out and
// its description noted as the last error text.
int tarnwick_transaction_transaction_wait_for_it_for(tarnwick_transaction_transaction* transaction,
                                                     int64_t timeout_ms, int* out) {
  return Guard(
      "int tarnwick_transaction_transaction_wait_for_it_for( tarnwick_transaction_transaction "
      "*transaction, int64_t timeout_ms, int *out)",
      [&](const Call& call) {
        const Transaction* object = call.Unwrap<Transaction>(transaction, "transaction");
        call.Require(out, "out");
        if (timeout_ms < 0) {
          call.Reject("timeout_ms", "is negative");
        }
        // Running out of time is a normal answer, not an error. If the transaction is still
        // running after a timeout_ms of 500, *out is EXECUTING and the function returns 0, so the
        // caller can simply call again.
        if (!tarnwick::ctarnwick::PollUntilEnded(*object, timeout_ms)) {
          *out = static_cast<int>(tarnwick::StatusCode::EXECUTING);
          return 0;
        }
        // Reached only after polling has reported the end, so WaitForIt serves to fetch the final
        // status. The code is held in a local first; if this line throws, *out has not been
        // written.
        const int code = Outcome(object->WaitForIt());
        *out = code;
        return 0;
      });
}

// Puts the transaction's code in *out and leaves the return value for the call itself. Unlike the
// wait functions it does not go through Outcome, so reading a failed status does not note an error
// text.
int tarnwick_transaction_transaction_get_status(tarnwick_transaction_transaction* transaction,
                                                int* out) {
  return GetPlain<Transaction>(
      "int tarnwick_transaction_transaction_get_status( tarnwick_transaction_transaction "
      "*transaction, int *out)",
      transaction, "transaction", out,
      [](const Transaction& t) { return static_cast<int>(t.GetStatus().GetCode()); });
}

// Gives the description of the status as it stands at the moment of the call, for successes as
// well as failures. While an execution is running, a later call may give another text.
int tarnwick_transaction_get_status_description(tarnwick_transaction_transaction* transaction,
                                                char** out) {
  return Guard(
      "int tarnwick_transaction_get_status_description( tarnwick_transaction_transaction "
      "*transaction, char **out)",
      [&](const Call& call) {
        const Transaction* object = call.Unwrap<Transaction>(transaction, "transaction");
        call.Require(out, "out");
        SetString(out, object->GetStatus().GetDescription());
        return 0;
      });
}

// A return of 0 means the request to cancel was made, not how the transaction ended. Read that
// from the status or from a wait function.
int tarnwick_transaction_transaction_cancel(tarnwick_transaction_transaction* transaction) {
  return Guard(
      "int tarnwick_transaction_transaction_cancel( tarnwick_transaction_transaction "
      "*transaction)",
      [&](const Call& call) {
        call.Unwrap<Transaction>(transaction, "transaction")->Cancel();
        return 0;
      });
}

// ---- Adding sub-requests ---------------------------------------------------

int tarnwick_transaction_transaction_retrieve_by_id(tarnwick_transaction_transaction* transaction,
                                                    const char* id) {
  // As in the other functions that add a sub-request, the return value is the library's code for
  // the adding, handed on unchanged and without an error text being noted here. The null check has
  // to come before the std::string is built, because constructing one from a null pointer is
  // undefined.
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
        // The checked count, not the raw length, sets the end of the range. The two pointers act
        // as iterators: a count of 3 covers ids[0] to ids[2], and a count of 0 gives an empty
        // range.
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
        // All three arguments are checked before the library is called, so a missing path cannot
        // leave a half-specified download in the transaction.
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
        // The query text is handed over as it is; nothing here parses it. What the library thinks
        // of it shows in the returned code.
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
        // The library receives a pointer to the very entity behind the program's handle, neither a
        // copy nor a transfer of ownership. The handle goes on referring to that entity
        // afterwards.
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
        // As for an insertion, the entity is passed by pointer and stays with its handle.
        // Unwrapping both handles first means that a bad entity handle leaves the transaction
        // without a new sub-request.
        Entity* source = call.Unwrap<Entity>(entity, "entity");
        return static_cast<int>(object->UpdateEntity(source));
      });
}

// Adds a deletion to the transaction's sub-requests, identified by id alone, so no entity handle
// is needed. It has nothing to do with freeing the transaction object, which is the task of
// tarnwick_transaction_delete_transaction.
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
  // Lends the address of the result set inside the transaction. The handle is good only while the
  // transaction lives; a program that needs the results for longer takes them with
  // tarnwick_transaction_transaction_release_result_set.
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
        // The check of out precedes the release on purpose: once the transaction has given up its
        // result set, a rejected call would leave it without an owner.
        Transaction* object = call.Unwrap<Transaction>(transaction, "transaction");
        call.Require(out, "out");
        ResultSet* released = object->ReleaseResultSet().release();
        // With true the handle becomes the owner, so the set can outlive the transaction. The
        // program ends it with tarnwick_transaction_delete_result_set.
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

int tarnwick_transaction_transaction_get_result_table(tarnwick_transaction_transaction* transaction,
                                                      tarnwick_transaction_result_table* out) {
  // The table is lent in the same way as the result set and must not be used after the transaction
  // is deleted. Values read from it are copies and are not bound by this.
  return Lend<Transaction>(
      "int tarnwick_transaction_transaction_get_result_table( "
      "tarnwick_transaction_transaction *transaction, tarnwick_transaction_result_table *out)",
      transaction, "transaction", out, [](const Transaction& t) { return &t.GetResultTable(); });
}

// ---- Result sets -----------------------------------------------------------

int tarnwick_transaction_result_set_size(tarnwick_transaction_result_set* result_set, int* out) {
  // The library's size is narrowed to int to fit the C signature, the same type in which the
  // functions below take an index.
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
        // The handle points at the entity inside the result set and, with false, does not own it.
        // Changes made through it are changes to the set's own entity, and it must not be used
        // once the set is gone.
        Fill(entity, object->mutable_at(index), false);
        return 0;
      });
}

// The owning counterpart of tarnwick_transaction_result_set_at: the set gives the entity up and
// the handle takes it over, so the entity can be kept after the set is deleted. Checking the
// entity handle first keeps a rejected call from taking anything out of the set.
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

// Meant for sets obtained with tarnwick_transaction_transaction_release_result_set. A set that was
// merely lent belongs to its transaction and goes away with it.
int tarnwick_transaction_delete_result_set(tarnwick_transaction_result_set* result_set) {
  return Delete<ResultSet>(
      "int tarnwick_transaction_delete_result_set(tarnwick_transaction_result_set *result_set)",
      result_set, "result_set");
}

// ---- Result tables ---------------------------------------------------------

int tarnwick_transaction_result_table_get_rows_size(tarnwick_transaction_result_table* result_table,
                                                    int* out) {
  return GetPlain<ResultTable>(
      "int tarnwick_transaction_result_table_get_rows_size( tarnwick_transaction_result_table "
      "*result_table, int *out)",
      result_table, "result_table", out, [](const ResultTable& t) { return t.size(); });
}

int tarnwick_transaction_result_table_get_columns_size(
    tarnwick_transaction_result_table* result_table, int* out) {
  // Counts the entries of the header, not the cells of a row, so the answer does not depend on the
  // table having rows.
  return GetPlain<ResultTable>(
      "int tarnwick_transaction_result_table_get_columns_size( tarnwick_transaction_result_table "
      "*result_table, int *out)",
      result_table, "result_table", out, [](const ResultTable& t) { return t.GetHeader().size(); });
}

int tarnwick_transaction_result_table_get_column_name(
    tarnwick_transaction_result_table* result_table, char** out, int index) {
  return Guard(
      "int tarnwick_transaction_result_table_get_column_name( tarnwick_transaction_result_table "
      "*result_table, char **out, int index)",
      [&](const Call& call) {
        const ResultTable* table = call.Unwrap<ResultTable>(result_table, "result_table");
        call.Require(out, "out");
        // The iterator is a temporary that lives until the end of this statement, long enough for
        // SetString to read the name. The index goes to the library unchecked by this function.
        SetString(out, (*ResultTable::HeaderIterator(table, index)).GetName());
        return 0;
      });
}

int tarnwick_transaction_result_table_get_value(tarnwick_transaction_result_table* result_table,
                                                tarnwick_entity_value* out, int row, int column) {
  return Guard(
      "int tarnwick_transaction_result_table_get_value( tarnwick_transaction_result_table "
      "*result_table, tarnwick_entity_value *out, int row, int column)",
      [&](const Call& call) {
        const ResultTable* table = call.Unwrap<ResultTable>(result_table, "result_table");
        call.Require(out, "out");
        // Finds the row, then the cell, and passes it by value to HandOutValue. The program
        // therefore owns what it gets and can keep it after the table is gone, but has to free
        // each value it asks for.
        return HandOutValue(out, RowAt(*table, row).GetValueAt(column));
      });
}

// Differs from access by index only in how the cell is found within its row; the value handed out
// is an owned copy here too. The name must be non-null because a std::string is built from it.
int tarnwick_transaction_result_table_get_value_by_name(
    tarnwick_transaction_result_table* result_table, tarnwick_entity_value* out, int row,
    const char* column_name) {
  return Guard(
      "int tarnwick_transaction_result_table_get_value_by_name( "
      "tarnwick_transaction_result_table *result_table, tarnwick_entity_value *out, int row, "
      "const char *column_name)",
      [&](const Call& call) {
        const ResultTable* table = call.Unwrap<ResultTable>(result_table, "result_table");
        call.Require(out, "out");
        call.Require(column_name, "column_name");
        return HandOutValue(out, RowAt(*table, row).GetValue(std::string(column_name)));
      });
}

int tarnwick_transaction_delete_result_table(tarnwick_transaction_result_table* result_table) {
  return Delete<ResultTable>(
      "int tarnwick_transaction_delete_result_table(tarnwick_transaction_result_table "
      "*result_table)",
      result_table, "result_table");
}

}  // extern "C"
