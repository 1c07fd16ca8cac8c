// The editor server: the settings file and its command words, the editor started directly with
// the path as its own last argument (no shell), and the refusals: another script, a path that is
// not a file, an editor that cannot be started.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <sys/stat.h>
#include <thread>

#include "platform/automation/EditorServer.h"
#include "platform/automation/OpenScript.h"
#include "support/TestImages.h"

using namespace automation;
using testimg::ReadFileText;
using testimg::WriteFileText;

namespace {

// Points XDG_CONFIG_HOME at a fresh folder for the test's lifetime.
struct ConfigHome : ::testing::Test {
    testimg::TempDir dir;
    std::string saved;
    bool had = false;
    void SetUp() override {
        if (const char* v = std::getenv("XDG_CONFIG_HOME")) {
            had = true;
            saved = v;
        }
        ::setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);
        ClearServers();
    }
    void TearDown() override {
        if (had)
            ::setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
        else
            ::unsetenv("XDG_CONFIG_HOME");
        ClearServers();
    }
    void SetEditor(const std::string& value) {
        WriteFileText(dir.file("Glintor_64.ini"), "[Other]\nEditor=wrong\n[Automation]\nEditor=" + value + "\n");
    }
    // A stand-in editor writing each argument on a line of out, then "end".
    std::string RecordingEditor(const std::string& out) {
        const std::string script = dir.file("editor.sh");
        WriteFileText(script, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + out + ".part'\n"
                              "echo end >> '" + out + ".part'\nmv '" + out + ".part' '" + out + "'\n");
        ::chmod(script.c_str(), 0755);
        return script;
    }
};

// Waits for the editor, which runs on its own, to leave its record (a guard, not a timing check).
std::string WaitForFile(const std::string& path) {
    for (int i = 0; i < 1000; ++i) {
        struct stat st {};
        if (::stat(path.c_str(), &st) == 0) return ReadFileText(path);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return "(never written)";
}

} // namespace

TEST_F(ConfigHome, SettingsFileAndCommandWords) {
    EXPECT_EQ(EditorSettingsFile(), dir.file("Glintor_64.ini"));
    EXPECT_EQ(EditorCommand(), std::vector<std::string>{"xdg-open"}) << "no file";
    const struct {
        std::string value;
        std::vector<std::string> words;
    } cases[] = {
        {"pictedit", {"pictedit"}},
        {"  /opt/ed/bin/ed \t--new-window  -n ", {"/opt/ed/bin/ed", "--new-window", "-n"}},
        {"", {"xdg-open"}},
        {" \t ", {"xdg-open"}},
        {"a;b $(c) `d`", {"a;b", "$(c)", "`d`"}}, // words as they stand: no shell reads them
    };
    for (const auto& c : cases) {
        SetEditor(c.value);
        EXPECT_EQ(EditorCommand(), c.words) << c.value;
    }
    // A relative XDG_CONFIG_HOME is ignored for ~/.config.
    ::setenv("XDG_CONFIG_HOME", "relative/dir", 1);
    const char* home = std::getenv("HOME");
    EXPECT_EQ(EditorSettingsFile(), std::string(home ? home : "") + "/.config/Glintor_64.ini");
}

TEST_F(ConfigHome, TheEditorGetsThePathAsItsLastArgumentWithoutAShell) {
    // A name a shell would act on: quotes, a command substitution, a semicolon, a line break.
    const std::string photo = dir.file("it's $(touch pwned); \"x\"\n.jpg");
    WriteFileText(photo, "jpeg");
    const std::string out = dir.file("args.txt");
    SetEditor(RecordingEditor(out) + " --open  -x");
    RegisterEditorServer();
    CreateOleObject("Photoshop.Application")->DoJavaScript(BuildOpenScript(photo));
    EXPECT_EQ(WaitForFile(out), "--open\n-x\n" + photo + "\nend\n");
    struct stat st {};
    EXPECT_NE(::stat(dir.file("pwned").c_str(), &st), 0);
}

TEST_F(ConfigHome, RefusalsNameTheReason) {
    const std::string photo = dir.file("a.jpg");
    WriteFileText(photo, "jpeg");
    const std::string out = dir.file("args.txt");
    SetEditor(RecordingEditor(out));
    TEditorServer server;
    const struct {
        std::string script, message;
    } cases[] = {
        {"app.system('x')", "The editor accepts only its open-file script."},
        {BuildOpenScript(photo) + ";", "The editor accepts only its open-file script."},
        {BuildOpenScript("a.jpg"), "Cannot open \"a.jpg\" in the editor: it is not a file."},
        {BuildOpenScript(dir.path()), "Cannot open \"" + dir.path() + "\" in the editor: it is not a file."},
        {BuildOpenScript(dir.file("missing.jpg")),
         "Cannot open \"" + dir.file("missing.jpg") + "\" in the editor: it is not a file."},
    };
    for (const auto& c : cases) {
        try {
            server.DoJavaScript(c.script);
            ADD_FAILURE() << c.script;
        } catch (const EOleError& e) {
            EXPECT_EQ(e.Message(), c.message);
        }
    }
    SetEditor(dir.file("no-such-editor") + " -a");
    try {
        server.DoJavaScript(BuildOpenScript(photo));
        ADD_FAILURE() << "a missing editor must raise";
    } catch (const EOleError& e) {
        EXPECT_EQ(e.Message(), "Cannot start the editor \"" + dir.file("no-such-editor") + "\": No such file or directory");
    }
    struct stat st {};
    EXPECT_NE(::stat(out.c_str(), &st), 0) << "no refused call started the editor";
}
