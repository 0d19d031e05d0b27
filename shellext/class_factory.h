// The class factory of the extension's one class.
#pragma once

#include <atomic>

#include "shellext/com_interfaces.h"

namespace shellext {

// Lives on the heap only: the private destructor leaves Release as the way to end it.
class CShellExtClassFactory final : public IClassFactory {
 public:
  CShellExtClassFactory();
  // A copy would skip the count taken in the constructor, yet its destructor would still subtract
  // one.
  CShellExtClassFactory(const CShellExtClassFactory&) = delete;
  CShellExtClassFactory& operator=(const CShellExtClassFactory&) = delete;

  HRESULT QueryInterface(const GUID& iid, void** out) override;
  ULONG AddRef() override;
  ULONG Release() override;
  HRESULT CreateInstance(IUnknown* outer, const GUID& iid, void** out) override;
  HRESULT LockServer(BOOL lock) override;

 private:
  ~CShellExtClassFactory();
  // Atomic, so references may be taken and dropped from several threads.
  std::atomic<ULONG> refCount_{0};
};

}  // namespace shellext
