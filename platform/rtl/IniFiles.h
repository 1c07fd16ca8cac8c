// INI files: "[section]" headers and "key=value" entries, read from the file on every call and
// written back whole through the atomic replace, so the file is never seen half written.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "Classes.h"
#include "SysUtils.h"

namespace rtl {

// A section, key or value that cannot be stored (a line break would inject another entry).
class EIniFileException : public Exception { using Exception::Exception; };

// Names of sections and keys compare ignoring the case of A-Z; a value is the text after the
// first "=" of its line, as it stands. Lines starting with ";" or "#" are comments; they and
// every line not written to stay as they are. A missing file reads as empty.
class TIniFile : public TObject {
public:
    explicit TIniFile(const std::string& fileName) : fFileName(fileName) {}
    const std::string& FileName() const { return fFileName; }

    std::string ReadString(const std::string& section, const std::string& ident, const std::string& def) const;
    bool SectionExists(const std::string& section) const;
    // strings becomes the section's "key=value" lines in the file's order.
    void ReadSectionValues(const std::string& section, TStringList& strings) const;

    // Updates the key in place, else appends it to its section (made at the end when missing).
    void WriteString(const std::string& section, const std::string& ident, const std::string& value);
    // Several keys of one section in one replace of the file: all or none are written.
    void WriteStrings(const std::string& section, const std::vector<std::pair<std::string, std::string>>& values);

private:
    std::vector<std::string> ReadLines() const;
    std::string fFileName;
};

} // namespace rtl
