// A drop target in a process of its own, as a file manager or a second instance is: a window at
// the given place that accepts what is dragged onto it and, at the drop, reads "text/uri-list"
// the way every target does, through the X server after the source's drag loop has returned. It
// prints the formats offered, the drop action and the list, then ends. With --paste it reads
// the clipboard's list instead, as a Qt program's Paste does, prints it and ends. Either way the
// toolkit waits 5 seconds for the data and then goes on with none, as every Qt program does.
//
//   vb_drop_probe X Y WIDTH HEIGHT
//   vb_drop_probe --paste
#include <QApplication>
#include <QClipboard>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QPainter>
#include <QTimer>
#include <QWidget>
#include <cstdio>
#include <cstdlib>

namespace {

constexpr int kGiveUpMs = 120000;

class DropProbe : public QWidget {
 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter(this).fillRect(rect(), QColor(200, 230, 200));
    if (!ready_) {
      ready_ = true;
      std::printf("ready\n");
      std::fflush(stdout);
    }
  }
  void dragEnterEvent(QDragEnterEvent* event) override {
    std::printf("offered %s\n", event->mimeData()->formats().join(QLatin1Char(' ')).toUtf8().constData());
    std::fflush(stdout);
    event->acceptProposedAction();
  }
  void dragMoveEvent(QDragMoveEvent* event) override { event->acceptProposedAction(); }
  void dropEvent(QDropEvent* event) override {
    const QByteArray list = event->mimeData()->data(QStringLiteral("text/uri-list"));
    event->acceptProposedAction();
    std::printf("action %d\nlist-begin\n%s\nlist-end\n", static_cast<int>(event->dropAction()), list.constData());
    std::fflush(stdout);
    QTimer::singleShot(0, qApp, &QApplication::quit);
  }

 private:
  bool ready_ = false;
};

}  // namespace

int Paste() {
  const QMimeData* data = QApplication::clipboard()->mimeData();
  const QByteArray list = data != nullptr ? data->data(QStringLiteral("text/uri-list")) : QByteArray();
  std::printf("%s", list.constData());
  std::fflush(stdout);
  return 0;
}

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (argc == 2 && QByteArray(argv[1]) == "--paste") return Paste();
  if (argc != 5) {
    std::fprintf(stderr, "usage: vb_drop_probe X Y WIDTH HEIGHT | --paste\n");
    return 2;
  }
  DropProbe probe;
  probe.setWindowTitle(QStringLiteral("drop probe"));
  probe.setAcceptDrops(true);
  // The program being tested keeps the keyboard.
  probe.setWindowFlag(Qt::WindowDoesNotAcceptFocus);
  probe.setGeometry(std::atoi(argv[1]), std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]));
  probe.show();
  QTimer::singleShot(kGiveUpMs, &app, [] {
    std::printf("no drop\n");
    std::fflush(stdout);
    QApplication::exit(3);
  });
  return app.exec();
}
