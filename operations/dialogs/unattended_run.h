// A windowed run that nobody watches: a script ran a task file on a Qt platform that shows
// nothing ("offscreen", "minimal"). A message box or dialog left on a screen nobody sees would
// hold such a run for ever, so the run shows none: every message goes to standard error, and a
// question takes the answer a user who closes it would give (Cancel, else No). A question
// asked this way is a failure of the run, as the console front end fails when a question meets
// the end of its input: the task list stops and the program ends with a non-zero code.
#pragma once

#include <string>
#include <string_view>

class QDialog;

// Decided once by the windowed start, from the platform Qt runs on.
void SetNobodyToAnswer(bool nobody);
[[nodiscard]] bool NobodyToAnswer();

// Writes a message of the run on standard error.
void PrintUnattendedMessage(std::u16string_view text);
// Writes a question on standard error, says that nobody can answer it, and remembers it.
void ReportUnansweredQuestion(std::u16string_view text);
// True once a question met nobody.
[[nodiscard]] bool QuestionWentUnanswered();

// What a dialog asks, as it would read on screen: its title, the texts of its labels and of its
// read-only boxes, in the order the dialog made them.
[[nodiscard]] std::u16string DescribeDialog(const QDialog& dialog);
