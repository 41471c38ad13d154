#ifndef TARNWICK_CONNECTION_MANAGER_H_
#define TARNWICK_CONNECTION_MANAGER_H_

#include <map>
#include <memory>
#include <string>

#include "tarnwick/connection.h"
#include "tarnwick/export.h"

namespace tarnwick::connection {

// The process-wide registry of the connections named in the client
// configuration file. A connection is created from the configuration
// manager's entry on its first request and kept, so that every later request
// for the same name, by name or as the default, returns the same connection.
//
// The returned references point into the cache and stay valid until `Reset`
// (which the configuration manager's `Clear` and `Reset` call); callers that
// keep a connection beyond that copy the shared pointer.
//
// No lock is taken: the first request of a connection changes the cache, so
// requests must not run concurrently with each other, with `Reset` or with
// the configuration manager's `Clear`/`Reset`; the caller serialises them.
class TARNWICK_EXPORT ConnectionManager {
 public:
  ConnectionManager(const ConnectionManager&) = delete;
  ConnectionManager& operator=(const ConnectionManager&) = delete;

  static ConnectionManager& GetInstance();

  // The connection of the entry `name`. A ConfigurationError of the
  // configuration manager becomes a ConnectionConfigurationError "Error with
  // the connection named '<name>': <text>"; every other error passes
  // unchanged. Nothing is cached on failure.
  static const std::shared_ptr<Connection>& GetConnection(const std::string& name) {
    return GetInstance().mGetConnection(name);
  }

  // The connection of the default entry, shared with `GetConnection` of the
  // same name. Errors of the configuration manager pass unchanged.
  static const std::shared_ptr<Connection>& GetDefaultConnection() {
    return GetInstance().mGetDefaultConnection();
  }

  // Whether a connection of that name is cached; consults no configuration.
  static bool HasConnection(const std::string& name) { return GetInstance().mHasConnection(name); }

  // Drops every cached connection and forgets the default connection's name.
  static void Reset();

 private:
  ConnectionManager() = default;
  ~ConnectionManager() = default;

  const std::shared_ptr<Connection>& mGetConnection(const std::string& name) const;
  const std::shared_ptr<Connection>& mGetDefaultConnection() const;
  bool mHasConnection(const std::string& name) const;

  // Builds the connection of `name` from a fresh configuration and caches it.
  const std::shared_ptr<Connection>& mCreateConnection(const std::string& name) const;

  // The cache is state of the registry, not part of its value; the const
  // requests fill it.
  mutable std::map<std::string, std::shared_ptr<Connection>> connections;
  mutable std::string default_connection_name;
};

}  // namespace tarnwick::connection

#endif  // TARNWICK_CONNECTION_MANAGER_H_
