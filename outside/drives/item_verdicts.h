// The library's verdicts on the items of a drive's archive, whichever decoder reached them: an
// item found damaged stays damaged for every reader, and one found intact may hand out its last
// byte.
#pragma once

#include <mutex>
#include <unordered_set>

namespace drives {

class ItemVerdicts {
 public:
  void Record(int item, bool intact) {
    std::lock_guard guard(lock_);
    (intact ? intact_ : failed_).insert(item);
  }
  bool Failed(int item) const {
    std::lock_guard guard(lock_);
    return failed_.count(item) != 0;
  }
  bool Intact(int item) const {
    std::lock_guard guard(lock_);
    return intact_.count(item) != 0 && failed_.count(item) == 0;
  }

 private:
  mutable std::mutex lock_;
  std::unordered_set<int> failed_;
  std::unordered_set<int> intact_;
};

}  // namespace drives
