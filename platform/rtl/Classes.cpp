/*
 * Implements component ownership and mutual free-notification links, index-checked pointer and
 * string lists with name=value lines and text loading and saving, and byte streams over POSIX
 * files and memory. An owner frees its components newest first. Destroy runs once and tells every
 * linked component before the links are dropped. The lists throw EListError on a bad index.
 * TStream's buffer helpers turn short reads and writes into exceptions. The string list and the
 * memory stream load through TFileStream, which opens only regular files and takes a non-blocking
 * flock, and they save through WriteFileAtomic.
 */
#include "Classes.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <limits>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace rtl {

namespace {

[[noreturn]] void ListIndexError(int i) {
    throw EListError("List index out of bounds (" + std::to_string(i) + ")");
}

} // namespace

// ---- TComponent ----

TComponent::TComponent(TComponent* owner) : fAlive(std::make_shared<char>(0)) {
    // The owner records itself in fOwner, appends the new component and sends opInsert to its
    // other components.
    if (owner) owner->InsertComponent(this);
}

TComponent::~TComponent() {
    // Runs here too, for a component deleted directly instead of through Free; the flag makes it a
    // no-op after BeforeDestruction.
    Destroy();
    // Newest first, so a component never outlives one created before it that it may rely on.
    while (!fComponents.empty()) {
        TComponent* c = fComponents.back();
        fComponents.pop_back();
        // Cleared before Free, so the child's destructor does not call RemoveComponent on an owner
        // that has already taken it off the list.
        c->fOwner = nullptr;
        c->Free();
    }
    // Set only when this component is destroyed while its owner lives, for example by a direct
    // Free.
    if (fOwner) fOwner->RemoveComponent(this);
}

void TComponent::Free() {
    // BeforeDestruction runs before delete, while the whole object still exists, so an override is
    // reached and handlers see a complete component.
    BeforeDestruction();
    delete this;
}

void TComponent::BeforeDestruction() { Destroy(); }

// Once only, whichever of BeforeDestruction and the destructor comes first.
void TComponent::Destroy() {
    if (fDestroying) return;
    fDestroying = true;
    fAlive.reset();
    std::vector<TComponent*> linked;
    // Emptied first, so the RemoveFreeNotification that each handler's Notification calls finds
    // nothing left to edit on this side.
    linked.swap(fFreeNotifies);
    for (TComponent* c : linked) {
        auto& back = c->fFreeNotifies;
        // Drops the back link, so the other component never notifies this one after it is freed.
        back.erase(std::remove(back.begin(), back.end(), this), back.end());
        c->Notification(this, opRemove);
    }
}

TComponent* TComponent::Components(int i) const {
    if (i < 0 || i >= ComponentCount()) ListIndexError(i);
    return fComponents[static_cast<size_t>(i)];
}

TComponent* TComponent::FindComponent(const std::string& name) const {
    // An empty name never matches, even a component whose Name is empty.
    if (name.empty()) return nullptr;
    auto same = [](const std::string& a, const std::string& b) {
        // Compares byte by byte through std::tolower, so letter case is ignored.
        return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
                   return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
               });
    };
    // The first match in insertion order wins.
    for (TComponent* c : fComponents)
        if (same(c->Name, name)) return c;
    return nullptr;
}

void TComponent::FreeNotification(TComponent* c) {
    // Null and self are ignored; the link is made both ways, each side at most once.
    if (!c || c == this) return;
    if (std::find(fFreeNotifies.begin(), fFreeNotifies.end(), c) == fFreeNotifies.end()) fFreeNotifies.push_back(c);
    if (std::find(c->fFreeNotifies.begin(), c->fFreeNotifies.end(), this) == c->fFreeNotifies.end())
        c->fFreeNotifies.push_back(this);
}

void TComponent::RemoveFreeNotification(TComponent* c) {
    if (!c) return;
    fFreeNotifies.erase(std::remove(fFreeNotifies.begin(), fFreeNotifies.end(), c), fFreeNotifies.end());
    c->fFreeNotifies.erase(std::remove(c->fFreeNotifies.begin(), c->fFreeNotifies.end(), this),
                           c->fFreeNotifies.end());
}

void TComponent::Notification(TComponent* c, TOperation op) {
    // A removed component is unlinked, so it is never notified about again.
    if (op == opRemove) RemoveFreeNotification(c);
    // A copy: a handler may free or add components while the news goes round.
    const std::vector<TComponent*> owned = fComponents;
    for (TComponent* child : owned)
        if (child != c && std::find(fComponents.begin(), fComponents.end(), child) != fComponents.end())
            child->Notification(c, op);
}

void TComponent::InsertComponent(TComponent* c) {
    c->fOwner = this;
    fComponents.push_back(c);
    Notification(c, opInsert);
}

void TComponent::RemoveComponent(TComponent* c) {
    auto it = std::find(fComponents.begin(), fComponents.end(), c);
    if (it != fComponents.end()) fComponents.erase(it);
    c->fOwner = nullptr;
    // No opRemove during teardown: the destructor frees the remaining components itself, and
    // Destroy has already told the linked ones.
    if (!fDestroying) Notification(c, opRemove);
}

// ---- TList ----

void TList::Check(int i) const {
    // Valid indices are 0..Count-1; anything else throws EListError with the index.
    if (i < 0 || i >= Count()) ListIndexError(i);
}

void* TList::Items(int i) const {
    Check(i);
    return fItems[static_cast<size_t>(i)];
}

void TList::SetItem(int i, void* p) {
    Check(i);
    fItems[static_cast<size_t>(i)] = p;
}

int TList::Add(void* p) {
    fItems.push_back(p);
    return Count() - 1;
}

void TList::Insert(int i, void* p) {
    // i may equal Count, which appends.
    if (i < 0 || i > Count()) ListIndexError(i);
    fItems.insert(fItems.begin() + i, p);
}

void TList::Delete(int i) {
    Check(i);
    fItems.erase(fItems.begin() + i);
}

int TList::IndexOf(void* p) const {
    auto it = std::find(fItems.begin(), fItems.end(), p);
    return it == fItems.end() ? -1 : static_cast<int>(it - fItems.begin());
}

int TList::Remove(void* p) {
    const int i = IndexOf(p);
    // Returns the removed item's old index, or -1 when it is not in the list.
    if (i >= 0) Delete(i);
    return i;
}

void TList::Exchange(int i, int j) {
    Check(i);
    Check(j);
    std::swap(fItems[static_cast<size_t>(i)], fItems[static_cast<size_t>(j)]);
}

void TList::Move(int from, int to) {
    // Equal indices return before the checks, so Move(3, 3) on an empty list does not throw.
    if (from == to) return;
    Check(from);
    Check(to);
    void* p = fItems[static_cast<size_t>(from)];
    fItems.erase(fItems.begin() + from);
    // The item lands at index to of the final list: for [a,b,c,d], Move(0, 2) erases a to give
    // [b,c,d], then inserts it at 2 to give [b,c,a,d].
    fItems.insert(fItems.begin() + to, p);
}

// ---- TStringList ----

const std::string& TStringList::Strings(int i) const {
    if (i < 0 || i >= Count()) ListIndexError(i);
    return fItems[static_cast<size_t>(i)];
}

std::string& TStringList::operator[](int i) {
    if (i < 0 || i >= Count()) ListIndexError(i);
    return fItems[static_cast<size_t>(i)];
}

int TStringList::Add(const std::string& s) {
    fItems.push_back(s);
    return Count() - 1;
}

void TStringList::Insert(int i, const std::string& s) {
    if (i < 0 || i > Count()) ListIndexError(i);
    fItems.insert(fItems.begin() + i, s);
}

void TStringList::Delete(int i) {
    if (i < 0 || i >= Count()) ListIndexError(i);
    fItems.erase(fItems.begin() + i);
}

int TStringList::IndexOf(const std::string& s) const {
    for (int i = 0; i < Count(); ++i)
        if (SameText(fItems[static_cast<size_t>(i)], s)) return i;
    return -1;
}

int TStringList::IndexOfName(const std::string& name) const {
    for (int i = 0; i < Count(); ++i) {
        const std::string& line = fItems[static_cast<size_t>(i)];
        // The name is the text before the first '=': "k=a=b" has name "k" and value "a=b"; lines
        // without '=' have no name and are skipped.
        const size_t eq = line.find('=');
        if (eq != std::string::npos && SameText(line.substr(0, eq), name)) return i;
    }
    return -1;
}

std::string TStringList::Names(int i) const {
    const std::string& line = Strings(i);
    const size_t eq = line.find('=');
    return eq == std::string::npos ? std::string() : line.substr(0, eq);
}

std::string TStringList::ValueFromIndex(int i) const {
    const std::string& line = Strings(i);
    const size_t eq = line.find('=');
    return eq == std::string::npos ? std::string() : line.substr(eq + 1);
}

std::string TStringList::Values(const std::string& name) const {
    const int i = IndexOfName(name);
    return i < 0 ? std::string() : ValueFromIndex(i);
}

void TStringList::SetValue(const std::string& name, const std::string& value) {
    const int i = IndexOfName(name);
    // An empty value deletes the first line of that name instead of storing "name=".
    if (value.empty()) {
        if (i >= 0) Delete(i);
    } else if (i >= 0) {
        // The line is rebuilt with the name as passed here, replacing the stored spelling.
        fItems[static_cast<size_t>(i)] = name + "=" + value;
    } else {
        Add(name + "=" + value);
    }
}

std::string TStringList::Text() const {
    std::string text;
    // Every line, the last one included, is followed by LineBreak; an empty list gives an empty
    // string.
    for (const std::string& s : fItems) {
        text += s;
        text += LineBreak;
    }
    return text;
}

void TStringList::SetText(const std::string& text) {
    std::vector<std::string> items;
    size_t start = 0;
    // Splits at \r, \n or \r\n: "a\n\nb" gives "a", "" and "b", a final break adds no empty line,
    // and empty text gives an empty list.
    while (start < text.size()) {
        const size_t end = text.find_first_of("\r\n", start);
        if (end == std::string::npos) {
            items.push_back(text.substr(start));
            break;
        }
        items.push_back(text.substr(start, end - start));
        // Steps over two characters only for \r directly followed by \n.
        start = end + ((text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') ? 2 : 1);
    }
    // The old lines are replaced in one swap, after the whole text has been split.
    fItems.swap(items);
}

namespace {
constexpr char kUtf8Mark[] = "\xEF\xBB\xBF";
}

void TStringList::LoadFromBytes(std::string text) {
    // Remembers the UTF-8 mark, so that saving writes it back.
    WriteBOM = text.compare(0, 3, kUtf8Mark) == 0;
    if (WriteBOM) text.erase(0, 3);
    SetText(text);
}

std::string TStringList::SavedBytes() const {
    // A first line that begins with the mark bytes gets a mark in front, so that loading strips
    // only that added mark and the line comes back whole.
    const bool firstLineLooksLikeAMark = !fItems.empty() && fItems.front().compare(0, 3, kUtf8Mark) == 0;
    return (WriteBOM || firstLineLooksLikeAMark ? std::string(kUtf8Mark) : std::string()) + Text();
}

void TStringList::LoadFromFile(const std::string& fileName) {
    TMemoryStream data;
    data.LoadFromFile(fileName);
    LoadFromBytes(std::string(reinterpret_cast<const char*>(data.Memory()), static_cast<size_t>(data.Size())));
}

void TStringList::LoadFromStream(TStream& stream) {
    const int64_t pos = stream.Position();
    const int64_t size = stream.Size();
    std::string text;
    // Reads from the current position to the end; a negative position or one at or past the end
    // gives an empty list.
    if (pos >= 0 && size > pos) {
        text.resize(static_cast<size_t>(size - pos));
        stream.ReadBuffer(text.data(), size - pos);
    }
    LoadFromBytes(std::move(text));
}

void TStringList::SaveToFile(const std::string& fileName) const {
    const std::string text = SavedBytes();
    WriteFileAtomic(fileName, text.data(), text.size());
}

void TStringList::SaveToStream(TStream& stream) const {
    const std::string text = SavedBytes();
    stream.WriteBuffer(text.data(), static_cast<int64_t>(text.size()));
}

// ---- TStream ----

int64_t TStream::Size() {
    // Measured by seeking to the end and then back to the saved position.
    const int64_t pos = Seek(0, TSeekOrigin::soCurrent);
    const int64_t size = Seek(0, TSeekOrigin::soEnd);
    Seek(pos, TSeekOrigin::soBeginning);
    return size;
}

void TStream::ReadBuffer(void* buffer, int64_t count) {
    // A count of zero or less does nothing; a short transfer throws.
    if (count > 0 && Read(buffer, count) != count) throw EReadError("Stream read error");
}

void TStream::WriteBuffer(const void* buffer, int64_t count) {
    if (count > 0 && Write(buffer, count) != count) throw EWriteError("Stream write error");
}

int64_t TStream::CopyFrom(TStream& source, int64_t count) {
    // A count of zero or less copies the whole source from its start.
    if (count <= 0) {
        source.SetPosition(0);
        count = source.Size();
    }
    constexpr int64_t kChunk = 64 * 1024;
    // Copies in chunks of at most 64 KiB: a count of 100000 goes as 65536 and then 34464 bytes.
    std::vector<uint8_t> buf(static_cast<size_t>(std::min(count, kChunk)));
    int64_t left = count;
    while (left > 0) {
        const int64_t n = std::min(left, kChunk);
        source.ReadBuffer(buf.data(), n);
        WriteBuffer(buf.data(), n);
        left -= n;
    }
    return count;
}

// ---- TFileStream ----

TFileStream::TFileStream(const std::string& fileName, uint32_t mode) : fFileName(fileName) {
    // Create mode needs every bit of fmCreate; otherwise the low two bits choose the access.
    const bool create = (mode & fmCreate) == fmCreate;
    const uint32_t access = mode & 3u;
    int flags = O_CLOEXEC;
    if (create) flags |= O_RDWR | O_CREAT;  // truncated only once the lock is ours
    else if (access == fmOpenWrite) flags |= O_WRONLY;
    else if (access == fmOpenReadWrite) flags |= O_RDWR;
    else flags |= O_RDONLY;
    // Decides between an exclusive and a shared lock below.
    const bool writing = create || access == fmOpenWrite || access == fmOpenReadWrite;

    const auto fail = [&](const std::string& reason) {
        // A create failure throws EFCreateError, any other EFOpenError, both naming the file and
        // the reason.
        if (create) throw EFCreateError("Cannot create file \"" + fFileName + "\". " + reason);
        throw EFOpenError("Cannot open file \"" + fFileName + "\". " + reason);
    };
    const auto closeAndFail = [&](const std::string& reason) {
        ::close(fFd);
        fFd = -1;
        fail(reason);
    };

    // Opened non-blocking so that a named pipe with no writer (or a device) cannot hang the
    // open; only regular files are streamed, and the flag is cleared once that is known.
    fFd = ::open(fFileName.c_str(), flags | O_NONBLOCK, 0666);
    if (fFd < 0) fail(std::strerror(errno));
    struct stat st {};
    if (::fstat(fFd, &st) != 0) closeAndFail(std::strerror(errno));
    // A directory reports the EISDIR text; any other non-regular file gets its own message.
    if (!S_ISREG(st.st_mode)) closeAndFail(S_ISDIR(st.st_mode) ? std::strerror(EISDIR) : "It is not a regular file");
    if (::fcntl(fFd, F_SETFL, ::fcntl(fFd, F_GETFL) & ~O_NONBLOCK) != 0) closeAndFail(std::strerror(errno));
    // A reader denies others writing and a writer needs the file to itself; both fail at once
    // instead of waiting, as a sharing violation does.
    if (::flock(fFd, (writing ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0)
        closeAndFail(errno == EWOULDBLOCK ? "The file is in use by another process" : std::strerror(errno));
    // Truncated only after the lock is held, so a file in use by another process is never emptied.
    if (create && ::ftruncate(fFd, 0) != 0) closeAndFail(std::strerror(errno));
}

TFileStream::~TFileStream() {
    if (fFd >= 0) ::close(fFd);  // closing drops the lock
}

int64_t TFileStream::Read(void* buffer, int64_t count) {
    int64_t done = 0;
    auto* out = static_cast<uint8_t*>(buffer);
    while (done < count) {
        // At most 1 GiB (1 << 30) per system call.
        const size_t want = static_cast<size_t>(std::min<int64_t>(count - done, 1 << 30));
        const ssize_t n = ::read(fFd, out + done, want);
        if (n < 0 && errno == EINTR) continue;
        // Stops at end of file or on an error other than EINTR and returns what was transferred;
        // ReadBuffer turns the shortfall into EReadError.
        if (n <= 0) break;
        done += n;
    }
    return done;
}

int64_t TFileStream::Write(const void* buffer, int64_t count) {
    int64_t done = 0;
    const auto* in = static_cast<const uint8_t*>(buffer);
    while (done < count) {
        const size_t want = static_cast<size_t>(std::min<int64_t>(count - done, 1 << 30));
        const ssize_t n = ::write(fFd, in + done, want);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += n;
    }
    return done;
}

int64_t TFileStream::Seek(int64_t offset, TSeekOrigin origin) {
    const int whence = origin == TSeekOrigin::soBeginning ? SEEK_SET
                       : origin == TSeekOrigin::soCurrent ? SEEK_CUR
                                                          : SEEK_END;
    // Passes on lseek's result, -1 on failure.
    return static_cast<int64_t>(::lseek(fFd, static_cast<off_t>(offset), whence));
}

// ---- TMemoryStream ----

int64_t TMemoryStream::Read(void* buffer, int64_t count) {
    const int64_t size = Size();
    // Reading at or past the end returns 0.
    if (count <= 0 || fPos >= size) return 0;
    const int64_t n = std::min(count, size - fPos);
    std::memcpy(buffer, fData.data() + fPos, static_cast<size_t>(n));
    fPos += n;
    return n;
}

int64_t TMemoryStream::Write(const void* buffer, int64_t count) {
    if (count <= 0) return 0;
    // Refuses a write whose end would overflow int64_t.
    if (fPos > std::numeric_limits<int64_t>::max() - count) return 0;
    const int64_t end = fPos + count;
    if (end > Size()) fData.resize(static_cast<size_t>(end));  // a gap after a seek past the end is zeros
    std::memcpy(fData.data() + fPos, buffer, static_cast<size_t>(count));
    fPos = end;
    return count;
}

int64_t TMemoryStream::Seek(int64_t offset, TSeekOrigin origin) {
    const int64_t base = origin == TSeekOrigin::soBeginning ? 0 : origin == TSeekOrigin::soCurrent ? fPos : Size();
    if ((offset > 0 && base > std::numeric_limits<int64_t>::max() - offset) || base + offset < 0)
        return -1;  // refused; the position stays where it was
    fPos = base + offset;
    return fPos;
}

void TMemoryStream::SetSize(int64_t n) {
    if (n < 0) throw ERangeError("Invalid stream size");
    fData.resize(static_cast<size_t>(n));
    // A position past the new end is moved back to it.
    if (fPos > n) fPos = n;
}

void TMemoryStream::LoadFromFile(const std::string& fileName) {
    // Opened for reading, which takes the shared lock, so a writer elsewhere makes this fail at
    // once.
    TFileStream f(fileName, fmOpenRead | fmShareDenyWrite);
    LoadFromStream(f);
}

void TMemoryStream::SaveToFile(const std::string& fileName) const {
    WriteFileAtomic(fileName, fData.data(), fData.size());
}

void TMemoryStream::LoadFromStream(TStream& s) {
    // Always loads the whole source from its start, whatever its position was.
    s.SetPosition(0);
    const int64_t size = s.Size();
    // Sized first; a short read then throws from ReadBuffer, and an empty source reads nothing.
    SetSize(size);
    fPos = 0;
    s.ReadBuffer(fData.data(), size);
}

} // namespace rtl
