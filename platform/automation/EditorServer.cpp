/*
 * DoJavaScript checks the script and the file, reads the configured command, spawns it with the
 * path as the last argument, and leaves a detached thread to reap it.
 */
#include "platform/automation/EditorServer.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <spawn.h>
#include <sys/wait.h>
#include <system_error>
#include <thread>

#include "platform/automation/OpenScript.h"
#include "platform/rtl/Classes.h"
#include "platform/rtl/IniFiles.h"

// The process environment, handed on to the editor as it is.
extern char** environ;

namespace automation {

const char* const kEditorProgId = "Photoshop.Application";

std::string EditorSettingsFile() { return rtl::XdgBaseFolder("XDG_CONFIG_HOME", "/.config") + "/Glintor_64.ini"; }

// Splits on spaces and tabs only, with no quoting: "myeditor  -n" gives {"myeditor", "-n"}; a
// blank or missing value falls back to xdg-open.
std::vector<std::string> EditorCommand() {
    const std::string value = rtl::TIniFile(EditorSettingsFile()).ReadString("Automation", "Editor", "");
    std::vector<std::string> words;
    size_t i = 0;
    while (i < value.size()) {
        while (i < value.size() && (value[i] == ' ' || value[i] == '\t')) ++i;
        const size_t start = i;
        while (i < value.size() && value[i] != ' ' && value[i] != '\t') ++i;
        if (i > start) words.push_back(value.substr(start, i - start));
    }
    if (words.empty()) words.push_back("xdg-open");
    return words;
}

void TEditorServer::DoJavaScript(const std::string& script) {
    std::string path;
    if (!ParseOpenScript(script, path)) throw EOleError("The editor accepts only its open-file script.");
    if (path.empty() || path[0] != '/' || !rtl::IsRegularFile(path))
        throw EOleError("Cannot open \"" + path + "\" in the editor: it is not a file.");
    std::vector<std::string> words = EditorCommand();
    words.push_back(path);
    std::vector<char*> argv;
    // argv points into the buffers of words, so words must stay alive until posix_spawnp returns.
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    // posix_spawnp looks the first word up on PATH and returns an error number instead of setting
    // errno.
    const int error = ::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ);
    if (error != 0)
        throw EOleError("Cannot start the editor \"" + words[0] + "\": " + std::strerror(error));
    // The editor may run as long as the user likes; a waiter of its own reaps it. Without a
    // thread for the waiter the editor still runs, and is reaped when the program ends.
    try {
        rtl::StartThread([pid] {
            int status = 0;
            // A wait interrupted by a signal is retried; any other failure ends the waiter.
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        }).detach();
    } catch (const std::system_error&) {
    }
}

void RegisterEditorServer() {
    RegisterServer(kEditorProgId, [] { return std::make_unique<TEditorServer>(); });
}

} // namespace automation
