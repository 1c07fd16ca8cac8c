/*
 * Pins down the runtime library's ownership, list, string-list and stream classes. Components free
 * their owned children newest first and leave their owner's list when freed alone. Lists raise
 * EListError on bad indexes without changing anything, and owning lists free what they drop. Text
 * splits on every kind of line break and round-trips through UTF-8 files with or without a
 * byte-order mark. Memory and file streams are checked for seeking, short reads, error messages
 * naming the file, sharing rules and refusing pipes and devices. File tests work inside a
 * testimg::TempDir, and the disk-full and pipe cases run in a child process from testchild so that
 * a size cap or a blocking open stays out of the test runner.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "platform/rtl/Classes.h"
#include "platform/rtl/Graphics.h"
#include "platform/rtl/IniFiles.h"
#include "support/ChildProcess.h"
#include "support/TestImages.h"

using namespace rtl;

namespace {

// ---- TComponent ----

class TLoggedComponent : public TComponent {
public:
    // Records Name in the shared log when destroyed, so tests can read the order in which
    // components were freed. The log must outlive the component.
    TLoggedComponent(TComponent* owner, std::string name, std::vector<std::string>& log)
        : TComponent(owner), fLog(log) {
        Name = std::move(name);
    }
    // This body runs before the TComponent destructor frees the owned children, which is why an
    // owner's name is logged ahead of theirs.
    ~TLoggedComponent() override { fLog.push_back(Name); }
private:
    std::vector<std::string>& fLog;
};

TEST(TComponent, OwnerFreesChildrenNewestFirst) {
    std::vector<std::string> log;
    // owner owns a, b and c. a1 is owned by a, so owner's ComponentCount is 3, and a1 is freed
    // only when a is.
    auto* owner = new TLoggedComponent(nullptr, "owner", log);
    auto* a = new TLoggedComponent(owner, "a", log);
    new TLoggedComponent(owner, "b", log);
    new TLoggedComponent(a, "a1", log);  // a grandchild goes with its own owner
    new TLoggedComponent(owner, "c", log);
    EXPECT_EQ(owner->ComponentCount(), 3);
    EXPECT_EQ(a->Owner(), owner);
    EXPECT_EQ(owner->Components(0), a);
    delete owner;
    // The owner's own destructor body runs first, then its base frees the children.
    const std::vector<std::string> expected = {"owner", "c", "b", "a", "a1"};
    // The order is the owner first, then its children newest first (c, b, a). a1 comes last,
    // because it goes when a is freed.
    EXPECT_EQ(log, expected);
}

TEST(TComponent, ChildFreedFirstLeavesItsOwner) {
    std::vector<std::string> log;
    {
        // The owner sits on the stack and is destroyed when the block ends, after b has already
        // been deleted by hand.
        TLoggedComponent owner(nullptr, "owner", log);
        auto* a = new TLoggedComponent(&owner, "a", log);
        auto* b = new TLoggedComponent(&owner, "b", log);
        new TLoggedComponent(&owner, "c", log);
        // Deleting b takes it out of owner's list, so c moves from index 2 to 1.
        delete b;
        EXPECT_EQ(owner.ComponentCount(), 2);
        EXPECT_EQ(owner.Components(0), a);
        EXPECT_EQ(owner.Components(1)->Name, "c");
    }
    // b is freed once only (a second free would also trip the address sanitizer).
    const std::vector<std::string> expected = {"b", "owner", "c", "a"};
    // b is logged when it is deleted. At the end of the block the owner frees only c and then a.
    EXPECT_EQ(log, expected);
}

// A child that frees a sibling while it is being freed must not leave a dangling entry behind.
class TSiblingKiller : public TComponent {
public:
    // The victim is meant to be a sibling under the same owner, deleted from this destructor.
    TSiblingKiller(TComponent* owner, TComponent* victim) : TComponent(owner), fVictim(victim) {}
    ~TSiblingKiller() override { delete fVictim; }
private:
    TComponent* fVictim;
};

TEST(TComponent, ChildFreeingASiblingDuringTeardown) {
    std::vector<std::string> log;
    auto* owner = new TComponent();
    auto* victim = new TLoggedComponent(owner, "victim", log);
    new TLoggedComponent(owner, "other", log);
    // The killer is the newest child, so it is freed first. Its destructor deletes victim, which
    // must leave the owner's list before the owner reaches that entry. The killer and the plain
    // owner log nothing, so only victim and other appear.
    new TSiblingKiller(owner, victim);
    delete owner;
    const std::vector<std::string> expected = {"victim", "other"};
    EXPECT_EQ(log, expected);
}

TEST(TComponent, BadComponentIndexIsAListError) {
    TComponent owner;
    // The unnamed child is owned by owner and freed with it. Only index 0 is valid.
    new TComponent(&owner);
    EXPECT_THROW(owner.Components(-1), EListError);
    EXPECT_THROW(owner.Components(1), EListError);
    EXPECT_NO_THROW(owner.Components(0));
    // A component made with no owner reports null.
    EXPECT_EQ(TComponent().Owner(), nullptr);
}

// ---- TList and TObjectList ----

TEST(TComponent, FindComponentLooksAmongOwnedComponentsIgnoringCase) {
    TComponent owner;
    // FindComponent matches whole names without regard to case, and only among components owned
    // directly.
    auto* a = new TComponent(&owner);
    a->Name = "btnApply1";
    auto* b = new TComponent(&owner);
    b->Name = "TrackBar_Satu";
    auto* nested = new TComponent(b);
    nested->Name = "Inner";
    auto* unnamed = new TComponent(&owner);
    (void)unnamed;
    EXPECT_EQ(owner.FindComponent("btnApply1"), a);
    EXPECT_EQ(owner.FindComponent("TRACKBAR_SATU"), b);
    EXPECT_EQ(owner.FindComponent("Inner"), nullptr); // owned by b, not by owner
    EXPECT_EQ(b->FindComponent("inner"), nested);
    // An empty name finds nothing, even with an unnamed component present.
    EXPECT_EQ(owner.FindComponent(""), nullptr);
    EXPECT_EQ(owner.FindComponent("btnApply"), nullptr);
    // Free destroys b together with nested, and takes b out of owner's list, so the lookup
    // afterwards fails.
    b->Free();
    EXPECT_EQ(owner.FindComponent("TrackBar_Satu"), nullptr);
}

TEST(TList, BadIndexesRaiseListErrorAndLeaveTheListAlone) {
    int x[4];
    TList list;
    for (int& v : x) list.Add(&v);
    // Items, SetItem, Delete, Exchange and Move accept 0 to Count - 1. Insert also accepts Count,
    // to append. Each call here falls just outside its range.
    const std::vector<std::pair<const char*, std::function<void()>>> bad = {
        {"Items(-1)", [&] { list.Items(-1); }},
        {"Items(Count)", [&] { list.Items(4); }},
        {"SetItem(4)", [&] { list.SetItem(4, nullptr); }},
        {"Delete(-1)", [&] { list.Delete(-1); }},
        {"Delete(4)", [&] { list.Delete(4); }},
        {"Insert(-1)", [&] { list.Insert(-1, nullptr); }},
        {"Insert(5)", [&] { list.Insert(5, nullptr); }},
        {"Exchange(0,4)", [&] { list.Exchange(0, 4); }},
        {"Exchange(-1,0)", [&] { list.Exchange(-1, 0); }},
        {"Move(0,4)", [&] { list.Move(0, 4); }},
        {"Move(4,0)", [&] { list.Move(4, 0); }},
    };
    for (const auto& [name, call] : bad) {
        EXPECT_THROW(call(), EListError) << name;
        // Each refused call leaves the count at 4, with nothing added or removed.
        EXPECT_EQ(list.Count(), 4) << name;
    }
    try {
        list.Items(7);
    } catch (const EListError& e) {
        // The message names the offending index.
        EXPECT_EQ(e.Message(), "List index out of bounds (7)");
    }
    // The items are still in their original order after every refused call.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(list.Items(i), &x[i]);
}

TEST(TList, EditingOperations) {
    int x[5];
    TList list;
    list.Add(&x[0]);
    list.Add(&x[1]);
    list.Insert(2, &x[2]);  // inserting at Count appends
    list.Insert(0, &x[3]);  // 3 0 1 2
    EXPECT_EQ(list.IndexOf(&x[3]), 0);
    EXPECT_EQ(list.IndexOf(&x[4]), -1);
    // Move takes the item at 0 out and puts it at 3: 3 0 1 2 becomes 0 1 2 3.
    list.Move(0, 3);  // 0 1 2 3
    for (int i = 0; i < 4; ++i) EXPECT_EQ(list.Items(i), &x[i]);
    list.Move(2, 0);  // 2 0 1 3
    EXPECT_EQ(list.Items(0), &x[2]);
    EXPECT_EQ(list.Items(1), &x[0]);
    list.Exchange(0, 3);  // 3 0 1 2
    EXPECT_EQ(list.Items(0), &x[3]);
    EXPECT_EQ(list.Items(3), &x[2]);
    // Remove returns the index the item had, or -1 when the item is absent.
    EXPECT_EQ(list.Remove(&x[0]), 1);
    EXPECT_EQ(list.Remove(&x[4]), -1);
    EXPECT_EQ(list.Count(), 3);
    list.SetItem(0, &x[4]);
    EXPECT_EQ(list.Items(0), &x[4]);
    list.Delete(0);
    EXPECT_EQ(list.Items(0), &x[1]);
}

// Raises the shared counter when destroyed, so a test can count how many objects a list freed.
struct TCounted {
    explicit TCounted(int& freed) : freed(freed) {}
    ~TCounted() { ++freed; }
    int& freed;
};

TEST(TObjectList, FreesWhatItOwnsOnDeleteReplaceClearAndDestruction) {
    int freed = 0;
    {
        TObjectList<TCounted> list;
        for (int i = 0; i < 5; ++i) list.Add(new TCounted(freed));
        // Delete frees item 0, leaving 4 in the list and freed at 1. SetItem with a new object
        // frees the one it replaces, so freed reaches 2.
        list.Delete(0);
        EXPECT_EQ(freed, 1);
        list.SetItem(0, new TCounted(freed));
        EXPECT_EQ(freed, 2);
        list.SetItem(0, list[0]);  // putting back the same object keeps it
        EXPECT_EQ(freed, 2);
        // Extract takes the item out without freeing it, leaving 3 in the list. The caller now
        // owns it and frees it itself.
        TCounted* kept = list.Extract(0);
        EXPECT_EQ(freed, 2);
        EXPECT_EQ(list.Count(), 3);
        delete kept;
        EXPECT_EQ(freed, 3);
        // With 3 items, index 3 is out of range, as are Delete(-1) and Insert(4). None of these
        // refusals frees anything.
        EXPECT_THROW(list.Items(3), EListError);
        EXPECT_THROW(list.Delete(-1), EListError);
        EXPECT_THROW(list.Insert(4, nullptr), EListError);
        EXPECT_EQ(freed, 3);
    }
    // At the end of the block the list frees its 3 remaining items: 3 + 3 = 6.
    EXPECT_EQ(freed, 6);
}

TEST(TObjectList, NotOwningFreesNothing) {
    int freed = 0;
    TCounted a(freed), b(freed);
    {
        // false makes the list non-owning. a and b live in the outer scope and are still alive
        // when freed is checked.
        TObjectList<TCounted> list(false);
        list.Add(&a);
        list.Add(&b);
        list.Delete(0);
        list.Clear();
    }
    EXPECT_EQ(freed, 0);
}

// ---- TStringList ----

TEST(TStringList, NamesAndValues) {
    TStringList sl;
    sl.Add("Radius=5");
    sl.Add("no separator");
    sl.Add("Amount=1=2");  // the value runs past a second '='
    sl.Add("=empty name");
    sl.Add("Flag=");
    // Names and values split at the first '='. A line without '=' has an empty name and value, and
    // a leading '=' gives an empty name.
    EXPECT_EQ(sl.Names(0), "Radius");
    EXPECT_EQ(sl.ValueFromIndex(0), "5");
    EXPECT_EQ(sl.Names(1), "");
    EXPECT_EQ(sl.ValueFromIndex(1), "");
    EXPECT_EQ(sl.Names(2), "Amount");
    EXPECT_EQ(sl.ValueFromIndex(2), "1=2");
    EXPECT_EQ(sl.Names(3), "");
    EXPECT_EQ(sl.ValueFromIndex(3), "empty name");
    EXPECT_EQ(sl.Values("radius"), "5");  // names match without regard to case
    EXPECT_EQ(sl.Values("Amount"), "1=2");
    EXPECT_EQ(sl.Values("no separator"), "");  // a line without '=' has no name
    EXPECT_EQ(sl.Values("Missing"), "");
    EXPECT_EQ(sl.IndexOfName("AMOUNT"), 2);
    EXPECT_EQ(sl.IndexOfName("Flag"), 4);
    EXPECT_EQ(sl.IndexOfName("no separator"), -1);
    EXPECT_THROW(sl.Names(5), EListError);
    EXPECT_THROW(sl.ValueFromIndex(-1), EListError);
}

TEST(TStringList, SetValueReplacesAddsAndDeletes) {
    TStringList sl;
    sl.Add("a=1");
    sl.Add("b=2");
    // SetValue finds the name without regard to case but rewrites the whole line under the
    // spelling passed in.
    sl.SetValue("A", "10");  // replaces in place, under the name as given
    EXPECT_EQ(sl.Strings(0), "A=10");
    sl.SetValue("c", "3");
    EXPECT_EQ(sl.Count(), 3);
    EXPECT_EQ(sl.Strings(2), "c=3");
    // An empty value deletes the line instead of storing "b=".
    sl.SetValue("b", "");
    EXPECT_EQ(sl.Count(), 2);
    EXPECT_EQ(sl.IndexOfName("b"), -1);
    sl.SetValue("zz", "");  // deleting an absent name does nothing
    EXPECT_EQ(sl.Count(), 2);
}

TEST(TStringList, IndexOfIgnoresCase) {
    TStringList sl;
    sl.Add("Alpha");
    sl.Add("beta");
    EXPECT_EQ(sl.IndexOf("ALPHA"), 0);
    EXPECT_EQ(sl.IndexOf("Beta"), 1);
    EXPECT_EQ(sl.IndexOf("Alph"), -1);
    EXPECT_EQ(sl.IndexOf(""), -1);
}

struct TextCase {
    const char* text;
    std::vector<std::string> lines;
};

TEST(TStringList, TextSplitsOnEveryLineBreak) {
    // \n, \r\n and \r each end a line. A break at the very end adds no empty last line, but a lone
    // "\n" gives one empty line.
    const TextCase cases[] = {
        {"", {}},
        {"a", {"a"}},
        {"a\n", {"a"}},
        {"a\nb", {"a", "b"}},
        {"a\r\nb\r\n", {"a", "b"}},
        {"a\rb\r", {"a", "b"}},
        {"\n", {""}},
        {"a\n\nb", {"a", "", "b"}},
        {"a\r\n\r\nb", {"a", "", "b"}},
        {"a\n\rb", {"a", "", "b"}},  // "\n\r" is two breaks
        {"x=1\ny=2\n", {"x=1", "y=2"}},
    };
    for (const TextCase& t : cases) {
        TStringList sl;
        // "old" is there to show that SetText replaces the contents; the empty text leaves no
        // lines at all.
        sl.Add("old");
        sl.SetText(t.text);
        std::vector<std::string> got;
        for (int i = 0; i < sl.Count(); ++i) got.push_back(sl.Strings(i));
        EXPECT_EQ(got, t.lines) << '"' << t.text << '"';
    }
    TStringList sl;
    EXPECT_EQ(sl.Text(), "");
    sl.Add("a");
    sl.Add("");
    sl.Add("b");
    // Text ends every line with the break, including the last and empty ones.
    EXPECT_EQ(sl.Text(), "a\n\nb\n");
}

TEST(TStringList, IndexErrors) {
    TStringList sl;
    sl.Add("a");
    EXPECT_THROW(sl.Strings(1), EListError);
    EXPECT_THROW(sl[-1], EListError);
    EXPECT_THROW(sl.Delete(1), EListError);
    EXPECT_THROW(sl.Insert(2, "x"), EListError);
    sl.Insert(1, "b");
    sl[0] = "A";
    EXPECT_EQ(sl.Text(), "A\nb\n");
}

std::string ReadRaw(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteRaw(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

TEST(TStringList, FilesAreUtf8AndABomIsDropped) {
    testimg::TempDir dir;
    const std::string path = dir.file("list.txt");
    TStringList sl;
    // Non-ASCII UTF-8 bytes are written unchanged. The list was not read with a mark, so the file
    // starts straight with the text.
    sl.Add("Caption=Ge\xC3\xA4ndert");
    sl.Add("\xE2\x82\xAC=euro");
    sl.SaveToFile(path);
    EXPECT_EQ(ReadRaw(path), "Caption=Ge\xC3\xA4ndert\n\xE2\x82\xAC=euro\n");

    TStringList back;
    back.LoadFromFile(path);
    EXPECT_EQ(back.Text(), sl.Text());
    EXPECT_EQ(back.Values("\xE2\x82\xAC"), "euro");

    // A file that starts with the mark and uses CRLF breaks.
    WriteRaw(path, "\xEF\xBB\xBFname=value\r\nsecond\r\n");
    back.LoadFromFile(path);
    ASSERT_EQ(back.Count(), 2);
    EXPECT_EQ(back.Names(0), "name");  // the mark is not part of the first name
    EXPECT_EQ(back.Strings(1), "second");

    EXPECT_THROW(back.LoadFromFile(dir.file("missing.txt")), EFOpenError);
    // A failed load raises before touching the list, so the two lines from the earlier load
    // remain.
    EXPECT_EQ(back.Count(), 2);  // a failed load keeps the list
}

// Whatever a file holds at its start, a read, a write and a read give the same lines: a list
// read with a mark writes it back, and a first line that begins with U+FEFF (the mark's
// character) gets a mark of its own so that the next read drops that one, not the line's.
TEST(TStringList, AWriteAndAReadGiveBackTheSameLines) {
    const std::string mark = "\xEF\xBB\xBF";
    const struct {
        const char* what;
        std::string bytes;
        bool markWritten;
    } cases[] = {
        {"no mark", "a\nb\n", false},
        {"one mark", mark + "a\nb\n", true},
        {"two marks", mark + mark + "a\n", true},
        {"a mark and nothing else", mark, true},
        {"a mark on an empty line", mark + "\nb\n", true},
        {"three marks", mark + mark + mark + "\n", true},
    };
    testimg::TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir.file("round.txt");
        WriteRaw(path, c.bytes);
        TStringList first;
        first.LoadFromFile(path);
        // LoadFromFile sets WriteBOM exactly when the file began with the mark, and drops one
        // mark.
        EXPECT_EQ(first.WriteBOM, c.bytes.compare(0, 3, mark) == 0);
        first.SaveToFile(path);
        EXPECT_EQ(ReadRaw(path).compare(0, 3, mark) == 0, c.markWritten);
        TStringList second;
        second.LoadFromFile(path);
        EXPECT_EQ(second.Text(), first.Text());
        EXPECT_EQ(second.Count(), first.Count());
        // The same through a stream.
        TMemoryStream m;
        // SaveToStream and LoadFromStream follow the same mark rules as the file functions.
        first.SaveToStream(m);
        m.SetPosition(0);
        TStringList third;
        third.LoadFromStream(m);
        EXPECT_EQ(third.Text(), first.Text());
    }
    // A list made in code whose first line begins with the character keeps it too.
    TStringList made;
    made.Add(mark + "x");
    made.Add("y");
    EXPECT_FALSE(made.WriteBOM);
    // WriteBOM is false, yet the save must still add a mark. Without one, the reload would drop
    // the first line's leading character.
    made.SaveToFile(dir.file("made.txt"));
    TStringList back;
    back.LoadFromFile(dir.file("made.txt"));
    ASSERT_EQ(back.Count(), 2);
    EXPECT_EQ(back.Strings(0), mark + "x");
    // Without a mark read and none needed, none is written.
    TStringList plain;
    plain.Add("x" + mark);
    plain.SaveToFile(dir.file("plain.txt"));
    // A mark's bytes away from the start need no protection, so the file holds exactly the line
    // and a break.
    EXPECT_EQ(ReadRaw(dir.file("plain.txt")), "x" + mark + "\n");
}

TEST(TStringList, LineBreakDefaultsToLFAndIsUsedByTextAndTheSavers) {
    testimg::TempDir dir;
    TStringList sl;
    EXPECT_EQ(sl.LineBreak, "\n");
    sl.Add("a");
    sl.Add("");
    sl.LineBreak = "\r\n";
    EXPECT_EQ(sl.Text(), "a\r\n\r\n");
    sl.SaveToFile(dir.file("crlf.txt"));
    EXPECT_EQ(ReadRaw(dir.file("crlf.txt")), "a\r\n\r\n");
    TStringList back;
    back.LoadFromFile(dir.file("crlf.txt"));
    EXPECT_EQ(back.Count(), 2);
    // The file's CRLF breaks are split as usual. The new list keeps its default break of "\n".
    EXPECT_EQ(back.LineBreak, "\n");  // reading does not change the list's own break
}

TEST(TStringList, StreamsReadFromAndWriteAtThePosition) {
    TMemoryStream m;
    // The list is written at the current position, after the 4 bytes of "head", not at the start
    // of the stream.
    m.WriteBuffer("head", 4);
    TStringList sl;
    sl.Add("one");
    sl.Add("\xC3\xA4");
    sl.SaveToStream(m);
    EXPECT_EQ(m.Size(), 4 + 7);  // "one\n" and the two-byte letter with its break
    m.SetPosition(4);
    TStringList back;
    back.Add("old");
    // The load replaces "old" and reads from position 4 to the end of the stream.
    back.LoadFromStream(m);
    ASSERT_EQ(back.Count(), 2);
    EXPECT_EQ(back.Strings(1), "\xC3\xA4");
    EXPECT_EQ(m.Position(), m.Size());  // read to the end

    TMemoryStream bom;
    bom.WriteBuffer("xx\xEF\xBB\xBFk=v\r\nz", 12);
    // Position 2 skips "xx", so the mark is at the point where reading begins.
    bom.SetPosition(2);
    back.LoadFromStream(bom);  // the mark at the position is dropped as in a file
    ASSERT_EQ(back.Count(), 2);
    EXPECT_EQ(back.Names(0), "k");
    // The stream is already at its end, so the load gives an empty list rather than raising.
    back.LoadFromStream(bom);  // at the end: an empty list
    EXPECT_EQ(back.Count(), 0);
}

TEST(TStringList, AFailedSaveKeepsTheOldFile) {
    testimg::TempDir dir;
    TStringList sl;
    sl.Add("new");
    // dir.path() is a folder, and a list cannot be saved over it.
    EXPECT_THROW(sl.SaveToFile(dir.path()), EFCreateError);  // a folder
    EXPECT_THROW(sl.SaveToFile(dir.file("no/such/dir.txt")), EFCreateError);
    const std::string path = dir.file("old.txt");
    WriteRaw(path, "old\n");
    // The path goes through a regular file as if it were a folder, so it cannot be created.
    EXPECT_THROW(sl.SaveToFile(path + "/x.txt"), EFCreateError); // through a file, not a folder
    EXPECT_EQ(ReadRaw(path), "old\n");
    // The disk fills up during the write (a file-size cap, which binds the superuser too).
    sl.Add(std::string(8192, 'x'));
    // A child process with a 4096-byte file-size cap tries to save more than 8192 bytes. It
    // returns 0 when the save raises EFCreateError.
    EXPECT_EQ(testchild::RunWithFileSizeCap(
                  [&] {
                      try {
                          sl.SaveToFile(path);
                          return 1;
                      } catch (const EFCreateError&) {
                          return 0;
                      }
                  },
                  4096),
              0);
    // The old content is intact, so a failed save never leaves a partly written file at path.
    EXPECT_EQ(ReadRaw(path), "old\n");
    if (geteuid() != 0) { // the superuser writes into read-only folders
        // A 0555 folder refuses new files. It is set back to 0755 before the check, so later steps
        // in the folder work.
        chmod(dir.path().c_str(), 0555);
        EXPECT_THROW(sl.SaveToFile(path), EFCreateError);
        chmod(dir.path().c_str(), 0755);
        EXPECT_EQ(ReadRaw(path), "old\n");
    }
}

// ---- Streams ----

TEST(TStream, ReadBufferRaisesOnAShortRead) {
    TMemoryStream m;
    const uint8_t bytes[3] = {1, 2, 3};
    m.WriteBuffer(bytes, 3);
    m.SetPosition(0);
    uint8_t buf[4] = {};
    try {
        // ReadBuffer needs the whole count. Only 3 of the 4 bytes are there, so it raises instead
        // of reading part.
        m.ReadBuffer(buf, 4);
        FAIL();
    } catch (const EReadError& e) {
        EXPECT_EQ(e.Message(), "Stream read error");
    }
    m.SetPosition(1);
    m.ReadBuffer(buf, 2);
    EXPECT_EQ(buf[0], 2);
    EXPECT_EQ(buf[1], 3);
    // From position 1, two bytes reach the end. A zero-byte read is still fine there, but one more
    // byte is not.
    EXPECT_NO_THROW(m.ReadBuffer(buf, 0));
    EXPECT_THROW(m.ReadBuffer(buf, 1), EReadError);
}

TEST(TMemoryStream, SeekWriteAndSize) {
    TMemoryStream m;
    EXPECT_EQ(m.Size(), 0);
    const uint8_t ab[2] = {0xAA, 0xBB};
    EXPECT_EQ(m.Write(ab, 2), 2);
    // Seeking past the end is allowed: position 4 with size 2. The write at 4 makes the size 5 and
    // fills the gap with zeros.
    EXPECT_EQ(m.Seek(2, TSeekOrigin::soCurrent), 4);  // past the end
    EXPECT_EQ(m.Write(ab, 1), 1);
    ASSERT_EQ(m.Size(), 5);
    const uint8_t expected[5] = {0xAA, 0xBB, 0, 0, 0xAA};  // the gap reads as zeros
    EXPECT_EQ(std::vector<uint8_t>(m.Memory(), m.Memory() + 5), std::vector<uint8_t>(expected, expected + 5));
    // 5 - 1 = 4. A move to 4 - 10 = -6 is refused with -1 and leaves the position at 4.
    EXPECT_EQ(m.Seek(-1, TSeekOrigin::soEnd), 4);
    EXPECT_EQ(m.Seek(-10, TSeekOrigin::soCurrent), -1);  // refused
    EXPECT_EQ(m.Position(), 4);
    // Shrinking to 2 pulls the position in to 2. A read there returns 0 bytes and does not raise.
    m.SetSize(2);
    EXPECT_EQ(m.Position(), 2);
    uint8_t b;
    EXPECT_EQ(m.Read(&b, 1), 0);
    EXPECT_THROW(m.SetSize(-1), ERangeError);
}

TEST(TMemoryStream, CopyFromWholeSourceOrPart) {
    TMemoryStream src;
    const std::string text = "0123456789";
    src.WriteBuffer(text.data(), 10);
    TMemoryStream dst;
    EXPECT_EQ(dst.CopyFrom(src, 0), 10);  // 0: everything, from the start whatever the position
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(dst.Memory()), 10), text);
    src.SetPosition(7);
    TMemoryStream part;
    // From position 7, 3 bytes remain: "789". From 8, only 2 remain, so asking for 3 raises
    // EReadError.
    EXPECT_EQ(part.CopyFrom(src, 3), 3);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(part.Memory()), 3), "789");
    src.SetPosition(8);
    EXPECT_THROW(part.CopyFrom(src, 3), EReadError);
}

TEST(TMemoryStream, FileRoundTripAndLoadFromStream) {
    testimg::TempDir dir;
    TMemoryStream m;
    std::vector<uint8_t> bytes(70000);
    // i * 7 cut to a byte gives a varying pattern, so a misplaced or missing byte shows up in the
    // comparison.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7);
    m.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
    m.SaveToFile(dir.file("m.bin"));
    TMemoryStream back;
    back.LoadFromFile(dir.file("m.bin"));
    // LoadFromFile leaves the position at the start, ready for reading.
    EXPECT_EQ(back.Position(), 0);
    ASSERT_EQ(back.Size(), static_cast<int64_t>(bytes.size()));
    EXPECT_EQ(std::vector<uint8_t>(back.Memory(), back.Memory() + back.Size()), bytes);
    m.SetPosition(5);  // LoadFromStream takes the whole source, whatever its position
    TMemoryStream copy;
    copy.LoadFromStream(m);
    EXPECT_EQ(copy.Size(), m.Size());
}

TEST(TFileStream, FailuresNameTheFile) {
    testimg::TempDir dir;
    const std::string missing = dir.file("nothing.here");
    try {
        TFileStream f(missing, fmOpenRead);
        FAIL();
    } catch (const EFOpenError& e) {
        // The message quotes the path and then adds the system's error text after ". ".
        EXPECT_EQ(e.Message(), "Cannot open file \"" + missing + "\". No such file or directory");
    }
    const std::string noFolder = dir.file("no/folder.bin");
    try {
        TFileStream f(noFolder, fmCreate);
        FAIL();
    } catch (const EFCreateError& e) {
        EXPECT_EQ(e.Message(), "Cannot create file \"" + noFolder + "\". No such file or directory");
    }
    EXPECT_THROW(TFileStream(missing, fmOpenWrite), EFOpenError);
    // A folder is refused on open like a missing file.
    EXPECT_THROW(TFileStream(dir.path(), fmOpenRead), EFOpenError);  // a folder is not a file
}

// A named pipe with no writer (or a device) is refused at once, in every mode and by every
// reader built on the file stream, with the stream's error naming it; nothing waits for a writer.
TEST(TFileStream, APipeOrADeviceIsRefusedAtOnceNamingIt) {
    testimg::TempDir dir;
    const std::string fifo = dir.file("pipe.txt");
    // A named pipe with no process at the other end; opening it for reading would normally wait
    // for a writer.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const struct {
        const char* what;
        std::function<void(const std::string&)> open;
    } openers[] = {
        {"read", [](const std::string& f) { TFileStream s(f, fmOpenRead | fmShareDenyWrite); }},
        {"write", [](const std::string& f) { TFileStream s(f, fmOpenWrite); }},
        {"read and write", [](const std::string& f) { TFileStream s(f, fmOpenReadWrite); }},
        {"create", [](const std::string& f) { TFileStream s(f, fmCreate); }},
        {"memory stream", [](const std::string& f) { TMemoryStream().LoadFromFile(f); }},
        {"string list", [](const std::string& f) { TStringList().LoadFromFile(f); }},
        {"INI file", [](const std::string& f) { TIniFile(f).ReadString("S", "k", ""); }},
        {"graphic", [](const std::string& f) { TBitmap().LoadFromFile(f); }},
    };
    // Each opener is tried against both the pipe and a device.
    for (const std::string& file : {fifo, std::string("/dev/null")}) {
        for (const auto& o : openers) {
            // 0: refused naming the file; 1: opened; 2: another error; -1: still waiting. (A pipe
            // opened for writing alone is refused by the system itself: no reader.)
            const int code = testchild::RunWithin(
                [&] {
                    try {
                        o.open(file);
                        return 1;
                    } catch (const EFileStreamError& e) {
                        const bool named = e.Message().find("file \"" + file + "\". ") != std::string::npos;
                        // A write-only open of the pipe is refused by the system with its own
                        // error text, so only the file name is required there.
                        const bool notRegular = e.Message().find("It is not a regular file") != std::string::npos ||
                                                (file == fifo && std::string(o.what) == "write");
                        return named && notRegular ? 0 : 2;
                    }
                },
                10);
            EXPECT_EQ(code, 0) << o.what << " of " << file;
        }
    }
    // A regular file behind the same checks still reads and writes as ever (blocking again).
    const std::string plain = dir.file("plain.txt");
    WriteRaw(plain, "line\n");
    TStringList sl;
    sl.LoadFromFile(plain);
    EXPECT_EQ(sl.Text(), "line\n");
    // The refusal of pipes and devices must not affect normal files in read-and-write mode.
    TFileStream f(plain, fmOpenReadWrite);
    char c = 0;
    EXPECT_EQ(f.Read(&c, 1), 1);
    EXPECT_EQ(c, 'l');
}

TEST(TFileStream, CreateTruncatesAndReadsBack) {
    testimg::TempDir dir;
    const std::string path = dir.file("data.bin");
    WriteRaw(path, "a much longer old content");
    {
        // fmCreate truncates the longer old content, so the file now holds only the 3 new bytes.
        TFileStream f(path, fmCreate);
        f.WriteBuffer("new", 3);
        EXPECT_EQ(f.Size(), 3);
        EXPECT_EQ(f.FileName(), path);
    }
    EXPECT_EQ(ReadRaw(path), "new");
    {
        TFileStream f(path, fmOpenReadWrite);
        // The append makes "newer", 5 bytes. Reading 4 from position 1 gives "ewer" and leaves
        // nothing for another read.
        f.Seek(0, TSeekOrigin::soEnd);
        f.WriteBuffer("er", 2);
        f.SetPosition(1);
        char buf[4] = {};
        f.ReadBuffer(buf, 4);
        EXPECT_EQ(std::string(buf, 4), "ewer");
        EXPECT_THROW(f.ReadBuffer(buf, 1), EReadError);
    }
    TFileStream r(path, fmOpenRead | fmShareDenyWrite);
    EXPECT_EQ(r.Size(), 5);
    // Write on a read-only stream accepts nothing and returns 0. WriteBuffer turns that shortfall
    // into EWriteError.
    EXPECT_EQ(r.Write("x", 1), 0);  // a read-only stream takes no bytes
    EXPECT_THROW(r.WriteBuffer("x", 1), EWriteError);
}

TEST(TFileStream, ReadingDeniesOthersWriting) {
    testimg::TempDir dir;
    const std::string path = dir.file("shared.bin");
    WriteRaw(path, "content");
    {
        // With fmShareDenyWrite held, other readers may open the file, but no opening for writing
        // or creating is accepted.
        TFileStream reader(path, fmOpenRead | fmShareDenyWrite);
        TFileStream secondReader(path, fmOpenRead);  // reading alongside is fine
        try {
            TFileStream writer(path, fmOpenWrite);
            FAIL();
        } catch (const EFOpenError& e) {
            EXPECT_NE(e.Message().find("\"" + path + "\""), std::string::npos) << e.Message();
        }
        EXPECT_THROW(TFileStream(path, fmOpenReadWrite), EFOpenError);
        EXPECT_THROW(TFileStream(path, fmCreate), EFCreateError);
        // The refused create left the file alone; it did not truncate it.
        EXPECT_EQ(ReadRaw(path), "content");  // the refused create did not truncate it
    }
    {
        // A writer opened without a share flag shuts out both readers and other writers.
        TFileStream writer(path, fmOpenWrite);
        EXPECT_THROW(TFileStream(path, fmOpenRead), EFOpenError);  // nor reading while one writes
        EXPECT_THROW(TFileStream(path, fmOpenWrite), EFOpenError);
    }
    // Once the other streams are closed, fmCreate succeeds and truncates the file to 0 bytes.
    TFileStream writer(path, fmCreate);  // free again once the others are closed
    EXPECT_EQ(writer.Size(), 0);
}

} // namespace
