// The data transfer's registry of data-protocol plug-ins,
// `@ovelandi/protocol/registrar;1` (a service), and the interfaces through
// which plug-ins, their protocol instances and the downloader meet. Any
// thread may call the registrar.
//
// RegisterPlugin: appended in order; plug-ins are never removed.
// GetProtocolInstances: new instances of the plug-ins of the best
// availability (2 when any plug-in reports 2, else 1), in registration
// order; GetFallbackProtocolInstances: those reporting 100. Plug-ins that
// fail are skipped. The registrar holds its lock while it asks plug-ins
// here and in HasProtocolInformation: they must not call back into it.
// appendProtocolInformation: every plug-in's append in turn, one at a time
// on "ovelandi.background"; aListener->OnAsyncResult(resource, null,
// "ovIDataProtocolRegistrar.appendProtocolInformation", result) once at the
// end (before the call returns when there are no plug-ins; never when the
// call itself fails). RemoveProtocolInformation: every plug-in in turn,
// stopping at and answering the first failure.
#ifndef OV_INCLUDE_OVIDATAPROTOCOLREGISTRAR_H_
#define OV_INCLUDE_OVIDATAPROTOCOLREGISTRAR_H_

#include "nsIRequest.h"
#include "nsISupports.h"

class nsISimpleEnumerator;
class ovIOperationListener;
class ovIResource;
class ovIDataProtocolPlugin;
class ovIDataTransferProtocol;
class ovIDataTransferProtocolObserver;

#define OV_DATAPROTOCOLREGISTRAR_CONTRACTID "@ovelandi/protocol/registrar;1"
#define OV_DATAPROTOCOLREGISTRAR_CID \
  { 0xc4bc549d, 0xcbf8, 0x4c34, { 0x9b, 0xc6, 0x71, 0xd4, 0xf9, 0xfa, 0x4e, 0x3d } }

#define OV_IDATAPROTOCOLREGISTRAR_IID \
  { 0x0fd5c01d, 0xc8f6, 0x489d, { 0x90, 0x85, 0x18, 0x9c, 0x26, 0x22, 0x9f, 0xed } }
#define OV_IDATAPROTOCOLPLUGIN_IID \
  { 0x0fb60bb7, 0x0599, 0x48c2, { 0x8c, 0x21, 0x09, 0x01, 0xcd, 0x4c, 0x2c, 0xbb } }
#define OV_IDATATRANSFERPROTOCOL_IID \
  { 0x8ec60bd6, 0x2b6b, 0x4d8e, { 0x91, 0x24, 0x0e, 0xc6, 0x32, 0xf4, 0xbb, 0x83 } }
#define OV_IDATATRANSFERPROTOCOLOBSERVER_IID \
  { 0x20443de5, 0x0860, 0x4cd4, { 0xb4, 0xdc, 0x97, 0xfb, 0x8f, 0x3f, 0x6e, 0xdc } }

// Availability of a plug-in for a resource; any other value counts as
// OV_AVAILABILITY_NONE.
enum : PRInt32 {
  OV_AVAILABILITY_NONE = 0,
  OV_AVAILABILITY_USABLE = 1,
  OV_AVAILABILITY_PREFERRED = 2,
  OV_AVAILABILITY_FALLBACK = 100,
};

// Protocol states, ordered: the highest over a download's instances is the
// download's state. Pending are FINDINGSOURCES to DOWNLOADING.
#define OV_DOWNLOAD_IDLE ((nsresult)0x86680100)
#define OV_DOWNLOAD_SUSPENDED ((nsresult)0x86680101)
#define OV_DOWNLOAD_NOSOURCES ((nsresult)0x86680102)
#define OV_DOWNLOAD_FINDINGSOURCES ((nsresult)0x86680103)
#define OV_DOWNLOAD_CONNECTING ((nsresult)0x86680104)
#define OV_DOWNLOAD_DOWNLOADING ((nsresult)0x86680105)

// Whether a protocol in aState is still working on its transfer.
inline bool OvDownloadStateIsPending(nsresult aState) {
  return aState == OV_DOWNLOAD_FINDINGSOURCES || aState == OV_DOWNLOAD_CONNECTING || aState == OV_DOWNLOAD_DOWNLOADING;
}

#define OV_DATAPROTOCOLREGISTRAR_APPEND_OPERATION "ovIDataProtocolRegistrar.appendProtocolInformation"
#define OV_DATAPROTOCOLPLUGIN_APPEND_OPERATION "ovIDataProtocolPlugin.appendProtocolInformation"

class ovIDataProtocolRegistrar : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IDATAPROTOCOLREGISTRAR_IID)

  NS_IMETHOD RegisterPlugin(ovIDataProtocolPlugin* aPlugin) = 0;
  NS_IMETHOD GetProtocolInstances(ovIResource* aResource, nsISimpleEnumerator** aResult) = 0;
  NS_IMETHOD GetFallbackProtocolInstances(ovIResource* aResource, nsISimpleEnumerator** aResult) = 0;
  NS_IMETHOD HasProtocolInformation(ovIResource* aResource, PRBool* aResult) = 0;
  NS_IMETHOD appendProtocolInformation(ovIResource* aResource, ovIOperationListener* aListener) = 0;
  NS_IMETHOD RemoveProtocolInformation(ovIResource* aResource) = 0;
};

// What every data-protocol plug-in implements. appendProtocolInformation
// runs on "ovelandi.background" (through an asynchronous proxy) and may
// take long; it calls aListener->OnAsyncResult(resource, null,
// "ovIDataProtocolPlugin.appendProtocolInformation", result) exactly once.
// CreateProtocolInstance: a new, unbound instance.
class ovIDataProtocolPlugin : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IDATAPROTOCOLPLUGIN_IID)

  NS_IMETHOD appendProtocolInformation(ovIResource* aResource, ovIOperationListener* aListener) = 0;
  NS_IMETHOD RemoveProtocolInformation(ovIResource* aResource) = 0;
  NS_IMETHOD GetAvailability(ovIResource* aResource, PRInt32* aResult) = 0;
  NS_IMETHOD HasProtocolInformation(ovIResource* aResource, PRBool* aResult) = 0;
  NS_IMETHOD CreateProtocolInstance(ovIResource* aResource, ovIDataTransferProtocol** aResult) = 0;
};

// One protocol's transfer of one resource's data. GetStatus writes the
// protocol state (OV_DOWNLOAD_*), not a result code. Cancel ends with an
// OV_DOWNLOAD_IDLE report; Resume starts or restarts. SetObserver comes
// first (null detaches), then Init once, then Resume.
class ovIDataTransferProtocol : public nsIRequest {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IDATATRANSFERPROTOCOL_IID)

  NS_IMETHOD SetObserver(ovIDataTransferProtocolObserver* aObserver, nsISupports* aContext) = 0;
  NS_IMETHOD Init(ovIResource* aResource) = 0;
  NS_IMETHOD GetDownloadedBytes(PRUint64* aResult) = 0;
};

// Told of every state change of an instance, on any thread; aContext is
// the object given to SetObserver.
class ovIDataTransferProtocolObserver : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IDATATRANSFERPROTOCOLOBSERVER_IID)

  NS_IMETHOD OnStateChange(ovIDataTransferProtocol* aProtocol, nsISupports* aContext, nsresult aState,
                           nsresult aStatus) = 0;
};

#define OV_DECL_OVIDATAPROTOCOLREGISTRAR                                                                \
  NS_IMETHOD RegisterPlugin(ovIDataProtocolPlugin* aPlugin) override;                                   \
  NS_IMETHOD GetProtocolInstances(ovIResource* aResource, nsISimpleEnumerator** aResult) override;       \
  NS_IMETHOD GetFallbackProtocolInstances(ovIResource* aResource, nsISimpleEnumerator** aResult) override; \
  NS_IMETHOD HasProtocolInformation(ovIResource* aResource, PRBool* aResult) override;                  \
  NS_IMETHOD appendProtocolInformation(ovIResource* aResource, ovIOperationListener* aListener) override; \
  NS_IMETHOD RemoveProtocolInformation(ovIResource* aResource) override;

#define OV_DECL_OVIDATAPROTOCOLPLUGIN                                                                   \
  NS_IMETHOD appendProtocolInformation(ovIResource* aResource, ovIOperationListener* aListener) override; \
  NS_IMETHOD RemoveProtocolInformation(ovIResource* aResource) override;                                \
  NS_IMETHOD GetAvailability(ovIResource* aResource, PRInt32* aResult) override;                        \
  NS_IMETHOD HasProtocolInformation(ovIResource* aResource, PRBool* aResult) override;                  \
  NS_IMETHOD CreateProtocolInstance(ovIResource* aResource, ovIDataTransferProtocol** aResult) override;

#define OV_DECL_OVIDATATRANSFERPROTOCOL                                                          \
  NS_IMETHOD SetObserver(ovIDataTransferProtocolObserver* aObserver, nsISupports* aContext) override; \
  NS_IMETHOD Init(ovIResource* aResource) override;                                              \
  NS_IMETHOD GetDownloadedBytes(PRUint64* aResult) override;

#define OV_DECL_OVIDATATRANSFERPROTOCOLOBSERVER                                                \
  NS_IMETHOD OnStateChange(ovIDataTransferProtocol* aProtocol, nsISupports* aContext, nsresult aState, \
                           nsresult aStatus) override;

#endif  // OV_INCLUDE_OVIDATAPROTOCOLREGISTRAR_H_
