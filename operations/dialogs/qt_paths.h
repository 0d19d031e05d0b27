// Disk paths between Qt and the engines. Qt decodes a file name that is not valid UTF-8 with
// U+FFFD in place of its stray bytes, so two different files can look alike in a Qt view, and
// a name taken from one can open the other. The engines carry such a name exactly (each stray
// byte as a lone surrogate, platform/utf.h); these helpers keep it exact across Qt's own types.
#pragma once

#include <QList>
#include <QString>
#include <QUrl>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QMimeData;

// The exact local path a file: URL names (its percent escapes are the name's bytes), nullopt
// for any other URL.
std::optional<std::u16string> LocalPathOfUrl(const QUrl& url);
// The local paths of dropped or pasted data, in order; what is no local file is left out.
std::vector<std::u16string> LocalPathsOf(const QList<QUrl>& urls);
// The file URLs a file manager offers on the clipboard: its "text/uri-list", else the GNOME
// form ("copy" or "cut", then one URL a line). A cut is pasted as a copy: the disk files stay.
QList<QUrl> OfferedFileUrls(const QMimeData* data);
// A file: URL whose escapes are the path's bytes, for data handed to other programs.
QUrl LocalFileUrl(std::u16string_view path);

// A path as a Qt view showed it, matched against the disk: each part whose name Qt could not
// show exactly is replaced by the one entry of its folder that Qt shows under that name. When
// files look alike, a message names them all and nullopt comes back (which one was meant is not
// known).
std::optional<std::u16string> ExactPickedPath(std::u16string_view shown);
