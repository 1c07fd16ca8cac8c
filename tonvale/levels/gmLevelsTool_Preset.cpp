// The levels preset (".glv"): identifier, version, the tool's lookup tables, slider positions,
// the levels of the five channels, their transfer tables and the current channel, little-endian
// and unpadded. Fields are encoded byte by byte, so the file is the same on any machine.
#include "gmLevelsTool.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <sys/stat.h>
#include <vector>

#include "platform/rtl/Classes.h"
#include "platform/rtl/SysUtils.h"

namespace tonvale {

namespace {

constexpr uint32_t GlvIdentifier = 0x474D4C56; // the bytes "VLMG"
constexpr uint32_t GlvVersion = 1;
// Everything but the lookup tables: header 8, positions 20, gammas 40, four level groups 80,
// transfer tables 1280, channel 4.
constexpr int64_t GlvFixedBytes = 1432;
constexpr int64_t GlvHeaderBytes = 8;

const char* const HeaderEnding = "because the file header data is not correct.";
const char* const VersionEnding = "because the file version is higher than this program supports.";
const char* const DataEnding = "because the file data is not correct.";

void PutU32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void PutI32(std::vector<uint8_t>& out, int32_t v) { PutU32(out, static_cast<uint32_t>(v)); }
void PutF64(std::vector<uint8_t>& out, double v) {
    const uint64_t bits = std::bit_cast<uint64_t>(v);
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(bits >> (8 * i)));
}

// Reads fields from a byte block that the caller has checked to be long enough.
class TFieldReader {
public:
    explicit TFieldReader(const uint8_t* p) : fP(p) {}
    uint32_t U32() {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(fP[i]) << (8 * i);
        fP += 4;
        return v;
    }
    int32_t I32() { return static_cast<int32_t>(U32()); }
    double F64() {
        uint64_t bits = 0;
        for (int i = 0; i < 8; ++i) bits |= static_cast<uint64_t>(fP[i]) << (8 * i);
        fP += 8;
        return std::bit_cast<double>(bits);
    }
    void Bytes(uint8_t* dst, size_t n) {
        std::memcpy(dst, fP, n);
        fP += n;
    }
private:
    const uint8_t* fP;
};

// Everything a preset holds, parsed apart from the tool so that a refused file changes nothing.
struct TGlvContent {
    std::vector<std::vector<uint8_t>> Tables;
    std::array<int32_t, 5> SliderPos{};
    std::array<double, 5> Gamma{};
    std::array<int32_t, 5> LowInput{}, HighInput{}, LowOutput{}, HighOutput{};
    std::array<std::array<uint8_t, 256>, 5> Transfers{};
    int32_t Channel = 0;
};

} // namespace

void TgmLevelsTool::SaveToStream(rtl::TStream* AStream) const {
    if (!AStream) return;
    std::vector<uint8_t> out;
    PutU32(out, GlvIdentifier);
    PutU32(out, GlvVersion);
    for (int t = 0; t < FLUT.TableCount(); ++t) {
        const auto& table = FLUT.Table(t);
        out.insert(out.end(), table.begin(), table.end());
    }
    for (int i = 0; i < 5; ++i) PutI32(out, FSliderPos[static_cast<size_t>(i)]);
    for (int i = 0; i < 5; ++i) PutF64(out, FLevels->GetGamma(i));
    for (int i = 0; i < 5; ++i) PutI32(out, FLevels->GetLowInput(i));
    for (int i = 0; i < 5; ++i) PutI32(out, FLevels->GetHighInput(i));
    for (int i = 0; i < 5; ++i) PutI32(out, FLevels->GetLowOutput(i));
    for (int i = 0; i < 5; ++i) PutI32(out, FLevels->GetHighOutput(i));
    for (int i = 0; i < 5; ++i) out.insert(out.end(), FLevels->FInput[static_cast<size_t>(i)].begin(), FLevels->FInput[static_cast<size_t>(i)].end());
    PutI32(out, FChannel);
    AStream->WriteBuffer(out.data(), static_cast<int64_t>(out.size()));
}

bool TgmLevelsTool::LoadFromStream(rtl::TStream* AStream) {
    if (!AStream) return false;
    const int64_t remaining = AStream->Size() - AStream->Position();
    FDataErrorType = ldetNone;
    if (remaining < GlvHeaderBytes) {
        FDataErrorType = ldetIDError;
        FOutputMsg = std::string("Cannot open the file,") + "\n\r" + HeaderEnding;
        return false;
    }
    uint8_t header[GlvHeaderBytes];
    AStream->ReadBuffer(header, GlvHeaderBytes);
    TFieldReader h(header);
    const uint32_t id = h.U32();
    const uint32_t version = h.U32();
    if (id != GlvIdentifier) {
        FDataErrorType = ldetIDError;
        FOutputMsg = std::string("Cannot open the file,") + "\n\r" + HeaderEnding;
        return false;
    }
    if (version > GlvVersion) {
        FDataErrorType = ldetVersionError;
        FOutputMsg = std::string("Cannot open the file, ") + "\n\r" + VersionEnding;
        return false;
    }
    // The table count is not stored: it follows from the length, which must be the fixed part
    // plus whole 256-byte tables.
    const int64_t body = remaining - GlvHeaderBytes;
    const int64_t tableBytes = body - (GlvFixedBytes - GlvHeaderBytes);
    const auto refuse = [&] {
        FDataErrorType = ldetDataError;
        FOutputMsg = std::string("Cannot open the file,") + "\n\r" + DataEnding;
        return false;
    };
    if (tableBytes < 0 || tableBytes % 256 != 0) return refuse();
    std::vector<uint8_t> bytes(static_cast<size_t>(body));
    AStream->ReadBuffer(bytes.data(), body);

    TGlvContent c;
    TFieldReader r(bytes.data());
    c.Tables.assign(static_cast<size_t>(tableBytes / 256), std::vector<uint8_t>(256));
    for (auto& table : c.Tables) r.Bytes(table.data(), 256);
    for (auto& v : c.SliderPos) v = r.I32();
    for (auto& v : c.Gamma) v = r.F64();
    for (auto& v : c.LowInput) v = r.I32();
    for (auto& v : c.HighInput) v = r.I32();
    for (auto& v : c.LowOutput) v = r.I32();
    for (auto& v : c.HighOutput) v = r.I32();
    for (auto& t : c.Transfers) r.Bytes(t.data(), 256);
    c.Channel = r.I32();
    for (double g : c.Gamma)
        if (!std::isfinite(g)) return refuse();
    if (c.Channel < 0 || c.Channel > 4) return refuse();

    // Commit. Tables of the count held are overwritten in place (copies of the record see the
    // new bytes, as with every write into the tables); another count gives new tables.
    bool sameShape = FLUT.TableCount() == static_cast<int>(c.Tables.size());
    for (int t = 0; sameShape && t < FLUT.TableCount(); ++t) sameShape = FLUT.Table(t).size() == 256;
    if (sameShape) {
        for (int t = 0; t < FLUT.TableCount(); ++t) FLUT.Table(t) = c.Tables[static_cast<size_t>(t)];
    } else {
        FLUT.LUTs = std::make_shared<TgmLutTables>(std::move(c.Tables));
        FLUT.NChannels = FLUT.TableCount();
    }
    for (int i = 0; i < 5; ++i) {
        FSliderPos[static_cast<size_t>(i)] = c.SliderPos[static_cast<size_t>(i)];
        FLevels->SetGamma(i, c.Gamma[static_cast<size_t>(i)]);
    }
    for (int i = 0; i < 5; ++i) FLevels->SetLowInput(i, c.LowInput[static_cast<size_t>(i)]);
    for (int i = 0; i < 5; ++i) FLevels->SetHighInput(i, c.HighInput[static_cast<size_t>(i)]);
    for (int i = 0; i < 5; ++i) FLevels->SetLowOutput(i, c.LowOutput[static_cast<size_t>(i)]);
    for (int i = 0; i < 5; ++i) FLevels->SetHighOutput(i, c.HighOutput[static_cast<size_t>(i)]);
    FLevels->FInput = c.Transfers;
    FChannel = c.Channel;
    return true;
}

void TgmLevelsTool::SaveToFile(const std::string& AFileName) const {
    // The folder part must be named and exist; otherwise nothing is written and nothing is said.
    const std::string folder = rtl::ExtractFileDir(AFileName);
    if (folder.empty() || !rtl::DirectoryExists(folder)) return;
    // The extension test is case-sensitive: ".GLV" counts as another extension.
    std::string name = AFileName;
    const std::string fileName = rtl::ExtractFileName(AFileName);
    const size_t dot = fileName.rfind('.');
    if (dot == std::string::npos || fileName.substr(dot) != ".glv") name = rtl::ChangeFileExt(AFileName, ".glv");
    // Written whole beside the old file and renamed over it: a failure leaves the old file as it
    // was (the error, naming the file, reaches the caller).
    rtl::TMemoryStream stream;
    SaveToStream(&stream);
    rtl::WriteFileAtomic(name, stream.Memory(), static_cast<size_t>(stream.Size()));
}

bool TgmLevelsTool::LoadFromFile(const std::string& AFileName) {
    // Nothing under the name: silent. Something that cannot be read (a folder, no rights) raises
    // the stream's error naming it.
    struct stat st {};
    if (AFileName.empty() || ::stat(AFileName.c_str(), &st) != 0) return false;
    rtl::TMemoryStream stream;
    stream.LoadFromFile(AFileName);
    stream.SetPosition(0);
    const bool ok = LoadFromStream(&stream);
    if (!ok) {
        const std::string start = "Cannot open the file \"" + rtl::ExtractFileName(AFileName) + "\",\n\r";
        switch (FDataErrorType) {
        case ldetIDError: FOutputMsg = start + HeaderEnding; break;
        case ldetVersionError: FOutputMsg = start + VersionEnding; break;
        case ldetDataError: FOutputMsg = start + DataEnding; break;
        case ldetNone: break;
        }
    }
    return ok;
}

} // namespace tonvale
