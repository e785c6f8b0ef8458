#pragma once
// Told how far a long compile-time operation has come.
// (Not named ProgressCallback: the client library already has a class of that name, and
// both end up in one program.)

namespace quelmar {

/// The base class ignores progress, so a plain instance serves when nobody listens.
/// Holders keep weak references.
class CompileProgressCallback {
 public:
  virtual ~CompileProgressCallback() = default;
  /// fraction runs from 0.0 to 1.0.
  virtual void onProgress(double /*fraction*/) {}
};

}  // namespace quelmar
