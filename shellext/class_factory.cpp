/*
 * Creates CShellExt objects for a COM caller and deletes itself when its last reference goes. A
 * living factory counts in g_shellObjectCount. It starts with no references, so its creator must
 * take one before anything calls Release.
 */
#include "shellext/class_factory.h"

#include <new>

#include "shellext/shell_ext.h"

namespace shellext {

CShellExtClassFactory::CShellExtClassFactory() { ++g_shellObjectCount; }

CShellExtClassFactory::~CShellExtClassFactory() { --g_shellObjectCount; }

HRESULT CShellExtClassFactory::QueryInterface(const GUID& iid, void** out) {
  if (out == nullptr) return E_INVALIDARG;
  *out = nullptr;
  if (!(iid == IID_IUnknown) && !(iid == IID_IClassFactory)) return E_NOINTERFACE;
  *out = static_cast<IClassFactory*>(this);
  AddRef();
  return S_OK;
}

ULONG CShellExtClassFactory::AddRef() { return ++refCount_; }

ULONG CShellExtClassFactory::Release() {
  // Kept in a local because refCount_ is gone after the delete.
  const ULONG left = --refCount_;
  if (left == 0) delete this;
  return left;
}

HRESULT CShellExtClassFactory::CreateInstance(IUnknown* outer, const GUID& iid, void** out) {
  if (out == nullptr) return E_INVALIDARG;
  *out = nullptr;
  if (outer != nullptr) return CLASS_E_NOAGGREGATION;
  auto* object = new (std::nothrow) CShellExt();
  if (object == nullptr) return E_OUTOFMEMORY;
  // Held across the query so that a refused interface ends the object.
  object->AddRef();
  // On success the query's own reference keeps the object alive past the Release below.
  const HRESULT hr = object->QueryInterface(iid, out);
  object->Release();
  return hr;
}

HRESULT CShellExtClassFactory::LockServer(BOOL) { return S_OK; }

}  // namespace shellext
