// Menus: items with captions, shortcuts and checks; the main menu answers its shortcuts.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Controls.h"

namespace vcl {

// Key code in the low byte (and 219/221 for the bracket keys), modifiers in the high bits.
using TShortCut = uint16_t;
constexpr TShortCut scShift = 0x2000, scCtrl = 0x4000, scAlt = 0x8000, scNone = 0;

TShortCut ShortCut(uint16_t key, TShiftState shift);
// "Ctrl+Shift+S", "F1", "Del", "[", "]"...; empty for none.
std::string ShortCutToText(TShortCut s);
// The reverse of ShortCutToText (case-insensitive); 0 for text it does not know.
TShortCut TextToShortCut(const std::string& text);

class TMenuItem : public TComponent {
public:
    explicit TMenuItem(TComponent* owner = nullptr) : TComponent(owner) {}
    ~TMenuItem() override;
    std::string ClassName() const { return "TMenuItem"; }

    std::string Caption;
    TShortCut ShortCut = 0;
    bool Enabled = true;
    bool Visible = true;
    bool Checked = false;
    bool AutoCheck = false;
    bool RadioItem = false;
    uint8_t GroupIndex = 0;
    int ImageIndex = -1;
    std::string Hint;

    int Count() const { return static_cast<int>(fItems.size()); }
    TMenuItem* Items(int i) const;
    void Add(TMenuItem* item);
    void Remove(TMenuItem* item);
    TMenuItem* ParentItem() const { return fParent; }
    bool IsLine() const { return Caption == "-"; }

    // Runs the item: AutoCheck toggles Checked (a radio item checks itself and unchecks its
    // group), then OnClick.
    virtual void Click();
    TNotifyEvent OnClick;

    // Finds the enabled, visible item (at any depth, its parents enabled and visible too) with
    // this shortcut.
    TMenuItem* FindShortCut(TShortCut s);

private:
    std::vector<TMenuItem*> fItems;
    TMenuItem* fParent = nullptr;
};

class TMenu : public TComponent {
public:
    explicit TMenu(TComponent* owner = nullptr);
    ~TMenu() override;
    TMenuItem* Items() const { return fItems; }
    // Clicks the item with the shortcut of key and shift; true when there was one.
    bool IsShortCut(uint16_t key, TShiftState shift);
    class TImageList* Images = nullptr;
private:
    TMenuItem* fItems;
};

class TMainMenu : public TMenu {
public:
    explicit TMainMenu(TComponent* owner = nullptr) : TMenu(owner) {}
};

// Popup (at screen coordinates) fires OnPopup; the toolkit then shows the items, headless the
// request is recorded (PopupPoint, PopupCount) and no item is chosen.
class TPopupMenu : public TMenu {
public:
    explicit TPopupMenu(TComponent* owner = nullptr) : TMenu(owner) {}
    void Popup(int x, int y);
    TNotifyEvent OnPopup;
    TComponent* PopupComponent = nullptr;
    TPoint PopupPoint;
    int PopupCount = 0;
    // Shows the items at a screen point; installed by the toolkit.
    static void SetPopupHandler(std::function<void(TPopupMenu*, TPoint)> handler);
};

} // namespace vcl
