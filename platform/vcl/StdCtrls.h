// Standard controls: buttons, labels, edits, check and radio buttons, combo and list boxes,
// group boxes, and the string lists they show.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "Controls.h"

namespace vcl {

// The items of a list control. Sorted keeps them in case-insensitive order (equal items stay
// in the order they came, duplicates allowed); Changed tells the owning control.
class TStrings {
public:
    int Count() const { return static_cast<int>(fItems.size()); }
    const std::string& Strings(int i) const;
    const std::string& operator[](int i) const { return Strings(i); }
    void SetString(int i, const std::string& s);
    // Appends (or, sorted, inserts in order); returns the index the item took.
    int Add(const std::string& s);
    void Insert(int i, const std::string& s); // refused on a sorted list
    void Delete(int i);
    void Clear();
    // Case-insensitive, as the class library does; -1 when absent.
    int IndexOf(const std::string& s) const;
    void Assign(const std::vector<std::string>& items);
    std::string Text() const;             // every item followed by "\n"
    void SetText(const std::string& text); // splits on "\n", "\r\n" or "\r"
    void BeginUpdate() { ++fUpdating; }
    void EndUpdate();

    bool Sorted() const { return fSorted; }
    void SetSorted(bool s);

    std::function<void()> Changed;

private:
    void Check(int i) const;
    void Notify();
    std::vector<std::string> fItems;
    bool fSorted = false;
    int fUpdating = 0;
    bool fPending = false;
};

// Case-insensitive comparison of the list controls (ASCII letters folded).
int CompareTextFold(const std::string& a, const std::string& b);

// Empties items, then adds the name (without folder) of each file of folder matching mask,
// hidden ones included, in rtl::ListFolder's order (by name ignoring case): regular files and
// links to them, never folders. The batch commands' file lists.
void FillWithFolderFiles(TStrings& items, const std::string& folder, const std::string& mask);

// ---- Buttons ----

class TButtonControl : public TWinControl {
public:
    explicit TButtonControl(TComponent* owner = nullptr) : TWinControl(owner) { TabStop = true; }
};

// A push button. Click (code or user) sets the form's ModalResult to the button's own, then
// fires OnClick. Default answers Enter on its form, Cancel answers Esc.
class TButton : public TButtonControl {
public:
    explicit TButton(TComponent* owner = nullptr);
    std::string ClassName() const override { return "TButton"; }
    void Click() override;
    bool Default = false;
    bool Cancel = false;
    TModalResult ModalResult = mrNone;
};

enum TCheckBoxState { cbUnchecked, cbChecked, cbGrayed };
enum TLeftRight { taLeftJustify, taRightJustify };

// Checked from code or by the user fires OnClick when the state changes.
class TCheckBox : public TButtonControl {
public:
    explicit TCheckBox(TComponent* owner = nullptr);
    std::string ClassName() const override { return "TCheckBox"; }
    bool Checked() const { return fState == cbChecked; }
    void SetChecked(bool c) { SetState(c ? cbChecked : cbUnchecked); }
    TCheckBoxState State() const { return fState; }
    void SetState(TCheckBoxState s);
    bool AllowGrayed = false;
    TLeftRight Alignment = taRightJustify;
    // The user's click: unchecked -> checked (-> grayed when allowed) -> unchecked.
    void UserToggle();
private:
    TCheckBoxState fState = cbUnchecked;
};

// Checking one unchecks the radio buttons beside it (same parent) without their events;
// becoming checked fires OnClick.
class TRadioButton : public TButtonControl {
public:
    explicit TRadioButton(TComponent* owner = nullptr);
    std::string ClassName() const override { return "TRadioButton"; }
    bool Checked() const { return fChecked; }
    void SetChecked(bool c);
    void UserClick() { if (Enabled()) SetChecked(true); }
private:
    bool fChecked = false;
};

// ---- Labels ----

// s without its accelerator marks: "&x" shows "x" (the first such x is the accelerator, its byte
// offset in the result goes to mark, else -1), "&&" shows "&".
std::string StripAccelChars(const std::string& s, int* mark = nullptr);

enum TAlignment { taLeft, taRight, taCenter };

// The caption's lines are its "\n"-separated parts, with WordWrap broken further at spaces to
// fit the width (a word wider than the width keeps a line of its own). AutoSize makes the label
// as large as its lines in its font; with WordWrap only the height follows. The sizes come from
// the canvas's measure, so the label is exactly as large as the text the desktop draws.
class TLabel : public TGraphicControl {
public:
    explicit TLabel(TComponent* owner = nullptr);
    std::string ClassName() const override { return "TLabel"; }
    TAlignment Alignment = taLeft;
    bool Transparent = false;
    bool WordWrap = false;
    bool AutoSize = true;
    TWinControl* FocusControl = nullptr;
    // "&" marks the next character as the accelerator (shown underlined); "&&" shows one "&".
    bool ShowAccelChar = true;
    void SetText(const std::string& s) override;
    void FontChanged() override;
    void SetBounds(int left, int top, int width, int height) override;
    // Sizes an auto-sized label to its text (after AutoSize or WordWrap changed).
    void AdjustBounds();
    // The lines as shown (accelerator marks taken out), and the left of each at the label's width
    // and alignment; one line's height. marks, when given, gets per line the byte offset of the
    // underlined character, or -1 (wrapped labels underline nothing).
    std::vector<std::string> Lines(std::vector<int>* marks = nullptr);
    int LineLeft(const std::string& line);
    // The columns, from the line's left, under which the marked character is underlined.
    std::pair<int, int> AccelUnderline(const std::string& line, int mark);
    int LineHeight();
protected:
    void Paint() override;
    // The size is settled before the peer shows it: fonts are often set after the caption.
    void CreatePeers() override;
private:
    bool fAdjusting = false;
};

// ---- Edits ----

// OnChange fires on every change of the text, from code or from the user.
class TCustomEdit : public TWinControl {
public:
    explicit TCustomEdit(TComponent* owner = nullptr);
    void SetText(const std::string& s) override;
    // The user typed: the new whole text.
    void UserEdit(const std::string& text);
    bool ReadOnly = false;
    int MaxLength = 0; // 0: no limit
    bool NumbersOnly = false;
    TAlignment Alignment = taLeft;
    TNotifyEvent OnChange;
protected:
    virtual void Change() { OnChange(this); }
};

class TEdit : public TCustomEdit {
public:
    explicit TEdit(TComponent* owner = nullptr) : TCustomEdit(owner) {}
    std::string ClassName() const override { return "TEdit"; }
};

class TMemo : public TCustomEdit {
public:
    explicit TMemo(TComponent* owner = nullptr);
    std::string ClassName() const override { return "TMemo"; }
    TStrings Lines;
};

// ---- Lists ----

enum TComboBoxStyle { csDropDown, csSimple, csDropDownList, csOwnerDrawFixed, csOwnerDrawVariable };

// ItemIndex set from code fires nothing. The user's choice fires OnClick, then OnSelect (or
// OnChange when OnSelect is unassigned); typing into an editable box fires OnChange.
class TComboBox : public TWinControl {
public:
    explicit TComboBox(TComponent* owner = nullptr);
    std::string ClassName() const override { return "TComboBox"; }
    TStrings Items;
    int ItemIndex() const { return fItemIndex; }
    void SetItemIndex(int i); // -1 clears; out of range is ignored
    TComboBoxStyle Style = csDropDown;
    bool Sorted() const { return Items.Sorted(); }
    void SetSorted(bool s);
    int DropDownCount = 8;
    void SetText(const std::string& s) override;

    void UserSelect(int index);
    void UserEdit(const std::string& text);

    TNotifyEvent OnChange;
    TNotifyEvent OnSelect;
    TNotifyEvent OnDropDown;
    TNotifyEvent OnCloseUp;
private:
    void ItemsChanged();
    int fItemIndex = -1;
};

// ItemIndex from code fires nothing; OnClick comes from the user only.
class TListBox : public TWinControl {
public:
    explicit TListBox(TComponent* owner = nullptr);
    std::string ClassName() const override { return "TListBox"; }
    TStrings Items;
    int ItemIndex() const { return fItemIndex; }
    void SetItemIndex(int i);
    bool MultiSelect = false;
    bool Selected(int i) const;
    void SetSelected(int i, bool s);
    int SelCount() const;
    void ClearSelection();
    bool Sorted() const { return Items.Sorted(); }
    void SetSorted(bool s) { Items.SetSorted(s); }

    // The user clicked item index (-1: below the items).
    void UserClickItem(int index, TShiftState shift = 0);
private:
    void ItemsChanged();
    int fItemIndex = -1;
    std::vector<bool> fSelected;
};

// ---- Group box ----

class TGroupBox : public TCustomControl {
public:
    explicit TGroupBox(TComponent* owner = nullptr);
    std::string ClassName() const override { return "TGroupBox"; }
};

} // namespace vcl
