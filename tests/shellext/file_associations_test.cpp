// File associations in both forms: the classes hive with its snapshots of what other programs
// had, and the desktop's form checked with the desktop's own tools (xdg-mime, mimetype,
// desktop-file-validate) in private XDG folders.
#include "operations/file_associations.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/settings.h"
#include "platform/settings_store.h"
#include "platform/utf.h"
#include "support/fixture_tree.h"
#include "support/scoped_env.h"
#include "support/tools.h"

namespace {

namespace fs = std::filesystem;
using platform::Hive;
using testsupport::RunTool;

std::u16string ClassesDefault(std::u16string_view key) {
  const std::optional<platform::RegValue> value = platform::ReadHiveValue(Hive::kClassesRoot, key, u"");
  return value ? platform::StringFromValue(*value) : u"(none)";
}

class FileAssociationsTest : public ::testing::Test {
 protected:
  void SetUp() {
    fs::create_directories(folders_.configHome);
    fs::create_directories(folders_.dataHome);
  }

  // xdg-mime as a desktop-less session runs it, on the private folders.
  testsupport::ToolResult XdgMime(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {"env", "-u", "XDG_CURRENT_DESKTOP", "-u", "DESKTOP_SESSION", "-u", "KDE_FULL_SESSION",
                                         "-u", "GNOME_DESKTOP_SESSION_ID", "XDG_CONFIG_HOME=" + folders_.configHome,
                                         "XDG_DATA_HOME=" + folders_.dataHome, "xdg-mime"});
    return RunTool(arguments);
  }

  std::string DefaultFor(const std::string& type) {
    const testsupport::ToolResult result = XdgMime({"query", "default", type});
    std::string answer = result.output;
    while (!answer.empty() && answer.back() == '\n') answer.pop_back();
    return answer;
  }

  testsupport::TempDir root_;
  testsupport::PrivateConfigDir config_;
  XdgFolders folders_{(root_.path() / "config").string(), (root_.path() / "data").string()};
  testsupport::ScopedEnv dataEnv_{"XDG_DATA_HOME", folders_.dataHome};
};

TEST_F(FileAssociationsTest, DesktopDefaultsAreTakenAndGivenBack) {
  // Another program the user chose for disc images before (xdg-mime answers only with entries that exist).
  fs::create_directories(folders_.dataHome + "/applications");
  testsupport::WriteFileBytes(folders_.dataHome + "/applications/other-burner.desktop",
                              "[Desktop Entry]\nType=Application\nName=Other\nExec=true %f\nMimeType=application/x-cd-image;\n");
  ASSERT_EQ(XdgMime({"default", "other-burner.desktop", "application/x-cd-image"}).exitCode, 0);
  ASSERT_EQ(DefaultFor("application/x-cd-image"), "other-burner.desktop");
  const std::unique_ptr<AssociationBackend> desktop = MakeXdgAssociations(platform::Utf8ToUtf16(VB_BIN_DIR), folders_);

  ASSERT_TRUE(desktop->SetFileAssociation(u".iso", true)) << platform::Utf16ToUtf8(LastAssociationError());
  ASSERT_TRUE(desktop->SetFileAssociation(u".daa", true)) << platform::Utf16ToUtf8(LastAssociationError());
  EXPECT_TRUE(desktop->IsFileTypeRegistered(u".ISO"));
  EXPECT_FALSE(desktop->IsFileTypeRegistered(u".zip"));
  EXPECT_EQ(DefaultFor("application/x-cd-image"), "velmorabinder.desktop") << testsupport::ReadFileBytes(folders_.configHome + "/mimeapps.list");
  EXPECT_EQ(DefaultFor("application/x-velmorabinder-daa"), "velmorabinder.desktop");

  const std::string entry = folders_.dataHome + "/applications/velmorabinder.desktop";
  const testsupport::ToolResult valid = RunTool({"desktop-file-validate", entry});
  EXPECT_EQ(valid.exitCode, 0) << valid.output << valid.errors;
  EXPECT_EQ(valid.output, "");

  // A DAA image as the program writes it is known to the desktop by the program's type.
  const fs::path source = root_.path() / "file.txt";
  testsupport::WriteFileBytes(source, "contents");
  const fs::path image = root_.path() / "made by us.daa";
  const testsupport::ToolResult made =
      RunTool({std::string(VB_BIN_DIR) + "/ztcmd", "create", "-o", image.string(), "-add", source.string(), "/"});
  ASSERT_EQ(made.exitCode, 0) << made.output << made.errors;
  const testsupport::ToolResult type = XdgMime({"query", "filetype", image.string()});
  EXPECT_EQ(type.output, "application/x-velmorabinder-daa\n") << type.errors;

  ASSERT_TRUE(desktop->SetFileAssociation(u".iso", false));
  ASSERT_TRUE(desktop->SetFileAssociation(u".daa", false));
  EXPECT_EQ(DefaultFor("application/x-cd-image"), "other-burner.desktop");
  EXPECT_EQ(DefaultFor("application/x-velmorabinder-daa"), "");
  EXPECT_FALSE(desktop->IsFileTypeRegistered(u".iso"));
}

TEST_F(FileAssociationsTest, ClassesHiveKeepsWhatOtherProgramsHad) {
  // Another program's type for .zip, with a subkey and a value that is not ASCII.
  ASSERT_TRUE(platform::WriteHiveValue(Hive::kClassesRoot, u".zip", u"", platform::MakeStringValue(u"Other.Zip")));
  ASSERT_TRUE(platform::WriteHiveValue(Hive::kClassesRoot, u".zip\\OpenWithProgids", u"Другой.архив", platform::MakeStringValue(u"ü€")));
  ASSERT_TRUE(platform::WriteHiveValue(Hive::kClassesRoot, u".zip", u"Content Type", platform::MakeStringValue(u"application/zip")));
  const std::unique_ptr<AssociationBackend> store = MakeSettingsStoreAssociations(u"/opt/vb");

  ASSERT_TRUE(store->SetFileAssociation(u".zip", true));
  ASSERT_TRUE(store->SetFileAssociation(u".iso", true));  // had no key at all
  EXPECT_TRUE(store->IsFileTypeRegistered(u".zip"));
  EXPECT_EQ(ClassesDefault(u".zip"), u"Velmorabinder.ZIP");
  EXPECT_EQ(ClassesDefault(u"Velmorabinder.ZIP"), u"Velmorabinder ZIP File");
  EXPECT_EQ(ClassesDefault(u"Velmorabinder.ZIP\\shell\\open\\command"), u"/opt/vb/velmorabinder \"%1\"");
  EXPECT_EQ(ClassesDefault(u"Velmorabinder.ISO\\shellex\\DropHandler"), u"{1E60C805-721C-4E6E-8902-8D7CDFAA5872}");
  EXPECT_FALSE(platform::ReadHiveValue(Hive::kClassesRoot, u".zip\\OpenWithProgids", u"Другой.архив").has_value());

  // Taking it again keeps the first snapshot: the program's own values are never kept.
  ASSERT_TRUE(store->SetFileAssociation(u".zip", true));
  ASSERT_TRUE(store->SetFileAssociation(u".zip", false));
  ASSERT_TRUE(store->SetFileAssociation(u".iso", false));
  EXPECT_EQ(ClassesDefault(u".zip"), u"Other.Zip");
  const std::optional<platform::RegValue> restored = platform::ReadHiveValue(Hive::kClassesRoot, u".zip\\OpenWithProgids", u"Другой.архив");
  ASSERT_TRUE(restored.has_value());
  EXPECT_EQ(platform::StringFromValue(*restored), u"ü€");
  EXPECT_EQ(platform::StringFromValue(*platform::ReadHiveValue(Hive::kClassesRoot, u".zip", u"Content Type")), u"application/zip");
  EXPECT_EQ(ClassesDefault(u".iso"), u"");  // given back without a snapshot: an empty default
  EXPECT_FALSE(store->IsFileTypeRegistered(u".zip"));
}

TEST_F(FileAssociationsTest, SnapshotRecordsReadBackAndRefuseWhatTheyCannotHold) {
  KeySnapshot snapshot = {{u".nrg", {{u"", platform::MakeStringValue(u"Brenner.Bild")}, {u"Größe", platform::MakeDwordValue(7)}}},
                          {u".nrg\\ShellNew", {{u"Datei", platform::MakeBinaryValue(std::vector<uint8_t>{0, 1, 2})}}}};
  const std::vector<KeySnapshot> two = {snapshot, {{u".cue", {}}}};
  const std::optional<std::vector<uint8_t>> data = SerializeSnapshots(two);
  ASSERT_TRUE(data.has_value());
  const std::vector<KeySnapshot> back = ParseSnapshots(*data);
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back[0][0].path, u".nrg");
  EXPECT_EQ(back[0][0].values[1].name, u"Größe");
  EXPECT_EQ(back[0][0].values[1].value.data, platform::MakeDwordValue(7).data);
  EXPECT_EQ(back[0][1].values[0].value.data, (std::vector<uint8_t>{0, 1, 2}));
  EXPECT_EQ(back[1][0].path, u".cue");

  // A record cut short ends the reading; the records before it stay.
  std::vector<uint8_t> cut = *data;
  cut.pop_back();
  EXPECT_EQ(ParseSnapshots(cut).size(), 1u);
  // More keys than a snapshot holds, or a record past 64 KiB, is refused rather than cut.
  EXPECT_FALSE(SerializeSnapshots(std::vector<KeySnapshot>{KeySnapshot(kMaxSnapshotKeys + 1, SnapshotKey{u".x", {}})}).has_value());
  const KeySnapshot huge = {{u".x", {{u"big", platform::MakeBinaryValue(std::vector<uint8_t>(70000))}}}};
  EXPECT_FALSE(SerializeSnapshots(std::vector<KeySnapshot>{huge}).has_value());
}

}  // namespace
