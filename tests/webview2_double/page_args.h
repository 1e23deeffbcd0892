// The event args of a page's life the double raises beyond the first interfaces: the DOM of a
// page ready (ICoreWebView2_2), a server's certificate the runtime does not trust
// (ICoreWebView2_14), and the frames of a failed frame process (ProcessFailedEventArgs2).
#pragma once

#include <string>
#include <vector>

#include "double.h"

namespace webview2_double {

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

// Holds one navigation id fixed at construction, and get_NavigationId reports that same id on
// every call.
class DomContentLoadedArgs final : public Object<Stub_ICoreWebView2DOMContentLoadedEventArgs> {
 public:
  explicit DomContentLoadedArgs(UINT64 id) : Object("args"), id_(id) {}
  HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* id) override {
    if (id == nullptr) return E_POINTER;
    *id = id_;
    return S_OK;
  }

 private:
  UINT64 id_;
};

class Certificate final : public Object<Stub_ICoreWebView2Certificate> {
 public:
  // The PEM text is stored as given and ToPemEncoding hands it out; nothing here parses or checks
  // it.
  explicit Certificate(std::string pem) : Object("certificate"), pem_(std::move(pem)) {}
  HRESULT STDMETHODCALLTYPE ToPemEncoding(LPWSTR* pem) override { return give(pem_, pem); }

 private:
  std::string pem_;
};

// Action as the runtime reads it after the handlers: ALWAYS_ALLOW (0), CANCEL (1), DEFAULT (2).
class CertificateErrorArgs final : public Object<Stub_ICoreWebView2ServerCertificateErrorDetectedEventArgs> {
 public:
  // The certificate object is built once here, so each get_ServerCertificate call returns the same
  // object rather than a fresh one.
  CertificateErrorArgs(std::string uri, std::string pem)
      : Object("args"), uri_(std::move(uri)), certificate_(make<Certificate>(std::move(pem))) {}
  // Reports the invalid-certificate status whatever PEM was supplied, so every error raised
  // through these args looks alike.
  HRESULT STDMETHODCALLTYPE get_ErrorStatus(COREWEBVIEW2_WEB_ERROR_STATUS* status) override {
    if (status == nullptr) return E_POINTER;
    *status = COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_IS_INVALID;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_RequestUri(LPWSTR* uri) override { return give(uri_, uri); }
  HRESULT STDMETHODCALLTYPE get_ServerCertificate(ICoreWebView2Certificate** certificate) override {
    if (certificate == nullptr) return E_POINTER;
    // CopyTo adds a reference for the caller, and certificate_ stays owned by the args.
    return certificate_.CopyTo(certificate);
  }
  HRESULT STDMETHODCALLTYPE get_Action(COREWEBVIEW2_SERVER_CERTIFICATE_ERROR_ACTION* action) override {
    if (action == nullptr) return E_POINTER;
    *action = action_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Action(COREWEBVIEW2_SERVER_CERTIFICATE_ERROR_ACTION action) override {
    // A write refused by on_thread leaves action_ unchanged and returns the guard's failure code.
    if (HRESULT guard = on_thread("put_Action"); FAILED(guard)) return guard;
    action_ = action;
    return S_OK;
  }
  // Lets the test read the choice the handlers made without the COM getter; it stays DEFAULT if no
  // handler wrote one.
  COREWEBVIEW2_SERVER_CERTIFICATE_ERROR_ACTION action() const { return action_; }

 private:
  std::string uri_;
  ComPtr<Certificate> certificate_;
  COREWEBVIEW2_SERVER_CERTIFICATE_ERROR_ACTION action_ = COREWEBVIEW2_SERVER_CERTIFICATE_ERROR_ACTION_DEFAULT;
};

// What ProcessFailed gives of a frame: its name and address only (no parent, no kind).
class FrameInfo final : public Object<Stub_ICoreWebView2FrameInfo> {
 public:
  FrameInfo(std::string name, std::string source) : Object("frame"), name_(std::move(name)), source_(std::move(source)) {}
  HRESULT STDMETHODCALLTYPE get_Name(LPWSTR* name) override { return give(name_, name); }
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* source) override { return give(source_, source); }
  // Succeeds with a null parent rather than failing, so a caller walking up parents stops after
  // the first frame.
  HRESULT STDMETHODCALLTYPE get_ParentFrameInfo(ICoreWebView2FrameInfo** parent) override {
    if (parent == nullptr) return E_POINTER;
    *parent = nullptr;
    return S_OK;
  }

 private:
  std::string name_, source_;
};

class FrameIterator final : public Object<Stub_ICoreWebView2FrameInfoCollectionIterator> {
 public:
  explicit FrameIterator(std::vector<ComPtr<FrameInfo>> frames) : Object("frames"), frames_(std::move(frames)) {}
  HRESULT STDMETHODCALLTYPE get_HasCurrent(BOOL* has) override {
    if (has == nullptr) return E_POINTER;
    *has = at_ < frames_.size() ? TRUE : FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetCurrent(ICoreWebView2FrameInfo** frame) override {
    if (frame == nullptr) return E_POINTER;
    if (at_ >= frames_.size()) return E_INVALIDARG;
    *frame = frames_[at_].Get();
    (*frame)->AddRef();
    return S_OK;
  }
  // MoveNext never passes the end. With two frames, calls move at_ from 0 to 1 (TRUE), then 1 to 2
  // (FALSE), then stay at 2 and keep reporting FALSE.
  HRESULT STDMETHODCALLTYPE MoveNext(BOOL* more) override {
    if (more == nullptr) return E_POINTER;
    if (at_ < frames_.size()) ++at_;
    *more = at_ < frames_.size() ? TRUE : FALSE;
    return S_OK;
  }

 private:
  std::vector<ComPtr<FrameInfo>> frames_;
  // Index of the current frame; it equals frames_.size() once iteration has ended, where
  // GetCurrent fails with E_INVALIDARG.
  size_t at_ = 0;
};

class FrameCollection final : public Object<Stub_ICoreWebView2FrameInfoCollection> {
 public:
  explicit FrameCollection(std::vector<ComPtr<FrameInfo>> frames) : Object("frames"), frames_(std::move(frames)) {}
  HRESULT STDMETHODCALLTYPE GetIterator(ICoreWebView2FrameInfoCollectionIterator** it) override {
    if (it == nullptr) return E_POINTER;
    *it = make<FrameIterator>(frames_).Detach();
    return S_OK;
  }

 private:
  std::vector<ComPtr<FrameInfo>> frames_;
};

#pragma GCC diagnostic pop

}  // namespace webview2_double
