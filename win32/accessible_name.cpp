// An IAccessible that names a control and leaves everything else to the system's object.
//
// A window answers WM_GETOBJECT with LresultFromObject; the caller (in any process) gets the
// object through the system's marshalling. oleacc.dll is loaded when the first control is
// named, so a program that never names one does not need it.
#include "win32/accessible_name.h"

#include <atomic>

// After the core's headers (windows_api.h undoes `interface`; ole2.h defines it again).
#include <initguid.h>  // the GUIDs of oleacc.h are defined here
#include <ole2.h>
#include <oleacc.h>
#undef interface

namespace linkprobe::win32 {

namespace {

using LresultFromObjectFn = LRESULT(WINAPI*)(REFIID, WPARAM, LPUNKNOWN);
using CreateStdAccessibleObjectFn = HRESULT(WINAPI*)(HWND, LONG, REFIID, void**);

// Either pointer stays null when the library or that export is absent. Users test the one they
// need, so one export can work without the other.
struct Oleacc {
  LresultFromObjectFn lresult_from_object = nullptr;
  CreateStdAccessibleObjectFn create_std_accessible_object = nullptr;
};

// The static local is filled once, on the first call, and C++ makes that safe when several threads
// arrive together. A failed load is remembered too and not tried again. The module is not freed,
// because the pointers kept here lead into its code.
const Oleacc& Library() {
  static const Oleacc oleacc = [] {
    Oleacc o;
    if (const HMODULE module = ::LoadLibraryW(L"oleacc.dll")) {
      o.lresult_from_object = reinterpret_cast<LresultFromObjectFn>(
          reinterpret_cast<void*>(::GetProcAddress(module, "LresultFromObject")));
      o.create_std_accessible_object = reinterpret_cast<CreateStdAccessibleObjectFn>(
          reinterpret_cast<void*>(::GetProcAddress(module, "CreateStdAccessibleObject")));
    }
    return o;
  }();
  return oleacc;
}

// A subclass is identified by its procedure and this id together, so installing and removing it
// must use the same pair.
constexpr UINT_PTR kSubclassId = 0x4c50;  // "LP"

// Live regions, as the Windows 8 SDK defines them (MinGW's headers lack both).
constexpr DWORD kEventObjectLiveRegionChanged = 0x8019;
constexpr GUID kLiveSettingProperty = {
    0xc12bcd8e, 0x2a8e, 0x4950, {0x8a, 0xe7, 0x36, 0x25, 0x11, 0x1d, 0x58, 0xeb}};
constexpr LONG kLivePolite = 1;
// The window property that holds the name of a window named here.
constexpr wchar_t kNameProperty[] = L"linkprobe.accessible-name";

// CHILDID_SELF is 0, so the type has to be checked as well: an empty VARIANT can also hold a zero
// and would otherwise pass for the control itself.
bool IsSelf(const VARIANT& child) {
  return child.vt == VT_I4 && child.lVal == CHILDID_SELF;
}

// The reported length leaves out the terminator, hence the extra character: for "abc" the length
// is 3, the buffer holds 4 and the copy returns 3. The final size comes from the copy, since the
// first call may report more than there is.
std::wstring WindowText(HWND window) {
  const int length = ::GetWindowTextLengthW(window);
  std::wstring text(static_cast<std::size_t>(length > 0 ? length : 0) + 1, L'\0');
  const int got = ::GetWindowTextW(window, text.data(), length + 1);
  text.resize(static_cast<std::size_t>(got > 0 ? got : 0));
  return text;
}

// The role of a standard control, for the case where the system has no object for it.
LONG RoleOf(HWND window) {
  // Zero-filled, so a failed class lookup leaves an empty name that matches nothing below and ends
  // as ROLE_SYSTEM_TEXT.
  wchar_t name[64] = {};
  ::GetClassNameW(window, name, 64);
  const LONG style = ::GetWindowLongW(window, GWL_STYLE);
  if (::lstrcmpiW(name, L"Button") == 0) {
    // Button types are numbers within the mask, not separate flags. BS_GROUPBOX is 7 and
    // BS_AUTOCHECKBOX is 3, so a plain bit test would take a check box for a group box.
    return (style & BS_TYPEMASK) == BS_GROUPBOX ? ROLE_SYSTEM_GROUPING : ROLE_SYSTEM_PUSHBUTTON;
  }
  if (::lstrcmpiW(name, L"Static") == 0) return ROLE_SYSTEM_STATICTEXT;
  if (::lstrcmpiW(name, L"SysListView32") == 0) return ROLE_SYSTEM_LIST;
  if (::lstrcmpiW(name, L"ComboBox") == 0) return ROLE_SYSTEM_COMBOBOX;
  return ROLE_SYSTEM_TEXT;  // edits and the address fields
}

// Wraps the system's accessible object for one window. The name of the control itself is answered
// here and other questions go to inner_. When inner_ is null, each method falls back to what the
// window handle can tell, or to a plain "nothing" or "not supported" result. Lifetime follows the
// COM reference count.
class NamedAccessible final : public IAccessible {
 public:
  NamedAccessible(HWND window, std::wstring name) : window_(window), name_(std::move(name)) {
    // Failure is not reported to the creator: inner_ stays null and the object works in its
    // fallback mode. OBJID_CLIENT is the same part of the window that NamedProc answers for.
    if (const auto create = Library().create_std_accessible_object) {
      if (FAILED(
              create(window, OBJID_CLIENT, IID_IAccessible, reinterpret_cast<void**>(&inner_)))) {
        inner_ = nullptr;
      }
    }
  }

  // IUnknown
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    // These three must return this object and not the inner one, or a client would reach the
    // system's get_accName and miss the given name.
    if (iid == IID_IUnknown || iid == IID_IDispatch || iid == IID_IAccessible) {
      *out = static_cast<IAccessible*>(this);
      // The pointer handed out carries a reference that the caller has to release.
      AddRef();
      return S_OK;
    }
    // What else the system's object offers (child enumeration, ...), it offers itself.
    if (inner_ != nullptr) return inner_->QueryInterface(iid, out);
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    // The count is copied first because no member may be read after `delete this`.
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }

  // IDispatch: late binding is the system object's, if any.
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
    if (inner_ != nullptr) return inner_->GetTypeInfoCount(count);
    if (count == nullptr) return E_POINTER;
    *count = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) override {
    return inner_ != nullptr ? inner_->GetTypeInfo(index, lcid, info) : E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID lcid,
                                          DISPID* ids) override {
    return inner_ != nullptr ? inner_->GetIDsOfNames(iid, names, count, lcid, ids) : E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID iid, LCID lcid, WORD flags, DISPPARAMS* params,
                                   VARIANT* result, EXCEPINFO* exception,
                                   UINT* bad_argument) override {
    return inner_ != nullptr
               ? inner_->Invoke(id, iid, lcid, flags, params, result, exception, bad_argument)
               : E_NOTIMPL;
  }

  // IAccessible: the name of the control itself is ours.
  HRESULT STDMETHODCALLTYPE get_accName(VARIANT child, BSTR* name) override {
    if (name == nullptr) return E_POINTER;
    // Only CHILDID_SELF gets the given name. Children, such as the rows of a list, keep the names
    // the system's object gives them.
    if (!IsSelf(child)) return inner_ != nullptr ? inner_->get_accName(child, name) : E_INVALIDARG;
    *name = ::SysAllocStringLen(name_.data(), static_cast<UINT>(name_.size()));
    // Each call allocates a new string, which the caller frees. An empty name still yields a
    // non-null BSTR and S_OK, so null here means only that memory ran out.
    return *name != nullptr ? S_OK : E_OUTOFMEMORY;
  }
  HRESULT STDMETHODCALLTYPE get_accParent(IDispatch** parent) override {
    if (inner_ != nullptr) return inner_->get_accParent(parent);
    if (parent == nullptr) return E_POINTER;
    *parent = nullptr;
    // S_FALSE counts as success for SUCCEEDED, so a caller has to look at the null pointer to
    // learn that there is no parent.
    return S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE get_accChildCount(LONG* count) override {
    if (inner_ != nullptr) return inner_->get_accChildCount(count);
    if (count == nullptr) return E_POINTER;
    *count = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_accChild(VARIANT child, IDispatch** out) override {
    if (inner_ != nullptr) return inner_->get_accChild(child, out);
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    // Agrees with the fallback child count of 0: no child id can be valid.
    return E_INVALIDARG;
  }
  HRESULT STDMETHODCALLTYPE get_accValue(VARIANT child, BSTR* value) override {
    if (inner_ != nullptr) return inner_->get_accValue(child, value);
    if (value == nullptr) return E_POINTER;
    *value = nullptr;
    if (!IsSelf(child)) return E_INVALIDARG;
    const LONG role = RoleOf(window_);
    // Buttons, labels, group boxes and lists have no value in the fallback; their text is not
    // offered as one.
    if (role != ROLE_SYSTEM_TEXT && role != ROLE_SYSTEM_COMBOBOX) return S_FALSE;
    // The text of a password edit is not handed out as a value.
    if ((::GetWindowLongW(window_, GWL_STYLE) & ES_PASSWORD) != 0) return S_FALSE;
    const std::wstring text = WindowText(window_);
    *value = ::SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    return *value != nullptr ? S_OK : E_OUTOFMEMORY;
  }
  HRESULT STDMETHODCALLTYPE get_accDescription(VARIANT child, BSTR* text) override {
    if (inner_ != nullptr) return inner_->get_accDescription(child, text);
    return Empty(text);
  }
  HRESULT STDMETHODCALLTYPE get_accRole(VARIANT child, VARIANT* role) override {
    if (inner_ != nullptr) return inner_->get_accRole(child, role);
    if (role == nullptr) return E_POINTER;
    if (!IsSelf(child)) return E_INVALIDARG;
    ::VariantInit(role);
    role->vt = VT_I4;
    role->lVal = RoleOf(window_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_accState(VARIANT child, VARIANT* state) override {
    if (inner_ != nullptr) return inner_->get_accState(child, state);
    if (state == nullptr) return E_POINTER;
    if (!IsSelf(child)) return E_INVALIDARG;
    // The fallback starts from focusable for every control and adds the flags that hold at the
    // moment of the call; nothing is cached.
    LONG flags = STATE_SYSTEM_FOCUSABLE;
    if (!::IsWindowVisible(window_)) flags |= STATE_SYSTEM_INVISIBLE;
    if (!::IsWindowEnabled(window_)) flags |= STATE_SYSTEM_UNAVAILABLE;
    // GetFocus sees only windows attached to the calling thread's message queue, so the flag can
    // be set only when the call runs there.
    if (::GetFocus() == window_) flags |= STATE_SYSTEM_FOCUSED;
    ::VariantInit(state);
    state->vt = VT_I4;
    state->lVal = flags;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_accHelp(VARIANT child, BSTR* help) override {
    if (inner_ != nullptr) return inner_->get_accHelp(child, help);
    return Empty(help);
  }
  HRESULT STDMETHODCALLTYPE get_accHelpTopic(BSTR* file, VARIANT child, LONG* topic) override {
    if (inner_ != nullptr) return inner_->get_accHelpTopic(file, child, topic);
    return Empty(file);
  }
  HRESULT STDMETHODCALLTYPE get_accKeyboardShortcut(VARIANT child, BSTR* keys) override {
    if (inner_ != nullptr) return inner_->get_accKeyboardShortcut(child, keys);
    return Empty(keys);
  }
  HRESULT STDMETHODCALLTYPE get_accFocus(VARIANT* child) override {
    if (inner_ != nullptr) return inner_->get_accFocus(child);
    return NoChild(child);
  }
  HRESULT STDMETHODCALLTYPE get_accSelection(VARIANT* children) override {
    if (inner_ != nullptr) return inner_->get_accSelection(children);
    return NoChild(children);
  }
  HRESULT STDMETHODCALLTYPE get_accDefaultAction(VARIANT child, BSTR* action) override {
    if (inner_ != nullptr) return inner_->get_accDefaultAction(child, action);
    return Empty(action);
  }
  HRESULT STDMETHODCALLTYPE accSelect(LONG flags, VARIANT child) override {
    return inner_ != nullptr ? inner_->accSelect(flags, child) : DISP_E_MEMBERNOTFOUND;
  }
  HRESULT STDMETHODCALLTYPE accLocation(LONG* left, LONG* top, LONG* width, LONG* height,
                                        VARIANT child) override {
    if (inner_ != nullptr) return inner_->accLocation(left, top, width, height, child);
    if (left == nullptr || top == nullptr || width == nullptr || height == nullptr) {
      return E_POINTER;
    }
    RECT rect{};
    // The result is in screen coordinates, and the right and bottom edges lie just outside the
    // window: left 100 and right 180 give a width of 80.
    if (!IsSelf(child) || !::GetWindowRect(window_, &rect)) return E_INVALIDARG;
    *left = rect.left;
    *top = rect.top;
    *width = rect.right - rect.left;
    *height = rect.bottom - rect.top;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE accNavigate(LONG direction, VARIANT start, VARIANT* end) override {
    if (inner_ != nullptr) return inner_->accNavigate(direction, start, end);
    return NoChild(end);
  }
  HRESULT STDMETHODCALLTYPE accHitTest(LONG x, LONG y, VARIANT* child) override {
    // The fallback knows no children, so it answers with the control itself whatever the point.
    if (inner_ != nullptr) return inner_->accHitTest(x, y, child);
    if (child == nullptr) return E_POINTER;
    ::VariantInit(child);
    child->vt = VT_I4;
    child->lVal = CHILDID_SELF;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE accDoDefaultAction(VARIANT child) override {
    return inner_ != nullptr ? inner_->accDoDefaultAction(child) : DISP_E_MEMBERNOTFOUND;
  }
  // Refused even when inner_ exists. The name changes only through SetAccessibleName.
  HRESULT STDMETHODCALLTYPE put_accName(VARIANT, BSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_accValue(VARIANT child, BSTR value) override {
    return inner_ != nullptr ? inner_->put_accValue(child, value) : E_NOTIMPL;
  }

 private:
  // Private, so that only Release can destroy the object. It gives back the reference obtained
  // when inner_ was created.
  ~NamedAccessible() {
    if (inner_ != nullptr) inner_->Release();
  }
  // Shared fallback for optional texts: null and S_FALSE, meaning that there is none.
  static HRESULT Empty(BSTR* text) {
    if (text == nullptr) return E_POINTER;
    *text = nullptr;
    return S_FALSE;
  }
  static HRESULT NoChild(VARIANT* child) {
    if (child == nullptr) return E_POINTER;
    ::VariantInit(child);
    return S_FALSE;
  }

  // Starts at one for the creator, so a new object must not be given an extra AddRef before its
  // first Release.
  std::atomic<ULONG> references_{1};
  HWND window_;
  // A copy, because a client may hold this object after WM_NCDESTROY has deleted the window's own
  // string.
  std::wstring name_;
  IAccessible* inner_ = nullptr;
};

// Subclass procedure of every named window. `data` is the heap string that SetAccessibleName
// attached, and it belongs to the window until WM_NCDESTROY.
LRESULT CALLBACK NamedProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam, UINT_PTR /*id*/,
                           DWORD_PTR data) {
  auto* name = reinterpret_cast<std::wstring*>(data);
  // OBJID_CLIENT is -4. In a 64-bit process the parameter may arrive as 0x00000000FFFFFFFC, which
  // equals -4 only after it is cut to 32 bits.
  if (message == WM_GETOBJECT && static_cast<LONG>(lparam) == OBJID_CLIENT) {
    if (const auto lresult_from_object = Library().lresult_from_object) {
      // Each request gets a new object with the name of that moment, so a later rename shows in
      // the next request and not in objects already handed out.
      auto* accessible = new NamedAccessible(window, *name);
      const LRESULT result = lresult_from_object(IID_IAccessible, wparam, accessible);
      accessible->Release();  // the result holds its own reference
      return result;
    }
  }
  // The last message a window receives, and so the place to end ownership. The subclass and the
  // property go before the string they point to, and the message still travels on to the default
  // handling below.
  if (message == WM_NCDESTROY) {
    ::RemoveWindowSubclass(window, &NamedProc, kSubclassId);
    ::RemovePropW(window, kNameProperty);
    delete name;
  }
  return ::DefSubclassProc(window, message, wparam, lparam);
}

}  // namespace

// Names a window or renames it. The property leads back to the string that the subclass uses, so a
// rename changes that string in place and no second subclass is added. Call it on the thread that
// owns the window, since a subclass cannot be installed from another one.
void SetAccessibleName(HWND window, const std::wstring& name) {
  // A window named before keeps its subclass and takes the new name.
  if (auto* existing = static_cast<std::wstring*>(::GetPropW(window, kNameProperty))) {
    *existing = name;
    return;
  }
  auto* kept = new std::wstring(name);
  if (!::SetWindowSubclass(window, &NamedProc, kSubclassId, reinterpret_cast<DWORD_PTR>(kept))) {
    // Without the subclass nobody would free the string later. The window then simply keeps the
    // name the system gives it.
    delete kept;
    return;
  }
  ::SetPropW(window, kNameProperty, kept);
}

// Annotates the window as a polite live region. COM must already be initialised on the calling
// thread; otherwise creation fails and the window stays unmarked, without an error to the caller.
void MarkLiveRegion(HWND window) {
  IAccPropServices* services = nullptr;
  if (FAILED(::CoCreateInstance(CLSID_AccPropServices, nullptr, CLSCTX_INPROC_SERVER,
                                IID_IAccPropServices, reinterpret_cast<void**>(&services)))) {
    return;
  }
  VARIANT polite{};
  polite.vt = VT_I4;
  polite.lVal = kLivePolite;
  // Without the annotation the window still announces; a reader may then skip it.
  services->SetHwndProp(window, static_cast<DWORD>(OBJID_CLIENT), CHILDID_SELF,
                        kLiveSettingProperty, polite);
  services->Release();
}

// The event carries no text, only the window and the same object and child ids that MarkLiveRegion
// annotated. A listener reads the content afterwards, so change the text or name before calling
// this.
void AnnounceLiveRegion(HWND window) {
  ::NotifyWinEvent(kEventObjectLiveRegionChanged, window, OBJID_CLIENT, CHILDID_SELF);
}

}  // namespace linkprobe::win32
