/*
 * Keeps one shared Connection per name for the whole process and builds it on first request. A
 * lookup tries the connections map; on a miss the configuration manager supplies the settings, and
 * the new Connection is stored under its name. The default connection's name is cached beside the
 * map, and Reset empties both, so the next request asks the configuration manager again.
 */
#include "tarnwick/connection_manager.h"

#include <utility>

#include "tarnwick/configuration/configuration_values.h"
#include "tarnwick/configuration_manager.h"
#include "tarnwick/exceptions.h"

namespace tarnwick::connection {

using tarnwick::configuration::ConfigurationManager;
using tarnwick::configuration::ConnectionConfiguration;
using tarnwick::exceptions::ConfigurationError;
using tarnwick::exceptions::ConnectionConfigurationError;

ConnectionManager& ConnectionManager::GetInstance() {
  // Created on first use (at the latest while the library is loaded, before
  // the configuration manager), destroyed at process exit.
  static ConnectionManager instance;
  return instance;
}

void ConnectionManager::Reset() {
  auto& instance = GetInstance();
  // Drops only the map's shares: a connection whose shared_ptr a caller has copied lives on, but
  // references into the map become invalid.
  instance.connections.clear();
  instance.default_connection_name.clear();
}

bool ConnectionManager::mHasConnection(const std::string& name) const {
  return connections.find(name) != connections.end();
}

const std::shared_ptr<Connection>& ConnectionManager::mCreateConnection(
    const std::string& name) const {
  std::unique_ptr<ConnectionConfiguration> configuration =
      ConfigurationManager::GetConnectionConfiguration(name);
  auto connection = std::make_shared<Connection>(*configuration);
  // A throw above leaves no entry behind, so a later request tries again.
  return connections.emplace(name, std::move(connection)).first->second;
}

const std::shared_ptr<Connection>& ConnectionManager::mGetConnection(
    const std::string& name) const {
  auto cached = connections.find(name);
  if (cached != connections.end()) {
    return cached->second;
  }
  try {
    return mCreateConnection(name);
  } catch (const configuration::MalformedConfigurationError& error) {
    // This type derives from ConfigurationError, so its handler has to come first or the
    // distinction would be lost.
    throw configuration::MalformedConnectionError("Error with the connection named '" + name +
                                                  "': " + error.what());
  } catch (const ConfigurationError& error) {
    throw ConnectionConfigurationError("Error with the connection named '" + name +
                                       "': " + error.what());
  }
}

const std::shared_ptr<Connection>& ConnectionManager::mGetDefaultConnection() const {
  auto cached = connections.find(default_connection_name);
  if (!default_connection_name.empty() && cached != connections.end()) {
    return cached->second;
  }
  // Also reached when an earlier call set the name but creation threw: the name then has no map
  // entry and is asked for again.
  default_connection_name = ConfigurationManager::GetDefaultConnectionName();
  cached = connections.find(default_connection_name);
  if (cached != connections.end()) {
    return cached->second;
  }
  return mCreateConnection(default_connection_name);
}

}  // namespace tarnwick::connection
