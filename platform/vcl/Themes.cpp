/*
 * Holds the active style name and the callback that applies a style in one function-local state.
 * TrySetStyle accepts only names from the fixed list (exact, case-sensitive match), stores the
 * name and then runs the applier when one is installed.
 */
#include "Themes.h"

#include "Dialogs.h"

namespace vcl {

namespace {

struct TStyleState {
    std::string active = "Windows";
    std::function<void(const std::string&)> apply;
};

TStyleState& State() {
    static TStyleState s;
    return s;
}

const std::vector<std::string>& Names() {
    static const std::vector<std::string> names{"Windows", "Aqua Light Slate"};
    return names;
}

} // namespace

bool TStyleManager::IsKnownStyle(const std::string& name) {
    for (const std::string& n : Names())
        if (n == name) return true;
    return false;
}

std::vector<std::string> TStyleManager::StyleNames() { return Names(); }

std::string TStyleManager::ActiveStyleName() { return State().active; }

bool TStyleManager::TrySetStyle(const std::string& name, bool showErrorDialog) {
    if (!IsKnownStyle(name)) {
        if (showErrorDialog) MessageDlg("Style '" + name + "' not found", mtError, mbOK);
        return false;
    }
    State().active = name;
    if (State().apply) State().apply(name);
    return true;
}

void TStyleManager::SetStyleApplier(std::function<void(const std::string&)> apply) {
    State().apply = std::move(apply);
    // Applies the stored name at once, so a style chosen before any applier existed still takes
    // effect.
    if (State().apply) State().apply(State().active);
}

} // namespace vcl
