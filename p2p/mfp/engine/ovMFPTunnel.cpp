/*
 * Carries datagrams as length-prefixed frames over one non-blocking TCP connection. The network
 * thread calls Run after its wait: it connects once the retry time has come, completes the
 * connect, passes received frames to the handler and flushes. Send may run on another thread and
 * refuses everything until a control frame from the server has set mReady. A failed connect, a
 * failed read or a malformed frame goes through Drop, which clears the connection's state and
 * moves on to the next server.
 */
#include "p2p/mfp/engine/ovMFPTunnel.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>

#include "p2p/mfp/engine/ovMFPMessageQueue.h"


size_t ovMFPTunnel::EncodeFrame(uint8_t* aOut, size_t aCapacity, const struct sockaddr_in& aDestination,
                                const uint8_t* aData, size_t aLength) {
  if (aDestination.sin_family != AF_INET || aLength > kMaxPayload || aCapacity < kHeaderSize + aLength) return 0;
  size_t total = kHeaderSize + aLength;
  aOut[0] = uint8_t(total >> 8);
  aOut[1] = uint8_t(total);
  memcpy(aOut + 2, &aDestination.sin_addr, 4);
  memcpy(aOut + 6, &aDestination.sin_port, 2);
  if (aLength) memcpy(aOut + kHeaderSize, aData, aLength);
  return total;
}

// Stops at the first incomplete frame and leaves its bytes in aBuffer for the next read. Header
// 0x8008, for example, is a control frame of length 8 without payload. The payload pointer given
// to aData points into aBuffer, so it holds only during the call.
bool ovMFPTunnel::TakeFrames(std::vector<uint8_t>& aBuffer, const DataFunction& aData, bool* aReady) {
  size_t at = 0;
  bool sound = true;
  while (aBuffer.size() - at >= 2) {
    uint16_t header = uint16_t((aBuffer[at] << 8) | aBuffer[at + 1]);
    size_t length = header & kLengthMask;
    // A length below 8 cannot cover the header, and 0 would keep the loop on the same bytes for
    // ever.
    if (length < kHeaderSize) {
      sound = false;
      break;
    }
    if (aBuffer.size() - at < length) break;
    struct sockaddr_in source = {};
    source.sin_family = AF_INET;
    memcpy(&source.sin_addr, &aBuffer[at + 2], 4);
    memcpy(&source.sin_port, &aBuffer[at + 6], 2);
    if (header & kControl) {
      if (ntohs(source.sin_port) == 1 && aReady) *aReady = true;
    } else if (aData) {
      aData(source, aBuffer.data() + at + kHeaderSize, length - kHeaderSize);
    }
    at += length;
  }
  aBuffer.erase(aBuffer.begin(), aBuffer.begin() + long(at));
  return sound;
}

ovMFPTunnel::ovMFPTunnel(std::vector<struct sockaddr_storage> aServers) : mServers(std::move(aServers)) {
  pthread_mutex_init(&mLock, nullptr);
}

ovMFPTunnel::~ovMFPTunnel() {
  if (mFd >= 0) close(mFd);
  pthread_mutex_destroy(&mLock);
}

bool ovMFPTunnel::WantsWrite() {
  pthread_mutex_lock(&mLock);
  bool wants = mConnecting || !mOut.empty();
  pthread_mutex_unlock(&mLock);
  return wants;
}

int32_t ovMFPTunnel::DelayMs(uint32_t aNow) const {
  if (mFd >= 0) return 250;
  return ovMFPMessageQueue::After(mRetryAt, aNow) ? int32_t(mRetryAt - aNow) : 0;
}

bool ovMFPTunnel::Ready() const {
  pthread_mutex_lock(&mLock);
  bool ready = mReady;
  pthread_mutex_unlock(&mLock);
  return ready;
}

void ovMFPTunnel::Drop(uint32_t aNow) {
  pthread_mutex_lock(&mLock);
  if (mFd >= 0) close(mFd);
  mFd = -1;
  mReady = false;
  // The rest of a partly sent frame must not open the next connection, where its middle would be
  // read as a length.
  mOut.clear();
  pthread_mutex_unlock(&mLock);
  mConnecting = false;
  mIn.clear();
  // The wait is 100 ms after the first failure and 250 ms after later ones, even if a connection
  // worked in between, because mEverFailed is not reset.
  mRetryAt = aNow + (mEverFailed ? kRetryMs : kFirstRetryMs);
  mEverFailed = true;
  mNext = mServers.empty() ? 0 : (mNext + 1) % mServers.size();
}

void ovMFPTunnel::Connect(uint32_t aNow) {
  if (mServers.empty()) return;
  const struct sockaddr_storage& server = mServers[mNext % mServers.size()];
  socklen_t length = server.ss_family == AF_INET6 ? sizeof(struct sockaddr_in6) : sizeof(struct sockaddr_in);
  int fd = socket(server.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    Drop(aNow);
    return;
  }
  int rv = connect(fd, reinterpret_cast<const struct sockaddr*>(&server), length);
  pthread_mutex_lock(&mLock);
  // Stored before the result is examined, so that Drop can close the descriptor of a connect that
  // failed at once.
  mFd = fd;
  pthread_mutex_unlock(&mLock);
  if (rv == 0) {
    mConnecting = false;
  } else if (errno == EINPROGRESS) {
    mConnecting = true;
  } else {
    Drop(aNow);
  }
}

void ovMFPTunnel::Flush() {
  pthread_mutex_lock(&mLock);
  while (mFd >= 0 && !mOut.empty()) {
    ssize_t sent = send(mFd, mOut.data(), mOut.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    // A full socket buffer or an error leaves the remaining bytes queued in order; ending a broken
    // connection is left to Run.
    if (sent <= 0) break;
    mOut.erase(mOut.begin(), mOut.begin() + sent);
  }
  pthread_mutex_unlock(&mLock);
}

void ovMFPTunnel::Run(uint32_t aNow, bool aReadable, bool aWritable, const DataFunction& aData) {
  if (mFd < 0) {
    if (!ovMFPMessageQueue::After(mRetryAt, aNow)) Connect(aNow);
    return;
  }
  if (mConnecting) {
    if (!aWritable) return;
    int error = 0;
    socklen_t length = sizeof error;
    // Writability says only that the connect has ended; SO_ERROR tells whether it succeeded.
    if (getsockopt(mFd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) {
      Drop(aNow);
      return;
    }
    mConnecting = false;
  }
  if (aReadable) {
    uint8_t chunk[16384];
    ssize_t got = recv(mFd, chunk, sizeof chunk, MSG_DONTWAIT);
    if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) {
      Drop(aNow);
      return;
    }
    if (got > 0) {
      mIn.insert(mIn.end(), chunk, chunk + got);
      bool ready = false;
      // Called without mLock, so the handler may call Send, which takes that lock.
      if (!TakeFrames(mIn, aData, &ready)) {
        Drop(aNow);
        return;
      }
      if (ready) {
        pthread_mutex_lock(&mLock);
        mReady = true;
        pthread_mutex_unlock(&mLock);
      }
    }
  }
  Flush();
}

bool ovMFPTunnel::Send(const struct sockaddr_in& aDestination, const uint8_t* aData, size_t aLength) {
  uint8_t frame[kHeaderSize + kMaxPayload];
  size_t length = EncodeFrame(frame, sizeof frame, aDestination, aData, aLength);
  if (length == 0) return false;
  pthread_mutex_lock(&mLock);
  // A frame goes in whole or not at all, since a cut one would shift the frame boundaries after
  // it.
  bool queued = mReady && mOut.size() + length <= kMaxPending;
  if (queued) mOut.insert(mOut.end(), frame, frame + length);
  pthread_mutex_unlock(&mLock);
  if (queued) Flush();
  return queued;
}
