// The memory an answer may cost: the estimate from its bytes (never
// crashing on hostile bytes, never calling an answer that parses malformed)
// and the refusal of answers over the budget, for transactions and ACL
// retrievals, against a server that answers with chosen bytes.

#include "tarnwick/transaction/answer_budget.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "support/amplified_answer.h"
#include "support/hostile_server.h"
#include "support/log_capture.h"
#include "tarnwick/acl_transaction.h"
#include "tarnwick/connection.h"
#include "tarnwick/connection_configuration.h"
#include "tarnwick/entity.h"
#include "tarnwick/exceptions.h"
#include "tarnwick/transaction.h"
#include "voskel/entity/v1/main.pb.h"

namespace tarnwick::transaction {
namespace {

using tarnwick::testing::EmptyEntityResponses;

namespace v1 = voskel::entity::v1;
using tarnwick::testing::HostileServer;
using tarnwick::testing::LogCapture;
using ::testing::AllOf;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

// Passes the string's own size along with its data, because a serialized answer may hold zero
// bytes and must not be cut at the first one.
AnswerModel::Estimate Measure(const std::string& bytes) {
  return AnswerModel::MultiTransaction().Measure(
      reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

// A find result of `count` entity responses, each as given.
std::string FindAnswer(int count, const std::string& name = "") {
  // The find result is created even for a count of 0, so FindAnswer(0) is the same chain of
  // messages without any entity response and serves as the baseline when the cost of the responses
  // alone is wanted.
  v1::MultiTransactionResponse response;
  auto* result = response.add_responses()->mutable_retrieve_response()->mutable_find_result();
  for (int i = 0; i < count; ++i) {
    auto* entity_response = result->add_result_set();
    // Without a name the entity field stays unset and the response serializes to two bytes, its
    // key and a length of zero. That is the cheapest way on the wire to make the client build an
    // object.
    if (!name.empty()) {
      entity_response->mutable_entity()->set_id(std::to_string(i));
      entity_response->mutable_entity()->set_name(name);
    }
  }
  return response.SerializeAsString();
}

// A realistic answer: entities with properties, values, parents, messages.
std::string RichAnswer() {
  v1::MultiTransactionResponse response;
  for (int i = 0; i < 3; ++i) {
    auto* entity_response =
        response.add_responses()->mutable_retrieve_response()->mutable_entity_response();
    auto* entity = entity_response->mutable_entity();
    entity->set_id(std::to_string(i));
    // A string this long does not fit the in-object buffer of common std::string implementations,
    // so the answer also holds text that needs memory of its own.
    entity->set_name("a record with a name longer than fifteen bytes");
    entity->add_parents()->set_id("7");
    for (int p = 0; p < 4; ++p) {
      auto* property = entity->add_properties();
      property->set_id(std::to_string(p));
      property->mutable_value()->mutable_scalar_value()->set_double_value(1.5 * p);
    }
    entity_response->add_warnings()->set_description("careful");
  }
  response.add_transaction_infos()->set_description("done");
  return response.SerializeAsString();
}

// `well_formed` is the verdict expected of the estimate, not of the parser. `name` becomes part of
// the test's name, so it has to be unique and made of letters, digits or underscores.
struct BytesCase {
  const char* name;
  std::string bytes;
  bool well_formed;
};

// Takes ints because values such as 0x80 would be a narrowing error in a braced list where char is
// signed. Appending them one by one also keeps zero bytes, which would end a string built from a
// plain literal.
std::string Bytes(std::initializer_list<int> values) {
  std::string bytes;
  for (int value : values) {
    bytes.push_back(static_cast<char>(value));
  }
  return bytes;
}

class AnswerEstimateTest : public ::testing::TestWithParam<BytesCase> {};

// Every case is also checked against the parser: bytes that parse are
// never called malformed.
TEST_P(AnswerEstimateTest, ReadsOnlyWithinTheBytesAndAgreesWithTheParser) {
  const BytesCase& c = GetParam();
  // A copy of exactly the bytes' size, so that a read past them is seen by
  // the address sanitizer.
  const std::vector<std::uint8_t> exact(c.bytes.begin(), c.bytes.end());
  // An empty input is passed as a null pointer with size 0, so the estimate must cope with that
  // pair without reading through the pointer.
  const AnswerModel::Estimate estimate =
      AnswerModel::MultiTransaction().Measure(exact.empty() ? nullptr : exact.data(), exact.size());
  EXPECT_EQ(estimate.well_formed, c.well_formed);
  v1::MultiTransactionResponse parsed;
  // The check goes one way only: bytes the parser accepts must be well formed to the estimate,
  // while bytes the parser refuses demand nothing here. The opposite error would turn away a good
  // answer.
  if (parsed.ParseFromString(c.bytes)) {
    EXPECT_TRUE(estimate.well_formed) << "the parser accepts these bytes";
  }
  // The outermost message is counted even for empty or malformed bytes, so the count never falls
  // to 0.
  EXPECT_GE(estimate.messages, 1u);
}

// `depth` groups of an unknown field, each inside the one before.
std::string Nested(int depth) {
  // All the start marks come first and then as many end marks, so every group is closed and depth
  // alone decides the verdict. Nested(2) is 0x53 0x53 0x54 0x54; Nested(300) is balanced too, yet
  // expected to be malformed because it goes past the parser's recursion limit, 100 by default.
  return std::string(static_cast<std::size_t>(depth), '\x53') +
         std::string(static_cast<std::size_t>(depth), '\x54');
}

// The malformed cases each break one rule of the wire format. LengthPastTheEnd announces five
// bytes and brings one; VarintOfElevenBytes is one byte longer than a varint may be;
// GroupCutByTheSubMessageEnd has its end mark in the buffer, but just outside the one-byte
// sub-message, so limits must be those of the enclosing message and not of the buffer. Unknown
// fields, and a known field with another wire type, stay well formed because the parser skips them
// as well.
INSTANTIATE_TEST_SUITE_P(
    CraftedBytes, AnswerEstimateTest,
    ::testing::Values(
        BytesCase{"Empty", "", true}, BytesCase{"EmptySubResponse", Bytes({0x0a, 0x00}), true},
        BytesCase{"Rich", RichAnswer(), true}, BytesCase{"TruncatedKey", Bytes({0x80}), false},
        BytesCase{"TruncatedLength", Bytes({0x0a, 0x80}), false},
        BytesCase{"VarintOfElevenBytes",
                  Bytes({0x28, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x01}),
                  false},
        BytesCase{"LengthPastTheEnd", Bytes({0x0a, 0x05, 0x00}), false},
        BytesCase{"HugeLength", Bytes({0x0a, 0xff, 0xff, 0xff, 0xff, 0x0f}), false},
        BytesCase{"NestedLengthPastTheOuterEnd", Bytes({0x0a, 0x02, 0x1a, 0x05, 0x00, 0x00, 0x00}),
                  false},
        BytesCase{"FieldNumberZero", Bytes({0x02, 0x00}), false},
        BytesCase{"WireTypeSix", Bytes({0x0e}), false},
        BytesCase{"TruncatedFixed64", Bytes({0x29, 0x01, 0x02}), false},
        BytesCase{"TruncatedFixed32", Bytes({0x2d, 0x01}), false},
        BytesCase{"UnknownVarintAndFixedFields",
                  Bytes({0x28, 0x05, 0x31, 1, 2, 3, 4, 5, 6, 7, 8, 0x3d, 1, 2, 3, 4}), true},
        BytesCase{"UnknownLengthDelimited", Bytes({0x52, 0x03, 'a', 'b', 'c'}), true},
        BytesCase{"MessageFieldAsVarint", Bytes({0x08, 0x01}), true},
        BytesCase{"Group", Bytes({0x53, 0x08, 0x01, 0x54}), true},
        BytesCase{"NestedGroups", Bytes({0x53, 0x5b, 0x08, 0x01, 0x5c, 0x54}), true},
        BytesCase{"GroupNeverEnded", Bytes({0x53, 0x08, 0x01}), false},
        BytesCase{"EndGroupWithoutStart", Bytes({0x54}), false},
        BytesCase{"EndGroupOfAnotherField", Bytes({0x53, 0x5c}), false},
        BytesCase{"GroupInsideASubResponse", Bytes({0x0a, 0x02, 0x53, 0x54}), true},
        BytesCase{"GroupCutByTheSubMessageEnd", Bytes({0x0a, 0x01, 0x53, 0x54}), false},
        BytesCase{"DeepWithinTheLimit", Nested(50), true},
        BytesCase{"DeeperThanTheParserGoes", Nested(300), false}),
    [](const ::testing::TestParamInfo<BytesCase>& info) { return std::string(info.param.name); });

// Cutting the answer at each length, the empty and the full one included, ends it inside keys,
// lengths and values alike. The verdict is compared only where the parser accepts the bytes; for
// the others the test is that Measure returns without a bad read.
TEST(AnswerEstimate, EveryPrefixAndEveryChangedByteOfARealAnswerIsSafe) {
  const std::string whole = RichAnswer();
  for (std::size_t length = 0; length <= whole.size(); ++length) {
    const std::vector<std::uint8_t> prefix(whole.begin(), whole.begin() + length);
    const auto estimate =
        AnswerModel::MultiTransaction().Measure(prefix.empty() ? nullptr : prefix.data(), length);
    v1::MultiTransactionResponse parsed;
    if (parsed.ParseFromArray(prefix.data(), static_cast<int>(length))) {
      EXPECT_TRUE(estimate.well_formed) << "prefix of " << length;
    }
  }
  for (std::size_t at = 0; at < whole.size(); ++at) {
    // These values hit the format's edges: 0x80 and 0xff carry the bit that makes a varint run on
    // into the next byte, 0x7f is the largest one-byte varint, and 0x0b and 0x0c read as keys open
    // and close a group.
    for (int value : {0x00, 0x7f, 0x80, 0xff, 0x0b, 0x0c}) {
      // A fresh copy for each value keeps the damage to a single byte; changes would otherwise
      // pile up from one round to the next.
      std::vector<std::uint8_t> changed(whole.begin(), whole.end());
      changed[at] = static_cast<std::uint8_t>(value);
      const auto estimate = AnswerModel::MultiTransaction().Measure(changed.data(), changed.size());
      v1::MultiTransactionResponse parsed;
      if (parsed.ParseFromArray(changed.data(), static_cast<int>(changed.size()))) {
        EXPECT_TRUE(estimate.well_formed) << "byte " << at << " as " << value;
      }
    }
  }
}

TEST(AnswerEstimate, CountsEveryMessageAndAnEntityForEachEntityResponse) {
  // Ties the support helper's bytes to what protobuf itself serializes. The test of the default
  // budget sends the helper's bytes, so it relies on this equality.
  ASSERT_EQ(EmptyEntityResponses(1000), FindAnswer(1000));
  const AnswerModel::Estimate empty = Measure(FindAnswer(0));
  const AnswerModel::Estimate thousand = Measure(FindAnswer(1000));
  ASSERT_TRUE(thousand.well_formed);
  // The answer, its sub-response, the retrieve response, the find result
  // and the thousand entity responses.
  EXPECT_EQ(thousand.messages, 4u + 1000u);
  // Subtracting the empty find result leaves the cost of the thousand responses. Each must be
  // charged for an Entity as well as its EntityResponse, although none of them carries an entity
  // on the wire.
  EXPECT_GE(thousand.bytes - empty.bytes,
            1000 * (sizeof(entity::Entity) + sizeof(v1::EntityResponse)));

  // What parsing really takes stays below the estimate.
  const std::string rich = RichAnswer();
  // Parsing into an arena gives a measurable figure for the memory the messages take, which the
  // estimate must reach or exceed.
  google::protobuf::Arena arena;
  auto* parsed = google::protobuf::Arena::CreateMessage<v1::MultiTransactionResponse>(&arena);
  ASSERT_TRUE(parsed->ParseFromString(rich));
  EXPECT_GE(Measure(rich).bytes, arena.SpaceUsed());
}

// Against a server -----------------------------------------------------------

class AnswerBudgetTest : public ::testing::Test {
 protected:
  // A connection to the server whose answers may cost `max_answer_memory`.
  connection::Connection Connect(std::optional<std::uint64_t> max_answer_memory) {
    configuration::InsecureConnectionConfiguration configuration("127.0.0.1", server.port());
    configuration.SetTimeout(std::chrono::seconds(20));
    // With no value the setter is not called and the configuration's default stays in force.
    // Passing 0 would not mean "no limit": the setter throws on it.
    if (max_answer_memory) {
      configuration.SetMaxAnswerMemory(*max_answer_memory);
    }
    return connection::Connection(configuration);
  }

  // GoogleTest builds a new fixture for each test, so no answer set on this server carries over to
  // another test.
  HostileServer server;
};

// The text has to name both the configuration key and the setter, so that a user who meets the
// refusal can find the limit to raise. EXPECT rather than ASSERT lets the caller go on to check
// that no results were kept.
void ExpectRefusal(const TransactionStatus& status) {
  EXPECT_EQ(status.GetCode(), StatusCode::RESOURCE_EXHAUSTED) << status.GetDescription();
  EXPECT_THAT(status.GetDescription(), HasSubstr("\"max_answer_memory\""));
  EXPECT_THAT(status.GetDescription(), HasSubstr("SetMaxAnswerMemory"));
}

TEST_F(AnswerBudgetTest, EmptyEntityResponsesOverTheDefaultBudgetAreRefused) {
  // 4 MiB of two-byte entity responses: about 2 GiB once built.
  const std::string answer = EmptyEntityResponses(2 * 1024 * 1024);
  server.SetMultiTransactionAnswer(answer);
  connection::Connection connection = Connect(std::nullopt);
  auto find = connection.CreateTransaction();
  find->Query("FIND entity");
  // Has to exist before the transaction starts, since the error record is written while it runs.
  const LogCapture capture;
  ASSERT_EQ(find->ExecuteAsynchronously(), StatusCode::EXECUTING);
  ExpectRefusal(find->WaitForIt());
  EXPECT_EQ(find->GetResultSet().size(), 0u);
  // The log names the refusal and its setting, not the transport's code.
  const std::vector<std::string> errors = capture.Messages("tarnwick::transaction", 600);
  // Code 8 is RESOURCE_EXHAUSTED and code 13 is INTERNAL. The next check makes sure the refusal is
  // not also logged under the latter.
  EXPECT_THAT(errors, Contains(AllOf(HasSubstr("UnaryRpcHandler finished with an error (Code 8)"),
                                     HasSubstr("\"max_answer_memory\""))));
  EXPECT_THAT(errors, Not(Contains(HasSubstr("(Code 13)"))));
  // Execute reports the refusal by throwing, where ExecuteAsynchronously with WaitForIt returns it
  // as a status. The second transaction uses the same connection, so the budget applies again
  // after a first refusal.
  EXPECT_THROW(
      {
        auto again = connection.CreateTransaction();
        again->Query("FIND entity");
        again->Execute();
      },
      exceptions::Exception);
}

TEST_F(AnswerBudgetTest, TheBudgetIsTheConfiguredOneAndAnAnswerWithinItIsRead) {
  const std::string answer = FindAnswer(1000, "an entity of this answer");
  server.SetMultiTransactionAnswer(answer);
  // Measured on the very bytes the server sends, which lets the cases sit right at the limit: a
  // budget of cost - 1 refuses and a budget of exactly cost accepts, so the limit is inclusive.
  const std::uint64_t cost = Measure(answer).bytes;
  const struct {
    std::uint64_t budget;
    bool refused;
  } cases[] = {{cost - 1, true}, {cost, false}, {cost * 2, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.budget);
    connection::Connection connection = Connect(c.budget);
    auto find = connection.CreateTransaction();
    find->Query("FIND entity");
    ASSERT_EQ(find->ExecuteAsynchronously(), StatusCode::EXECUTING);
    const TransactionStatus status = find->WaitForIt();
    if (c.refused) {
      ExpectRefusal(status);
      // The text must quote the configured budget itself, which shows that the value set on this
      // connection was used and not the default.
      EXPECT_THAT(status.GetDescription(), HasSubstr(std::to_string(c.budget) + " bytes"));
      EXPECT_EQ(find->GetResultSet().size(), 0u);
    } else {
      EXPECT_EQ(status.GetCode(), StatusCode::SUCCESS) << status.GetDescription();
      EXPECT_EQ(find->GetResultSet().size(), 1000u);
    }
  }
}

TEST_F(AnswerBudgetTest, AnAclAnswerOverTheBudgetIsRefused) {
  v1::MultiRetrieveEntityACLResponse answer;
  answer.add_acls()->set_id("42");
  // Empty rules add little to the wire but one message each to the parsed list. The 1 MiB budget
  // set below leaves about ten bytes for each of the 100000 rules, less than a message object
  // takes.
  for (int i = 0; i < 100000; ++i) {
    answer.mutable_acls(0)->add_rules();
  }
  server.SetAclRetrievalAnswer(answer.SerializeAsString());
  connection::Connection connection = Connect(std::uint64_t{1} << 20);
  auto retrieval = connection.CreateAclTransaction();
  // RetrieveAcl only adds to the request and answers GO_ON; the call to the server starts with
  // ExecuteAsynchronously.
  ASSERT_EQ(retrieval->RetrieveAcl("42"), StatusCode::GO_ON);
  ASSERT_EQ(retrieval->ExecuteAsynchronously(), StatusCode::EXECUTING);
  ExpectRefusal(retrieval->WaitForIt());
  EXPECT_TRUE(retrieval->GetAcls().empty());

  // Within the default budget the same list is read.
  connection::Connection generous = Connect(std::nullopt);
  auto again = generous.CreateAclTransaction();
  ASSERT_EQ(again->RetrieveAcl("42"), StatusCode::GO_ON);
  ASSERT_EQ(again->ExecuteAsynchronously(), StatusCode::EXECUTING);
  EXPECT_EQ(again->WaitForIt().GetCode(), StatusCode::SUCCESS);
  ASSERT_EQ(again->GetAcls().size(), 1u);
}

TEST(MaxAnswerMemory, DefaultsToOneGibibyteAndRefusesZero) {
  // Nothing connects here, so the port number does not matter.
  configuration::InsecureConnectionConfiguration configuration("127.0.0.1", 1);
  EXPECT_EQ(configuration.GetMaxAnswerMemory(), std::uint64_t{1} << 30);
  // The refused zero must leave the earlier value in place, 1073741824 bytes. A budget as small as
  // 5 is accepted: only zero is shown to be refused.
  EXPECT_THROW(configuration.SetMaxAnswerMemory(0), exceptions::ConnectionConfigurationError);
  EXPECT_EQ(configuration.GetMaxAnswerMemory(), std::uint64_t{1} << 30);
  configuration.SetMaxAnswerMemory(5);
  EXPECT_EQ(configuration.GetMaxAnswerMemory(), 5u);
}

}  // namespace
}  // namespace tarnwick::transaction
