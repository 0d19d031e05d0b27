#include "operations/console_comment.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

#include "core/archive_comment.h"
#include "core/services.h"
#include "operations/console_output.h"
#include "platform/codepage.h"
#include "platform/utf.h"

namespace {

void StoreComment(std::string_view bytes, ArchiveSaveSettings* settings) {
  settings->comment.fill('\0');
  const size_t length = std::min<size_t>(bytes.size(), kArchiveCommentMaxLength);
  std::memcpy(settings->comment.data(), bytes.data(), length);
  settings->commentLength = static_cast<uint32_t>(length);
}

}  // namespace

void SetCommentFromText(std::u16string_view text, ArchiveSaveSettings* settings) {
  text = text.substr(0, std::min(text.size(), kMaxCommentArgumentChars));
  int codePage = settings->commentCodePage;
  std::string bytes = CommentTextToBytes(text, &codePage);
  // Keep the text to its first zero byte, so that the stored length is the text's length.
  bytes.resize(std::strlen(bytes.c_str()));
  StoreComment(bytes, settings);
  settings->commentCodePage = codePage;
}

bool SetCommentFromFile(const char* path, ArchiveSaveSettings* settings) {
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    ConsolePrintf("open file %s failed.\r\n", path);
    return false;
  }
  std::vector<char> bytes(kArchiveCommentMaxLength);
  size_t got = 0;
  bool ok = true;
  while (got < bytes.size()) {
    ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  if (!ok) return false;
  const std::string_view read(bytes.data(), got);
  // The text up to its first zero byte; its length is what is stored, not the bytes read.
  StoreComment(read.substr(0, read.find('\0')), settings);
  return true;
}
