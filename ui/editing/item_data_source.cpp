#include "ui/editing/item_data_source.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <algorithm>
#include <memory>
#include <new>

#include "core/directory_tree.h"
#include "core/entry_data.h"
#include "core/image_document.h"
#include "core/temp_files.h"
#include "operations/dialogs/qt_text.h"

namespace {

constexpr std::size_t kCopyChunkBytes = std::size_t{1} << 20;
constexpr int kMaxCopyDepth = 256;

const QString kUriList = QStringLiteral("text/uri-list");
const QString kGnomeCopied = QStringLiteral("x-special/gnome-copied-files");
const QString kOwnItems = QString::fromLatin1(kOwnItemsMimeType);

bool IsFolderItem(const TreeEntry* entry) { return entry->folder != nullptr || entry->IsDirectory(); }

// A name that stays inside the folder it is written to.
QString SafeName(const TreeEntry* entry) {
  QString name = ToQString(entry->name);
  name.replace(QLatin1Char('/'), QLatin1Char('_'));
  if (name.isEmpty() || name == QStringLiteral(".") || name == QStringLiteral("..")) name = QStringLiteral("_");
  return name;
}

bool WriteEntry(ImageDocument* doc, TreeEntry* entry, const QString& folder, int depth);

bool WriteFolder(ImageDocument* doc, TreeFolder* source, const QString& path, int depth) {
  if (depth > kMaxCopyDepth || !QDir().mkpath(path)) return false;
  for (TreeEntry* child = source->firstEntry; child != nullptr; child = child->nextEntry) {
    if (child->IsDotEntry()) continue;
    if (!WriteEntry(doc, child, path, depth + 1)) return false;
  }
  return true;
}

bool WriteEntry(ImageDocument* doc, TreeEntry* entry, const QString& folder, int depth) {
  const QString path = folder + QLatin1Char('/') + SafeName(entry);
  if (IsFolderItem(entry)) return entry->folder == nullptr ? QDir().mkpath(path) : WriteFolder(doc, entry->folder, path, depth);
  QFile out(path);
  if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly)) return false;
  const uint64_t length = EntryDataLength(doc, entry);
  std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[kCopyChunkBytes]);
  if (!buffer) return false;
  for (uint64_t offset = 0; offset < length;) {
    const auto take = static_cast<std::size_t>(std::min<uint64_t>(kCopyChunkBytes, length - offset));
    if (ReadEntryData(doc, entry, kNoFile, std::span<uint8_t>(buffer.get(), take), offset) != EntryRead::kOk) return false;
    if (out.write(reinterpret_cast<const char*>(buffer.get()), static_cast<qint64>(take)) != static_cast<qint64>(take)) {
      return false;
    }
    offset += take;
  }
  return true;
}

}  // namespace

CItemDataSource::CItemDataSource(int kind, bool cut, TreeFolder* sourceFolder)
    : kind_(kind), cut_(cut), sourceFolder_(sourceFolder) {}

void CItemDataSource::Detach(const TreeEntry* entry, const TreeFolder* folder) {
  std::erase_if(items_, [&](const TreeEntry* item) {
    if (item == entry) return true;
    if (folder == nullptr) return false;
    if (item->folder == folder) return true;
    for (const TreeFolder* f = item->parentFolder; f != nullptr; f = f->parentFolder == f ? nullptr : f->parentFolder) {
      if (f == folder) return true;
    }
    return false;
  });
  if (folder != nullptr && folder == sourceFolder_) sourceFolder_ = nullptr;
}

void CItemDataSource::Forget() {
  items_.clear();
  sourceFolder_ = nullptr;
}

QStringList CItemDataSource::formats() const {
  if (items_.empty()) return {};
  return {kOwnItems, kUriList, kGnomeCopied};
}

bool CItemDataSource::hasFormat(const QString& mimeType) const { return formats().contains(mimeType); }

const QList<QUrl>& CItemDataSource::ExtractedUrls() const {
  if (extracted_) return urls_;
  extracted_ = true;
  ImageDocument* doc = g_currentDocument;
  if (doc == nullptr || g_tempWorkFolder.empty()) return urls_;
  // Each copy gets its own folder, so that two copies of equal names never meet.
  const QString folder = ToQString(g_tempWorkFolder) + QStringLiteral("clipboard-%1").arg(reinterpret_cast<quintptr>(this), 0, 16);
  ++extractions_;
  for (TreeEntry* item : items_) {
    if (!WriteEntry(doc, item, folder, 0)) continue;
    urls_.push_back(QUrl::fromLocalFile(folder + QLatin1Char('/') + SafeName(item)));
  }
  return urls_;
}

QVariant CItemDataSource::retrieveData(const QString& mimeType, QMetaType type) const {
  if (mimeType == kOwnItems) return QByteArray("1");
  if (mimeType != kUriList && mimeType != kGnomeCopied) return QMimeData::retrieveData(mimeType, type);
  const QList<QUrl>& urls = ExtractedUrls();
  if (mimeType == kUriList) {
    if (type.id() == QMetaType::QByteArray) {
      QByteArray text;
      for (const QUrl& url : urls) text += url.toEncoded() + "\r\n";
      return text;
    }
    QVariantList list;
    for (const QUrl& url : urls) list.push_back(url);
    return list;
  }
  QByteArray text = cut_ ? "cut" : "copy";
  for (const QUrl& url : urls) text += "\n" + url.toEncoded();
  return text;
}

CItemDataSource* ClipboardSource() {
  const QMimeData* data = QApplication::clipboard()->mimeData();
  return qobject_cast<CItemDataSource*>(const_cast<QMimeData*>(data));
}
