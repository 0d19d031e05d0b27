// A stand-in for the Monkey's Audio library, built by the tests as libMAC.so: it offers the
// symbols the APE bridge binds and records what the bridge asks of it. The PCM given to the
// compressor is written unchanged to the output the bridge names; every other call is written as
// a line to the file named by VB_RECORDING_MAC_LOG. Nothing here compresses.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

#pragma pack(push, 1)
// Read through the caller's pointer, so the layout must match byte for byte: packed it is 18
// bytes, while natural alignment would pad it to 20.
struct WaveFormat {
  uint16_t formatTag, channels;
  uint32_t samplesPerSecond, bytesPerSecond;
  uint16_t blockAlign, bitsPerSample, extraBytes;
};
#pragma pack(pop)

// Serves compressor and decompressor handles alike. The descriptor stays -1 until
// c_APECompress_StartW opens the output.
struct Handle {
  int fd = -1;
};

// A null text gives an empty string, and each character outside ASCII becomes one '?', which keeps
// the log lines plain ASCII.
std::string Narrow(const char32_t* text) {
  std::string out;
  for (; text != nullptr && *text != 0; ++text) out += *text < 0x80 ? static_cast<char>(*text) : '?';
  return out;
}

// Opens, appends and closes for each line, so a line can be read as soon as the call that caused
// it returns. Without the variable the line is dropped.
void Log(const std::string& line) {
  const char* path = std::getenv("VB_RECORDING_MAC_LOG");
  if (path == nullptr) return;
  if (FILE* file = std::fopen(path, "a")) {
    std::fputs((line + "\n").c_str(), file);
    std::fclose(file);
  }
}

}  // namespace

extern "C" {

// Logged before the answer, so a refused version is recorded too; 3990 is the one accepted.
__attribute__((visibility("default"))) int GetInterfaceCompatibility(int version, int, void*) {
  Log("compatibility " + std::to_string(version));
  return version == 3990 ? 0 : -1;
}

__attribute__((visibility("default"))) void* c_APECompress_Create(int* error) {
  if (error != nullptr) *error = 0;
  return new Handle;
}

// The descriptor is closed here and not in c_APECompress_Finish; a handle that was never started
// has none to close.
__attribute__((visibility("default"))) void c_APECompress_Destroy(void* handle) {
  auto* h = static_cast<Handle*>(handle);
  if (h->fd >= 0) ::close(h->fd);
  delete h;
}

// There is no O_CREAT: the output must exist already, and its old content is cut off. The start
// line is logged even if the open fails.
__attribute__((visibility("default"))) int c_APECompress_StartW(void* handle, const char32_t* path, const WaveFormat* format,
                                                                  int64_t maxBytes, int level, const void*, int64_t header) {
  auto* h = static_cast<Handle*>(handle);
  h->fd = ::open(Narrow(path).c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  Log("start " + std::to_string(format->formatTag) + " " + std::to_string(format->channels) + " " +
      std::to_string(format->samplesPerSecond) + " " + std::to_string(format->bytesPerSecond) + " " +
      std::to_string(format->blockAlign) + " " + std::to_string(format->bitsPerSample) + " " + std::to_string(maxBytes) +
      " " + std::to_string(level) + " " + std::to_string(header));
  return h->fd >= 0 ? 0 : -1;
}

// A short write counts as a failure, as there is no loop to write the rest.
__attribute__((visibility("default"))) int64_t c_APECompress_AddData(void* handle, const unsigned char* data, int64_t bytes) {
  auto* h = static_cast<Handle*>(handle);
  return ::write(h->fd, data, static_cast<size_t>(bytes)) == bytes ? 0 : -1;
}

__attribute__((visibility("default"))) int c_APECompress_Finish(void* handle, unsigned char*, int64_t, int64_t) {
  Log("finish");
  auto* h = static_cast<Handle*>(handle);
  return ::fsync(h->fd) == 0 ? 0 : -1;
}

// Logs just the kind of path, because a descriptor's number may differ between runs:
// "/proc/self/fd/7" is logged as "descriptor".
__attribute__((visibility("default"))) void* c_APEDecompress_CreateW(const char32_t* path, int* error) {
  if (error != nullptr) *error = 0;
  Log("open tags " + std::string(Narrow(path).rfind("/proc/self/fd/", 0) == 0 ? "descriptor" : "name"));
  return new Handle;
}

__attribute__((visibility("default"))) void c_APEDecompress_Destroy(void* handle) { delete static_cast<Handle*>(handle); }

// Success with zero blocks tells the caller that the audio has ended.
__attribute__((visibility("default"))) int c_APEDecompress_GetData(void*, char*, int64_t, int64_t* got) {
  if (got != nullptr) *got = 0;
  return 0;
}

__attribute__((visibility("default"))) int c_APEDecompress_Seek(void*, int64_t) { return 0; }

__attribute__((visibility("default"))) int64_t c_APEDecompress_GetInfo(void*, int, int64_t, int64_t) { return 0; }

__attribute__((visibility("default"))) int GetFieldTagW(void*, const char32_t*, char32_t* buffer, int) {
  if (buffer != nullptr) buffer[0] = 0;
  return 0;
}

// A store call logs "store" alone and ignores field and value. A null value is logged as "(none)",
// which keeps it apart from an empty one.
__attribute__((visibility("default"))) int SetFieldTagW(void*, const char32_t* field, const char32_t* value, int store) {
  Log(store != 0 ? std::string("store") : "tag " + Narrow(field) + "=" + (value != nullptr ? Narrow(value) : "(none)"));
  return 0;
}

}  // extern "C"
