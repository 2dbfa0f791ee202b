// Many callers on one pair of instances at once: a writer per flow, a
// reader per accepted flow, pollers waiting for room on the writers'
// flows, an acceptor, a thread retaining and releasing every id while it
// is in use and one opening, using and closing light-weight ports. Built
// for the ThreadSanitizer run; every message must still arrive intact and
// in order.
#include <arpa/inet.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ovMFPTestCallback.h"

namespace {

constexpr int kWaitMs = 60000;
constexpr int kFlows = 8;
constexpr int kMessages = 200;

// Message aIndex of flow aFlow: its length and bytes; the first two
// bytes name the flow.
int LengthOf(int aFlow, int aIndex) { return 2 + (aFlow * 131 + aIndex * 37) % 1023; }
uint8_t ByteOf(int aFlow, int aIndex, int aOffset) { return uint8_t(aFlow * 7 + aIndex * 13 + aOffset); }

std::vector<uint8_t> Message(int aFlow, int aIndex) {
  std::vector<uint8_t> bytes(size_t(LengthOf(aFlow, aIndex)));
  bytes[0] = uint8_t(aFlow);
  bytes[1] = 0xA5;
  for (size_t b = 2; b < bytes.size(); ++b) bytes[b] = ByteOf(aFlow, aIndex, int(b));
  return bytes;
}

TEST(MFPStress, WritersReadersPollersAndRetainsOnManyFlows) {
  ovMFPTestCallback aliceCallback("alice", 41);
  ovMFPTestCallback bobCallback("bob", 42);
  aliceCallback.Trust("bob");
  bobCallback.Trust("alice");
  MFP_instance_h alice = MFP_instance_create(0, aliceCallback.Function(), aliceCallback.Context());
  MFP_instance_h bob = MFP_instance_create(0, bobCallback.Function(), bobCallback.Context());
  ASSERT_TRUE(alice && bob);
  struct sockaddr_in local = {};
  socklen_t length = sizeof local;
  ASSERT_EQ(MFP_instance_local_address(bob, reinterpret_cast<struct sockaddr*>(&local), &length), 0);
  local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  struct sockaddr_storage to = {};
  memcpy(&to, &local, sizeof local);
  int port = MFP_port_open(bob, 7);
  ASSERT_GE(port, 0);

  // Small send buffers keep writers waiting for room while pollers wait for it too.
  std::vector<int> flows;
  for (int i = 0; i < kFlows; ++i) {
    int flow = MFP_flow_open(alice, &to, 1, 0, "bob", 3, 7, 8192, 16384, 0, 0);
    ASSERT_GE(flow, 0);
    flows.push_back(flow);
  }

  std::atomic<bool> done{false};
  std::atomic<int> failures{0};
  std::mutex notesLock;
  std::string notes;
  auto Note = [&](const std::string& aWhat) {
    std::lock_guard<std::mutex> hold(notesLock);
    notes += aWhat + "\n";
    ++failures;
  };
  std::atomic<int> pollFailures{0};
  std::atomic<int> writable{0};
  std::atomic<int> retainFailures{0};
  // Writing the last message frees a flow's id: from then on a poll or a
  // retain of it may fail, never before.
  std::vector<std::atomic<bool>> finishing(kFlows);
  std::mutex idsLock;
  std::vector<std::pair<MFP_instance_h, int>> ids;  // bob's accepted flows until their reader closes them

  std::vector<std::thread> threads;
  for (int i = 0; i < kFlows; ++i) {
    threads.emplace_back([&, i] {
      for (int m = 0; m < kMessages; ++m) {
        std::vector<uint8_t> bytes = Message(i, m);
        // Even flows' writers wait for room the way a polling loop does.
        if (i % 2 == 0) {
          MFP_pollitem item = {flows[size_t(i)], MFP_POLLOUT, 0};
          int rv = MFP_poll(alice, &item, 1, kWaitMs);
          if (rv != 1 || !(item.revents & MFP_POLLOUT)) {
            Note("flow " + std::to_string(i) + " message " + std::to_string(m) + ": poll " + std::to_string(rv) +
                 " events " + std::to_string(item.revents) + " session state " +
                 std::to_string(MFP_flow_session_state(alice, flows[size_t(i)])));
            return;
          }
          ++writable;
        }
        if (m == kMessages - 1) finishing[size_t(i)] = true;
        int rv = MFP_flow_write(alice, flows[size_t(i)], bytes.data(), int(bytes.size()), nullptr, m == kMessages - 1);
        if (rv != int(bytes.size())) {
          Note("flow " + std::to_string(i) + " message " + std::to_string(m) + ": write " + std::to_string(rv) +
               " session state " + std::to_string(MFP_flow_session_state(alice, flows[size_t(i)])));
          return;
        }
      }
    });
  }
  // Two more pollers on the odd flows, each the only one waiting on its share.
  std::vector<std::thread> pollers;
  for (int first = 1; first <= 3; first += 2) {
    pollers.emplace_back([&, first] {
      while (!done) {
        std::vector<MFP_pollitem> items;
        bool anyFinishing = false;
        for (int i = first; i < kFlows; i += 4) {
          if (finishing[size_t(i)]) {
            anyFinishing = true;
          } else {
            items.push_back({flows[size_t(i)], MFP_POLLOUT, 0});
          }
        }
        if (items.empty()) break;
        int rv = MFP_poll(alice, items.data(), int(items.size()), 20);
        if (rv < 0 && !anyFinishing) {
          // Any flow of the set may have been finished since the check.
          bool finishedSince = false;
          for (int i = first; i < kFlows; i += 4) finishedSince = finishedSince || finishing[size_t(i)];
          if (!finishedSince) ++pollFailures;
        }
      }
    });
  }
  std::vector<std::thread> readers;
  std::vector<int> received(kFlows, 0);
  std::thread acceptor([&] {
    for (int accepted = 0; accepted < kFlows;) {
      MFP_pollitem item = {port, MFP_POLLIN, 0};
      if (MFP_poll(bob, &item, 1, kWaitMs) <= 0) {
        Note("no request after " + std::to_string(accepted) + " accepted");
        return;
      }
      int flow = MFP_port_accept_nowait(bob, port, 0, 16384, 0, 0);
      if (flow < 0) continue;  // the request went meanwhile
      ++accepted;
      {
        std::lock_guard<std::mutex> hold(idsLock);
        ids.push_back({bob, flow});
      }
      readers.emplace_back([&, flow] {
        std::vector<uint8_t> buffer(2048);
        int index = 0;
        int which = -1;
        for (;;) {
          int got = MFP_flow_read(bob, flow, buffer.data(), int(buffer.size()), nullptr);
          if (got == -3) {
            MFP_pollitem readable = {flow, MFP_POLLIN, 0};
            if (MFP_poll(bob, &readable, 1, kWaitMs) <= 0) break;
            continue;
          }
          if (got < 0) break;
          if (which < 0 && got >= 2) which = buffer[0];
          if (which < 0 || which >= kFlows || got != LengthOf(which, index) || buffer[1] != 0xA5 ||
              memcmp(buffer.data() + 2, Message(which, index).data() + 2, size_t(got - 2)) != 0) {
            ++failures;
            break;
          }
          ++index;
        }
        if (which >= 0 && which < kFlows) received[size_t(which)] = index;
        {
          std::lock_guard<std::mutex> hold(idsLock);
          ids.erase(std::find(ids.begin(), ids.end(), std::make_pair(bob, flow)));
        }
        MFP_flow_close(bob, flow);
      });
    }
  });
  // Retains and releases every id in use, asks flows their state.
  std::thread retainer([&] {
    auto use = [&](MFP_instance_h aInstance, int aId) {
      if (MFP_id_retain(aInstance, aId) != 0) return false;
      MFP_flow_unsent_bytes(aInstance, aId);
      MFP_flow_readable_bytes(aInstance, aId);
      MFP_flow_session_state(aInstance, aId);
      return MFP_id_release(aInstance, aId) == 0;
    };
    while (!done) {
      for (int i = 0; i < kFlows; ++i) {
        bool before = finishing[size_t(i)];
        if (!use(alice, flows[size_t(i)]) && !before && !finishing[size_t(i)]) ++retainFailures;
      }
      std::lock_guard<std::mutex> hold(idsLock);
      for (auto& [instance, id] : ids) {
        if (!use(instance, id)) ++retainFailures;
      }
    }
  });
  // Light-weight ports come and go beside the flows.
  std::thread lightWeight([&] {
    char text[] = "ping";
    char buffer[16];
    while (!done) {
      int lwm = MFP_lwm_port_open(bob, 0, 4096);
      if (lwm < 0) {
        ++failures;
        return;
      }
      int number = MFP_id_port_number(bob, lwm, 0);
      int sender = MFP_lwm_port_open(bob, 0, 4096);
      MFP_lwm_sendto(bob, sender, text, 4, nullptr, 0, number);
      MFP_pollitem item = {lwm, MFP_POLLIN, 0};
      if (MFP_poll(bob, &item, 1, kWaitMs) <= 0 ||
          MFP_lwm_recvfrom(bob, lwm, buffer, sizeof buffer, nullptr, nullptr, nullptr) != 4) {
        ++failures;
      }
      MFP_lwm_port_close(bob, sender);
      MFP_lwm_port_close(bob, lwm);
    }
  });

  for (auto& thread : threads) thread.join();
  acceptor.join();
  for (auto& reader : readers) reader.join();
  done = true;
  for (auto& poller : pollers) poller.join();
  retainer.join();
  lightWeight.join();

  EXPECT_EQ(failures.load(), 0) << notes;
  EXPECT_EQ(pollFailures.load(), 0);
  EXPECT_EQ(retainFailures.load(), 0);
  EXPECT_GT(writable.load(), 0);
  for (int i = 0; i < kFlows; ++i) EXPECT_EQ(received[size_t(i)], kMessages) << "flow " << i;
  MFP_port_close(bob, port);
  MFP_instance_destroy(alice);
  MFP_instance_destroy(bob);
  EXPECT_EQ(aliceCallback.LiveKeys(), 0);
  EXPECT_EQ(bobCallback.LiveKeys(), 0);
}

}  // namespace
