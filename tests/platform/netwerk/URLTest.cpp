// URL parsing, normal form, reference resolution and the part setters of
// the standard URL; the simple URI; escaping helpers.
#include <functional>

#include "NetwerkTestSupport.h"
#include "nsComponentManagerUtils.h"
#include "nsEscape.h"
#include "nsIStandardURL.h"
#include "nsIFileURL.h"
#include "nsIURL.h"
#include "nsMemory.h"
#include "nsNetCID.h"

using ovtest::NetTest;
using ovtest::UrlText;

namespace {

constexpr PRUint32 kStandard = nsIStandardURL::URLTYPE_STANDARD;
constexpr PRUint32 kAuthority = nsIStandardURL::URLTYPE_AUTHORITY;
constexpr PRUint32 kNoAuthority = nsIStandardURL::URLTYPE_NO_AUTHORITY;

std::string Get(nsIURI* aURI, nsresult (nsIURI::*aGetter)(nsACString&)) {
  nsCString value;
  EXPECT_EQ((aURI->*aGetter)(value), NS_OK);
  return std::string(value.View());
}

std::string GetURL(nsIURL* aURL, nsresult (nsIURL::*aGetter)(nsACString&)) {
  nsCString value;
  EXPECT_EQ((aURL->*aGetter)(value), NS_OK);
  return std::string(value.View());
}

struct ParseCase {
  const char* name;
  PRUint32 type;
  PRInt32 defaultPort;
  const char* input;
  const char* urlText;  // null: parsing must fail with NS_ERROR_MALFORMED_URI
  const char* host;
  PRInt32 port;
  const char* filePath;
  const char* query;
  const char* ref;
  const char* username;
  const char* password;
};

const ParseCase kParseCases[] = {
    {"normal form", kAuthority, 80, "HTTP://User:Pa%20ss@Example.COM:80/a/./b/../c?q=1#frag",
     "http://User:Pa%20ss@example.com/a/c?q=1#frag", "example.com", -1, "/a/c", "q=1", "frag", "User", "Pa%20ss"},
    {"other port kept, empty path", kAuthority, 80, "http://h:8080", "http://h:8080/", "h", 8080, "/", "", "", "", ""},
    {"ipv6 host", kAuthority, 80, "http://[::1]:8080/x", "http://[::1]:8080/x", "::1", 8080, "/x", "", "", "", ""},
    {"ipv6 zone, lower case", kAuthority, 80, "http://[FE80::1%25eth0]/", "http://[fe80::1%25eth0]/",
     "fe80::1%25eth0", -1, "/", "", "", "", ""},
    {"unsafe bytes escaped", kAuthority, 80, "http://h/a b/\xC3\xBC?x y#z w", "http://h/a%20b/%C3%BC?x%20y#z%20w",
     "h", -1, "/a%20b/%C3%BC", "x%20y", "z%20w", "", ""},
    {"escapes kept as written", kAuthority, 80, "http://h/%7e%41%2F", "http://h/%7e%41%2F", "h", -1, "/%7e%41%2F",
     "", "", "", ""},
    {"lone percent escaped", kAuthority, 80, "http://h/50%/x%4", "http://h/50%25/x%254", "h", -1, "/50%25/x%254", "",
     "", "", ""},
    {"surrounding and wrapped whitespace", kAuthority, 80, "  http://h/x\n y\t\r  ", "http://h/x%20y", "h", -1,
     "/x%20y", "", "", "", ""},
    {"empty port", kAuthority, 80, "http://h:/x", "http://h/x", "h", -1, "/x", "", "", "", ""},
    {"escaped dot segments", kAuthority, 80, "http://h/a/%2e%2E/b/.%2e/c", "http://h/c", "h", -1, "/c", "", "", "",
     ""},
    {"dot segments above the root", kAuthority, 80, "http://h/a/../../../b", "http://h/b", "h", -1, "/b", "", "", "",
     ""},
    {"query and ref delimiters", kAuthority, 80, "http://h/a?b?c#d#e", "http://h/a?b?c#d#e", "h", -1, "/a", "b?c",
     "d#e", "", ""},
    {"user without password", kAuthority, 80, "http://u@h/", "http://u@h/", "h", -1, "/", "", "", "u", ""},
    {"last @ ends the user part", kAuthority, 80, "http://a@b:c@h/", "http://a%40b:c@h/", "h", -1, "/", "", "",
     "a%40b", "c"},
    {"empty user part dropped", kAuthority, 80, "http://@h/", "http://h/", "h", -1, "/", "", "", "", ""},
    {"non-ASCII host escaped", kAuthority, 80, "http://ex\xC3\xA4mple.com/", "http://ex%c3%a4mple.com/",
     "ex%c3%a4mple.com", -1, "/", "", "", "", ""},
    {"file URL", kNoAuthority, -1, "file:///tmp/a%20b.txt", "file:///tmp/a%20b.txt", "", -1, "/tmp/a%20b.txt", "",
     "", "", ""},
    {"file URL without authority", kNoAuthority, -1, "file:/tmp/x", "file:///tmp/x", "", -1, "/tmp/x", "", "", "",
     ""},
    {"file URL with host", kNoAuthority, -1, "FILE://LocalHost/etc", "file://localhost/etc", "localhost", -1, "/etc",
     "", "", "", ""},
    {"empty host allowed", kStandard, -1, "resource:///x/y", "resource:///x/y", "", -1, "/x/y", "", "", "", ""},
    {"port too large", kAuthority, 80, "http://h:65536/", nullptr},
    {"port not a number", kAuthority, 80, "http://h:8a/", nullptr},
    {"host required", kAuthority, 80, "http:///x", nullptr},
    {"space in host", kAuthority, 80, "http://a b/", nullptr},
    {"unclosed ipv6", kAuthority, 80, "http://[::1/", nullptr},
    {"invalid ipv6", kAuthority, 80, "http://[1::2::3]/", nullptr},
    {"no scheme", kAuthority, 80, "//h/x", nullptr},
    {"no authority", kAuthority, 80, "http:h/x", nullptr},
    {"bad host character", kAuthority, 80, "http://h^/", nullptr},
    {"scheme must start with a letter", kAuthority, 80, "1http://h/", nullptr},
};

void PrintTo(const ParseCase& aCase, std::ostream* aOut) { *aOut << aCase.name << ": " << aCase.input; }

class URLParseTest : public NetTest, public ::testing::WithParamInterface<ParseCase> {};

TEST_P(URLParseTest, PartsAndNormalForm) {
  const ParseCase& c = GetParam();
  nsresult rv;
  nsCOMPtr<nsIURI> uri = NewStandardURL(c.type, c.defaultPort, c.input, &rv);
  if (!c.urlText) {
    EXPECT_EQ(rv, NS_ERROR_MALFORMED_URI);
    return;
  }
  ASSERT_EQ(rv, NS_OK);
  EXPECT_EQ(UrlText(uri), c.urlText);
  EXPECT_EQ(Get(uri, &nsIURI::GetHost), c.host);
  PRInt32 port = 0;
  EXPECT_EQ(uri->GetPort(&port), NS_OK);
  EXPECT_EQ(port, c.port);
  nsCOMPtr<nsIURL> url = do_QueryInterface(uri);
  ASSERT_TRUE(url);
  EXPECT_EQ(GetURL(url, &nsIURL::GetFilePath), c.filePath);
  EXPECT_EQ(GetURL(url, &nsIURL::GetQuery), c.query);
  EXPECT_EQ(GetURL(url, &nsIURL::GetRef), c.ref);
  EXPECT_EQ(Get(uri, &nsIURI::GetUsername), c.username);
  EXPECT_EQ(Get(uri, &nsIURI::GetPassword), c.password);
  // The normal form is a fixed point.
  nsCOMPtr<nsIURI> again = NewStandardURL(c.type, c.defaultPort, c.urlText, &rv);
  ASSERT_EQ(rv, NS_OK);
  EXPECT_EQ(UrlText(again), c.urlText);
}

INSTANTIATE_TEST_SUITE_P(Table, URLParseTest, ::testing::ValuesIn(kParseCases),
                         [](const auto& aInfo) {
                           std::string name;
                           for (const char* p = aInfo.param.name; *p; ++p)
                             name.push_back(isalnum(static_cast<unsigned char>(*p)) ? *p : '_');
                           return name;
                         });

struct ResolveCase {
  const char* base;
  const char* reference;
  const char* expected;
};

// RFC 3986 section 5.4 (in this URL's normal form: an empty path with an
// authority is "/"), then the cases callers rely on.
const ResolveCase kResolveCases[] = {
    {"http://a/b/c/d;p?q", "g:h", "g:h"},
    {"http://a/b/c/d;p?q", "g", "http://a/b/c/g"},
    {"http://a/b/c/d;p?q", "./g", "http://a/b/c/g"},
    {"http://a/b/c/d;p?q", "g/", "http://a/b/c/g/"},
    {"http://a/b/c/d;p?q", "/g", "http://a/g"},
    {"http://a/b/c/d;p?q", "//g", "http://g/"},
    {"http://a/b/c/d;p?q", "?y", "http://a/b/c/d;p?y"},
    {"http://a/b/c/d;p?q", "g?y", "http://a/b/c/g?y"},
    {"http://a/b/c/d;p?q", "#s", "http://a/b/c/d;p?q#s"},
    {"http://a/b/c/d;p?q", "g#s", "http://a/b/c/g#s"},
    {"http://a/b/c/d;p?q", "g?y#s", "http://a/b/c/g?y#s"},
    {"http://a/b/c/d;p?q", ";x", "http://a/b/c/;x"},
    {"http://a/b/c/d;p?q", "g;x", "http://a/b/c/g;x"},
    {"http://a/b/c/d;p?q", "g;x?y#s", "http://a/b/c/g;x?y#s"},
    {"http://a/b/c/d;p?q", "", "http://a/b/c/d;p?q"},
    {"http://a/b/c/d;p?q", ".", "http://a/b/c/"},
    {"http://a/b/c/d;p?q", "./", "http://a/b/c/"},
    {"http://a/b/c/d;p?q", "..", "http://a/b/"},
    {"http://a/b/c/d;p?q", "../", "http://a/b/"},
    {"http://a/b/c/d;p?q", "../g", "http://a/b/g"},
    {"http://a/b/c/d;p?q", "../..", "http://a/"},
    {"http://a/b/c/d;p?q", "../../", "http://a/"},
    {"http://a/b/c/d;p?q", "../../g", "http://a/g"},
    {"http://a/b/c/d;p?q", "../../../g", "http://a/g"},
    {"http://a/b/c/d;p?q", "../../../../g", "http://a/g"},
    {"http://a/b/c/d;p?q", "/./g", "http://a/g"},
    {"http://a/b/c/d;p?q", "/../g", "http://a/g"},
    {"http://a/b/c/d;p?q", "g.", "http://a/b/c/g."},
    {"http://a/b/c/d;p?q", ".g", "http://a/b/c/.g"},
    {"http://a/b/c/d;p?q", "g..", "http://a/b/c/g.."},
    {"http://a/b/c/d;p?q", "..g", "http://a/b/c/..g"},
    {"http://a/b/c/d;p?q", "./../g", "http://a/b/g"},
    {"http://a/b/c/d;p?q", "./g/.", "http://a/b/c/g/"},
    {"http://a/b/c/d;p?q", "g/./h", "http://a/b/c/g/h"},
    {"http://a/b/c/d;p?q", "g/../h", "http://a/b/c/h"},
    {"http://a/b/c/d;p?q", "g;x=1/./y", "http://a/b/c/g;x=1/y"},
    {"http://a/b/c/d;p?q", "g;x=1/../y", "http://a/b/c/y"},
    {"http://a/b/c/d;p?q", "g?y/./x", "http://a/b/c/g?y/./x"},
    {"http://a/b/c/d;p?q", "g?y/../x", "http://a/b/c/g?y/../x"},
    {"http://a/b/c/d;p?q", "g#s/./x", "http://a/b/c/g#s/./x"},
    {"http://a/b/c/d;p?q", "g#s/../x", "http://a/b/c/g#s/../x"},
    {"http://a/b/c/d;p?q", "http:g", "http:g"},
    {"http://a/b#frag", "", "http://a/b"},
    {"http://a/b#frag", "#g", "http://a/b#g"},
    {"file:///dir/main.rng", "inc.rng", "file:///dir/inc.rng"},
    {"file:///dir/sub/main.rng", "../x", "file:///dir/x"},
    {"file:///dir/sub/main.rng", "?q", "file:///dir/sub/main.rng?q"},
    {"file:///dir/sub/main.rng", "#f", "file:///dir/sub/main.rng#f"},
    {"file:///dir/sub/main.rng", "/abs", "file:///abs"},
    {"file:///dir/sub/main.rng", "sp ace.rng", "file:///dir/sub/sp%20ace.rng"},
    {"file:///dir/sub/main.rng", "  mailto:x  ", "mailto:x"},
};

void PrintTo(const ResolveCase& aCase, std::ostream* aOut) {
  *aOut << aCase.base << " + \"" << aCase.reference << "\"";
}

class URLResolveTest : public NetTest, public ::testing::WithParamInterface<ResolveCase> {};

TEST_P(URLResolveTest, ResolvesAgainstBase) {
  const ResolveCase& c = GetParam();
  bool isFile = std::string(c.base).rfind("file:", 0) == 0;
  nsresult rv;
  nsCOMPtr<nsIURI> base =
      NewStandardURL(isFile ? kNoAuthority : kAuthority, isFile ? -1 : 80, c.base, &rv);
  ASSERT_EQ(rv, NS_OK);
  nsCString resolved;
  ASSERT_EQ(base->Resolve(nsCString(c.reference), resolved), NS_OK);
  EXPECT_EQ(std::string(resolved.View()), c.expected) << c.base << " + \"" << c.reference << "\"";
}

INSTANTIATE_TEST_SUITE_P(Table, URLResolveTest, ::testing::ValuesIn(kResolveCases));

TEST_F(NetTest, IncludeResolvesToItsSiblingThroughTheIOService) {
  nsCOMPtr<nsIURI> main = NewURI("file:///dir/main.rng");
  ASSERT_TRUE(main);
  nsCString resolved;
  ASSERT_EQ(main->Resolve(NS_LITERAL_CSTRING("inc.rng"), resolved), NS_OK);
  nsCOMPtr<nsIURI> inc = NewURI(std::string(resolved.View()));
  ASSERT_TRUE(inc);
  EXPECT_EQ(UrlText(inc), "file:///dir/inc.rng");
  // The same through a base URI given to NewURI.
  EXPECT_EQ(UrlText(NewURI("inc.rng", main)), "file:///dir/inc.rng");
}

struct SetterCase {
  const char* name;
  std::function<nsresult(nsIURL*)> apply;
  nsresult rv;
  const char* urlText;  // expected afterwards (unchanged on failure)
};

const char kSetterBase[] = "http://h/dir/file.txt?q#r";

const SetterCase kSetterCases[] = {
    {"query", [](nsIURL* u) { return u->SetQuery(NS_LITERAL_CSTRING("a=b")); }, NS_OK,
     "http://h/dir/file.txt?a=b#r"},
    {"query removed", [](nsIURL* u) { return u->SetQuery(EmptyCString()); }, NS_OK, "http://h/dir/file.txt#r"},
    {"query with marks", [](nsIURL* u) { return u->SetQuery(NS_LITERAL_CSTRING("?x#y")); }, NS_OK,
     "http://h/dir/file.txt?x%23y#r"},
    {"ref removed", [](nsIURL* u) { return u->SetRef(EmptyCString()); }, NS_OK, "http://h/dir/file.txt?q"},
    {"ref", [](nsIURL* u) { return u->SetRef(NS_LITERAL_CSTRING("#top")); }, NS_OK, "http://h/dir/file.txt?q#top"},
    {"file name", [](nsIURL* u) { return u->SetFileName(NS_LITERAL_CSTRING("new name.html")); }, NS_OK,
     "http://h/dir/new%20name.html?q#r"},
    {"base name", [](nsIURL* u) { return u->SetFileBaseName(NS_LITERAL_CSTRING("other")); }, NS_OK,
     "http://h/dir/other.txt?q#r"},
    {"extension", [](nsIURL* u) { return u->SetFileExtension(NS_LITERAL_CSTRING(".html")); }, NS_OK,
     "http://h/dir/file.html?q#r"},
    {"extension removed", [](nsIURL* u) { return u->SetFileExtension(EmptyCString()); }, NS_OK,
     "http://h/dir/file?q#r"},
    {"directory", [](nsIURL* u) { return u->SetDirectory(NS_LITERAL_CSTRING("a/b")); }, NS_OK,
     "http://h/a/b/file.txt?q#r"},
    {"file path keeps ? and # in the path", [](nsIURL* u) { return u->SetFilePath(NS_LITERAL_CSTRING("/x?y#z")); },
     NS_OK, "http://h/x%3Fy%23z?q#r"},
    {"path with query and ref", [](nsIURL* u) { return u->SetPath(NS_LITERAL_CSTRING("/p/./q?r#s")); }, NS_OK,
     "http://h/p/q?r#s"},
    {"relative path made absolute", [](nsIURL* u) { return u->SetPath(NS_LITERAL_CSTRING("rel")); }, NS_OK,
     "http://h/rel"},
    {"default port dropped", [](nsIURL* u) { return u->SetPort(80); }, NS_OK, "http://h/dir/file.txt?q#r"},
    {"other port", [](nsIURL* u) { return u->SetPort(81); }, NS_OK, "http://h:81/dir/file.txt?q#r"},
    {"port out of range", [](nsIURL* u) { return u->SetPort(70000); }, NS_ERROR_MALFORMED_URI, kSetterBase},
    {"ipv6 host gets brackets", [](nsIURL* u) { return u->SetHost(NS_LITERAL_CSTRING("::1")); }, NS_OK,
     "http://[::1]/dir/file.txt?q#r"},
    {"host required", [](nsIURL* u) { return u->SetHost(EmptyCString()); }, NS_ERROR_MALFORMED_URI, kSetterBase},
    {"bad host", [](nsIURL* u) { return u->SetHost(NS_LITERAL_CSTRING("bad host")); }, NS_ERROR_MALFORMED_URI,
     kSetterBase},
    {"host and port", [](nsIURL* u) { return u->SetHostPort(NS_LITERAL_CSTRING("Other:8080")); }, NS_OK,
     "http://other:8080/dir/file.txt?q#r"},
    {"user and password", [](nsIURL* u) { return u->SetUserPass(NS_LITERAL_CSTRING("u:p@w")); }, NS_OK,
     "http://u:p%40w@h/dir/file.txt?q#r"},
    {"colon escaped in user", [](nsIURL* u) { return u->SetUsername(NS_LITERAL_CSTRING("a:b")); }, NS_OK,
     "http://a%3Ab@h/dir/file.txt?q#r"},
    {"scheme", [](nsIURL* u) { return u->SetScheme(NS_LITERAL_CSTRING("HTTPS")); }, NS_OK,
     "https://h/dir/file.txt?q#r"},
    {"bad scheme", [](nsIURL* u) { return u->SetScheme(NS_LITERAL_CSTRING("1x")); }, NS_ERROR_MALFORMED_URI,
     kSetterBase},
    {"bad URL text", [](nsIURL* u) { return u->SetSpec(NS_LITERAL_CSTRING("garbage")); }, NS_ERROR_MALFORMED_URI,
     kSetterBase},
    {"parameters are not split off", [](nsIURL* u) { return u->SetParam(NS_LITERAL_CSTRING("x")); },
     NS_ERROR_NOT_IMPLEMENTED, kSetterBase},
};

void PrintTo(const SetterCase& aCase, std::ostream* aOut) { *aOut << aCase.name; }

class URLSetterTest : public NetTest, public ::testing::WithParamInterface<SetterCase> {};

TEST_P(URLSetterTest, ChangesOnePart) {
  const SetterCase& c = GetParam();
  nsCOMPtr<nsIURI> uri = NewStandardURL(kAuthority, 80, kSetterBase);
  nsCOMPtr<nsIURL> url = do_QueryInterface(uri);
  ASSERT_TRUE(url);
  EXPECT_EQ(c.apply(url), c.rv) << c.name;
  EXPECT_EQ(UrlText(uri), c.urlText) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Table, URLSetterTest, ::testing::ValuesIn(kSetterCases));

TEST_F(NetTest, FileNameParts) {
  struct Case {
    const char* urlText;
    const char* directory;
    const char* fileName;
    const char* baseName;
    const char* extension;
  } cases[] = {
      {"http://h/dir/file.tar.gz", "/dir/", "file.tar.gz", "file.tar", "gz"},
      {"http://h/dir/", "/dir/", "", "", ""},
      {"http://h/.hidden", "/", ".hidden", "", "hidden"},
      {"http://h/noext?a.b", "/", "noext", "noext", ""},
  };
  for (const Case& c : cases) {
    nsCOMPtr<nsIURI> uri = NewStandardURL(kAuthority, 80, c.urlText);
    nsCOMPtr<nsIURL> url = do_QueryInterface(uri);
    ASSERT_TRUE(url) << c.urlText;
    EXPECT_EQ(GetURL(url, &nsIURL::GetDirectory), c.directory) << c.urlText;
    EXPECT_EQ(GetURL(url, &nsIURL::GetFileName), c.fileName) << c.urlText;
    EXPECT_EQ(GetURL(url, &nsIURL::GetFileBaseName), c.baseName) << c.urlText;
    EXPECT_EQ(GetURL(url, &nsIURL::GetFileExtension), c.extension) << c.urlText;
  }
  nsCOMPtr<nsIURI> full = NewStandardURL(kAuthority, 80, "http://u:p@[::1]:81/x?y#z");
  EXPECT_EQ(Get(full, &nsIURI::GetPrePath), "http://u:p@[::1]:81");
  EXPECT_EQ(Get(full, &nsIURI::GetHostPort), "[::1]:81");
  EXPECT_EQ(Get(full, &nsIURI::GetUserPass), "u:p");
  EXPECT_EQ(Get(full, &nsIURI::GetPath), "/x?y#z");
}

TEST_F(NetTest, RelativeSpecResolvesBackToTheOtherURL) {
  struct Case {
    const char* from;
    const char* to;
    const char* relative;
  } cases[] = {
      {"http://h/a/b/c.html", "http://h/a/d/e.html", "../d/e.html"},
      {"http://h/a/b/", "http://h/a/", "../"},
      {"http://h/a/b/c", "http://h/a/b/c/d", "c/d"},
      {"http://h/a/b.html", "http://h/a/b.html?x#y", "b.html?x#y"},
      {"http://h/a/b.html", "http://h/a/", "./"},
      {"http://h/a/b", "http://h/a/x:y", "./x:y"},
      {"http://h/a", "http://other/a", "http://other/a"},
      {"http://h/a", "http://h:81/a", "http://h:81/a"},
  };
  for (const Case& c : cases) {
    nsCOMPtr<nsIURI> from = NewStandardURL(kAuthority, 80, c.from);
    nsCOMPtr<nsIURI> to = NewStandardURL(kAuthority, 80, c.to);
    nsCOMPtr<nsIURL> fromURL = do_QueryInterface(from);
    ASSERT_TRUE(fromURL && to);
    nsCString relative, back;
    ASSERT_EQ(fromURL->GetRelativeSpec(to, relative), NS_OK);
    EXPECT_EQ(std::string(relative.View()), c.relative) << c.from << " -> " << c.to;
    ASSERT_EQ(from->Resolve(relative, back), NS_OK);
    EXPECT_EQ(std::string(back.View()), c.to);
  }
  nsCOMPtr<nsIURL> a = do_QueryInterface(NewStandardURL(kAuthority, 80, "http://h/a/b/c.html"));
  nsCString common;
  EXPECT_EQ(a->GetCommonBaseSpec(NewStandardURL(kAuthority, 80, "http://h/a/d/e.html"), common), NS_OK);
  EXPECT_EQ(std::string(common.View()), "http://h/a/");
  EXPECT_EQ(a->GetCommonBaseSpec(NewStandardURL(kAuthority, 80, "http://g/a/d/e.html"), common), NS_OK);
  EXPECT_TRUE(common.IsEmpty());
}

TEST_F(NetTest, CloneEqualsAndSchemeIs) {
  nsCOMPtr<nsIURI> uri = NewStandardURL(kAuthority, 80, "http://h/x#a");
  nsCOMPtr<nsIURI> clone;
  ASSERT_EQ(uri->Clone(getter_AddRefs(clone)), NS_OK);
  PRBool equal = PR_FALSE;
  EXPECT_EQ(uri->Equals(clone, &equal), NS_OK);
  EXPECT_TRUE(equal);
  nsCOMPtr<nsIURL> cloneURL = do_QueryInterface(clone);
  ASSERT_EQ(cloneURL->SetRef(NS_LITERAL_CSTRING("b")), NS_OK);
  EXPECT_EQ(uri->Equals(clone, &equal), NS_OK);
  EXPECT_FALSE(equal);
  EXPECT_EQ(UrlText(uri), "http://h/x#a");
  EXPECT_EQ(uri->Equals(nullptr, &equal), NS_ERROR_INVALID_POINTER);

  PRBool is = PR_FALSE;
  EXPECT_EQ(uri->SchemeIs("HTTP", &is), NS_OK);
  EXPECT_TRUE(is);
  EXPECT_EQ(uri->SchemeIs("https", &is), NS_OK);
  EXPECT_FALSE(is);
  EXPECT_EQ(uri->SchemeIs(nullptr, &is), NS_OK);
  EXPECT_FALSE(is);
  // Only file URLs are file URLs.
  nsCOMPtr<nsIFileURL> notFile = do_QueryInterface(uri);
  EXPECT_FALSE(notFile);
}

struct SimpleCase {
  const char* input;
  const char* urlText;  // null: NS_ERROR_MALFORMED_URI
  const char* scheme;
  const char* path;
};

const SimpleCase kSimpleCases[] = {
    {"mailto:Someone@Example.com", "mailto:Someone@Example.com", "mailto", "Someone@Example.com"},
    {"MailTo:x", "mailto:x", "mailto", "x"},
    {"ovelandichat:target/12", "ovelandichat:target/12", "ovelandichat", "target/12"},
    {"ovelandi:fileThumbnail?url=file:///x%20y&width=1#z", "ovelandi:fileThumbnail?url=file:///x%20y&width=1#z",
     "ovelandi", "fileThumbnail?url=file:///x%20y&width=1#z"},
    {"x:a\x01" "b \xC3\xA9", "x:a%01b %C3%A9", "x", "a%01b %C3%A9"},
    {"  x:y  ", "x:y", "x", "y"},
    {"nocolon", nullptr},
    {":x", nullptr},
};

void PrintTo(const SimpleCase& aCase, std::ostream* aOut) { *aOut << aCase.input; }

class SimpleURITest : public NetTest, public ::testing::WithParamInterface<SimpleCase> {};

TEST_P(SimpleURITest, KeepsThePathAsGiven) {
  const SimpleCase& c = GetParam();
  nsresult rv;
  nsCOMPtr<nsIURI> uri = do_CreateInstance(NS_SIMPLEURI_CONTRACTID, &rv);
  ASSERT_EQ(rv, NS_OK);
  rv = uri->SetSpec(nsCString(c.input));
  if (!c.urlText) {
    EXPECT_EQ(rv, NS_ERROR_MALFORMED_URI);
    return;
  }
  ASSERT_EQ(rv, NS_OK);
  EXPECT_EQ(UrlText(uri), c.urlText);
  EXPECT_EQ(Get(uri, &nsIURI::GetScheme), c.scheme);
  EXPECT_EQ(Get(uri, &nsIURI::GetPath), c.path);
  nsCString host;
  EXPECT_EQ(uri->GetHost(host), NS_ERROR_FAILURE);
  PRInt32 port;
  EXPECT_EQ(uri->GetPort(&port), NS_ERROR_FAILURE);
}

INSTANTIATE_TEST_SUITE_P(Table, SimpleURITest, ::testing::ValuesIn(kSimpleCases));

TEST_F(NetTest, SimpleURIResolvesOnlyFragmentsAndAbsoluteReferences) {
  nsCOMPtr<nsIURI> uri = do_CreateInstance(NS_SIMPLEURI_CONTRACTID);
  ASSERT_EQ(uri->SetSpec(NS_LITERAL_CSTRING("mailto:x#old")), NS_OK);
  nsCString out;
  EXPECT_EQ(uri->Resolve(NS_LITERAL_CSTRING("#f"), out), NS_OK);
  EXPECT_EQ(std::string(out.View()), "mailto:x#f");
  EXPECT_EQ(uri->Resolve(NS_LITERAL_CSTRING("other:y"), out), NS_OK);
  EXPECT_EQ(std::string(out.View()), "other:y");
  EXPECT_EQ(uri->Resolve(NS_LITERAL_CSTRING("rel/x"), out), NS_ERROR_MALFORMED_URI);

  EXPECT_EQ(uri->SetPath(NS_LITERAL_CSTRING("new path")), NS_OK);
  EXPECT_EQ(UrlText(uri), "mailto:new path");
  nsCOMPtr<nsIURI> clone;
  ASSERT_EQ(uri->Clone(getter_AddRefs(clone)), NS_OK);
  PRBool equal = PR_FALSE;
  EXPECT_EQ(uri->Equals(clone, &equal), NS_OK);
  EXPECT_TRUE(equal);
}

TEST_F(NetTest, ExtractScheme) {
  struct Case {
    const char* input;
    const char* scheme;  // null: NS_ERROR_MALFORMED_URI
  } cases[] = {
      {"http://x", "http"},       {"  HTTP:x", "http"},      {"a+b-c.d:x", "a+b-c.d"},
      {"mailto:a@b", "mailto"},   {"c:\\path", "c"},         {"1http:x", nullptr},
      {":x", nullptr},            {"no scheme here", nullptr}, {"", nullptr},
      {"/abs/path", nullptr},     {"rel/a:b", nullptr},
  };
  for (const Case& c : cases) {
    nsCString scheme;
    nsresult rv = mIO->ExtractScheme(nsCString(c.input), scheme);
    if (!c.scheme) {
      EXPECT_EQ(rv, NS_ERROR_MALFORMED_URI) << c.input;
    } else {
      EXPECT_EQ(rv, NS_OK) << c.input;
      EXPECT_EQ(std::string(scheme.View()), c.scheme) << c.input;
    }
  }
}

TEST(Escape, OldStyleMasks) {
  struct Case {
    const char* input;
    nsEscapeMask mask;
    const char* expected;
  } cases[] = {
      {"abcXYZ019*-._", url_XAlphas, "abcXYZ019*-._"},
      {" ~!@/\xFF", url_XAlphas, "%20%7E%21%40%2F%FF"},
      {"a b/c+", url_XPAlphas, "a+b/c+"},
      {"a/b@c d", url_Path, "a/b@c%20d"},
      {"a-b", url_All, "a%2Db"},
  };
  for (const Case& c : cases) {
    char* escaped = nsEscape(c.input, c.mask);
    ASSERT_TRUE(escaped);
    EXPECT_STREQ(escaped, c.expected) << c.input;
    nsMemory::Free(escaped);
  }
  char text[] = "a%00b%4%zz%41%42";
  EXPECT_EQ(nsUnescapeCount(text), 10);
  EXPECT_EQ(std::string(text, 10), std::string("a\0b%4%zzAB", 10));
}

TEST(Escape, ComponentFlags) {
  struct Case {
    const char* input;
    PRUint32 flags;
    bool changed;
    const char* expected;
  } cases[] = {
      {"a b/c?d", esc_FilePath, true, "a%20b/c%3Fd"},
      {"a b", esc_OnlyNonASCII, false, "a b"},
      {"\xC3\xA9 x", esc_OnlyNonASCII, true, "%C3%A9 x"},
      {"\xC3\xA9 x", esc_Query | esc_OnlyASCII, true, "\xC3\xA9%20x"},
      {"100%", esc_Query, true, "100%25"},
      {"100%41", esc_Query, false, "100%41"},
      {"%41", esc_Query | esc_Forced, true, "%2541"},
      {"a:b", esc_Password, false, "a:b"},
      {"a:b", esc_Username, true, "a%3Ab"},
      {"a:b", esc_Password | esc_Colon, true, "a%3Ab"},
      {"\x01", esc_Query | esc_SkipControl, false, "\x01"},
      {"\x01", esc_Query, true, "%01"},
      {"x", esc_Query | esc_AlwaysCopy, true, "x"},
  };
  for (const Case& c : cases) {
    nsCString out;
    bool changed = NS_EscapeURL(c.input, -1, c.flags, out);
    EXPECT_EQ(changed, c.changed) << c.input;
    nsCString input(c.input), buffer;
    nsCString result(NS_EscapeURL(input, c.flags, buffer));
    EXPECT_EQ(std::string(result.View()), c.expected) << c.input;
  }
  struct Unescape {
    const char* input;
    PRUint32 flags;
    const char* expected;
  } unescapes[] = {
      {"%41%C3%A9", 0, "A\xC3\xA9"},
      {"%41%C3%A9", esc_OnlyASCII, "A%C3%A9"},
      {"%41%C3%A9", esc_OnlyNonASCII, "%41\xC3\xA9"},
      {"%0A%41", esc_SkipControl, "%0AA"},
      {"%4%g1%", 0, "%4%g1%"},
  };
  for (const Unescape& c : unescapes) {
    nsCString out;
    nsCString result(NS_UnescapeURL(nsCString(c.input), c.flags, out));
    EXPECT_EQ(std::string(result.View()), c.expected) << c.input;
  }
}

}  // namespace
