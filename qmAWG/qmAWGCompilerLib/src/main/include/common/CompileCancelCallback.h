#pragma once
// The question a long compile-time operation asks to learn whether to stop.
// (Not named CancelCallback: the client library already has a class of that name with
// another interface, and both end up in one program.)

namespace quelmar {

/// Implemented by whoever runs the compilation; the compiler's parts hold it through a
/// weak reference, which may be empty or expired, and only ask it. An implementation
/// may also end the compilation by throwing its own exception from cancel.
class CompileCancelCallback {
 public:
  virtual ~CompileCancelCallback() = default;
  /// True when the running operation is to stop.
  virtual bool cancel() const = 0;
};

}  // namespace quelmar
