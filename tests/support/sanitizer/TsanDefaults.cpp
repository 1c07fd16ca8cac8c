// Linked into every test program of the thread-sanitizer build.
//
// Qt comes from the distribution, not built with the sanitizer: its locks, atomics and the
// queue that hands posted events from a worker to the main thread are invisible to it, so
// memory Qt allocates and copies on its own pooled threads (image scaling during a paint) or
// hands over through its event queue looks unsynchronised. Accesses made from inside the Qt
// libraries are left out; our own code stays fully checked.
extern "C" const char* __tsan_default_suppressions() {
    return "called_from_lib:libQt6Core.so.6\n"
           "called_from_lib:libQt6Gui.so.6\n"
           "called_from_lib:libQt6Widgets.so.6\n";
}
