// Runs a program with given bytes on its standard input (then the end of input), capturing its
// standard output and error exactly, with extra environment entries. The console tests feed
// every answer this way: nothing is read from the terminal the tests run in.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

struct RunOutcome {
  int exitCode = -1;  // 128 + signal when it was killed
  std::string out;
  std::string err;
  // The largest resident set of the program or of a descendant it waited for (RunWithInput).
  long maxRssKb = 0;
};

RunOutcome RunWithInput(const std::vector<std::string>& argv, const std::string& input,
                        const std::vector<std::string>& environment);

// Runs every command with its input at the end at once, at most `parallel` of them at a time,
// each with its own output and error captured; the outcomes in the order of the commands.
std::vector<RunOutcome> RunAllWithoutInput(const std::vector<std::vector<std::string>>& commands,
                                           const std::vector<std::string>& environment, int parallel);

// Starts a program with its output discarded and `stdinFd` as its standard input (-1: at the
// end at once); the caller waits for it.
pid_t StartDetached(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
                    int stdinFd = -1);
