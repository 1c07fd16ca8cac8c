// Styles: the look of the whole application by name.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace vcl {

// The known styles are "Windows" (the toolkit's plain look) and "Aqua Light Slate" (a style
// sheet of ours). TrySetStyle of an unknown name shows an error box and returns false; the
// program goes on in the style it had.
class TStyleManager {
public:
    static bool TrySetStyle(const std::string& name, bool showErrorDialog = true);
    static std::string ActiveStyleName();
    static std::vector<std::string> StyleNames();
    static bool IsKnownStyle(const std::string& name);
    // The toolkit applies a style by name (its own style sheet); installed by the toolkit.
    static void SetStyleApplier(std::function<void(const std::string&)> apply);
};

} // namespace vcl
