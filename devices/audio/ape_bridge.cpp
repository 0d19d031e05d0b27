/*
 * Binds the codec library's entry points into one shared table and encodes CD audio through them.
 * An encoder loads the table in Open, feeds PCM through Write and closes the stream in Finish,
 * which then opens the finished file a second time, through the decoder functions, to store its
 * tags. The library is given a /proc name for the caller's descriptor, so that descriptor has to
 * stay open until Finish returns. Destroying an encoder leaves the table bound for the next one;
 * unloading it is a separate call that must wait until no encoder holds a handle.
 */
#include "devices/audio/ape_bridge.h"

#include <array>
#include <string>

#include "containers/archive/archive_support.h"
#include "core/settings.h"
#include "devices/audio/audio_tags.h"
#include "devices/audio/codec_library.h"
#include "platform/utf.h"

namespace audio {

namespace {

using ApeHandle = void*;

// The library's PCM format record (the packed 18-byte WAVEFORMATEX layout).
#pragma pack(push, 1)
struct ApeWaveFormat {
  uint16_t formatTag = 1;
  uint16_t channels = 2;
  uint32_t samplesPerSecond = 44100;
  // The defaults have to agree with each other: 2 channels of 16 bits make a blockAlign of 4
  // bytes, and 44,100 such blocks make 176,400 bytes a second.
  uint32_t bytesPerSecond = 176400;
  uint16_t blockAlign = 4;
  uint16_t bitsPerSample = 16;
  uint16_t extraBytes = 0;
};
#pragma pack(pop)
// Without the packing the compiler would round the size up to 20, a multiple of the 32-bit
// members' alignment.
static_assert(sizeof(ApeWaveFormat) == 18);

constexpr int kApeInterfaceVersion = 3990;

// The library's wide strings are 32-bit characters on this platform.
struct ApeBinding {
  void* module = nullptr;
  ApeHandle (*decompressCreate)(const char32_t*, int*) = nullptr;
  void (*decompressDestroy)(ApeHandle) = nullptr;
  int (*decompressGetData)(ApeHandle, char*, int64_t, int64_t*) = nullptr;
  int (*decompressSeek)(ApeHandle, int64_t) = nullptr;
  int64_t (*decompressGetInfo)(ApeHandle, int, int64_t, int64_t) = nullptr;
  int (*interfaceCompatibility)(int, int, void*) = nullptr;
  ApeHandle (*compressCreate)(int*) = nullptr;
  void (*compressDestroy)(ApeHandle) = nullptr;
  int (*compressStart)(ApeHandle, const char32_t*, const ApeWaveFormat*, int64_t, int, const void*, int64_t) = nullptr;
  int64_t (*compressAddData)(ApeHandle, const unsigned char*, int64_t) = nullptr;
  int (*compressFinish)(ApeHandle, unsigned char*, int64_t, int64_t) = nullptr;
  int (*getFieldTag)(ApeHandle, const char32_t*, char32_t*, int) = nullptr;
  int (*setFieldTag)(ApeHandle, const char32_t*, const char32_t*, int) = nullptr;

  // Pairs each exported name with the pointer it fills. Loading and unloading both pass this list,
  // so a new entry point needs a field, an entry here and a larger array count.
  std::array<CodecSymbol, 13> Symbols() {
    return {Bind("c_APEDecompress_CreateW", decompressCreate), Bind("c_APEDecompress_Destroy", decompressDestroy),
            Bind("c_APEDecompress_GetData", decompressGetData), Bind("c_APEDecompress_Seek", decompressSeek),
            Bind("c_APEDecompress_GetInfo", decompressGetInfo),
            Bind("GetInterfaceCompatibility", interfaceCompatibility),
            Bind("c_APECompress_Create", compressCreate), Bind("c_APECompress_Destroy", compressDestroy),
            Bind("c_APECompress_StartW", compressStart), Bind("c_APECompress_AddData", compressAddData),
            Bind("c_APECompress_Finish", compressFinish), Bind("GetFieldTagW", getFieldTag),
            Bind("SetFieldTagW", setFieldTag)};
  }
};

ApeBinding g_ape;

std::u32string Wide(std::u16string_view text) { return Utf16ToUtf32(text); }

// The library opens outputs by name: the descriptor the caller created is named through /proc.
std::u32string DescriptorPath(int fd) { return Wide(platform::U16("/proc/self/fd/" + std::to_string(fd))); }

void WriteApeTags(int fd, DiscLayout* layout, int trackIndex) {
  if (layout == nullptr) return;
  int error = 0;
  ApeHandle handle = g_ape.decompressCreate(DescriptorPath(fd).c_str(), &error);
  // A file that cannot be opened again merely stays without tags; Finish still reports success,
  // because the audio is complete.
  if (handle == nullptr) return;
  const AudioTags tags = CollectAudioTags(layout, trackIndex);
  auto set = [&](const char16_t* field, const std::u16string& value) {
    const std::u32string name = Wide(field);
    const std::u32string text = Wide(value);
    g_ape.setFieldTag(handle, name.c_str(), value.empty() ? nullptr : text.c_str(), 0);
  };
  // Indexes 0 to 98 stand for tracks 1 to 99. Any other value, such as the -1 of a whole-disc
  // save, stores none of these fields.
  if (trackIndex >= 0 && trackIndex < 99) {
    set(u"Artist", tags.performer);
    set(u"Composer", tags.composer);
    set(u"Title", tags.title);
    set(u"Comment", tags.comment);
    set(u"Album", tags.album);
    set(u"Year", tags.year);
    set(u"Genre", tags.genre);
  }
  g_ape.setFieldTag(handle, nullptr, nullptr, 1);
  g_ape.decompressDestroy(handle);
}

class ApeEncoder final : public AudioEncoder {
 public:
  ~ApeEncoder() override {
    if (handle_ != nullptr) g_ape.compressDestroy(handle_);
  }
  bool Open(int fd, uint64_t sectors, DiscLayout* layout, int trackIndex) override {
    if (!LoadApeLibrary()) return false;
    int error = 0;
    handle_ = g_ape.compressCreate(&error);
    if (handle_ == nullptr) return false;
    // Kept for the tagging in Finish. The layout is borrowed, so it has to live until then.
    fd_ = fd;
    layout_ = layout;
    trackIndex_ = trackIndex;
    const ApeWaveFormat format;
    // The setting runs from 1 to 5 and the library takes thousands: the default 3 becomes 3000.
    const int level = static_cast<int>(GetSettingInRange(u"ApeCompressionLevel", 3, 1, 5)) * 1000;
    if (g_ape.compressStart(handle_, DescriptorPath(fd).c_str(), &format, static_cast<int64_t>(sectors * kCdSectorBytes),
                            level, nullptr, -1) != 0) {
      // Clearing the handle makes Write and Finish refuse, and keeps the destructor from
      // destroying it a second time.
      g_ape.compressDestroy(handle_);
      handle_ = nullptr;
      return false;
    }
    return true;
  }
  bool Write(std::span<const uint8_t> pcm) override {
    return handle_ != nullptr && g_ape.compressAddData(handle_, pcm.data(), static_cast<int64_t>(pcm.size())) == 0;
  }
  bool Finish() override {
    if (handle_ == nullptr) return false;
    const bool finished = g_ape.compressFinish(handle_, nullptr, 0, 0) == 0;
    g_ape.compressDestroy(handle_);
    handle_ = nullptr;
    // Tags are added after the encoder has been destroyed, so that two handles do not work on the
    // file at once.
    if (finished) WriteApeTags(fd_, layout_, trackIndex_);
    return finished;
  }

 private:
  ApeHandle handle_ = nullptr;
  int fd_ = -1;
  DiscLayout* layout_ = nullptr;
  int trackIndex_ = -1;
};

}  // namespace

std::u16string ApeLibraryPath() {
  std::u16string path = GetInstallDir();
  if (path.empty() || path.back() != u'/') path += u'/';
  return path + u"libMAC.so";
}

bool LoadApeLibrary() {
  // A bound library is kept, so every encoder can ask for it in Open without loading it again.
  if (g_ape.module != nullptr) return true;
  auto symbols = g_ape.Symbols();
  // A library from the install folder runs inside the program: only one that no other user
  // could have placed or changed is loaded.
  const std::u16string path = ApeLibraryPath();
  if (!IsTrustedLibraryPath(path)) return false;
  g_ape.module = platform::LoadSharedLibrary(platform::U8(path), symbols);
  if (g_ape.module == nullptr) return false;
  // A library that reports another interface is unloaded again. That puts module back to null, so
  // a later call starts over instead of taking the early return above.
  if (g_ape.interfaceCompatibility(kApeInterfaceVersion, 1, nullptr) != 0) {
    UnloadApeLibrary();
    return false;
  }
  return true;
}

void UnloadApeLibrary() {
  auto symbols = g_ape.Symbols();
  platform::UnloadSharedLibrary(g_ape.module, symbols);
  g_ape.module = nullptr;
}

std::unique_ptr<AudioEncoder> CreateApeEncoder() { return std::make_unique<ApeEncoder>(); }

}  // namespace audio
