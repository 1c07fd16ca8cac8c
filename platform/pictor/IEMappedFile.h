// A file opened for reading and mapped read-only, whole: the readers look at its bytes where the
// page cache holds them, so a file is not a second copy of its picture in the process's memory,
// and a reader that refuses a picture by its header never touches the rest of the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

namespace pictor {

class TMappedFile {
public:
    // Opens fileName read-only and maps it. Raises EIEException with the reason alone ("file not
    // found", "is a folder", "not a regular file", "empty file", or the system's words); the
    // caller names the file.
    explicit TMappedFile(const std::string& fileName);
    ~TMappedFile();
    TMappedFile(const TMappedFile&) = delete;
    TMappedFile& operator=(const TMappedFile&) = delete;

    const uint8_t* Data() const { return fData; }
    size_t Size() const { return fSize; }
    std::span<const uint8_t> Bytes() const { return {fData, fSize}; }
    // The open descriptor (read-only, closed on exec), for a process that is handed the file.
    int Descriptor() const { return fDescriptor; }

    // True once the file was cut short under the mapping (a read past its new end, whose pages
    // then read as zeros instead of stopping the process), or changed, grown or shrunk since it
    // was opened: what was read of it cannot be trusted.
    bool Damaged() const;
    // The readers' words for a damaged file.
    static constexpr const char* DamagedReason = "the file was cut short or changed while it was read";

    // Bytes of the files mapped for reading now, in the whole process: they take address space
    // beside the picture read from them.
    static uint64_t MappedBytes();

    // Tests: called with every file just mapped, before a reader looks at it (null: none).
    static void SetOpenedHook(std::function<void(const TMappedFile&)> hook);

private:
    void Release();
    int fDescriptor = -1;
    const uint8_t* fData = nullptr;
    size_t fSize = 0;
    int fSlot = -1;      // the mapping's place among those a fault is looked up in
    int64_t fModified[2] = {0, 0}; // modification time when opened: seconds, nanoseconds
};

} // namespace pictor
