// Numbers read from text, file-name parts and the sorted folder listing.
#include "SysUtils.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>

namespace rtl {

// Blanks and tabs at either end are dropped; an empty remainder, anything but decimal digits after
// one optional sign, or a value outside int gives def, so " -12 " is -12 while "+", "1 2", "12a"
// and "3000000000" all give def.
int StrToIntDef(const std::string& s, int def) {
    size_t a = 0, b = s.size();
    while (a < b && (s[a] == ' ' || s[a] == '\t')) ++a;
    while (b > a && (s[b - 1] == ' ' || s[b - 1] == '\t')) --b;
    if (a == b) return def;
    const std::string t = s.substr(a, b - a);
    // strtoll would skip further white space and take a lone sign as 0: both are not numbers.
    const size_t digits = (t[0] == '+' || t[0] == '-') ? 1 : 0;
    if (digits >= t.size() || !std::isdigit(static_cast<unsigned char>(t[digits]))) return def;
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(t.c_str(), &end, 10);
    // strtoll reports overflow of long long only through errno and stops at the first non-digit,
    // so each test catches its own case.
    if (errno != 0 || end != t.c_str() + t.size() || v < INT_MIN || v > INT_MAX) return def;
    return static_cast<int>(v);
}

// The text before the last '/', or "" when there is none: "/x" and "//x" give "/", "a/b/" gives
// "a/b".
std::string ExtractFileDir(const std::string& fileName) {
    const size_t slash = fileName.find_last_of('/');
    if (slash == std::string::npos) return std::string();
    size_t end = slash;
    while (end > 0 && fileName[end - 1] == '/') --end; // "a//b" names folder "a"
    return end == 0 ? std::string("/") : fileName.substr(0, end);
}

namespace {

char LowerChar(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

// Case-insensitive: '?' takes any one character and '*' any run; on a mismatch after a '*' the
// star takes one more character and matching resumes, so "a*c" against "abbc" lets the star take
// "b", then "bb", before 'c' matches. An empty mask matches only an empty name.
bool WildMatch(const char* n, const char* m) {
    // Iterative match with one back-track point for the last '*'.
    const char* star = nullptr;
    const char* back = nullptr;
    while (*n) {
        if (*m == '*') {
            star = m++;
            back = n;
        } else if (*m == '?' || (*m && LowerChar(*m) == LowerChar(*n))) {
            ++m;
            ++n;
        } else if (star) {
            m = star + 1;
            n = ++back;
        } else {
            return false;
        }
    }
    while (*m == '*') ++m;
    return *m == 0;
}

std::string LowerAscii(std::string s) {
    for (char& c : s) c = LowerChar(c);
    return s;
}

} // namespace

// Only the part after the last '/' is matched, so masks never name folders.
bool MatchesMask(const std::string& fileName, const std::string& mask) {
    const size_t slash = fileName.find_last_of('/');
    const std::string name = slash == std::string::npos ? fileName : fileName.substr(slash + 1);
    return WildMatch(name.c_str(), mask.c_str());
}

// An empty folder name or one that cannot be opened gives an empty list; an error while stepping
// stops the scan and returns what was read, sorted. Names starting with '.' are left out unless
// Hidden; folders come only with Folders and skip the masks; files must match a mask when any are
// given; other entry types are skipped.
std::vector<TFolderEntry> ListFolder(const std::string& folder, const TFolderListOptions& options) {
    namespace fs = std::filesystem;
    std::vector<TFolderEntry> entries;
    if (folder.empty()) return entries; // no folder named (not the working folder)
    std::error_code ec;
    fs::directory_iterator dir(fs::path(folder), fs::directory_options::skip_permission_denied, ec);
    if (ec) return entries;
    for (fs::directory_iterator end; dir != end; dir.increment(ec)) {
        if (ec) break;
        const std::string name = dir->path().filename().string();
        if (name.empty() || (name[0] == '.' && !options.Hidden)) continue;
        std::error_code e2;
        if (dir->is_directory(e2)) {
            if (options.Folders) entries.push_back({name, true});
            continue;
        }
        if (!dir->is_regular_file(e2)) continue;
        if (!options.Masks.empty() && std::none_of(options.Masks.begin(), options.Masks.end(),
                                                   [&](const std::string& m) { return MatchesMask(name, m); }))
            continue;
        entries.push_back({name, false});
    }
    // The file system's own order differs between file systems: sort so callers see one order.
    std::vector<std::pair<std::string, size_t>> keys;
    keys.reserve(entries.size());
    // Lower-case key with the entry's index; ties fall back to exact byte order, so "A.txt" comes
    // before "a.txt" and folders and files interleave by name.
    for (size_t i = 0; i < entries.size(); ++i) keys.emplace_back(LowerAscii(entries[i].Name), i);
    std::sort(keys.begin(), keys.end(), [&](const auto& a, const auto& b) {
        if (a.first != b.first) return a.first < b.first;
        return entries[a.second].Name < entries[b.second].Name;
    });
    std::vector<TFolderEntry> sorted;
    sorted.reserve(entries.size());
    for (const auto& k : keys) sorted.push_back(std::move(entries[k.second]));
    return sorted;
}

} // namespace rtl
