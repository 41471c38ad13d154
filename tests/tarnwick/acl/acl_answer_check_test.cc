// An answer to a retrieval of access-control lists that does not hold
// exactly the lists asked for (another entity's, none, several, reordered)
// ends the retrieval in INTERNAL (13) with a text saying what did not
// match, and hands out no list. Against a real server on loopback that
// sends the answer given.

#include "tarnwick/acl/acl_answer_check.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "support/hostile_server.h"
#include "tarnwick/acl_transaction.h"
#include "tarnwick/connection.h"
#include "tarnwick/connection_configuration.h"
#include "tarnwick/status_code.h"
#include "voskel/entity/v1/main.pb.h"

namespace tarnwick::acl {
namespace {

namespace v1 = voskel::entity::v1;
using testing::HostileServer;

// Each case pairs the ids asked for with the ids the server puts in its answer, and a single
// parameterised test takes it along the whole path: the answer is stored in the server, a
// connection is opened, the retrieval runs, and its status and lists are checked. The `mismatch`
// text selects which half of the checks applies. Order matters in both id vectors, since lists are
// matched by position.
struct AclAnswerCase {
  const char* name;
  std::vector<std::string> asked;
  std::vector<std::string> answered;
  // Empty: the answer matches.
  std::string mismatch;
};

class AclAnswerCheckTest : public ::testing::TestWithParam<AclAnswerCase> {};

TEST_P(AclAnswerCheckTest, HandsOutOnlyTheListsAskedFor) {
  const AclAnswerCase& c = GetParam();
  // Declared before the connection, so it is destroyed after it and outlives the call.
  HostileServer server;
  v1::MultiRetrieveEntityACLResponse answer;
  // Only the ids are filled in. With nothing in `answered` the response holds no list and
  // serialises to zero bytes.
  for (const std::string& id : c.answered) {
    answer.add_acls()->set_id(id);
  }
  server.SetAclRetrievalAnswer(answer.SerializeAsString());
  const connection::Connection connection(
      configuration::InsecureConnectionConfiguration("127.0.0.1", server.port()));
  auto retrieval = connection.CreateAclTransaction();
  retrieval->SetTimeout(std::chrono::seconds(20));
  ASSERT_EQ(retrieval->RetrieveAcls(c.asked.begin(), c.asked.end()), StatusCode::GO_ON);
  ASSERT_EQ(retrieval->ExecuteAsynchronously(), StatusCode::EXECUTING);
  const transaction::TransactionStatus status = retrieval->WaitForIt();
  if (c.mismatch.empty()) {
    ASSERT_EQ(status.GetCode(), StatusCode::SUCCESS) << status.GetDescription();
    // Asserted before the loop, which indexes the lists by positions of `asked` and would read
    // past the end of a shorter result.
    ASSERT_EQ(retrieval->GetAcls().size(), c.asked.size());
    for (std::size_t i = 0; i < c.asked.size(); ++i) {
      EXPECT_EQ(retrieval->GetAcls()[i].GetEntityId(), c.asked[i]);
    }
    return;
  }
  EXPECT_EQ(status.GetCode(), StatusCode::INTERNAL) << status.GetDescription();
  // The full stop is added here, so case "None" ends in "request: 0 lists for 1 id."
  EXPECT_EQ(status.GetDescription(),
            get_status_description(StatusCode::INTERNAL) +
                " Original error: The server's answer does not match the access-control list "
                "request: " +
                c.mismatch + ".");
  // Lists that did match are withheld too: in "SameTwice" the first one is right.
  EXPECT_TRUE(retrieval->GetAcls().empty());
}

// Positions in the texts count from 1, and only the first wrong one is reported, as "Reordered"
// shows. Names become part of the gtest test names, so they must be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(
    Answers, AclAnswerCheckTest,
    ::testing::Values(AclAnswerCase{"Matching", {"42"}, {"42"}, ""},
                      AclAnswerCase{"MatchingSeveral", {"42", "7"}, {"42", "7"}, ""},
                      AclAnswerCase{"AnotherId",
                                    {"42"},
                                    {"7"},
                                    "list 1 is for entity \"7\", but entity \"42\" was asked for"},
                      AclAnswerCase{"None", {"42"}, {}, "0 lists for 1 id"},
                      AclAnswerCase{"Several", {"42"}, {"42", "7", "8"}, "3 lists for 1 id"},
                      AclAnswerCase{"Fewer", {"42", "7"}, {"42"}, "1 list for 2 ids"},
                      AclAnswerCase{"Reordered",
                                    {"42", "7"},
                                    {"7", "42"},
                                    "list 1 is for entity \"7\", but entity \"42\" was asked for"},
                      AclAnswerCase{"SameTwice",
                                    {"42", "7"},
                                    {"42", "42"},
                                    "list 2 is for entity \"42\", but entity \"7\" was asked for"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tarnwick::acl
