// Class-library basics: exceptions, assertions, range checks, MulDiv, GUIDs, Format, the clock,
// file names and processor count.
#pragma once

#include <cstdint>
#include <concepts>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "Types.h"

namespace rtl {

// Base of every exception the suite raises; Message() is the text shown to the user.
class Exception : public std::runtime_error {
public:
    explicit Exception(const std::string& msg) : std::runtime_error(msg) {}
    std::string Message() const { return what(); }
};

class EConvertError : public Exception { using Exception::Exception; };
// A cast of an object to a class it is not of ("Invalid class typecast").
class EInvalidCast : public Exception { using Exception::Exception; };
class ERangeError : public Exception { using Exception::Exception; };
class EListError : public Exception { using Exception::Exception; };
class EInOutError : public Exception { using Exception::Exception; };
// Stream failures share a base so a caller may catch any of them at once.
class EStreamError : public Exception { using Exception::Exception; };
class EFileStreamError : public EStreamError { using EStreamError::EStreamError; };
class EFOpenError : public EFileStreamError { using EFileStreamError::EFileStreamError; };
class EFCreateError : public EFileStreamError { using EFileStreamError::EFileStreamError; };
class EReadError : public EStreamError { using EStreamError::EStreamError; };
class EWriteError : public EStreamError { using EStreamError::EStreamError; };

// An allocation that could not be made; what was there stays unchanged.
class EOutOfMemory : public Exception { using Exception::Exception; };

// Failure of an always-on assertion; the text carries the message, the unit and the line.
class EAssertionFailed : public Exception { using Exception::Exception; };

[[noreturn]] void AssertFailed(const char* msg, const char* file, int line);

// "Assertion failure" is the class library's text for an assertion without message.
#define RTL_ASSERT(cond) \
    do { if (!(cond)) ::rtl::AssertFailed("Assertion failure", __FILE__, __LINE__); } while (0)
#define RTL_ASSERT_MSG(cond, msg) \
    do { if (!(cond)) ::rtl::AssertFailed((msg), __FILE__, __LINE__); } while (0)

// Number formatting settings of the program; DecimalSeparator is one character (one UTF-8
// code point, so a multi-byte separator fits), "." unless the program sets another.
struct TFormatSettings {
    std::string DecimalSeparator = ".";
};
extern TFormatSettings FormatSettings;

// The general number format: at most 15 significant digits, the shorter of fixed and exponent
// form (exponent "E", its sign only when negative, no leading zeros: 1.5E20, 1E-7), the
// settings' decimal separator, "-" only for negative values; "NAN", "INF", "-INF" for the
// non-finite. The same text whatever the C locale.
std::string FloatToStr(double value);
std::string FloatToStr(double value, const TFormatSettings& settings);

// Text helpers (SysUtils_Strings.cpp): only the letters A-Z fold, as the class library's own.
std::string LowerCase(const std::string& s);
bool SameText(const std::string& a, const std::string& b);
// Without the spaces and tabs at both ends.
std::string TrimBlanks(const std::string& s);

// a * b / c on a 64-bit product, nearest with halves away from zero; -1 for c == 0 or overflow.
int32_t MulDiv(int32_t a, int32_t b, int32_t c);

struct TGUID {
    uint32_t D1 = 0;
    uint16_t D2 = 0;
    uint16_t D3 = 0;
    uint8_t D4[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    bool operator==(const TGUID& o) const;
    bool operator!=(const TGUID& o) const { return !(*this == o); }
};

extern const TGUID GUID_NULL;
bool IsEqualGUID(const TGUID& a, const TGUID& b);
bool IsNullGUID(const TGUID& g);
TGUID CreateGUID();
// Replaces the random source of CreateGUID (tests); an empty function restores it.
void SetGUIDGenerator(std::function<TGUID()> gen);
// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper case, 38 characters.
std::string GUIDToString(const TGUID& g);
// Case-insensitive; exactly the shape above, else EConvertError.
TGUID StringToGUID(const std::string& s);

// ---- Range checks (SysUtils_Format.cpp) ----

// Raises ERangeError with the class library's text "Range check error".
[[noreturn]] void RaiseRangeError();

// Element i of an array, std::array or vector, with the class library's range check: an index
// outside 0 to size - 1 raises ERangeError instead of touching memory outside.
template <typename Array, std::integral Index>
constexpr decltype(auto) CheckedAt(Array&& a, Index i) {
    if constexpr (std::is_signed_v<Index>)
        if (i < 0) RaiseRangeError();
    if (static_cast<std::uint64_t>(i) >= static_cast<std::uint64_t>(std::size(a))) RaiseRangeError();
    return std::forward<Array>(a)[static_cast<std::size_t>(i)];
}

// Nearest integer, halves to even, where a range-checked conversion is wanted: NaN, infinities
// and results outside the 32-bit range raise ERangeError (IERound saturates instead).
int32_t CheckedRound(double v);

// ---- Text formatting (SysUtils_Format.cpp) ----

// One argument of Format: a whole number, a floating value or a text.
class TFormatArg {
public:
    enum class TKind { Integer, Float, Text };
    template <std::integral T>
    TFormatArg(T v) : fKind(TKind::Integer), fInteger(static_cast<int64_t>(v)) {}
    TFormatArg(double v) : fKind(TKind::Float), fFloat(v) {}
    TFormatArg(float v) : fKind(TKind::Float), fFloat(v) {}
    TFormatArg(const char* v) : fKind(TKind::Text), fText(v ? v : "") {}
    TFormatArg(std::string v) : fKind(TKind::Text), fText(std::move(v)) {}
    TKind Kind() const { return fKind; }
    int64_t Integer() const { return fInteger; }
    double Float() const { return fFloat; }
    const std::string& Text() const { return fText; }
private:
    TKind fKind;
    int64_t fInteger = 0;
    double fFloat = 0.0;
    std::string fText;
};

// The class library's Format: each "%" ["-"] [width] ["." precision] type takes the next
// argument. Types: d (whole number; precision = least digits), u (unsigned), x (upper-case
// hexadecimal; u and x show a negative 32-bit value as its unsigned pattern), s (text;
// precision = most characters), f (fixed, 2 decimals unless a precision up to 18 is given; an
// exact half of the last decimal is rounded away from zero, as the class library does; a value
// that rounds to zero has no sign), "%%" a per-cent sign. Width pads with blanks on the left
// ("-": on the right). A wrong type, a missing argument or an unknown specifier raises
// EConvertError "Format '<fmt>' invalid or incompatible with argument". The decimal point is
// "." whatever the C locale.
std::string Format(const std::string& fmt, std::initializer_list<TFormatArg> args);

// A wait that a test's watchdog cut short, or that could never end.
class ETimeout : public Exception { using Exception::Exception; };

// Milliseconds of a monotonic clock; tests may pin it with SetTickCountSource or the settable
// clock below. The 32-bit count wraps: compare two counts by unsigned subtraction
// (TicksSince), never by signed difference.
uint32_t GetTickCount();
uint64_t GetTickCount64();
void SetTickCountSource(std::function<uint64_t()> src);
// Milliseconds from an earlier 32-bit count to now, right across the wrap.
inline uint32_t TicksBetween(uint32_t earlier, uint32_t later) { return later - earlier; }
inline uint32_t TicksSince(uint32_t earlier) { return TicksBetween(earlier, GetTickCount()); }

// The settable clock for tests. While it is set, GetTickCount reads it, a worker thread's Sleep
// parks until the clock reaches its deadline, and the main thread's Sleep moves the clock on
// by itself (no one else would). Releasing it wakes every parked sleeper.
void SetManualClock(uint64_t nowMs);
void AdvanceManualClock(uint64_t ms);
void ReleaseManualClock();
bool ManualClockActive();
// The earliest deadline a parked worker waits for; false when none waits.
bool NextParkedDeadline(uint64_t& deadline);

// Sleeps ms milliseconds (0 yields the processor), on the settable clock when it is set.
void Sleep(uint32_t ms);

// The thread that runs the user interface: the one that started the program unless a test
// names another.
bool IsMainThread();
void SetMainThread();

// Bookkeeping of the worker threads (TThread) so a test can tell when all of them are waiting
// for the main thread or for the clock: only then may it move the clock on deterministically.
namespace threadstate {
void WorkerStarted();
void WorkerEnded();
// A worker's wait that only the main thread or the clock can end. Whoever ends it releases it
// at once (the worker counts as running again from that moment, before it even wakes), so
// the test never moves the clock while a just-released worker is still on its way.
struct TWait;
using TWaitHandle = std::shared_ptr<TWait>;
TWaitHandle EnterWait(); // null on the main thread
void ReleaseWait(const TWaitHandle& w); // idempotent; the waiter's own leaving too
inline void LeaveWait(const TWaitHandle& w) { ReleaseWait(w); }
bool AllWorkersWaiting();
int LiveWorkers();
// An event was set or the like: waiters whose condition now holds are released and woken.
void NotifyWaiters();
// Parks until done() holds or the settable clock reaches the deadline (UINT64_MAX: none) or
// is released; true when done() held. done() is called with the clock's lock held. A waiter
// released while done() held that finds it false again on waking parks anew.
bool WaitOnClock(const std::function<bool()>& done, uint64_t deadlineMs);
} // namespace threadstate

// The global pointer position in screen pixels. Tests set it; the toolkit feeds it from the
// pointer's moves. Any thread may read it.
TPoint GetCursorPos();
void SetCursorPos(const TPoint& p);

// Files (SysUtils_Files.cpp).

// Writes data as the whole new content of fileName: into a fresh temporary beside it, renamed
// over it at the end, so a failure (full disk, no rights, a folder in the way) leaves the old
// file whole and no temporary behind. Returns 0, or the errno of the failure (EISDIR for a folder,
// EINVAL for anything else that is not a regular file: a device, pipe or socket is left alone).
int ReplaceFileContents(const std::string& fileName, const void* data, size_t size);
// The same with the content written by write(fd) as it is made (seeking where it needs to), so
// that a writer need not hold the whole content in memory first. write returns 0 or an errno;
// an exception it raises passes on, the temporary removed first.
int ReplaceFileContentsWith(const std::string& fileName, const std::function<int(int fd)>& write);
// Writes all of data to fd from where it stands (short writes and interruptions resumed): 0 or
// the errno of the failure.
int WriteAllTo(int fd, const void* data, size_t size);
// The same, raising EFCreateError naming the file and the reason on failure.
void WriteFileAtomic(const std::string& fileName, const void* data, size_t size);

// The name part of a path: what follows the last "/" ("/a/b.glv" gives "b.glv", "/a/" gives "").
std::string ExtractFileName(const std::string& fileName);
// The name with its extension (from the last "." of the name part on) replaced by ext, or ext
// appended when the name part has no ".": ChangeFileExt("/a/b.txt", ".glv") gives "/a/b.glv".
// A name starting with its only "." (".glv") counts as all extension, as in the class library.
std::string ChangeFileExt(const std::string& fileName, const std::string& ext);
// True when something that is not a folder exists under the name (links followed: a link to a
// folder or a broken link gives false).
bool FileExists(const std::string& fileName);

// A regular file (a link to one counts; folders, devices and pipes do not).
bool IsRegularFile(const std::string& path);
// A folder (a link to one counts).
bool DirectoryExists(const std::string& path);
// Creates the folder and any missing parents; true when it exists as a folder afterwards.
bool ForceDirectories(const std::string& path);
// A folder this process may create files in.
bool IsWritableFolder(const std::string& path);
// An XDG base folder without trailing delimiter: the variable's value when it is an absolute
// path (a relative one is invalid and ignored), else $HOME followed by homeRelative
// ("/.config", "/.local/share"). Not created here.
std::string XdgBaseFolder(const char* variable, const std::string& homeRelative);
// The per-user data folder of a program, without trailing delimiter: $XDG_DATA_HOME/<appName>
// when XDG_DATA_HOME is an absolute path, else ~/.local/share/<appName>. Not created here.
std::string UserDataFolder(const std::string& appName);
// The name of an entry of folder equal to name ignoring ASCII case (the exact name when it
// exists, else the first match in byte order); false when there is none.
bool FindNameNoCase(const std::string& folder, const std::string& name, std::string& found);
// Whether path lies inside folder (strictly below it), both taken as canonical paths with links
// resolved; a path that does not exist yet is resolved through its parent folder. False when
// either cannot be resolved.
bool IsPathInsideFolder(const std::string& path, const std::string& folder);

// Number of logical processors this process may run on, at least 1 (or the test override).
int CPUCount();
// Tests pin the processor count with n >= 1; 0 restores the machine's own count.
void SetCPUCountOverride(int n);
// The pinned count, 0 when none.
int CPUCountOverride();

// ---- Numbers as text, file names and folder listings ----

// The decimal integer written in s (blanks and tabs around it allowed, a sign allowed); def when s
// is empty, not a whole number or outside the int range.
int StrToIntDef(const std::string& s, int def);
// The folder part of a path without its trailing delimiter: "/a/b.png" gives "/a", "/b.png" gives
// "/", a bare name gives "".
std::string ExtractFileDir(const std::string& fileName);
// Wildcards * and ?, case-insensitive, on the file's name (not its folder).
bool MatchesMask(const std::string& fileName, const std::string& mask);

struct TFolderEntry {
    std::string Name; // without the folder
    bool Folder = false;
};
struct TFolderListOptions {
    // Files must match one of these masks (MatchesMask); none: every file. Folders are not masked.
    std::vector<std::string> Masks;
    bool Hidden = false;  // names starting with a dot
    bool Folders = false; // sub-folders too
};
// The regular files of a folder (a link to a file counts; devices, pipes and broken links do
// not), sorted by name ignoring case, ties in byte order. A missing or unreadable folder lists
// nothing.
std::vector<TFolderEntry> ListFolder(const std::string& folder, const TFolderListOptions& options = {});

} // namespace rtl
