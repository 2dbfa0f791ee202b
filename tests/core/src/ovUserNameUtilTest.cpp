// The user-name utility: parsing, composing, validating and domains.
#include <gtest/gtest.h>

#include <string>

#include "BagsTestSupport.h"
#include "nsString.h"
#include "ovCoreErrors.h"
#include "ovIUserNameUtil.h"

using namespace bagstest;

namespace {

// Checks the user-name utility through its contract. Parse or Set stores a name and a domain in an
// instance, and the other calls then validate, compose or match what is stored. The tables use a
// fresh instance for each row, so no row sees another's state. The expected lengths follow from a
// limit of 64 bytes on the whole id, with the "@" and any joining "." counted in.
nsCOMPtr<ovIUserNameUtil> NewUtil() { return Create<ovIUserNameUtil>(OV_USERNAMEUTIL_CONTRACTID); }

// Expects GetName to succeed in any state, since the Parse table also reads the name after a
// failed parse, where it may be empty.
std::string NameOf(ovIUserNameUtil* aUtil) {
  nsCString name;
  EXPECT_EQ(aUtil->GetName(name), NS_OK);
  return name.Storage();
}
std::string DomainOf(ovIUserNameUtil* aUtil) {
  nsCString domain;
  EXPECT_EQ(aUtil->GetDomain(domain), NS_OK);
  return domain.Storage();
}

bool IsUTF8Text(const std::string& aText) { return IsUTF8(nsCString(aText)); }

TEST(UserNameUtilTest, Parse) {
  // The name and domain columns are checked for failing rows too, because Parse keeps what it
  // split off before it fails: "a@b@c" leaves "a" and "b@c". An empty domain is accepted, with or
  // without the "@", but an empty name is not. Runs of spaces shrink to one, and those at the ends
  // of the name go.
  const struct {
    const char* identity;
    nsresult rv;
    const char* name;
    const char* domain;
  } cases[] = {
      {"alice@example.com", NS_OK, "alice", "example.com"},
      {"alice", NS_OK, "alice", ""},
      {"  Alice   van  Dyke  @example.com", NS_OK, "Alice van Dyke", "example.com"},
      // A line break ends the name like an "@" would; the rest then holds one.
      {"bob\n@x.org", NS_ERROR_FAILURE, "bob", "@x.org"},
      {"@example.com", NS_ERROR_FAILURE, "", ""},
      {"", NS_ERROR_FAILURE, "", ""},
      {"a@b@c", NS_ERROR_FAILURE, "a", "b@c"},
      {"j\xC3\xBCrgen@m\xC3\xBCnchen.de", NS_OK, "j\xC3\xBCrgen", "m\xC3\xBCnchen.de"},
      {"bob@", NS_OK, "bob", ""},
  };
  for (const auto& c : cases) {
    nsCOMPtr<ovIUserNameUtil> util = NewUtil();
    EXPECT_EQ(util->Parse(nsCString(c.identity)), c.rv) << c.identity;
    EXPECT_EQ(NameOf(util), c.name) << c.identity;
    EXPECT_EQ(DomainOf(util), c.domain) << c.identity;
  }
  // Bytes that cannot start a UTF-8 character are refused by the analyzer.
  nsCOMPtr<ovIUserNameUtil> util = NewUtil();
  // Any failure code will do here, as the error comes from the analyzer and its exact value is not
  // part of the check.
  EXPECT_TRUE(NS_FAILED(util->Parse(nsCString("a\x80@b"))));
}

TEST(UserNameUtilTest, SetAndForms) {
  nsCOMPtr<ovIUserNameUtil> util = NewUtil();
  ASSERT_EQ(util->Set(nsCString(" two  words "), nsCString(" dom.ain ")), NS_OK);
  EXPECT_EQ(NameOf(util), "two words");
  EXPECT_EQ(DomainOf(util), " dom.ain ") << "the domain is kept as given";
  ASSERT_EQ(util->Set(nsCString("solo"), EmptyCString()), NS_OK);
  nsCString id;
  ASSERT_EQ(util->GetFullId(id), NS_OK);
  EXPECT_EQ(id.Storage(), "solo");
  // Without a domain the full id is just the name, but the dotted form has nothing to join and
  // reports an error instead.
  EXPECT_EQ(util->GetDottedForm(EmptyCString(), id), NS_ERROR_NOT_AVAILABLE);
  ASSERT_EQ(util->Set(nsCString("bob"), nsCString("example.com")), NS_OK);
  ASSERT_EQ(util->GetFullId(id), NS_OK);
  EXPECT_EQ(id.Storage(), "bob@example.com");
  // An empty prefix adds no leading dot; "peer" below adds itself and one dot.
  ASSERT_EQ(util->GetDottedForm(EmptyCString(), id), NS_OK);
  EXPECT_EQ(id.Storage(), "bob.example.com");
  ASSERT_EQ(util->GetDottedForm(nsCString("peer"), id), NS_OK);
  EXPECT_EQ(id.Storage(), "peer.bob.example.com");
}

TEST(UserNameUtilTest, Validate) {
  const std::string domain10 = "abcdef.com";
  // With a domain the limit covers name, "@" and domain: 53 + 1 + 10 = 64 passes and 54 gives 65.
  // Without one there is no "@" to count, so 64 bytes of name pass. The split literal after \xA7
  // keeps the "b" from being read as another hex digit.
  const struct {
    std::string name;
    std::string domain;
    nsresult rv;
  } cases[] = {
      {std::string(53, 'n'), domain10, NS_OK},
      {std::string(54, 'n'), domain10, OV_ERROR_USER_NAME_TOO_LONG},
      {std::string(64, 'n'), "", NS_OK},
      {std::string(65, 'n'), "", OV_ERROR_USER_NAME_TOO_LONG},
      {"n", std::string(63, 'd'), OV_ERROR_USER_NAME_TOO_LONG},
      {"n", std::string(70, 'd'), OV_ERROR_USER_NAME_TOO_LONG},
      {"a/b", domain10, OV_ERROR_USER_NAME_INVALID_CHAR},
      {"a\xC2\xA7" "b", domain10, OV_ERROR_USER_NAME_INVALID_CHAR},
      // Forbidden characters are found before the length is looked at.
      {std::string(60, 'n') + "?", domain10, OV_ERROR_USER_NAME_INVALID_CHAR},
      {"J. Smith-Jones (work)_2", domain10, NS_OK},
      {"\xC3\xA9l\xC3\xA8ve", domain10, NS_OK},
  };
  for (const auto& c : cases) {
    nsCOMPtr<ovIUserNameUtil> util = NewUtil();
    // Set takes even bad names and returns NS_OK; judging them is left to Validate.
    ASSERT_EQ(util->Set(nsCString(c.name), nsCString(c.domain)), NS_OK);
    EXPECT_EQ(util->Validate(), c.rv) << c.name << "@" << c.domain;
  }
  // Each forbidden character alone.
  for (char c : std::string("`~!@#$%^&*+=|\\{}[]:,;\"'<>?/")) {
    nsCOMPtr<ovIUserNameUtil> util = NewUtil();
    ASSERT_EQ(util->Set(nsCString(std::string("ab") + c), nsCString("x.org")), NS_OK);
    EXPECT_EQ(util->Validate(), OV_ERROR_USER_NAME_INVALID_CHAR) << c;
  }
}

TEST(UserNameUtilTest, ComposeName) {
  const std::string domain10 = "abcdef.com";
  // The domain's 10 bytes, the "@" and the "." leave 52 for both parts. Parts of 40 and 30 are
  // both over half, so each gets 26: 25 bytes and the "~". A local part of 20 stays whole and
  // leaves the name 32, so 31 and the "~". Without truncation the result may pass the limit: 40 +
  // 1 + 30 + 1 + 10 = 82 still returns NS_OK.
  const struct {
    const char* what;
    std::string local;
    std::string name;
    bool truncate;
    nsresult rv;
    std::string expected;
  } cases[] = {
      {"plain", "home", "bob", false, NS_OK, "home@bob.abcdef.com"},
      {"fits", "home", "bob", true, NS_OK, "home@bob.abcdef.com"},
      {"both cut", std::string(40, 'l'), std::string(30, 'n'), true, NS_OK,
       std::string(25, 'l') + "~@" + std::string(25, 'n') + "~." + domain10},
      {"name cut", std::string(20, 'l'), std::string(50, 'n'), true, NS_OK,
       std::string(20, 'l') + "@" + std::string(31, 'n') + "~." + domain10},
      {"not cut without truncate", std::string(40, 'l'), std::string(30, 'n'), false, NS_OK,
       std::string(40, 'l') + "@" + std::string(30, 'n') + "." + domain10},
      {"forbidden local", "ho/me", "bob", false, NS_ERROR_FAILURE, ""},
  };
  for (const auto& c : cases) {
    nsCOMPtr<ovIUserNameUtil> util = NewUtil();
    ASSERT_EQ(util->Set(nsCString(c.name), nsCString(domain10)), NS_OK);
    nsCString result;
    EXPECT_EQ(util->ComposeName(nsCString(c.local), c.truncate, result), c.rv) << c.what;
    // The output is not checked after an error, so callers cannot count on its content then.
    if (c.rv != NS_OK) continue;
    EXPECT_EQ(result.Storage(), c.expected) << c.what;
    if (c.truncate) {
      EXPECT_LE(result.Length(), PRUint32(OV_USER_ID_MAX_LENGTH)) << c.what;
    }
  }
  nsCOMPtr<ovIUserNameUtil> util = NewUtil();
  nsCString result;
  ASSERT_EQ(util->Set(nsCString("bob"), EmptyCString()), NS_OK);
  EXPECT_EQ(util->ComposeName(nsCString("x"), PR_FALSE, result), NS_ERROR_NOT_AVAILABLE);
  // A domain that leaves no room for "x@y" cannot be composed into.
  ASSERT_EQ(util->Set(nsCString("bob"), nsCString(std::string(61, 'd'))), NS_OK);
  // 64 - 61 - 2 leaves a single byte for two parts that need at least one each.
  EXPECT_EQ(util->ComposeName(nsCString("x"), PR_TRUE, result), OV_ERROR_USER_NAME_TOO_LONG);
  ASSERT_EQ(util->Set(nsCString("bob"), nsCString(std::string(60, 'd'))), NS_OK);
  // Here 64 - 60 - 2 leaves two bytes, one for each part, which the "~" alone uses up.
  ASSERT_EQ(util->ComposeName(nsCString("xyz"), PR_TRUE, result), NS_OK);
  EXPECT_EQ(result.Storage(), "~@~." + std::string(60, 'd'));
}

// Cuts never split a UTF-8 character: each cut part ends in "~" right
// after a whole character.
TEST(UserNameUtilTest, TruncationKeepsWholeCharacters) {
  const std::string domain10 = "abcdef.com";
  const std::string euro = "\xE2\x82\xAC";  // three bytes
  const std::string gclef = "\xF0\x9D\x84\x9E";  // four bytes
  // The sizes make a plain byte cut land inside a character. In the second row the name has 42
  // bytes, 41 beside the "~", but 13 euro signs take 39 and a fourteenth would need 42. In the
  // third row each part has 25 bytes beside the "~", and six clefs take 24.
  const struct {
    std::string local;
    std::string name;
  } cases[] = {
      {std::string(20, 'l'), "\xC3\xA9" + std::string(49, 'n')},
      {std::string(10, 'l'), [&] { std::string s; for (int i = 0; i < 20; ++i) s += euro; return s; }()},
      {[&] { std::string s; for (int i = 0; i < 12; ++i) s += gclef; return s; }(),
       [&] { std::string s; for (int i = 0; i < 12; ++i) s += euro + "e"; return s; }()},
  };
  for (const auto& c : cases) {
    nsCOMPtr<ovIUserNameUtil> util = NewUtil();
    ASSERT_EQ(util->Set(nsCString(c.name), nsCString(domain10)), NS_OK);
    nsCString result;
    ASSERT_EQ(util->ComposeName(nsCString(c.local), PR_TRUE, result), NS_OK);
    EXPECT_TRUE(IsUTF8Text(result.Storage())) << result.Storage();
    // Not an exact 64: dropping a partial character leaves bytes unused, so the second row gives
    // 10 + 1 + 40 + 1 + 10 = 62.
    EXPECT_LE(result.Length(), 64u);
    const std::string& text = result.Storage();
    // None of the local parts holds an "@", so the first one found is the separator.
    size_t at = text.find('@');
    ASSERT_NE(at, std::string::npos);
    // Every kept part is a prefix of its original.
    std::string keptLocal = text.substr(0, at);
    if (keptLocal != c.local) {
      ASSERT_EQ(keptLocal.back(), '~');
      // Leaves the final "~" out of the comparison, since it replaces the part that was cut.
      EXPECT_EQ(c.local.compare(0, keptLocal.size() - 1, keptLocal, 0, keptLocal.size() - 1), 0);
    }
    // Takes off the "." and the domain at the end: for 62 bytes with the "@" at 10 this leaves 40,
    // which is 39 bytes of name and the "~".
    std::string keptName = text.substr(at + 1, text.size() - at - 1 - domain10.size() - 1);
    if (keptName != c.name) {
      ASSERT_EQ(keptName.back(), '~');
      EXPECT_EQ(c.name.compare(0, keptName.size() - 1, keptName, 0, keptName.size() - 1), 0);
    }
  }
}

TEST(UserNameUtilTest, IsInDomain) {
  // A match must be a suffix of the stored domain that starts at a label: "u.b.c" ends "eu.b.c" as
  // text but begins inside "eu", so it fails. Case counts, an empty domain matches nothing, and an
  // identity without a domain gives its own error.
  const struct {
    const char* identity;
    const char* domain;
    nsresult rv;
  } cases[] = {
      {"u@eu.b.c", "b.c", NS_OK},
      {"u@eu.b.c", "eu.b.c", NS_OK},
      {"u@eu.b.c", "c", NS_OK},
      {"u@eu.b.c", "xb.c", NS_ERROR_FAILURE},
      {"u@eu.b.c", ".c", NS_ERROR_FAILURE},
      {"u@eu.b.c", "u.b.c", NS_ERROR_FAILURE},
      {"u@eu.b.c", "x.eu.b.c", NS_ERROR_FAILURE},
      {"u@eu.b.c", "", NS_ERROR_FAILURE},
      {"u@eu.b.c", "B.C", NS_ERROR_FAILURE},
      {"u", "b.c", NS_ERROR_NOT_AVAILABLE},
  };
  for (const auto& c : cases) {
    nsCOMPtr<ovIUserNameUtil> util = NewUtil();
    ASSERT_EQ(util->Parse(nsCString(c.identity)), NS_OK) << c.identity;
    EXPECT_EQ(util->IsInDomain(nsCString(c.domain)), c.rv) << c.identity << " in " << c.domain;
  }
  // An "@" in the stored domain stops the walk, and is no label boundary.
  nsCOMPtr<ovIUserNameUtil> util = NewUtil();
  // Set stores this domain without complaint, whereas Parse returns a failure when a second "@"
  // follows the first.
  ASSERT_EQ(util->Set(nsCString("u"), nsCString("a@b.c")), NS_OK);
  EXPECT_EQ(util->IsInDomain(nsCString("c")), NS_OK);
  EXPECT_EQ(util->IsInDomain(nsCString("b.c")), NS_ERROR_FAILURE);
  EXPECT_EQ(util->IsInDomain(nsCString("a@b.c")), NS_ERROR_FAILURE);
}

}  // namespace
