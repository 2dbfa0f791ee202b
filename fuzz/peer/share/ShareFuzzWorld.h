// The sharing fuzzers' store: a fresh profile with the application's
// schemas, the user's Peer and three established contacts (alice, bob,
// carol), a File carol shared and one of the user's shared with bob. Made
// once per process, removed at exit. The fuzzer's thread only.
#ifndef OV_FUZZ_PEER_SHARE_SHAREFUZZWORLD_H_
#define OV_FUZZ_PEER_SHARE_SHAREFUZZWORLD_H_

#include <cstddef>
#include <string>

#include "ContextDouble.h"
#include "nsCOMPtr.h"
#include "ovIDatabaseDataSource.h"
#include "ovIDatabaseService.h"
#include "ovIResource.h"
#include "ovIResourceFactory.h"
#include "peer/share/ovResourceShareConfirmationService.h"

namespace sharefuzz {

extern const char kMe[];
extern const char kAlice[];
extern const char kBob[];
extern const char kCarol[];
extern const char kCarolsFile[];
extern const char kBobsFile[];

std::string Get(ovIResource* aResource, const char* aName);
// The number of values of a metadata property.
size_t Count(ovIResource* aResource, const char* aName);

struct World {
  World();
  nsCOMPtr<ovIResource> Metadata(ovIResource* aResource);
  nsCOMPtr<ovIResource> Make(const char* aId, const char* aType);
  nsCOMPtr<ovIResource> Peer(const char* aId, const char* aCommonName, const char* aRelation);
  nsCOMPtr<ovIResource> File(const char* aId, const char* aName);

  std::string root;
  nsCOMPtr<ovIResourceFactory> factory;
  nsCOMPtr<ovIDatabaseService> database;
  nsCOMPtr<ovIDatabaseDataSource> source;
  nsCOMPtr<ovIResource> me, alice, bob, carol, carolsFile, bobsFile;
  nsCOMPtr<sessiontest::ContextDouble> context;
  nsCOMPtr<ovResourceShareConfirmationService> confirmations;
};

}  // namespace sharefuzz

#endif  // OV_FUZZ_PEER_SHARE_SHAREFUZZWORLD_H_
