/*
 * Checks a wrapper that owns one parsed Boost.JSON value behind an untyped pointer, and the loader
 * that fills such a wrapper from a file. The wrapper tests compare the held address as well as the
 * content, since the address shows whether a copy, a move or nothing took place. The loader tests
 * write text into a fixture's directory, load it back and compare the result or the error raised.
 * Their sizes are built around 4096-byte chunks, so that tokens, document ends and errors fall on
 * or beyond a chunk border.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <ios>
#include <string>
#include <utility>

#include "support/temp_dir.h"
#include "tarnwick/json_value.h"
#include "tarnwick/utility/load_json_file.h"

namespace {

using tarnwick::utility::JsonValue;

// The wrapper hands out an untyped pointer, so the cast relies on the value having been stored as
// a boost::json::value. The wrapper must not be empty, because the null pointer would be
// dereferenced here. The reference is valid only while the wrapper keeps that value.
const boost::json::value& Json(const JsonValue& value) {
  return *static_cast<const boost::json::value*>(value.GetJsonValue());
}

// The wrapper takes over the heap value and frees it, so nothing else may delete it. Malformed
// text throws from parse before a wrapper exists.
JsonValue Make(const char* text) {
  return JsonValue(new boost::json::value(boost::json::parse(text)));
}

TEST(JsonValueTest, NullAndDefaultAreEmptyAndResetIsHarmless) {
  JsonValue from_null(nullptr);
  JsonValue by_default;
  // Going through pointers makes Reset act on the two objects themselves rather than on copies.
  for (JsonValue* value : {&from_null, &by_default}) {
    EXPECT_TRUE(value->IsEmpty());
    EXPECT_EQ(value->GetJsonValue(), nullptr);
    value->Reset();
    EXPECT_TRUE(value->IsEmpty());
  }
}

TEST(JsonValueTest, TakesOwnershipAndResetDropsTheValue) {
  JsonValue value = Make(R"({"a": [1, 2, 3]})");
  ASSERT_FALSE(value.IsEmpty());
  EXPECT_EQ(Json(value).at("a").at(2).as_int64(), 3);
  value.Reset();
  EXPECT_TRUE(value.IsEmpty());
  EXPECT_EQ(value.GetJsonValue(), nullptr);
}

// The copies own separate values: destroying either first leaves the other
// intact (ASan reports any dangling access or double free).
TEST(JsonValueTest, CopyConstructionMakesIndependentDeepCopy) {
  for (bool destroy_source_first : {true, false}) {
    auto* source = new JsonValue(Make(R"({"name": "x", "list": [true]})"));
    // Both objects are on the heap so that the loop can pick which one is destroyed first.
    auto* copy = new JsonValue(*source);
    EXPECT_NE(copy->GetJsonValue(), source->GetJsonValue());
    EXPECT_EQ(Json(*copy), Json(*source));
    if (destroy_source_first) {
      delete source;
      EXPECT_EQ(Json(*copy).at("name").as_string(), "x");
      delete copy;
    } else {
      delete copy;
      EXPECT_EQ(Json(*source).at("list").at(0).as_bool(), true);
      delete source;
    }
  }
}

TEST(JsonValueTest, CopyOfEmptyIsEmpty) {
  JsonValue empty;
  JsonValue copy(empty);
  EXPECT_TRUE(copy.IsEmpty());
}

TEST(JsonValueTest, MoveConstructionTakesOverAndEmptiesSource) {
  JsonValue source = Make("[1]");
  // The address is noted before the move; finding the same one afterwards shows that the value
  // changed hands without being copied.
  const void* held = source.GetJsonValue();
  JsonValue moved(std::move(source));
  EXPECT_EQ(moved.GetJsonValue(), held);
  EXPECT_TRUE(source.IsEmpty());  // NOLINT(bugprone-use-after-move): the contract
}

TEST(JsonValueTest, CopyAssignmentReplacesWithDeepCopy) {
  JsonValue target = Make(R"("old")");
  JsonValue source = Make(R"("new")");
  target = source;
  EXPECT_NE(target.GetJsonValue(), source.GetJsonValue());
  EXPECT_EQ(Json(target).as_string(), "new");
  // Dropping the source first means the next read succeeds only if the target has a value of its
  // own.
  source.Reset();
  EXPECT_EQ(Json(target).as_string(), "new");
}

// Copying from an empty wrapper leaves the target as it was, address included, whereas moving from
// an empty one clears the target. Callers that want to clear by copy assignment have to call
// Reset.
TEST(JsonValueTest, CopyAssignmentFromEmptyKeepsTargetValue) {
  JsonValue target = Make("42");
  const void* held = target.GetJsonValue();
  JsonValue empty;
  target = empty;
  EXPECT_EQ(target.GetJsonValue(), held);
  EXPECT_EQ(Json(target).as_int64(), 42);
}

TEST(JsonValueTest, MoveAssignmentTakesOverAndEmptiesSource) {
  JsonValue target = Make("1");
  JsonValue source = Make("2");
  const void* held = source.GetJsonValue();
  target = std::move(source);
  EXPECT_EQ(target.GetJsonValue(), held);
  EXPECT_TRUE(source.IsEmpty());  // NOLINT(bugprone-use-after-move): the contract
}

TEST(JsonValueTest, MoveAssignmentFromEmptyEmptiesTarget) {
  JsonValue target = Make("1");
  JsonValue empty;
  target = std::move(empty);
  EXPECT_TRUE(target.IsEmpty());
}

// The alias refers to the same object, so both assignments have one value as source and target.
// Freeing the old value before copying, or emptying the source after a move, would lose it; the
// unchanged address rules out a reallocation too.
TEST(JsonValueTest, SelfAssignmentKeepsValue) {
  JsonValue value = Make(R"({"k": 1})");
  const void* held = value.GetJsonValue();
  JsonValue& alias = value;
  value = alias;
  EXPECT_EQ(value.GetJsonValue(), held);
  value = std::move(alias);
  EXPECT_EQ(value.GetJsonValue(), held);
  EXPECT_EQ(Json(value).at("k").as_int64(), 1);
}

class LoadJsonFileTest : public ::testing::Test {
 protected:
  // Each call in a test overwrites the same config.json, so a path returned earlier then leads to
  // the newer content.
  std::filesystem::path Write(const std::string& content) {
    auto path = dir_ / "config.json";
    tarnwick::testing::WriteFile(path, content);
    return path;
  }
  tarnwick::testing::TempDir dir_;
};

TEST_F(LoadJsonFileTest, ParsesDocumentLargerThanOneChunk) {
  // Several 4096-byte chunks, with strings straddling the chunk borders.
  boost::json::object document;
  boost::json::array items;
  for (int i = 0; i < 1000; ++i) {
    items.emplace_back(boost::json::object{{"id", i}, {"name", "item-" + std::to_string(i)}});
  }
  document["items"] = std::move(items);
  document["end"] = "done";
  const std::string text = boost::json::serialize(document);
  // Guards the premise: the text must exceed 12288 bytes, or the load would not run into a fourth
  // chunk.
  ASSERT_GT(text.size(), 3 * 4096u);

  JsonValue loaded = tarnwick::utility::load_json_file(Write(text));
  ASSERT_FALSE(loaded.IsEmpty());
  EXPECT_EQ(Json(loaded), boost::json::value(document));
  // Reads the file written for the load above, so it has to come after it. This variant gives a
  // plain Boost.JSON value, which is compared without unwrapping.
  EXPECT_EQ(tarnwick::utility::_load_json_file(dir_ / "config.json"), boost::json::value(document));
}

TEST_F(LoadJsonFileTest, ParsesChunkEndingRightAfterAnObject) {
  // The first chunk ends with the '}' of an object inside an array.
  std::string text = "[{\"a\":\"" + std::string(4096 - 9, 'x') + "\"}";
  // The seven characters before the filler and the two after it make up the 9 taken off, so the
  // closing brace is byte 4096. The array is still open there, and the loader must go on to the
  // second element.
  ASSERT_EQ(text.size(), 4096u);
  text += R"(,{"b":2}])";
  auto loaded = tarnwick::utility::load_json_file(Write(text));
  EXPECT_EQ(Json(loaded).at(1).at("b").as_int64(), 2);
}

TEST_F(LoadJsonFileTest, ParsesDocumentOfExactlyOneChunk) {
  // Two characters on each side leave 4092 for the string. The document ends exactly with the
  // chunk, so no further bytes follow to complete it.
  std::string text = "[\"" + std::string(4096 - 4, 'x') + "\"]";
  ASSERT_EQ(text.size(), 4096u);
  EXPECT_EQ(Json(tarnwick::utility::load_json_file(Write(text))).at(0).as_string().size(), 4092u);
}

// The name becomes part of the test's name, so it must be unique and made of letters, digits or
// underscores.
struct ParseErrorCase {
  std::string name;
  std::string content;
  boost::json::error expected;
};

// GoogleTest finds this by argument type and prints the short name instead of the raw content,
// which may be thousands of bytes or invalid UTF-8.
void PrintTo(const ParseErrorCase& c, std::ostream* out) { *out << c.name; }

class ParseErrorTest : public LoadJsonFileTest,
                       public ::testing::WithParamInterface<ParseErrorCase> {};

TEST_P(ParseErrorTest, RaisesTheJsonLibraryError) {
  auto path = Write(GetParam().content);
  try {
    tarnwick::utility::load_json_file(path);
    // FAIL returns from the test, so a load that succeeds is reported here and never reaches the
    // handler.
    FAIL() << "no error raised";
  } catch (const boost::system::system_error& error) {
    // Comparing whole error codes checks the category as well as the number.
    EXPECT_EQ(error.code(), boost::system::error_code(GetParam().expected)) << error.what();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Errors, ParseErrorTest,
    ::testing::Values(ParseErrorCase{"Empty", "", boost::json::error::incomplete},
                      ParseErrorCase{"OnlyWhitespace", " \n\t ", boost::json::error::incomplete},
                      ParseErrorCase{"Truncated", R"({"a": [1, 2)", boost::json::error::incomplete},
                      ParseErrorCase{"Syntax", R"({"a" 1})", boost::json::error::syntax},
                      ParseErrorCase{"Comment", "[1, // note\n 2]", boost::json::error::syntax},
                      ParseErrorCase{"TrailingComma", "[1, 2,]", boost::json::error::syntax},
                      ParseErrorCase{"InvalidUtf8", "\"\xff\"", boost::json::error::syntax},
                      ParseErrorCase{"DeeperThan32", std::string(33, '[') + std::string(33, ']'),
                                     boost::json::error::too_deep},
                      ParseErrorCase{"TextAfterDocument", R"({"a": 1} {"b": 2})",
                                     boost::json::error::extra_data},
                      // The error is found in the third chunk.
                      ParseErrorCase{"SyntaxInLaterChunk", "[" + std::string(9000, ' ') + "}",
                                     boost::json::error::syntax}),
    [](const auto& info) { return info.param.name; });

// The text names the file and the line and column of the error (1-based,
// columns in bytes), not the parser's own source.
TEST_F(LoadJsonFileTest, SyntaxErrorNamesTheFileLineAndColumn) {
  struct Case {
    std::string content;
    std::string place;
  };
  for (const Case& c : {Case{R"({"a" 1})", ": line 1, column 6: "},
                        Case{"{\n  \"a\": 1,\n  \"b\" 2\n}", ": line 3, column 7: "},
                        Case{"{\"name\": ", ": line 1, column 10: "},
                        Case{"[\n" + std::string(9000, ' ') + "}", ": line 2, column 9001: "}}) {
    const auto path = Write(c.content);
    try {
      tarnwick::utility::load_json_file(path);
      // Unlike FAIL, this does not return, so the remaining cases still run.
      ADD_FAILURE() << "no error raised for " << c.content;
    } catch (const boost::system::system_error& error) {
      const std::string text = error.what();
      // Searching backwards from position 0 can match only at the start, so the message must begin
      // with the path and the place.
      EXPECT_EQ(text.rfind(path.string() + c.place, 0), 0u) << text;
      EXPECT_EQ(text.find(".hpp"), std::string::npos) << text;
    }
  }
}

// The deepest nesting that loads; the DeeperThan32 case has one level more and is refused.
TEST_F(LoadJsonFileTest, NestingOf32IsAccepted) {
  auto path = Write(std::string(32, '[') + std::string(32, ']'));
  EXPECT_FALSE(tarnwick::utility::load_json_file(path).IsEmpty());
}

// A file that cannot be opened gives the same error code as an empty one, so the code alone does
// not tell a caller which of the two happened.
TEST_F(LoadJsonFileTest, UnopenableFileRaisesIncompleteInput) {
  try {
    tarnwick::utility::load_json_file(dir_ / "does-not-exist.json");
    FAIL() << "no error raised";
  } catch (const boost::system::system_error& error) {
    EXPECT_EQ(error.code(), boost::system::error_code(boost::json::error::incomplete));
  }
}

// This exception type is not derived from boost::system::system_error, so a handler for parse
// errors alone does not catch it.
TEST_F(LoadJsonFileTest, ReadErrorRaisesStreamFailure) {
  // Reading a directory fails in the stream itself (EISDIR), not in the
  // parser.
  EXPECT_THROW(tarnwick::utility::load_json_file(dir_.path()), std::ios_base::failure);
}

}  // namespace
