// Linked into every test program and fuzz target of the address-sanitizer build.
//
// jxrlib never frees the codec it makes for an HD Photo file's interleaved alpha channel: its
// decoder's Release ends the image's codec but not the one nested in it for the alpha, and the
// library gives no call that reaches it. The leak is inside the library (allocated by its own
// ImageStrDecInit, after our every object is released), and in the programs it ends with the
// decoding helper, which is started afresh for each file. Leaks from our own code, and from the
// glue objects we create and release, stay reported.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libjpegxr.so\n";
}
