// Signatures over the compact form of XML documents (see ovIXmlSigner.h).
// Holds nothing; each call runs on its caller's thread.
#ifndef OV_XML_BASE_SRC_OVXMLSIGNER_H_
#define OV_XML_BASE_SRC_OVXMLSIGNER_H_

#include <vector>

#include "nsCOMPtr.h"
#include "nsIInputStream.h"
#include "ovIXmlSigner.h"

class ovXmlSigner final : public ovIXmlSigner {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVIXMLSIGNER

  ovXmlSigner() = default;

 private:
  ~ovXmlSigner() = default;

  // The whole compact form, readable from aResult.
  static nsresult Serialized(ovIXmlDocument* aDocument, nsIInputStream** aResult);
  // aName in aBag as a new binary storage holding the bytes.
  static nsresult Store(ovIMutablePropertyBag* aBag, const char* aName, const PRUint8* aBytes, PRUint32 aLength);
  // A new stream over the binary value aName of aBag.
  static nsresult ValueStream(ovIMutablePropertyBag* aBag, const char* aName, nsIInputStream** aResult);
  static nsresult ValueBytes(ovIMutablePropertyBag* aBag, const char* aName, std::vector<unsigned char>& aBytes);
  static nsresult SignStream(ovIPrivateKey* aKey, nsIInputStream* aStream, ovIMutablePropertyBag* aBag,
                             const char* aName);
};

#endif  // OV_XML_BASE_SRC_OVXMLSIGNER_H_
