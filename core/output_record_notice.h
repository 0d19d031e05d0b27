// The user is told when this run keeps no record of its unfinished outputs (the settings folder,
// or the folder of records in it, cannot be made): a run killed outright would then leave what
// it was writing behind under hidden names, and nothing sweeps them later. And a volume set that
// waits for its next medium replaces no file of the user's without such a record.
#pragma once

#include <string>

// Has the user told, once per run, when the record of unfinished outputs cannot be kept (a
// warning box, printed on the console). Called at start-up, before anything is written.
void InstallOutputRecordNotice();

// Why a file was not set aside for a volume named early: the record that would put it back
// cannot be kept. Empty when that was not the reason.
std::u16string UnrecordedReplaceText(int error);
