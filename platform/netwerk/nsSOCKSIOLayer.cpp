/*
 * Runs a SOCKS client handshake as an NSPR layer on top of a socket. LayerConnect stores the real
 * target and connects the layer below to the proxy; once that connection stands, QueueGreeting
 * prepares the first message and Pump sends it, collects the reply and hands it to OnReply, which
 * queues the next message or ends the exchange. A step that would block leaves its progress in
 * SocksState, and LayerConnectContinue picks it up from there. LayerPoll uses the same state to
 * tell the caller what to wait for.
 */
#include "nsSOCKSIOLayer.h"

#include <cstring>
#include <new>
#include <vector>

#include <prerror.h>
#include <prinit.h>
#include <prnetdb.h>

namespace {

// Idle goes to Connecting, then to Greeting (version 5 only) and Request, and ends in Done. Failed
// can follow any step after Idle and before Done, and neither end state is left again.
enum class Step { Idle, Connecting, Greeting, Request, Done, Failed };

// Per-descriptor state, owned by the layer through its secret field and deleted in LayerClose.
struct SocksState {
  int mVersion;
  PRNetAddr mProxy;
  PRNetAddr mTarget;
  Step mStep = Step::Idle;
  std::vector<PRUint8> mOut;  // bytes still to send
  size_t mOutPos = 0;
  std::vector<PRUint8> mIn;  // reply bytes read so far
  size_t mNeed = 0;          // reply bytes wanted in all (grows for SOCKS 5)
  PRErrorCode mError = 0;
};

PRDescIdentity sIdentity = PR_INVALID_IO_LAYER;
PRIOMethods sMethods;
PRCallOnceType sOnce;

SocksState* StateOf(PRFileDesc* aFd) { return reinterpret_cast<SocksState*>(aFd->secret); }

PRStatus Fail(SocksState* aState, PRErrorCode aError) {
  aState->mStep = Step::Failed;
  aState->mError = aError;
  PR_SetError(aError, 0);
  return PR_FAILURE;
}

void QueueGreeting(SocksState* aState) {
  aState->mOut.clear();
  aState->mOutPos = 0;
  aState->mIn.clear();
  if (aState->mVersion == 5) {
    aState->mOut = {0x05, 0x01, 0x00};  // one method: no authentication
    aState->mNeed = 2;
    aState->mStep = Step::Greeting;
    return;
  }
  const PRNetAddr& target = aState->mTarget;
  PRUint16 port = PR_ntohs(target.inet.port);
  const auto* ip = reinterpret_cast<const PRUint8*>(&target.inet.ip);
  // Version 4 has no greeting, so the request goes first: version, connect command, port, IPv4
  // address and an empty user id. Port 443 becomes the bytes 0x01, 0xbb, high byte first.
  aState->mOut = {0x04, 0x01, PRUint8(port >> 8), PRUint8(port & 0xff), ip[0], ip[1], ip[2], ip[3], 0x00};
  aState->mNeed = 8;
  aState->mStep = Step::Request;
}

void QueueSocks5Request(SocksState* aState) {
  aState->mOut = {0x05, 0x01, 0x00};
  aState->mOutPos = 0;
  aState->mIn.clear();
  const PRNetAddr& target = aState->mTarget;
  PRUint16 port;
  if (target.raw.family == PR_AF_INET6) {
    aState->mOut.push_back(0x04);
    const auto* ip = reinterpret_cast<const PRUint8*>(&target.ipv6.ip);
    aState->mOut.insert(aState->mOut.end(), ip, ip + 16);
    port = PR_ntohs(target.ipv6.port);
  } else {
    aState->mOut.push_back(0x01);
    const auto* ip = reinterpret_cast<const PRUint8*>(&target.inet.ip);
    aState->mOut.insert(aState->mOut.end(), ip, ip + 4);
    port = PR_ntohs(target.inet.port);
  }
  aState->mOut.push_back(PRUint8(port >> 8));
  aState->mOut.push_back(PRUint8(port & 0xff));
  // No successful reply is shorter than this, and byte 4 holds the length when the bound address
  // is a name.
  aState->mNeed = 5;  // up to the first byte of the bound address
  aState->mStep = Step::Request;
}

// A whole reply is in: next step, or the end of the handshake.
PRStatus OnReply(SocksState* aState) {
  const std::vector<PRUint8>& in = aState->mIn;
  if (aState->mVersion == 4) {
    // A version 4 reply starts with 0, not 4, and 0x5a means the request was granted.
    if (in[0] != 0x00) return Fail(aState, PR_CONNECT_REFUSED_ERROR);
    if (in[1] != 0x5a) return Fail(aState, PR_CONNECT_REFUSED_ERROR);
    aState->mStep = Step::Done;
    return PR_SUCCESS;
  }
  if (aState->mStep == Step::Greeting) {
    if (in[0] != 0x05 || in[1] != 0x00) return Fail(aState, PR_CONNECT_REFUSED_ERROR);
    QueueSocks5Request(aState);
    return PR_SUCCESS;
  }
  if (in[0] != 0x05 || in[1] != 0x00) return Fail(aState, PR_CONNECT_REFUSED_ERROR);
  size_t whole;
  switch (in[3]) {
    case 0x01: whole = 4 + 4 + 2; break;
    case 0x04: whole = 4 + 16 + 2; break;
    // A name of 9 characters makes the whole reply 4 + 1 + 9 + 2 = 16 bytes, the length byte
    // included.
    case 0x03: whole = 4 + 1 + size_t(in[4]) + 2; break;
    default: return Fail(aState, PR_CONNECT_REFUSED_ERROR);
  }
  if (in.size() < whole) {
    // Raises the target and leaves the step alone; Pump reads the rest and calls here again, where
    // the same checks pass and the size now fits.
    aState->mNeed = whole;
    return PR_SUCCESS;
  }
  aState->mStep = Step::Done;
  return PR_SUCCESS;
}

// Moves the handshake as far as the socket lets it. PR_SUCCESS once done;
// PR_FAILURE with PR_IN_PROGRESS_ERROR while it waits for the socket.
PRStatus Pump(PRFileDesc* aFd, PRIntervalTime aTimeout) {
  SocksState* state = StateOf(aFd);
  PRFileDesc* lower = aFd->lower;
  while (state->mStep == Step::Greeting || state->mStep == Step::Request) {
    if (state->mOutPos < state->mOut.size()) {
      PRInt32 sent = lower->methods->send(lower, state->mOut.data() + state->mOutPos,
                                          PRInt32(state->mOut.size() - state->mOutPos), 0, aTimeout);
      if (sent < 0) {
        PRErrorCode error = PR_GetError();
        if (error == PR_WOULD_BLOCK_ERROR) break;
        return Fail(state, error);
      }
      state->mOutPos += size_t(sent);
      // The send may have been partial, so the loop checks mOut again before it turns to reading.
      continue;
    }
    if (state->mIn.size() < state->mNeed) {
      // Large enough for the longest read: a 255-character name makes a reply of 262 bytes, of
      // which 5 are already in.
      PRUint8 buffer[300];
      // Never read past the reply: what follows belongs to the caller.
      PRInt32 want = PRInt32(state->mNeed - state->mIn.size());
      PRInt32 got = lower->methods->recv(lower, buffer, want, 0, aTimeout);
      if (got < 0) {
        PRErrorCode error = PR_GetError();
        if (error == PR_WOULD_BLOCK_ERROR) break;
        return Fail(state, error);
      }
      if (got == 0) return Fail(state, PR_CONNECT_RESET_ERROR);
      state->mIn.insert(state->mIn.end(), buffer, buffer + got);
      if (state->mIn.size() < state->mNeed) continue;
    }
    if (OnReply(state) != PR_SUCCESS) return PR_FAILURE;
  }
  if (state->mStep == Step::Done) return PR_SUCCESS;
  if (state->mStep == Step::Failed) {
    PR_SetError(state->mError, 0);
    return PR_FAILURE;
  }
  // Reached only when a send or receive would block.
  PR_SetError(PR_IN_PROGRESS_ERROR, 0);
  return PR_FAILURE;
}

PRStatus PR_CALLBACK LayerConnect(PRFileDesc* aFd, const PRNetAddr* aAddr, PRIntervalTime aTimeout) {
  SocksState* state = StateOf(aFd);
  if (!aAddr) {
    PR_SetError(PR_INVALID_ARGUMENT_ERROR, 0);
    return PR_FAILURE;
  }
  // One connect per layer: Fail does not return to Idle, so a failed descriptor cannot be
  // connected again. The argument checks leave the step as it was.
  if (state->mStep != Step::Idle) {
    PR_SetError(PR_IS_CONNECTED_ERROR, 0);
    return PR_FAILURE;
  }
  if (aAddr->raw.family != PR_AF_INET && !(state->mVersion == 5 && aAddr->raw.family == PR_AF_INET6)) {
    PR_SetError(PR_ADDRESS_NOT_SUPPORTED_ERROR, 0);
    return PR_FAILURE;
  }
  state->mTarget = *aAddr;
  // Set before the call below, so that LayerConnectContinue knows to finish the TCP connect first.
  state->mStep = Step::Connecting;
  PRFileDesc* lower = aFd->lower;
  if (lower->methods->connect(lower, &state->mProxy, aTimeout) != PR_SUCCESS) {
    PRErrorCode error = PR_GetError();
    if (error == PR_IN_PROGRESS_ERROR || error == PR_WOULD_BLOCK_ERROR) {
      PR_SetError(PR_IN_PROGRESS_ERROR, 0);
      return PR_FAILURE;
    }
    return Fail(state, error);
  }
  QueueGreeting(state);
  return Pump(aFd, aTimeout);
}

PRStatus PR_CALLBACK LayerConnectContinue(PRFileDesc* aFd, PRInt16 aOutFlags) {
  SocksState* state = StateOf(aFd);
  PRFileDesc* lower = aFd->lower;
  switch (state->mStep) {
    case Step::Idle:
      PR_SetError(PR_NOT_CONNECTED_ERROR, 0);
      return PR_FAILURE;
    case Step::Done:
      return PR_SUCCESS;
    case Step::Failed:
      PR_SetError(state->mError, 0);
      return PR_FAILURE;
    case Step::Connecting:
      if (lower->methods->connectcontinue(lower, aOutFlags) != PR_SUCCESS) {
        PRErrorCode error = PR_GetError();
        if (error == PR_IN_PROGRESS_ERROR || error == PR_WOULD_BLOCK_ERROR) {
          PR_SetError(PR_IN_PROGRESS_ERROR, 0);
          return PR_FAILURE;
        }
        return Fail(state, error);
      }
      QueueGreeting(state);
      return Pump(aFd, PR_INTERVAL_NO_WAIT);
    // Greeting or Request: the TCP connection is up, so error flags mean it broke during the
    // handshake.
    default:
      if (aOutFlags & (PR_POLL_ERR | PR_POLL_HUP | PR_POLL_NVAL)) return Fail(state, PR_CONNECT_RESET_ERROR);
      return Pump(aFd, PR_INTERVAL_NO_WAIT);
  }
}

PRInt16 PR_CALLBACK LayerPoll(PRFileDesc* aFd, PRInt16 aInFlags, PRInt16* aOutFlags) {
  SocksState* state = StateOf(aFd);
  PRFileDesc* lower = aFd->lower;
  PRInt16 wanted = aInFlags;
  if (state->mStep == Step::Greeting || state->mStep == Step::Request) {
    // The caller waits for the connect to finish (writable); the handshake
    // may wait to read the proxy's answer instead.
    bool sending = state->mOutPos < state->mOut.size();
    wanted = PRInt16((aInFlags & ~(PR_POLL_READ | PR_POLL_WRITE)) | (sending ? PR_POLL_WRITE : PR_POLL_READ));
  } else if (state->mStep == Step::Failed) {
    // Let the caller see the failure at once.
    *aOutFlags = PRInt16(aInFlags & (PR_POLL_READ | PR_POLL_WRITE));
    return aInFlags;
  }
  return lower->methods->poll(lower, wanted, aOutFlags);
}

PRStatus PR_CALLBACK LayerGetPeerName(PRFileDesc* aFd, PRNetAddr* aAddr) {
  SocksState* state = StateOf(aFd);
  // Gives the target, not the proxy that the socket is really connected to, and that holds only
  // once the handshake is done.
  if (state->mStep != Step::Done) {
    PR_SetError(PR_NOT_CONNECTED_ERROR, 0);
    return PR_FAILURE;
  }
  *aAddr = state->mTarget;
  return PR_SUCCESS;
}

PRStatus PR_CALLBACK LayerClose(PRFileDesc* aFd) {
  delete StateOf(aFd);
  aFd->secret = nullptr;
  // Popping the top layer swaps descriptor contents, so aFd now stands for the layer below and top
  // is the struct to free; closing aFd then closes the socket.
  PRFileDesc* top = PR_PopIOLayer(aFd, PR_TOP_IO_LAYER);
  top->dtor(top);
  return aFd->methods->close(aFd);
}

PRStatus InitLayer() {
  sIdentity = PR_GetUniqueIdentity("ovelandi-socks");
  if (sIdentity == PR_INVALID_IO_LAYER) return PR_FAILURE;
  // The default methods pass calls to the layer below, so data flows straight through after the
  // handshake.
  sMethods = *PR_GetDefaultIOMethods();
  sMethods.connect = LayerConnect;
  sMethods.connectcontinue = LayerConnectContinue;
  sMethods.poll = LayerPoll;
  sMethods.getpeername = LayerGetPeerName;
  sMethods.close = LayerClose;
  return PR_SUCCESS;
}

}  // namespace

PRStatus NS_PushSOCKSLayer(PRFileDesc* aFd, int aVersion, const PRNetAddr& aProxy) {
  if (!aFd || (aVersion != 4 && aVersion != 5)) {
    PR_SetError(PR_INVALID_ARGUMENT_ERROR, 0);
    return PR_FAILURE;
  }
  // The identity and method table are shared by all layers, so they are set up once.
  if (PR_CallOnce(&sOnce, InitLayer) != PR_SUCCESS) return PR_FAILURE;
  auto* state = new (std::nothrow) SocksState;
  if (!state) {
    PR_SetError(PR_OUT_OF_MEMORY_ERROR, 0);
    return PR_FAILURE;
  }
  state->mVersion = aVersion;
  state->mProxy = aProxy;
  std::memset(&state->mTarget, 0, sizeof(state->mTarget));
  PRFileDesc* layer = PR_CreateIOLayerStub(sIdentity, &sMethods);
  if (!layer) {
    delete state;
    return PR_FAILURE;
  }
  layer->secret = reinterpret_cast<PRFilePrivate*>(state);
  // On success the layer owns state. NSPR keeps aFd as the caller's handle to the top of the
  // stack.
  if (PR_PushIOLayer(aFd, PR_TOP_IO_LAYER, layer) != PR_SUCCESS) {
    layer->secret = nullptr;
    layer->dtor(layer);
    delete state;
    return PR_FAILURE;
  }
  return PR_SUCCESS;
}
