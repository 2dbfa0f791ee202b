// The resource schema's types the engine queries without a description
// ("TorrentInfo", "BitTorrentStats"), and a query over one of them.
#ifndef OV_BITTORRENT_SRC_OVBTRESOURCETYPES_H_
#define OV_BITTORRENT_SRC_OVBTRESOURCETYPES_H_

#include "nsError.h"

class nsISchemaComplexType;
class ovIQueryClause;
class ovIResourceQuery;

class ovBTResourceTypes {
 public:
  // The type of the resource namespace's element aName.
  static nsresult ComplexType(const char* aName, nsISchemaComplexType** aResult);
  // A new query of aType and its root clause.
  static nsresult NewQuery(nsISchemaComplexType* aType, ovIResourceQuery** aQuery, ovIQueryClause** aRoot);
};

#endif  // OV_BITTORRENT_SRC_OVBTRESOURCETYPES_H_
