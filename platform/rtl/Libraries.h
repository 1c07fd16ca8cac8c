// Run-time libraries loaded and bound by name. A name first finds an in-process fake a test
// registered (names compare ignoring the case of A-Z), else the system loader's search for a
// bare name, or an absolute path; a relative path is refused, so the working folder never
// supplies code. Nothing is registered in the programs.
#pragma once

#include <map>
#include <string>

namespace rtl {

using HMODULE = void*;
using FARPROC = void*;

// Null when the library is not found; loading a loaded library counts one more use.
HMODULE LoadLibraryW(const std::string& name);
// Null for a missing symbol or an unknown handle.
FARPROC GetProcAddress(HMODULE module, const std::string& procName);
// Counts one use less; the last unloads. False for an unknown handle.
bool FreeLibrary(HMODULE module);

// An in-process library of symbols (exact names) found by LoadLibraryW before the system search.
void RegisterFakeLibrary(const std::string& name, const std::map<std::string, FARPROC>& symbols);
// Later loads no longer find it; handles already loaded keep their symbols.
void UnregisterFakeLibrary(const std::string& name);
// Uses of the library loaded under that name (as given to LoadLibraryW), 0 when not loaded.
int LibraryUseCount(const std::string& name);

} // namespace rtl
