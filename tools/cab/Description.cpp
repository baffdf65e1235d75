/*
 * Turns description text into an SDescription, one line at a time. ReadDescription loads a file
 * and hands its text to ParseDescription, which cuts off comments, takes the first word as the
 * keyword and gives the rest to CStatement as a map of keys. ParseStatement then appends an image,
 * or a section to the newest image, so the order of lines decides where a section lands. Numbers
 * are range-checked before they are narrowed, and errors raised through a statement carry its line
 * number.
 */
#include "tools/cab/Description.h"

#include "tools/cab/CabError.h"
#include "tools/cab/CodeGenerator.h"
#include "tools/cab/FileBytes.h"

#include <algorithm>
#include <limits>
#include <map>
#include <sstream>
#include <string>

namespace CabTool {

namespace {

constexpr char kComment = '#';

// The words of one statement after its keyword: key=value pairs and bare flags.
class CStatement {
public:
    CStatement(std::istringstream& words, std::size_t line);

    bool Has(const std::string& key) const { return values.count(key) != 0; }
    // The number given for key, from 0 to max. Errors: XCabError when missing or out of range.
    std::uint64_t Number(const std::string& key, std::uint64_t max) const;
    const std::string& Text(const std::string& key) const;
    // True when the bare word flag was given.
    bool Flag(const std::string& flag) const;
    // Errors: XCabError for a key or flag that the statement does not know.
    void AllowOnly(std::initializer_list<const char*> known) const;

    XCabError Error(const std::string& message) const {
        return XCabError("line " + std::to_string(line) + ": " + message);
    }

private:
    std::map<std::string, std::string> values; // a flag is stored with an empty value
    std::size_t line;
};

CStatement::CStatement(std::istringstream& words, std::size_t line) : line(line) {
    std::string word;
    while (words >> word) {
        // Only the first '=' splits the word: a=b=c gives key a and value b=c. Without one, substr
        // takes the whole word as a flag. Both =5 and size= are refused, so an empty stored value
        // can only mean a flag.
        const std::size_t equals = word.find('=');
        const std::string key = word.substr(0, equals);
        const std::string value = equals == std::string::npos ? "" : word.substr(equals + 1);
        if (key.empty() || (equals != std::string::npos && value.empty())) {
            throw Error("'" + word + "' is not of the form key=value");
        }
        if (!values.emplace(key, value).second) {
            throw Error("'" + key + "' is given twice");
        }
    }
}

std::uint64_t CStatement::Number(const std::string& key, std::uint64_t max) const {
    const std::string& text = Text(key);
    // Text of just 0x is too short to count as hexadecimal and then fails as decimal on its x. A
    // leading zero does not mean octal: 010 is ten.
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const std::string digits = hex ? text.substr(2) : text;
    const char* allowed = hex ? "0123456789abcdefABCDEF" : "0123456789";
    // Sixteen digits, leading zeros included, always fit 64 bits: the largest hexadecimal value is
    // 2^64 - 1 and the largest decimal one is below 10^16. So stoull cannot overflow, and the
    // digit check keeps out signs and trailing letters.
    if (digits.empty() || digits.find_first_not_of(allowed) != std::string::npos ||
        digits.size() > 16) {
        throw Error(key + "=" + text + " is not a number");
    }
    const std::uint64_t value = std::stoull(digits, nullptr, hex ? 16 : 10);
    if (value > max) {
        throw Error(key + "=" + text + " is out of range (0 to " + std::to_string(max) + ")");
    }
    return value;
}

// A bare flag counts as missing here because its value is empty. The returned reference points
// into the statement and lives no longer than it does.
const std::string& CStatement::Text(const std::string& key) const {
    const auto found = values.find(key);
    if (found == values.end() || found->second.empty()) {
        throw Error("'" + key + "=' is missing");
    }
    return found->second;
}

bool CStatement::Flag(const std::string& flag) const {
    const auto found = values.find(flag);
    return found != values.end() && found->second.empty();
}

void CStatement::AllowOnly(std::initializer_list<const char*> known) const {
    for (const auto& [key, value] : values) {
        if (std::find(known.begin(), known.end(), key) == known.end()) {
            throw Error("'" + key + "' is not known here");
        }
    }
}

SImageDescription ParseImage(const CStatement& statement) {
    // Checked before any value is read, so a misspelt key is reported as unknown rather than as a
    // missing one.
    statement.AllowOnly({"version", "build", "format"});
    SImageDescription image;
    image.version = static_cast<std::uint16_t>(
        statement.Number("version", std::numeric_limits<std::uint16_t>::max()));
    image.build = static_cast<std::uint16_t>(
        statement.Number("build", std::numeric_limits<std::uint16_t>::max()));
    image.format = static_cast<std::uint8_t>(
        statement.Number("format", std::numeric_limits<std::uint8_t>::max()));
    return image;
}

std::array<std::uint8_t, kBinTagSize> ParseTag(const CStatement& statement) {
    const std::string& text = statement.Text("tag");
    const bool printable = std::all_of(text.begin(), text.end(), [](char c) {
        return IsTagCharacter(static_cast<std::uint8_t>(c));
    });
    if (text.size() != kBinTagSize || !printable) {
        throw statement.Error("tag=" + text + " is not " + std::to_string(kBinTagSize) +
                              " printable characters");
    }
    std::array<std::uint8_t, kBinTagSize> tag{};
    std::copy(text.begin(), text.end(), tag.begin());
    return tag;
}

std::vector<std::uint8_t> ParseContent(const CStatement& statement,
                                       const std::filesystem::path& folder) {
    const bool fromFile = statement.Has("file");
    // Passes only when seed and size are both the opposite of file. With file and size given, the
    // second test is true and throws; with seed alone, size and file are both absent, so it throws
    // as well.
    if (fromFile == statement.Has("seed") || statement.Has("size") == fromFile) {
        throw statement.Error("a section takes either file= or both seed= and size=");
    }
    if (fromFile) {
        try {
            return ReadFileBytes(folder / statement.Text("file"));
        } catch (const XCabError& error) {
            // ReadFileBytes knows only the path, so its message is wrapped again to add the line
            // number.
            throw statement.Error(error.what());
        }
    }
    constexpr std::uint64_t kMax32 = std::numeric_limits<std::uint32_t>::max();
    return GenerateCode(statement.Number("seed", kMax32),
                        static_cast<std::uint32_t>(statement.Number("size", kMax32)));
}

SSectionDescription ParseSection(const CStatement& statement, const std::filesystem::path& folder) {
    statement.AllowOnly({"tag", "address", "file", "seed", "size", "packed"});
    // Has is true for packed=1 as well, but Flag is not; without this test such a section would
    // silently be stored unpacked.
    if (statement.Has("packed") && !statement.Flag("packed")) {
        throw statement.Error("'packed' takes no value");
    }
    SSectionDescription section;
    section.tag = ParseTag(statement);
    section.address = static_cast<std::uint32_t>(
        statement.Number("address", std::numeric_limits<std::uint32_t>::max()));
    section.packed = statement.Flag("packed");
    section.content = ParseContent(statement, folder);
    return section;
}

// Adds one statement to the description; keyword is its first word.
void ParseStatement(const std::string& keyword, const CStatement& statement,
                    const std::filesystem::path& folder, SDescription& description) {
    if (keyword == "image") {
        if (description.images.size() == kCabEntryCount) {
            throw statement.Error("a container holds at most " + std::to_string(kCabEntryCount) +
                                  " images");
        }
        description.images.push_back(ParseImage(statement));
    } else if (keyword == "section") {
        if (description.images.empty()) {
            throw statement.Error("a section must follow an image line");
        }
        std::vector<SSectionDescription>& sections = description.images.back().sections;
        // The limit is tested before ParseSection, so no file is read and no content generated for
        // a section that has no room.
        if (sections.size() == kBinSectionCount) {
            throw statement.Error("an image holds at most " + std::to_string(kBinSectionCount) +
                                  " sections");
        }
        sections.push_back(ParseSection(statement, folder));
    } else {
        throw statement.Error("'" + keyword + "' is neither 'image' nor 'section'");
    }
}

} // namespace

SDescription ParseDescription(std::istream& text, const std::filesystem::path& folder) {
    SDescription description;
    std::string line;
    for (std::size_t number = 1; std::getline(text, line); ++number) {
        // CStatement reads on in words from just after the keyword. Lines that are blank or hold
        // only a comment are skipped but still counted, so the numbers in errors match the file.
        std::istringstream words(line.substr(0, line.find(kComment)));
        std::string keyword;
        if (words >> keyword) {
            const CStatement statement(words, number);
            ParseStatement(keyword, statement, folder, description);
        }
    }
    if (description.images.empty()) {
        throw XCabError("the description holds no image");
    }
    return description;
}

SDescription ReadDescription(const std::filesystem::path& path) {
    const std::vector<std::uint8_t> bytes = ReadFileBytes(path);
    std::istringstream text(std::string(bytes.begin(), bytes.end()));
    // For a bare file name parent_path is empty, and relative section files are then looked up in
    // the current directory.
    return ParseDescription(text, path.parent_path());
}

} // namespace CabTool
