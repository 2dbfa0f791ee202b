// The platform's HTTP authenticators, authentication cache and proxy
// prompt text, against the RFC examples.
#include <nss.h>

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "nsCOMPtr.h"
#include "nsComponentManagerUtils.h"
#include "nsHttpDigestAuth.h"
#include "nsIHttpAuthManager.h"
#include "nsIHttpAuthenticator.h"
#include "nsIStringBundle.h"
#include "nsMemory.h"
#include "nsSecretBuffer.h"
#include "nsServiceManagerUtils.h"
#include "nsString.h"
#include "nsXPCOM.h"

namespace {

// The platform and NSS are started once for the whole suite, so the tests share the services and
// whatever these keep, such as the authentication cache.
class HttpAuthTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_EQ(NS_InitXPCOM2(nullptr, nullptr, nullptr), NS_OK);
    // NSS runs without certificate or key databases here, so the tests need no profile directory.
    ASSERT_EQ(NSS_NoDB_Init(nullptr), SECSuccess);
  }
  static void TearDownTestSuite() {
    // The reverse of the start: NSS goes down while the platform is still up.
    NSS_Shutdown();
    NS_ShutdownXPCOM(nullptr);
  }

  // The contract ID is a fixed prefix plus the scheme name. The result is null when no such
  // service can be had, so callers assert it first.
  static nsCOMPtr<nsIHttpAuthenticator> Authenticator(const char* aScheme) {
    std::string contract = std::string(NS_HTTP_AUTHENTICATOR_CONTRACTID_PREFIX) + aScheme;
    nsCOMPtr<nsIHttpAuthenticator> auth = do_GetService(contract.c_str());
    return auth;
  }
};

TEST_F(HttpAuthTest, BasicEncodesUtf8UserAndPassword) {
  struct Case {
    const char16_t* user;
    const char16_t* password;
    nsresult status;
    const char* value;
  };
  // The pound sign tells the encodings apart: in UTF-8 it is C2 A3 and the value ends in
  // "MjPCow==", while a single Latin-1 byte A3 would give "MjOj". Empty user and password still
  // leave the colon, which encodes as "Og==". A colon in the user name is refused, because "a:b:x"
  // would be read as user "a" with password "b:x".
  const Case cases[] = {
      {u"Aladdin", u"open sesame", NS_OK, "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ=="},
      {u"test", u"123\u00A3", NS_OK, "Basic dGVzdDoxMjPCow=="},
      {u"", u"", NS_OK, "Basic Og=="},
      {u"a:b", u"x", NS_ERROR_INVALID_ARG, nullptr},
  };
  nsCOMPtr<nsIHttpAuthenticator> basic = Authenticator("basic");
  ASSERT_TRUE(basic);
  for (const Case& c : cases) {
    char* value = nullptr;
    EXPECT_EQ(basic->GenerateCredentials(nullptr, "Basic realm=\"x\"", PR_TRUE, u"", c.user, c.password, nullptr,
                                         nullptr, &value),
              c.status);
    if (c.value) {
      ASSERT_TRUE(value);
      EXPECT_STREQ(value, c.value);
    } else {
      // A refused identity must leave the out parameter null, so there is no half-made header to
      // send.
      EXPECT_EQ(value, nullptr);
    }
    nsMemory::Free(value);
  }
  PRUint32 flags = 0;
  ASSERT_EQ(basic->GetAuthFlags(&flags), NS_OK);
  // Basic credentials depend on user and password alone, so the same value can be sent again.
  EXPECT_TRUE(flags & nsIHttpAuthenticator::REUSABLE_CREDENTIALS);
  PRBool invalid = PR_FALSE;
  // The credentials were already sent and the server asks again, so the identity itself is wrong.
  // invalid starts false, which means the true must come from this call.
  ASSERT_EQ(basic->ChallengeReceived(nullptr, "Basic realm=\"x\"", PR_TRUE, nullptr, nullptr, &invalid), NS_OK);
  EXPECT_TRUE(invalid);
}

TEST_F(HttpAuthTest, DigestParsesChallenges) {
  struct Case {
    const char* challenge;
    nsresult status;
    const char* realm;
    const char* nonce;
    bool sess, qopAuth, stale, opaque;
  };
  // The second row packs in the lenient cases: scheme and parameter names in other letter case,
  // escaped quotes that are undone, a value without quotes, a blank before a comma, and "auth"
  // listed after "auth-int". "Digestive" shows that the scheme must match as a whole word.
  // Rejected rows leave out the remaining members, which then are null and false.
  const Case cases[] = {
      {"Digest realm=\"r\", nonce=\"n\", qop=\"auth\"", NS_OK, "r", "n", false, true, false, false},
      {"digest REALM=\"a \\\"b\\\"\",nonce=n2 , algorithm=MD5-sess,qop=\"auth-int, auth\",opaque=\"o\"", NS_OK,
       "a \"b\"", "n2", true, true, false, true},
      {"Digest realm=\"r\", nonce=\"n\", stale=TRUE", NS_OK, "r", "n", false, false, true, false},
      {"Digest realm=\"r\"", NS_ERROR_INVALID_ARG},                                // no nonce
      {"Digest realm=\"r\", nonce=\"n\", algorithm=SHA-256", NS_ERROR_INVALID_ARG},  // not offered
      {"Digest realm=\"r, nonce=\"n\"", NS_ERROR_INVALID_ARG},                      // unclosed
      {"Digest realm=\"r\" nonce=\"n\"", NS_ERROR_INVALID_ARG},                     // no comma
      {"Digest realm=\"r\", nonce=\"a\r\nX: y\"", NS_ERROR_INVALID_ARG},            // a line break
      {"Basic realm=\"r\"", NS_ERROR_INVALID_ARG},
      {"Digestive nonce=\"n\"", NS_ERROR_INVALID_ARG},
  };
  for (const Case& c : cases) {
    nsDigestChallenge parsed;
    ASSERT_EQ(nsHttpDigestAuth::ParseChallenge(c.challenge, parsed), c.status) << c.challenge;
    // Rejected rows have a null realm and nonce, so they must not reach the comparisons below.
    if (NS_FAILED(c.status)) continue;
    EXPECT_EQ(parsed.realm, c.realm) << c.challenge;
    EXPECT_EQ(parsed.nonce, c.nonce) << c.challenge;
    EXPECT_EQ(parsed.sess, c.sess) << c.challenge;
    EXPECT_EQ(parsed.qopAuth, c.qopAuth) << c.challenge;
    EXPECT_EQ(parsed.stale, c.stale) << c.challenge;
    EXPECT_EQ(parsed.hasOpaque, c.opaque) << c.challenge;
  }
}

TEST_F(HttpAuthTest, DigestResponsesMatchTheRfcExamples) {
  struct Case {
    const char* challenge;
    const char* user;
    const char* password;
    const char* method;
    const char* uri;
    const char* cnonce;
    PRUint32 nc;
    const char* response;  // the response parameter
  };
  // The second and third rows share user, password, realm, nonce and URI. Their responses differ
  // because with a quality of protection the hash also takes in nc, cnonce and qop. In the CONNECT
  // row the URI is the bare host and port, as in that request's first line.
  const Case cases[] = {
      // RFC 7616 3.9.1
      {"Digest realm=\"http-auth@example.org\", qop=\"auth, auth-int\", algorithm=MD5, "
       "nonce=\"7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v\", opaque=\"FQhe/qaU925kfnzjCev0ciny7QMkPqMAFRtzCUYo5tdS\"",
       "Mufasa", "Circle of Life", "GET", "/dir/index.html", "f2/wE4q74E6zIJEtWaHKaf5wv/H5QzzpXusqGemxURZJ", 1,
       "8ca523f5e9506fed4657c9700eebdbec"},
      // RFC 2617 3.5
      {"Digest realm=\"testrealm@host.com\", qop=\"auth,auth-int\", nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", "
       "opaque=\"5ccc069c403ebaf9f0171e9517f40e41\"",
       "Mufasa", "Circle Of Life", "GET", "/dir/index.html", "0a4f113b", 1, "6629fae49393a05397450978507c4ef1"},
      // Without a quality of protection: no nc, no cnonce.
      {"Digest realm=\"testrealm@host.com\", nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\"", "Mufasa",
       "Circle Of Life", "GET", "/dir/index.html", "0a4f113b", 1, "670fd8c2df070c60b045671b8b24ff02"},
      // MD5-sess on a CONNECT, the second use of the nonce.
      {"Digest realm=\"testrealm@host.com\", qop=auth, algorithm=MD5-sess, "
       "nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\"",
       "Mufasa", "Circle Of Life", "CONNECT", "10.0.0.1:443", "0a4f113b", 2, "a24c72c4b9f688e45af8b673dee8078d"},
  };
  for (const Case& c : cases) {
    nsDigestChallenge challenge;
    ASSERT_EQ(nsHttpDigestAuth::ParseChallenge(c.challenge, challenge), NS_OK);
    nsDigestRequest request;
    request.method = c.method;
    request.uri = c.uri;
    request.cnonce = c.cnonce;
    request.nonceCount = c.nc;
    nsSecretBuffer password(c.password, std::strlen(c.password));
    std::string value;
    ASSERT_EQ(nsHttpDigestAuth::BuildResponse(challenge, request, c.user, password, value), NS_OK);
    // The search includes the name and both quotes, so a longer value that merely contains the
    // expected digits does not pass.
    EXPECT_NE(value.find(std::string("response=\"") + c.response + "\""), std::string::npos) << value;
    EXPECT_NE(value.find(std::string("uri=\"") + c.uri + "\""), std::string::npos) << value;
    // The presence of nc and qop must follow the challenge: the third row offers no qop, so both
    // must be missing from its answer.
    const bool qop = challenge.qopAuth;
    char nc[32];
    // The count is written as eight hexadecimal digits: a second use gives "nc=00000002".
    std::snprintf(nc, sizeof(nc), "nc=%08x", unsigned(c.nc));
    EXPECT_EQ(value.find(nc) != std::string::npos, qop) << value;
    EXPECT_EQ(value.find("qop=auth") != std::string::npos, qop) << value;
    // The password goes into the hash and must not turn up in the header in clear.
    EXPECT_EQ(value.find(c.password), std::string::npos) << value;
  }
  // Only auth-int offered: nothing to answer with.
  nsDigestChallenge intOnly;
  // Parsing accepts this challenge and leaves qopAuth false; the refusal comes when a response is
  // to be built.
  ASSERT_EQ(nsHttpDigestAuth::ParseChallenge("Digest realm=\"r\", nonce=\"n\", qop=\"auth-int\"", intOnly), NS_OK);
  nsSecretBuffer password("p", 1);
  std::string value;
  EXPECT_EQ(nsHttpDigestAuth::BuildResponse(intOnly, nsDigestRequest(), "u", password, value), NS_ERROR_INVALID_ARG);
}

TEST_F(HttpAuthTest, DigestIdentityStaysValidOnAStaleNonce) {
  nsCOMPtr<nsIHttpAuthenticator> digest = Authenticator("digest");
  ASSERT_TRUE(digest);
  struct Case {
    const char* challenge;
    bool invalid;
  };
  // A second challenge normally means that the user or password was wrong. With stale=true the
  // server rejects the old nonce alone, so the same identity can answer again without asking the
  // user.
  const Case cases[] = {{"Digest realm=\"r\", nonce=\"n\"", true},
                        {"Digest realm=\"r\", nonce=\"n2\", stale=true", false}};
  for (const Case& c : cases) {
    PRBool invalid = PR_FALSE;
    ASSERT_EQ(digest->ChallengeReceived(nullptr, c.challenge, PR_TRUE, nullptr, nullptr, &invalid), NS_OK);
    EXPECT_EQ(bool(invalid), c.invalid) << c.challenge;
  }
  PRUint32 flags = 0;
  ASSERT_EQ(digest->GetAuthFlags(&flags), NS_OK);
  // A counted nonce: a response must not be replayed from a cache.
  EXPECT_FALSE(flags & nsIHttpAuthenticator::REUSABLE_CREDENTIALS);
}

TEST_F(HttpAuthTest, AuthCacheKeepsIdentitiesByEveryPart) {
  nsCOMPtr<nsIHttpAuthManager> cache = do_GetService(NS_HTTPAUTHMANAGER_CONTRACTID);
  ASSERT_TRUE(cache);
  // Stores the single entry that the cases below look for.
  ASSERT_EQ(cache->SetAuthIdentity(nsCString("http"), nsCString("proxy"), 3128, nsCString(""), nsCString("R"),
                                   nsCString(""), u"D", u"U", u"P"),
            NS_OK);
  struct Case {
    const char* host;
    PRInt32 port;
    const char* realm;
    bool found;
  };
  // The last three rows each differ from the stored entry in one part, the port, the host or the
  // realm, and each must miss.
  const Case cases[] = {{"proxy", 3128, "R", true}, {"proxy", 3129, "R", false}, {"other", 3128, "R", false},
                        {"proxy", 3128, "S", false}};
  for (const Case& c : cases) {
    // Null at the start, since a miss may leave them unset and they are freed either way.
    PRUnichar *domain = nullptr, *user = nullptr, *password = nullptr;
    nsresult rv = cache->GetAuthIdentity(nsCString("http"), nsCString(c.host), c.port, nsCString(""),
                                         nsCString(c.realm), nsCString(""), &domain, &user, &password);
    EXPECT_EQ(rv, c.found ? NS_OK : NS_ERROR_NOT_AVAILABLE) << c.host << c.port << c.realm;
    if (c.found) {
      EXPECT_EQ(std::u16string(domain), u"D");
      EXPECT_EQ(std::u16string(user), u"U");
      EXPECT_EQ(std::u16string(password), u"P");
    }
    nsMemory::Free(domain);
    nsMemory::Free(user);
    // The password has a release function of its own, while domain and user go back through
    // nsMemory.
    NS_FreeSecretUTF16(password);
  }
  // The lookup after this uses the very key that was found above, so its miss is due to the
  // clearing. It also leaves no identity behind for other tests in the process.
  ASSERT_EQ(cache->ClearAll(), NS_OK);
  PRUnichar *domain = nullptr, *user = nullptr, *password = nullptr;
  EXPECT_EQ(cache->GetAuthIdentity(nsCString("http"), nsCString("proxy"), 3128, nsCString(""), nsCString("R"),
                                   nsCString(""), &domain, &user, &password),
            NS_ERROR_NOT_AVAILABLE);
}

TEST_F(HttpAuthTest, ProxyPromptTextComesWithThePlatform) {
  nsCOMPtr<nsIStringBundleService> bundles = do_GetService(NS_STRINGBUNDLE_CONTRACTID);
  ASSERT_TRUE(bundles);
  nsCOMPtr<nsIStringBundle> necko;
  ASSERT_EQ(bundles->CreateBundle("chrome://necko/locale/necko.properties", getter_AddRefs(necko)), NS_OK);
  // The parameters fill the placeholders of the text. The checks look for the two values and not
  // for the wording around them, so the text itself may change.
  const PRUnichar* params[] = {u"Squid", u"127.0.0.1:3128"};
  PRUnichar* text = nullptr;
  ASSERT_EQ(necko->FormatStringFromName(u"EnterUserPasswordForProxy", params, 2, &text), NS_OK);
  // Copied first, because the next line frees the buffer.
  std::u16string message(text);
  nsMemory::Free(text);
  EXPECT_NE(message.find(u"Squid"), std::u16string::npos);
  EXPECT_NE(message.find(u"127.0.0.1:3128"), std::u16string::npos);
}

}  // namespace
