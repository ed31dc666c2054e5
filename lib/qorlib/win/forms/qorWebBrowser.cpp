#include "qorWebBrowser.h"

#include <commctrl.h>
#include <exdispid.h>
#include <ocidl.h>

#include <new>

#include "qorHandle.h"
#include "qorProcUtils.h"
#include "qorWebLinks.h"

namespace {

constexpr UINT_PTR kSubclassId = 0x51574252;  // one subclass per parent

struct TBstrTraits {
  using type = BSTR;
  static type empty() noexcept { return nullptr; }
  static void close(type s) noexcept { SysFreeString(s); }
};
using TBstr = TQorUnique<TBstrTraits>;

RECT ClientRect(HWND wnd) {
  RECT rc{};
  GetClientRect(wnd, &rc);
  return rc;
}

// Event arguments may come by value or as a reference to a VARIANT.
const VARIANT& Deref(const VARIANT& v) {
  if (v.vt == (VT_BYREF | VT_VARIANT) && v.pvarVal) return *v.pvarVal;
  return v;
}

}  // namespace

// The site the control is embedded in: its client site, in-place site and
// frame, and the sink of its events. It lives as long as the control holds
// references to it; the owner detaches it before letting go.
class TQorBrowserSite final : public IOleClientSite,
                              public IOleInPlaceSite,
                              public IOleInPlaceFrame,
                              public IDispatch {
 public:
  TQorBrowserSite(TQorWebBrowser* owner, HWND parent) : owner_(owner), parent_(parent) {}
  void Detach() noexcept { owner_ = nullptr; }

  // IUnknown
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IOleClientSite)) {
      *out = static_cast<IOleClientSite*>(this);
    } else if (IsEqualIID(iid, IID_IOleWindow) || IsEqualIID(iid, IID_IOleInPlaceSite)) {
      *out = static_cast<IOleInPlaceSite*>(this);
    } else if (IsEqualIID(iid, IID_IOleInPlaceUIWindow) || IsEqualIID(iid, IID_IOleInPlaceFrame)) {
      *out = static_cast<IOleInPlaceFrame*>(this);
    } else if (IsEqualIID(iid, IID_IDispatch) || IsEqualIID(iid, DIID_DWebBrowserEvents2)) {
      *out = static_cast<IDispatch*>(this);
    } else {
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&refs_)); }
  ULONG STDMETHODCALLTYPE Release() override {
    const LONG left = InterlockedDecrement(&refs_);
    if (left == 0) delete this;
    return static_cast<ULONG>(left);
  }

  // IOleClientSite
  HRESULT STDMETHODCALLTYPE SaveObject() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetMoniker(DWORD, DWORD, IMoniker** out) override {
    if (out) *out = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetContainer(IOleContainer** out) override {
    if (out) *out = nullptr;
    return E_NOINTERFACE;
  }
  HRESULT STDMETHODCALLTYPE ShowObject() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnShowWindow(WINBOOL) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE RequestNewObjectLayout() override { return E_NOTIMPL; }

  // IOleWindow (of both the in-place site and the frame)
  HRESULT STDMETHODCALLTYPE GetWindow(HWND* out) override {
    if (!out) return E_POINTER;
    *out = parent_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE ContextSensitiveHelp(WINBOOL) override { return E_NOTIMPL; }

  // IOleInPlaceSite
  HRESULT STDMETHODCALLTYPE CanInPlaceActivate() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnInPlaceActivate() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnUIActivate() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE GetWindowContext(IOleInPlaceFrame** frame, IOleInPlaceUIWindow** doc, LPRECT pos,
                                             LPRECT clip, LPOLEINPLACEFRAMEINFO info) override {
    if (!frame || !doc || !pos || !clip || !info) return E_POINTER;
    *frame = static_cast<IOleInPlaceFrame*>(this);
    AddRef();
    *doc = nullptr;
    *pos = ClientRect(parent_);
    *clip = *pos;
    info->fMDIApp = FALSE;
    info->hwndFrame = GetAncestor(parent_, GA_ROOT);
    info->haccel = nullptr;
    info->cAccelEntries = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Scroll(SIZE) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE OnUIDeactivate(WINBOOL) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnInPlaceDeactivate() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE DiscardUndoState() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE DeactivateAndUndo() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnPosRectChange(LPCRECT) override { return S_OK; }

  // IOleInPlaceUIWindow: the control gets no tool space of ours.
  HRESULT STDMETHODCALLTYPE GetBorder(LPRECT) override { return INPLACE_E_NOTOOLSPACE; }
  HRESULT STDMETHODCALLTYPE RequestBorderSpace(LPCBORDERWIDTHS) override { return INPLACE_E_NOTOOLSPACE; }
  HRESULT STDMETHODCALLTYPE SetBorderSpace(LPCBORDERWIDTHS) override { return OLE_E_INVALIDRECT; }
  HRESULT STDMETHODCALLTYPE SetActiveObject(IOleInPlaceActiveObject*, LPCOLESTR) override { return S_OK; }

  // IOleInPlaceFrame: no menus to merge, no status line.
  HRESULT STDMETHODCALLTYPE InsertMenus(HMENU, LPOLEMENUGROUPWIDTHS) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetMenu(HMENU, HOLEMENU, HWND) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE RemoveMenus(HMENU) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetStatusText(LPCOLESTR) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE EnableModeless(WINBOOL) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE TranslateAccelerator(LPMSG, WORD) override { return S_FALSE; }

  // IDispatch: the event sink of DWebBrowserEvents2.
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
    if (count) *count = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo** out) override {
    if (out) *out = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*,
                                   UINT*) override {
    return owner_ ? owner_->OnEvent(id, params) : S_OK;
  }

 private:
  ~TQorBrowserSite() = default;

  LONG refs_ = 1;
  TQorWebBrowser* owner_;
  HWND parent_;
};

HRESULT QorHtmlEngineStatus() {
  // CLSID_HTMLDocument, which mingw-w64's uuid library does not define.
  static const CLSID kHtmlDocument = {0x25336920, 0x03F9, 0x11CF, {0x8F, 0xD0, 0x00, 0xAA, 0x00, 0x68, 0x6F, 0x13}};
  TQorComPtr<IUnknown> document;
  return CoCreateInstance(kHtmlDocument, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, document.put_void());
}

TQorWebBrowser::TQorWebBrowser() : openLink(ShellOpen) {}

TQorWebBrowser::~TQorWebBrowser() { Destroy(); }

HRESULT TQorWebBrowser::Create(HWND parent) {
  if (Created()) return HRESULT_FROM_WIN32(ERROR_ALREADY_INITIALIZED);
  if (!IsWindow(parent)) return E_INVALIDARG;

  TQorComPtr<IOleObject> ole;
  HRESULT hr = CoCreateInstance(CLSID_WebBrowser, nullptr, CLSCTX_INPROC_SERVER, IID_IOleObject, ole.put_void());
  if (FAILED(hr)) return hr;
  TQorComPtr<TQorBrowserSite> site(new (std::nothrow) TQorBrowserSite(this, parent));
  if (!site) return E_OUTOFMEMORY;

  // Whatever happens below, a failure leaves the control closed and
  // detached from the site, and every reference released.
  TQorComPtr<IConnectionPoint> events;
  DWORD cookie = 0;
  bool done = false;
  struct TUndo {
    bool& done;
    TQorComPtr<IOleObject>& ole;
    TQorComPtr<TQorBrowserSite>& site;
    TQorComPtr<IConnectionPoint>& events;
    DWORD& cookie;
    ~TUndo() {
      if (done) return;
      if (events && cookie) events->Unadvise(cookie);
      ole->Close(OLECLOSE_NOSAVE);
      ole->SetClientSite(nullptr);
      site->Detach();
    }
  } undo{done, ole, site, events, cookie};

  hr = ole->SetClientSite(static_cast<IOleClientSite*>(site.get()));
  if (FAILED(hr)) return hr;
  OleSetContainedObject(ole.get(), TRUE);
  RECT rc = ClientRect(parent);
  hr = ole->DoVerb(OLEIVERB_INPLACEACTIVATE, nullptr, static_cast<IOleClientSite*>(site.get()), 0, parent, &rc);
  if (FAILED(hr)) return hr;
  TQorComPtr<IWebBrowser2> browser;
  hr = ole.As(IID_IWebBrowser2, browser);
  if (FAILED(hr)) return hr;
  TQorComPtr<IConnectionPointContainer> points;
  hr = ole.As(IID_IConnectionPointContainer, points);
  if (FAILED(hr)) return hr;
  hr = points->FindConnectionPoint(DIID_DWebBrowserEvents2, events.put());
  if (FAILED(hr)) return hr;
  hr = events->Advise(static_cast<IDispatch*>(site.get()), &cookie);
  if (FAILED(hr)) {
    cookie = 0;
    return hr;
  }
  // Script errors of a page are no business of the user's.
  browser->put_Silent(VARIANT_TRUE);

  if (!SetWindowSubclass(parent, ParentProc, kSubclassId, reinterpret_cast<DWORD_PTR>(this))) {
    return HRESULT_FROM_WIN32(GetLastError() ? GetLastError() : ERROR_INVALID_WINDOW_HANDLE);
  }
  done = true;
  parent_ = parent;
  subclassed_ = true;
  site_ = std::move(site);
  ole_ = std::move(ole);
  browser_ = std::move(browser);
  events_ = std::move(events);
  eventsCookie_ = cookie;
  return S_OK;
}

void TQorWebBrowser::Destroy() {
  if (subclassed_) {
    RemoveWindowSubclass(parent_, ParentProc, kSubclassId);
    subclassed_ = false;
  }
  if (events_ && eventsCookie_) events_->Unadvise(eventsCookie_);
  eventsCookie_ = 0;
  events_.reset();
  browser_.reset();
  if (ole_) {
    ole_->Close(OLECLOSE_NOSAVE);
    ole_->SetClientSite(nullptr);
    ole_.reset();
  }
  if (site_) {
    site_->Detach();
    site_.reset();
  }
  parent_ = nullptr;
}

HRESULT TQorWebBrowser::Navigate(const std::wstring& url) {
  if (!browser_) return E_UNEXPECTED;
  TBstr address(SysAllocStringLen(url.data(), static_cast<UINT>(url.size())));
  if (!address) return E_OUTOFMEMORY;
  VARIANT flags;
  VariantInit(&flags);
  flags.vt = VT_I4;
  flags.lVal = navNoHistory;  // earlier report files are gone: nothing to go back to
  VARIANT empty;
  VariantInit(&empty);
  return browser_->Navigate(address.get(), &flags, &empty, &empty, &empty);
}

void TQorWebBrowser::Repaint() {
  if (parent_) RedrawWindow(parent_, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
}

void TQorWebBrowser::FitToParent() {
  if (!ole_) return;
  TQorComPtr<IOleInPlaceObject> inPlace;
  if (SUCCEEDED(ole_.As(IID_IOleInPlaceObject, inPlace))) {
    const RECT rc = ClientRect(parent_);
    inPlace->SetObjectRects(&rc, &rc);
  }
}

HRESULT TQorWebBrowser::OnEvent(DISPID id, DISPPARAMS* params) {
  if (id != DISPID_NEWWINDOW3 || !params || params->cArgs != 5 || !params->rgvarg) return S_OK;
  // NewWindow3(ppDisp, Cancel, dwFlags, bstrUrlContext, bstrUrl): the
  // arguments arrive last first.
  const VARIANT& cancel = Deref(params->rgvarg[3]);
  const VARIANT& url = Deref(params->rgvarg[0]);
  if (cancel.vt != (VT_BYREF | VT_BOOL) || !cancel.pboolVal) return S_OK;
  *cancel.pboolVal = VARIANT_TRUE;
  if (url.vt != VT_BSTR || !url.bstrVal) return S_OK;
  const std::wstring address(url.bstrVal, SysStringLen(url.bstrVal));
  if (QorIsWebAddress(address) && openLink) openLink(address);
  return S_OK;
}

LRESULT CALLBACK TQorWebBrowser::ParentProc(HWND wnd, UINT msg, WPARAM wp, LPARAM lp, UINT_PTR id, DWORD_PTR data) {
  auto* self = reinterpret_cast<TQorWebBrowser*>(data);
  if (msg == WM_SIZE) {
    self->FitToParent();
  } else if (msg == WM_NCDESTROY) {
    RemoveWindowSubclass(wnd, ParentProc, id);
    self->subclassed_ = false;
  }
  return DefSubclassProc(wnd, msg, wp, lp);
}

bool TQorWebBrowser::TranslateKey(MSG& msg) {
  if (!browser_ || !parent_ || msg.message < WM_KEYFIRST || msg.message > WM_KEYLAST) return false;
  if (!msg.hwnd || !IsChild(parent_, msg.hwnd)) return false;
  TQorComPtr<IOleInPlaceActiveObject> active;
  if (FAILED(browser_.As(IID_IOleInPlaceActiveObject, active)) || !active) return false;
  return active->TranslateAccelerator(&msg) == S_OK;
}
