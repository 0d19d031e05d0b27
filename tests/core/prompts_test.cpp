// Worker prompts: the console form over the real standard streams, the hand-over to a UI thread,
// and the cancel/pause test of running jobs.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "core/errors.h"
#include "core/messages.h"
#include "core/prompts.h"
#include "core/services.h"
#include "platform/event.h"
#include "support/recording_services.h"

namespace {

// Points fd 0 at a pipe holding `input` (then end of input) and fd 1 at a pipe whose bytes
// Finish() returns, so the default console implementation is tested on the real descriptors.
class StdioPipes {
 public:
  explicit StdioPipes(const std::string& input) {
    int in[2], out[2];
    EXPECT_EQ(::pipe(in), 0);
    EXPECT_EQ(::pipe(out), 0);
    EXPECT_EQ(::write(in[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
    ::close(in[1]);
    savedIn_ = ::dup(0);
    savedOut_ = ::dup(1);
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::close(in[0]);
    ::close(out[1]);
    outRead_ = out[0];
  }
  std::string Finish() {
    ::dup2(savedIn_, 0);
    ::dup2(savedOut_, 1);
    ::close(savedIn_);
    ::close(savedOut_);
    std::string bytes;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(outRead_, buf, sizeof buf)) > 0) bytes.append(buf, static_cast<size_t>(n));
    ::close(outRead_);
    return bytes;
  }

 private:
  int savedIn_ = -1, savedOut_ = -1, outRead_ = -1;
};

class ConsoleModeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_consoleMode = true;
    g_overwriteMode = -1;
    g_lastErrorCode = ERR_NONE;
  }
  void TearDown() override {
    g_consoleMode = false;
    g_overwriteMode = -1;
    g_lastErrorCode = ERR_NONE;
  }
};

const std::string kQuestion =
    "disk/a%s.txt: The file or folder name already exists. Do you want to overwrite it?"
    "(Yes/No/YesAll/NoAll/Cancel):";

TEST_F(ConsoleModeTest, FileExistsQuestionOnTheStandardStreams) {
  struct Case {
    std::string input;
    int answer;
    int questionsAsked;
  };
  const Case cases[] = {
      {"y\n", ANSWER_YES, 1},         {"Yes\n", ANSWER_YES, 1},      {"N\n", ANSWER_NO, 1},
      {"no\r\n", ANSWER_NO, 1},       {"YESALL\n", ANSWER_YES_ALL, 1}, {"noall\n", ANSWER_NO_ALL, 1},
      {"c\n", ANSWER_CANCEL, 1},      {"Cancel\n", ANSWER_CANCEL, 1},
      // An empty or unknown line asks again.
      {"\nmaybe\nyes\n", ANSWER_YES, 3},
      // End of input: nobody can answer, so the copy is cancelled rather than looping.
      {"", ANSWER_CANCEL, 1},         {"what\n", ANSWER_CANCEL, 2},  {"yesal", ANSWER_CANCEL, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    g_overwriteMode = -1;
    g_lastErrorCode = ERR_NONE;
    StdioPipes pipes(c.input);
    int answer = ConfirmOverwriteItem(nullptr, u"disk/a%s.txt");
    std::string output = pipes.Finish();
    EXPECT_EQ(answer, c.answer);
    std::string expected;
    for (int i = 0; i < c.questionsAsked; ++i) expected += kQuestion;
    expected += "\r\n";
    EXPECT_EQ(output, expected);
    EXPECT_EQ(g_lastErrorCode.load(), c.answer == ANSWER_CANCEL ? ERR_CANCELLED : ERR_NONE);
  }
}

TEST_F(ConsoleModeTest, MessagesArePrintedAsExactBytes) {
  StdioPipes pipes("");
  // Text with printf directives and non-ASCII characters goes out unchanged.
  EXPECT_EQ(AppMessageBox(u"Fehler %s %n in \u00C4rger/\u6587\U0001F600", MB_ICONERROR), 0);
  ReportFileOpenError(u"/tmp/x%d.iso", u"No such file");
  ReportImageOpenError(u"/tmp/b.daa", 8);
  // Control characters of a name cannot reach the terminal.
  ReportFileOpenError(u"/tmp/esc\x1b[31m\nred", u"No such file");
  std::string output = pipes.Finish();
  EXPECT_EQ(output,
            "Fehler %s %n in \xC3\x84rger/\xE6\x96\x87\xF0\x9F\x98\x80\r\n"
            "/tmp/x%d.iso: No such file"
            "/tmp/b.daa: The archive is invalid or unsupported.\r\n"
            "/tmp/esc\\x1b[31m\\x0ared: No such file");
}

// A box with a question asks it on the console and answers as the box would; at the end of the
// input the refusing answer comes, and the run is marked to fail.
TEST_F(ConsoleModeTest, QuestionBoxesAreAskedOnTheConsole) {
  struct Case {
    unsigned style;
    std::string input;
    int answer;
    int asked;
  };
  const Case cases[] = {
      {MB_YESNO | MB_ICONWARNING, "y\n", IDYES, 1},   {MB_YESNO, "YES\n", IDYES, 1},
      {MB_YESNO, " n \n", IDNO, 1},                   {MB_YESNO, "1\nNo\n", IDNO, 2},
      {MB_YESNO, "", IDNO, 1},                         {MB_OKCANCEL, "Ok\n", IDOK, 1},
      {MB_OKCANCEL, "y\nc\n", IDCANCEL, 2},           {MB_OKCANCEL, "", IDCANCEL, 1},
      {MB_YESNOCANCEL, "cancel\n", IDCANCEL, 1},      {MB_YESNOCANCEL, "n\n", IDNO, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    ConsoleEndLine();  // a question after an unfinished line starts on a new one
    StdioPipes pipes(c.input);
    EXPECT_EQ(AppMessageBox(u"Go on?", c.style), c.answer);
    const std::string output = pipes.Finish();
    const std::string choices = (c.style & MB_TYPEMASK) == MB_YESNO      ? "(y/n): "
                                : (c.style & MB_TYPEMASK) == MB_OKCANCEL ? "(Ok/Cancel): "
                                                                         : "(y/n/Cancel): ";
    std::string expected;
    for (int i = 0; i < c.asked; ++i) expected += "Go on?" + choices;
    if (c.input.empty()) expected += "\r\n";
    EXPECT_EQ(output, expected);
  }
  EXPECT_TRUE(ConsoleInputEnded());
}

TEST_F(ConsoleModeTest, PromptsWithoutConsoleFormAskTheRegisteredDialogs) {
  ConsoleEndLine();
  RecordingServices fake;
  int result = -5;
  std::u16string text = u"untouched";
  // The wrong-password question is a message box: asked on the console.
  fake.QueueConsoleLine("ok");
  RequestUserPrompt(PROMPT_WRONG_PASSWORD, {}, &result, &text);
  EXPECT_EQ(result, IDOK);
  EXPECT_EQ(fake.ConsoleOutput(), "The password is wrong. (Ok/Cancel): ");
  // The name-change dialog is not shown in console mode.
  PromptArgs args;
  args.contextText = u"LONGNAME.TXT";
  args.text = u"LONGNAME.TX";
  RequestUserPrompt(PROMPT_NAME_CHANGE, args, &result, nullptr);
  EXPECT_EQ(fake.Calls(), std::vector<std::string>{"ReadLine()"});
  EXPECT_EQ(result, 0);
}

// A stand-in UI thread: runs queued calls in order until stopped.
class FakeUiThread {
 public:
  explicit FakeUiThread(bool acceptPosts = true) : accept_(acceptPosts) {
    std::promise<void> registered;
    auto ready = registered.get_future();
    thread_ = std::thread([this, &registered] {
      SetUiDispatcher([this](std::function<void()> call) {
        if (!accept_) return false;
        std::lock_guard guard(lock_);
        queue_.push_back(std::move(call));
        changed_.notify_one();
        return true;
      });
      registered.set_value();
      Run();
    });
    ready.wait();
  }
  ~FakeUiThread() {
    {
      std::lock_guard guard(lock_);
      stop_ = true;
      changed_.notify_one();
    }
    thread_.join();
    SetUiDispatcher(nullptr);
  }
  std::thread::id Id() const { return thread_.get_id(); }
  void Post(std::function<void()> call) {
    std::lock_guard guard(lock_);
    queue_.push_back(std::move(call));
    changed_.notify_one();
  }

 private:
  void Run() {
    for (;;) {
      std::function<void()> call;
      {
        std::unique_lock guard(lock_);
        changed_.wait(guard, [this] { return stop_ || !queue_.empty(); });
        if (queue_.empty()) return;
        call = std::move(queue_.front());
        queue_.pop_front();
      }
      call();
    }
  }

  bool accept_;
  std::mutex lock_;
  std::condition_variable changed_;
  std::deque<std::function<void()>> queue_;
  bool stop_ = false;
  std::thread thread_;
};

class RecordingThreadServices : public RecordingServices {
 public:
  int ShowPasswordDialog(std::u16string_view fileName, std::u16string_view secondLine,
                         std::u16string* password) override {
    dialogThread = std::this_thread::get_id();
    return RecordingServices::ShowPasswordDialog(fileName, secondLine, password);
  }
  std::thread::id dialogThread;
};

struct OperationWindowScope {
  OperationWindowScope() { g_progressWindow = reinterpret_cast<OperationWindow>(0x1); }
  ~OperationWindowScope() { g_progressWindow = nullptr; }
};

TEST(UserPrompt, WorkerQuestionRunsOnTheUiThreadAndWaitsForTheAnswer) {
  RecordingThreadServices fake;
  fake.QueueAnswer(IDOK, u"s\u00E9cret");
  FakeUiThread ui;
  OperationWindowScope window;
  int result = -1;
  std::u16string password;
  PromptArgs args;
  args.contextText = u"/data/archive.daa";
  std::thread worker([&] { EXPECT_EQ(RequestUserPrompt(PROMPT_PASSWORD, args, &result, &password), 0); });
  worker.join();
  EXPECT_EQ(result, IDOK);
  EXPECT_EQ(password, u"s\u00E9cret");
  EXPECT_EQ(fake.dialogThread, ui.Id());
  ASSERT_EQ(fake.Calls().size(), 1u);
  EXPECT_EQ(fake.Calls()[0], "ShowPasswordDialog(\"/data/archive.daa\", \"\")");
}

// A worker of no operation (a search's, a drag's) has its question asked by the UI thread too:
// a dialog built on the worker would belong to a thread that runs no event loop.
TEST(UserPrompt, WithoutOperationWindowAWorkersQuestionStillRunsOnTheUiThread) {
  RecordingThreadServices fake;
  fake.QueueAnswer(IDOK, u"pw");
  FakeUiThread ui;
  int result = -1;
  std::u16string password;
  std::thread worker([&] { EXPECT_EQ(RequestUserPrompt(PROMPT_PASSWORD, {}, &result, &password), 0); });
  worker.join();
  EXPECT_EQ(fake.dialogThread, ui.Id());
  EXPECT_EQ(result, IDOK);
  EXPECT_EQ(password, u"pw");
}

TEST(UserPrompt, FailedPostAnswersCancelNeverOverwrite) {
  RecordingServices fake;
  fake.QueueAnswer(ANSWER_YES);  // would be "overwrite" if the dialog ran
  FakeUiThread ui(/*acceptPosts=*/false);
  OperationWindowScope window;
  int result = ANSWER_YES;
  std::u16string text = u"kept";
  int rc = 0;
  std::thread worker([&] { rc = RequestUserPrompt(PROMPT_FILE_EXISTS, {}, &result, &text); });
  worker.join();
  EXPECT_EQ(rc, -1);
  EXPECT_EQ(result, ANSWER_CANCEL);
  EXPECT_EQ(text, u"kept");
  EXPECT_TRUE(fake.Calls().empty());
}

TEST(UserPrompt, AnswersOfTheDialogKinds) {
  RecordingServices fake;
  int result = -1;
  std::u16string text;

  // A cancelled password dialog gives 2 and no text.
  fake.QueueAnswer(IDCANCEL, u"typed but cancelled");
  RequestUserPrompt(PROMPT_PASSWORD, {}, &result, &text);
  EXPECT_EQ(result, IDCANCEL);
  EXPECT_EQ(text, u"");

  // Volume path: container kind and text reach the dialog; the path comes back.
  PromptArgs volume;
  volume.context = 77;
  volume.text = u"Volume 2";
  volume.value = 7;
  fake.QueueAnswer(IDOK, u"/mnt/b.kvf.002");
  RequestUserPrompt(PROMPT_VOLUME_PATH, volume, &result, &text);
  EXPECT_EQ(result, IDOK);
  EXPECT_EQ(text, u"/mnt/b.kvf.002");

  // Upgrade notice with text 0 and value 1: an error box, answer 1.
  PromptArgs upgrade;
  upgrade.contextText = u"No connection";
  upgrade.value = 1;
  RequestUserPrompt(PROMPT_UPGRADE, upgrade, &result, nullptr);
  EXPECT_EQ(result, 1);

  // File exists in the window: mode 2 passes the entry as the mode's entry too.
  PromptArgs exists;
  exists.context = 2;
  exists.text = u"Q";
  exists.valueText = u"a.txt";
  exists.entry = reinterpret_cast<TreeEntry*>(&exists);
  fake.QueueAnswer(ANSWER_NO_ALL);
  RequestUserPrompt(PROMPT_FILE_EXISTS, exists, &result, nullptr);
  EXPECT_EQ(result, ANSWER_NO_ALL);

  // Unknown kinds do nothing.
  result = -7;
  RequestUserPrompt(42, {}, &result, nullptr);

  const std::vector<std::string> expected = {
      "ShowPasswordDialog(\"\", \"\")",
      "ShowVolumeRequiredDialog(1, 77, 7, \"Volume 2\")",
      "ShowMessageBox(\"No connection\", 16, \"\", 0)",
      "ShowFileExistsDialog(2, ptr, \"Q\", \"a.txt\", ptr)",
  };
  EXPECT_EQ(fake.Calls(), expected);
}

TEST(UserPrompt, QuestionAskedOnTheUiThreadItselfDoesNotWaitForItself) {
  RecordingServices fake;
  fake.QueueAnswer(ANSWER_YES_ALL);
  FakeUiThread ui;
  OperationWindowScope window;
  // Were the UI thread to post to itself and wait, this would never finish.
  std::promise<int> answer;
  ui.Post([&answer] {
    int result = -1;
    RequestUserPrompt(PROMPT_FILE_EXISTS, {}, &result, nullptr);
    answer.set_value(result);
  });
  EXPECT_EQ(answer.get_future().get(), ANSWER_YES_ALL);
}

// ---------------------------------------------------------------------------------------------

class JobCancelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_lastErrorCode = ERR_NONE;
    callbacks.cancelEvent = &cancel;
  }
  void TearDown() override { g_lastErrorCode = ERR_NONE; }
  platform::Event cancel{platform::Event::ResetMode::kAuto, false};
  ProgressCallbacks callbacks;
};

TEST_F(JobCancelTest, NoCallbacksGoOn) {
  EXPECT_EQ(CheckJobCancelled(nullptr), 1);
  EXPECT_EQ(g_lastErrorCode.load(), ERR_NONE);
}

TEST_F(JobCancelTest, CancelIsSeenOnceAndLeavesTheErrorCode) {
  EXPECT_EQ(CheckJobCancelled(&callbacks), 1);
  cancel.Set();
  EXPECT_EQ(CheckJobCancelled(&callbacks), 0);
  EXPECT_EQ(g_lastErrorCode.load(), ERR_CANCELLED);
  // The auto-reset event was taken by the test that saw it.
  EXPECT_EQ(CheckJobCancelled(&callbacks), 1);
}

TEST_F(JobCancelTest, PausedJobWaitsUntilUnpaused) {
  callbacks.paused = 1;
  std::atomic<bool> returned{false};
  int answer = -1;
  std::thread job([&] {
    answer = CheckJobCancelled(&callbacks);
    returned = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(350));
  EXPECT_FALSE(returned.load());
  callbacks.paused = 0;
  job.join();
  EXPECT_EQ(answer, 1);
  EXPECT_EQ(g_lastErrorCode.load(), ERR_NONE);
}

TEST_F(JobCancelTest, PausedJobStopsWhenCancelled) {
  callbacks.paused = 1;
  std::atomic<bool> returned{false};
  int answer = -1;
  std::thread job([&] {
    answer = CheckJobCancelled(&callbacks);
    returned = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(250));
  EXPECT_FALSE(returned.load());
  cancel.Set();
  job.join();
  EXPECT_EQ(answer, 0);
  EXPECT_EQ(g_lastErrorCode.load(), ERR_CANCELLED);
}

}  // namespace
