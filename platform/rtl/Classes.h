// Class-library basics: components with owners, lists, string lists and streams.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Events.h"
#include "SysUtils.h"

namespace rtl {

// An object whose content another of its kind can take over with Assign. The default
// assignment hands over to the source's AssignTo, whose default raises the class library's
// assignment error.
class TPersistent : public TObject {
public:
    virtual std::string ClassName() const { return "TPersistent"; }
    virtual void Assign(const TPersistent* source) {
        if (source) source->AssignTo(this);
        else AssignError(nullptr);
    }

protected:
    virtual void AssignTo(TPersistent* dest) const { dest->AssignError(this); }
    [[noreturn]] void AssignError(const TPersistent* source) const {
        throw EConvertError("Cannot assign a " + (source ? source->ClassName() : std::string("nil")) + " to a " +
                            ClassName());
    }
};

enum TOperation { opInsert, opRemove };

// Tells whether a component still lives; hooks that outlive their target capture one and
// check it before every call. Safe to copy and to test from any thread.
class TLifetimeToken {
public:
    TLifetimeToken() = default;
    bool Alive() const { return !fAlive.expired(); }
    explicit operator bool() const { return Alive(); }
private:
    friend class TComponent;
    explicit TLifetimeToken(std::weak_ptr<const void> alive) : fAlive(std::move(alive)) {}
    std::weak_ptr<const void> fAlive;
};

// A component frees the components it owns when it is freed (newest first). Components that
// asked with FreeNotification hear of each other's end through Notification(c, opRemove).
class TComponent : public TObject {
public:
    explicit TComponent(TComponent* owner = nullptr);
    ~TComponent() override;
    TComponent(const TComponent&) = delete;
    TComponent& operator=(const TComponent&) = delete;

    TComponent* Owner() const { return fOwner; }
    int ComponentCount() const { return static_cast<int>(fComponents.size()); }
    TComponent* Components(int i) const;
    // The owned component (direct, not nested) of that name, ignoring case; null when none or
    // the name is empty.
    TComponent* FindComponent(const std::string& name) const;
    std::string Name;
    intptr_t Tag = 0;

    // Runs BeforeDestruction while the whole object still exists, then deletes it. Owners free
    // their components the same way; a plain delete skips the overridden BeforeDestruction.
    void Free();
    // Marks the component as going: its lifetime token expires and the components linked by
    // FreeNotification are told. Overrides (a form's OnDestroy) call the base at their end.
    virtual void BeforeDestruction();
    bool Destroying() const { return fDestroying; }
    TLifetimeToken LifetimeToken() const { return TLifetimeToken(fAlive); }

    // Links this component and c both ways: whichever goes first tells the other.
    void FreeNotification(TComponent* c);
    void RemoveFreeNotification(TComponent* c);
    // opInsert/opRemove of an owned component and the end of a linked one; the default hands
    // the news on to every owned component. Overrides drop their pointers to c and call the base.
    virtual void Notification(TComponent* c, TOperation op);

private:
    void InsertComponent(TComponent* c);
    void RemoveComponent(TComponent* c);
    void Destroy();
    TComponent* fOwner = nullptr;
    std::vector<TComponent*> fComponents;
    std::vector<TComponent*> fFreeNotifies;
    std::shared_ptr<const void> fAlive;
    bool fDestroying = false;
};

// Starts fn on a new thread. Raises std::system_error, as std::thread does, when the system
// refuses one (no room for another stack, too many threads) or a TThreadStartRefusal lives: every
// thread of ours is started here, so that a caller that can do the work itself does it then.
std::thread StartThread(std::function<void()> fn);

// Tests: while one lives, StartThread refuses every thread after the first `allowed`, as a
// system that can start no more. The one made before comes back after.
class TThreadStartRefusal {
public:
    explicit TThreadStartRefusal(int allowed = 0);
    ~TThreadStartRefusal();
    TThreadStartRefusal(const TThreadStartRefusal&) = delete;
    TThreadStartRefusal& operator=(const TThreadStartRefusal&) = delete;

private:
    int fBefore;
};

// A worker thread. Derived classes put their work in Execute and are started with Start (a class
// that starts at construction calls it at the end of its own constructor). There is
// no FreeOnTerminate: the owner stops the thread (Terminate), waits for it (WaitFor, which on the
// main thread keeps running synchronised calls) and deletes it. A derived class whose Execute
// reads its own members stops and joins in its own destructor (TerminateAndWait), since the base
// destructor runs after those members are gone.
class TThread : public TObject {
public:
    TThread();
    ~TThread() override; // terminates and joins a thread still running
    TThread(const TThread&) = delete;
    TThread& operator=(const TThread&) = delete;

    void Start();
    bool Started() const { return fStarted; }
    void Terminate() { fTerminated.store(true); }
    bool Terminated() const { return fTerminated.load(); }
    // Execute has returned (and OnTerminate has run).
    bool Finished() const { return fFinished.load(); }
    // Waits for the end of the thread and returns ReturnValue. On the main thread it keeps
    // running synchronised and queued calls while it waits, so a worker that synchronises on
    // its way out cannot deadlock it; a queued call's exception that no handler took is raised
    // once the thread is joined.
    int WaitFor();
    void TerminateAndWait() { Terminate(); if (fStarted) WaitFor(); }

    int ReturnValue = 0;
    // Kept for the callers that set it; every worker runs at the normal priority.
    enum TThreadPriority { tpIdle, tpLowest, tpLower, tpNormal, tpHigher, tpHighest, tpTimeCritical };
    TThreadPriority Priority = tpNormal;
    // An exception that escaped Execute; null otherwise.
    std::exception_ptr FatalException() const { return fFatal; }
    // Runs on the main thread (synchronised) after Execute.
    TNotifyEvent OnTerminate;

    // Runs method on the main thread and waits for it; an exception it raises is raised again
    // in the caller. On the main thread the method runs at once. Calls wait in one queue (first
    // in, first out) until the main thread reaches a check point: its message loop,
    // ProcessMessages, a modal loop or a WaitFor.
    static void Synchronize(TThread* thread, const std::function<void()>& method);
    void Synchronize(const std::function<void()>& method) { Synchronize(this, method); }
    // The same with a name a test can see while the call waits (PendingSynchronizeName).
    static void Synchronize(TThread* thread, const char* name, const std::function<void()>& method);

    // The same without waiting (inline on the main thread); an exception surfaces at the check point.
    static void Queue(TThread* thread, std::function<void()> method);
    void Queue(std::function<void()> method) { Queue(this, std::move(method)); }
    // Drops the queued calls of a thread (Synchronize callers waiting on them are released).
    static void RemoveQueuedEvents(TThread* thread);
    // Main thread: runs the calls waiting now, in order. True when one ran. An exception of a
    // queued call goes to the installed handler (called inside the catch block), or without one
    // propagates, the calls behind it staying for the next check point.
    static bool CheckSynchronize();
    static void SetQueuedExceptionHandler(std::function<void()> handler);
    static bool SynchronizePending();
    // Test seams of the main thread: the name of the oldest waiting call ("" when it has none or
    // nothing waits), and running that one call only (true when one ran; its exception as in
    // CheckSynchronize).
    static std::string PendingSynchronizeName();
    static bool PumpOne();
    // Called (once per burst) when a call starts waiting: the toolkit posts one wake-up to the
    // main thread, which then calls CheckSynchronize.
    static void SetWakeMainThread(std::function<void()> wake);

    static TThread* CurrentThread();

protected:
    virtual void Execute() = 0;

private:
    void Run();
    std::thread fThread;
    std::atomic<bool> fTerminated{false};
    std::atomic<bool> fFinished{false};
    bool fStarted = false;
    bool fJoined = false;
    std::exception_ptr fFatal;
};

// Plain list of pointers; a bad index raises EListError.
class TList {
public:
    int Count() const { return static_cast<int>(fItems.size()); }
    void* Items(int i) const;
    void SetItem(int i, void* p);
    int Add(void* p);
    void Insert(int i, void* p);
    void Delete(int i);
    int IndexOf(void* p) const;
    int Remove(void* p);
    void Clear() { fItems.clear(); }
    void Exchange(int i, int j);
    void Move(int from, int to);
private:
    void Check(int i) const;
    std::vector<void*> fItems;
};

// List that owns its objects (OwnsObjects true frees them on Delete, Clear and destruction).
template <typename T>
class TObjectList {
public:
    explicit TObjectList(bool ownsObjects = true) : OwnsObjects(ownsObjects) {}
    ~TObjectList() { Clear(); }
    TObjectList(const TObjectList&) = delete;
    TObjectList& operator=(const TObjectList&) = delete;

    bool OwnsObjects;
    int Count() const { return static_cast<int>(fItems.size()); }
    T* Items(int i) const { Check(i); return fItems[static_cast<size_t>(i)]; }
    T* operator[](int i) const { return Items(i); }
    int Add(T* p) { fItems.push_back(p); return Count() - 1; }
    void Insert(int i, T* p) {
        if (i < 0 || i > Count()) throw EListError("List index out of bounds (" + std::to_string(i) + ")");
        fItems.insert(fItems.begin() + i, p);
    }
    // Replaces item i; the old one is freed when the list owns its objects.
    void SetItem(int i, T* p) {
        Check(i);
        if (OwnsObjects && fItems[static_cast<size_t>(i)] != p) delete fItems[static_cast<size_t>(i)];
        fItems[static_cast<size_t>(i)] = p;
    }
    void Delete(int i) {
        Check(i);
        T* p = fItems[static_cast<size_t>(i)];
        fItems.erase(fItems.begin() + i);
        if (OwnsObjects) delete p;
    }
    // Takes item i out of the list without freeing it.
    T* Extract(int i) {
        Check(i);
        T* p = fItems[static_cast<size_t>(i)];
        fItems.erase(fItems.begin() + i);
        return p;
    }
    int IndexOf(const T* p) const {
        for (size_t i = 0; i < fItems.size(); ++i) if (fItems[i] == p) return static_cast<int>(i);
        return -1;
    }
    void Move(int from, int to) {
        Check(from); Check(to);
        T* p = fItems[static_cast<size_t>(from)];
        fItems.erase(fItems.begin() + from);
        fItems.insert(fItems.begin() + to, p);
    }
    void Clear() {
        std::vector<T*> items;
        items.swap(fItems);
        if (OwnsObjects) for (T* p : items) delete p;
    }
private:
    void Check(int i) const {
        if (i < 0 || i >= Count()) throw EListError("List index out of bounds (" + std::to_string(i) + ")");
    }
    std::vector<T*> fItems;
};

class TStream;

// Ordered strings with name=value access; files are read and written as UTF-8.
class TStringList {
public:
    int Count() const { return static_cast<int>(fItems.size()); }
    const std::string& Strings(int i) const;
    std::string& operator[](int i);
    int Add(const std::string& s);
    void Insert(int i, const std::string& s);
    void Delete(int i);
    void Clear() { fItems.clear(); }
    int IndexOf(const std::string& s) const;       // case-insensitive, as the class library does
    int IndexOfName(const std::string& name) const;
    std::string Names(int i) const;                // part before the first '=', empty without one
    std::string ValueFromIndex(int i) const;
    std::string Values(const std::string& name) const;
    void SetValue(const std::string& name, const std::string& value); // empty value deletes the line
    std::string Text() const;                      // every line followed by LineBreak
    void SetText(const std::string& text);         // splits on "\n", "\r\n" or "\r"
    // Exchanges the lines and WriteBOM (not LineBreak) with another list.
    void Swap(TStringList& other) noexcept {
        fItems.swap(other.fItems);
        std::swap(WriteBOM, other.WriteBOM);
    }
    // Reading drops one UTF-8 byte-order mark, noting it in WriteBOM, and splits as SetText;
    // LoadFromStream reads from the stream's position to its end. Writing puts Text() as UTF-8,
    // after a mark when WriteBOM is set or the first line itself begins with U+FEFF (which the
    // next read would take for the mark), so a write and a read give back the same lines.
    // SaveToFile replaces the file whole, so a failed write leaves the old file as it was.
    void LoadFromFile(const std::string& fileName);
    void LoadFromStream(TStream& stream);
    void SaveToFile(const std::string& fileName) const;
    void SaveToStream(TStream& stream) const;
    // Written after every line by Text() and the savers.
    std::string LineBreak = "\n";
    bool WriteBOM = false;
private:
    void LoadFromBytes(std::string text);
    std::string SavedBytes() const;
    std::vector<std::string> fItems;
};

enum class TSeekOrigin { soBeginning, soCurrent, soEnd };

class TStream {
public:
    virtual ~TStream() = default;
    virtual int64_t Read(void* buffer, int64_t count) = 0;
    virtual int64_t Write(const void* buffer, int64_t count) = 0;
    virtual int64_t Seek(int64_t offset, TSeekOrigin origin) = 0;
    int64_t Position() { return Seek(0, TSeekOrigin::soCurrent); }
    void SetPosition(int64_t p) { Seek(p, TSeekOrigin::soBeginning); }
    virtual int64_t Size();
    // Raise EReadError / EWriteError when fewer bytes move than asked.
    void ReadBuffer(void* buffer, int64_t count);
    void WriteBuffer(const void* buffer, int64_t count);
    int64_t CopyFrom(TStream& source, int64_t count); // count 0: the whole source from its start
};

enum TFileMode : uint32_t {
    fmOpenRead = 0x0000,
    fmOpenWrite = 0x0001,
    fmOpenReadWrite = 0x0002,
    fmShareDenyWrite = 0x0020,
    fmCreate = 0xFF00,
};

// Opened for reading it denies others writing (advisory lock); fmCreate truncates.
// Failures raise EFOpenError / EFCreateError naming the file.
class TFileStream : public TStream {
public:
    TFileStream(const std::string& fileName, uint32_t mode);
    ~TFileStream() override;
    int64_t Read(void* buffer, int64_t count) override;
    int64_t Write(const void* buffer, int64_t count) override;
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    const std::string& FileName() const { return fFileName; }
private:
    std::string fFileName;
    int fFd = -1;
};

class TMemoryStream : public TStream {
public:
    int64_t Read(void* buffer, int64_t count) override;
    int64_t Write(const void* buffer, int64_t count) override;
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    int64_t Size() override { return static_cast<int64_t>(fData.size()); }
    void SetSize(int64_t n);
    void Clear() { fData.clear(); fPos = 0; }
    uint8_t* Memory() { return fData.data(); }
    const uint8_t* Memory() const { return fData.data(); }
    void LoadFromFile(const std::string& fileName);
    void SaveToFile(const std::string& fileName) const;
    void LoadFromStream(TStream& s);
private:
    std::vector<uint8_t> fData;
    int64_t fPos = 0;
};

} // namespace rtl
