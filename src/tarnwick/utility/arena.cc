#include "tarnwick/arena.h"

#include "tarnwick/configuration_manager.h"

namespace tarnwick::utility {

// The arena is the first member of the configuration manager, which is
// created on first use: namespace-scope objects of other translation units
// may use the arena during static initialisation whatever the order of
// initialisation, and the library's load-time configuration creates it
// while the library is loaded even if nothing asks for it then. Destruction
// at exit follows the reverse order of creation, so every static object that
// allocated on the arena after it was created is gone before the arena.
google::protobuf::Arena* get_arena() {
  return &tarnwick::configuration::ConfigurationManager::GetInstance().arena;
}

void reset_arena() { get_arena()->Reset(); }

}  // namespace tarnwick::utility
