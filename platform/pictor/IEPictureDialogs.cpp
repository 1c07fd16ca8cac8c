#include "IEPictureDialogs.h"

#include <cctype>
#include <vector>

#include "PictorIO.h"

namespace pictor {

namespace {

// "jpg;jpeg" -> "*.jpg;*.jpeg"
std::string Patterns(const std::string& suffixes) {
    std::string out, cur;
    for (char c : suffixes + ";") {
        if (c == ';') {
            if (!cur.empty()) out += (out.empty() ? "*." : ";*.") + cur;
            cur.clear();
        } else {
            cur += c;
        }
    }
    return out;
}

} // namespace

std::string IEOpenDialogFilter() {
    std::string all, entries;
    for (const TIEFileFormatInfo& f : IEFileFormats()) {
        if (!f.ReadSupport) continue;
        const std::string p = Patterns(f.Suffixes);
        all += (all.empty() ? "" : ";") + p;
        entries += std::string("|") + f.FullName + " (" + p + ")|" + p;
    }
    return "File grafici comuni (" + all + ")|" + all + "|Tutti (*.*)|*.*" + entries;
}

std::string IESaveDialogFilter() {
    std::string out;
    for (const TIEFileFormatInfo& f : IEFileFormats()) {
        if (!f.WriteSupport) continue;
        // A format is saved under its first suffix.
        const std::string suffixes = f.Suffixes;
        const std::string first = suffixes.substr(0, suffixes.find(';'));
        std::string upper = first;
        for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        out += (out.empty() ? "" : "|") + std::string(f.FullName) + " (" + upper + ")|" + Patterns(first);
    }
    return out;
}

TOpenPictorDialog::TOpenPictorDialog(rtl::TComponent* owner) : vcl::TOpenDialog(owner) {
    Filter = IEOpenDialogFilter();
    Options |= vcl::ofFileMustExist;
}

TSavePictorDialog::TSavePictorDialog(rtl::TComponent* owner) : vcl::TSaveDialog(owner) {
    Filter = IESaveDialogFilter();
    Options |= vcl::ofOverwritePrompt;
}

} // namespace pictor
