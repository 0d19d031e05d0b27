#include "echo_markers.h"

namespace {

constexpr std::string_view kEchoOff = "<E0>";
constexpr std::string_view kEchoOn = "<E1>";

bool IsMarkerPrefix(std::string_view text) {
  return kEchoOff.substr(0, text.size()) == text || kEchoOn.substr(0, text.size()) == text;
}

}  // namespace

void EchoMarkerFilter::Feed(std::string_view bytes) {
  std::string out;
  for (char c : bytes) {
    pending_.push_back(c);
    while (!pending_.empty() && !IsMarkerPrefix(pending_)) {
      out.push_back(pending_.front());
      pending_.erase(0, 1);
    }
    if (pending_ == kEchoOff || pending_ == kEchoOn) {
      // The text before the marker (a prompt) must be out before the echo changes.
      if (!out.empty()) text_(out);
      out.clear();
      echo_(pending_ == kEchoOn);
      pending_.clear();
    }
  }
  if (!out.empty()) text_(out);
}

void EchoMarkerFilter::Finish() {
  if (!pending_.empty()) text_(pending_);
  pending_.clear();
}
