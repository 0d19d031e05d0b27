/*
 * Carries file names between Qt and the engines without losing bytes that are not valid UTF-8.
 * URLs need no disk access, since their percent escapes hold the bytes themselves. A shown path
 * that contains U+FFFD has already lost bytes, so ExactPickedPath has it rebuilt part by part
 * against the folders on disk, and asks the user to drag the file when several entries fit.
 */
#include "operations/dialogs/qt_paths.h"

#include <dirent.h>

#include <QByteArray>
#include <QFile>
#include <QMimeData>
#include <memory>

#include "core/language.h"
#include "core/messages.h"
#include "operations/dialogs/qt_text.h"
#include "platform/utf.h"

namespace {

constexpr char16_t kReplacement = 0xFFFD;

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

// The entries of `folder` (bytes) that Qt shows as `shown`.
std::vector<std::string> EntriesShownAs(const std::string& folder, const QString& shown) {
  std::vector<std::string> found;
  // An empty folder means a relative path at its first part, so the current directory is listed. A
  // folder that cannot be opened gives no matches, and the caller then keeps the part as shown.
  const std::unique_ptr<DIR, DirCloser> dir(::opendir(folder.empty() ? "." : folder.c_str()));
  if (!dir) return found;
  while (const dirent* entry = ::readdir(dir.get())) {
    const QByteArray name(entry->d_name);
    if (name == "." || name == "..") continue;
    // Decoding the raw name the way Qt does repeats the same loss, so like is compared with like;
    // the raw bytes are what is returned.
    if (QFile::decodeName(name) == shown) found.emplace_back(name.constData(), static_cast<size_t>(name.size()));
  }
  return found;
}

struct ShownPath {
  std::u16string path;                // exact; the shown path itself where nothing matched
  std::vector<std::u16string> alike;  // two or more entries shown alike: which was meant is unknown
};

ShownPath ResolveShownPath(std::u16string_view shown) {
  ShownPath result;
  // Without a replacement character nothing was lost, and the path is returned without touching
  // the disk.
  if (shown.find(kReplacement) == std::u16string_view::npos) {
    result.path = shown;
    return result;
  }
  std::string exact;
  size_t at = 0;
  // For "/a/b" the parts are "", "a" and "b", and `exact` grows from "/" to "/a/" to "/a/b". Each
  // lookup therefore runs in a folder whose own name is already resolved.
  while (at <= shown.size()) {
    const size_t slash = shown.find(u'/', at);
    const std::u16string_view part = shown.substr(at, slash == std::u16string_view::npos ? std::u16string_view::npos : slash - at);
    std::string bytes = platform::Utf16ToUtf8(part);
    if (part.find(kReplacement) != std::u16string_view::npos) {
      const std::vector<std::string> found = EntriesShownAs(exact, ToQString(part));
      if (found.size() > 1) {
        for (const std::string& name : found) result.alike.push_back(platform::Utf8ToUtf16(exact + name));
        result.path = shown;
        return result;
      }
      // With no match the part keeps its U+FFFD, encoded as UTF-8.
      if (found.size() == 1) bytes = found.front();
    }
    exact += bytes;
    if (slash == std::u16string_view::npos) break;
    exact += '/';
    at = slash + 1;
  }
  result.path = platform::Utf8ToUtf16(exact);
  return result;
}

}  // namespace

std::optional<std::u16string> LocalPathOfUrl(const QUrl& url) {
  if (!url.isLocalFile()) return std::nullopt;
  // The encoded form still holds a stray byte as its escape; QUrl's decoded text would not.
  const QByteArray bytes = QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1());
  if (bytes.isEmpty()) return std::nullopt;
  return platform::Utf8ToUtf16(std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())));
}

std::vector<std::u16string> LocalPathsOf(const QList<QUrl>& urls) {
  std::vector<std::u16string> paths;
  for (const QUrl& url : urls) {
    if (std::optional<std::u16string> path = LocalPathOfUrl(url)) paths.push_back(std::move(*path));
  }
  return paths;
}

QList<QUrl> OfferedFileUrls(const QMimeData* data) {
  if (data == nullptr) return {};
  if (data->hasUrls()) return data->urls();
  const QString gnomeForm = QStringLiteral("x-special/gnome-copied-files");
  if (!data->hasFormat(gnomeForm)) return {};
  QList<QUrl> urls;
  const QList<QByteArray> lines = data->data(gnomeForm).split('\n');
  // The first line says copy or cut; the URLs keep their escapes, so a name's bytes stay exact.
  for (qsizetype line = 1; line < lines.size(); ++line) {
    const QByteArray text = lines[line].trimmed();
    if (!text.isEmpty()) urls.push_back(QUrl::fromEncoded(text, QUrl::TolerantMode));
  }
  return urls;
}

QUrl LocalFileUrl(std::u16string_view path) {
  const std::string bytes = platform::Utf16ToUtf8(path);
  const QByteArray escaped = QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())).toPercentEncoding("/");
  return QUrl::fromEncoded("file://" + escaped, QUrl::StrictMode);
}

std::optional<std::u16string> ExactPickedPath(std::u16string_view shown) {
  ShownPath resolved = ResolveShownPath(shown);
  if (resolved.alike.empty()) return std::move(resolved.path);
  std::u16string text;
  for (const std::u16string& alike : resolved.alike) text += alike + u"\r\n";
  text += u"\r\n";
  text += GetLangString(0, u"These files are shown under the same name, so which one was meant is not known. Drag the "
                           u"file into the window instead.");
  AppMessageBox(text, MB_ICONINFORMATION);
  return std::nullopt;
}
