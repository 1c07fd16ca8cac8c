// Tagged parameter text: named tags enclosing typed values, one value per line, moved to and
// from text files, streams and INI sections. Reads are safe on any document: they succeed,
// fail leaving the value alone, or (typed numbers that do not parse) raise EConvertError.
#pragma once

#include <cstdint>
#include <string>

#include "platform/rtl/Classes.h"
#include "platform/rtl/IniFiles.h"

namespace qorvcomps {

// Index the tag searches give when a line is not found.
constexpr int32_t G_CONST_QORVCOMPS_PARSER_DATANOTFOUND = -1234;

// The decimal separator a writer puts on a float's separator line: the program's settings'
// separator ("." should the settings hold none).
std::string DataParser_GetDecimalSeparator();

struct TQorvComps_DataParserTag {
    int32_t StartIdx = 0;
    int32_t EndIdx = 0;
    std::string Name;
};

class TQorvComps_DataParser : public rtl::TObject {
public:
    explicit TQorvComps_DataParser(bool bSequentialFindTag);
    ~TQorvComps_DataParser() override = default;
    TQorvComps_DataParser(const TQorvComps_DataParser&) = delete;
    TQorvComps_DataParser& operator=(const TQorvComps_DataParser&) = delete;

    // ---- Writing: each appends at the end ----
    void AddOpenTag(const std::string& TagName);
    void AddCloseTag(const std::string& TagName);
    void AddValue(const std::string& Value);
    void AddValueF(double Value);
    void AddValueB(bool Value);
    void AddValueI(int32_t Value);
    void AddTag(const std::string& TagName, const std::string& Value);

    // ---- Moving the document: true on success; never raises. A failed read leaves the list
    // as it was, a failed text-file write leaves the old file. ----
    bool ReadTags_FromTextFile(const std::string& theFilename);
    bool ReadTags_FromStream(rtl::TStream& thestream);
    bool ReadTags_FromIniFile(rtl::TIniFile& theIniFile, const std::string& theSection);
    bool WriteTags_ToTextFile(const std::string& theFilename);
    bool WriteTags_ToStream(rtl::TStream& thestream);
    // A line holding CR or LF cannot be an INI value: false, nothing written.
    bool WriteTags_ToIniFile(rtl::TIniFile& theIniFile, const std::string& theSection);

    // ---- Reading ----
    bool TagExists(const std::string& TagName);
    bool ParseTag(const std::string& TagName, std::string& Value);
    bool ParseTagF(const std::string& TagName, double& Value);
    bool ParseTagB(const std::string& TagName, bool& Value);
    bool ParseTagI(const std::string& TagName, int32_t& Value);
    bool ParseTag_Element(const std::string& TagName, int32_t DataIdx, std::string& Value);
    bool ParseTag_ElementF(const std::string& TagName, int32_t DataIdx, double& Value);
    bool ParseTag_ElementB(const std::string& TagName, int32_t DataIdx, bool& Value);
    bool ParseTag_ElementI(const std::string& TagName, int32_t DataIdx, int32_t& Value);
    std::string GetNextString();
    std::string GetNextTagStart();
    std::string GetNextTagEnd();
    bool IsValid() const { return true; }

    // The document (line breaks CR LF in files and streams).
    rtl::TStringList& Lines() { return fSl; }
    const rtl::TStringList& Lines() const { return fSl; }
    int32_t CurrentIdx() const { return fCurrentIdx; }
    const TQorvComps_DataParserTag& CurrentTag() const { return fCurrentTag; }

protected:
    std::string GetTagNameStart(const std::string& Tagname) const;
    std::string GetTagNameEnd(const std::string& Tagname) const;
    int32_t FindTag_Start(const std::string& Tagname) const;
    int32_t FindTag_End(const std::string& Tagname) const;
    int32_t FindTag_Generic(const std::string& line) const;
    // First line in first..last equal to text ignoring the case of A-Z; not-found index else.
    int32_t Gofind(const std::string& text, int64_t first, int64_t last) const;
    bool ReadElement(int64_t firstIdx, int64_t DataIdx, std::string& value) const;
    bool ReadElementF(int64_t firstIdx, int64_t DataIdx, double& value) const;
    bool ReadElementB(int64_t firstIdx, int64_t DataIdx, bool& value) const;
    bool ReadElementI(int64_t firstIdx, int64_t DataIdx, int32_t& value) const;
    static void purifyImportList(rtl::TStringList& list);

private:
    // Start and end of TagName with at least minContent lines between; not-found index else.
    bool FindTagPair(const std::string& TagName, int32_t minContent, int32_t& s, int32_t& e) const;
    void TakeTag(const std::string& TagName, int32_t s, int32_t e);
    void TakeNewList(rtl::TStringList& list);
    // Element DataIdx of the current tag: its first line when all linesPerElement lines lie
    // inside the tag, else -1.
    int64_t ElementLine(int32_t DataIdx, int32_t linesPerElement) const;
    const std::string* Line(int64_t idx) const;

    rtl::TStringList fSl;
    int32_t fCurrentIdx = 0;
    TQorvComps_DataParserTag fCurrentTag;
    bool fbSequentialFindTag;
};

} // namespace qorvcomps
