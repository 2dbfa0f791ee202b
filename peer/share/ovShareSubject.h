// The subject a share writes when the user gave none: the names of the
// imported roots in three parts (folders, files, links), each holding at
// most three names and "..." once a fourth is offered. One thread.
#ifndef OV_PEER_SHARE_OVSHARESUBJECT_H_
#define OV_PEER_SHARE_OVSHARESUBJECT_H_

#include "nsString.h"

class ovIResource;

class ovShareSubject {
 public:
  enum Kind { kFolder = 0, kFile = 1, kLink = 2 };

  // The six prefix texts, singular and plural for each part.
  struct Prefixes {
    nsCString mFolders[2];
    nsCString mFiles[2];
    nsCString mLinks[2];
  };

  // False when the part has been offered four names already.
  bool Offer(Kind aKind, const nsACString& aName);
  // Tries the parts in order folder, file, link by the resource's type; a
  // file's name gets "." and its "OriginalExtension" when there is one.
  nsresult OfferResource(ovIResource* aResource);
  nsCString Build(const Prefixes& aPrefixes) const;
  // The prefixes from the peer string bundle.
  static nsresult LoadPrefixes(Prefixes* aResult);

 private:
  struct Part {
    PRInt32 mCount = 0;
    nsCString mNames;
  };
  Part mParts[3];
};

#endif  // OV_PEER_SHARE_OVSHARESUBJECT_H_
