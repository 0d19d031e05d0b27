#include "echo_markers.h"

namespace {

constexpr std::string_view kEchoOff = "<E0>";
constexpr std::string_view kEchoOn = "<E1>";

bool IsMarkerPrefix(std::string_view text) {
  return kEchoOff.substr(0, text.size()) == text || kEchoOn.substr(0, text.size()) == text;
}

}  // namespace

void EchoMarkerFilter::Feed(std::string_view bytes) {
  // A marker prefix held from the last piece goes in front of this one.
  std::string joined;
  if (!pending_.empty()) {
    joined = std::move(pending_);
    joined.append(bytes);
    pending_.clear();
    bytes = joined;
  }
  // The text between markers goes out in one piece each.
  size_t start = 0;
  size_t at = 0;
  while ((at = bytes.find('<', at)) != std::string_view::npos) {
    const std::string_view candidate = bytes.substr(at, kEchoOff.size());
    if (candidate == kEchoOff || candidate == kEchoOn) {
      // The text before the marker (a prompt) must be out before the echo changes.
      if (at > start) text_(bytes.substr(start, at - start));
      echo_(candidate == kEchoOn);
      at += candidate.size();
      start = at;
    } else if (candidate.size() < kEchoOff.size() && IsMarkerPrefix(candidate)) {
      if (at > start) text_(bytes.substr(start, at - start));
      pending_ = std::string(candidate);
      return;
    } else {
      ++at;
    }
  }
  if (bytes.size() > start) text_(bytes.substr(start));
}

void EchoMarkerFilter::Finish() {
  if (!pending_.empty()) text_(pending_);
  pending_.clear();
}
