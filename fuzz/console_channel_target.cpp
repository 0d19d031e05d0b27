// What crosses the console channel between ztcmd and the program, read on either side. The first
// byte chooses the side, the rest is the traffic:
//   0  the program's output as ztcmd relays it: the echo markers taken out of a stream that
//      arrives in pieces of any size;
//   1  ztcmd's input as the program reads it: the lines answering its questions (yes/no, the
//      overwrite question, the choice of a partition, a password);
//   2  the arguments ztcmd starts the program with, separated by NUL bytes (without the
//      switches that act as they are read).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/prompts.h"
#include "core/services.h"
#include "fuzz/fuzz_support.h"
#include "operations/command_line.h"
#include "operations/console_output.h"
#include "operations/import_choices.h"
#include "outside/ztcmd/echo_markers.h"

namespace {

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

// What the filter hands on: text with the echo switches in their places ('\0' + "0"/"1" would
// be ambiguous with the stream's own bytes, so the switches are kept apart).
struct Relayed {
  std::vector<std::string> pieces;  // text before the first switch, then after each one
  std::vector<bool> switches;
  bool operator==(const Relayed&) const = default;
};

Relayed Filter(std::string_view stream, std::size_t pieceLength) {
  Relayed out;
  out.pieces.emplace_back();
  EchoMarkerFilter filter([&](std::string_view text) { out.pieces.back().append(text); },
                          [&](bool on) {
                            out.switches.push_back(on);
                            out.pieces.emplace_back();
                          });
  for (std::size_t at = 0; at < stream.size(); at += pieceLength) filter.Feed(stream.substr(at, pieceLength));
  filter.Finish();
  return out;
}

// The same meaning, read in one pass without any carrying between pieces.
Relayed Expected(std::string_view stream) {
  Relayed out;
  out.pieces.emplace_back();
  for (std::size_t at = 0; at < stream.size();) {
    const std::string_view next = stream.substr(at, 4);
    if (next == "<E0>" || next == "<E1>") {
      out.switches.push_back(next == "<E1>");
      out.pieces.emplace_back();
      at += 4;
    } else {
      out.pieces.back().push_back(stream[at++]);
    }
  }
  return out;
}

void RelayOutput(std::string_view stream) {
  const Relayed expected = Expected(stream);
  // Whole, byte by byte, and in pieces that split markers at every offset.
  for (const std::size_t length : {stream.size() + 1, std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{5}}) {
    Check(Filter(stream, length) == expected);
  }
}

// ztcmd's input as lines, the way the program's console transport hands them over.
class ScriptedConsole : public ConsoleServices {
 public:
  explicit ScriptedConsole(std::string_view input) : input_(input) {}
  void Write(std::string_view) override {}
  bool ReadLine(std::string* line) override {
    if (input_.empty()) return false;
    const std::size_t end = input_.find('\n');
    *line = std::string(input_.substr(0, end));
    if (!line->empty() && line->back() == '\r') line->pop_back();
    input_.remove_prefix(end == std::string_view::npos ? input_.size() : end + 1);
    return true;
  }
  [[nodiscard]] bool Ended() const { return input_.empty(); }

 private:
  std::string_view input_;
};

void AnswerQuestions(std::string_view input) {
  ScriptedConsole console(input);
  ConsoleServices& previous = GetConsoleServices();
  SetConsoleServices(&console);
  g_consoleMode.store(true);
  ImportChoice choice;
  choice.mode = ImportChoiceMode::kPartition;
  choice.rows.resize(3);
  constexpr int kAllAnswers = CONSOLE_ANSWER_YES | CONSOLE_ANSWER_NO | CONSOLE_ANSWER_OK | CONSOLE_ANSWER_CANCEL;
  // Each question reads lines until one answers it; the input runs out in one of them.
  while (!console.Ended()) {
    const int answer = ConsoleAsk(u"Continue?", CONSOLE_ANSWER_YES | CONSOLE_ANSWER_NO);
    Check((answer & ~kAllAnswers) == 0);
    const int row = AnswerImportChoiceOnConsole(choice);
    Check(row >= -1 && row < 3);
    int overwrite = -1;
    PromptArgs args;
    args.text = u"exists";
    Check(RequestUserPrompt(PROMPT_FILE_EXISTS, args, &overwrite, nullptr) >= -1);
    std::u16string password;
    (void)ConsoleReadPassword(&password);
  }
  g_consoleMode.store(false);
  SetConsoleServices(&previous);
}

// Switches that act while they are parsed (change the working folder, send mail, end the run,
// read or write comment files): their arguments are not what a parse of the line is about.
bool ActsWhileParsed(std::string_view word) {
  for (const std::string_view acting : {"-wd", "-vset", "-email", "show-comment", "extract-comment-to-file"}) {
    if (word == acting) return true;
  }
  return false;
}

void ParseArguments(std::string_view input) {
  // The arguments as the kernel hands them over: NUL-terminated, the program's name first.
  std::vector<std::string> words = {"velmorabinder"};
  for (std::size_t at = 0; at <= input.size();) {
    const std::size_t end = std::min(input.find('\0', at), input.size());
    words.emplace_back(input.substr(at, end - at));
    if (ActsWhileParsed(words.back())) return;
    at = end + 1;
  }
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  static CommandState state;
  state = CommandState{};
  g_commandState = &state;
  const int result = ParseCommandLine(argv, 1);
  Check(result == 0 || result == -1);
  if (result == 0) Check(state.openPassword.size() <= kCommandTextMaxChars && state.driveCount >= 0 && state.driveCount <= 23);
  g_commandState = nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool prepared = (fuzz::PrepareEngines(), true);
  (void)prepared;
  if (size == 0) return 0;
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 3) {
    case 0:
      RelayOutput(rest);
      break;
    case 1:
      AnswerQuestions(rest);
      break;
    default:
      ParseArguments(rest);
      break;
  }
  return 0;
}
