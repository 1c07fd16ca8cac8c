// Linked into every test program and fuzz target of the address-sanitizer build.
//
// jxrlib never frees the codec it makes for an HD Photo file's interleaved alpha channel: its
// decoder's Release ends the image's codec but not the one nested in it for the alpha, and the
// library gives no call that reaches it. The leak is inside the library (allocated by its own
// ImageStrDecInit, after our every object is released), and in the programs it ends with the
// decoding helper, which is started afresh for each file. Leaks from our own code, and from the
// glue objects we create and release, stay reported.
//
// This definition replaces the Qt peers' weak one, so a program that links the peers gets their
// entries (fontconfig, D-Bus) appended here: without them every Qt test program failed its leak
// check at exit. The sanitizer reads the list while it starts, before any constructor has run,
// so it is put together in static storage, without the heap.

// Defined by the Qt peers; null in programs that do not link them.
extern "C" __attribute__((weak)) const char* VclQtLeakSuppressions();

extern "C" const char* __lsan_default_suppressions() {
    static const char own[] = "leak:libjpegxr.so\n";
    static char list[1024];
    if (list[0] == '\0') {
        unsigned n = 0;
        for (const char* p = own; *p; ++p) list[n++] = *p;
        // Whole or not at all: a cut entry would leave out every module its stub matches.
        const char* qt = VclQtLeakSuppressions ? VclQtLeakSuppressions() : "";
        unsigned length = 0;
        while (qt[length]) ++length;
        if (n + length < sizeof list)
            for (unsigned i = 0; i < length; ++i) list[n++] = qt[i];
        list[n] = '\0';
    }
    return list;
}
