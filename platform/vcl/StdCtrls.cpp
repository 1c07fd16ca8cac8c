/*
 * Implements the string list and the standard controls built on it. TStrings folds ASCII case when
 * sorting and searching, and it holds change notices back between BeginUpdate and EndUpdate.
 * Combo, list and memo hook its Changed callback in their constructors to resync, and controls
 * push new state to their peer through PeerChanged. User* methods stand for user input and return
 * early on a disabled control. Labels measure, wrap and place their text with their canvas each
 * time they adjust or paint.
 */
#include "StdCtrls.h"

#include <algorithm>

#include "Forms.h"

namespace vcl {

namespace {
// Folds only ASCII A-Z; other bytes, including UTF-8 ones, compare as they are.
char Fold(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
} // namespace

// Compares folded bytes as unsigned, then puts a shorter prefix first: "abc" vs "ABCD" gives -1,
// and "Apple" vs "apple" gives 0.
int CompareTextFold(const std::string& a, const std::string& b) {
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        const unsigned char x = static_cast<unsigned char>(Fold(a[i])), y = static_cast<unsigned char>(Fold(b[i]));
        if (x != y) return x < y ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

void FillWithFolderFiles(TStrings& items, const std::string& folder, const std::string& mask) {
    rtl::TFolderListOptions options;
    options.Masks = {mask};
    // Hidden entries are listed too, and the update bracket turns the clear and every add into at
    // most one change notice.
    options.Hidden = true;
    items.BeginUpdate();
    items.Clear();
    for (const rtl::TFolderEntry& e : rtl::ListFolder(folder, options)) items.Add(e.Name);
    items.EndUpdate();
}

// ---- TStrings ----

void TStrings::Check(int i) const {
    if (i < 0 || i >= Count()) throw rtl::EListError("List index out of bounds (" + std::to_string(i) + ")");
}

void TStrings::Notify() {
    // Inside BeginUpdate the notice is only recorded, for EndUpdate to send.
    if (fUpdating > 0) {
        fPending = true;
        return;
    }
    if (Changed) Changed();
}

void TStrings::EndUpdate() {
    // Only the outermost EndUpdate fires, once, and only if a change was recorded; an unmatched
    // call does nothing.
    if (fUpdating > 0 && --fUpdating == 0 && fPending) {
        fPending = false;
        if (Changed) Changed();
    }
}

const std::string& TStrings::Strings(int i) const {
    Check(i);
    return fItems[static_cast<size_t>(i)];
}

void TStrings::SetString(int i, const std::string& s) {
    Check(i);
    // A sorted list reinserts the new text at its sorted place, so its index can change; Add sends
    // the one notice.
    if (fSorted) {
        fItems.erase(fItems.begin() + i);
        Add(s);
        return;
    }
    fItems[static_cast<size_t>(i)] = s;
    Notify();
}

int TStrings::Add(const std::string& s) {
    // Unsorted lists append. In a sorted ["a","B","c"], adding "b" lands at 2, after the equal
    // "B".
    size_t pos = fItems.size();
    if (fSorted) {
        // After every item that does not sort above s, so equal items keep their arrival order.
        pos = static_cast<size_t>(std::upper_bound(fItems.begin(), fItems.end(), s,
                                                   [](const std::string& a, const std::string& b) {
                                                       return CompareTextFold(a, b) < 0;
                                                   }) -
                                  fItems.begin());
    }
    fItems.insert(fItems.begin() + static_cast<std::ptrdiff_t>(pos), s);
    Notify();
    return static_cast<int>(pos);
}

void TStrings::Insert(int i, const std::string& s) {
    // Inserting is refused on a sorted list; i may equal Count to append.
    if (fSorted) throw rtl::EListError("Operation not allowed on sorted list");
    if (i < 0 || i > Count()) throw rtl::EListError("List index out of bounds (" + std::to_string(i) + ")");
    fItems.insert(fItems.begin() + i, s);
    Notify();
}

void TStrings::Delete(int i) {
    Check(i);
    fItems.erase(fItems.begin() + i);
    Notify();
}

void TStrings::Clear() {
    if (fItems.empty()) return;
    fItems.clear();
    Notify();
}

int TStrings::IndexOf(const std::string& s) const {
    // A linear, case-folded search that returns the first match, whether the list is sorted or
    // not.
    for (size_t i = 0; i < fItems.size(); ++i)
        if (CompareTextFold(fItems[i], s) == 0) return static_cast<int>(i);
    return -1;
}

void TStrings::Assign(const std::vector<std::string>& items) {
    BeginUpdate();
    fItems.clear();
    for (const std::string& s : items) Add(s);
    // Forces a notice even when nothing was added, so assigning an empty list still reports;
    // inside an outer update it waits for that update's end.
    fPending = true;
    EndUpdate();
}

std::string TStrings::Text() const {
    std::string t;
    // Every line ends in "\n": ["a","b"] gives "a\nb\n", and an empty list gives "".
    for (const std::string& s : fItems) t += s + "\n";
    return t;
}

void TStrings::SetText(const std::string& text) {
    std::vector<std::string> lines;
    std::string cur;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\r' || c == '\n') {
            lines.push_back(cur);
            cur.clear();
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else {
            cur += c;
        }
    }
    // Unterminated text counts as a last line only when it is not empty. So "a\nb\n" gives
    // ["a","b"] and matches Text, while "a\n\n" gives ["a",""].
    if (!cur.empty()) lines.push_back(cur);
    Assign(lines);
}

void TStrings::SetSorted(bool s) {
    if (s == fSorted) return;
    fSorted = s;
    // Turning sorting on stable-sorts the items and notifies; turning it off keeps their order and
    // sends nothing.
    if (s) {
        std::stable_sort(fItems.begin(), fItems.end(),
                         [](const std::string& a, const std::string& b) { return CompareTextFold(a, b) < 0; });
        Notify();
    }
}

// ---- Buttons ----

TButton::TButton(TComponent* owner) : TButtonControl(owner) { SetBounds(0, 0, 75, 25); }

void TButton::Click() {
    // The parent form gets ModalResult before the inherited Click runs.
    if (TCustomForm* f = ParentForm()) f->SetModalResult(ModalResult);
    TButtonControl::Click();
}

TCheckBox::TCheckBox(TComponent* owner) : TButtonControl(owner) { SetBounds(0, 0, 97, 17); }

void TCheckBox::SetState(TCheckBoxState s) {
    // A real change updates the peer and then fires Click, whether the change comes from code or
    // from UserToggle.
    if (s == fState) return;
    fState = s;
    PeerChanged(TPeerChange::State);
    Click();
}

void TCheckBox::UserToggle() {
    if (!Enabled()) return;
    switch (fState) {
    case cbUnchecked: SetState(cbChecked); break;
    // Cycles unchecked, checked, grayed when AllowGrayed is set, then unchecked.
    case cbChecked: SetState(AllowGrayed ? cbGrayed : cbUnchecked); break;
    case cbGrayed: SetState(cbUnchecked); break;
    }
}

TRadioButton::TRadioButton(TComponent* owner) : TButtonControl(owner) { SetBounds(0, 0, 113, 17); }

void TRadioButton::SetChecked(bool c) {
    if (c == fChecked) return;
    fChecked = c;
    PeerChanged(TPeerChange::State);
    // Unchecking touches no sibling and fires no Click.
    if (!c) return;
    if (TWinControl* p = Parent()) {
        // Checking unchecks every other radio button among the parent's direct controls. It writes
        // their field directly, so none of them fires Click.
        for (int i = 0; i < p->ControlCount(); ++i) {
            auto* r = dynamic_cast<TRadioButton*>(p->Controls(i));
            if (r && r != this && r->fChecked) {
                r->fChecked = false;
                r->PeerChanged(TPeerChange::State);
            }
        }
    }
    Click();
}

// ---- Labels ----

TLabel::TLabel(TComponent* owner) : TGraphicControl(owner) { SetBounds(0, 0, 65, 17); }

void TLabel::SetText(const std::string& s) {
    TGraphicControl::SetText(s);
    AdjustBounds();
}

void TLabel::FontChanged() {
    AdjustBounds();
    TGraphicControl::FontChanged();
}

void TLabel::CreatePeers() {
    AdjustBounds();
    TGraphicControl::CreatePeers();
}

void TLabel::SetBounds(int left, int top, int width, int height) {
    // AdjustBounds calls SetBounds back, and its fAdjusting flag stops the rewrap below from
    // looping.
    const int oldWidth = Width();
    TGraphicControl::SetBounds(left, top, width, height);
    // A wrapped label rewraps at its new width.
    if (WordWrap && AutoSize && Width() != oldWidth) AdjustBounds();
}

int TLabel::LineHeight() {
    Canvas()->Font = Font;
    // The height of an empty string in the label's font is one line's height.
    return Canvas()->TextHeight("");
}

// Drops a single "&" and turns "&&" into "&". mark gets the shown index of the first marked
// character, so "&Save && E&xit" gives "Save & Exit" with mark 0.
std::string StripAccelChars(const std::string& s, int* mark) {
    std::string shown;
    shown.reserve(s.size());
    if (mark) *mark = -1;
    for (size_t i = 0; i < s.size(); ++i) {
        // A lone "&" at the end marks nothing and stays.
        if (s[i] == '&' && i + 1 < s.size()) {
            ++i;
            if (s[i] != '&' && mark && *mark < 0) *mark = static_cast<int>(shown.size());
        }
        shown += s[i];
    }
    return shown;
}

std::vector<std::string> TLabel::Lines(std::vector<int>* marks) {
    TCanvas& c = *Canvas();
    c.Font = Font;
    std::vector<std::string> lines;
    if (marks) marks->clear();
    const std::string& text = Text();
    size_t start = 0;
    while (true) {
        size_t end = text.find('\n', start);
        std::string paragraph = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        // Paragraphs split at LF, and a CR just before it is dropped.
        if (!paragraph.empty() && paragraph.back() == '\r') paragraph.pop_back();
        int mark = -1;
        if (ShowAccelChar) paragraph = StripAccelChars(paragraph, &mark);
        // Unwrapped, each paragraph is one line with its mark; wrapped lines all get -1 from the
        // resize below.
        if (!WordWrap) {
            lines.push_back(paragraph);
            if (marks) marks->push_back(mark);
        } else {
            // Greedy: each word joins the line while the line still fits.
            std::string line;
            size_t p = 0;
            bool any = false;
            // Running up to p == size makes an empty paragraph or a trailing space yield an empty
            // word, so an empty paragraph still makes one line.
            while (p <= paragraph.size()) {
                size_t q = paragraph.find(' ', p);
                if (q == std::string::npos) q = paragraph.size();
                const std::string word = paragraph.substr(p, q - p);
                const std::string joined = line.empty() && !any ? word : line + " " + word;
                // The first word always starts the line, so a word wider than ClientWidth stands
                // alone and overflows. With ClientWidth 50 and words 30 wide, "ab cd" becomes "ab"
                // and "cd".
                if (any && c.TextWidth(joined) > ClientWidth()) {
                    lines.push_back(line);
                    line = word;
                } else {
                    line = joined;
                }
                any = true;
                p = q + 1;
            }
            lines.push_back(line);
        }
        if (marks) marks->resize(lines.size(), -1);
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return lines;
}

int TLabel::LineLeft(const std::string& line) {
    Canvas()->Font = Font;
    const int w = Canvas()->TextWidth(line);
    // A centred line rounds its offset toward zero, and a line wider than the client gets a
    // negative offset.
    return Alignment == taLeft ? 0 : Alignment == taRight ? ClientWidth() - w : (ClientWidth() - w) / 2;
}

void TLabel::AdjustBounds() {
    // Two lines at a line height of 13 give a height of 26. With WordWrap the width stays as it
    // is; otherwise it becomes the widest line's.
    if (!AutoSize || fAdjusting) return;
    fAdjusting = true;
    const std::vector<std::string> lines = Lines();
    const int height = static_cast<int>(lines.size()) * LineHeight();
    int width = Width();
    if (!WordWrap) {
        width = 0;
        for (const std::string& l : lines) width = std::max(width, Canvas()->TextWidth(l));
    }
    SetBounds(Left(), Top(), width, height);
    fAdjusting = false;
}

void TLabel::Paint() {
    TCanvas& c = *Canvas();
    c.Font = Font;
    if (!Transparent) {
        c.Brush.Color = Color();
        c.Brush.Style = bsSolid;
        c.FillRect(ClientRect());
    }
    c.Brush.Style = bsClear;
    const int h = LineHeight();
    std::vector<int> marks;
    const std::vector<std::string> lines = Lines(&marks);
    int y = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
        const int left = LineLeft(lines[i]);
        c.TextOut(left, y, lines[i]);
        // The underline sits on the line's last pixel row. LineTo leaves out its end pixel, so the
        // underline covers x from left + from to left + to - 1.
        if (const auto [from, to] = AccelUnderline(lines[i], marks[i]); to > from) {
            c.Pen.Color = Font.Color;
            c.Pen.Style = psSolid;
            c.MoveTo(left + from, y + h - 1);
            c.LineTo(left + to, y + h - 1);
        }
        y += h;
    }
}

std::pair<int, int> TLabel::AccelUnderline(const std::string& line, int mark) {
    // A mark outside the line gives {0, 0}, which Paint skips.
    if (mark < 0 || static_cast<size_t>(mark) >= line.size()) return {0, 0};
    // The whole UTF-8 sequence of the marked character.
    size_t end = static_cast<size_t>(mark) + 1;
    while (end < line.size() && (static_cast<unsigned char>(line[end]) & 0xC0) == 0x80) ++end;
    Canvas()->Font = Font;
    return {Canvas()->TextWidth(line.substr(0, static_cast<size_t>(mark))), Canvas()->TextWidth(line.substr(0, end))};
}

// ---- Edits ----

TCustomEdit::TCustomEdit(TComponent* owner) : TWinControl(owner) {
    TabStop = true;
    SetColor(rtl::clWindow);
    SetBounds(0, 0, 121, 21);
}

void TCustomEdit::SetText(const std::string& s) {
    // Unchanged text returns early, so Change fires only for a real change.
    if (s == Text()) return;
    TWinControl::SetText(s);
    Change();
}

void TCustomEdit::UserEdit(const std::string& text) {
    if (ReadOnly || !Enabled()) return;
    std::string t = text;
    // MaxLength counts bytes and cuts the text. NumbersOnly then rejects the whole edit if any
    // character is not an ASCII digit, which leaves the text as it was.
    if (MaxLength > 0 && static_cast<int>(t.size()) > MaxLength) t.resize(static_cast<size_t>(MaxLength));
    if (NumbersOnly && t.find_first_not_of("0123456789") != std::string::npos) return;
    SetText(t);
}

TMemo::TMemo(TComponent* owner) : TCustomEdit(owner) {
    SetBounds(0, 0, 185, 89);
    // List changes mirror into the edit text without the last newline, so ["a","b"] becomes
    // "a\nb".
    Lines.Changed = [this] {
        std::string t = Lines.Text();
        if (!t.empty()) t.pop_back();
        TCustomEdit::SetText(t);
    };
}

// ---- TComboBox ----

TComboBox::TComboBox(TComponent* owner) : TWinControl(owner) {
    TabStop = true;
    SetColor(rtl::clWindow);
    SetBounds(0, 0, 145, 21);
    Items.Changed = [this] { ItemsChanged(); };
}

void TComboBox::ItemsChanged() {
    if (fItemIndex >= Items.Count()) fItemIndex = -1;
    PeerChanged(TPeerChange::Items);
}

void TComboBox::SetSorted(bool s) {
    const std::string current = fItemIndex >= 0 ? Items[fItemIndex] : std::string();
    const bool had = fItemIndex >= 0;
    Items.SetSorted(s);
    // The selection is found again by its text, case-folded, so among equal items the first one is
    // chosen.
    if (had) fItemIndex = Items.IndexOf(current);
}

void TComboBox::SetItemIndex(int i) {
    // Out-of-range indexes are ignored, and -1 clears the text; no Click or OnChange fires.
    if (i < -1 || i >= Items.Count()) return;
    fItemIndex = i;
    TWinControl::SetText(i >= 0 ? Items[i] : std::string());
    PeerChanged(TPeerChange::State);
}

void TComboBox::SetText(const std::string& s) {
    // A drop-down list takes only text that matches an item, and it shows that item's own
    // spelling; other text is ignored.
    if (Style == csDropDownList) {
        const int i = Items.IndexOf(s);
        if (i >= 0) SetItemIndex(i);
        return;
    }
    fItemIndex = Items.IndexOf(s);
    // Other styles keep any text but select an item only on an exact, case-sensitive match: with
    // items ["Apple"], "apple" leaves the index at -1.
    if (fItemIndex >= 0 && Items[fItemIndex] != s) fItemIndex = -1;
    TWinControl::SetText(s);
    PeerChanged(TPeerChange::State);
}

void TComboBox::UserSelect(int index) {
    if (!Enabled() || index < 0 || index >= Items.Count()) return;
    SetItemIndex(index);
    Click();
    if (OnSelect.Assigned()) OnSelect(this);
    else OnChange(this);
}

void TComboBox::UserEdit(const std::string& text) {
    if (!Enabled() || Style == csDropDownList) return;
    // Typed text clears the selection even when it matches an item.
    fItemIndex = -1;
    TWinControl::SetText(text);
    OnChange(this);
}

// ---- TListBox ----

TListBox::TListBox(TComponent* owner) : TWinControl(owner) {
    TabStop = true;
    SetColor(rtl::clWindow);
    SetBounds(0, 0, 121, 97);
    Items.Changed = [this] { ItemsChanged(); };
}

void TListBox::ItemsChanged() {
    // Any change to the items drops every multi-selection except the ItemIndex entry.
    fSelected.assign(static_cast<size_t>(Items.Count()), false);
    if (fItemIndex >= Items.Count()) fItemIndex = -1;
    if (fItemIndex >= 0) fSelected[static_cast<size_t>(fItemIndex)] = true;
    PeerChanged(TPeerChange::Items);
}

void TListBox::SetItemIndex(int i) {
    if (i < -1 || i >= Items.Count()) return;
    fItemIndex = i;
    if (!MultiSelect) fSelected.assign(static_cast<size_t>(Items.Count()), false);
    if (i >= 0) fSelected[static_cast<size_t>(i)] = true;
    PeerChanged(TPeerChange::State);
}

bool TListBox::Selected(int i) const {
    if (i < 0 || i >= Items.Count()) throw rtl::EListError("List index out of bounds (" + std::to_string(i) + ")");
    // fSelected lags Items while their change notice is deferred by BeginUpdate, hence the size
    // check here and the resize in SetSelected.
    return i < static_cast<int>(fSelected.size()) && fSelected[static_cast<size_t>(i)];
}

void TListBox::SetSelected(int i, bool s) {
    if (i < 0 || i >= Items.Count()) throw rtl::EListError("List index out of bounds (" + std::to_string(i) + ")");
    fSelected.resize(static_cast<size_t>(Items.Count()), false);
    // Single-select maps onto ItemIndex, so deselecting any item other than the current one does
    // nothing.
    if (!MultiSelect) {
        if (s) SetItemIndex(i);
        else if (fItemIndex == i) SetItemIndex(-1);
        return;
    }
    fSelected[static_cast<size_t>(i)] = s;
    PeerChanged(TPeerChange::State);
}

int TListBox::SelCount() const {
    if (!MultiSelect) return -1;
    return static_cast<int>(std::count(fSelected.begin(), fSelected.end(), true));
}

void TListBox::ClearSelection() {
    fSelected.assign(static_cast<size_t>(Items.Count()), false);
    fItemIndex = -1;
    PeerChanged(TPeerChange::State);
}

void TListBox::UserClickItem(int index, TShiftState shift) {
    if (!Enabled() || index >= Items.Count()) return;
    if (index >= 0) {
        // Ctrl toggles one item in multi-select, while a plain click selects only that item.
        if (MultiSelect && (shift & ssCtrl)) {
            fSelected.resize(static_cast<size_t>(Items.Count()), false);
            fSelected[static_cast<size_t>(index)] = !fSelected[static_cast<size_t>(index)];
            fItemIndex = index;
            PeerChanged(TPeerChange::State);
        } else {
            if (MultiSelect) fSelected.assign(static_cast<size_t>(Items.Count()), false);
            SetItemIndex(index);
        }
    }
    // A click on no item (a negative index) still fires Click.
    Click();
}

// ---- Group box ----

TGroupBox::TGroupBox(TComponent* owner) : TCustomControl(owner) { SetBounds(0, 0, 185, 105); }

} // namespace vcl
