// The open-file script the effects program hands to the outside image editor: piece 1, the file's
// path as one JavaScript string literal, pieces 2 and 3. Built here, and read back by our own
// editor server with a strict tokenizer that accepts that shape and nothing else.
#pragma once

#include <string>

namespace automation {

// The fixed pieces, exactly as the editor expects them (144, 36 and 17 characters): piece 1 ends
// with the literal's opening quote, piece 2 starts with its closing one.
extern const char* const kOpenScriptPiece1;
extern const char* const kOpenScriptPiece2;
extern const char* const kOpenScriptPiece3;

// text as the body of a double-quoted JavaScript string literal: "\" and '"' escaped with a
// backslash, C0 controls and U+2028/U+2029 (line terminators inside a literal) as \uXXXX; every
// other byte as it stands (UTF-8 passes through).
std::string EscapeJavaScriptString(const std::string& text);

// piece 1 + the escaped path + piece 2 + piece 3.
std::string BuildOpenScript(const std::string& path);

// Reads script as an open script: piece 1, one string literal (escapes \\, \" and \uXXXX only;
// no raw control character or line terminator; no NUL once decoded), then pieces 2 and 3 and
// nothing after. True with the decoded path, false for anything else.
bool ParseOpenScript(const std::string& script, std::string& path);

} // namespace automation
