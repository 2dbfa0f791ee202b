/*
 * Builds resource ids as text from a counter that the database service hands out. A local id is
 * the prefix and the counter; a global id puts the user's peer number and account number between
 * them, looked up on demand and kept once non-zero. Init must succeed before an id is asked for,
 * and mLock is held from the lookups to the finished text.
 */
#include "resource/src/ovResourceIdGenerator.h"

#include "nsComponentManagerUtils.h"
#include "nsServiceManagerUtils.h"
#include "ovILexicalAnalyzer.h"
#include "ovIPeerAdapter.h"
#include "ovIResource.h"
#include "ovIUserCredentials.h"
#include "ovLog.h"

#define OV_LOG_MODULE "resource"

namespace {
constexpr char kDatabaseServiceContractID[] = "@ovelandi/database/service;1";
constexpr char kUserCredentialsContractID[] = "@ovelandi/security/user-credentials;1";
}  // namespace

NS_IMPL_ISUPPORTS1(ovResourceIdGenerator, ovIResourceIdGenerator)

nsresult ovResourceIdGenerator::Init() {
  nsresult rv = NS_OK;
  // The database service is held through its counter interface, so Init also fails when the
  // service doesn't offer that interface.
  mCounter = do_GetService(kDatabaseServiceContractID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

// Fails with NS_ERROR_UNEXPECTED when Init has not supplied the counter. Set refuses a number
// above 2^48 - 1, so 281474976710656 gives an error rather than an id.
nsresult ovResourceIdGenerator::Next(ovResourceIdNumber& aCounter) {
  NS_ENSURE_TRUE(mCounter, NS_ERROR_UNEXPECTED);
  PRInt64 next = 0;
  nsresult rv = mCounter->NextResourceId(&next);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = aCounter.Set(next);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

NS_IMETHODIMP ovResourceIdGenerator::GenerateLocalId(nsACString& aResult) {
  ovMutexLock lock(mLock);
  ovResourceIdNumber counter;
  nsresult rv = Next(counter);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCString number;
  rv = counter.Format(number);
  NS_ENSURE_SUCCESS(rv, rv);
  // The result is written once nothing more can fail, so an error leaves the caller's string as it
  // was. Counter 56 gives "ovelandi:56".
  aResult.AssignLiteral("ovelandi:");
  aResult.Append(number);
  return NS_OK;
}

// The integer after the first colon of the user certificate's alternative
// name; 0 while the user has no certificate or it names none.
nsresult ovResourceIdGenerator::OwnPeerNumber() {
  if (mPeer.Value() != 0) return NS_OK;
  nsresult rv = NS_OK;
  nsCOMPtr<ovIUserCredentials> credentials = do_GetService(kUserCredentialsContractID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCString altName;
  rv = credentials->GetAltName(altName);
  // Having no certificate is no error: mPeer stays 0 and the global id is still made, with 0 as
  // its peer part.
  if (rv == NS_ERROR_NOT_AVAILABLE) return NS_OK;
  NS_ENSURE_SUCCESS(rv, rv);
  // A certificate whose extensions hold no alternative name answers
  // success and no text: no peer number either.
  if (altName.IsEmpty()) return NS_OK;
  nsCOMPtr<ovILexicalAnalyzer> lexer = do_CreateInstance(OV_LEXICALANALYZER_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = lexer->InitWithString(altName);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCString prefix, digits;
  // The first scan is there to move past the colon; its text is not used. With "peer:42" the
  // second scan then yields "42" for Parse.
  rv = lexer->ScanPattern("%s:", prefix);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = lexer->ScanPattern("%d", digits);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = mPeer.Parse(digits);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

// The own Peer resource's "AccountUniqueId"; 0 while there is none.
nsresult ovResourceIdGenerator::AccountNumber() {
  if (mAccount.Value() != 0) return NS_OK;
  nsresult rv = NS_OK;
  nsCOMPtr<ovIPeerAdapter> adapter = do_GetService(OV_PEERADAPTER_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIResource> peer;
  // A failed lookup counts the same as having no peer yet, and the account part stays 0. Once
  // there is a peer, failing to read its property does fail the id.
  if (NS_FAILED(adapter->GetMyPeer(getter_AddRefs(peer))) || !peer) return NS_OK;
  PRInt64 account = 0;
  rv = peer->GetInt64Property(NS_LITERAL_CSTRING("AccountUniqueId"), &account);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = mAccount.Set(account);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

NS_IMETHODIMP ovResourceIdGenerator::GenerateGlobalId(nsACString& aResult) {
  ovMutexLock lock(mLock);
  nsresult rv = OwnPeerNumber();
  NS_ENSURE_SUCCESS(rv, rv);
  rv = AccountNumber();
  NS_ENSURE_SUCCESS(rv, rv);
  ovResourceIdNumber counter;
  // The counter is drawn after both lookups, so a failed lookup doesn't use up a number.
  rv = Next(counter);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCString peer, account, number;
  rv = mPeer.Format(peer);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = mAccount.Format(account);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = counter.Format(number);
  NS_ENSURE_SUCCESS(rv, rv);
  // Peer 12, account 34 and counter 56 give "ovelandi:12:34:56"; with neither known it is
  // "ovelandi:0:0:56".
  aResult.AssignLiteral("ovelandi:");
  aResult.Append(peer);
  aResult.Append(':');
  aResult.Append(account);
  aResult.Append(':');
  aResult.Append(number);
  return NS_OK;
}

// Takes no lock here, because GenerateGlobalId takes mLock itself.
NS_IMETHODIMP ovResourceIdGenerator::GenerateId(nsACString& aResult) { return GenerateGlobalId(aResult); }
