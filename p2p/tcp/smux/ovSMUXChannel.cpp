/*
 * Passes readiness of the channel's pipe ends to its tunnel, on the tunnel's queue.
 */
#include "p2p/tcp/smux/ovSMUXChannel.h"

#include "nsDebug.h"
#include "ovLog.h"
#include "p2p/tcp/smux/ovSMUXTunnel.h"

#define OV_LOG_MODULE "tcp"

NS_IMPL_ISUPPORTS(ovSMUXChannel, nsIInputStreamCallback, nsIOutputStreamCallback)

void ovSMUXChannel::OnPipeClosed() { Set(kUpperClosed); }

nsresult ovSMUXChannel::ArmUpperRead() {
  NS_ENSURE_TRUE(mBidiPipe && mTunnel, NS_ERROR_NOT_INITIALIZED);
  // One call gives one callback, so the wait must be armed again after each.
  return mBidiPipe->OutPipeInputEnd()->AsyncWait(this, 0, 0, mTunnel->Queue());
}

nsresult ovSMUXChannel::ArmUpperWrite() {
  NS_ENSURE_TRUE(mBidiPipe && mTunnel, NS_ERROR_NOT_INITIALIZED);
  return mBidiPipe->InPipeOutputEnd()->AsyncWait(this, 0, 0, mTunnel->Queue());
}

NS_IMETHODIMP ovSMUXChannel::OnInputStreamReady(nsIAsyncInputStream*) {
  // The local reference keeps the tunnel alive through the call even if the channel drops its own
  // meanwhile.
  nsRefPtr<ovSMUXTunnel> tunnel = mTunnel;
  if (tunnel) tunnel->OnChannelUpperReadable(this);
  return NS_OK;
}

NS_IMETHODIMP ovSMUXChannel::OnOutputStreamReady(nsIAsyncOutputStream*) {
  nsRefPtr<ovSMUXTunnel> tunnel = mTunnel;
  if (tunnel) tunnel->OnChannelUpperWritable(this);
  return NS_OK;
}
