#ifndef TARNWICK_TESTSERVER_ENTITY_SCENARIO_H_
#define TARNWICK_TESTSERVER_ENTITY_SCENARIO_H_

#include <chrono>

namespace tarnwick::testserver {

// Fault scenarios of EntityTransactionService.MultiTransaction. A chosen
// gRPC code and message is configured like for every method, through
// ServerOptions::faults under kMultiTransactionMethod.
struct EntityScenario {
  // The call is never answered; it ends when the client cancels it (or the
  // server stops).
  bool never_answer = false;
  // Every answer ends with one extra TransactionResponse with no case set.
  bool add_response_without_case = false;
  // Every message attached to an entity carries kUnknownMessageCode instead
  // of its own code, and every entity gets one more info with that code.
  bool unknown_message_codes = false;
  // Each answer is sent only after this time (or earlier, when the client
  // cancels).
  std::chrono::milliseconds delay{0};
};

// A message code that no client knows (the wire schema ends at 59).
inline constexpr int kUnknownMessageCode = 1000;

}  // namespace tarnwick::testserver

#endif  // TARNWICK_TESTSERVER_ENTITY_SCENARIO_H_
