// Class-library basics: components with owners, lists, string lists and streams.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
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

// A component frees the components it owns when it is freed.
class TComponent : public TObject {
public:
    explicit TComponent(TComponent* owner = nullptr);
    ~TComponent() override;
    TComponent(const TComponent&) = delete;
    TComponent& operator=(const TComponent&) = delete;

    TComponent* Owner() const { return fOwner; }
    int ComponentCount() const { return static_cast<int>(fComponents.size()); }
    TComponent* Components(int i) const;
    std::string Name;

private:
    void InsertComponent(TComponent* c);
    void RemoveComponent(TComponent* c);
    TComponent* fOwner = nullptr;
    std::vector<TComponent*> fComponents;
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
    std::string Text() const;                      // every line followed by "\n"
    void SetText(const std::string& text);         // splits on "\n", "\r\n" or "\r"
    void LoadFromFile(const std::string& fileName);
    void SaveToFile(const std::string& fileName) const;
private:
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
