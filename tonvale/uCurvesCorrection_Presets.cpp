// Curves presets: the "Curves" folder and its list, loading an ".acv" file, saving the curves
// under a name, and the text form of a curve set.
#include <algorithm>
#include <unistd.h>

#include "platform/rtl/Classes.h"
#include "platform/rtl/SysUtils.h"
#include "platform/vcl/Dialogs.h"
#include "uCurvesCorrection.h"

namespace tonvale {

namespace {

// Appended to list names when a preset is loaded or saved, and stripped from file names for the
// list.
constexpr const char* PresetExtension = ".acv";

// Turns the 1-based points into the 0-based arrays of TAcvCurve; points beyond
// AcvMaxPointsPerCurve are dropped.
TAcvCurves CurvesOf(const TCurveSet& c) {
    TAcvCurves out;
    for (int k = 0; k < CurveChannels; ++k) {
        TAcvCurve& a = out[static_cast<size_t>(k)];
        a.Count = std::clamp(c.nPts[k], 0, AcvMaxPointsPerCurve);
        for (int j = 0; j < a.Count; ++j) {
            a.Input[static_cast<size_t>(j)] = c.ptX[k][j + 1];
            a.Output[static_cast<size_t>(j)] = c.ptY[k][j + 1];
        }
    }
    return out;
}

std::string Trim(const std::string& s) {
    // Only space, tab, CR and LF count as blanks.
    const auto blank = [](unsigned char ch) { return ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n'; };
    size_t a = 0, b = s.size();
    while (a < b && blank(static_cast<unsigned char>(s[a]))) ++a;
    while (b > a && blank(static_cast<unsigned char>(s[b - 1]))) --b;
    return s.substr(a, b - a);
}

// Empty parts are kept: "1,2|" splits into "1,2" and "", and an empty string gives one empty part.
std::vector<std::string> Split(const std::string& s, char sep) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        const size_t at = s.find(sep, start);
        parts.push_back(s.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos) return parts;
        start = at + 1;
    }
}

// The name without its last extension (a leading dot does not start one).
std::string WithoutExtension(const std::string& name) {
    const size_t dot = name.find_last_of('.');
    // "a.b.acv" becomes "a.b"; ".acv" stays as it is, since its only dot is at 0.
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

} // namespace

std::string ChooseCurvesPath(const std::string& exeDir) {
    // An empty exeDir means the current folder.
    const std::string besideProgram = (exeDir.empty() ? std::string(".") : exeDir) + "/Curves";
    // An existing folder must be writable; a missing one must be creatable.
    if (rtl::DirectoryExists(besideProgram) ? rtl::IsWritableFolder(besideProgram)
                                            : rtl::ForceDirectories(besideProgram))
        return besideProgram + "/";
    const std::string perUser = rtl::UserDataFolder("Tonvale") + "/Curves";
    if (rtl::ForceDirectories(perUser)) return perUser + "/";
    return "";
}

bool IsValidPresetName(const std::string& name) {
    if (name.empty() || name == "." || name == "..") return false;
    for (unsigned char ch : name)
        if (ch == '/' || ch == '\\' || ch == ':' || ch < 0x20 || ch == 0x7F) return false;
    const auto edge = [](char ch) { return ch == ' ' || ch == '.'; };
    return !edge(name.front()) && !edge(name.back());
}

void TFormCurvesCorrection::FillPresetList() {
    // With no preset folder the list is left as it was.
    if (CurvesPath.empty()) return;
    if (!rtl::DirectoryExists(CurvesPath)) {
        // A folder made just now is empty, so there is nothing to list.
        rtl::ForceDirectories(CurvesPath);
        return;
    }
    // Regular files only (links to them count), dot-files left out, sorted ignoring case with
    // ties in byte order; the sorted box keeps equal names in that order.
    const std::vector<rtl::TFolderEntry> names = rtl::ListFolder(CurvesPath);
    cbPreset->Items.BeginUpdate();
    cbPreset->Items.Clear();
    // Extensions are stripped here; LoadCurvesPreset adds PresetExtension back.
    for (const rtl::TFolderEntry& e : names) cbPreset->Items.Add(WithoutExtension(e.Name));
    cbPreset->Items.EndUpdate();
}

void TFormCurvesCorrection::cbPresetChange(rtl::TObject*) {
    if (cbPreset->ItemIndex() != -1) LoadCurvesPreset(cbPreset->ItemIndex());
}

void TFormCurvesCorrection::LoadCurvesPreset(int index) {
    // name starts out as wanted, so the path uses wanted unchanged when FindNameNoCase does not
    // replace it with a case-insensitive match from the folder.
    const std::string wanted = cbPreset->Items[index] + PresetExtension;
    std::string name = wanted;
    rtl::FindNameNoCase(CurvesPath, wanted, name);
    const std::string path = CurvesPath + name;
    // A folder or a pipe under that name is refused before it is opened (a pipe would block).
    if (!rtl::IsRegularFile(path) && ::access(path.c_str(), F_OK) == 0)
        throw rtl::EFOpenError("Cannot open file \"" + path + "\". It is not a regular file");
    uint8_t buffer[AcvMaxReadBytes];
    size_t size = 0;
    {
        rtl::TFileStream stream(path, rtl::fmOpenRead | rtl::fmShareDenyWrite);
        // Read may return fewer bytes than asked, so reading repeats until the buffer is full or
        // nothing more comes; only the first AcvMaxReadBytes bytes of a larger file are decoded.
        while (size < sizeof buffer) {
            const int64_t got = stream.Read(buffer + size, static_cast<int64_t>(sizeof buffer - size));
            if (got <= 0) break;
            size += static_cast<size_t>(got);
        }
    }
    TAcvCurves curves;
    // On a decode failure the user gets a message and the current curves are left untouched.
    switch (AcvDecode(buffer, size, curves)) {
        case TAcvStatus::WrongVersion: vcl::ShowMessage("This file version is not supported. Sorry!"); return;
        case TAcvStatus::Invalid: vcl::ShowMessage("This file is not a valid curves file."); return;
        case TAcvStatus::Ok: break;
    }
    CommitCurves(curves);
}

void TFormCurvesCorrection::CommitCurves(const TAcvCurves& curves) {
    Curves.ClearSplineData();
    for (int k = 0; k < CurveChannels; ++k) {
        const TAcvCurve& a = curves[static_cast<size_t>(k)];
        // Counts and points are taken as given, so they must already fit CurveCapacity (decoded or
        // checked by AcvCurveValid).
        Curves.nPts[k] = a.Count;
        for (int j = 0; j < a.Count; ++j) {
            Curves.ptX[k][j + 1] = a.Input[static_cast<size_t>(j)];
            Curves.ptY[k][j + 1] = a.Output[static_cast<size_t>(j)];
        }
    }
    BuildAllCurveTables(Curves);
    // An old selection index may not exist in the new curves; the flag makes Ok apply again.
    SelPoint = -1;
    CurvesChangedSinceApply = true;
    DrawCurve();
}

void TFormCurvesCorrection::btnAddClick(rtl::TObject*) {
    std::string name = "User";
    if (!vcl::InputQuery("Give the curve a name", "Please type a name ", name)) return;
    // An empty name is ignored without a message; a cancelled dialog returns above.
    if (name.empty()) return;
    if (!IsValidPresetName(name) || CurvesPath.empty()) {
        vcl::ShowMessage("This name cannot be used for a preset.");
        return;
    }
    // A preset of that name in another case is the one replaced.
    std::string fileName = name + PresetExtension;
    // If a preset exists under this name in another case, fileName takes its spelling, so that
    // file is overwritten rather than a second one made.
    rtl::FindNameNoCase(CurvesPath, fileName, fileName);
    const std::string path = CurvesPath + fileName;
    // The path is checked against the folder after the case lookup, since that lookup may change
    // the file name.
    if (!rtl::IsPathInsideFolder(path, CurvesPath)) {
        vcl::ShowMessage("This name cannot be used for a preset.");
        return;
    }
    const std::vector<uint8_t> bytes = AcvEncode(CurvesOf(Curves));
    rtl::WriteFileAtomic(path, bytes.data(), bytes.size());
    if (cbPreset->Items.IndexOf(name) == -1) cbPreset->Items.Add(name);
    cbPreset->SetItemIndex(cbPreset->Items.IndexOf(name)); // from code: no reload
}

bool TFormCurvesCorrection::SetCurve(const std::string& text) {
    // Expected text looks like "0,0,255,255|0,0,128,100,255,255|...", one part per curve in
    // master, red, green, blue order.
    const std::vector<std::string> parts = Split(Trim(text), '|');
    // Every check works on a local copy, so a false result leaves Curves unchanged.
    if (parts.size() < CurveChannels) return false;
    TAcvCurves curves;
    for (size_t k = 0; k < CurveChannels; ++k) {
        const std::vector<std::string> items = Split(Trim(parts[k]), ',');
        const size_t n = items.size() / 2; // an odd last item is dropped
        TAcvCurve& a = curves[k];
        if (n > AcvMaxPointsPerCurve) return false;
        a.Count = static_cast<int>(n);
        for (size_t j = 0; j < n; ++j) {
            a.Input[j] = rtl::StrToIntDef(Trim(items[2 * j]), 0); // not a number: 0
            a.Output[j] = rtl::StrToIntDef(Trim(items[2 * j + 1]), 0);
        }
        // One invalid curve rejects the whole text.
        if (!AcvCurveValid(a)) return false;
    }
    CommitCurves(curves);
    return true;
}

} // namespace tonvale
