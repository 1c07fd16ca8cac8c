#include "glintor/EffectLibrary.h"

#include <strings.h>

namespace glintor {

std::string EffectFolderPath(const std::string& programFolder, const TEffectView& view) {
    std::string base = programFolder;
    if (!base.empty() && base.back() != '/') base += '/';
    return base + view.Folder;
}

std::string OverlayFileName(const std::string& thumbnail) {
    const size_t slash = thumbnail.rfind('/');
    const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    // A name that is only ".jpg" has no stem to name an overlay by.
    if (thumbnail.size() < nameStart + 5 || ::strcasecmp(thumbnail.c_str() + thumbnail.size() - 4, ".jpg") != 0)
        return "";
    return thumbnail.substr(0, thumbnail.size() - 4) + ".efc";
}

} // namespace glintor
