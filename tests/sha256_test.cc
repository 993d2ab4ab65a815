// The SHA-256 of the merge's HISTORY and of the index: known digests, and
// bytes added in pieces giving the digest of the whole, and one sum
// restarted for each file.
#include <gtest/gtest.h>
#include <string>

#include "sha256.h"

TEST(Sha256, KnownDigests) {
  const struct { std::string bytes, hex; } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  oifits::Sha256 reused;
  reused.update("left over", 9); // dropped by the restart
  for (const auto &c : cases) {
    reused.restart();
    ASSERT_TRUE(reused.update(c.bytes.data(), c.bytes.size()));
    EXPECT_EQ(reused.hex(), c.hex) << c.bytes.size() << " bytes, restarted";
    oifits::Sha256 whole;
    ASSERT_TRUE(whole.update(c.bytes.data(), c.bytes.size()));
    EXPECT_EQ(whole.hex(), c.hex) << c.bytes.size() << " bytes";
    oifits::Sha256 pieces;
    for (std::size_t at = 0; at < c.bytes.size(); at += 4096)
      pieces.update(c.bytes.data() + at, std::min<std::size_t>(4096, c.bytes.size() - at));
    EXPECT_EQ(pieces.hex(), c.hex) << c.bytes.size() << " bytes in pieces";
  }
}

TEST(Sha256, EndsWithItsDigest) {
  oifits::Sha256 sum;
  sum.update("abc", 3);
  EXPECT_FALSE(sum.hex().empty());
  EXPECT_FALSE(sum.update("d", 1));
  EXPECT_EQ(sum.hex(), "");
  sum.restart();
  sum.update("abc", 3);
  EXPECT_EQ(sum.hex(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}
