/*
 * Fetches a small signed version file from a server, decides whether it names a newer release than
 * the running one, and can download the matching installer. RunUpdateCheck drives it in a fixed
 * order: download into memory, parse, verify the signature, compare versions, then optionally
 * fetch the installer. The signature covers the installer's size, CRC and SHA-256, so trust in the
 * installer flows from the public key through those fields and not from the connection. The
 * remaining functions answer when a check is due, where downloads are kept and what text to show
 * for a result.
 */
#include "operations/update_check.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cctype>
#include <charconv>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <vector>

#include "core/language.h"
#include "platform/dirs.h"
#include "platform/utf.h"

namespace {

namespace fs = std::filesystem;

// A carriage return is cut only at the end, so lines of a CR LF file that were split at the line
// feed come out clean.
std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

// Succeeds only when the whole text is one decimal number that fits T: empty text, "12a" and an
// overflowing value all fail. On failure *value must not be relied on.
template <typename T>
bool ParseNumber(std::string_view text, T* value) {
  if (text.empty()) return false;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), *value);
  return error == std::errc() && end == text.data() + text.size();
}

bool IsHex(std::string_view text, size_t length) {
  return text.size() == length && text.find_first_not_of("0123456789abcdefABCDEF") == std::string_view::npos;
}

// The length test runs first, so the decoder can neither overrun `out` nor accept a short key or
// signature.
bool HexBytes(std::string_view hex, unsigned char* out, size_t length) {
  size_t written = 0;
  return IsHex(hex, 2 * length) && sodium_hex2bin(out, length, hex.data(), hex.size(), nullptr, &written, nullptr) == 0 &&
         written == length;
}

// The dot-separated numbers of a version; nothing when a part is not a number.
std::optional<std::vector<uint64_t>> VersionParts(std::string_view version) {
  std::vector<uint64_t> parts;
  while (true) {
    const size_t dot = version.find('.');
    uint64_t part = 0;
    // At the last part `dot` is npos and substr takes everything left. An empty part, as in
    // "2..9", fails in ParseNumber, and a seventeenth part is refused.
    if (!ParseNumber(version.substr(0, dot), &part) || parts.size() >= 16) return std::nullopt;
    parts.push_back(part);
    if (dot == std::string_view::npos) break;
    version.remove_prefix(dot + 1);
  }
  while (parts.size() > 1 && parts.back() == 0) parts.pop_back();
  // Trailing zero parts are gone by now, so "2.9.0" and "2.9" both give {2, 9} and compare equal.
  // One part is kept, so "0.0" gives {0}.
  return parts;
}

// --- HTTP --------------------------------------------------------------------------------------

struct Sink {
  // The body goes to `memory` when it is set, otherwise to `fd`. The sink owns neither; the caller
  // keeps them alive during the transfer and closes the descriptor.
  std::string* memory = nullptr;
  int fd = -1;
  uint64_t limit = 0;
  uint64_t received = 0;
  bool tooLarge = false;
};

// The libcurl write callback. Any return value other than the number of bytes offered makes
// libcurl abort with a write error, which is how both the size limit and a failed disk write stop
// the download.
size_t WriteBody(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  const size_t bytes = size * count;
  // `received` never exceeds `limit`, so the subtraction cannot wrap, whereas adding the two
  // counts first could. With limit 100 and 90 received, a block of 11 is refused before any of it
  // is stored.
  if (bytes > sink->limit - sink->received) {
    sink->tooLarge = true;
    return 0;  // ends the transfer
  }
  sink->received += bytes;
  if (sink->memory != nullptr) {
    sink->memory->append(data, bytes);
    return bytes;
  }
  for (size_t done = 0; done < bytes;) {
    const ssize_t put = ::write(sink->fd, data + done, bytes - done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return 0;
    done += static_cast<size_t>(put);
  }
  return bytes;
}

// GETs `url` into the sink; false on any failure, a body over the sink's limit included, and then
// `error` (when given) says why. Certificates are checked against the system's authorities, or
// against the bundle named by CURL_CA_BUNDLE or SSL_CERT_FILE as the curl program does, since
// the library itself reads neither.
bool HttpGet(const std::string& url, Sink& sink, std::string* error = nullptr) {
  // A function-local static runs the global set-up once, on the first call, even if several
  // threads arrive together. A failure is remembered too, so later calls also return false.
  static const bool initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  if (!initialised) return false;
  CURL* curl = curl_easy_init();
  if (curl == nullptr) return false;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https,http");
  // Redirects are held to the same two schemes, so a server cannot point the transfer at a local
  // file or another protocol.
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https,http");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
  // Without this, an HTTP status of 400 or above would count as success and the error page would
  // be handed on as the body.
  curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 30L);
  // A transfer is dropped after 60 seconds below one byte per second. There is no limit on total
  // time, so a large installer may still arrive over a slow line.
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, 60L);
  curl_easy_setopt(curl, CURLOPT_USERAGENT, "Velmorabinder(v2.9)");
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &WriteBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
  for (const char* variable : {"CURL_CA_BUNDLE", "SSL_CERT_FILE"}) {
    if (const char* bundle = std::getenv(variable); bundle != nullptr && bundle[0] != '\0') {
      curl_easy_setopt(curl, CURLOPT_CAINFO, bundle);
      break;
    }
  }
  // libcurl writes into this buffer during the transfer, so it has to outlive the handle.
  char reason[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, reason);
  const CURLcode code = curl_easy_perform(curl);
  curl_easy_cleanup(curl);
  if (error != nullptr) {
    // Tested first because libcurl itself reports an oversized body only as a general write error.
    if (sink.tooLarge) *error = "The server sent more than was expected.";
    else if (code != CURLE_OK) *error = reason[0] != '\0' ? reason : curl_easy_strerror(code);
  }
  return code == CURLE_OK && !sink.tooLarge;
}

// --- the installer -------------------------------------------------------------------------

struct FileDigest {
  uint64_t size = 0;
  uint32_t crc = 0;
  std::string sha256;
};

// Reads the file once in 64 KiB blocks for all three values. Nothing is returned for a symbolic
// link, a read error or a file longer than `limit`; reading stops at the first block that passes
// the limit.
std::optional<FileDigest> DigestOf(const std::string& path, uint64_t limit) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  FileDigest digest;
  crypto_hash_sha256_state state;
  crypto_hash_sha256_init(&state);
  std::vector<unsigned char> buffer(1 << 16);
  std::vector<unsigned char> all;
  bool ok = true;
  while (true) {
    const ssize_t got = ::read(fd, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) ok = false;
    if (got <= 0) break;
    digest.size += static_cast<uint64_t>(got);
    if (digest.size > limit) {
      ok = false;
      break;
    }
    crypto_hash_sha256_update(&state, buffer.data(), static_cast<unsigned long long>(got));
    // Each block continues from the previous CRC, and zero is the start value zlib expects, so the
    // result equals the CRC of the whole file.
    digest.crc = static_cast<uint32_t>(::crc32(digest.crc, buffer.data(), static_cast<uInt>(got)));
  }
  ::close(fd);
  if (!ok) return std::nullopt;
  unsigned char hash[crypto_hash_sha256_BYTES];
  crypto_hash_sha256_final(&state, hash);
  char hex[2 * crypto_hash_sha256_BYTES + 1];
  sodium_bin2hex(hex, sizeof hex, hash, sizeof hash);
  digest.sha256 = hex;
  return digest;
}

// False when there is no digest. libsodium writes lower-case hex, so the signed hash is lowered
// for the comparison; its own spelling stays untouched because the signature covers it.
bool MatchesSignedFields(const std::optional<FileDigest>& digest, const VersionInfo& info) {
  auto lower = [](std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
  };
  return digest && digest->size == info.size && digest->crc == info.crc && digest->sha256 == lower(info.sha256);
}

// The installer named by the signed version file, fetched into the Upgrade folder (or an earlier
// verified copy reused); its path, or empty when no verified installer could be had.
std::string FetchInstaller(const VersionInfo& info, const std::string& folder) {
  const std::string name = InstallerFileName(info.url);
  // Zero in the size or CRC counts as a missing value, so such an entry yields no installer.
  if (name.empty() || info.size == 0 || info.size > kMaxInstallerBytes || info.crc == 0) return {};
  const std::string path = folder + "/" + name;
  if (MatchesSignedFields(DigestOf(path, kMaxInstallerBytes), info)) return path;
  std::error_code error;
  // Whatever lies there failed the comparison. Removing it means that a failed download leaves no
  // mismatching file under the installer's name.
  fs::remove(path, error);
  // Fetched under a hidden name and renamed only once it is verified.
  std::string partial = folder + "/.download-XXXXXX";
  // The temporary file is made in the target folder, so the rename stays within one file system
  // and replaces the name in one step.
  const int fd = ::mkostemp(partial.data(), O_CLOEXEC);
  if (fd < 0) return {};
  Sink sink;
  sink.fd = fd;
  sink.limit = info.size;
  const bool fetched = HttpGet(info.url, sink);
  const bool closed = ::close(fd) == 0;
  // The order matters: the file is closed before it is read back for its digest, and renamed only
  // after that matches. A failure at any step deletes the partial file.
  if (!fetched || !closed || !MatchesSignedFields(DigestOf(partial, info.size), info) || ::rename(partial.c_str(), path.c_str()) != 0) {
    ::unlink(partial.c_str());
    return {};
  }
  return path;
}

std::u16string Utf16(std::string_view text) { return platform::Utf8ToUtf16(text); }

}  // namespace

std::string UpgradeFolder() {
  std::string cache;
  // A relative or empty XDG_CACHE_HOME is ignored in favour of the home folder.
  if (const char* value = std::getenv("XDG_CACHE_HOME"); value != nullptr && value[0] == '/') {
    cache = value;
  } else {
    cache = platform::Utf16ToUtf8(platform::HomeDir()) + "/.cache";
  }
  return cache + "/velmorabinder/Upgrade";
}

// Whole days since the Unix epoch, counted in UTC, so the number changes at midnight UTC and not
// at local midnight.
uint32_t TodayDayNumber() { return static_cast<uint32_t>(std::time(nullptr) / 86400); }

// The low 30 bits of `checkUpgrade` hold a day number and the check is due three days later: with
// 20000 stored, 20002 is too early and 20003 is due. A request by the user overrides both the
// waiting time and the never-remind bit.
bool IsUpdateCheckDue(uint32_t checkUpgrade, uint32_t today, bool askedByUser) {
  if (askedByUser) return true;
  if ((checkUpgrade & kNeverRemindBit) != 0) return false;
  return static_cast<uint64_t>(today) >= static_cast<uint64_t>(checkUpgrade & 0x3FFFFFFFu) + 3;
}

// Parts compare as numbers from left to right, so 2.10 is newer than 2.9. If either version cannot
// be parsed the answer is false.
bool IsNewerVersion(std::u16string_view number, std::u16string_view own) {
  const auto theirs = VersionParts(platform::Utf16ToUtf8(number));
  const auto ours = VersionParts(platform::Utf16ToUtf8(own));
  return theirs && ours && *theirs > *ours;
}

std::optional<VersionInfo> ParseVersionFile(std::string_view text) {
  VersionInfo info;
  bool inSection = false;
  std::string crc, size;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    const std::string_view line = Trim(text.substr(0, end));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (!line.empty() && line.front() == '[') {
      // Any other section header switches reading off again, so its keys cannot replace those of
      // [Version].
      inSection = line == "[Version]";
      continue;
    }
    // Only the first equals sign splits the line, so a URL with a query such as "x=1" keeps its
    // value whole. When a key is repeated, the last one counts.
    const size_t equals = line.find('=');
    if (!inSection || equals == std::string_view::npos) continue;
    const std::string_view key = Trim(line.substr(0, equals));
    const std::string value(Trim(line.substr(equals + 1)));
    if (key == "Number") info.number = value;
    else if (key == "Date") info.date = value;
    else if (key == "Url") info.url = value;
    else if (key == "Crc") crc = value;
    else if (key == "Size") size = value;
    else if (key == "Sha256") info.sha256 = value;
    else if (key == "SIG") info.signature = value;
  }
  // The date and URL may be empty here; an empty URL later gives no installer name, so nothing is
  // downloaded.
  if (info.number.empty() || info.number.size() > 31 || info.date.size() > 63 || info.url.size() > 255) return std::nullopt;
  if (!ParseNumber(crc, &info.crc) || !ParseNumber(size, &info.size)) return std::nullopt;
  if (!IsHex(info.sha256, 64) || !IsHex(info.signature, 2 * crypto_sign_BYTES)) return std::nullopt;
  return info;
}

// Rebuilds the exact bytes the signature covers, so field order, key spelling and bare line feeds
// must match the signing side. Crc and Size are printed from the parsed numbers, so "007" in the
// file is verified as "7"; the other fields are used as read, after trimming.
std::string SignedVersionText(const VersionInfo& info) {
  return "Number=" + info.number + "\nDate=" + info.date + "\nUrl=" + info.url + "\nCrc=" + std::to_string(info.crc) +
         "\nSize=" + std::to_string(info.size) + "\nSha256=" + info.sha256 + "\n";
}

bool VerifyVersionSignature(const VersionInfo& info, std::string_view publicKeyHex) {
  // sodium_init returns 1 when it has already run, so only a negative value is a failure.
  if (sodium_init() < 0) return false;
  unsigned char key[crypto_sign_PUBLICKEYBYTES];
  unsigned char signature[crypto_sign_BYTES];
  if (!HexBytes(publicKeyHex, key, sizeof key) || !HexBytes(info.signature, signature, sizeof signature)) return false;
  const std::string message = SignedVersionText(info);
  return crypto_sign_verify_detached(signature, reinterpret_cast<const unsigned char*>(message.data()), message.size(), key) == 0;
}

// Takes the last path segment without query or fragment: "a/setup.run?x=1" gives "setup.run". The
// result may be empty, which the caller must treat as no usable name.
std::string InstallerFileName(std::string_view url) {
  url = url.substr(0, url.find_first_of("?#"));
  const size_t slash = url.find_last_of("/\\");
  std::string name(slash == std::string_view::npos ? url : url.substr(slash + 1));
  for (size_t at; (at = name.find("..")) != std::string::npos;) name.erase(at, 2);
  // Dropping characters can create new dot pairs: ".:." passes the loop above and becomes ".."
  // here. Leading dots therefore have to be stripped after this step.
  std::erase_if(name, [](char c) { return c == '/' || c == '\\' || c == ':' || static_cast<unsigned char>(c) < 0x20; });
  while (!name.empty() && name.front() == '.') name.erase(0, 1);  // no hidden file, no "."
  return name;
}

// Accepts a bare host or a full address; https is assumed only when no scheme is given, so an
// explicit http stays.
std::string VersionFileUrl(std::string_view server) {
  std::string url(Trim(server));
  while (!url.empty() && url.back() == '/') url.pop_back();
  if (url.find("://") == std::string::npos) url = "https://" + url;
  return url + "/velmorabinder.ini";
}

UpdateCheckResult RunUpdateCheck(std::string_view server, std::string_view publicKeyHex, const std::string& upgradeFolder,
                                 bool fetchInstaller) {
  UpdateCheckResult result;
  std::error_code error;
  fs::create_directories(upgradeFolder, error);
  if (error) return result;
  std::string body;
  Sink sink;
  sink.memory = &body;
  sink.limit = kMaxVersionFileBytes;
  if (!HttpGet(VersionFileUrl(server), sink, &result.error) || body.size() <= 8) return result;
  const std::optional<VersionInfo> info = ParseVersionFile(body);
  if (!info || !VerifyVersionSignature(*info, publicKeyHex)) return result;
  // Copied only after the signature holds, so a failed check never hands unverified fields to the
  // caller.
  result.info = *info;
  if (!IsNewerVersion(Utf16(info->number))) {
    result.outcome = UpdateOutcome::kUpToDate;
    return result;
  }
  result.outcome = UpdateOutcome::kNewer;
  // A failed download does not change the outcome: the path stays empty and UpdateOfferText then
  // offers the website instead of the folder.
  if (fetchInstaller) result.installerPath = FetchInstaller(*info, upgradeFolder);
  return result;
}

// An empty string means there is nothing to show. A check the user did not ask for speaks up only
// about a newer version.
std::u16string UpdateOfferText(const UpdateCheckResult& result, bool askedByUser) {
  switch (result.outcome) {
    case UpdateOutcome::kNewer:
      return GetLangString(2460, u"A new version of Velmorabinder is available.") + u"\n\n" + GetLangString(2470, u"New Version:") +
             u" " + Utf16(result.info.number) + u"\n" + GetLangString(2480, u"Release Date:") + u" " + Utf16(result.info.date) +
             u"\n\n" +
             (result.installerPath.empty()
                  ? GetLangString(2500, u"Do you want to visit our website to get the new version?")
                  : GetLangString(0, u"The verified installer is in ") + Utf16(fs::path(result.installerPath).parent_path().string()) +
                        u".\n" + GetLangString(0, u"Do you want to open its folder now?"));
    case UpdateOutcome::kUpToDate:
      return askedByUser ? GetLangString(2510, u"Your Velmorabinder is up to date.") : std::u16string();
    case UpdateOutcome::kFailed:
      if (!askedByUser) return {};
      return GetLangString(2520, u"Checking for updates failed!") + (result.error.empty() ? u"" : u"\n" + Utf16(result.error));
  }
  return {};
}
