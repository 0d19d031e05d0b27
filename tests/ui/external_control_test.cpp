// The external-control socket of the main window, driven by an outside Python client through the
// real socket: readiness before and after the window shows, the volume size at 1 GiB and one
// byte more, range checks, the path hand-over with its length checked first, and a client of
// another user refused (run through setpriv as nobody).
#include <QCoreApplication>
#include <QProcess>
#include <QTest>
#include <filesystem>
#include <algorithm>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>

#include "core/directory_tree.h"
#include "core/image_document.h"
#include "dialogs_test_support.h"
#include "support/fixture_tree.h"
#include "support/tools.h"
#include "ui/external_control/automation_protocol.h"
#include "ui/external_control/automation_requests.h"
#include "ui/external_control/automation_server.h"
#include "core/document_edit.h"
#include "core/messages.h"
#include "ui/bars/frame_toolbars.h"
#include "ui/commands/command_ids.h"
#include "ui/main_frame.h"
#include "ui/ui_services.h"

namespace fs = std::filesystem;

namespace {

constexpr uint64_t kGiB = uint64_t{1} << 30;
constexpr uint64_t kMiB = uint64_t{1} << 20;

// The client: argv[1] the socket, then words "REQ code value" or "PATH kind bytecount text";
// prints each answer on a line, or "closed" when the window drops the connection.
constexpr char kClient[] = R"PY(
import socket, struct, sys
s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
s.connect(sys.argv[1])
args = sys.argv[2:]
i = 0
def answer():
    data = b""
    while len(data) < 4:
        try:
            part = s.recv(4 - len(data))
        except ConnectionResetError:
            part = b""
        if not part:
            print("closed"); sys.exit(0)
        data += part
    print(struct.unpack("<i", data)[0])
def send(data):
    # A connection the window dropped already refuses the request itself.
    try:
        s.sendall(data)
    except (BrokenPipeError, ConnectionResetError):
        print("closed"); sys.exit(0)
while i < len(args):
    if args[i] == "REQ":
        send(struct.pack("<Iq", int(args[i + 1]), int(args[i + 2]))); i += 3
    else:
        text = args[i + 3].encode("utf-16-le")
        send(struct.pack("<IqI", 0x4A, int(args[i + 1]), int(args[i + 2])) + text); i += 4
    answer()
)PY";

class ExternalControlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dialogtest::EnsureApplication();
    setenv("XDG_RUNTIME_DIR", runtime_.str().c_str(), 1);
    client_ = (scripts_.path() / "client.py").string();
    std::ofstream(client_) << kClient;
    ::chmod(scripts_.str().c_str(), 0755);
    ::chmod(client_.c_str(), 0644);
    socket_ = AutomationSocketPath();
  }

  // Runs the client to its end while this thread serves the socket.
  std::string RunClient(const QStringList& words, const QStringList& prefix = {}) {
    QProcess process;
    QStringList argv = prefix;
    argv << QStringLiteral("/usr/bin/python3") << QString::fromStdString(client_) << socket_ << words;
    process.start(argv.takeFirst(), argv);
    EXPECT_TRUE(process.waitForStarted());
    while (process.state() != QProcess::NotRunning) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
      process.waitForFinished(20);
    }
    return process.readAllStandardOutput().toStdString() + process.readAllStandardError().toStdString();
  }

  testsupport::TempDir runtime_;
  testsupport::TempDir scripts_;
  std::string client_;
  QString socket_;
};

TEST_F(ExternalControlTest, ReadinessIsZeroBeforeTheWindowShowsAndOnePlusTagAfter) {
  CMainFrame frame;
  g_readinessCounter = 0;
  EXPECT_EQ(RunClient({"REQ", "8", "0"}), "0\n");
  frame.show();
  for (int i = 0; i < 50 && g_readinessCounter != 1 + kAutomationReadinessTag; ++i) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  EXPECT_EQ(RunClient({"REQ", "8", "0"}), std::to_string(1 + kAutomationReadinessTag) + "\n");
  // Request 1 before and after a controller's request 2, and after the user's Save As ends.
  const std::string tag = std::to_string(kAutomationFlagTag);
  EXPECT_EQ(RunClient({"REQ", "1", "0", "REQ", "2", "1", "REQ", "1", "0"}),
            tag + "\n0\n" + std::to_string(kAutomationFlagTag | 1) + "\n");
  ClearAutomationFlag();
  EXPECT_EQ(RunClient({"REQ", "1", "0"}), tag + "\n");
}

// A window started with a file to open shows a default document until the file is open, but
// its readiness carries no tag: the tag tells a controller that the start had no work.
TEST_F(ExternalControlTest, ReadinessOfAStartWithAFileHasNoTag) {
  fs::create_directories(scripts_.path() / "tree");
  testsupport::WriteFileBytes(scripts_.path() / "tree" / "a.txt", "text\n");
  const fs::path file = scripts_.path() / "start.iso";
  const auto made = testsupport::RunTool(
      {"xorriso", "-as", "mkisofs", "-quiet", "-o", file.string(), (scripts_.path() / "tree").string()});
  ASSERT_EQ(made.exitCode, 0) << made.errors;
  CMainFrame frame;
  g_readinessCounter = 0;
  // As the windowed start hands over the file named on the command line.
  frame.SetStartupFile(file.u16string());
  frame.show();
  for (int i = 0; i < 50 && g_readinessCounter == 0; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  EXPECT_EQ(RunClient({"REQ", "8", "0"}), "1\n");
  const auto opened = [&] { return g_currentDocument != nullptr && g_currentDocument->imagePath == file.u16string(); };
  for (int i = 0; i < 100 && !opened(); ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  EXPECT_TRUE(opened()) << "the start-up file is opened after the first paint";
}

TEST_F(ExternalControlTest, SplitSizeFollowsTheContentAtOneGibibyte) {
  CMainFrame frame;
  struct Case {
    uint64_t size;
    uint64_t volume;
  } cases[] = {{kGiB, 10 * kMiB}, {kGiB + 1, 100 * kMiB}, {100 * kMiB, kMiB}, {100 * kMiB + 1, 10 * kMiB}};
  for (const Case& c : cases) {
    frame.CloseDocument();
    frame.NewImageDocument(u"", false);
    ImageDocument* doc = g_currentDocument;
    ASSERT_NE(doc, nullptr);
    ASSERT_NE(NewFileEntry(doc, doc->rootFolder, u"big.bin", c.size, 0), nullptr);
    EXPECT_EQ(RunClient({"REQ", "4", "0"}), "0\n");
    EXPECT_EQ(doc->saveOptions.volumeSize, c.volume) << c.size;
    EXPECT_EQ(doc->saveOptions.splitIntoVolumes, 1);
  }
}

TEST_F(ExternalControlTest, ValuesOutsideAFieldsRangeChangeNothing) {
  CMainFrame frame;
  ImageDocument* doc = g_currentDocument;
  ASSERT_NE(doc, nullptr);
  doc->udfEnabled = 1;
  doc->compressionLevel = 1;
  doc->isoDisabled = 0;
  doc->isoNameLimit = 30;
  EXPECT_EQ(RunClient({"REQ", "6", "2", "REQ", "5", "7", "REQ", "5", "-1", "REQ", "7", "9", "REQ", "99", "1"}),
            "0\n0\n0\n0\n0\n");
  EXPECT_EQ(doc->udfEnabled, 1);
  EXPECT_EQ(doc->compressionLevel, 1);
  EXPECT_EQ(doc->isoNameLimit, 30);
  EXPECT_EQ(doc->isoDisabled, 0);
  EXPECT_EQ(RunClient({"REQ", "6", "0", "REQ", "5", "2", "REQ", "7", "1", "REQ", "7", "0"}), "0\n0\n0\n0\n");
  EXPECT_EQ(doc->udfEnabled, 0);
  EXPECT_EQ(doc->compressionLevel, 2);
  EXPECT_EQ(doc->isoNameLimit, 12);
  EXPECT_EQ(doc->isoDisabled, 1);
}

TEST_F(ExternalControlTest, PathsOfKindOneAreKeptAndABadLengthDropsTheConnection) {
  CMainFrame frame;
  g_automationPath.clear();
  EXPECT_EQ(RunClient({"PATH", "2", "8", "/tmp", "REQ", "8", "0"}).substr(0, 2), "0\n");
  EXPECT_TRUE(g_automationPath.empty());
  EXPECT_EQ(RunClient({"PATH", "1", "26", u8"/tmp/d\u00e9j\u00e0.iso"}), "0\n");
  EXPECT_EQ(g_automationPath, u"/tmp/d\u00e9j\u00e0.iso");
  // A stated length above the limit is refused before the path is read: no answer.
  EXPECT_EQ(RunClient({"PATH", "1", std::to_string(kMaxAutomationPathBytes + 2).c_str(), "x"}), "closed\n");
  EXPECT_EQ(RunClient({"PATH", "1", "3", "x"}), "closed\n");
  EXPECT_EQ(g_automationPath, u"/tmp/d\u00e9j\u00e0.iso");
}

// A controller names a path (kind 1) and takes over (request 2); the user then clicks Add on the
// toolbar: a folder's contents are added without a chooser; a path that names a file adds
// nothing, and the user is told why instead of seeing nothing happen.
TEST_F(ExternalControlTest, AddTakesTheControllersFolderAndSaysWhyAFileIsNotTaken) {
  const fs::path folder = scripts_.path() / "given";
  fs::create_directories(folder / "sub");
  testsupport::WriteFileBytes(folder / "one.txt", "1\n");
  testsupport::WriteFileBytes(folder / "sub" / "two.txt", "2\n");
  std::vector<std::u16string> boxes;
  SetMessageBoxResponder([&](std::u16string_view text, unsigned, std::u16string_view) {
    boxes.emplace_back(text);
    return IDOK;
  });
  struct Case {
    fs::path path;
    std::vector<std::u16string> added;  // root names afterwards
    bool told;
  };
  const std::vector<Case> cases{{folder, {u"one.txt", u"sub"}, false}, {folder / "one.txt", {}, true}};
  for (const Case& c : cases) {
    CMainFrame frame;
    frame.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&frame));
    boxes.clear();
    const std::string path = c.path.string();
    EXPECT_EQ(RunClient({"REQ", "2", "1", "PATH", "1", QString::number(path.size() * 2), QString::fromStdString(path)}),
              "0\n0\n");
    CSkinToolButton* add = frame.MainToolBar()->Button(ID_ADD_TOOLBAR);
    ASSERT_NE(add, nullptr);
    ASSERT_TRUE(add->isEnabled());
    QTest::mouseClick(add, Qt::LeftButton, {}, QPoint(add->width() / 3, add->height() / 2));
    std::vector<std::u16string> names;
    for (TreeEntry* e = g_currentDocument->rootFolder->firstEntry; e != nullptr; e = e->nextEntry) {
      if (!e->IsDotEntry()) names.emplace_back(e->name.view());
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, c.added) << path;
    ASSERT_EQ(boxes.size(), c.told ? 1u : 0u) << path;
    if (c.told) {
      EXPECT_NE(boxes[0].find(c.path.u16string()), std::u16string::npos);
      EXPECT_NE(boxes[0].find(u"This is not a folder."), std::u16string::npos);
    }
    EXPECT_EQ(g_automationFlag, 0) << "the user's Add ends the controller's turn";
    ClearDocumentModified();
  }
  SetMessageBoxResponder({});
}

TEST_F(ExternalControlTest, AClientOfAnotherUserIsRefused) {
  if (::geteuid() != 0 || !testsupport::ToolAvailable("setpriv")) GTEST_SKIP() << "needs root and setpriv";
  CMainFrame frame;
  g_automationFlag = 0;
  // Open the way to the socket for everyone, so that only the peer check stands in between.
  const std::string folder = fs::path(socket_.toStdString()).parent_path().string();
  for (const std::string& path : {runtime_.str(), folder}) ::chmod(path.c_str(), 0711);
  ::chmod(socket_.toStdString().c_str(), 0777);
  const std::string result =
      RunClient({"REQ", "2", "1"}, {"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"});
  EXPECT_EQ(result, "closed\n");
  EXPECT_EQ(g_automationFlag, 0);
}

}  // namespace
