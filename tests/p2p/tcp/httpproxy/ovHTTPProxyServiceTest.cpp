// The HTTP proxy service's parsers, tables and keys, on the module's
// own authentication cache and password manager.
#include <gtest/gtest.h>

#include <string>

#include "nsCOMPtr.h"
#include "nsIPasswordManager.h"
#include "nsIProtocolProxyService.h"
#include "nsIProxyInfo.h"
#include "nsMemory.h"
#include "nsSecretBuffer.h"
#include "nsServiceManagerUtils.h"
#include "nsComponentManagerUtils.h"
#include "nsISupportsPrimitives.h"
#include "ovIHTTPProxyService.h"
#include "p2p/tcp/httpproxy/ovHTTPProxyIdentity.h"

namespace {

class HttpProxyServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mService = do_GetService(OV_HTTPPROXYSERVICE_CONTRACTID);
    ASSERT_TRUE(mService);
    ASSERT_EQ(mService->Init(), NS_OK);
  }
  static nsCOMPtr<nsIProxyInfo> Proxy(const char* aHost, int aPort) {
    nsCOMPtr<nsIProtocolProxyService> pps = do_GetService(NS_PROTOCOLPROXYSERVICE_CONTRACTID);
    nsCOMPtr<nsIProxyInfo> info;
    EXPECT_EQ(pps->NewProxyInfo(nsCString("http"), nsCString(aHost), aPort, 0, getter_AddRefs(info)), NS_OK);
    return info;
  }
  nsCOMPtr<ovIHTTPProxyService> mService;
};

TEST_F(HttpProxyServiceTest, ParseChallengeTable) {
  struct Case {
    const char* challenge;
    const char* scheme;
    const char* realm;
  };
  // The scheme is the first word, and the realm's name matches in any case. A quoted realm without
  // its closing quote runs to the end of the text. An unquoted one stops at a comma or a quote, so
  // realm=p"q gives p. A missing realm or an empty challenge gives empty strings and still NS_OK.
  const Case cases[] = {
      {"Basic realm=\"Squid proxy-caching web server\"", "Basic", "Squid proxy-caching web server"},
      {"NTLM", "NTLM", ""},
      {"Basic REALM=\"x\"", "Basic", "x"},
      {"Digest ReAlM=\"r\", nonce=\"n\", qop=\"auth\"", "Digest", "r"},
      {"Digest realm=plain, nonce=\"n\"", "Digest", "plain"},
      {"Basic realm=\"unclosed", "Basic", "unclosed"},
      {"Digest nonce=\"n\", realm=p\"q", "Digest", "p"},
      {"Negotiate", "Negotiate", ""},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    nsCString scheme, realm;
    ASSERT_EQ(mService->ParseChallenge(nsCString(c.challenge), scheme, realm), NS_OK) << c.challenge;
    EXPECT_STREQ(scheme.get(), c.scheme) << c.challenge;
    EXPECT_STREQ(realm.get(), c.realm) << c.challenge;
  }
}

TEST_F(HttpProxyServiceTest, SplitDomainUserTable) {
  struct Case {
    const char16_t* in;
    const char16_t* user;
    const char16_t* domain;
  };
  const Case cases[] = {
      {u"CORP\\alice", u"alice", u"CORP"}, {u"\\alice", u"\\alice", u""},   {u"alice", u"alice", u""},
      {u"a\\b\\c", u"b\\c", u"a"},         {u"", u"", u""},                 {u"x\\", u"", u"x"},
  };
  for (const Case& c : cases) {
    // The user is both input and output. The domain starts as "stale" to show that it is emptied
    // when the name contains none.
    nsString user(c.in), domain(u"stale");
    ASSERT_EQ(mService->SplitDomainUser(user, domain), NS_OK);
    EXPECT_EQ(user.Storage(), std::u16string(c.user));
    EXPECT_EQ(domain.Storage(), std::u16string(c.domain));
  }
}

TEST_F(HttpProxyServiceTest, CredentialsBelongToOneProxyHostAndPort) {
  nsCOMPtr<nsIProxyInfo> proxy = Proxy("10.9.0.1", 3128);
  ASSERT_EQ(mService->SetCredentials(proxy, nsCString("Basic YTpi")), NS_OK);
  struct Case {
    const char* host;
    int port;
    const char* credentials;
  };
  // The second and third case each differ from the stored proxy in one part only, the port or the
  // host, and either is enough to find nothing.
  const Case cases[] = {{"10.9.0.1", 3128, "Basic YTpi"}, {"10.9.0.1", 3129, ""}, {"10.9.0.2", 3128, ""}};
  for (const Case& c : cases) {
    // The old text must be overwritten even when there are no credentials to return.
    nsCString credentials("stale");
    ASSERT_EQ(mService->GetCredentials(Proxy(c.host, c.port), credentials), NS_OK);
    EXPECT_STREQ(credentials.get(), c.credentials) << c.host << ":" << c.port;
  }
  ASSERT_EQ(mService->ClearCredentials(proxy), NS_OK);
  nsCString credentials;
  ASSERT_EQ(mService->GetCredentials(proxy, credentials), NS_OK);
  EXPECT_TRUE(credentials.IsEmpty());
}

// Identities, their session state and the saved login all live under the
// identity key (proxy and realm), so what is stored is found, and what is
// cleared is gone.
TEST_F(HttpProxyServiceTest, IdentitiesAreStoredAndClearedUnderTheIdentityKey) {
  nsCOMPtr<nsIProxyInfo> proxy = Proxy("10.9.0.3", 8080);
  nsCOMPtr<nsISupportsCString> state = do_CreateInstance(NS_SUPPORTS_CSTRING_CONTRACTID);
  ASSERT_TRUE(state);
  // The arguments are realm, domain, user and password.
  nsRefPtr<ovHTTPProxyIdentity> stored = new ovHTTPProxyIdentity(nsCString("Office"), u"", u"carol", u"pw");
  stored->SetSessionState(state);
  ASSERT_EQ(mService->StoreIdentity(proxy, stored), NS_OK);
  nsRefPtr<ovHTTPProxyIdentity> found;
  ASSERT_EQ(mService->FindIdentity(proxy, nsCString("Office"), PR_FALSE, getter_AddRefs(found)), NS_OK);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->User(), u"carol");
  EXPECT_EQ(found->Password(), u"pw");
  // The very same object has to come back, not an equal one.
  EXPECT_EQ(found->SessionState(), state.get());
  ASSERT_EQ(mService->ClearIdentity(proxy, nsCString("Office"), nsString(u"carol")), NS_OK);
  // Finding nothing is not an error: the call returns NS_OK and an identity without a user.
  // Callers must therefore look at User() and not only at the result code.
  ASSERT_EQ(mService->FindIdentity(proxy, nsCString("Office"), PR_FALSE, getter_AddRefs(found)), NS_OK);
  EXPECT_TRUE(found->User().empty());
  EXPECT_EQ(found->SessionState(), nullptr);

  // A login the prompt saved under the password realm.
  nsCOMPtr<nsIPasswordManager> passwords = do_GetService(NS_PASSWORDMANAGER_CONTRACTID);
  ASSERT_TRUE(passwords);
  // The key is the proxy's host and port followed by the realm in parentheses; FindIdentity has to
  // build the same text from the proxy and "Saved".
  ASSERT_EQ(passwords->AddUser(nsCString("10.9.0.3:8080 (Saved)"), nsString(u"dave"), nsString(u"bad")), NS_OK);
  ASSERT_EQ(mService->FindIdentity(proxy, nsCString("Saved"), PR_FALSE, getter_AddRefs(found)), NS_OK);
  EXPECT_EQ(found->User(), u"dave");
  EXPECT_EQ(found->Password(), u"bad");
  ASSERT_EQ(mService->ClearIdentity(proxy, nsCString("Saved"), nsString(u"dave")), NS_OK);
  nsString host;
  PRUnichar *user = nullptr, *password = nullptr;
  // The saved login must be gone from the password manager itself. If it were only dropped from
  // the service's cache, the next FindIdentity would load it again.
  EXPECT_EQ(passwords->FindPasswordEntry(nsString(u"10.9.0.3:8080 (Saved)"), nsString(), nsString(), host, &user,
                                         &password),
            NS_ERROR_NOT_AVAILABLE);
  ASSERT_EQ(mService->FindIdentity(proxy, nsCString("Saved"), PR_FALSE, getter_AddRefs(found)), NS_OK);
  EXPECT_TRUE(found->User().empty());
}

TEST_F(HttpProxyServiceTest, DomainIsSplitFromSavedUserNames) {
  nsCOMPtr<nsIProxyInfo> proxy = Proxy("10.9.0.4", 8080);
  nsCOMPtr<nsIPasswordManager> passwords = do_GetService(NS_PASSWORDMANAGER_CONTRACTID);
  ASSERT_EQ(passwords->AddUser(nsCString("10.9.0.4:8080 (W)"), nsString(u"CORP\\erin"), nsString(u"x")), NS_OK);
  struct Case {
    PRBool includesDomain;
    const char16_t* user;
    const char16_t* domain;
  };
  // The saved name is CORP\erin. It is split only when the caller says that user names include the
  // domain; otherwise the backslash stays part of the name.
  const Case cases[] = {{PR_TRUE, u"erin", u"CORP"}, {PR_FALSE, u"CORP\\erin", u""}};
  for (const Case& c : cases) {
    nsRefPtr<ovHTTPProxyIdentity> found;
    // Both cases look up the same saved login, so the split made for the first must not change
    // what the second gets.
    ASSERT_EQ(mService->FindIdentity(proxy, nsCString("W"), c.includesDomain, getter_AddRefs(found)), NS_OK);
    EXPECT_EQ(found->User(), c.user);
    EXPECT_EQ(found->Domain(), c.domain);
  }
}

TEST(HttpProxyIdentityTest, EqualityIgnoresAnEmptyDomain) {
  struct Case {
    const char16_t* domainA;
    const char16_t* domainB;
    const char16_t* passwordB;
    bool equal;
  };
  // An empty domain matches any other, but two different domains do not match. Equality is
  // therefore not transitive: an identity without a domain equals one in D and one in E, which
  // differ from each other. The last case shows that the password counts as well.
  const Case cases[] = {{u"", u"D", u"p", true},
                        {u"D", u"D", u"p", true},
                        {u"D", u"E", u"p", false},
                        {u"", u"", u"q", false}};
  for (const Case& c : cases) {
    nsRefPtr<ovHTTPProxyIdentity> a = new ovHTTPProxyIdentity(nsCString("r"), c.domainA, u"u", u"p");
    nsRefPtr<ovHTTPProxyIdentity> b = new ovHTTPProxyIdentity(nsCString("r"), c.domainB, u"u", c.passwordB);
    // Compared in both directions, since the empty domain may be on either side.
    EXPECT_EQ(a->Equals(*b), c.equal);
    EXPECT_EQ(b->Equals(*a), c.equal);
  }
}

}  // namespace
