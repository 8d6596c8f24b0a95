// Sanitizer settings of the checked build (compiled only with QELTKIT_SANITIZE). The web engine,
// a library of the system, frees some objects through a base of another size and keeps some
// allocations until exit; Qt's D-Bus connection thread may still hold a message when the
// program ends. Those reports are about the libraries, not about our code.
// The web engine's threads have no frame pointers: the fast unwinder would cut the stacks of
// what they still hold at exit before the web engine's frame that the suppressions name.
extern "C" const char* __asan_default_options() {
  return "new_delete_type_mismatch=0:fast_unwind_on_malloc=0";
}

extern "C" const char* __lsan_default_suppressions() {
  return "leak:libQt6WebEngineCore.so\n"
         "leak:libfontconfig.so\n"
         "leak:libdbus-1.so\n"
         "leak:libQt6DBus.so\n";
}
