// A real resource store in the test module's profile, shared by the peer
// subsystem's tests: the application's grammars, the resource factory and
// the database service opened on resources.db, and helpers that make and
// store Peer and PeerList resources. Main thread (the test thread).
#ifndef OV_TESTS_PEER_CONTACTS_PEERSTOREFIXTURE_H_
#define OV_TESTS_PEER_CONTACTS_PEERSTOREFIXTURE_H_

#include <string>

#include "nsCOMPtr.h"
#include "nsString.h"
#include "ovIDatabaseDataSource.h"
#include "ovIDatabaseService.h"
#include "ovIResource.h"
#include "ovIResourceFactory.h"

// The local user's common name in these tests.
#define OV_TEST_USER_ID "alice@users.test"

namespace peertest {

class PeerStore {
 public:
  // Once per process; later calls do nothing.
  static void Open();
  // Before the module's runtime ends.
  static void Release();

  // The credentials then name a user certificate of the test's NSS
  // database: its nickname, the user name, the users' domain (the nickname
  // of their authority) and the first alternative name (the user's Peer id).
  static void SetUserCertificate(const char* aNickname, const char* aUserName, const char* aDomain,
                                 const char* aAltName);

  static ovIResourceFactory* Factory();
  static ovIDatabaseService* Database();
  static ovIDatabaseDataSource* Source();

  // A new resource of aType, not stored.
  static nsCOMPtr<ovIResource> Make(const char* aType);
  // A Peer, stored; aName empty: its e-mail address.
  static nsCOMPtr<ovIResource> StorePeer(const char* aCommonName, const char* aName, const char* aEmail);
  static nsCOMPtr<ovIResource> StoreGroup(const char* aName);
  // Removes every resource of aType from the store.
  static void Clear(const char* aType);
  static int Count(const char* aType);
};

}  // namespace peertest

#endif  // OV_TESTS_PEER_CONTACTS_PEERSTOREFIXTURE_H_
