/*
 * Sends one resource and then its items to one peer over a packet channel, as a background process
 * paced by acknowledgements. Init makes the runner, which drives ProcessInit, GetLoopCondition,
 * ProcessLoop and ProcessFinish; a pass of the loop sends at most one packet. The loop pauses the
 * runner when the window is full or the items are used up, and OnPacketStatus resumes it, or
 * cancels it once the last resource is acknowledged. Both sides share the channel, the count and
 * the last resource under mLock.
 */
#include "peer/share/ovResourceShareUnit.h"

#include "nsComponentManagerUtils.h"
#include "nsISimpleEnumerator.h"
#include "nsIVariant.h"
#include "nsServiceManagerUtils.h"
#include "ovIDatabaseDataSource.h"
#include "ovIResource.h"
#include "ovIResourceDesc.h"
#include "ovIResourceFactory.h"
#include "ovIResourceShareService.h"
#include "ovISourceService.h"
#include "ovIXmlChildList.h"
#include "ovIXmlDocument.h"
#include "ovIXmlPacket.h"
#include "ovLog.h"

#define OV_LOG_MODULE "resourceshare"

NS_IMPL_ADDREF(ovResourceShareUnit)
NS_IMPL_RELEASE(ovResourceShareUnit)

NS_IMETHODIMP ovResourceShareUnit::QueryInterface(REFNSIID aIID, void** aInstancePtr) {
  return ns_impl::FinishQuery(ns_impl::FindInterface<ovResourceShareUnit, ovIBackgroundProcessControl,
                                                     ovIBackgroundProcess, ovIPacketStatusListener>(this, aIID),
                              aInstancePtr);
}

ovResourceShareUnit::ovResourceShareUnit() = default;
ovResourceShareUnit::~ovResourceShareUnit() = default;

// Must succeed before a control method is used, as those return NS_ERROR_INVALID_POINTER without a
// runner. The CommonName addresses the channel, while the id is what SendResource records in the
// metadata.
nsresult ovResourceShareUnit::Init(ovIResource* aPeer, ovIResource* aResource) {
  NS_ENSURE_ARG(aPeer);
  NS_ENSURE_ARG(aResource);
  nsresult rv;
  nsCString commonName, peerId;
  rv = aPeer->GetProperty(NS_LITERAL_CSTRING("CommonName"), commonName);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = aPeer->GetId(peerId);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIBackgroundProcessRunner> runner = do_CreateInstance(OV_BACKGROUNDPROCESSRUNNER_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = runner->SetProcess(this, PR_TRUE);
  NS_ENSURE_SUCCESS(rv, rv);
  ovMutexLock lock(mLock);
  mRunner = runner;
  mPeerId = peerId;
  mCommonName = commonName;
  mPeer = aPeer;
  mPending = aResource;
  return NS_OK;
}

// --- process control, forwarded to the runner ---

#define OV_WITH_RUNNER(call)                                     \
  nsCOMPtr<ovIBackgroundProcessRunner> runner;                   \
  {                                                              \
    ovMutexLock lock(mLock);                                     \
    runner = mRunner;                                            \
  }                                                              \
  NS_ENSURE_TRUE(runner, NS_ERROR_INVALID_POINTER);              \
  return runner->call;

// Each of these forwards copies the runner under mLock and calls it after the unlock. Cancel, for
// one, may lead to ProcessFinish, which takes mLock itself.
NS_IMETHODIMP ovResourceShareUnit::Cancel(nsresult aResult) { OV_WITH_RUNNER(Cancel(aResult)) }
NS_IMETHODIMP ovResourceShareUnit::Pause() { OV_WITH_RUNNER(Pause()) }
NS_IMETHODIMP ovResourceShareUnit::Resume() { OV_WITH_RUNNER(Resume()) }
NS_IMETHODIMP ovResourceShareUnit::AddProgressSink(ovIBackgroundProcessProgressSink* aSink) {
  OV_WITH_RUNNER(AddProgressSink(aSink))
}
NS_IMETHODIMP ovResourceShareUnit::RemoveProgressSink(ovIBackgroundProcessProgressSink* aSink) {
  OV_WITH_RUNNER(RemoveProgressSink(aSink))
}
NS_IMETHODIMP ovResourceShareUnit::Start(nsIEventQueue* aQueue) { OV_WITH_RUNNER(Start(aQueue)) }

#undef OV_WITH_RUNNER

// --- the process ---

NS_IMETHODIMP ovResourceShareUnit::GetProgress(PRInt64*) { return NS_ERROR_NOT_AVAILABLE; }

// Works out the items before opening the channel, so a resource whose items can't be read opens
// none. For anything but a Message, the items are the resource's own "Item" references.
NS_IMETHODIMP ovResourceShareUnit::ProcessInit() {
  nsCOMPtr<ovIResource> resource;
  nsCString commonName;
  {
    ovMutexLock lock(mLock);
    resource = mPending;
    commonName = mCommonName;
  }
  NS_ENSURE_TRUE_LOGGED(resource, "mPendingResource", NS_ERROR_NOT_INITIALIZED);
  PRBool isMessage = PR_FALSE;
  nsresult rv = resource->IsOfType(NS_LITERAL_CSTRING("Message"), &isMessage);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIResource> list = resource;
  if (isMessage) {
    // A Message's items are those of its Attachments child.
    list = nullptr;
    rv = resource->GetChild(NS_LITERAL_CSTRING(OV_RESOURCE_NS), NS_LITERAL_CSTRING("Attachments"),
                            getter_AddRefs(list));
    // A Message without Attachments is no error. list stays null, so mItems does too, and
    // GetLoopCondition ends the loop once the Message itself has been sent.
    if (rv == NS_ERROR_NOT_AVAILABLE) rv = NS_OK;
    NS_ENSURE_SUCCESS(rv, rv);
  }
  nsCOMPtr<nsISimpleEnumerator> items;
  if (list) {
    rv = list->GetReferencedResources(NS_LITERAL_CSTRING("Item"), PR_TRUE, getter_AddRefs(items));
    NS_ENSURE_SUCCESS(rv, rv);
  }
  nsCOMPtr<ovIPacketChannelService> channels = do_GetService(OV_PACKETCHANNELSERVICE_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIPacketOutputChannel> channel;
  rv = channels->OpenChannel(commonName, PR_FALSE, getter_AddRefs(channel));
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE(channel, NS_ERROR_UNEXPECTED);
  {
    // Stored before the two calls, so that ProcessFinish can find the channel and close it if one
    // of them fails.
    ovMutexLock lock(mLock);
    mChannel = channel;
    mItems = items;
  }
  rv = channel->Call(NS_LITERAL_CSTRING(OV_RESOURCESHARE_NAMESPACE));
  NS_ENSURE_SUCCESS(rv, rv);
  rv = channel->Call(NS_LITERAL_CSTRING(OV_SOURCE_EXCHANGE_NAMESPACE));
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

// False once neither a pending resource nor an enumerator is held. With an enumerator the answer
// stays true even when it is used up, which keeps the channel open for the acknowledgements;
// OnPacketStatus then ends the run.
NS_IMETHODIMP ovResourceShareUnit::GetLoopCondition(PRBool* aContinue) {
  NS_ENSURE_ARG_POINTER(aContinue);
  ovMutexLock lock(mLock);
  if (mPending) {
    *aContinue = PR_TRUE;
    return NS_OK;
  }
  if (!mItems) {
    *aContinue = PR_FALSE;
    return NS_OK;
  }
  PRBool more = PR_FALSE;
  if (NS_FAILED(mItems->HasMoreElements(&more)) || !more) {
    // Everything went out: the acknowledgements carry the unit on.
    mRunner->Pause();
  }
  *aContinue = PR_TRUE;
  return NS_OK;
}

// Picks the next resource under the lock and sends it after the unlock. For a list L with items A
// and B, the passes send L, A and B. Taking B uses up the enumerator, so B becomes mLast; if L had
// no items, L itself would be mLast.
NS_IMETHODIMP ovResourceShareUnit::ProcessLoop(nsISupports** aItem) {
  NS_ENSURE_ARG_POINTER(aItem);
  *aItem = nullptr;
  nsCOMPtr<ovIResource> resource;
  nsresult rv = NS_OK;
  {
    ovMutexLock lock(mLock);
    if (mPending) {
      resource.swap(mPending);
    } else if (mItems) {
      PRBool more = PR_FALSE;
      if (NS_SUCCEEDED(mItems->HasMoreElements(&more)) && more) {
        nsCOMPtr<nsISupports> next;
        rv = mItems->GetNext(getter_AddRefs(next));
        if (NS_SUCCEEDED(rv)) resource = do_QueryInterface(next, &rv);
      }
    }
    NS_ENSURE_SUCCESS(rv, rv);
    // A resumed run with nothing left to send waits for the
    // acknowledgements again.
    if (!resource) {
      mRunner->Pause();
      return NS_OK;
    }
    PRBool more = PR_FALSE;
    if (!mItems || NS_FAILED(mItems->HasMoreElements(&more)) || !more) mLast = resource;
    // Counted, and the runner paused if need be, before the packet is sent. Its acknowledgement
    // can't arrive earlier, so the Resume that follows from it comes after this Pause. The packet
    // that fills the window is still sent in this pass.
    ++mUnacknowledged;
    if (mUnacknowledged >= OV_SHARE_PACKET_WINDOW) {
      OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_SKIN, "The packet window reached the limit, pausing the runner");
      mRunner->Pause();
    }
  }
  rv = SendResource(resource);
  NS_ENSURE_SUCCESS(rv, rv);
  *aItem = resource.forget().take();
  return NS_OK;
}

// Returns the factory's own document unless it has a TorrentInfo without a TrackerURL. In that
// case it returns a copy whose TorrentInfo has lost its TorrentFileInfo children, so the factory's
// document keeps them. The caller owns the reference.
nsresult ovResourceShareUnit::ShareXml(ovIResource* aResource, ovIXmlDocument** aResult) {
  NS_ENSURE_NO_OBJECT;
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = nullptr;
  nsresult rv;
  nsCOMPtr<ovIResourceFactory> factory = do_GetService(OV_RESOURCEFACTORY_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIXmlDocument> xml;
  rv = factory->ToXml(aResource, getter_AddRefs(xml));
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE(xml, NS_ERROR_UNEXPECTED);
  nsCOMPtr<ovIXmlChildList> children;
  rv = xml->GetChildren(getter_AddRefs(children));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIXmlDocument> info;
  // The status isn't checked: a null info is enough to tell that there is no such child, and the
  // document is then returned unchanged.
  if (children) children->GetFirst(NS_LITERAL_CSTRING(OV_RESOURCE_NS), NS_LITERAL_CSTRING("TorrentInfo"),
                                   getter_AddRefs(info));
  if (!info) {
    *aResult = xml.forget().take();
    return NS_OK;
  }
  nsCString tracker;
  nsCOMPtr<nsIVariant> value;
  // A missing property and a value of type empty or void both leave tracker empty, and so count as
  // no tracker.
  if (NS_SUCCEEDED(info->GetProperty(NS_LITERAL_CSTRING("TrackerURL"), getter_AddRefs(value))) && value) {
    PRUint16 kind = 0;
    if (NS_SUCCEEDED(value->GetDataType(&kind)) && kind != nsIDataType::VTYPE_EMPTY &&
        kind != nsIDataType::VTYPE_VOID)
      value->GetAsAUTF8String(tracker);
  }
  if (!tracker.IsEmpty()) {
    *aResult = xml.forget().take();
    return NS_OK;
  }
  nsCOMPtr<ovIXmlDocument> copy = do_CreateInstance(OV_XMLDOCUMENT_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = copy->CopyFromDocument(xml);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIXmlChildList> copyChildren;
  rv = copy->GetChildren(getter_AddRefs(copyChildren));
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE(copyChildren, NS_ERROR_UNEXPECTED);
  nsCOMPtr<ovIXmlDocument> copyInfo;
  rv = copyChildren->GetFirst(NS_LITERAL_CSTRING(OV_RESOURCE_NS), NS_LITERAL_CSTRING("TorrentInfo"),
                              getter_AddRefs(copyInfo));
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE(copyInfo, NS_ERROR_UNEXPECTED);
  nsCOMPtr<ovIXmlChildList> infoChildren;
  rv = copyInfo->GetChildren(getter_AddRefs(infoChildren));
  NS_ENSURE_SUCCESS(rv, rv);
  if (infoChildren) {
    rv = infoChildren->RemoveAll(NS_LITERAL_CSTRING(OV_RESOURCE_NS), NS_LITERAL_CSTRING("TorrentFileInfo"));
    NS_ENSURE_SUCCESS(rv, rv);
  }
  *aResult = copy.forget().take();
  return NS_OK;
}

// Must be called without mLock, which it takes to copy the members. The metadata is written before
// the packet is built, so if a later step fails, "Share" and, for a File, "IsPublished" stay set.
nsresult ovResourceShareUnit::SendResource(ovIResource* aResource) {
  nsCOMPtr<ovIPacketOutputChannel> channel;
  nsCString peerId, commonName;
  {
    ovMutexLock lock(mLock);
    channel = mChannel;
    peerId = mPeerId;
    commonName = mCommonName;
  }
  NS_ENSURE_TRUE_LOGGED(channel, "mChannel", NS_ERROR_NOT_INITIALIZED);
  nsCOMPtr<ovIResource> metadata;
  nsresult rv = aResource->GetMetadata(getter_AddRefs(metadata));
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE_LOGGED(metadata, "metadata", NS_ERROR_UNEXPECTED);
  PRBool isFile = PR_FALSE;
  rv = aResource->IsOfType(NS_LITERAL_CSTRING("File"), &isFile);
  NS_ENSURE_SUCCESS(rv, rv);
  if (isFile) {
    rv = metadata->SetBoolProperty(NS_LITERAL_CSTRING("IsPublished"), PR_TRUE);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  nsCOMPtr<ovIDatabaseDataSource> source = do_GetService(OV_DATABASEDATASOURCE_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = source->AddValue(metadata, NS_LITERAL_CSTRING("Share"), peerId);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIXmlDocument> xml;
  rv = ShareXml(aResource, getter_AddRefs(xml));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIXmlPacket> packet = do_CreateInstance(OV_XMLPACKET_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = packet->Init(NS_LITERAL_CSTRING(OV_RESOURCESHARE_NAMESPACE), NS_LITERAL_CSTRING("ShareResource"));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIXmlChildList> children;
  rv = packet->GetChildren(getter_AddRefs(children));
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE(children, NS_ERROR_UNEXPECTED);
  rv = children->Add(xml);
  NS_ENSURE_SUCCESS(rv, rv);
  // Ties the resource to its packet: OnPacketStatus reads from this context which resource was
  // acknowledged and whether it is mLast.
  rv = packet->SetContext(aResource);
  NS_ENSURE_SUCCESS(rv, rv);
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_SKIN, "Sending share packet to peer %s", commonName.get());
  return channel->Send(packet, this, OV_SHARE_PACKET_RELIABILITY);
}

// A failed packet cancels the whole run with its status. A delivered one lowers the count and
// wakes the loop, or ends the run if it carried mLast.
NS_IMETHODIMP ovResourceShareUnit::OnPacketStatus(ovIPacketSender*, ovIXmlPacket* aPacket, nsresult aStatus) {
  nsCOMPtr<ovIPacketOutputChannel> channel;
  nsCOMPtr<ovIBackgroundProcessRunner> runner;
  nsCString commonName;
  {
    ovMutexLock lock(mLock);
    // Finished: a late acknowledgement changes nothing.
    if (!mChannel) return NS_OK;
    channel = mChannel;
    runner = mRunner;
    commonName = mCommonName;
  }
  if (NS_FAILED(aStatus)) {
    OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_SKIN, "Failed to send share packet to peer %s", commonName.get());
    return runner->Cancel(aStatus);
  }
  nsCOMPtr<nsISupports> context;
  if (aPacket) aPacket->GetContext(getter_AddRefs(context));
  nsCOMPtr<ovIResource> resource = do_QueryInterface(context);
  PRBool isFile = PR_FALSE;
  if (resource) resource->IsOfType(NS_LITERAL_CSTRING("File"), &isFile);
  // A File's source update waits until the File's own packet is acknowledged, and uses the same
  // channel, for which ProcessInit called the second namespace. If the update fails, a warning is
  // logged and the share goes on.
  if (isFile) {
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_SKIN, "Sending source packet to peer %s", commonName.get());
    nsresult rv;
    nsCOMPtr<ovISourceService> sources = do_GetService(OV_SOURCESERVICE_CONTRACTID, &rv);
    if (NS_SUCCEEDED(rv)) rv = sources->SendSourceUpdate(channel, resource);
    if (NS_FAILED(rv))
      OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_SKIN,
                     "Assertion failed: NS_SUCCEEDED(rv), Failed to send source packet, result 0x%08x",
                     static_cast<unsigned>(rv));
  } else {
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_SKIN, "Bypassing source packet, resource is not a file, peer %s",
                commonName.get());
  }
  bool last = false;
  {
    ovMutexLock lock(mLock);
    // Checked again because the lock was free during the source update, and ProcessFinish may have
    // run in between.
    if (!mChannel) return NS_OK;
    if (mUnacknowledged > 0) --mUnacknowledged;
    // Compares object pointers, not ids, so the context must hand back the same object that
    // ProcessLoop noted. The null test keeps a packet without a resource from matching an empty
    // mLast.
    last = resource && resource == mLast;
  }
  // Sinks are told outside the lock: they may call back into the unit.
  runner->NotifyProgress(resource, -1);
  // A complete share also ends through Cancel, with NS_OK, because GetLoopCondition doesn't turn
  // false while mItems is held.
  if (last) return runner->Cancel(NS_OK);
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_SKIN, "The packet has been acked, resuming the runner");
  runner->Resume();
  return NS_OK;
}

// Swapping out mChannel under the lock marks the unit as finished, which both checks in
// OnPacketStatus rely on. The channel is closed after the unlock; it is null if ProcessInit failed
// before opening one. The item handed out is the peer, where ProcessLoop hands out the resource it
// sent.
NS_IMETHODIMP ovResourceShareUnit::ProcessFinish(nsresult aCondition, nsISupports** aItem) {
  NS_ENSURE_ARG_POINTER(aItem);
  *aItem = nullptr;
  nsCOMPtr<ovIPacketOutputChannel> channel;
  nsCOMPtr<ovIResource> peer;
  nsCString commonName;
  {
    ovMutexLock lock(mLock);
    channel.swap(mChannel);
    peer = mPeer;
    commonName = mCommonName;
    mItems = nullptr;
    mPending = nullptr;
    mLast = nullptr;
  }
  if (channel) channel->Close(aCondition);
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_SKIN, "Share with peer %s finished with result 0x%08x", commonName.get(),
              static_cast<unsigned>(aCondition));
  if (peer) *aItem = static_cast<nsISupports*>(peer.forget().take());
  return NS_OK;
}
