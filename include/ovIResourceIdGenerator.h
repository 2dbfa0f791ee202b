// Resource ids unique across peers, `@ovelandi/resource/id-generator;1`, a
// service whose creation takes the database service (its counter). Local
// ids ("ovelandi:N") are for Peer resources; global ids
// ("ovelandi:PEER:ACCOUNT:N") carry the user's peer number (from the user
// certificate's alternative name) and account number (the own Peer
// resource's "AccountUniqueId"). A number not known yet reads as 0 and is
// asked again at the next id. Any thread; ids are made one at a time.
#ifndef OV_INCLUDE_OVIRESOURCEIDGENERATOR_H_
#define OV_INCLUDE_OVIRESOURCEIDGENERATOR_H_

#include "nsISupports.h"
#include "nsString.h"

#define OV_RESOURCEIDGENERATOR_CONTRACTID "@ovelandi/resource/id-generator;1"
#define OV_RESOURCEIDGENERATOR_CID \
  { 0x73db0e5c, 0x3391, 0x49a9, { 0x90, 0xa9, 0xfe, 0x63, 0x90, 0x90, 0xc8, 0x5b } }

#define OV_IRESOURCEIDGENERATOR_IID \
  { 0x8216649a, 0x3008, 0x4883, { 0xa8, 0xa8, 0x54, 0xb6, 0xa5, 0x12, 0x42, 0x38 } }

class ovIResourceIdGenerator : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IRESOURCEIDGENERATOR_IID)

  NS_IMETHOD GenerateLocalId(nsACString& aResult) = 0;
  NS_IMETHOD GenerateGlobalId(nsACString& aResult) = 0;
  // The global form.
  NS_IMETHOD GenerateId(nsACString& aResult) = 0;
};

// What the generator needs of the database service (`@ovelandi/database/
// service;1`, reached by interface query): the next value of the stored
// resource counter, handed out in blocks. Any thread.
#define OV_IRESOURCEIDCOUNTER_IID \
  { 0x2255cdf0, 0xde28, 0x452a, { 0xb9, 0x08, 0x17, 0x09, 0x48, 0x35, 0x43, 0xe8 } }

class ovIResourceIdCounter : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IRESOURCEIDCOUNTER_IID)

  NS_IMETHOD NextResourceId(PRInt64* aResult) = 0;
};

#endif  // OV_INCLUDE_OVIRESOURCEIDGENERATOR_H_
