// Class-library basics: exceptions, assertions, MulDiv, GUIDs, the clock and processor count.
#pragma once

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>

namespace rtl {

// Base of every exception the suite raises; Message() is the text shown to the user.
class Exception : public std::runtime_error {
public:
    explicit Exception(const std::string& msg) : std::runtime_error(msg) {}
    std::string Message() const { return what(); }
};

class EConvertError : public Exception { using Exception::Exception; };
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

// Failure of an always-on assertion; the text carries the message, the unit and the line.
class EAssertionFailed : public Exception { using Exception::Exception; };

[[noreturn]] void AssertFailed(const char* msg, const char* file, int line);

// "Assertion failure" is the class library's text for an assertion without message.
#define RTL_ASSERT(cond) \
    do { if (!(cond)) ::rtl::AssertFailed("Assertion failure", __FILE__, __LINE__); } while (0)
#define RTL_ASSERT_MSG(cond, msg) \
    do { if (!(cond)) ::rtl::AssertFailed((msg), __FILE__, __LINE__); } while (0)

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

// Milliseconds of a monotonic clock; tests may pin it with SetTickCountSource.
uint32_t GetTickCount();
uint64_t GetTickCount64();
void SetTickCountSource(std::function<uint64_t()> src);

// Number of logical processors, at least 1 (or the test override).
int CPUCount();
// Tests pin the processor count with n >= 1; 0 restores the machine's own count.
void SetCPUCountOverride(int n);

} // namespace rtl
