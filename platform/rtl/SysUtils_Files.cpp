#include "SysUtils.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace rtl {

namespace {

// The file a name stands for once its symbolic links are followed (a relative link from its own
// folder), so saving through a link replaces the link's target and the link stays. 0 or ELOOP.
int FollowLinks(const std::string& fileName, std::string& target) {
    target = fileName;
    for (int hop = 0; hop < 40; ++hop) {
        struct stat st {};
        if (::lstat(target.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return 0;
        std::vector<char> buf(static_cast<size_t>(st.st_size > 0 ? st.st_size : 4096) + 1);
        const ssize_t n = ::readlink(target.c_str(), buf.data(), buf.size() - 1);
        if (n < 0) return 0;
        std::string next(buf.data(), static_cast<size_t>(n));
        const size_t slash = target.find_last_of('/');
        if (next.empty() || next[0] != '/') next = (slash == std::string::npos ? "" : target.substr(0, slash + 1)) + next;
        target = next;
    }
    return ELOOP;
}

} // namespace

// The new content goes to a temporary beside the file (beside a link's target) and is renamed over
// it. The replaced file's permission bits carry over (a private 0600 file stays private, and its
// content is never in a more open temporary). A rename gives the name a new file: other hard links
// to the old one keep the old content.
int ReplaceFileContentsWith(const std::string& fileName, const std::function<int(int fd)>& write) {
    static std::atomic<unsigned> counter{0};
    std::string target;
    if (const int loop = FollowLinks(fileName, target)) return loop;
    struct stat st {};
    const bool exists = ::stat(target.c_str(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode)) return EISDIR;
    // A device, pipe or socket is not content to replace: the rename would put a plain file in
    // its place (for root, over /dev/null itself).
    if (exists && !S_ISREG(st.st_mode)) return EINVAL;
    std::string temp;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temp = target + ".part-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
        fd = ::open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, exists ? 0600 : 0666);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) return errno;
    int error = 0;
    try {
        error = write(fd);
    } catch (...) {
        ::close(fd);
        ::unlink(temp.c_str());
        throw;
    }
    if (error == 0 && exists && ::fchmod(fd, st.st_mode & 07777) != 0) error = errno;
    if (::close(fd) != 0 && error == 0) error = errno;
    if (error == 0 && ::rename(temp.c_str(), target.c_str()) != 0) error = errno;
    if (error != 0) ::unlink(temp.c_str());
    return error;
}

int WriteAllTo(int fd, const void* data, size_t size) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, bytes + done, size - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        done += static_cast<size_t>(n);
    }
    return 0;
}

int ReplaceFileContents(const std::string& fileName, const void* data, size_t size) {
    return ReplaceFileContentsWith(fileName, [&](int fd) { return WriteAllTo(fd, data, size); });
}

void WriteFileAtomic(const std::string& fileName, const void* data, size_t size) {
    const int error = ReplaceFileContents(fileName, data, size);
    if (error != 0)
        throw EFCreateError("Cannot create file \"" + fileName + "\". " +
                            (error == EISDIR   ? std::string("It is a folder")
                             : error == EINVAL ? std::string("It is not a regular file")
                                               : std::string(std::strerror(error))));
}

std::string ExtractFileName(const std::string& fileName) {
    const size_t slash = fileName.rfind('/');
    return slash == std::string::npos ? fileName : fileName.substr(slash + 1);
}

std::string ChangeFileExt(const std::string& fileName, const std::string& ext) {
    const size_t slash = fileName.rfind('/');
    const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    const size_t dot = fileName.rfind('.');
    if (dot == std::string::npos || dot < nameStart) return fileName + ext;
    return fileName.substr(0, dot) + ext;
}

bool FileExists(const std::string& fileName) {
    struct stat st {};
    return !fileName.empty() && ::stat(fileName.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool IsRegularFile(const std::string& path) {
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool DirectoryExists(const std::string& path) {
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool ForceDirectories(const std::string& path) {
    if (path.empty()) return false;
    if (DirectoryExists(path)) return true;
    std::string p = path;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    const size_t slash = p.find_last_of('/');
    if (slash != std::string::npos && slash > 0 && !ForceDirectories(p.substr(0, slash))) return false;
    if (::mkdir(p.c_str(), 0777) != 0 && errno != EEXIST) return false;
    return DirectoryExists(p);
}

bool IsWritableFolder(const std::string& path) {
    return DirectoryExists(path) && ::access(path.c_str(), W_OK | X_OK) == 0;
}

std::string XdgBaseFolder(const char* variable, const std::string& homeRelative) {
    const char* xdg = std::getenv(variable);
    std::string base;
    if (xdg && xdg[0] == '/') { // a relative value is invalid and ignored
        base = xdg;
    } else {
        const char* home = std::getenv("HOME");
        base = std::string(home && *home ? home : "") + homeRelative;
    }
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    return base;
}

std::string UserDataFolder(const std::string& appName) {
    return XdgBaseFolder("XDG_DATA_HOME", "/.local/share") + "/" + appName;
}

bool FindNameNoCase(const std::string& folder, const std::string& name, std::string& found) {
    DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
    if (!dir) return false;
    std::vector<std::string> matches;
    while (const dirent* e = ::readdir(dir))
        if (::strcasecmp(e->d_name, name.c_str()) == 0) matches.emplace_back(e->d_name);
    ::closedir(dir);
    if (matches.empty()) return false;
    std::sort(matches.begin(), matches.end());
    const auto exact = std::find(matches.begin(), matches.end(), name);
    found = exact != matches.end() ? *exact : matches.front();
    return true;
}

namespace {

bool Canonical(const std::string& path, std::string& out) {
    char buf[PATH_MAX];
    if (!::realpath(path.c_str(), buf)) return false;
    out = buf;
    return true;
}

} // namespace

bool IsPathInsideFolder(const std::string& path, const std::string& folder) {
    std::string base, target;
    if (path.empty() || !Canonical(folder, base)) return false;
    if (!Canonical(path, target)) {
        // Not there yet: its parent must resolve, and its own name must be a plain name.
        std::string p = path;
        while (p.size() > 1 && p.back() == '/') p.pop_back();
        const size_t slash = p.find_last_of('/');
        const std::string parent = slash == std::string::npos ? "." : (slash == 0 ? "/" : p.substr(0, slash));
        const std::string leaf = slash == std::string::npos ? p : p.substr(slash + 1);
        if (leaf.empty() || leaf == "." || leaf == ".." || !Canonical(parent, target)) return false;
        target += (target == "/" ? "" : "/") + leaf;
    }
    const std::string prefix = base == "/" ? base : base + "/";
    return target.size() > prefix.size() && target.compare(0, prefix.size(), prefix) == 0;
}

} // namespace rtl
