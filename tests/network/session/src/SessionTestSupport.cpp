/*
 * Registers the components the session tests need and supplies packets and recording doubles.
 * RecordingSender keeps what is sent and answers with a preset result; ScriptedListener counts
 * calls, notes the thread and runs an optional action. Both guard their records with a lock, so
 * calls may come from other threads.
 */
#include "SessionTestSupport.h"

#include <prthread.h>

#include "network/session/src/ovSessionConstructors.h"

namespace sessiontest {

nsresult RegisterSessionRows() {
  nsresult rv = xmltest::RegisterXmlRows();
  if (NS_FAILED(rv)) return rv;
  static const xmltest::ModuleRow kRows[] = {
      {84, ovAsyncPacketReceiveListenerConstructor}, {85, ovNamespacePacketFilterConstructor},
      {86, ovPacketIdFilterConstructor},             {88, ovRawPacketFilterConstructor},
      {90, ovXmlPacketConstructor},
  };
  return xmltest::RegisterModuleRows(kRows);
}

nsCOMPtr<ovIXmlPacket> NewPacket(const std::string& aNamespace, const std::string& aName) {
  nsCOMPtr<ovIXmlPacket> packet = xmltest::Create<ovIXmlPacket>(OV_XMLPACKET_CONTRACTID);
  EXPECT_TRUE(packet);
  // EXPECT_TRUE does not stop the test, so a failed creation must be kept away from Init; the
  // caller then gets null.
  if (packet) {
    EXPECT_EQ(packet->Init(nsCString(aNamespace), nsCString(aName)), NS_OK);
  }
  return packet;
}

std::string Wire(ovIXmlPacket* aPacket) { return xmltest::Compact(aPacket); }

NS_IMPL_ISUPPORTS(RecordingSender, ovIPacketSender)

NS_IMETHODIMP RecordingSender::SendPacket(ovIXmlPacket* aPacket, ovIPacketStatusListener* aListener,
                                          PRUint32 aReliability) {
  std::lock_guard<std::mutex> lock(mLock);
  // Only the presence of a listener is noted; it is neither kept nor called.
  mSent.push_back({aPacket, aReliability, aListener != nullptr});
  return mResult;
}
NS_IMETHODIMP RecordingSender::SetTimeout(PRUint32) { return NS_OK; }
std::vector<RecordingSender::Sent> RecordingSender::Taken() {
  std::lock_guard<std::mutex> lock(mLock);
  // Moves the record out, so the next call returns just what was sent since.
  return std::move(mSent);
}

NS_IMPL_ISUPPORTS(ScriptedListener, ovIPacketReceiveListener)

NS_IMETHODIMP ScriptedListener::OnPacketReceived(ovIPacketSender*, ovIXmlPacket* aPacket, ovIPeerIdentification*) {
  {
    // Released before mAction runs, so the action may call Calls or LastThread.
    std::lock_guard<std::mutex> lock(mLock);
    ++mCalls;
    mThread = PR_GetCurrentThread();
  }
  if (mAction) mAction(aPacket);
  return mResult;
}
int ScriptedListener::Calls() {
  std::lock_guard<std::mutex> lock(mLock);
  return mCalls;
}
PRThread* ScriptedListener::LastThread() {
  std::lock_guard<std::mutex> lock(mLock);
  return mThread;
}

}  // namespace sessiontest
