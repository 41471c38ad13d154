/*
 * Gives a test a running server and a client connection in one object. The constructor starts the
 * server before reading its port for the connection, and transactions are then created from that
 * one shared connection. The insertion helper builds an entity, executes it in a transaction of
 * its own and reads the id from the result.
 */
#ifndef TARNWICK_TESTS_SUPPORT_ENTITY_SERVER_H_
#define TARNWICK_TESTS_SUPPORT_ENTITY_SERVER_H_

#include <memory>
#include <string>
#include <utility>

#include "tarnwick/connection.h"
#include "tarnwick/connection_configuration.h"
#include "tarnwick/entity.h"
#include "tarnwick/transaction.h"
#include "test_server.h"

namespace tarnwick::testing {

// A started in-process test server (plain text on loopback) and a
// connection to it.
class EntityServer {
 public:
  explicit EntityServer(testserver::TestServer::Options options = {})
      : server_(std::move(options)) {
    server_.Start();
    connection_ = std::make_shared<connection::Connection>(
        configuration::InsecureConnectionConfiguration("127.0.0.1", server_.port()));
  }

  testserver::TestServer& server() { return server_; }
  const std::shared_ptr<connection::Connection>& connection() const { return connection_; }
  std::unique_ptr<transaction::Transaction> NewTransaction() const {
    return connection_->CreateTransaction();
  }

  // Inserts a record named `name` (with parents `parent`, when not empty) and
  // returns its id.
  std::string InsertRecord(const std::string& name, const std::string& description = "",
                           const std::string& parent = "") {
    entity::Entity record;
    record.SetRole(entity::Role::RECORD);
    record.SetName(name);
    record.SetDescription(description);
    // The parent is referred to by name alone; no id is set on the entry.
    if (!parent.empty()) {
      entity::Parent parent_entry;
      parent_entry.SetName(parent);
      record.AppendParent(parent_entry);
    }
    auto insertion = NewTransaction();
    insertion->InsertEntity(&record);
    insertion->Execute();
    // The transaction inserted a single entity, so its result is the one at index 0.
    return insertion->GetResultSet().at(0).GetId();
  }

 private:
  // Declared before the connection, so that on destruction this object's hold on the connection is
  // released before the server goes away.
  testserver::TestServer server_;
  std::shared_ptr<connection::Connection> connection_;
};

}  // namespace tarnwick::testing

#endif  // TARNWICK_TESTS_SUPPORT_ENTITY_SERVER_H_
