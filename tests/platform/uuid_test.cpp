/*
 * Checks that UUID texts parse in either case, print in upper case and survive a round trip, and
 * that random ids are well formed.
 */
#include "platform/util/uuid.h"

#include <gtest/gtest.h>

#include <unordered_set>

using tarnwick::UUID;

TEST(UUID, ParsesEitherCaseAndWritesUpperCase) {
  const auto lower = UUID::parse("e621e1f8-c36c-495a-93fc-0c247a3e6e5f");
  ASSERT_TRUE(lower);
  EXPECT_EQ(lower->uuidString(), "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
  EXPECT_EQ(UUID::parse("E621E1F8-C36C-495A-93FC-0C247A3E6E5F"), lower);
}

TEST(UUID, RefusesMalformedTexts) {
  // The last two have the right length of 36, so counting characters alone would let the leading
  // space and the misplaced hyphen through.
  const char* bad[] = {
      "",
      "E621E1F8C36C495A93FC0C247A3E6E5F",
      "E621E1F8-C36C-495A-93FC-0C247A3E6E5",
      "E621E1F8-C36C-495A-93FC-0C247A3E6E5FF",
      "E621E1F8-C36C-495A-93FC+0C247A3E6E5F",
      "G621E1F8-C36C-495A-93FC-0C247A3E6E5F",
      " E621E1F8-C36C-495A-93FC-0C247A3E6E5",
      "E621E1F-8C36C-495A-93FC-0C247A3E6E5F",
  };
  for (const char* text : bad) EXPECT_FALSE(UUID::parse(text)) << text;
}

TEST(UUID, RandomIdsAreVersionFourAndDistinct) {
  std::unordered_set<UUID> seen;
  for (int i = 0; i < 100; ++i) {
    const UUID id = UUID::random();
    const std::string text = id.uuidString();
    // Index 14 opens the third group and holds the version; index 19 opens the fourth, where the
    // variant bits 10 leave 8, 9, A or B.
    EXPECT_EQ(text[14], '4');
    EXPECT_NE(std::string("89AB").find(text[19]), std::string::npos);
    EXPECT_EQ(UUID::parse(text), id);
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 100u);
}
