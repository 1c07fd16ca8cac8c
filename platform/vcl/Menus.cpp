/*
 * Converts shortcuts between key codes with modifier bits and text. Menu items are kept in a tree
 * whose child lists and parent links Add, Remove and the destructor update together. A menu's root
 * item answers key lookups by clicking the first match it finds depth first, and popups go to one
 * handler shared by all popup menus.
 */
#include "Menus.h"

#include <algorithm>
#include <cctype>

namespace vcl {

TShortCut ShortCut(uint16_t key, TShiftState shift) {
    // Only the low byte of the key is kept, so Ctrl with 'S' (0x53) gives 0x4053.
    TShortCut s = static_cast<TShortCut>(key & 0xFF);
    if (shift & ssShift) s |= scShift;
    if (shift & ssCtrl) s |= scCtrl;
    if (shift & ssAlt) s |= scAlt;
    return s;
}

namespace {

struct TKeyName {
    uint16_t Key;
    const char* Name;
};

// Names of the keys that are not letters, digits or function keys.
constexpr TKeyName kKeyNames[] = {
    {VK_BACK, "BkSp"}, {VK_TAB, "Tab"}, {VK_RETURN, "Enter"}, {VK_ESCAPE, "Esc"}, {VK_SPACE, "Space"},
    {VK_PRIOR, "PgUp"}, {VK_NEXT, "PgDn"}, {VK_END, "End"}, {VK_HOME, "Home"}, {VK_LEFT, "Left"},
    {VK_UP, "Up"}, {VK_RIGHT, "Right"}, {VK_DOWN, "Down"}, {VK_INSERT, "Ins"}, {VK_DELETE, "Del"},
    {VK_ADD, "Num +"}, {VK_SUBTRACT, "Num -"}, {VK_OEM_PLUS, "="}, {VK_OEM_MINUS, "-"}, {VK_OEM_4, "["},
    {VK_OEM_6, "]"},
};

std::string KeyName(uint16_t key) {
    if ((key >= '0' && key <= '9') || (key >= 'A' && key <= 'Z')) return std::string(1, static_cast<char>(key));
    // Covers F1 to F12: VK_F1 + 4 gives "F5".
    if (key >= VK_F1 && key < VK_F1 + 12) return "F" + std::to_string(key - VK_F1 + 1);
    for (const TKeyName& k : kKeyNames)
        if (k.Key == key) return k.Name;
    return "";
}

std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

} // namespace

std::string ShortCutToText(TShortCut s) {
    const std::string name = KeyName(static_cast<uint16_t>(s & 0xFF));
    // A key without a name gives empty text even when modifiers are set.
    if (name.empty()) return "";
    std::string t;
    if (s & scShift) t += "Shift+";
    if (s & scCtrl) t += "Ctrl+";
    if (s & scAlt) t += "Alt+";
    return t + name;
}

TShortCut TextToShortCut(const std::string& text) {
    std::string rest = text;
    TShortCut mods = 0;
    // Strips modifier prefixes case-insensitively and in any order, so "ctrl+Shift+S" leaves "S"
    // with scCtrl | scShift.
    for (;;) {
        const std::string low = Lower(rest);
        if (low.rfind("shift+", 0) == 0) { mods |= scShift; rest = rest.substr(6); }
        else if (low.rfind("ctrl+", 0) == 0) { mods |= scCtrl; rest = rest.substr(5); }
        else if (low.rfind("alt+", 0) == 0) { mods |= scAlt; rest = rest.substr(4); }
        else break;
    }
    // Tries every key code for a name equal to the rest, ignoring case; an unknown rest gives 0
    // and drops any modifiers already found.
    for (uint16_t key = 1; key < 256; ++key) {
        const std::string name = KeyName(key);
        if (!name.empty() && Lower(name) == Lower(rest)) return static_cast<TShortCut>(mods | key);
    }
    return 0;
}

// ---- TMenuItem ----

TMenuItem::~TMenuItem() {
    // Children lose their parent link, so none of them later calls Remove on this destroyed item.
    for (TMenuItem* i : fItems) i->fParent = nullptr;
    if (fParent) fParent->Remove(this);
}

TMenuItem* TMenuItem::Items(int i) const {
    if (i < 0 || i >= Count()) throw rtl::EListError("List index out of bounds (" + std::to_string(i) + ")");
    return fItems[static_cast<size_t>(i)];
}

void TMenuItem::Add(TMenuItem* item) {
    // Adding an item to its current parent does nothing; an item under another parent is moved
    // here.
    if (!item || item->fParent == this) return;
    if (item->fParent) item->fParent->Remove(item);
    fItems.push_back(item);
    item->fParent = this;
}

void TMenuItem::Remove(TMenuItem* item) {
    auto it = std::find(fItems.begin(), fItems.end(), item);
    if (it == fItems.end()) return;
    fItems.erase(it);
    item->fParent = nullptr;
}

void TMenuItem::Click() {
    if (AutoCheck) {
        // Only siblings under the same parent that are radio items with the same GroupIndex are
        // unchecked.
        if (RadioItem) {
            Checked = true;
            if (fParent)
                for (TMenuItem* s : fParent->fItems)
                    if (s != this && s->RadioItem && s->GroupIndex == GroupIndex) s->Checked = false;
        } else {
            Checked = !Checked;
        }
    }
    // Checked is already updated when OnClick runs.
    OnClick(this);
}

TMenuItem* TMenuItem::FindShortCut(TShortCut s) {
    for (TMenuItem* i : fItems) {
        // A disabled or hidden item hides its whole subtree, and shortcut 0 never matches.
        if (!i->Enabled || !i->Visible) continue;
        if (i->ShortCut == s && s != 0) return i;
        if (TMenuItem* f = i->FindShortCut(s)) return f;
    }
    return nullptr;
}

// ---- Menus ----

TMenu::TMenu(TComponent* owner) : TComponent(owner), fItems(new TMenuItem(this)) {}
TMenu::~TMenu() = default;

bool TMenu::IsShortCut(uint16_t key, TShiftState shift) {
    TMenuItem* item = fItems->FindShortCut(ShortCut(key, shift));
    if (!item) return false;
    item->Click();
    return true;
}

namespace {
std::function<void(TPopupMenu*, TPoint)>& PopupHandler() {
    // One handler serves every popup menu and is made on first use.
    static std::function<void(TPopupMenu*, TPoint)> handler;
    return handler;
}
} // namespace

void TPopupMenu::SetPopupHandler(std::function<void(TPopupMenu*, TPoint)> handler) {
    PopupHandler() = std::move(handler);
}

void TPopupMenu::Popup(int x, int y) {
    PopupPoint = Point(x, y);
    ++PopupCount;
    // OnPopup runs before the handler, so it can change the items about to be shown.
    OnPopup(this);
    if (PopupHandler()) PopupHandler()(this, PopupPoint);
}

} // namespace vcl
