// Uses the installed library the way an outside program does: status texts,
// a wire message on the library's arena (through the installed generated
// headers) and a log record through the default console sink.
#include <iostream>

#include "tarnwick/arena.h"
#include "tarnwick/logging.h"
#include "tarnwick/status_code.h"
#include "voskel/entity/v1/main.pb.h"

int main() {
  auto* entity = google::protobuf::Arena::CreateMessage<voskel::entity::v1::Entity>(
      tarnwick::utility::get_arena());
  entity->set_name("consumer");
  std::cout << "description of 0: " << tarnwick::get_status_description(0) << "\n";
  std::cout << "entity name: " << entity->name() << "\n";
  tarnwick::logging::tarnwick_log_error("consumer", "logged from outside");
  return 0;
}
