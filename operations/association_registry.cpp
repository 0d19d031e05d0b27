// The classes-hive form of the file associations and the snapshots of what an extension's key
// held before the program took it.
#include <algorithm>
#include <cstring>

#include "core/language.h"
#include "core/settings.h"
#include "operations/file_associations.h"
#include "platform/utf.h"

namespace {

using platform::HiveContents;
using platform::RegKey;
using platform::RegNamedValue;

// Key paths in the hive carry this prefix. The helpers below take paths without it and add it
// themselves, and snapshots are kept without it.
constexpr std::u16string_view kClassesRoot = u"HKEY_CLASSES_ROOT\\";
constexpr std::u16string_view kClassId = u"{1E60C805-721C-4E6E-8902-8D7CDFAA5872}";
constexpr std::u16string_view kDropHandlerExtensions[] = {u".zip", u".7z", u".iso", u".kvf", u".xdi"};

// Shared by every backend object: SetFileAssociation clears it on entry, and Fail or
// SetLastAssociationError fills it.
std::u16string g_lastAssociationError;

// Only ASCII letters change case; an accented letter passes through, so it matches only itself in
// EqualNoCase.
char16_t Upper(char16_t c) { return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c; }
char16_t Lower(char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c; }

bool EqualNoCase(std::u16string_view a, std::u16string_view b) {
  // The size test must come first, since std::equal reads as many characters from `b` as `a` has.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char16_t x, char16_t y) { return Lower(x) == Lower(y); });
}

std::u16string Upper(std::u16string_view text) {
  std::u16string result(text);
  for (char16_t& c : result) c = Upper(c);
  return result;
}

bool InTable(std::u16string_view extension) {
  return std::any_of(kAssociationExtensions.begin(), kAssociationExtensions.end(),
                     [&](std::u16string_view e) { return EqualNoCase(e, extension); });
}

// ".iso" gives the program's prefix followed by ".ISO". IsOurs recognises that same prefix, so the
// two must change together.
std::u16string ProgId(std::u16string_view extension) { return u"Velmorabinder" + Upper(extension); }

// Whether `path` is `root` or below it.
bool IsInTree(std::u16string_view path, std::u16string_view root) {
  if (path.size() < root.size() || !EqualNoCase(path.substr(0, root.size()), root)) return false;
  // The character after the root must be a backslash, or ".iso" would also claim the key ".isox".
  // The size test above keeps this index in range.
  return path.size() == root.size() || path[root.size()] == u'\\';
}

// The hive is a flat list of full paths, so removing a tree means erasing each key whose path lies
// in it.
void DeleteTree(HiveContents& hive, std::u16string_view relativeRoot) {
  const std::u16string root = std::u16string(kClassesRoot) + std::u16string(relativeRoot);
  std::erase_if(hive.keys, [&](const RegKey& key) { return IsInTree(key.path, root); });
}

void SetString(HiveContents& hive, std::u16string_view relativeKey, std::u16string_view name, std::u16string_view text) {
  platform::SetValue(hive, std::u16string(kClassesRoot) + std::u16string(relativeKey), name, platform::MakeStringValue(text));
}

std::u16string DefaultValueText(const HiveContents& hive, std::u16string_view relativeKey) {
  const platform::RegValue* value = platform::FindValue(hive, std::u16string(kClassesRoot) + std::u16string(relativeKey), u"");
  // A missing value, one of another type and an empty string all come back as empty text; callers
  // cannot tell them apart.
  return value != nullptr && value->type == platform::kRegSz ? platform::StringFromValue(*value) : std::u16string();
}

// Tests the prefix alone, so an extension pointing at any of the program's types counts as ours,
// while IsFileTypeRegistered wants the exact type.
bool IsOurs(const HiveContents& hive, std::u16string_view extension) {
  return DefaultValueText(hive, extension).starts_with(u"Velmorabinder");
}

// The keys of the extension's tree, the extension's own key first; nothing when it has none.
std::optional<KeySnapshot> TakeKeySnapshot(const HiveContents& hive, std::u16string_view extension, bool* tooLarge) {
  const std::u16string root = std::u16string(kClassesRoot) + std::u16string(extension);
  KeySnapshot snapshot;
  for (const RegKey& key : hive.keys) {
    if (!IsInTree(key.path, root)) continue;
    // Checked before adding, so a tree of exactly kMaxSnapshotKeys keys is still kept. The flag
    // tells this refusal apart from an extension that simply has no key.
    if (snapshot.size() >= kMaxSnapshotKeys) {
      *tooLarge = true;
      return std::nullopt;
    }
    // The prefix is cut by length, which holds even where the hive spells it in another case,
    // because IsInTree ignores case.
    SnapshotKey kept{key.path.substr(kClassesRoot.size()), key.values};
    if (EqualNoCase(key.path, root)) {
      // The extension's own key goes to the front because later code takes the snapshot's
      // extension from front().path.
      snapshot.insert(snapshot.begin(), std::move(kept));
    } else {
      snapshot.push_back(std::move(kept));
    }
  }
  // Subkeys without the extension's own key count as no snapshot. The test also guarantees an
  // element before begin() + 1 is used below.
  if (snapshot.empty() || !EqualNoCase(snapshot.front().path, extension)) return std::nullopt;
  // Parents before their subkeys.
  std::stable_sort(snapshot.begin() + 1, snapshot.end(), [](const SnapshotKey& a, const SnapshotKey& b) { return a.path < b.path; });
  return snapshot;
}

// Needs a snapshot with at least one key. The present tree is deleted first, so nothing registered
// since the snapshot survives beside the restored keys.
void RestoreKeySnapshot(HiveContents& hive, const KeySnapshot& snapshot) {
  DeleteTree(hive, snapshot.front().path);
  for (const SnapshotKey& key : snapshot) {
    hive.keys.push_back(RegKey{std::u16string(kClassesRoot) + key.path, key.values});
  }
}

// Replaces both the type's tree and the extension's tree, so the caller must take its snapshot
// beforehand. The extension must start with its dot, which substr(1) drops for the type's
// description: ".iso" becomes "ISO".
void RegisterFileType(HiveContents& hive, std::u16string_view extension, std::u16string_view installDir) {
  const std::u16string progId = ProgId(extension);
  DeleteTree(hive, progId);
  DeleteTree(hive, extension);
  std::u16string typeName = GetLangString(30860, u"File");
  SetString(hive, progId, u"", u"Velmorabinder " + Upper(extension.substr(1)) + u" " + typeName);
  SetString(hive, progId + u"\\shell\\open\\command", u"", std::u16string(installDir) + u"/velmorabinder \"%1\"");
  SetString(hive, progId + u"\\DefaultIcon", u"", std::u16string(installDir) + u"/velmorabinder,0");
  const bool dropHandler = std::any_of(std::begin(kDropHandlerExtensions), std::end(kDropHandlerExtensions),
                                       [&](std::u16string_view e) { return EqualNoCase(e, extension); });
  if (dropHandler) SetString(hive, progId + u"\\shellex\\DropHandler", u"", kClassId);
  // This default value links the extension to the type, and it is the value IsOurs and
  // IsFileTypeRegistered read back.
  SetString(hive, extension, u"", progId);
}

// Used when no snapshot was kept. The extension's key remains with an empty default value, so
// IsOurs is false afterwards.
void UnregisterFileType(HiveContents& hive, std::u16string_view extension) {
  DeleteTree(hive, extension);
  SetString(hive, extension, u"", u"");
}

// --- "ConfExtData" -------------------------------------------------------------------------

void PutU16(std::vector<uint8_t>& out, uint16_t v) { out.insert(out.end(), {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)}); }
// Lowest byte first, matching Reader::U32: 0x01020304 is stored as 04 03 02 01.
void PutU32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void PutText(std::vector<uint8_t>& out, std::u16string_view text) {
  const std::string utf8 = platform::Utf16ToUtf8(text);
  out.insert(out.end(), utf8.begin(), utf8.end());
  out.push_back(0);
}

// A cursor over stored bytes. A read that fails returns false and leaves the position where it
// was, and `at_` never passes the end, so `data_.size() - at_` cannot wrap.
class Reader {
 public:
  explicit Reader(std::span<const uint8_t> data) : data_(data) {}
  bool U16(uint16_t* v) {
    if (data_.size() - at_ < 2) return false;
    *v = static_cast<uint16_t>(data_[at_] | data_[at_ + 1] << 8);
    at_ += 2;
    return true;
  }
  bool U32(uint32_t* v) {
    if (data_.size() - at_ < 4) return false;
    *v = 0;
    for (int i = 0; i < 4; ++i) *v |= static_cast<uint32_t>(data_[at_ + i]) << (8 * i);
    at_ += 4;
    return true;
  }
  bool Text(std::u16string* text) {
    const auto end = std::find(data_.begin() + static_cast<std::ptrdiff_t>(at_), data_.end(), uint8_t{0});
    if (end == data_.end()) return false;
    const size_t length = static_cast<size_t>(end - data_.begin()) - at_;
    *text = platform::Utf8ToUtf16(std::string_view(reinterpret_cast<const char*>(data_.data() + at_), length));
    // Steps over the terminator too: the text "ab" at offset 6 has its zero at 8, so the next read
    // starts at 9.
    at_ += length + 1;
    return true;
  }
  bool Bytes(size_t count, std::vector<uint8_t>* out) {
    // The count comes from the stored data, so it is held against the bytes left before anything
    // is allocated.
    if (data_.size() - at_ < count) return false;
    out->assign(data_.begin() + static_cast<std::ptrdiff_t>(at_), data_.begin() + static_cast<std::ptrdiff_t>(at_ + count));
    at_ += count;
    return true;
  }
  bool AtEnd() const { return at_ == data_.size(); }

 private:
  std::span<const uint8_t> data_;
  size_t at_ = 0;
};

// Reads one record in the order SerializeSnapshots writes it: three 16-bit header fields, the key
// paths, then the values, each with its name, key index, type, length and data. ParseSnapshots has
// already checked the size field, which is read here only to step over it.
std::optional<KeySnapshot> ParseRecord(std::span<const uint8_t> record) {
  Reader in(record);
  uint16_t size = 0, keyCount = 0, valueCount = 0;
  if (!in.U16(&size) || !in.U16(&keyCount) || !in.U16(&valueCount)) return std::nullopt;
  if (keyCount == 0 || keyCount > kMaxSnapshotKeys) return std::nullopt;
  KeySnapshot snapshot(keyCount);
  for (SnapshotKey& key : snapshot) {
    if (!in.Text(&key.path)) return std::nullopt;
  }
  for (uint16_t i = 0; i < valueCount; ++i) {
    RegNamedValue value;
    uint16_t keyIndex = 0;
    uint32_t length = 0;
    if (!in.Text(&value.name) || !in.U16(&keyIndex) || !in.U32(&value.value.type) || !in.U32(&length)) return std::nullopt;
    // The index selects an element of `snapshot`, which was created with exactly keyCount keys, so
    // it must be below that count.
    if (keyIndex >= keyCount || !in.Bytes(length, &value.value.data)) return std::nullopt;
    snapshot[keyIndex].values.push_back(std::move(value));
  }
  // Bytes left over mean that the counts and the size disagree, and the whole record is refused.
  if (!in.AtEnd()) return std::nullopt;
  return snapshot;
}

std::vector<KeySnapshot> LoadAssociationSnapshots() {
  // The buffer has the same limit that SetFileAssociation enforces before storing. If the value
  // cannot be read, the list is empty.
  std::vector<uint8_t> buffer(kMaxConfExtDataBytes);
  size_t got = 0;
  if (!RegGetBinary(u"ConfExtData", buffer, {}, &got)) return {};
  buffer.resize(got);
  return ParseSnapshots(buffer);
}

bool Fail(std::u16string why) {
  g_lastAssociationError = std::move(why);
  return false;
}

class SettingsStoreAssociations final : public AssociationBackend {
 public:
  explicit SettingsStoreAssociations(std::u16string installDir) : installDir_(std::move(installDir)) {}

  // A hive that cannot be read counts as not registered.
  bool IsFileTypeRegistered(std::u16string_view extension) override {
    const std::optional<HiveContents> hive = platform::ReadHive(platform::Hive::kClassesRoot);
    return hive && EqualNoCase(DefaultValueText(*hive, extension), ProgId(extension));
  }

  bool SetFileAssociation(std::u16string_view extension, bool on) override {
    g_lastAssociationError.clear();
    // An extension outside the table is passed over as a success, with neither the hive nor the
    // settings touched.
    if (!InTable(extension)) return true;
    std::vector<KeySnapshot> snapshots = LoadAssociationSnapshots();
    auto kept = std::find_if(snapshots.begin(), snapshots.end(), [&](const KeySnapshot& s) { return EqualNoCase(s.front().path, extension); });
    bool snapshotsChanged = false;
    bool tooLarge = false;
    const bool written = platform::ModifyHive(platform::Hive::kClassesRoot, [&](HiveContents& hive) {
      if (on) {
        // When the extension is already ours, a new snapshot would replace the earlier owner's
        // keys with the program's own, so the type is only registered again.
        if (!IsOurs(hive, extension)) {
          std::optional<KeySnapshot> snapshot = TakeKeySnapshot(hive, extension, &tooLarge);
          // Leaves before RegisterFileType, so a key that cannot be kept for restoring is not
          // overwritten.
          if (tooLarge) return;
          // The older snapshot is out of date, since another owner has held the extension since.
          // It is erased before the push_back, which could reallocate the vector and invalidate
          // `kept`.
          if (kept != snapshots.end()) snapshots.erase(kept);
          if (snapshot) snapshots.push_back(std::move(*snapshot));
          snapshotsChanged = true;
        }
        RegisterFileType(hive, extension, installDir_);
      } else if (IsOurs(hive, extension)) {
        // Reached only while the extension is still ours; if another program has taken it since,
        // switching off leaves its keys alone.
        if (kept != snapshots.end()) {
          RestoreKeySnapshot(hive, *kept);
          snapshots.erase(kept);
          snapshotsChanged = true;
        } else {
          UnregisterFileType(hive, extension);
        }
      }
    });
    // Tested before `written`, so the early return from the edit gets its own message whatever
    // ModifyHive reports.
    if (tooLarge) return Fail(u"The key of " + std::u16string(extension) + u" has too many subkeys to be kept for restoring.");
    if (!written) return Fail(u"The file type " + std::u16string(extension) + u" could not be written.");
    // Registering again, or switching off without a snapshot, leaves the stored list as it was, so
    // it need not be written.
    if (!snapshotsChanged) return true;
    const std::optional<std::vector<uint8_t>> data = SerializeSnapshots(snapshots);
    if (!data || data->size() > kMaxConfExtDataBytes) return Fail(u"The kept file types no longer fit the settings.");
    if (!RegSetBinary(u"ConfExtData", *data)) return Fail(u"The kept file types could not be stored.");
    return true;
  }

 private:
  std::u16string installDir_;
};

}  // namespace

std::u16string LastAssociationError() { return g_lastAssociationError; }

void SetLastAssociationError(std::u16string why) { g_lastAssociationError = std::move(why); }

// Writes the records one after another with no count in front; each record's size leads to the
// next. An empty or oversized snapshot refuses the whole list.
std::optional<std::vector<uint8_t>> SerializeSnapshots(std::span<const KeySnapshot> snapshots) {
  std::vector<uint8_t> out;
  for (const KeySnapshot& snapshot : snapshots) {
    if (snapshot.empty() || snapshot.size() > kMaxSnapshotKeys) return std::nullopt;
    // Six bytes are held for the header, which is filled in last because the size and value count
    // are not known until then. One key ".iso" with an unnamed value of 4 data bytes gives 6 + 5 +
    // 11 + 4 = 26, so the header holds 26, 1, 1.
    std::vector<uint8_t> record(6);
    uint32_t valueCount = 0;
    for (const SnapshotKey& key : snapshot) PutText(record, key.path);
    for (size_t k = 0; k < snapshot.size(); ++k) {
      for (const RegNamedValue& value : snapshot[k].values) {
        PutText(record, value.name);
        // Values follow all the paths, so each names its key by position in the snapshot.
        PutU16(record, static_cast<uint16_t>(k));
        PutU32(record, value.value.type);
        PutU32(record, static_cast<uint32_t>(value.value.data.size()));
        record.insert(record.end(), value.value.data.begin(), value.value.data.end());
        ++valueCount;
      }
    }
    // Both numbers must fit 16-bit header fields; the casts below would otherwise cut them
    // silently.
    if (record.size() > 0xFFFF || valueCount > 0xFFFF) return std::nullopt;
    const uint16_t header[3] = {static_cast<uint16_t>(record.size()), static_cast<uint16_t>(snapshot.size()),
                                static_cast<uint16_t>(valueCount)};
    for (int i = 0; i < 3; ++i) {
      record[2 * i] = static_cast<uint8_t>(header[i]);
      record[2 * i + 1] = static_cast<uint8_t>(header[i] >> 8);
    }
    out.insert(out.end(), record.begin(), record.end());
  }
  return out;
}

// Stops at the first record that does not parse and returns those before it, since without a sound
// size there is no way to find the next one.
std::vector<KeySnapshot> ParseSnapshots(std::span<const uint8_t> data) {
  std::vector<KeySnapshot> snapshots;
  size_t at = 0;
  while (data.size() - at >= 2) {
    const size_t size = data[at] | data[at + 1] << 8;
    // The size includes the six header bytes, so a smaller one is refused. Holding it to the bytes
    // left keeps `at` from passing the end.
    if (size == 0 || size < 6 || size > data.size() - at) break;
    std::optional<KeySnapshot> snapshot = ParseRecord(data.subspan(at, size));
    if (!snapshot) break;
    snapshots.push_back(std::move(*snapshot));
    at += size;
  }
  return snapshots;
}

std::unique_ptr<AssociationBackend> MakeSettingsStoreAssociations(std::u16string installDir) {
  return std::make_unique<SettingsStoreAssociations>(std::move(installDir));
}
