// A drop target in a process of its own, as a file manager or a second instance is: a window at
// the given place that takes what is dragged onto it. When it reads "text/uri-list" is its mode,
// after the ways real targets behave:
//   drop    at the drop only, through the X server after the source's drag loop has returned
//   enter   at drag enter, taking the drag only when the list names files, and at the drop it
//           uses the list it got then (a target that checks what it is offered)
//   motion  at drag enter and at every move while the drag is held (as file managers built on
//           GTK do), and again at the drop
//   never   not at all: it takes the drop and looks at nothing
//   retry   at the drop, and while the list is empty it asks again, once a second, for 20 seconds
// It prints the formats offered, each read during the drag ("read-enter N", "read-motion N" with
// the number of paths), the drop action and the list, then ends; a drag that leaves it without a
// drop ends it with "left", and one it refused with "refused". With --paste it reads the clipboard's list instead, as a Qt
// program's Paste does, prints it and ends. Each read waits 5 seconds for the data and then goes
// on with none, as every Qt program does.
//
//   vb_drop_probe X Y WIDTH HEIGHT [drop|enter|motion|never|retry]
//   vb_drop_probe --paste
#include <QApplication>
#include <QClipboard>
#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QMimeData>
#include <QPainter>
#include <QThread>
#include <QTimer>
#include <QWidget>
#include <cstdio>
#include <cstdlib>

namespace {

constexpr int kGiveUpMs = 120000;
constexpr int kRetryForMs = 20000;
constexpr int kRefusedEndMs = 4000;

enum class ReadMode { kDrop, kEnter, kMotion, kNever, kRetry };

const QString kUriList = QStringLiteral("text/uri-list");

int PathCount(const QByteArray& list) {
  int count = 0;
  for (const QByteArray& line : list.split('\n')) {
    if (!line.trimmed().isEmpty() && !line.startsWith('#')) ++count;
  }
  return count;
}

// Each line goes out at once: the test reads them while this program runs.
template <typename... Args>
void Say(const char* format, Args... args) {
  std::printf(format, args...);
  std::fflush(stdout);
}

class DropProbe : public QWidget {
 public:
  explicit DropProbe(ReadMode mode) : mode_(mode) {
    refusedEnd_.setSingleShot(true);
    refusedEnd_.setInterval(kRefusedEndMs);
    QObject::connect(&refusedEnd_, &QTimer::timeout, [] {
      Say("%s", "refused\n");
      QApplication::quit();
    });
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter(this).fillRect(rect(), QColor(200, 230, 200));
    if (!ready_) {
      ready_ = true;
      Say("%s", "ready\n");
    }
  }
  void dragEnterEvent(QDragEnterEvent* event) override {
    Say("offered %s\n", event->mimeData()->formats().join(QLatin1Char(' ')).toUtf8().constData());
    if (mode_ == ReadMode::kEnter || mode_ == ReadMode::kMotion) {
      atEnter_ = event->mimeData()->data(kUriList);
      Say("read-enter %d\n", PathCount(atEnter_));
      if (mode_ == ReadMode::kEnter && PathCount(atEnter_) == 0) {
        // A refused drag brings no leave and no drop: the probe ends a while after the last
        // refusal.
        event->ignore();
        refusedEnd_.start();
        return;
      }
    }
    event->acceptProposedAction();
  }
  void dragMoveEvent(QDragMoveEvent* event) override {
    if (mode_ == ReadMode::kMotion) Say("read-motion %d\n", PathCount(event->mimeData()->data(kUriList)));
    event->acceptProposedAction();
  }
  void dragLeaveEvent(QDragLeaveEvent*) override {
    Say("%s", "left\n");
    QTimer::singleShot(0, qApp, &QApplication::quit);
  }
  void dropEvent(QDropEvent* event) override {
    QByteArray list;
    switch (mode_) {
      case ReadMode::kEnter: list = atEnter_; break;
      case ReadMode::kNever: break;
      case ReadMode::kRetry: {
        QElapsedTimer waited;
        waited.start();
        list = event->mimeData()->data(kUriList);
        while (PathCount(list) == 0 && waited.elapsed() < kRetryForMs) {
          Say("retry after %d ms\n", static_cast<int>(waited.elapsed()));
          QThread::msleep(1000);
          list = event->mimeData()->data(kUriList);
        }
        break;
      }
      default: list = event->mimeData()->data(kUriList);
    }
    event->acceptProposedAction();
    Say("action %d\nlist-begin\n%s\nlist-end\n", static_cast<int>(event->dropAction()), list.constData());
    QTimer::singleShot(0, qApp, &QApplication::quit);
  }

 private:
  ReadMode mode_;
  QByteArray atEnter_;
  QTimer refusedEnd_;
  bool ready_ = false;
};

bool ParseMode(const char* text, ReadMode* mode) {
  const QByteArray name(text);
  const struct {
    const char* name;
    ReadMode mode;
  } modes[] = {{"drop", ReadMode::kDrop}, {"enter", ReadMode::kEnter}, {"motion", ReadMode::kMotion},
               {"never", ReadMode::kNever}, {"retry", ReadMode::kRetry}};
  for (const auto& m : modes) {
    if (name == m.name) {
      *mode = m.mode;
      return true;
    }
  }
  return false;
}

}  // namespace

int Paste() {
  const QMimeData* data = QApplication::clipboard()->mimeData();
  const QByteArray list = data != nullptr ? data->data(kUriList) : QByteArray();
  std::printf("%s", list.constData());
  std::fflush(stdout);
  return 0;
}

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (argc == 2 && QByteArray(argv[1]) == "--paste") return Paste();
  ReadMode mode = ReadMode::kDrop;
  if ((argc != 5 && argc != 6) || (argc == 6 && !ParseMode(argv[5], &mode))) {
    std::fprintf(stderr, "usage: vb_drop_probe X Y WIDTH HEIGHT [drop|enter|motion|never|retry] | --paste\n");
    return 2;
  }
  DropProbe probe(mode);
  probe.setWindowTitle(QStringLiteral("drop probe"));
  probe.setAcceptDrops(true);
  // The program being tested keeps the keyboard.
  probe.setWindowFlag(Qt::WindowDoesNotAcceptFocus);
  probe.setGeometry(std::atoi(argv[1]), std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]));
  probe.show();
  QTimer::singleShot(kGiveUpMs, &app, [] {
    Say("%s", "no drop\n");
    QApplication::exit(3);
  });
  return app.exec();
}
