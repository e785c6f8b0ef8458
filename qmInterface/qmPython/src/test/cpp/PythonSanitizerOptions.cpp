// Test helper for sanitizer builds of test programs that embed the interpreter.
// The interpreter is never finalised (Boost.Python does not support it), so what
// Python, the modules it imports and the OpenSSL that hashlib loads allocated stays
// allocated at exit, and LeakSanitizer would fail every such program. Leaks whose
// allocation stack passes through those libraries are not reported. The full stack
// is recorded (not the frame-pointer walk, which stops at the first library built
// without frame pointers), so import-time allocations are seen to come from Python,
// while a numpy array or a record that our own code leaks is still reported.
// Linked once into the test program of the extension.
#if defined(__SANITIZE_ADDRESS__)
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libpython3.11.so\n"
         "leak:libcrypto.so\n";
}
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }
#endif
