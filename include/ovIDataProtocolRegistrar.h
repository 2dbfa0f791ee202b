// The data transfer's registry of data-protocol plug-ins,
// `@ovelandi/protocol/registrar;1`. ClearProtocolInformation asks every
// plug-in to drop what it generated for the resource (a torrent
// description among it) and answers the first plug-in failure;
// NS_ERROR_NULL_POINTER for a null resource. Any thread.
#ifndef OV_INCLUDE_OVIDATAPROTOCOLREGISTRAR_H_
#define OV_INCLUDE_OVIDATAPROTOCOLREGISTRAR_H_

#include "nsISupports.h"

class ovIResource;

#define OV_DATAPROTOCOLREGISTRAR_CONTRACTID "@ovelandi/protocol/registrar;1"

#define OV_IDATAPROTOCOLREGISTRAR_IID \
  { 0xd1170ba0, 0x6021, 0x4f3d, { 0xad, 0xe9, 0x3a, 0xa0, 0xd3, 0x53, 0x11, 0x56 } }

class ovIDataProtocolRegistrar : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IDATAPROTOCOLREGISTRAR_IID)

  NS_IMETHOD ClearProtocolInformation(ovIResource* aResource) = 0;
};

#define OV_DECL_OVIDATAPROTOCOLREGISTRAR \
  NS_IMETHOD ClearProtocolInformation(ovIResource* aResource) override;

#endif  // OV_INCLUDE_OVIDATAPROTOCOLREGISTRAR_H_
