// A temporary folder that is the application's program folder while it lives (where a window
// finds its hand-in file and writes its hand-back), removed with everything in it at the end.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>

#include "platform/vcl/Forms.h"

namespace benchimg {

struct TProgramFolder {
    std::string path;
    // exeName: the program's file name in the folder.
    explicit TProgramFolder(const std::string& exeName) {
        std::string tmpl = (std::filesystem::temp_directory_path() / "bench_program_XXXXXX").string();
        path = ::mkdtemp(tmpl.data());
        vcl::Application->SetExeName(path + "/" + exeName);
    }
    ~TProgramFolder() { std::filesystem::remove_all(path); }
    TProgramFolder(const TProgramFolder&) = delete;
    TProgramFolder& operator=(const TProgramFolder&) = delete;
    std::string File(const std::string& name) const { return path + "/" + name; }
};

} // namespace benchimg
