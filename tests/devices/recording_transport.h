// A transport that records every command it is given and answers from a script: the reply
// bytes and sense per opcode, so that wrappers and routines can be checked byte for byte.
#pragma once

#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "devices/scsi_transport.h"

namespace devicetest {

struct RecordedCommand {
  std::vector<uint8_t> cdb;
  std::vector<uint8_t> dataOut;
  uint32_t dataLength = 0;
  devices::DataDirection direction = devices::DataDirection::kNone;
  uint32_t timeoutMs = 0;
  size_t senseLength = 0;
};

struct ScriptedReply {
  std::vector<uint8_t> data;
  std::vector<uint8_t> sense;  // non-empty: CHECK CONDITION with these bytes
  uint8_t status = 0;
};

class RecordingTransport final : public devices::ScsiTransport {
 public:
  devices::ScsiReply Execute(const devices::ScsiRequest& request) override {
    RecordedCommand c;
    c.cdb.assign(request.cdb.begin(), request.cdb.end());
    c.dataLength = request.dataLength;
    c.direction = request.direction;
    c.timeoutMs = request.timeoutMs;
    c.senseLength = request.sense.size();
    if (request.direction == devices::DataDirection::kOut && request.data) {
      c.dataOut.assign(request.data, request.data + request.dataLength);
    }
    commands.push_back(c);
    devices::ScsiReply reply;
    reply.delivered = true;
    const auto it = replies.find(request.cdb[0]);
    if (it == replies.end()) return reply;
    const ScriptedReply& r = it->second;
    if (request.direction == devices::DataDirection::kIn && request.data) {
      const size_t n = std::min<size_t>(r.data.size(), request.dataLength);
      if (n) std::memcpy(request.data, r.data.data(), n);
      reply.transferred = static_cast<uint32_t>(n);
    } else {
      reply.transferred = request.dataLength;
    }
    if (!r.sense.empty()) {
      std::memcpy(request.sense.data(), r.sense.data(), std::min(r.sense.size(), request.sense.size()));
      reply.status = 2;
    }
    if (r.status) reply.status = r.status;
    return reply;
  }
  bool LockExclusive() override {
    ++lockCalls;
    return lockSucceeds;
  }
  bool UnlockExclusive() override { return true; }
  bool UnmountFileSystems() override {
    ++unmountCalls;
    return true;
  }

  bool lockSucceeds = true;
  int lockCalls = 0;
  int unmountCalls = 0;

  std::vector<RecordedCommand> commands;
  std::map<uint8_t, ScriptedReply> replies;
};

// A drive handle over a recording transport the test keeps a pointer to.
inline std::unique_ptr<devices::DriveDevice> MakeRecordingDevice(RecordingTransport** transport) {
  auto device = std::make_unique<devices::DriveDevice>();
  auto owned = std::make_unique<RecordingTransport>();
  *transport = owned.get();
  device->transport = std::move(owned);
  device->path = u"recording";
  return device;
}

}  // namespace devicetest
