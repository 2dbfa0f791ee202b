// The URI object of the "ovelandi" scheme (see ovIURI.h).
#ifndef OV_PROTOCOL_SRC_OVURI_H_
#define OV_PROTOCOL_SRC_OVURI_H_

#include <string>
#include <vector>

#include "nsCOMPtr.h"
#include "nsIURI.h"
#include "ovIURI.h"

// Declares a reference-counted object that serves as both ovIURI and nsIURI; its private
// destructor leaves deletion to Release, so it must live on the heap and be held through an owning
// pointer.
class ovILexicalAnalyzer;

class ovURI final : public ovIURI, public nsIURI {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVIURI
  NS_DECL_NSIURI

  ovURI() = default;

 private:
  ~ovURI() = default;

  nsresult Parse(ovILexicalAnalyzer* aLexer);

  nsCOMPtr<nsIURI> mInner;
  nsCString mResourceURI;
  std::vector<std::string> mKeys;
  std::vector<std::string> mValues;
};

#endif  // OV_PROTOCOL_SRC_OVURI_H_
