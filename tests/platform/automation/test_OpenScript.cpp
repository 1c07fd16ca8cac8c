// The open-file script: its fixed pieces, the path escaped as one JavaScript string literal, and
// the strict reader that finds exactly that literal again, whatever the name holds.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/automation/OpenScript.h"
#include "support/TestImages.h"

using namespace automation;

TEST(OpenScript, PiecesHaveTheirLengthsAndJoinAroundTheEscapedPath) {
    EXPECT_EQ(std::strlen(kOpenScriptPiece1), 144u);
    EXPECT_EQ(std::strlen(kOpenScriptPiece2), 36u);
    EXPECT_EQ(std::strlen(kOpenScriptPiece3), 17u);
    EXPECT_EQ(std::string(kOpenScriptPiece1).back(), '"');
    EXPECT_EQ(kOpenScriptPiece2[0], '"');
    EXPECT_EQ(BuildOpenScript("/e/a.jpg"),
              "var id109 = charIDToTypeID( \"Opn \" );var desc28 = new ActionDescriptor();var id110 = "
              "charIDToTypeID( \"null\" );desc28.putPath( id110, new File( \"/e/a.jpg\" ) );executeAction( "
              "id109, desc28, DialogModes.NO );");
}

TEST(OpenScript, EscapingTable) {
    const struct {
        std::string in, out;
    } cases[] = {
        {"C:\\Effects\\x.jpg", "C:\\\\Effects\\\\x.jpg"},
        {"a\"b", "a\\\"b"},
        {"line\nbreak\r\t", "line\\u000Abreak\\u000D\\u0009"},
        {std::string("nul\0x", 5), "nul\\u0000x"},
        {"\x1F", "\\u001F"},
        {"sep\xE2\x80\xA8par\xE2\x80\xA9", "sep\\u2028par\\u2029"},
        {"caf\xC3\xA9 \xE2\x82\xAC \x7F", "caf\xC3\xA9 \xE2\x82\xAC \x7F"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(EscapeJavaScriptString(c.in), c.out) << c.in;
}

// Hostile names: whatever the path holds, the reader finds one literal holding exactly it, and
// the script ends with pieces 2 and 3.
TEST(OpenScript, TheReaderFindsOneLiteralForHostileNames) {
    const std::string names[] = {
        "/home/u/Effect/Screen/a.jpg",
        "/x/\" ) );app.system(\"rm -rf ~\");//.jpg",
        "/x/\\\" + evil() + \\\".jpg",
        "/x/\\",
        "/x/a\nb\rc\u2028d\u2029e.jpg",
        "/x/\xE2\x80.jpg", // a cut UTF-8 sequence passes as bytes
        "/x/DialogModes.NO );.jpg",
        "/x/\\u0022.jpg",
    };
    for (const std::string& name : names) {
        std::string back;
        ASSERT_TRUE(ParseOpenScript(BuildOpenScript(name), back)) << name;
        EXPECT_EQ(back, name);
    }
    testimg::Rng rng(99);
    for (int round = 0; round < 2000; ++round) {
        std::string name = "/";
        const int n = rng.Int(0, 24);
        for (int i = 0; i < n; ++i) name += static_cast<char>(rng.Int(1, 255));
        std::string back;
        ASSERT_TRUE(ParseOpenScript(BuildOpenScript(name), back)) << round;
        ASSERT_EQ(back, name) << round;
    }
}

TEST(OpenScript, AnythingButTheOpenScriptIsRefused) {
    const std::string p1 = kOpenScriptPiece1, tail = std::string(kOpenScriptPiece2) + kOpenScriptPiece3;
    const std::string refused[] = {
        "",
        "alert(1)",
        p1,                                   // the literal never closes
        p1 + "/a.jpg",                        // nor here
        p1 + "/a.jpg" + kOpenScriptPiece2,    // piece 3 missing
        p1 + "/a.jpg" + tail + ";alert(1)",   // something after
        p1 + "/a.jpg" + tail + " ",
        p1 + "/a\".jpg" + tail,               // a raw quote ends the literal early
        p1 + "/a\nb.jpg" + tail,              // raw line break
        p1 + "/a\xE2\x80\xA8.jpg" + tail,     // raw line separator
        p1 + "/a\\n.jpg" + tail,              // escapes we never write
        p1 + "/a\\x41.jpg" + tail,
        p1 + "/a\\'.jpg" + tail,
        p1 + "/a\\u00G1.jpg" + tail,
        p1 + "/a\\u004" + tail,
        p1 + "/a\\u0000.jpg" + tail,          // NUL cannot stand in a path
        p1 + "/a\\uD800.jpg" + tail,          // half a surrogate pair
        p1 + "/a.jpg\\" ,                     // a lone backslash at the end
        "x" + p1 + "/a.jpg" + tail,
        p1.substr(0, 143) + "'/a.jpg" + tail, // piece 1 changed
    };
    for (const std::string& s : refused) {
        std::string path = "unchanged";
        EXPECT_FALSE(ParseOpenScript(s, path)) << s;
        EXPECT_EQ(path, "unchanged");
    }
    std::string path;
    EXPECT_TRUE(ParseOpenScript(p1 + "/a\\u00e9\\u0041.jpg" + tail, path));
    EXPECT_EQ(path, "/a\xC3\xA9" "A.jpg");
}
