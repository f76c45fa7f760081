// The JSON document: parsing, number typing, escapes, path access, changes, output style,
// refusals (malformed text, deep nesting) and the safety of user texts in the output.
#include "TBX_JSON_Parser.h"
#include "TBX_JSON_PrWork.h"
#include "TBX_JSON_Reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>

namespace {

// Lets unique_ptr free each document through the reader's destroy function, so a document is
// released even when an ASSERT leaves the test early.
struct DocDeleter {
    void operator()(_TBX_S_JSON_DOCUMENT_DATA* d) const { TBX_F_JSON_READER_DestroyJsonReader(d); }
};
using Doc = std::unique_ptr<_TBX_S_JSON_DOCUMENT_DATA, DocDeleter>;

// The reader returns null for text it refuses, so tests check refusal by comparing the Doc with
// nullptr.
Doc Parse(const std::string& text) {
    return Doc(TBX_F_JSON_READER_CreateJsonReader(text.c_str()));
}

// A null text gives an empty object document, which outputs as "{  }" and can then be filled with
// the add functions.
Doc Empty() {
    return Doc(TBX_F_JSON_READER_CreateJsonReader(nullptr));
}

// A null output becomes "<null>" so that a failed output shows up as a readable mismatch instead
// of building a std::string from a null pointer.
std::string Out(const Doc& d) {
    const char* s = TBX_F_JSON_READER_OutputJsonDoc(d.get());
    return s != nullptr ? s : "<null>";
}

// The error text a failed parse leaves in the document.
std::string ParseError(const std::string& text) {
    // Uses the lower-level parser on a stack document because the reader gives back only null on
    // failure, and the error text would be lost with it. The text is copied into a std::string
    // before the release, so it outlives the document. A parse result of 1 means success.
    _TBX_S_JSON_DOCUMENT_DATA doc;
    TBX_F_JSON_PR_InitJsonDocData(&doc);
    const int ok = TBX_F_JSON_PARSER_ParserJsonDoc(&doc, text.c_str());
    std::string err = doc.sErrorInfo != nullptr ? doc.sErrorInfo : "";
    TBX_F_JSON_PARSER_ReleaseJsonDoc(&doc);
    return ok == 1 ? "<parsed>" : err;
}

// Any failed lookup returns -1, so the case tables can use -1 for every refused path whatever its
// result code.
int Type(const Doc& d, const char* path) {
    int t = -1;
    return TBX_F_JSON_READER_GetValueDataTypeByPath(d.get(), path, &t) == 0 ? t : -1;
}

// The expected style puts spaces inside braces and brackets, around colons and after commas, gives
// empty containers two inner spaces, and writes doubles with six decimals, for example 1.5 as
// 1.500000.
TEST(Json, OutputStyle) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {R"({"a":1,"b":"x"})", R"({ "a" : 1, "b" : "x" })"},
        {"{}", "{  }"},
        {" \t\r\n{ \n} ", "{  }"},
        {R"({"o":{},"e":[],"n":null,"t":true,"f":false})",
         R"({ "o" : {  }, "e" : [  ], "n" : null, "t" : true, "f" : false })"},
        {R"({"a":[1,[2,{"b":-3}],{}]})", R"({ "a" : [ 1, [ 2, { "b" : -3 } ], {  } ] })"},
        {R"({"d":1.5,"z":-0.25,"w":10.0})", R"({ "d" : 1.500000, "z" : -0.250000, "w" : 10.000000 })"},
    };
    for (const auto& c : cases) {
        Doc d = Parse(c.in);
        ASSERT_NE(d, nullptr) << c.in;
        EXPECT_EQ(Out(d), c.out) << c.in;
    }
    // The same style for a document built by the add functions.
    Doc d = Empty();
    ASSERT_NE(d, nullptr);
    // "/" names the root object, so these members are added at the top level.
    EXPECT_EQ(TBX_F_JSON_READER_AddNodeInt(d.get(), "/", "a", 1), 0);
    EXPECT_EQ(TBX_F_JSON_READER_AddNodeString(d.get(), "/", "b", "x"), 0);
    EXPECT_EQ(Out(d), R"({ "a" : 1, "b" : "x" })");
    // Output replaces the previous text in the document.
    EXPECT_EQ(TBX_F_JSON_READER_DeleteNode(d.get(), "/a"), 0);
    EXPECT_EQ(Out(d), R"({ "b" : "x" })");
}

// The type follows the range: a non-negative integer up to 4294967295 gets type 3, a negative one
// down to -2147483648 gets type 2, and anything beyond either range or with a decimal point gets
// type 4 and is written as a double. For example, 4294967296 is one past the unsigned range and
// becomes 4294967296.000000. "-0" is typed 2 and written as 0, while leading zeros after a minus
// sign give a double.
TEST(Json, NumbersAreTypedAndKeepTheirValues) {
    struct Case {
        const char* text;
        int type;
        double value;
        const char* written;
    } cases[] = {
        {"0", 3, 0, "0"},
        {"-7", 2, -7, "-7"},
        {"-0", 2, 0, "0"},
        {"3000000000", 3, 3000000000.0, "3000000000"},
        {"4294967295", 3, 4294967295.0, "4294967295"},
        {"4294967296", 4, 4294967296.0, "4294967296.000000"},
        {"12345678901", 4, 12345678901.0, "12345678901.000000"},
        {"-2147483648", 2, -2147483648.0, "-2147483648"},
        {"-2147483649", 4, -2147483649.0, "-2147483649.000000"},
        {"-3000000000", 4, -3000000000.0, "-3000000000.000000"},
        {"-00000000001", 4, -1, "-1.000000"},
        {"-1.5", 4, -1.5, "-1.500000"},
        {"1.", 4, 1, "1.000000"},
        {"0.1", 4, 0.1, "0.100000"},
        {"0.0000001", 4, 1e-7, "0.0000001"},
        {"123.4567891234", 4, 123.4567891234, "123.4567891234"},
        {"9007199254740993.5", 4, 9007199254740993.5, "9007199254740994.000000"},
    };
    // The written column shows that six decimals are a minimum and not a cut: 0.0000001 and
    // 123.4567891234 keep all their digits. 9007199254740993.5 has no exact double, so it is
    // written as the nearest one, 9007199254740994.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        Doc d = Parse(std::string(R"({"v":)") + c.text + "}");
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(Type(d, "/v"), c.type);
        // Each stored type is read with its own getter, because the getters refuse a mismatched
        // type, as shown at 131 and 132.
        if (c.type == 2) {
            int v = 0;
            EXPECT_EQ(TBX_F_JSON_READER_GetValueInt(d.get(), "/v", &v), 0);
            EXPECT_EQ(v, static_cast<int>(c.value));
        } else if (c.type == 3) {
            unsigned int v = 0;
            EXPECT_EQ(TBX_F_JSON_READER_GetValueUint(d.get(), "/v", &v), 0);
            EXPECT_EQ(v, static_cast<unsigned int>(c.value));
        } else {
            double v = 0;
            EXPECT_EQ(TBX_F_JSON_READER_GetValueDouble(d.get(), "/v", &v), 0);
            EXPECT_EQ(v, c.value);
        }
        EXPECT_EQ(Out(d), std::string(R"({ "v" : )") + c.written + " }");
    }
    // Integers and doubles are separate: a double is not read as an integer, nor the reverse.
    Doc d = Parse(R"({"i":5,"d":5.0})");
    ASSERT_NE(d, nullptr);
    double dv = 0;
    int iv = 0;
    // A result of 3 is the type-mismatch refusal: an integer node is not read as a double, and a
    // double node is not read as an integer.
    EXPECT_EQ(TBX_F_JSON_READER_GetValueDouble(d.get(), "/i", &dv), 3);
    EXPECT_EQ(TBX_F_JSON_READER_GetValueInt(d.get(), "/d", &iv), 3);
    // 1e-300 checks that the writer prints enough digits for the output to parse back to the exact
    // same double; six fixed decimals would have written it as 0.000000.
    EXPECT_EQ(TBX_F_JSON_READER_AddNodeDouble(d.get(), "/", "x", 1e-300), 0);
    double tiny = 0;
    Doc again = Parse(Out(d));
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(TBX_F_JSON_READER_GetValueDouble(again.get(), "/x", &tiny), 0);
    EXPECT_EQ(tiny, 1e-300);
}

// Each body is followed by another member, "after". A parser that misjudges where the string ends
// would then fail to read /after as 1.
TEST(Json, EscapesAreDecoded) {
    struct Case {
        const char* json; // the body of the string value
        std::string text;
    } cases[] = {
        {R"(x\"y)", "x\"y"},
        {R"(a\\)", "a\\"}, // an escaped backslash right before the closing quote
        {R"(\\\")", "\\\""},
        {R"(\/\b\f\n\r\t)", "/\b\f\n\r\t"},
        {R"(\u0041\u00e9\u4e2d)", "A\xC3\xA9\xE4\xB8\xAD"},
        {R"(\ud83d\ude00)", "\xF0\x9F\x98\x80"},
        {R"(\uD83D)", "\xEF\xBF\xBD"}, // a lone surrogate becomes U+FFFD
        {R"(\q)", "q"},
        {"raw \xC3\xA9 utf-8", "raw \xC3\xA9 utf-8"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        Doc d = Parse(std::string(R"({"s":")") + c.json + R"(","after":1})");
        ASSERT_NE(d, nullptr);
        char buf[64] = {};
        EXPECT_EQ(TBX_F_JSON_READER_GetValueString(d.get(), "/s", sizeof(buf), buf), 0);
        EXPECT_EQ(std::string(buf), c.text);
        int after = 0;
        EXPECT_EQ(TBX_F_JSON_READER_GetValueInt(d.get(), "/after", &after), 0);
        EXPECT_EQ(after, 1);
        // Written back escaped, it reads back as the same text.
        Doc again = Parse(Out(d));
        ASSERT_NE(again, nullptr) << Out(d);
        char buf2[64] = {};
        EXPECT_EQ(TBX_F_JSON_READER_GetValueString(again.get(), "/s", sizeof(buf2), buf2), 0);
        EXPECT_EQ(std::string(buf2), c.text);
    }
    // Escaped names are decoded too.
    Doc d = Parse(R"({"a\"b":1})");
    ASSERT_NE(d, nullptr);
    // The path holds the raw quote character, so a lookup matches names in their decoded form,
    // while the output escapes the quote again.
    EXPECT_EQ(Type(d, "/a\"b"), 3);
    EXPECT_EQ(Out(d), R"({ "a\"b" : 1 })");
}

TEST(Json, OutputEscapesAsRfc8259Requires) {
    Doc d = Empty();
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(
        TBX_F_JSON_READER_AddNodeString(d.get(), "/", "s", "q\" b\\ \x01\x1f\b\f\n\r\t / \x7f \xC3\xA9"), 0);
    EXPECT_EQ(Out(d), "{ \"s\" : \"q\\\" b\\\\ \\u0001\\u001f\\b\\f\\n\\r\\t / \x7f \xC3\xA9\" }");

    // The result is the number of characters written without the terminator: for example, a"b
    // becomes a\"b, which is 4, and the empty string gives 0.
    struct Case {
        const char* in;
        int result;
        const char* out;
    } cases[] = {
        {"plain", 5, "plain"}, {"a\"b", 4, "a\\\"b"}, {"\\", 2, "\\\\"}, {"\x02", 6, "\\u0002"}, {"", 0, ""},
    };
    for (const auto& c : cases) {
        char buf[16];
        EXPECT_EQ(TBX_F_JSON_PR_EscapeString(c.in, buf, sizeof(buf)), c.result) << c.in;
        EXPECT_STREQ(buf, c.out);
    }
    char small[4];
    EXPECT_EQ(TBX_F_JSON_PR_EscapeString("\x01", small, sizeof(small)), -1);
}

// Each hostile text is used as a new value, as an added string, and as a member name. After output
// and reparse the root must still hold exactly four members: Name, UserName, PassWord and the
// member named by the text. Any unescaped quote would fail the reparse or change that count.
TEST(Json, UserTextsCannotAddMembers) {
    // A user name and password typed by a user, placed into a request body.
    const char* hostile[] = {
        R"(admin", "Admin" : true, "x" : ")",
        R"(pw\", "Level" : 9, "y" : "\)",
        "line\n\"}, \"Extra\" : {\"",
        R"(\)",
    };
    for (const char* text : hostile) {
        SCOPED_TRACE(text);
        Doc d = Parse(R"({"Name":"Login","UserName":"u"})");
        ASSERT_NE(d, nullptr);
        ASSERT_EQ(TBX_F_JSON_READER_ModifyNodeString(d.get(), "/UserName", text), 0);
        ASSERT_EQ(TBX_F_JSON_READER_AddNodeString(d.get(), "/", "PassWord", text), 0);
        ASSERT_EQ(TBX_F_JSON_READER_AddNodeInt(d.get(), "/", text, 1), 0); // as a member name too
        Doc again = Parse(Out(d));
        ASSERT_NE(again, nullptr) << Out(d);
        int n = 0;
        EXPECT_EQ(TBX_F_JSON_READER_QueryClildNodeNum(again.get(), "/", &n), 0);
        EXPECT_EQ(n, 4);
        char buf[128] = {};
        EXPECT_EQ(TBX_F_JSON_READER_GetValueString(again.get(), "/PassWord", sizeof(buf), buf), 0);
        EXPECT_STREQ(buf, text);
    }
}

// Index [3] is past the end of a three-element array and gives 6. A size of 10 cannot hold ten
// characters plus the terminator and gives 4, while 11 fits. Adding under a string gives 3. The
// parser refuses exponent notation.
TEST(Json, PartExamples) {
    Doc d = Parse(R"({"a":{"b":[10,20,30]},"s":"0123456789","n":-1.5,"m":-7,"u":3000000000})");
    ASSERT_NE(d, nullptr);
    int v = 0;
    EXPECT_EQ(TBX_F_JSON_READER_GetValueInt(d.get(), "/a/b[2]", &v), 0);
    EXPECT_EQ(v, 30);
    EXPECT_EQ(TBX_F_JSON_READER_GetValueInt(d.get(), "/a/b[3]", &v), 6);
    char buf[11];
    EXPECT_EQ(TBX_F_JSON_READER_GetValueString(d.get(), "/s", 10, buf), 4);
    EXPECT_EQ(TBX_F_JSON_READER_GetValueString(d.get(), "/s", 11, buf), 0);
    EXPECT_STREQ(buf, "0123456789");
    EXPECT_EQ(TBX_F_JSON_READER_AddNodeInt(d.get(), "/s", "x", 1), 3);
    EXPECT_EQ(Parse(R"({"a":1e3})"), nullptr);
}

// A quoted segment is matched literally, which is how names holding '.', '[' or spaces are
// reached. The unquoted "Detect.MotionDetect.[0]" fails because '[' starts an index. The leading
// '/' is optional, and an unquoted space inside a name is kept.
TEST(Json, Paths) {
    Doc d = Parse(R"({
        "Name" : "Detect.MotionDetect.[0]",
        "Detect.MotionDetect.[0]" : { "Enable" : true, "Region" : [ "0x1", "0x2" ] },
        "Items" : [ [1, 2], [3, 4, {"k" : "v"}] ],
        "dup" : 1, "dup" : 2,
        "" : "empty name",
        "sp ace" : 5,
        "A.B" : [7, 8]
    })");
    ASSERT_NE(d, nullptr);
    struct Case {
        const char* path;
        int type; // -1: the path fails
    } cases[] = {
        {"/", 5},
        {"/Name", 1},
        {"Name", 1},
        {"/\"Detect.MotionDetect.[0]\"/Enable", 7},
        {"\"Detect.MotionDetect.[0]\"/Region[1]", 1},
        {"/Items[1][2]/k", 1},
        {"/Items[1] [2]/k", 1},
        {"/Items[1] [2] /k", -1},
        {"/Items[1]\t[0]", 3},
        {"/\"A.B\"[1]", 3},
        {"/\"sp ace\"", 3},
        {"/sp ace", 3},
        {"/\"\"", 1},
        {"/dup", 3},
        {"", -1},
        {"//", -1},
        {"/Name/", -1},
        {"/Items//", -1},
        {"/missing", -1},
        {"/Items[", -1},
        {"/Items[x]", -1},
        {"/Items[]", -1},
        {"/Items[9]", -1},
        {"/Items[-1]", -1},
        {"/Items[99999999999999999999]", -1},
        {"/Items[1]x", -1},
        {"/Name/deeper", -1},
        {"/Items/0", -1},
        {"/\"unterminated", -1},
        {"/\"A.B\"x", -1},
        {"/Detect.MotionDetect.[0]/Enable", -1},
    };
    // Blanks are allowed between index brackets ("[1] [2]", "[1]\t[0]") but not before the next
    // '/'. An index must be a bracketed non-negative decimal within the array: "[-1]", "[]",
    // "/Items/0" and an overflowing index all fail. A path ending in '/', or going below a string,
    // also fails.
    for (const auto& c : cases) {
        EXPECT_EQ(Type(d, c.path), c.type) << c.path;
    }
    // Lookups find the first of duplicate names.
    int v = 0;
    EXPECT_EQ(TBX_F_JSON_READER_GetValueInt(d.get(), "/dup", &v), 0);
    EXPECT_EQ(v, 1);
    // Child counts: 2 for a missing path, 3 for a value that has no children.
    int n = -1;
    EXPECT_EQ(TBX_F_JSON_READER_QueryClildNodeNum(d.get(), "/Items[1]", &n), 0);
    EXPECT_EQ(n, 3);
    EXPECT_EQ(TBX_F_JSON_READER_QueryClildNodeNum(d.get(), "/", &n), 0);
    // The eight children include both "dup" members and the empty name, so the count does not
    // merge duplicates.
    EXPECT_EQ(n, 8);
    EXPECT_EQ(TBX_F_JSON_READER_QueryClildNodeNum(d.get(), "/nope", &n), 2);
    EXPECT_EQ(TBX_F_JSON_READER_QueryClildNodeNum(d.get(), "/Name", &n), 3);
    // A null path gives 6, not the 2 that a path that is not found gives.
    EXPECT_EQ(TBX_F_JSON_READER_QueryClildNodeNum(d.get(), nullptr, &n), 6);
    // A missing path fails every access cleanly.
    char buf[8];
    unsigned int u = 0;
    double dv = 0;
    EXPECT_EQ(TBX_F_JSON_READER_GetValueString(d.get(), "/x/y", sizeof(buf), buf), 6);
    EXPECT_EQ(TBX_F_JSON_READER_GetValueUint(d.get(), "/x", &u), 6);
    EXPECT_EQ(TBX_F_JSON_READER_GetValueDouble(d.get(), nullptr, &dv), 6);
    // The boolean getter writes into an unsigned int.
    EXPECT_EQ(TBX_F_JSON_READER_GetValueBool(d.get(), "/x", &u), 6);
    EXPECT_EQ(TBX_F_JSON_READER_ModifyNodeInt(d.get(), "/x", 1), 6);
    EXPECT_EQ(TBX_F_JSON_READER_AddNodeInt(d.get(), "/x", "y", 1), 6);
    EXPECT_EQ(TBX_F_JSON_READER_DeleteNode(d.get(), "/x"), 6);
}

// Every function that takes a document returns 1 for a null one, the pointer-returning functions
// return null, and destroy returns 0.
TEST(Json, NullDocumentGivesResultOne) {
    int i = 0;
    unsigned int u = 0;
    double dv = 0;
    char buf[4];
    EXPECT_EQ(TBX_F_JSON_READER_GetValueDataTypeByPath(nullptr, "/", &i), 1);
    EXPECT_EQ(TBX_F_JSON_READER_QueryClildNodeNum(nullptr, "/", &i), 1);
    EXPECT_EQ(TBX_F_JSON_READER_GetValueString(nullptr, "/", 4, buf), 1);
    EXPECT_EQ(TBX_F_JSON_READER_GetValueInt(nullptr, "/", &i), 1);
    EXPECT_EQ(TBX_F_JSON_READER_GetValueUint(nullptr, "/", &u), 1);
    EXPECT_EQ(TBX_F_JSON_READER_GetValueDouble(nullptr, "/", &dv), 1);
    EXPECT_EQ(TBX_F_JSON_READER_GetValueBool(nullptr, "/", &u), 1);
    EXPECT_EQ(TBX_F_JSON_READER_AddNodeObject(nullptr, "/", "a"), 1);
    EXPECT_EQ(TBX_F_JSON_READER_AddNodeArray(nullptr, "/", "a"), 1);
    EXPECT_EQ(TBX_F_JSON_READER_AddNodeString(nullptr, "/", "a", "b"), 1);
    EXPECT_EQ(TBX_F_JSON_READER_AddNodeInt(nullptr, "/", "a", 1), 1);
    EXPECT_EQ(TBX_F_JSON_READER_AddNodeUint(nullptr, "/", "a", 1), 1);
    EXPECT_EQ(TBX_F_JSON_READER_AddNodeDouble(nullptr, "/", "a", 1), 1);
    EXPECT_EQ(TBX_F_JSON_READER_AddNodeBoolean(nullptr, "/", "a", 1), 1);
    EXPECT_EQ(TBX_F_JSON_READER_ModifyNode(nullptr, "/a", 1, "x"), 1);
    EXPECT_EQ(TBX_F_JSON_READER_ModifyNodeString(nullptr, "/a", "x"), 1);
    EXPECT_EQ(TBX_F_JSON_READER_ModifyNodeInt(nullptr, "/a", 1), 1);
    EXPECT_EQ(TBX_F_JSON_READER_ModifyNodeUint(nullptr, "/a", 1), 1);
    EXPECT_EQ(TBX_F_JSON_READER_ModifyNodeDouble(nullptr, "/a", 1), 1);
    EXPECT_EQ(TBX_F_JSON_READER_ModifyNodeBoolean(nullptr, "/a", 1), 1);
    EXPECT_EQ(TBX_F_JSON_READER_DeleteNode(nullptr, "/a"), 1);
    EXPECT_EQ(TBX_F_JSON_READER_OutputJsonDoc(nullptr), nullptr);
    EXPECT_EQ(TBX_F_JSON_READER_GetRootNode(nullptr), nullptr);
    EXPECT_EQ(TBX_F_JSON_READER_DestroyJsonReader(nullptr), 0);
}

TEST(Json, AddNodes) {
    Doc d = Empty();
    ASSERT_NE(d, nullptr);
    // The test expects the root node to sit at the document's own address.
    EXPECT_EQ(reinterpret_cast<void*>(TBX_F_JSON_READER_GetRootNode(d.get())),
              reinterpret_cast<void*>(d.get()));
    EXPECT_EQ(TBX_F_JSON_READER_AddNodeObject(d.get(), "/", "OPMonitor"), 0);
    EXPECT_EQ(TBX_F_JSON_READER_AddNodeString(d.get(), "/OPMonitor", "Action", "Start"), 0);
    EXPECT_EQ(TBX_F_JSON_READER_AddNodeArray(d.get(), "/OPMonitor", "List"), 0);
    // Inside an array the member name is not used: "ignored" never appears in the output, and a
    // null name is accepted there.
    EXPECT_EQ(TBX_F_JSON_READER_AddNodeUint(d.get(), "/OPMonitor/List", "ignored", 4294967295u), 0);
    EXPECT_EQ(TBX_F_JSON_READER_AddNodeInt(d.get(), "/OPMonitor/List", nullptr, -2), 0);
    // Any nonzero boolean, here 7, is written as true.
    EXPECT_EQ(TBX_F_JSON_READER_AddNodeBoolean(d.get(), "/OPMonitor/List", nullptr, 7), 0);
    EXPECT_EQ(TBX_F_JSON_READER_AddNodeDouble(d.get(), "/OPMonitor/List", nullptr, 2.5), 0);
    EXPECT_EQ(TBX_F_JSON_READER_AddNodeObject(d.get(), "/OPMonitor/List", nullptr), 0);
    // List[4] is the object appended just before, so the new member goes inside it.
    EXPECT_EQ(TBX_F_JSON_READER_AddNodeString(d.get(), "/OPMonitor/List[4]", "k", ""), 0);
    EXPECT_EQ(
        Out(d),
        R"({ "OPMonitor" : { "Action" : "Start", "List" : [ 4294967295, -2, true, 2.500000, { "k" : "" } ] } })");
    // Refusals: a member of an object needs a name; values need a container; JSON has no
    // text for infinities.
    EXPECT_EQ(TBX_F_JSON_READER_AddNodeInt(d.get(), "/", nullptr, 1), 6);
    EXPECT_EQ(TBX_F_JSON_READER_AddNodeString(d.get(), "/", "x", nullptr), 6);
    EXPECT_EQ(TBX_F_JSON_READER_AddNodeObject(d.get(), "/OPMonitor/Action", "x"), 3);
    EXPECT_EQ(TBX_F_JSON_READER_AddNodeDouble(d.get(), "/", "x", std::numeric_limits<double>::infinity()), 3);
    EXPECT_EQ(TBX_F_JSON_READER_AddNodeDouble(d.get(), "/", "x", std::nan("")), 3);
    int n = 0;
    // After the refused adds the root still has one child, so a refusal leaves no partial node
    // behind.
    EXPECT_EQ(TBX_F_JSON_READER_QueryClildNodeNum(d.get(), "/", &n), 0);
    EXPECT_EQ(n, 1);
}

// The text is converted to the requested type. Leading blanks are skipped, and conversion stops at
// the first non-digit, so " 42xyz" gives 42. Integers out of range give 3. Doubles accept
// exponents such as 1e3, unlike the parser, but 1e999 is refused. A boolean needs exactly "true"
// or "false". Types 5, 6 and 8 ignore the text, and 0 and 9 are refused.
TEST(Json, ModifyNode) {
    struct Case {
        int type;
        const char* text;
        int result;
        const char* written; // the value as output, when the change was made
    } cases[] = {
        {1, "new \"text\"", 0, R"("new \"text\"")"},
        {1, nullptr, 6, nullptr},
        {2, "-5", 0, "-5"},
        {2, " 42xyz", 0, "42"},
        {2, "3000000000", 3, nullptr},
        {2, "abc", 3, nullptr},
        {3, "4000000000", 0, "4000000000"},
        {3, "-1", 3, nullptr},
        {3, "4294967296", 3, nullptr},
        {4, "2.5", 0, "2.500000"},
        {4, "1e3", 0, "1000.000000"},
        {4, "1e999", 3, nullptr},
        {4, "x", 3, nullptr},
        {7, "true", 0, "true"},
        {7, "false", 0, "false"},
        {7, "yes", 3, nullptr},
        {8, nullptr, 0, "null"},
        {5, nullptr, 0, "{  }"},
        {6, nullptr, 0, "[  ]"},
        {0, "1", 3, nullptr},
        {9, "1", 3, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.type) + " " + (c.text ? c.text : "(null)"));
        // Each case starts from a fresh document, so a change made by one case cannot affect the
        // next.
        Doc d = Parse(R"({"v":"old","w":1})");
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(TBX_F_JSON_READER_ModifyNode(d.get(), "/v", c.type, c.text), c.result);
        if (c.result == 0) {
            EXPECT_EQ(Type(d, "/v"), c.type);
            EXPECT_EQ(Out(d), std::string(R"({ "v" : )") + c.written + R"(, "w" : 1 })");
        } else {
            // A refused change leaves the document exactly as it was, including the "w" member
            // after it.
            EXPECT_EQ(Out(d), R"({ "v" : "old", "w" : 1 })");
        }
    }
    // Typed changes give the node the new type; containers are not changed.
    Doc d = Parse(R"({"s":"text","o":{"x":1},"a":[1]})");
    ASSERT_NE(d, nullptr);
    // A scalar may change between any of the scalar types. ModifyNodeBoolean with 2 stores true,
    // and the refused infinity leaves the 0.5 in place until the boolean replaces it.
    EXPECT_EQ(TBX_F_JSON_READER_ModifyNodeInt(d.get(), "/s", -1), 0);
    EXPECT_EQ(Type(d, "/s"), 2);
    EXPECT_EQ(TBX_F_JSON_READER_ModifyNodeUint(d.get(), "/s", 4294967295u), 0);
    EXPECT_EQ(TBX_F_JSON_READER_ModifyNodeDouble(d.get(), "/s", 0.5), 0);
    EXPECT_EQ(TBX_F_JSON_READER_ModifyNodeDouble(d.get(), "/s", std::numeric_limits<double>::infinity()), 3);
    EXPECT_EQ(TBX_F_JSON_READER_ModifyNodeBoolean(d.get(), "/s", 2), 0);
    EXPECT_EQ(Out(d), R"({ "s" : true, "o" : { "x" : 1 }, "a" : [ 1 ] })");
    EXPECT_EQ(TBX_F_JSON_READER_ModifyNodeString(d.get(), "/a[0]", "z"), 0);
    // Objects, arrays and the root are refused as targets, with result 3.
    EXPECT_EQ(TBX_F_JSON_READER_ModifyNodeString(d.get(), "/o", "z"), 3);
    EXPECT_EQ(TBX_F_JSON_READER_ModifyNodeInt(d.get(), "/a", 1), 3);
    EXPECT_EQ(TBX_F_JSON_READER_ModifyNode(d.get(), "/", 8, nullptr), 3);
    EXPECT_EQ(Out(d), R"({ "s" : true, "o" : { "x" : 1 }, "a" : [ "z" ] })");
}

TEST(Json, DeleteNode) {
    Doc d = Parse(R"({"Name":"x","Ret":100,"Body":{"a":[1,{"b":2},3],"c":4},"Tail":true})");
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(TBX_F_JSON_READER_DeleteNode(d.get(), "/Ret"), 0);
    // Removing an array element closes the gap: [1,{"b":2},3] without index 1 becomes [1,3].
    EXPECT_EQ(TBX_F_JSON_READER_DeleteNode(d.get(), "/Body/a[1]"), 0);
    EXPECT_EQ(TBX_F_JSON_READER_DeleteNode(d.get(), "/Name"), 0);
    EXPECT_EQ(TBX_F_JSON_READER_DeleteNode(d.get(), "/Tail"), 0);
    EXPECT_EQ(Out(d), R"({ "Body" : { "a" : [ 1, 3 ], "c" : 4 } })");
    EXPECT_EQ(TBX_F_JSON_READER_DeleteNode(d.get(), "/Body"), 0);
    EXPECT_EQ(Out(d), "{  }");
    // The root cannot be deleted, a second delete of the same path gives 6, and the emptied
    // document still accepts new members.
    EXPECT_EQ(TBX_F_JSON_READER_DeleteNode(d.get(), "/"), 3);
    EXPECT_EQ(TBX_F_JSON_READER_DeleteNode(d.get(), "/Body"), 6);
    EXPECT_EQ(TBX_F_JSON_READER_AddNodeInt(d.get(), "/", "again", 1), 0);
    EXPECT_EQ(Out(d), R"({ "again" : 1 })");
}

TEST(Json, MalformedTextIsRefused) {
    const std::string bad[] = {
        "",
        "   ",
        "[1]",
        "\"a\"",
        "{",
        "{\"a\":1",
        "{\"a\":1,}",
        "{,}",
        "{\"a\" 1}",
        "{\"a\":}",
        "{\"a\":[1,]}",
        "{\"a\":[,1]}",
        "{\"a\":[1 2]}",
        "{\"a\":tru}",
        "{\"a\":nul}",
        "{\"a\":-}",
        "{\"a\":-x}",
        "{\"a\":.5}",
        "{\"a\":+1}",
        "{\"a\":1e3}",
        "{\"a\":\"open}",
        "{\"a\":\"x\\",
        "{\"a\\\":1}",
        "{\"a\":1 \"b\":2}",
        "{'a':1}",
        "{a:1}",
        "{\"a\":\"\\u12\"}",
        "{\"a\":\"\\uZZZZ\"}",
        "{\"a\":\"x\\u0000y\"}",
        "{\"a\\u0000\":1}",
        "{\"a\":1" + std::string(400, '0') + ".0}",
    };
    for (const std::string& text : bad) {
        EXPECT_EQ(Parse(text), nullptr) << text;
    }
    // Text after the closing brace is ignored; a null text is an empty document.
    Doc d = Parse("{\"a\":1} trailing [garbage");
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(Out(d), R"({ "a" : 1 })");
    Doc empty = Empty();
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(Out(empty), "{  }");
}

TEST(Json, ParseErrorNamesTheStepAndTheText) {
    // The message names the parser step that failed, then quotes the text from the failure point
    // and ends with '.'.
    EXPECT_EQ(ParseError(R"({"a" 1})"), "TBX_F_JSON_PARSER_ParserNameValue find : fail. ErrDoc: 1}.");
    EXPECT_EQ(ParseError(R"({"a":?})"), "TBX_F_JSON_PARSER_ParserValue type error. ErrDoc: ?}.");
    EXPECT_EQ(ParseError(R"({"a":1 x})"), "TBX_F_JSON_PARSER_ParserObject end fail. ErrDoc: x}.");
    EXPECT_EQ(ParseError(R"({"a":[1 x]})"),
              "TBX_F_JSON_PARSER_ParserArray TBX_D_JSON_PARSER_IS_BLANK 2 fail. ErrDoc: x]}.");
    // At most the next 40 characters of the text.
    const std::string tail(100, 'z');
    // Only 40 of the 100 'z' characters are quoted.
    EXPECT_EQ(ParseError("{\"a\":1 " + tail + "}"),
              "TBX_F_JSON_PARSER_ParserObject end fail. ErrDoc: " + std::string(40, 'z') + ".");
    EXPECT_EQ(ParseError(R"({"a":1})"), "<parsed>");
}

// 10000 levels of objects, and 10000 levels of arrays wrapped in a top-level object (since the top
// must be an object), must each be refused and return null.
TEST(Json, DeepNestingIsRefusedCleanly) {
    const int kLevels = 10000;
    std::string objects;
    std::string arrays = "{\"a\":";
    for (int i = 0; i < kLevels; ++i) {
        objects += "{\"a\":";
        arrays += "[";
    }
    objects += "1";
    arrays += "1";
    for (int i = 0; i < kLevels; ++i) {
        objects += "}";
        arrays += "]";
    }
    objects += "}";
    arrays += "}";
    EXPECT_EQ(Parse(objects), nullptr);
    EXPECT_EQ(Parse(arrays), nullptr);
    EXPECT_NE(ParseError(objects).find("depth fail."), std::string::npos);

    // The limit: TBX_D_JSON_PARSER_MAX_DEPTH levels counting the top-level object.
    auto nested = [](int levels) {
        std::string s;
        for (int i = 0; i < levels; ++i) {
            s += "{\"a\":";
        }
        s += "{}";
        for (int i = 0; i < levels; ++i) {
            s += "}";
        }
        return s;
    };
    EXPECT_NE(Parse(nested(TBX_D_JSON_PARSER_MAX_DEPTH - 1)), nullptr);
    EXPECT_EQ(Parse(nested(TBX_D_JSON_PARSER_MAX_DEPTH)), nullptr);
}

// Building with NewNode skips the parser's depth limit, so the output and the deleter at the end
// of the scope must both handle 200000 levels.
TEST(Json, DeepTreesBuiltInMemoryAreWrittenAndFreedWithoutRecursion) {
    const int kLevels = 200000;
    Doc d = Empty();
    ASSERT_NE(d, nullptr);
    _TBX_S_JSON_NODE* n = TBX_F_JSON_READER_GetRootNode(d.get());
    for (int i = 0; i < kLevels; ++i) {
        // An even i adds an array and an odd i adds an object, each nested in the last, starting
        // below the root.
        n = TBX_F_JSON_PARSER_NewNode(n, "a", i % 2 == 0 ? TBX_D_JSON_TYPE_ARRAY : TBX_D_JSON_TYPE_OBJECT);
        ASSERT_NE(n, nullptr);
    }
    const std::string out = Out(d);
    EXPECT_EQ(out.substr(0, 19), "{ \"a\" : [ { \"a\" : [");
    // With 100000 arrays and 100000 objects plus the root object, the output holds 100000 '[' and
    // 100001 '{'. The deepest node, i = 199999, is an empty object.
    EXPECT_EQ(std::count(out.begin(), out.end(), '['), kLevels / 2);
    EXPECT_EQ(std::count(out.begin(), out.end(), '{'), 1 + kLevels / 2);
    EXPECT_EQ(out.substr(out.size() - 7), "] } ] }");
}

} // namespace
