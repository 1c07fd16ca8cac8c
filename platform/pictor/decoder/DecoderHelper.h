// The decoding helper's own side: the process TPictorIO starts (PictorIO_Helper.cpp) to read
// every file a user hands in, with the pack's readers and those of the libraries we cannot stop
// from outside. This folder is the boundary: what runs here
// reads untrusted bytes under the helper's limits and filter, and hands back only its result.
#pragma once

#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "HelperProtocol.h"
#include "platform/pictor/IEBitmap.h"
#include "platform/pictor/PictorIO_Internal.h"

namespace pictor::io::helper {

// Tests: changes a document's figures as the helper writes them, once each is set.
using TDocumentAlteration = void (*)(THelperDocument& head, std::vector<THelperLayer>& layers,
                                     std::vector<THelperNote>& notes, std::string& text);

// A decoder the helper can run: its id on the command line, its name in messages, the reader,
// which refuses by EIEException, and what its library must read of its own before the filter is
// set (none when null).
struct TDecoderEntry {
    const char* id;
    const char* format;
    std::unique_ptr<TIEBitmap> (*read)(const uint8_t* data, size_t size);
    // What the library must read of its own before the filter is set (DCMTK its data dictionary),
    // run once the request names this decoder: with the type of the reader chosen for a reader of
    // whole files, ioUnknown for the others.
    void (*prepare)(TIOFileType type) = nullptr;
    // What its library opens to read while it decodes (libwmf its fonts): files, and folders whose
    // files it reads (none when null). Read before the request comes; the helper may then read
    // those only, by Landlock, or, where the kernel has none, open no file at all (prepare then
    // loads what the library needs).
    std::vector<std::string> (*ownFiles)() = nullptr;
    // A reader of whole files (FileDecoder's kind), in place of read: the reader of type is
    // chosen from the request (THelperFileRequest), and the result carries a document.
    detail::TDecodedFile (*readDocument)(const uint8_t* data, size_t size, TIOFileType type,
                                         const THelperFileRequest& file) = nullptr;
    TDocumentAlteration alter = nullptr;
    // A reader of whole files: the types it has a reader of (null: every type). A file of another
    // type is answered THelperState::Elsewhere, for the program to hand it to the full helper.
    bool (*readsType)(TIOFileType type) = nullptr;
};

// The threads a decode may run beyond those the helper's user runs when it starts: one a core for
// the decoders' teams (OpenJPEG's, LibRaw's OpenMP team, FFmpeg's) and a few more.
inline int HelperThreadAllowance() { return int(std::max(1u, std::thread::hardware_concurrency())) + 8; }

// For the tests' helper: behaves as on a kernel without Landlock.
void ActAsWithoutLandlock();
// Whether the helper can keep a decoder to the files it reads of its own by Landlock.
bool HelperHasLandlock();

// The helper's main: waits for its request (HelperProtocol.h), sets its limits and its filter,
// runs the decoder the request names on the bytes of its input descriptor and writes the result. decoders: the pack's, and any more
// a test build adds.
int HelperMain(int argc, char** argv, const std::vector<TDecoderEntry>& decoders);

// The memory this helper faulted in while it waited as a spare (WarmOption), and whether p lies in
// it: for the tests' decoders.
uint64_t WarmRegionBytes();
bool InWarmRegion(const void* p);

// The pack's own decoders (those of io::detail::HelperDecoders()): pictor_decoder's.
std::vector<TDecoderEntry> PackDecoders();

// The readers of every format that needs no large library (io::detail::NeedsLargeLibrary), as
// FileDecoder: pictor_decoder_light's. It starts in milliseconds where the full helper, loading
// FFmpeg, DCMTK and the other large libraries, takes a tenth of a second.
std::vector<TDecoderEntry> LightDecoders();

} // namespace pictor::io::helper
