/*
 * Cuts the bytes collected so far into one message per call and leaves an incomplete message in
 * the buffer, so the caller feeds what arrives and calls Next until it gives kNeedMore or kBad. A
 * refused path length ends the stream for good, because where the next message starts can no
 * longer be known.
 */
#include "ui/external_control/automation_protocol.h"

#include "core/byte_order.h"

namespace {

constexpr std::size_t kHeaderBytes = 12;   // code, value
constexpr std::size_t kLengthBytes = 4;    // the path's byte count

}  // namespace

AutomationMessage AutomationStream::Next() {
  AutomationMessage message;
  if (bad_) {
    message.kind = AutomationMessage::Kind::kBad;
    return message;
  }
  if (pending_.size() < kHeaderBytes) return message;
  message.code = GetLe32(pending_.data());
  message.value = static_cast<int64_t>(GetLe64(pending_.data() + 4));
  std::size_t used = kHeaderBytes;
  if (message.code == kAutomationPathCode) {
    if (pending_.size() < kHeaderBytes + kLengthBytes) return AutomationMessage{};
    const uint32_t bytes = GetLe32(pending_.data() + kHeaderBytes);
    if (bytes > kMaxAutomationPathBytes || bytes % 2 != 0) {
      bad_ = true;
      pending_.clear();
      message.kind = AutomationMessage::Kind::kBad;
      return message;
    }
    // The size is at least 16 here, so the subtraction cannot wrap. Nothing has been erased yet:
    // the next call reads the header again.
    if (pending_.size() - kHeaderBytes - kLengthBytes < bytes) return AutomationMessage{};
    const uint8_t* text = pending_.data() + kHeaderBytes + kLengthBytes;
    message.path.resize(bytes / 2);
    for (std::size_t i = 0; i < message.path.size(); ++i) message.path[i] = static_cast<char16_t>(GetLe16(text + 2 * i));
    // A terminator sent along ends the path there.
    if (const std::size_t zero = message.path.find(u'\0'); zero != std::u16string::npos) message.path.resize(zero);
    // The whole sent count is consumed even when a terminator shortened the path: 8 bytes of text
    // use 12 + 4 + 8 = 24.
    used += kLengthBytes + bytes;
    message.kind = AutomationMessage::Kind::kPath;
  } else {
    message.kind = AutomationMessage::Kind::kRequest;
  }
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(used));
  return message;
}

std::array<uint8_t, 4> EncodeAutomationAnswer(int32_t answer) {
  const auto bits = static_cast<uint32_t>(answer);
  return {static_cast<uint8_t>(bits), static_cast<uint8_t>(bits >> 8), static_cast<uint8_t>(bits >> 16),
          static_cast<uint8_t>(bits >> 24)};
}
