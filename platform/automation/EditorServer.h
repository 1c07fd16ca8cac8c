// Our server for the outside image editor's ProgID: it accepts only the open-file script and
// starts the editor the user configured on that file. The editor is "Editor=" of section
// "[Automation]" in $XDG_CONFIG_HOME/Glintor_64.ini (default "xdg-open"), split on blanks into
// the program and its first arguments; the file's path is added as the last argument. It is
// started directly (no shell), so nothing in the path can change what runs.
#pragma once

#include <string>
#include <vector>

#include "platform/automation/Automation.h"

namespace automation {

extern const char* const kEditorProgId; // "Photoshop.Application"

// The settings file: $XDG_CONFIG_HOME/Glintor_64.ini when XDG_CONFIG_HOME is an absolute path,
// else ~/.config/Glintor_64.ini.
std::string EditorSettingsFile();
// The editor's command words from the settings file (never empty).
std::vector<std::string> EditorCommand();

class TEditorServer : public TAutomationObject {
public:
    // Parses script as the open script; raises EOleError when it is anything else, when the path
    // is not an absolute path to a regular file, or when the editor cannot be started (the reason
    // named). The editor runs on its own; it is reaped when it ends.
    void DoJavaScript(const std::string& script) override;
};

// Registers TEditorServer under kEditorProgId.
void RegisterEditorServer();

} // namespace automation
