// The mapping of a file being read, and the bus-error handler that keeps a file cut short under it
// from ending the process: a read past the file's new end faults with SIGBUS, and the handler maps
// zero pages over the rest of that mapping, so the reader goes on over zeros to an end of its own
// and the load is refused afterwards as damaged. Faults anywhere else go on to the handler that
// was there before, or end the process as they would have.
#include "IEMappedFile.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "IETypes.h"

namespace pictor {
namespace {

// The mappings a fault is looked up in; the handler reads them without a lock (it may interrupt a
// thread holding one). A slot is claimed by `taken`, then filled end first and begin last, and
// emptied begin first, so the handler never sees a range that is not a live mapping.
struct TSlot {
    std::atomic<bool> taken{false};
    std::atomic<uintptr_t> begin{0}, end{0};
    std::atomic<bool> faulted{false};
};
constexpr int SlotCount = 256;
TSlot gSlots[SlotCount];
std::atomic<uint64_t> gMappedBytes{0};
struct sigaction gPrevious {};
uintptr_t gPageSize = 4096;

std::mutex gHookLock;
std::function<void(const TMappedFile&)> gOpenedHook;

void OnBusError(int sig, siginfo_t* info, void* context) {
    const auto at = reinterpret_cast<uintptr_t>(info->si_addr);
    if (info->si_code > 0) // raised by a fault, not sent
        for (TSlot& s : gSlots) {
            const uintptr_t begin = s.begin.load(std::memory_order_acquire);
            const uintptr_t end = s.end.load(std::memory_order_acquire);
            if (begin == 0 || at < begin || at >= end) continue;
            const uintptr_t page = at & ~(gPageSize - 1);
            void* zeros = ::mmap(reinterpret_cast<void*>(page), end - page, PROT_READ,
                                 MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
            if (zeros == MAP_FAILED) break;
            s.faulted.store(true, std::memory_order_release);
            return; // the read runs again, over zeros
        }
    if (gPrevious.sa_flags & SA_SIGINFO) {
        if (gPrevious.sa_sigaction) {
            gPrevious.sa_sigaction(sig, info, context);
            return;
        }
    } else if (gPrevious.sa_handler != SIG_DFL && gPrevious.sa_handler != SIG_IGN) {
        gPrevious.sa_handler(sig);
        return;
    }
    // The default action: the faulting access runs again and ends the process as it would have;
    // a signal that was sent is raised again (it stays blocked until this handler returns).
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    ::sigaction(sig, &dfl, nullptr);
    if (info->si_code <= 0) ::raise(sig);
}

void InstallHandler() {
    static std::once_flag once;
    std::call_once(once, [] {
        const long page = ::sysconf(_SC_PAGESIZE);
        if (page > 0) gPageSize = static_cast<uintptr_t>(page);
        struct sigaction sa {};
        sa.sa_sigaction = OnBusError;
        sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
        sigemptyset(&sa.sa_mask);
        ::sigaction(SIGBUS, &sa, &gPrevious);
    });
}

int ClaimSlot(const uint8_t* data, size_t size) {
    for (int i = 0; i < SlotCount; ++i) {
        bool expected = false;
        if (!gSlots[i].taken.compare_exchange_strong(expected, true)) continue;
        const auto begin = reinterpret_cast<uintptr_t>(data);
        gSlots[i].faulted.store(false);
        gSlots[i].end.store((begin + size + gPageSize - 1) & ~(gPageSize - 1), std::memory_order_release);
        gSlots[i].begin.store(begin, std::memory_order_release);
        return i;
    }
    return -1;
}

void ReleaseSlot(int i) {
    gSlots[i].begin.store(0, std::memory_order_release);
    gSlots[i].end.store(0, std::memory_order_release);
    gSlots[i].taken.store(false, std::memory_order_release);
}

[[noreturn]] void Refuse(int error) {
    if (error == ENOENT || error == ENOTDIR) throw EIEException("file not found");
    if (error == ENOMEM) throw EIEException("not enough memory");
    throw EIEException(std::strerror(error));
}

void CheckKind(const struct stat& st) {
    if (S_ISDIR(st.st_mode)) throw EIEException("is a folder");
    // Devices and pipes could block or never end.
    if (!S_ISREG(st.st_mode)) throw EIEException("not a regular file");
}

} // namespace

TMappedFile::TMappedFile(const std::string& fileName) {
    struct stat st {};
    // Told apart before opening: opening a device or a pipe may block or act on it.
    if (::stat(fileName.c_str(), &st) != 0) Refuse(errno);
    CheckKind(st);
    fDescriptor = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fDescriptor < 0) Refuse(errno);
    try {
        if (::fstat(fDescriptor, &st) != 0) Refuse(errno);
        CheckKind(st); // replaced since
        if (st.st_size <= 0) throw EIEException("empty file");
        if (static_cast<uint64_t>(st.st_size) > SIZE_MAX) Refuse(ENOMEM);
        fSize = static_cast<size_t>(st.st_size);
        fModified[0] = st.st_mtim.tv_sec;
        fModified[1] = st.st_mtim.tv_nsec;
        InstallHandler();
        void* p = ::mmap(nullptr, fSize, PROT_READ, MAP_SHARED, fDescriptor, 0);
        if (p == MAP_FAILED) Refuse(errno);
        fData = static_cast<const uint8_t*>(p);
        ::madvise(p, fSize, MADV_SEQUENTIAL);
        fSlot = ClaimSlot(fData, fSize);
        if (fSlot < 0) {
            // Every place is taken: no fault could be caught here, so the file is read instead.
            ::munmap(p, fSize);
            fData = nullptr;
            auto* copy = static_cast<uint8_t*>(::mmap(nullptr, fSize, PROT_READ | PROT_WRITE,
                                                      MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
            if (copy == MAP_FAILED) Refuse(ENOMEM);
            fData = copy;
            for (size_t done = 0; done < fSize;) {
                const ssize_t n = ::pread(fDescriptor, copy + done, fSize - done, static_cast<off_t>(done));
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) break; // cut short: the rest stays zero and Damaged() tells
                done += static_cast<size_t>(n);
            }
        }
        gMappedBytes.fetch_add(fSize);
    } catch (...) {
        if (fData) ::munmap(const_cast<uint8_t*>(fData), fSize);
        ::close(fDescriptor);
        throw;
    }
    std::function<void(const TMappedFile&)> hook;
    {
        std::lock_guard<std::mutex> g(gHookLock);
        hook = gOpenedHook;
    }
    try {
        if (hook) hook(*this);
    } catch (...) {
        Release();
        throw;
    }
}

TMappedFile::~TMappedFile() { Release(); }

void TMappedFile::Release() {
    if (fSlot >= 0) ReleaseSlot(fSlot);
    ::munmap(const_cast<uint8_t*>(fData), fSize);
    gMappedBytes.fetch_sub(fSize);
    ::close(fDescriptor);
}

bool TMappedFile::Damaged() const {
    if (fSlot >= 0 && gSlots[fSlot].faulted.load(std::memory_order_acquire)) return true;
    struct stat st {};
    if (::fstat(fDescriptor, &st) != 0) return true;
    return static_cast<uint64_t>(st.st_size) != fSize || st.st_mtim.tv_sec != fModified[0] ||
           st.st_mtim.tv_nsec != fModified[1];
}

uint64_t TMappedFile::MappedBytes() { return gMappedBytes.load(); }

void TMappedFile::SetOpenedHook(std::function<void(const TMappedFile&)> hook) {
    std::lock_guard<std::mutex> g(gHookLock);
    gOpenedHook = std::move(hook);
}

} // namespace pictor
