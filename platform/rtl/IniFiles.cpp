/*
 * Reads and writes INI text by loading the whole file as lines on each call. SectionOf and KeyOf
 * classify a line, FindSection marks a section's range, and the readers search that range.
 * WriteStrings checks every name and value first, then edits the line vector and passes the joined
 * text to WriteFileAtomic. No state is kept between calls besides the file name.
 */
#include "IniFiles.h"

#include <cerrno>
#include <unordered_map>

#include <sys/stat.h>

namespace rtl {

namespace {

bool IsComment(const std::string& trimmed) { return !trimmed.empty() && (trimmed[0] == ';' || trimmed[0] == '#'); }

// The section name of a header line, or false.
bool SectionOf(const std::string& line, std::string& name) {
    const std::string t = TrimBlanks(line);
    // Only the text up to the first "]" counts; anything after it is ignored, and "[]" yields an
    // empty name.
    if (t.size() < 2 || t[0] != '[') return false;
    const size_t close = t.find(']');
    if (close == std::string::npos) return false;
    name = TrimBlanks(t.substr(1, close - 1));
    return true;
}

// The key of an entry line, or false.
bool KeyOf(const std::string& line, std::string& key) {
    const std::string t = TrimBlanks(line);
    if (t.empty() || IsComment(t) || t[0] == '[') return false;
    // The key is the trimmed text before the first "=", so " Name =v" gives "Name", and "=x" gives
    // an empty key.
    const size_t eq = line.find('=');
    if (eq == std::string::npos) return false;
    key = TrimBlanks(line.substr(0, eq));
    return true;
}

// The lines of the first section of that name: [first, last) after its header; false when absent.
bool FindSection(const std::vector<std::string>& lines, const std::string& section, size_t& first, size_t& last) {
    std::string name;
    for (size_t i = 0; i < lines.size(); ++i) {
        // The match ignores case, and the loop returns at the first one, so a later header of the
        // same name is never found and its entries are invisible to reads and writes.
        if (!SectionOf(lines[i], name) || !SameText(name, section)) continue;
        first = i + 1;
        last = first;
        while (last < lines.size() && !SectionOf(lines[last], name)) ++last;
        return true;
    }
    return false;
}

void CheckName(const std::string& what, const std::string& name) {
    if (name.find_first_of("\r\n") != std::string::npos)
        throw EIniFileException("Invalid INI " + what + ": it holds a line break");
}

} // namespace

std::vector<std::string> TIniFile::ReadLines() const {
    struct stat st;
    // Only a missing file reads as empty; any other stat failure falls through to LoadFromFile.
    if (::stat(fFileName.c_str(), &st) != 0 && errno == ENOENT) return {};
    TStringList list;
    list.LoadFromFile(fFileName);
    std::vector<std::string> lines;
    lines.reserve(static_cast<size_t>(list.Count()));
    for (int i = 0; i < list.Count(); ++i) lines.push_back(list.Strings(i));
    return lines;
}

std::string TIniFile::ReadString(const std::string& section, const std::string& ident, const std::string& def) const {
    const std::vector<std::string> lines = ReadLines();
    size_t first = 0, last = 0;
    if (!FindSection(lines, section, first, last)) return def;
    std::string key;
    for (size_t i = first; i < last; ++i)
        if (KeyOf(lines[i], key) && SameText(key, ident)) return lines[i].substr(lines[i].find('=') + 1);
    return def;
}

bool TIniFile::SectionExists(const std::string& section) const {
    size_t first = 0, last = 0;
    return FindSection(ReadLines(), section, first, last);
}

void TIniFile::ReadSectionValues(const std::string& section, TStringList& strings) const {
    const std::vector<std::string> lines = ReadLines();
    // Cleared even when the section is absent, so the caller never keeps stale entries.
    strings.Clear();
    size_t first = 0, last = 0;
    if (!FindSection(lines, section, first, last)) return;
    std::string key;
    for (size_t i = first; i < last; ++i)
        if (KeyOf(lines[i], key)) strings.Add(key + "=" + lines[i].substr(lines[i].find('=') + 1));
}

void TIniFile::WriteString(const std::string& section, const std::string& ident, const std::string& value) {
    WriteStrings(section, {{ident, value}});
}

void TIniFile::WriteStrings(const std::string& section, const std::vector<std::pair<std::string, std::string>>& values) {
    // All checks run before the file is read, so one bad key or value leaves the file untouched.
    CheckName("section name", section);
    if (section.find(']') != std::string::npos || TrimBlanks(section) != section)
        throw EIniFileException("Invalid INI section name \"" + section + "\"");
    for (const auto& [ident, value] : values) {
        CheckName("key", ident);
        CheckName("value", value);
        const std::string t = TrimBlanks(ident);
        if (t.empty() || t != ident || ident.find('=') != std::string::npos || ident[0] == '[' || IsComment(t))
            throw EIniFileException("Invalid INI key \"" + ident + "\"");
    }

    std::vector<std::string> lines = ReadLines();
    size_t first = 0, last = 0;
    if (!FindSection(lines, section, first, last)) {
        // A missing section is appended with an empty range; this happens even when values is
        // empty.
        lines.push_back("[" + section + "]");
        first = last = lines.size();
    }
    // New keys go after the section's last non-blank line.
    size_t insertAt = last;
    while (insertAt > first && TrimBlanks(lines[insertAt - 1]).empty()) --insertAt;
    // Keys by folded name (first occurrence); new keys index past the old lines.
    std::unordered_map<std::string, size_t> where;
    std::string key;
    for (size_t i = first; i < insertAt; ++i)
        if (KeyOf(lines[i], key)) where.emplace(LowerCase(key), i);
    std::vector<std::string> added;
    for (const auto& [ident, value] : values) {
        const auto [it, fresh] = where.emplace(LowerCase(ident), lines.size() + added.size());
        if (fresh) {
            added.push_back(ident + "=" + value);
        } else if (it->second >= lines.size()) {
            std::string& line = added[it->second - lines.size()];
            line = line.substr(0, line.find('=')) + "=" + value;
        } else {
            std::string& line = lines[it->second];
            KeyOf(line, key);
            // The key is re-read from the line, so its spelling in the file stays, but any blanks
            // around it are dropped.
            line = key + "=" + value;
        }
    }
    // Inserted only now, so the indices stored in where stayed valid during the loop.
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(insertAt), added.begin(), added.end());
    std::string text;
    for (const std::string& line : lines) {
        text += line;
        text += '\n';
    }
    WriteFileAtomic(fFileName, text.data(), text.size());
}

} // namespace rtl
