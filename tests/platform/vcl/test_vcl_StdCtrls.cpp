// Standard controls: which changes fire which events, from code and from the user.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/TestImages.h"

#include "platform/vcl/ExtCtrls.h"
#include "platform/vcl/Spin.h"
#include "platform/vcl/StdCtrls.h"

using namespace vcl;

namespace {

// Counts the firings of one event.
struct Counter {
    int n = 0;
    // The handler captures this, so the Counter must outlive every call to the handler; each test
    // keeps it local beside the control.
    rtl::TNotifyEvent::Handler handler() {
        return [this](rtl::TObject*) { ++n; };
    }
};

using Strings = std::vector<std::string>;

} // namespace

TEST(TEdit, EveryTextChangeFiresOnChangeCodeIncluded) {
    TEdit e;
    Counter c;
    e.OnChange = c.handler();
    struct Step {
        const char* what;
        std::function<void()> act;
        int changes;
        const char* text;
    };
    // The steps run in order, and the counts are cumulative: setting the same text fires nothing,
    // setting the caption sets the text, and setting empty text still fires.
    const Step steps[] = {
        {"code", [&] { e.SetText("12"); }, 1, "12"},
        {"same text", [&] { e.SetText("12"); }, 1, "12"},
        {"user", [&] { e.UserEdit("123"); }, 2, "123"},
        {"caption is the text", [&] { e.SetCaption("x"); }, 3, "x"},
        {"empty", [&] { e.SetText(""); }, 4, ""},
    };
    for (const Step& s : steps) {
        s.act();
        EXPECT_EQ(c.n, s.changes) << s.what;
        EXPECT_EQ(e.Text(), s.text) << s.what;
    }
    // The user cannot type into a read-only edit, nor past MaxLength, nor letters into a number field.
    e.ReadOnly = true;
    e.UserEdit("abc");
    EXPECT_EQ(e.Text(), "");
    e.ReadOnly = false;
    e.MaxLength = 2;
    e.UserEdit("abcd");
    EXPECT_EQ(e.Text(), "ab");
    e.NumbersOnly = true;
    e.UserEdit("1a");
    // NumbersOnly rejects "1a" whole, so the text stays "ab" rather than becoming "1".
    EXPECT_EQ(e.Text(), "ab");
}

TEST(TSpinEdit, ValueIsTheTextAsANumberWithBadTextZero) {
    TSpinEdit s;
    struct Case {
        const char* text;
        int value;
    };
    // Surrounding spaces and a leading + are accepted, while empty text, trailing letters or a
    // number too large for int give 0.
    const Case cases[] = {{"15", 15}, {"-3", -3}, {" 42 ", 42}, {"", 0}, {"abc", 0}, {"12x", 0},
                          {"99999999999", 0}, {"+7", 7}};
    for (const Case& c : cases) {
        s.SetText(c.text);
        EXPECT_EQ(s.Value(), c.value) << '"' << c.text << '"';
    }
    Counter c;
    s.OnChange = c.handler();
    s.SetValue(5);
    EXPECT_EQ(s.Text(), "5");
    EXPECT_EQ(c.n, 1);
    // Detached, the change goes unheard; attached again, it is heard.
    s.OnChange = nullptr;
    s.SetValue(6);
    EXPECT_EQ(c.n, 1);
    s.OnChange = c.handler();
    s.SetValue(7);
    EXPECT_EQ(c.n, 2);
    // Limits apply only when they are not both 0.
    s.MinValue = 0;
    s.MaxValue = 10;
    // The limits 0..10 clamp 50 to 10, and a step down goes from 10 to 9.
    s.SetValue(50);
    EXPECT_EQ(s.Value(), 10);
    s.UserStep(false);
    EXPECT_EQ(s.Value(), 9);
}

TEST(TCheckBox, CheckedFromCodeOrUserFiresOnClickOnChange) {
    TCheckBox b;
    Counter c;
    b.OnClick = c.handler();
    b.SetChecked(true);
    b.SetChecked(true);
    // SetChecked fires OnClick only on a real change, so setting true twice counts once.
    EXPECT_EQ(c.n, 1);
    b.SetChecked(false);
    EXPECT_EQ(c.n, 2);
    b.UserToggle();
    EXPECT_TRUE(b.Checked());
    EXPECT_EQ(c.n, 3);
    // With AllowGrayed the user's clicks go through the third state.
    b.AllowGrayed = true;
    // With AllowGrayed, the user's clicks go from checked to grayed to unchecked, firing each time
    // (4, then 5).
    b.UserToggle();
    EXPECT_EQ(b.State(), cbGrayed);
    b.UserToggle();
    EXPECT_EQ(b.State(), cbUnchecked);
    EXPECT_EQ(c.n, 5);
    b.SetEnabled(false);
    // A disabled box ignores the user's toggle and fires nothing.
    b.UserToggle();
    EXPECT_EQ(c.n, 5);
}

TEST(TRadioButton, CheckingOneUnchecksItsNeighboursAndFiresOnlyItsOwnClick) {
    TPanel panel;
    TRadioButton a, b;
    TRadioButton other; // in another parent: not a neighbour
    TPanel elsewhere;
    a.SetParent(&panel);
    b.SetParent(&panel);
    other.SetParent(&elsewhere);
    Strings log;
    a.OnClick = [&](rtl::TObject*) { log.push_back("a"); };
    b.OnClick = [&](rtl::TObject*) { log.push_back("b"); };
    other.OnClick = [&](rtl::TObject*) { log.push_back("other"); };
    other.SetChecked(true);
    a.SetChecked(true);
    b.UserClick();
    a.SetChecked(true);
    a.SetChecked(true); // unchanged
    b.SetChecked(false);
    // b's user click unchecks a without firing a's OnClick. The second a.SetChecked(true) and
    // b.SetChecked(false) change nothing and fire nothing; other, in another parent, stays checked
    // throughout.
    EXPECT_EQ(log, (Strings{"other", "a", "b", "a"}));
    EXPECT_TRUE(a.Checked());
    EXPECT_FALSE(b.Checked());
    EXPECT_TRUE(other.Checked());
}

TEST(TRadioGroup, ItemIndexFromCodeFiresOnClickOnChange) {
    TRadioGroup g;
    g.Items.Assign({"None", "Low", "High"});
    Counter c;
    g.OnClick = c.handler();
    struct Step {
        int set;
        int index;
        int clicks;
    };
    // Each step is {value set, index expected, cumulative clicks}. Repeating 1 fires nothing, 5
    // and -2 are out of range and leave 2, and -1 clears the selection and fires.
    const Step steps[] = {{1, 1, 1}, {1, 1, 1}, {2, 2, 2}, {5, 2, 2}, {-2, 2, 2}, {-1, -1, 3}};
    for (const Step& s : steps) {
        g.SetItemIndex(s.set);
        EXPECT_EQ(g.ItemIndex(), s.index) << s.set;
        EXPECT_EQ(c.n, s.clicks) << s.set;
    }
    g.UserClickItem(0);
    EXPECT_EQ(c.n, 4);
}

TEST(TComboBox, ItemIndexFromCodeIsSilent) {
    TComboBox cb;
    cb.Style = csDropDownList;
    cb.Items.Assign({"Click on Background", "Select Region of Background", "Select Foreground (subject)"});
    Strings log;
    cb.OnChange = [&](rtl::TObject*) { log.push_back("change"); };
    cb.OnClick = [&](rtl::TObject*) { log.push_back("click"); };
    cb.SetItemIndex(1);
    cb.SetItemIndex(0);
    EXPECT_TRUE(log.empty());
    // Choosing an item from code also sets the text to that item.
    EXPECT_EQ(cb.Text(), "Click on Background");
    cb.SetItemIndex(7); // out of range: ignored
    EXPECT_EQ(cb.ItemIndex(), 0);
    // The user's choice: OnClick, then OnChange (OnSelect when assigned instead).
    cb.UserSelect(2);
    EXPECT_EQ(log, (Strings{"click", "change"}));
    cb.OnSelect = [&](rtl::TObject*) { log.push_back("select"); };
    cb.UserSelect(1);
    // Once OnSelect is assigned, the user's choice fires it in place of OnChange, still after
    // OnClick.
    EXPECT_EQ(log, (Strings{"click", "change", "click", "select"}));
    EXPECT_EQ(cb.ItemIndex(), 1);
}

TEST(TComboBox, SortedIsCaseInsensitiveAndKeepsDuplicates) {
    TComboBox cb;
    cb.SetSorted(true);
    for (const char* s : {"beta", "Alpha", "gamma", "alpha", "Beta", "ALPHA"}) cb.Items.Add(s);
    std::vector<std::string> got;
    for (int i = 0; i < cb.Items.Count(); ++i) got.push_back(cb.Items[i]);
    // The sort ignores case and keeps equal items in the order added: Alpha, alpha, ALPHA.
    EXPECT_EQ(got, (Strings{"Alpha", "alpha", "ALPHA", "beta", "Beta", "gamma"}));
    EXPECT_EQ(cb.Items.IndexOf("GAMMA"), 5);
    // Turning sorting on keeps the selected item selected.
    TComboBox un;
    un.Items.Assign({"c", "a", "b"});
    un.SetItemIndex(0);
    un.SetSorted(true);
    // "c" was selected at index 0 and stays selected after moving to index 2.
    EXPECT_EQ(un.ItemIndex(), 2);
    EXPECT_EQ(un.Items[un.ItemIndex()], "c");
    // Inserting at a position into a sorted list throws.
    EXPECT_THROW(un.Items.Insert(0, "x"), rtl::EListError);
}

TEST(TComboBox, TypingIntoAnEditableBoxFiresOnChange) {
    TComboBox cb;
    cb.Style = csDropDown;
    cb.Items.Assign({"10", "20"});
    Counter c;
    cb.OnChange = c.handler();
    cb.UserEdit("15");
    EXPECT_EQ(c.n, 1);
    // Typed text that matches no item clears the selection.
    EXPECT_EQ(cb.ItemIndex(), -1);
    EXPECT_EQ(cb.Text(), "15");
    cb.SetText("20"); // from code: silent, and it finds the item
    EXPECT_EQ(c.n, 1);
    EXPECT_EQ(cb.ItemIndex(), 1);
}

TEST(TListBox, OnClickComesFromTheUserOnly) {
    TListBox lb;
    lb.Items.Assign({"one", "two", "three"});
    Counter c;
    lb.OnClick = c.handler();
    lb.SetItemIndex(2);
    EXPECT_EQ(c.n, 0);
    // SetItemIndex selects silently; the user's click fires and, in single select, moves the
    // selection.
    EXPECT_TRUE(lb.Selected(2));
    lb.UserClickItem(0);
    EXPECT_EQ(c.n, 1);
    EXPECT_EQ(lb.ItemIndex(), 0);
    EXPECT_FALSE(lb.Selected(2));
    // Multi-select with Ctrl adds to the selection.
    lb.MultiSelect = true;
    // With MultiSelect, Ctrl adds item 2 to item 0, giving 2 selected and a second click event.
    lb.UserClickItem(2, ssCtrl);
    EXPECT_EQ(lb.SelCount(), 2);
    EXPECT_EQ(c.n, 2);
    lb.Items.Delete(0);
    EXPECT_EQ(lb.Items.Count(), 2);
    // After the delete only two items remain, so index 5 throws.
    EXPECT_THROW(lb.Selected(5), rtl::EListError);
}

TEST(TButton, ClickSetsTheFormsModalResultThenFiresOnClick) {
    TForm* f = CreateForm<TForm>(nullptr);
    auto* b = new TButton(f);
    b->SetParent(f);
    b->ModalResult = mrYes;
    TModalResult seen = -1;
    b->OnClick = [&](rtl::TObject*) { seen = f->ModalResult(); };
    // Click sets the form's ModalResult before OnClick runs, so the handler already sees mrYes.
    b->Click();
    EXPECT_EQ(seen, mrYes);
    f->Free();
}

TEST(TLabel, AutoSizeFollowsTheText) {
    TLabel l;
    l.SetCaption("Radius");
    // Auto size gives 6 pixels per character and 8 high, so "Radius" is 36 wide.
    EXPECT_EQ(l.Width(), 6 * 6);
    EXPECT_EQ(l.Height(), 8);
    l.AutoSize = false;
    l.SetCaption("Longer text");
    // With AutoSize off, the width stays 36 whatever the caption.
    EXPECT_EQ(l.Width(), 36);
}

TEST(TLabel, AccelMarksAreTakenOutOfTheShownTextAndItsSize) {
    struct Case {
        const char* caption;
        const char* shown;
        int mark;
    };
    // "&&" shows as one "&", and a single "&" is dropped and marks the next character: in "A&&&B"
    // the mark falls on B at index 2. In "&a&b" only the first mark counts, and a trailing "&"
    // stays.
    const Case cases[] = {
        {"&Preset:", "Preset:", 0},   {"Save && Close", "Save & Close", -1}, {"A&&&B", "A&B", 2},
        {"Fil&e", "File", 3},         {"&a&b", "ab", 0},                      {"Tail&", "Tail&", -1},
        {"&&&&", "&&", -1},           {"plain", "plain", -1},
    };
    for (const Case& c : cases) {
        TLabel l;
        l.SetCaption(c.caption);
        std::vector<int> marks;
        const Strings lines = l.Lines(&marks);
        ASSERT_EQ(lines.size(), 1u) << c.caption;
        EXPECT_EQ(lines[0], c.shown) << c.caption;
        EXPECT_EQ(marks[0], c.mark) << c.caption;
        // Auto size measures what is shown (6 pixels a character headless).
        EXPECT_EQ(l.Width(), 6 * static_cast<int>(std::string(c.shown).size())) << c.caption;
        EXPECT_EQ(l.Caption(), c.caption); // the caption itself keeps its marks
    }
    TLabel raw;
    raw.ShowAccelChar = false;
    raw.SetCaption("&Preset:");
    // With ShowAccelChar off, the caption is shown and measured unchanged, 8 characters.
    EXPECT_EQ(raw.Lines(), Strings{"&Preset:"});
    EXPECT_EQ(raw.Width(), 6 * 8);
}

TEST(TLabel, TheAccelCharacterIsUnderlinedWhereItIsDrawn) {
    TLabel l;
    l.SetCaption("Fil&e");
    // Underlined from the width of "Fil" to that of "File"; an unmarked line gets no underline.
    EXPECT_EQ(l.AccelUnderline("File", 3), (std::pair<int, int>(18, 24)));
    EXPECT_EQ(l.AccelUnderline("File", -1), (std::pair<int, int>(0, 0)));
    // A marked character of several bytes is underlined whole.
    const std::string e = "\xC3\xA9t\xC3\xA9";
    // Marks count bytes: in e, 0 is the first two-byte character and 2 is the t, so the first
    // underline ends before the t's does.
    EXPECT_EQ(l.AccelUnderline(e, 0).first, 0);
    EXPECT_GT(l.AccelUnderline(e, 0).second, 0);
    EXPECT_LT(l.AccelUnderline(e, 0).second, l.AccelUnderline(e, 2).second);
}

TEST(FillWithFolderFiles, ListsFilesOfTheMaskHiddenOnesTooNeverFolders) {
    testimg::TempDir dir;
    for (const char* n : {"b.JPG", "a.jpg", ".hidden.jpg", "C.Jpg", "d.jpeg", "e.png", "notjpg"})
        testimg::WriteFileText(dir.file(n), "x");
    ASSERT_EQ(::mkdir(dir.file("folder.jpg").c_str(), 0755), 0);
    ASSERT_EQ(::symlink(dir.file("folder.jpg").c_str(), dir.file("linkdir.jpg").c_str()), 0);
    ASSERT_EQ(::symlink(dir.file("a.jpg").c_str(), dir.file("linkfile.jpg").c_str()), 0);
    ASSERT_EQ(::symlink(dir.file("gone").c_str(), dir.file("broken.jpg").c_str()), 0);
    ASSERT_EQ(::mkfifo(dir.file("pipe.jpg").c_str(), 0644), 0);
    TStrings items;
    items.Add("left over");
    int changes = 0;
    items.Changed = [&] { ++changes; };
    // The previous "left over" entry is replaced.
    FillWithFolderFiles(items, dir.path(), "*.jpg");
    // ".jpg" in any case, not ".jpeg"; by name ignoring case; one change notice for the whole fill.
    EXPECT_EQ(items.Text(), ".hidden.jpg\na.jpg\nb.JPG\nC.Jpg\nlinkfile.jpg\n");
    EXPECT_EQ(changes, 1);
    FillWithFolderFiles(items, dir.file("missing"), "*.jpg");
    // A missing folder leaves the list empty.
    EXPECT_EQ(items.Count(), 0);
}
