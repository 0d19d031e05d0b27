// The service registry: calls reach what is registered, the defaults come back afterwards, and
// the console progress prints the exact bytes the front end shows.
#include <gtest/gtest.h>

#include "core/services.h"
#include "support/recording_services.h"

namespace {

TEST(Services, CallsReachTheRegisteredServicesWithTheirArguments) {
  auto* folder = reinterpret_cast<TreeFolder*>(0x10);
  auto* entry = reinterpret_cast<TreeEntry*>(0x20);
  std::vector<std::string> expected;
  {
    RecordingServices fake;
    fake.QueueAnswer(static_cast<int>(ViewPane::kFileList));
    UpdateViewsForEntry(nullptr, folder, entry, 1);
    SuspendBothViews();
    RedrawBothViews();
    DetachClipboardItem(entry, nullptr);
    ShowFolderInMainList(folder);
    SelectFolder(folder, u"NEW \u00C9");
    EXPECT_EQ(GetFocusedPane(), ViewPane::kFileList);
    AddProgressMessage(u"Done");
    ConfirmNameChange(u"long name.txt", u"LONGNAME.TXT", 0);
    ReportBurnMessage(1, "%s: %d%%", "/m\xC3\xBCsic.wav", 50);
    SetVirtualDriveSettingDword(u"Language", 1033);
    expected = {
        "UpdateViewsForEntry(null, ptr, ptr, 1)",
        "SuspendBothViews()",
        "RedrawBothViews()",
        "DetachClipboardItem(ptr, null, -1)",
        "ShowFolderInMainList(ptr)",
        "SelectFolder(ptr, \"NEW \xC3\x89\")",
        "GetFocusedPane()",
        "AddProgressMessage(\"Done\")",
        "ConfirmNameChange(\"long name.txt\", \"LONGNAME.TXT\", 0)",
        "ReportBurnMessageText(1, \"/m\xC3\xBCsic.wav: 50%\")",
        "SetVirtualDriveSettingDword(\"Language\", 1033)",
    };
    EXPECT_EQ(fake.Calls(), expected);
  }
  // Unregistered again: the defaults answer (no pane, dialogs cancelled, no disc).
  EXPECT_EQ(GetFocusedPane(), ViewPane::kNone);
  EXPECT_EQ(ChooseWimImage(nullptr, 3), -1);
  EXPECT_EQ(GetOperationServices().ShowPasswordDialog(u"a", u"", nullptr), 2);
  EXPECT_EQ(ReadDiscSectors(nullptr, nullptr, 0, platform::kNoFile, nullptr, 0, 1, 0, 0, u""), 0);
}

TEST(Services, ConsoleProgressBytes) {
  RecordingServices fake;
  ConsoleProgressBegin(u"Writing", 200);
  ConsoleProgressAdd(50);
  ConsoleProgressAdd(1);   // still 25%: nothing printed
  ConsoleProgressSet(199); // 99%
  ConsoleProgressSet(500); // beyond the total: kept at 100%
  ConsoleProgressEnd();
  ConsolePrintPercent(1, 3);
  ConsolePrintPercent(UINT64_MAX - 1, UINT64_MAX);  // no overflow of done * 100
  ConsoleProgressHeader(u"Next");
  ConsoleProgressBegin(u"Empty", 0);
  ConsoleProgressAdd(10);  // no total: nothing
  ConsoleProgressBegin(u"Zero", 100);
  ConsoleProgressAdd(0);   // 0% came with the text
  EXPECT_EQ(fake.ConsoleOutput(),
            "Writing ...     0%"
            "\b\b\b\b\b\b   25%"
            "\b\b\b\b\b\b   99%"
            "\b\b\b\b\b\b  100%"
            "\b\b\b\b\b\b  100%"
            "\b\b\b\b\b\b   33%"
            "\b\b\b\b\b\b   99%"
            "Next ...     0%"
            "Empty ...     0%"
            "Zero ...     0%");
}

// A message met while another thread's progress line is open (a writer's percentage beside the
// reader naming an item it leaves out) starts a line of its own, and the percentage comes back.
TEST(Services, AMessageLineDuringAProgressIsALineOfItsOwn) {
  RecordingServices fake;
  ConsoleProgressBegin(u"Writing", 100);
  ConsoleProgressSet(14);
  ConsolePrintLine(u"Skipping sub/f2.txt ...    CRC failed!");
  ConsoleProgressSet(15);
  ConsoleProgressEnd();
  ConsolePrintLine(u"Done");
  ConsolePrintLine(u"Again");
  EXPECT_EQ(fake.ConsoleOutput(),
            "Writing ...     0%"
            "\b\b\b\b\b\b   14%\r\n"
            "Skipping sub/f2.txt ...    CRC failed!\r\n"
            "\b\b\b\b\b\b   15%"
            "\b\b\b\b\b\b  100%\r\n"
            "Done\r\n"
            "Again\r\n");
}

TEST(Services, ConsolePrintingAndTicks) {
  RecordingServices fake;
  EXPECT_EQ(ConsolePrintf("%s=%d\r\n", "caf\xC3\xA9", 7), 0);
  EXPECT_EQ(ConsolePrintString(u"100% \u00FC %s"), 0);
  EXPECT_EQ(fake.ConsoleOutput(), "caf\xC3\xA9=7\r\n100% \xC3\xBC %s");
  // Ticks print at most one dot a second (an earlier test may have ticked just now).
  fake.Clear();
  ConsoleTick();
  ConsoleTick();
  EXPECT_LE(fake.ConsoleOutput().size(), 1u);
  EXPECT_EQ(fake.ConsoleOutput().find_first_not_of('.'), std::string::npos);
  fake.QueueConsoleLine("r\xC3\xA9ponse");
  std::u16string line;
  EXPECT_TRUE(ConsoleReadLine(&line));
  EXPECT_EQ(line, u"r\u00E9ponse");
  EXPECT_FALSE(ConsoleReadLine(&line));
}

}  // namespace
