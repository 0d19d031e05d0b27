/*
 * Turns a tree entry into the texts and icons of its list row. Type texts and file icons both come
 * from KindForName, which asks the MIME database once per extension and keeps the answer for the
 * life of the process. EntryTypeText also stores its result in the entry, where sorting by type
 * reads it. Sizes and dates are worked out anew on each call.
 */
#include "ui/views/entry_texts.h"

#include <QApplication>
#include <QFileIconProvider>
#include <QHash>
#include <QMimeDatabase>
#include <QStyle>
#include <array>
#include <cstdint>

#include "containers/archive/archive_document.h"
#include "core/dates.h"
#include "core/directory_tree.h"
#include "core/image_document.h"
#include "core/language.h"
#include "ui/views/list_state.h"

namespace {

// With the two characters of " *" a marked name has at most 1024 units.
constexpr qsizetype kMaxListedNameUnits = 1022;

QString ToQString(std::u16string_view text) {
  return QString(reinterpret_cast<const QChar*>(text.data()), static_cast<qsizetype>(text.size()));
}

// Only an entry with an item number in an open archive is looked up; a negative archiveItem means
// there is none.
bool IsEncryptedItem(const ImageDocument* doc, const TreeEntry* entry) {
  if (doc == nullptr || doc->archiveState == nullptr || entry->archiveItem < 0) return false;
  return IsArchiveItemEncrypted(const_cast<ImageDocument*>(doc), entry) != 0;
}

// A leading dot starts no extension: ".profile" gives an empty string, "a.TXT" gives "txt".
QString LowerExtension(const QString& name) {
  const qsizetype dot = name.lastIndexOf(u'.');
  return dot <= 0 ? QString() : name.mid(dot + 1).toLower();
}

struct FileKind {
  QString typeText;
  QIcon icon;
};

// The returned reference points into the cache, and a later insert may move its entries, so use or
// copy it before the next call.
const FileKind& KindForName(const QString& name) {
  static QHash<QString, FileKind> cache;
  const QString extension = LowerExtension(name);
  auto found = cache.find(extension);
  if (found != cache.end()) return *found;
  static QMimeDatabase database;
  // MatchExtension goes by the name alone, so the file need not exist on disk.
  const QMimeType type = extension.isEmpty() ? database.mimeTypeForName(QStringLiteral("application/octet-stream"))
                                             : database.mimeTypeForFile(name, QMimeDatabase::MatchExtension);
  FileKind kind;
  // A type the desktop does not know gets the name made from the extension (EntryTypeText).
  if (!type.isDefault()) kind.typeText = type.comment();
  // Falls back from the exact theme icon to the generic one, then to the plain file icon.
  kind.icon = QIcon::fromTheme(type.iconName(), QIcon::fromTheme(type.genericIconName()));
  if (kind.icon.isNull()) kind.icon = QFileIconProvider().icon(QFileIconProvider::File);
  return *cache.insert(extension, kind);
}

}  // namespace

// Unlike LowerExtension, this counts a leading dot: ".profile" gives "PROFILE" before the word for
// file.
QString UnknownTypeName(const QString& name) {
  const QString file = ToQString(GetLangString(30860, u"File"));
  const qsizetype dot = name.lastIndexOf(u'.');
  if (dot < 0) return file;
  return name.mid(dot + 1).toUpper() + QLatin1Char(' ') + file;
}

QString EntryDisplayName(const ImageDocument* doc, const TreeEntry* entry) {
  QString name = ToQString(entry->name);
  if (doc != nullptr && !IsFolderEntry(entry) && IsEncryptedItem(doc, entry)) {
    name.truncate(kMaxListedNameUnits);
    name += QStringLiteral(" *");
  }
  return name;
}

QString EntrySizeText(const ImageDocument* doc, const TreeEntry* entry) {
  if (IsFolderEntry(entry)) return {};
  uint64_t size = entry->size;
  if (doc != nullptr && doc->videoCdKind != 0) size = EntrySizeOnDisc(doc, entry);
  // UINT64_MAX marks an unknown size.
  if (size == UINT64_MAX) return {};
  // Rounds up without adding to size first, which could overflow: 1025 bytes give 1 + 1 = 2 KB, 0
  // bytes give 0 KB.
  return QString::number(size / 1024 + (size % 1024 != 0 ? 1 : 0)) + QStringLiteral(" KB");
}

QString EntryDateText(const ImageDocument* doc, const TreeEntry* entry) {
  if (doc != nullptr && doc->isXbox) return {};
  // Zero means that no fixed date is set, so the next source is tried.
  const int64_t fixed = entry->fixedDate != 0 ? entry->fixedDate : (doc != nullptr ? doc->fixedRootDate : 0);
  if (fixed != 0) {
    std::array<uint8_t, kIsoDirDateSize> date{};
    MakeIsoDirDate(date.data(), fixed);
    return ToQString(FormatDisplayDate(date.data()));
  }
  return ToQString(FormatDisplayDate(entry->isoRecord.data() + ISO_REC_DATE));
}

// A stored text is returned as it is, so a later change of the entry's name does not alter it
// unless typeName is emptied.
QString EntryTypeText(TreeEntry* entry) {
  if (entry->typeName.empty()) {
    static const QString folderType = QMimeDatabase().mimeTypeForName(QStringLiteral("inode/directory")).comment();
    QString text = IsFolderEntry(entry) ? folderType : KindForName(ToQString(entry->name)).typeText;
    if (text.isEmpty() && !IsFolderEntry(entry)) text = UnknownTypeName(ToQString(entry->name));
    entry->typeName = std::u16string_view(reinterpret_cast<const char16_t*>(text.utf16()), static_cast<size_t>(text.size()));
  }
  return ToQString(entry->typeName);
}

// Built on the first call rather than at program start, because icons need the running
// application.
QIcon FolderIcon() {
  static const QIcon icon = QIcon::fromTheme(QStringLiteral("folder"), QFileIconProvider().icon(QFileIconProvider::Folder));
  return icon;
}

QIcon VolumeIcon() {
  static const QIcon icon =
      QIcon::fromTheme(QStringLiteral("media-optical"), QFileIconProvider().icon(QFileIconProvider::Drive));
  return icon;
}

QIcon EntryIcon(const TreeEntry* entry) {
  if (IsFolderEntry(entry)) return FolderIcon();
  return FileNameIcon(ToQString(entry->name));
}

// The disabled pixmaps are added as the normal look, so the row stays enabled yet appears dimmed.
// The 32-pixel one serves high-density screens.
QIcon DimmedIcon(const QIcon& icon) {
  constexpr int kListIconSize = 16;
  QIcon dimmed;
  for (const int size : {kListIconSize, 2 * kListIconSize}) dimmed.addPixmap(icon.pixmap(size, QIcon::Disabled));
  return dimmed;
}

QIcon FileNameIcon(const QString& name) { return KindForName(name).icon; }
