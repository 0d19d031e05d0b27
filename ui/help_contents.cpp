/*
 * Builds the path of the help page under the install folder, checks that the page exists and hands
 * it to the desktop; either failure is reported in a message box, and the frame's help command
 * ignores the result.
 */
#include "ui/help_contents.h"

#include <sys/stat.h>

#include <QDesktopServices>
#include <QUrl>

#include "core/language.h"
#include "core/messages.h"
#include "core/settings.h"
#include "platform/utf.h"
#include "ui/main_frame.h"
#include "operations/dialogs/qt_text.h"

std::u16string HelpContentsPath() { return GetInstallDir() + u"/help/Overview.htm"; }

bool OpenHelpContents() {
  const std::u16string path = HelpContentsPath();
  struct stat st {};
  // Only a regular file passes; a folder of that name counts as missing.
  if (::stat(platform::Utf16ToUtf8(path).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    AppMessageBox(GetLangString(0, u"The help file cannot be found:") + u"\n" + path, MB_ICONERROR);
    return false;
  }
  if (!QDesktopServices::openUrl(QUrl::fromLocalFile(ToQString(path)))) {
    AppMessageBox(GetLangString(0, u"No program could be started to show the help file:") + u"\n" + path, MB_ICONERROR);
    return false;
  }
  return true;
}

void CMainFrame::WinHelp() { (void)OpenHelpContents(); }
