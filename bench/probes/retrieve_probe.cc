// One warm retrieve by id (of a record it inserts first) against tarnwick-testserver on
// 127.0.0.1:PORT: a first retrieve warms the connection, the second is the measured one, from
// building the transaction to reading its status and first entity. Under mutex_count_shim.so it
// prints the pthread_mutex_lock calls made from library code on every thread during the measured
// retrieve; under callgrind, --toggle-collect=tarnwick_probe_measured limits the profile to it.
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "tarnwick/connection.h"
#include "tarnwick/connection_configuration.h"
#include "tarnwick/entity.h"
#include "tarnwick/transaction.h"

namespace {

std::string Insert(tarnwick::connection::Connection& connection) {
  tarnwick::entity::Entity record;
  record.SetRole(tarnwick::entity::Role::RECORD);
  record.SetName("probe");
  auto transaction = connection.CreateTransaction();
  transaction->InsertEntity(&record);
  transaction->Execute();
  return transaction->GetResultSet().at(0).GetId();
}

// The transaction is left in `held`: its release is not part of the path.
std::string Retrieve(tarnwick::connection::Connection& connection, const std::string& id,
                     std::unique_ptr<tarnwick::transaction::Transaction>& held) {
  held = connection.CreateTransaction();
  held->RetrieveById(id);
  held->Execute();
  const int code = static_cast<int>(held->GetStatus().GetCode());
  const std::string first = held->GetResultSet().at(0).GetId();
  return std::to_string(code) + " " + first;
}

}  // namespace

extern "C" __attribute__((noinline)) std::string tarnwick_probe_measured(
    tarnwick::connection::Connection& connection, const std::string& id,
    std::unique_ptr<tarnwick::transaction::Transaction>& held) {
  return Retrieve(connection, id, held);
}

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: retrieve_probe PORT\n");
    return 2;
  }
  tarnwick::configuration::InsecureConnectionConfiguration configuration("127.0.0.1",
                                                                         std::atoi(argv[1]));
  tarnwick::connection::Connection connection(configuration);
  const std::string id = Insert(connection);
  std::unique_ptr<tarnwick::transaction::Transaction> held;
  std::printf("warm-up: %s\n", Retrieve(connection, id, held).c_str());
  held.reset();
  auto begin = reinterpret_cast<void (*)()>(dlsym(RTLD_DEFAULT, "tarnwick_probe_begin"));
  auto end = reinterpret_cast<void (*)(long*, long*)>(dlsym(RTLD_DEFAULT, "tarnwick_probe_end"));
  if (begin != nullptr) {
    begin();
  }
  const std::string result = tarnwick_probe_measured(connection, id, held);
  if (end != nullptr) {
    long library = 0;
    long all = 0;
    end(&library, &all);
    std::printf("measured: %s; pthread_mutex_lock from libtarnwick: %ld, from anywhere: %ld\n",
                result.c_str(), library, all);
  } else {
    std::printf("measured: %s\n", result.c_str());
  }
  return 0;
}
