// The bytes of the external-control socket, little-endian:
//   request  u32 code, i64 value                                  -> i32 answer
//   path     u32 kAutomationPathCode, i64 data kind, u32 byte count, that many bytes of
//            UTF-16LE text (no terminator)                         -> i32 0
// A byte count that is odd or above kMaxAutomationPathBytes is refused before anything of the
// path is read, and the connection is dropped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <array>
#include <span>
#include <string>
#include <vector>

inline constexpr uint32_t kAutomationPathCode = 0x4A;
inline constexpr uint32_t kMaxAutomationPathBytes = 2 * 32767;

struct AutomationMessage {
  enum class Kind { kNeedMore, kRequest, kPath, kBad };
  Kind kind = Kind::kNeedMore;
  uint32_t code = 0;
  int64_t value = 0;  // the request's value, or the path's data kind
  std::u16string path;
};

// Collects the bytes of one connection and cuts them into messages.
class AutomationStream {
 public:
  void Feed(std::span<const uint8_t> bytes) { pending_.insert(pending_.end(), bytes.begin(), bytes.end()); }
  // The next complete message, kNeedMore when its bytes have not all arrived, or kBad (the
  // stream is then unusable).
  [[nodiscard]] AutomationMessage Next();

 private:
  std::vector<uint8_t> pending_;
  bool bad_ = false;
};

// The four bytes of an answer.
[[nodiscard]] std::array<uint8_t, 4> EncodeAutomationAnswer(int32_t answer);
