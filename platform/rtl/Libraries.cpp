/*
 * Emulates LoadLibraryW, GetProcAddress and FreeLibrary over dlopen and dlsym, plus in-process
 * fake libraries registered as name-to-symbol maps. Each loaded library is a reference-counted
 * TLoaded record in gLoaded, and the HMODULE handed out is that record's address. All of this
 * state sits behind gLock.
 */
#include "Libraries.h"

#include <memory>
#include <mutex>
#include <vector>

#include <dlfcn.h>

#include "SysUtils.h"

namespace rtl {

namespace {

// dl stays null for a fake record, which is how GetProcAddress tells the two kinds apart;
// fakeSymbols is a copy taken at load time.
struct TLoaded {
    std::string key;
    std::map<std::string, FARPROC> fakeSymbols;
    void* dl = nullptr;
    int uses = 0;
};

std::mutex gLock;
std::map<std::string, std::map<std::string, FARPROC>> gFakes;  // by folded name
std::vector<std::unique_ptr<TLoaded>> gLoaded;

TLoaded* FindByKey(const std::string& key) {
    for (auto& l : gLoaded)
        if (l->key == key) return l.get();
    return nullptr;
}

TLoaded* FindByHandle(HMODULE module) {
    for (auto& l : gLoaded)
        if (l.get() == module) return l.get();
    return nullptr;
}

} // namespace

HMODULE LoadLibraryW(const std::string& name) {
    if (name.empty()) return nullptr;
    std::lock_guard<std::mutex> lock(gLock);
    const std::string fakeKey = "fake:" + LowerCase(name);
    // An already loaded fake is reused before gFakes is consulted, so it survives
    // UnregisterFakeLibrary until its uses reach zero.
    if (TLoaded* l = FindByKey(fakeKey)) {
        ++l->uses;
        return l;
    }
    if (auto f = gFakes.find(LowerCase(name)); f != gFakes.end()) {
        auto l = std::make_unique<TLoaded>();
        l->key = fakeKey;
        l->fakeSymbols = f->second;
        l->uses = 1;
        gLoaded.push_back(std::move(l));
        return gLoaded.back().get();
    }
    // A relative path would be looked up from the working folder.
    if (name.find('/') != std::string::npos && name[0] != '/') return nullptr;
    // Real libraries are keyed by the exact name, unlike fakes, whose names are lower-cased.
    const std::string dlKey = "dl:" + name;
    if (TLoaded* l = FindByKey(dlKey)) {
        ++l->uses;
        return l;
    }
    void* dl = ::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!dl) return nullptr;
    auto l = std::make_unique<TLoaded>();
    l->key = dlKey;
    l->dl = dl;
    l->uses = 1;
    gLoaded.push_back(std::move(l));
    return gLoaded.back().get();
}

FARPROC GetProcAddress(HMODULE module, const std::string& procName) {
    std::lock_guard<std::mutex> lock(gLock);
    TLoaded* l = FindByHandle(module);
    if (!l) return nullptr;
    if (!l->dl) {
        // Fake symbol names match case-sensitively.
        const auto it = l->fakeSymbols.find(procName);
        return it == l->fakeSymbols.end() ? nullptr : it->second;
    }
    return ::dlsym(l->dl, procName.c_str());
}

bool FreeLibrary(HMODULE module) {
    std::lock_guard<std::mutex> lock(gLock);
    TLoaded* l = FindByHandle(module);
    if (!l) return false;
    // The record is destroyed when uses reach zero; after that, the handle is unknown and
    // FreeLibrary returns false.
    if (--l->uses > 0) return true;
    if (l->dl) ::dlclose(l->dl);
    for (auto it = gLoaded.begin(); it != gLoaded.end(); ++it)
        if (it->get() == l) {
            gLoaded.erase(it);
            break;
        }
    return true;
}

void RegisterFakeLibrary(const std::string& name, const std::map<std::string, FARPROC>& symbols) {
    std::lock_guard<std::mutex> lock(gLock);
    gFakes[LowerCase(name)] = symbols;
}

void UnregisterFakeLibrary(const std::string& name) {
    std::lock_guard<std::mutex> lock(gLock);
    gFakes.erase(LowerCase(name));
}

int LibraryUseCount(const std::string& name) {
    std::lock_guard<std::mutex> lock(gLock);
    int uses = 0;
    // A name may count in both kinds: for example, a fake loaded once and a real library of that
    // name loaded twice give 3.
    if (TLoaded* l = FindByKey("fake:" + LowerCase(name))) uses += l->uses;
    if (TLoaded* l = FindByKey("dl:" + name)) uses += l->uses;
    return uses;
}

} // namespace rtl
