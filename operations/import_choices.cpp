#include "operations/import_choices.h"

#include <string>

#include "core/disc_layout.h"
#include "core/formatting.h"
#include "core/image_document.h"
#include "core/language.h"
#include "core/prompts.h"
#include "core/services.h"
#include "operations/command_line.h"
#include "operations/console_output.h"
#include "platform/utf.h"

namespace {

std::u16string Number(int64_t value) { return platform::Utf8ToUtf16(std::to_string(value)); }

bool IsReadablePartitionClass(int partitionClass) {
  switch (partitionClass) {
    case PARTITION_CLASS_FAT12:
    case PARTITION_CLASS_FAT16:
    case PARTITION_CLASS_FAT32:
    case PARTITION_CLASS_NTFS:
    case PARTITION_CLASS_LINUX:
      return true;
    default:
      return false;
  }
}

std::u16string Title(ImportChoiceMode mode) {
  switch (mode) {
    case ImportChoiceMode::kPartition:
      return GetLangString(1650, u"Import Partition");
    case ImportChoiceMode::kWim:
      return GetLangString(1640, u"Import Image");
    default:
      return GetLangString(0, u"Import Session");
  }
}

// "1-3", the answers the numbered question takes.
std::u16string RangeText(size_t count) { return u"1-" + Number(static_cast<int64_t>(count)); }

// A row number typed by the user, 0-based; -1 for anything else.
int ParseRowNumber(std::u16string_view line, size_t count) {
  size_t begin = 0, end = line.size();
  while (begin < end && line[begin] == u' ') ++begin;
  while (end > begin && line[end - 1] == u' ') --end;
  if (begin == end || end - begin > 4) return -1;
  int value = 0;
  for (size_t i = begin; i < end; ++i) {
    if (line[i] < u'0' || line[i] > u'9') return -1;
    value = value * 10 + (line[i] - u'0');
  }
  return value >= 1 && static_cast<size_t>(value) <= count ? value - 1 : -1;
}

}  // namespace

ImportChoice BuildSessionChoice(const DiscLayout* layout) {
  ImportChoice choice;
  choice.mode = ImportChoiceMode::kSession;
  const int count = EffectiveSessionCount(layout);
  for (int session = 0; session < count; ++session) {
    ImportChoiceRow row;
    row.name = GetLangString(1720, u"Session") + u" " + Number(session + 1);
    const int64_t bytes = SessionSizeBytes(layout, session);
    row.size = FormatSize(static_cast<uint64_t>(bytes < 0 ? 0 : bytes));
    choice.rows.push_back(std::move(row));
  }
  choice.preselected = count > 0 ? count - 1 : 0;
  return choice;
}

ImportChoice BuildPartitionChoice(const std::vector<DiskPartition>& partitions, std::vector<int>* listIndexes) {
  ImportChoice choice;
  choice.mode = ImportChoiceMode::kPartition;
  listIndexes->clear();
  for (size_t i = 0; i < partitions.size(); ++i) {
    const DiskPartition& p = partitions[i];
    if (p.partitionClass == PARTITION_CLASS_EMPTY || p.partitionClass == PARTITION_CLASS_EXTENDED ||
        p.sectorCount == 0) {
      continue;
    }
    ImportChoiceRow row;
    row.name = Number(static_cast<int64_t>(choice.rows.size() + 1));
    row.type = GetPartitionClassName(p.partitionClass);
    row.size = Number(static_cast<int64_t>(p.sectorCount / 2048)) + u" MB";
    row.usable = IsReadablePartitionClass(p.partitionClass);
    choice.rows.push_back(std::move(row));
    listIndexes->push_back(static_cast<int>(i));
  }
  choice.preselected = DefaultImportRow(choice);
  if (choice.preselected < 0) choice.preselected = 0;
  return choice;
}

ImportChoice BuildWimChoice(int imageCount, const std::vector<std::u16string>& names) {
  ImportChoice choice;
  choice.mode = ImportChoiceMode::kWim;
  for (int i = 0; i < imageCount; ++i) {
    const size_t at = static_cast<size_t>(i);
    choice.rows.push_back(ImportChoiceRow{Number(i + 1), at < names.size() ? names[at] : std::u16string(), {}, true});
  }
  return choice;
}

int AskImportChoice(const ImportChoice& choice) {
  if (choice.rows.empty()) return -1;
  // The drive service opens again what its requester opened: the row chosen there answers.
  if (g_commandState != nullptr && g_commandState->importRow > 0) {
    const size_t row = static_cast<size_t>(g_commandState->importRow - 1);
    return row < choice.rows.size() ? static_cast<int>(row) : -1;
  }
  if (g_consoleMode.load()) return AnswerImportChoiceOnConsole(choice);
  PromptArgs args;
  args.context = reinterpret_cast<intptr_t>(&choice);
  args.text = u"1";
  RequestUserPrompt(PROMPT_CHOOSE_PARTITION, args, nullptr, nullptr);
  const int row = g_selectedSession;
  g_selectedSession = -1;
  return row >= 0 && static_cast<size_t>(row) < choice.rows.size() ? row : -1;
}

int AnswerImportChoiceOnConsole(const ImportChoice& choice) {
  if (choice.rows.empty()) return -1;
  // A script answers from a pipe as a user at a terminal would.
  if (!g_consoleMode.load()) return DefaultImportRow(choice);
  ConsolePrintString(Title(choice.mode) + u"\r\n");
  for (size_t i = 0; i < choice.rows.size(); ++i) {
    const ImportChoiceRow& row = choice.rows[i];
    // Partition and image rows are named by their number already.
    std::u16string line = u"  " + Number(static_cast<int64_t>(i + 1));
    if (choice.mode == ImportChoiceMode::kSession) line += u"  " + row.name;
    if (!row.type.empty()) line += u"  " + row.type;
    if (!row.size.empty()) line += u"  " + row.size;
    ConsolePrintString(line + u"\r\n");
  }
  const std::u16string question = GetLangString(0, u"Which one do you want to open?") + u" (" +
                                  RangeText(choice.rows.size()) + u", " + Number(DefaultImportRow(choice) + 1) + u"): ";
  for (;;) {
    ConsolePrintString(question);
    std::u16string line;
    if (!ConsoleReadLine(&line)) {
      // Nothing more will be typed: the preselected row is taken, as an empty answer takes it.
      // Unlike a question whose default would write or skip data, this choice only picks what
      // to open, so the run goes on rather than failing for want of an answer.
      ForgetConsoleInputEnded();
      ConsolePrintf("\r\n");
      return DefaultImportRow(choice);
    }
    // An empty answer takes what the dialog would preselect.
    if (line.empty() || line == u"\r") return DefaultImportRow(choice);
    const int row = ParseRowNumber(line, choice.rows.size());
    if (row >= 0) return row;
  }
}
