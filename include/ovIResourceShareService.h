// Resource sharing between peers, `@ovelandi/protocol/resource-share-service;1`,
// the namespace service of "urn:Ovelandi:ResourceShare.Service", started
// by the peer level through the namespace dispatcher.
//
// Sharing: ShareWithPeer makes one share unit per recipient, a process the
// caller starts (Start (OV_BACKGROUND_THREAD_EVENTQ)). The unit opens a
// packet channel to the recipient, sends the resource and then every item
// below it (folders walked into, each before its contents) as one
// "ShareResource" packet each, never more than OV_SHARE_PACKET_WINDOW of
// them unacknowledged, and after each acknowledged File the resource's
// "SourceUpdate". It ends with success at the acknowledgement of the last
// packet, or with the first failed acknowledgement's status
// (NS_ERROR_ABORT: the recipient refused the share). Its OnProcessEnd item
// is the recipient's Peer resource.
//
// Receiving: each channel a contact opens gets a share receiver on
// "ovelandi.background"; what it stores is told to the share listener on
// the main thread.
//
// Threads: any thread may call. The caller owns what it gets.
#ifndef OV_INCLUDE_OVIRESOURCESHARESERVICE_H_
#define OV_INCLUDE_OVIRESOURCESHARESERVICE_H_

#include "nsString.h"
#include "ovINamespacePacketDispatcher.h"

class ovIBackgroundProcessControl;
class ovIResource;

#define OV_RESOURCESHARESERVICE_CONTRACTID "@ovelandi/protocol/resource-share-service;1"
#define OV_RESOURCESHARE_NAMESPACE "urn:Ovelandi:ResourceShare.Service"
// Packets a unit keeps unacknowledged at most.
#define OV_SHARE_PACKET_WINDOW 5u
// Acknowledged with the receiver's result, offline delivery allowed.
#define OV_SHARE_PACKET_RELIABILITY 0x10003u

#define OV_IRESOURCESHARELISTENER_IID \
  { 0x77dabf19, 0xdafd, 0x4c3e, { 0x80, 0x04, 0x57, 0xd0, 0x7f, 0xdd, 0x66, 0xf8 } }

// The user interface's: called on the main thread after each packet of a
// channel was stored, always with the channel's first stored resource.
class ovIResourceShareListener : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IRESOURCESHARELISTENER_IID)
  NS_IMETHOD OnResourceReceived(ovIResource* aResource, const nsACString& aPeerId) = 0;
};

#define OV_DECL_OVIRESOURCESHARELISTENER \
  NS_IMETHOD OnResourceReceived(ovIResource* aResource, const nsACString& aPeerId) override;

#define OV_IRESOURCESHARESERVICE_IID \
  { 0x27609847, 0x3a04, 0x444c, { 0x89, 0x25, 0x11, 0xe6, 0x7e, 0xcf, 0x1e, 0x18 } }

class ovIResourceShareService : public ovINetworkService {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IRESOURCESHARESERVICE_IID)
  // A new, not started unit sharing aResource with aPeer (a Peer resource
  // with a "CommonName").
  NS_IMETHOD ShareWithPeer(ovIResource* aPeer, ovIResource* aResource, ovIBackgroundProcessControl** aResult) = 0;
  // Replaces the listener (null: none); it is called through a main-thread
  // proxy.
  NS_IMETHOD SetShareListener(ovIResourceShareListener* aListener) = 0;
};

#define OV_DECL_OVIRESOURCESHARESERVICE                                                                          \
  NS_IMETHOD ShareWithPeer(ovIResource* aPeer, ovIResource* aResource, ovIBackgroundProcessControl** aResult) override; \
  NS_IMETHOD SetShareListener(ovIResourceShareListener* aListener) override;

#endif  // OV_INCLUDE_OVIRESOURCESHARESERVICE_H_
