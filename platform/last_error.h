// The thread's last system error, in place of the Windows "last error": every platform call
// that fails leaves its errno value here, and callers read it after a failed return to show or
// log the cause. It is per thread, so a worker's failure never overwrites the UI thread's.
#pragma once

#include <string>

namespace platform {

void SetLastSystemError(int errnoValue);
int GetLastSystemError();

// Stores the current errno; for use right after a failed system call.
void SetLastSystemErrorFromErrno();

// The system's description of an errno value (strerror_r), as UTF-16.
std::u16string SystemErrorText(int errnoValue);

}  // namespace platform
