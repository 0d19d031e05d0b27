// The echo markers of the console stream: the back end writes "<E0>" before it reads a password
// and "<E1>" after it. The filter takes them out of the stream, also when a marker arrives split
// across reads, and reports each one in its place, after the text that came before it.
#pragma once

#include <functional>
#include <string>
#include <string_view>

class EchoMarkerFilter {
 public:
  using TextSink = std::function<void(std::string_view)>;
  using EchoSwitch = std::function<void(bool on)>;

  EchoMarkerFilter(TextSink text, EchoSwitch echo) : text_(std::move(text)), echo_(std::move(echo)) {}

  void Feed(std::string_view bytes);
  // End of the stream: a partial marker held back is plain text after all.
  void Finish();

 private:
  TextSink text_;
  EchoSwitch echo_;
  std::string pending_;  // a prefix of a marker, held until it is known to be one or not
};
