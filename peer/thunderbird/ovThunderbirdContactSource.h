// The mail client's contact source,
// `@ovelandi/peer/contactsimport/source;1?type=Thunderbird`: each Import
// makes a run (ovThunderbirdContactImportRequestImp) that searches for
// the mail client's address books from a start directory: the host's
// profiles root ("DefProfRt") and up to three of its parents, never above
// $HOME when the climb reaches it. User-interface thread only.
#ifndef OV_PEER_THUNDERBIRD_OVTHUNDERBIRDCONTACTSOURCE_H_
#define OV_PEER_THUNDERBIRD_OVTHUNDERBIRDCONTACTSOURCE_H_

#include <memory>

#include "nsCOMPtr.h"
#include "nsIFile.h"
#include "ovIContactSource.h"
#include "peer/thunderbird/ovThunderbirdContactImportRequestImp.h"

class ovThunderbirdContactSource final : public ovIContactSource {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVICONTACTSOURCE

  static constexpr PRUint32 kLevelsUp = 3;
  static constexpr PRInt32 kDepth = 3;

  ovThunderbirdContactSource() = default;

  // aFrom and up to aLevels of its parents; the climb stops at aHome (may
  // be null) and at the root.
  static nsCOMPtr<nsIFile> StartDirectory(nsIFile* aFrom, nsIFile* aHome, PRUint32 aLevels);

 private:
  ~ovThunderbirdContactSource() = default;
  nsresult FillSearch();

  std::unique_ptr<ovContactSearchList> mSearch;
};

#endif  // OV_PEER_THUNDERBIRD_OVTHUNDERBIRDCONTACTSOURCE_H_
