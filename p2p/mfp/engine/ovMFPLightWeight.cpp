/*
 * Moves unconnected datagrams between numbered ports and lets callers wait for events on ids. A
 * datagram comes from the network through OnDatagram or straight from MFP_lwm_sendto within one
 * instance; both end in Queue, which wakes blocked receivers and pollers. Closing a port withdraws
 * its id and number at once, but while somebody still waits on it the object goes to a closed list
 * that Sweep empties later. MFP_poll tests its ids with Ready, parks its own condition in their
 * waiter slots and tests again after each wake; MFP_select translates id sets into such a poll.
 */
#include "p2p/mfp/engine/ovMFPLightWeight.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "p2p/mfp/engine/ovMFPChunks.h"
#include "p2p/mfp/engine/ovMFPHandshake.h"
#include "p2p/mfp/engine/ovMFPIdTable.h"
#include "p2p/mfp/engine/ovMFPInstance.h"
#include "p2p/mfp/engine/ovMFPPortNumbers.h"
#include "p2p/mfp/engine/ovMFPProcess.h"
#include "p2p/mfp/engine/ovMFPSession.h"

namespace {

pthread_mutex_t* EngineLock() { return ovMFPProcess::EngineLock(); }

MFPLWM* PortOf(MFP_instance* aInstance, int aId) {
  if (aId < 0 || aId >= ovMFPIdTable::kMaxSize) return nullptr;
  return static_cast<MFPLWM*>(aInstance->ids->Lookup(aId, ovMFPIdTable::kLightWeightPort));
}


// Call with the engine lock held: MFP_poll fills slots only under that lock, so a false answer
// stays false until the caller lets go. Slots are emptied under the poll-wait lock alone, which is
// why reading them needs it.
bool Waited(MFP_instance* aInstance, const ovMFPWaiters& aWaiters) {
  pthread_mutex_lock(&aInstance->pollWaitLock);
  bool waited = aWaiters.slot[0] || aWaiters.slot[1] || aWaiters.slot[2];
  pthread_mutex_unlock(&aInstance->pollWaitLock);
  return waited;
}

// Nobody may be waiting on the condition any more; callers check receivers and Waited first, or
// are tearing everything down.
void FreePort(MFPLWM* aPort) {
  pthread_cond_destroy(&aPort->queued);
  delete aPort;
}

void Queue(MFPLWM* aPort, ovMFPDatagram&& aDatagram) {
  // The size has to be read before the move empties the datagram. With several receivers blocked,
  // the broadcast wakes them all; the first takes the item and the others find the queue empty and
  // wait again.
  aPort->bytes += aDatagram.data.size();
  aPort->queue.push_back(std::move(aDatagram));
  pthread_cond_broadcast(&aPort->queued);
  ovMFPFlow::Wake(aPort->instance, &aPort->waiters, MFP_POLLIN);
}

}  // namespace

ovMFPLightWeightPorts* ovMFPLightWeight::NewPorts() { return new (std::nothrow) ovMFPLightWeightPorts(); }

// Frees open and closed ports without looking for waiters, so no receiver, accepter or poller may
// be left. The pointer is cleared so that a second call or a later Sweep returns early.
void ovMFPLightWeight::FreePorts(MFP_instance* aInstance) {
  ovMFPLightWeightPorts* ports = aInstance->lightWeight;
  if (!ports) return;
  for (auto& entry : ports->byNumber) FreePort(entry.second);
  for (MFPLWM* port : ports->closed) FreePort(port);
  for (MFPPORT* port : ports->closedFlowPorts) {
    pthread_cond_destroy(&port->queued);
    delete port;
  }
  delete ports;
  aInstance->lightWeight = nullptr;
}

void ovMFPLightWeight::Sweep(MFP_instance* aInstance) {
  ovMFPLightWeightPorts* ports = aInstance->lightWeight;
  if (!ports) return;
  for (auto at = ports->closed.begin(); at != ports->closed.end();) {
    // Someone still holds a pointer to this port: a receiver decrements its counter after waking,
    // and a poller clears its slot. The port stays listed, all three events (mask 7) are woken
    // again, and a later sweep retries.
    if ((*at)->receivers > 0 || Waited(aInstance, (*at)->waiters)) {
      ovMFPFlow::Wake(aInstance, &(*at)->waiters, 7);
      ++at;
    } else {
      FreePort(*at);
      at = ports->closed.erase(at);
    }
  }
  for (auto at = ports->closedFlowPorts.begin(); at != ports->closedFlowPorts.end();) {
    if ((*at)->accepters > 0 || Waited(aInstance, (*at)->waiters)) {
      ovMFPFlow::Wake(aInstance, &(*at)->waiters, 7);
      ++at;
    } else {
      pthread_cond_destroy(&(*at)->queued);
      delete *at;
      at = ports->closedFlowPorts.erase(at);
    }
  }
}

int ovMFPLightWeight::OnDatagram(const ovMFPChunkSource& aSource, const ovMFPChunks::Chunk& aChunk) {
  auto* context = static_cast<ovMFPReceiveContext*>(aSource.context);
  MFP_instance* instance = context->instance;
  ovMFPChunks::LightWeight datagram;
  if (!ovMFPChunks::DecodeLightWeight(aChunk.payload, aChunk.length, &datagram)) return 0;
  pthread_mutex_lock(EngineLock());
  auto found = instance->lightWeight->byNumber.find(datagram.destination);
  if (found != instance->lightWeight->byNumber.end()) {
    MFPLWM* port = found->second;
    // The limit is tested before the datagram is added, so the queue can pass it by one datagram.
    // With a limit of 1000 and 999 bytes queued, 500 more are accepted (1499), then network
    // datagrams are dropped until reads bring the count below 1000. A limit of 0 refuses them all.
    if (port->bytes < port->byteLimit && aSource.addressLength <= socklen_t(sizeof(struct sockaddr_storage))) {
      ovMFPDatagram item;
      item.data.assign(datagram.data.data, datagram.data.data + datagram.data.length);
      memcpy(&item.address, aSource.address, size_t(aSource.addressLength));
      item.addressLength = aSource.addressLength;
      item.sourcePort = datagram.source;
      Queue(port, std::move(item));
    }
  }
  pthread_mutex_unlock(EngineLock());
  return 0;
}

// Takes no lock itself; the caller must hold the engine lock, as the other users of PortOf do.
int ovMFPInstance_lightWeightNumber(MFP_instance* aInstance, int aId) {
  MFPLWM* port = PortOf(aInstance, aId);
  return port ? port->number : -1;
}

// Returns the new id, not the port number, or -1. Number 0 asks for a free one in 32768 to 65534,
// which is 32767 candidates: a random value of 32770 starts the search at 32768 + 3 = 32771.
int MFP_lwm_port_open(MFP_instance_h instance, int port_number, int byte_limit) {
  if (!instance || port_number < 0 || port_number > 65535 || byte_limit < 0) return -1;
  pthread_mutex_lock(EngineLock());
  auto& ports = instance->lightWeight->byNumber;
  int number =
      ovMFPPickPortNumber(ports, port_number, 0x8000, 0xFFFE, port_number ? 0 : ovMFPInstance_random32(instance));
  int id = -1;
  if (number > 0) {
    auto* port = new (std::nothrow) MFPLWM();
    if (port) {
      port->instance = instance;
      port->number = number;
      port->byteLimit = size_t(byte_limit);
      port->bytes = 0;
      port->closed = false;
      port->receivers = 0;
      memset(&port->waiters, 0, sizeof port->waiters);
      ovMFPProcess::InitCondition(&port->queued);
      // The port enters the number map only once it has an id, so a failed allocation leaves
      // nothing to undo but the port itself.
      id = instance->ids->Allocate(ovMFPIdTable::kLightWeightPort, port);
      if (id < 0) {
        FreePort(port);
      } else {
        port->id = id;
        ports[number] = port;
      }
    }
  }
  pthread_mutex_unlock(EngineLock());
  return id;
}

int MFP_lwm_port_close(MFP_instance_h instance, int id) {
  if (!instance) return -1;
  pthread_mutex_lock(EngineLock());
  MFPLWM* port = PortOf(instance, id);
  if (!port) {
    pthread_mutex_unlock(EngineLock());
    return -1;
  }
  // Id and number go first, so no new call or datagram reaches the port. Receivers woken by the
  // broadcast run once the engine lock is released, look the id up again and leave with -1.
  instance->ids->Free(id, ovMFPIdTable::kLightWeightPort);
  instance->lightWeight->byNumber.erase(port->number);
  port->closed = true;
  pthread_cond_broadcast(&port->queued);
  if (port->receivers > 0 || Waited(instance, port->waiters)) {
    // The pollers leave first; the maintenance thread frees it then.
    ovMFPFlow::Wake(instance, &port->waiters, 7);
    instance->lightWeight->closed.push_back(port);
  } else {
    FreePort(port);
  }
  pthread_mutex_unlock(EngineLock());
  return 0;
}

// Returns the length once the datagram is queued, which for a remote address does not mean
// delivered. An address length of 0 selects local delivery, where port 0 means the sending port
// itself.
int MFP_lwm_sendto(MFP_instance_h instance, int id, const void* data, int length, const struct sockaddr* address,
                   socklen_t address_length, int port) {
  if (!instance || length < 0 || (length > 0 && !data) || port < 0 || port > 65535) return -1;
  pthread_mutex_lock(EngineLock());
  MFPLWM* sender = PortOf(instance, id);
  int rv = -1;
  if (sender && address_length == 0) {
    MFPLWM* target = sender;
    if (port != 0) {
      auto found = instance->lightWeight->byNumber.find(port);
      target = found == instance->lightWeight->byNumber.end() ? nullptr : found->second;
    }
    if (target) {
      ovMFPDatagram item;
      if (length) item.data.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + length);
      item.addressLength = 0;
      item.sourcePort = uint16_t(sender->number);
      // Local delivery does not look at the target's byte limit, though the bytes still count
      // towards it and can hold off network datagrams.
      Queue(target, std::move(item));
      rv = length;
    }
  } else if (sender && address && length <= MFP_MAX_MESSAGE &&
             (address->sa_family == AF_INET || address->sa_family == AF_INET6)) {
    uint8_t chunk[ovMFPChunks::kHeaderSize + 4 + MFP_MAX_MESSAGE];
    ovMFPChunks::LightWeight datagram = {uint16_t(sender->number), uint16_t(port),
                                         {static_cast<const uint8_t*>(data), size_t(length)}};
    size_t written = ovMFPChunks::EncodeLightWeight(chunk, sizeof chunk, datagram);
    if (written && MFPSESSION_queueControl(instance->anonymous, chunk, written, address, address_length, nullptr) == 0) {
      ovMFPProcess::SignalClock();
      rv = length;
    }
  }
  pthread_mutex_unlock(EngineLock());
  return rv;
}

// Blocks without a timeout until a datagram arrives or the port is closed. A datagram longer than
// the buffer is cut and its rest is lost: 100 bytes read with capacity 60 return 60.
int MFP_lwm_recvfrom(MFP_instance_h instance, int id, void* buffer, int capacity, struct sockaddr* address,
                     socklen_t* address_length, int* out_port) {
  if (!instance || capacity < 0 || (capacity > 0 && !buffer)) return -1;
  pthread_mutex_lock(EngineLock());
  int rv = -1;
  for (;;) {
    // Looked up on each pass because the port may have been closed during the wait. The receivers
    // count keeps the object alive until the decrement after the wait.
    MFPLWM* port = PortOf(instance, id);
    if (!port) break;
    if (port->queue.empty()) {
      ++port->receivers;
      pthread_cond_wait(&port->queued, EngineLock());
      --port->receivers;
      continue;
    }
    ovMFPDatagram item = std::move(port->queue.front());
    port->queue.pop_front();
    port->bytes -= item.data.size();
    size_t copied = std::min(item.data.size(), size_t(capacity));
    if (copied) memcpy(buffer, item.data.data(), copied);
    if (address_length) {
      // Length 0 is reported for a local datagram, and also when the address is null or its buffer
      // too small; the datagram is consumed either way.
      if (address && *address_length >= item.addressLength) {
        if (item.addressLength) memcpy(address, &item.address, item.addressLength);
        *address_length = item.addressLength;
      } else {
        *address_length = 0;
      }
    }
    if (out_port) *out_port = item.sourcePort;
    rv = int(copied);
    break;
  }
  pthread_mutex_unlock(EngineLock());
  return rv;
}

// Size of the next datagram, so 0 means an empty one is queued; -1 stands for an empty queue as
// well as for a bad id.
int MFP_lwm_pending(MFP_instance_h instance, int id) {
  if (!instance) return -1;
  pthread_mutex_lock(EngineLock());
  MFPLWM* port = PortOf(instance, id);
  int rv = port && !port->queue.empty() ? int(port->queue.front().data.size()) : -1;
  pthread_mutex_unlock(EngineLock());
  return rv;
}

namespace {

// The events of an id that hold now, and its waiter slots; false when the
// id names nothing. Engine lock held.
bool Ready(MFP_instance* aInstance, int aId, uint16_t* aEvents, ovMFPWaiters** aWaiters) {
  if (aId < 0 || aId >= ovMFPIdTable::kMaxSize) return false;
  uint16_t events = 0;
  switch (aInstance->ids->KindOf(aId)) {
    case ovMFPIdTable::kFlow: {
      auto* flow = static_cast<MFPFLOW*>(aInstance->ids->Lookup(aId, ovMFPIdTable::kFlow));
      MFPSESSION* session = flow->session;
      bool reset = flow->state == kMFPFlowReset;
      // Without a session only a reset flow reports anything here, so that its user wakes up and
      // learns of the reset.
      if (!session) {
        if (reset) events |= MFP_POLLIN | MFP_POLLOUT;
      } else {
        if (flow->state == kMFPFlowClosedByPeer || reset || flow->receive.Peek()) events |= MFP_POLLIN;
        // Relies on the numeric order of the session states: up to keying a flow is not writable,
        // even when reset, and from failed on it is, so that writers do not wait in vain. In
        // between, the free room must exceed kWritableRoom; it is subtracted only once known to be
        // positive.
        if (session->state <= MFP_session_keying) {
        } else if (session->state >= MFP_session_failed || flow->state == kMFPFlowClosedByPeer || reset ||
                   (flow->sendLimit > flow->sendBytes &&
                    flow->sendLimit - flow->sendBytes > ovMFPFlow::kWritableRoom)) {
          events |= MFP_POLLOUT;
        }
      }
      if (!flow->errors.empty()) events |= MFP_POLLEXCEPTION;
      *aWaiters = &flow->waiters;
      break;
    }
    case ovMFPIdTable::kPort: {
      auto* port = static_cast<MFPPORT*>(aInstance->ids->Lookup(aId, ovMFPIdTable::kPort));
      for (const ovMFPRequest& request : port->requests) {
        if (request.session) events |= MFP_POLLIN;
      }
      *aWaiters = &port->waiters;
      break;
    }
    case ovMFPIdTable::kLightWeightPort: {
      auto* port = static_cast<MFPLWM*>(aInstance->ids->Lookup(aId, ovMFPIdTable::kLightWeightPort));
      if (!port->queue.empty()) events |= MFP_POLLIN;
      // Sending never waits for queue room, so a port is writable at any time.
      events |= MFP_POLLOUT;
      *aWaiters = &port->waiters;
      break;
    }
    default:
      return false;
  }
  *aEvents = events;
  return true;
}

// Call with the poll-wait lock held. Only slots still holding this condition are cleared, so those
// of other pollers stay.
void Unregister(std::vector<ovMFPWaiters*>& aFilled, pthread_cond_t* aCondition) {
  for (ovMFPWaiters* waiters : aFilled) {
    for (auto& slot : waiters->slot) {
      if (slot == aCondition) slot = nullptr;
    }
  }
  aFilled.clear();
}

}  // namespace

// Returns the number of items with events, 0 on timeout, or -1 for a bad id or an event another
// poller already waits for. The timeout is in milliseconds; zero or less tests once without
// waiting.
int MFP_poll(MFP_instance_h instance, MFP_pollitem* items, int count, int timeout) {
  if (!instance || count < 0 || (count > 0 && !items)) return -1;
  struct timespec start;
  clock_gettime(CLOCK_MONOTONIC, &start);
  pthread_cond_t condition;
  ovMFPProcess::InitCondition(&condition);
  std::vector<ovMFPWaiters*> filled;
  int rv = 0;
  for (;;) {
    pthread_mutex_lock(EngineLock());
    int ready = 0;
    bool failed = false;
    // Collected afresh on each pass, since a port may be freed once the locks are released and no
    // slot holds this condition.
    std::vector<ovMFPWaiters*> slots(size_t(count), nullptr);
    for (int i = 0; i < count && !failed; ++i) {
      uint16_t events = 0;
      if (!Ready(instance, items[i].id, &events, &slots[size_t(i)])) {
        failed = true;
        break;
      }
      items[i].revents = uint16_t(events & items[i].events);
      if (items[i].revents) ++ready;
    }
    if (failed || ready > 0) {
      pthread_mutex_unlock(EngineLock());
      rv = failed ? -1 : ready;
      break;
    }
    // Wakers hold the engine lock and take the poll-wait lock inside it:
    // nothing changes between the test above and the wait below.
    pthread_mutex_lock(&instance->pollWaitLock);
    for (int i = 0; i < count && !failed; ++i) {
      ovMFPWaiters* waiters = slots[size_t(i)];
      for (int event = 0; event < 3; ++event) {
        if (!(items[i].events & (1 << event))) continue;
        // Finding its own condition is fine: the same id may be listed twice in one poll.
        if (waiters->slot[event] && waiters->slot[event] != &condition) {
          failed = true;  // another poller waits for this event
          break;
        }
        waiters->slot[event] = &condition;
      }
      // Reached after a conflict too, so slots filled before it are cleared again by Unregister.
      filled.push_back(waiters);
    }
    pthread_mutex_unlock(EngineLock());
    int64_t elapsed = 0;
    {
      struct timespec now;
      clock_gettime(CLOCK_MONOTONIC, &now);
      // Microseconds; a negative nanosecond part evens out: from 1.9 s to 2.1 s gives 1000000 -
      // 800000 = 200000. With a timeout of 50 and 20000 elapsed, 30000 are left, so repeated wakes
      // do not extend the total.
      elapsed = (now.tv_sec - start.tv_sec) * 1000000 + (now.tv_nsec - start.tv_nsec) / 1000;
    }
    int64_t left = int64_t(timeout) * 1000 - elapsed;
    int waited = ETIMEDOUT;
    if (!failed && left > 0) waited = ovMFPProcess::TimedWait(&condition, &instance->pollWaitLock, left);
    // Must precede the unlock: the condition lives on this stack, and a waker finding it in a slot
    // later would signal a destroyed object.
    Unregister(filled, &condition);
    pthread_mutex_unlock(&instance->pollWaitLock);
    if (failed) {
      rv = -1;
      break;
    }
    if (waited == ETIMEDOUT) {
      rv = 0;
      break;
    }
    if (waited != 0 && waited != EINTR) {
      rv = -1;
      break;
    }
  }
  pthread_cond_destroy(&condition);
  return rv;
}

int MFP_select(MFP_instance_h instance, int bound, MFP_id_set* read_set, MFP_id_set* write_set,
               MFP_id_set* exception_set, int timeout) {
  if (!instance || bound < 0 || bound > MFP_SETSIZE) return -1;
  std::vector<MFP_pollitem> items;
  for (int id = 0; id < bound; ++id) {
    uint16_t events = 0;
    if (read_set && MFP_ID_ISSET(id, read_set)) events |= MFP_POLLIN;
    if (write_set && MFP_ID_ISSET(id, write_set)) events |= MFP_POLLOUT;
    if (exception_set && MFP_ID_ISSET(id, exception_set)) events |= MFP_POLLEXCEPTION;
    if (events) items.push_back({int32_t(id), events, 0});
  }
  // With no ids selected this is a plain sleep for the timeout. On failure the caller's sets stay
  // as they were; on timeout they are all cleared.
  int rv = MFP_poll(instance, items.data(), int(items.size()), timeout);
  if (rv < 0) return -1;
  if (read_set) MFP_ID_ZERO(read_set);
  if (write_set) MFP_ID_ZERO(write_set);
  if (exception_set) MFP_ID_ZERO(exception_set);
  int found = 0;
  for (const MFP_pollitem& item : items) {
    if (!item.revents) continue;
    // Counts ids, not events: one that is both readable and writable adds 1.
    ++found;
    if (read_set && (item.revents & MFP_POLLIN)) MFP_ID_SET(item.id, read_set);
    if (write_set && (item.revents & MFP_POLLOUT)) MFP_ID_SET(item.id, write_set);
    if (exception_set && (item.revents & MFP_POLLEXCEPTION)) MFP_ID_SET(item.id, exception_set);
  }
  return found;
}
