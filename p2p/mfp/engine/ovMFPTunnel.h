// Tunnel mode: an instance carries every datagram inside one TCP stream
// to a tunnel server instead of its UDP socket. Outgoing frame: 16-bit
// length (payload + 8), 4-byte destination IPv4 address and 16-bit port
// (as in the socket address), then the datagram (at most 4088 bytes).
// Incoming frame: 16-bit header whose low 12 bits are the length with the
// 8-byte header and whose top bit marks a control frame, 4-byte source
// address, 16-bit source port, payload; a control frame with port 1 marks
// the tunnel ready. A frame shorter than its header ends the connection.
// When the connection fails or closes the next server of the list is
// tried after 100 ms and then every 250 ms, cycling.
//
// Threads: the network thread connects, reads and flushes under its socket
// lock; the clock thread queues frames under the engine lock. The
// outgoing buffer has its own lock.
#ifndef OV_P2P_MFP_ENGINE_OVMFPTUNNEL_H_
#define OV_P2P_MFP_ENGINE_OVMFPTUNNEL_H_

#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

class ovMFPTunnel {
 public:
  static constexpr size_t kHeaderSize = 8;
  static constexpr size_t kMaxPayload = 4088;
  static constexpr uint16_t kControl = 0x8000;
  static constexpr uint16_t kLengthMask = 0x0FFF;
  static constexpr size_t kMaxPending = 256 * 1024;
  static constexpr uint32_t kFirstRetryMs = 100;
  static constexpr uint32_t kRetryMs = 250;

  // The frame of a datagram to an IPv4 address; its size, or 0 when the
  // payload is over 4088 bytes or the address is not IPv4.
  static size_t EncodeFrame(uint8_t* aOut, size_t aCapacity, const struct sockaddr_in& aDestination,
                            const uint8_t* aData, size_t aLength);
  // Takes the whole frames off the front of aBuffer: data frames go to
  // aData (source address, payload), control frames with port 1 set
  // *aReady. False when a frame is shorter than its header.
  using DataFunction = std::function<void(const struct sockaddr_in&, const uint8_t*, size_t)>;
  static bool TakeFrames(std::vector<uint8_t>& aBuffer, const DataFunction& aData, bool* aReady);

  explicit ovMFPTunnel(std::vector<struct sockaddr_storage> aServers);
  ~ovMFPTunnel();

  // Network thread: the descriptor to wait on (-1: none now) and whether
  // to wait for writability; the wait's longest time in ms.
  int Descriptor() const { return mFd; }
  bool WantsWrite();
  int32_t DelayMs(uint32_t aNow) const;
  // Network thread, after the wait: connects when due, completes a
  // connect, reads and flushes. Data frames go to aData.
  void Run(uint32_t aNow, bool aReadable, bool aWritable, const DataFunction& aData);

  // Any thread: whether datagrams can go; queues one (false when not
  // ready, too big or the buffer is full).
  bool Ready() const;
  bool Send(const struct sockaddr_in& aDestination, const uint8_t* aData, size_t aLength);

 private:
  void Drop(uint32_t aNow);
  void Connect(uint32_t aNow);
  void Flush();

  std::vector<struct sockaddr_storage> mServers;
  size_t mNext = 0;
  int mFd = -1;
  bool mConnecting = false;
  bool mEverFailed = false;
  uint32_t mRetryAt = 0;
  bool mRetryDue = true;
  std::vector<uint8_t> mIn;
  mutable pthread_mutex_t mLock;  // guards mOut, mReady, mFd for senders
  std::vector<uint8_t> mOut;
  bool mReady = false;
};

#endif  // OV_P2P_MFP_ENGINE_OVMFPTUNNEL_H_
