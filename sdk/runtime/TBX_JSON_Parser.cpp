/*
 * Parses JSON text into a tree of nodes held by a document, edits that tree and frees it.
 * ParserJsonDoc enters ParserObject at the root node embedded in the document; ParserObject and
 * ParserArray call ParserNameValue and ParserValue, which allocate each node, link it behind the
 * last sibling and recurse one level deeper for nested containers. Every step moves a shared text
 * cursor past what it consumed and records the first error text in the document through
 * SetErrorInfo. Nodes are linked by parent, previous, next and first-child pointers, which
 * FreeTree and the query and edit functions walk without recursion.
 */
#include "TBX_JSON_Parser.h"
#include "TBX_SYS_HexDigit.h"

#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <system_error>

namespace {

// Objects and arrays keep their children's list in uValue.pFirstChild, while every other type uses
// uValue for its scalar value, so this check guards each read of pFirstChild.
bool IsContainer(const _TBX_S_JSON_NODE* n) {
    return n->iType == TBX_D_JSON_TYPE_OBJECT || n->iType == TBX_D_JSON_TYPE_ARRAY;
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// Advances the cursor past tabs, line feeds, carriage returns and spaces; the zero terminator is
// no blank, so it stops there.
void SkipBlanks(const char** pp) {
    const char* p = *pp;
    while (TBX_D_JSON_PARSER_IS_BLANK(*p)) {
        ++p;
    }
    *pp = p;
}

// A node and its name in one allocation; every field zeroed.
_TBX_S_JSON_NODE* AllocNode(const char* name, size_t nameLen, int type) {
    // The name's bytes plus a terminator follow the node itself: a name of length 5 makes the
    // block sizeof(node) + 6. Because the name shares the node's block, freeing the node frees the
    // name too.
    const size_t size = sizeof(_TBX_S_JSON_NODE) + (name != nullptr ? nameLen + 1 : 0);
    // calloc leaves the links, the name pointer and the value zero, which the linking, query and
    // freeing code read as null.
    _TBX_S_JSON_NODE* n = static_cast<_TBX_S_JSON_NODE*>(calloc(1, size));
    if (n == nullptr) {
        return nullptr;
    }
    if (name != nullptr) {
        // n + 1 is the first byte after the node structure, where the name's room begins.
        n->sName = reinterpret_cast<char*>(n + 1);
        memcpy(n->sName, name, nameLen);
        n->sName[nameLen] = '\0';
    }
    n->iType = type;
    return n;
}

// A string node owns a separately allocated text; the name needs no free of its own because it
// lives in the node's block.
void FreeOne(_TBX_S_JSON_NODE* n) {
    if (n->iType == TBX_D_JSON_TYPE_STRING) {
        free(n->uValue.sText);
    }
    free(n);
}

// Frees every descendant of top (and top itself when asked), depth-first by the links, so
// that any depth is freed without recursion.
void FreeTree(_TBX_S_JSON_NODE* top, bool freeTop) {
    _TBX_S_JSON_NODE* n = top;
    for (;;) {
        // Descends through first children until it reaches a leaf or a container whose children
        // are already gone.
        if (IsContainer(n) && n->uValue.pFirstChild != nullptr) {
            n = n->uValue.pFirstChild;
            continue;
        }
        // Reached only when top has no children left, that is, when every descendant has been
        // freed.
        if (n == top) {
            break;
        }
        // n is a leaf and always its parent's first child here.
        _TBX_S_JSON_NODE* parent = n->pParent;
        _TBX_S_JSON_NODE* next = n->pNext;
        // Unlinks n by making its next sibling the parent's first child. Example: for parent P
        // with children A and B, A is freed, then B, then n returns to P, whose list is now empty,
        // so P is freed on the next pass unless it is top.
        parent->uValue.pFirstChild = next;
        if (next != nullptr) {
            next->pPrev = nullptr;
        }
        FreeOne(n);
        n = next != nullptr ? next : parent;
    }
    if (freeTop) {
        FreeOne(top);
    }
}

// Appends node after *last under parent and updates *last; a null *last means the parent has no
// children yet, so the node becomes its first child. The parser keeps *last across siblings, so
// each append takes constant time.
void LinkAfter(_TBX_S_JSON_NODE* parent, _TBX_S_JSON_NODE** last, _TBX_S_JSON_NODE* node) {
    node->pParent = parent;
    node->pPrev = *last;
    node->pNext = nullptr;
    if (*last != nullptr) {
        (*last)->pNext = node;
    } else {
        parent->uValue.pFirstChild = node;
    }
    *last = node;
}

// Walks the whole sibling list because nodes keep no tail pointer; null when there are no
// children.
_TBX_S_JSON_NODE* LastChild(const _TBX_S_JSON_NODE* parent) {
    _TBX_S_JSON_NODE* c = parent->uValue.pFirstChild;
    while (c != nullptr && c->pNext != nullptr) {
        c = c->pNext;
    }
    return c;
}

// Scans the quoted text at p (at its opening quote): where its body ends and whether it
// holds escapes. False when the text is not closed.
bool ScanQuoted(const char* p, const char** bodyEnd, bool* hasEscape) {
    // q starts just after the opening quote.
    const char* q = p + 1;
    bool esc = false;
    for (;;) {
        const char c = *q;
        if (c == '"') {
            break;
        }
        if (c == '\0') {
            return false;
        }
        // A backslash skips the character after it, so an escaped quote never closes the text, and
        // a backslash right before the terminator leaves the text unclosed. Example: for "a\"b"
        // the scan passes \" and stops at the last quote, with hasEscape true.
        if (c == '\\') {
            if (q[1] == '\0') {
                return false;
            }
            esc = true;
            q += 2;
            continue;
        }
        ++q;
    }
    *bodyEnd = q;
    *hasEscape = esc;
    return true;
}

// The four hexadecimal digits at p, or -1.
long Hex4(const char* p) {
    // Builds the value four bits per digit: "00e9" gives 0x0, 0x0, 0xE, then 0xE9. The first
    // character for which HexDigitValue is negative ends the read with -1.
    long v = 0;
    for (int i = 0; i < 4; ++i) {
        const int h = tbxtext::HexDigitValue(p[i]);
        if (h < 0) {
            return -1;
        }
        v = (v << 4) | h;
    }
    return v;
}

// Writes cp as 1 to 4 UTF-8 bytes and returns the count. Example: 0xE9 is below 0x800, so it
// becomes 0xC3 0xA9. The largest value DelZyh can pass is 0x10FFFF, which fits the four-byte form.
int PutUtf8(char* out, uint32_t cp) {
    if (cp < 0x80) {
        out[0] = static_cast<char>(cp);
        return 1;
    }
    if (cp < 0x800) {
        out[0] = static_cast<char>(0xC0 | (cp >> 6));
        out[1] = static_cast<char>(0x80 | (cp & 0x3F));
        return 2;
    }
    if (cp < 0x10000) {
        out[0] = static_cast<char>(0xE0 | (cp >> 12));
        out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (cp & 0x3F));
        return 3;
    }
    out[0] = static_cast<char>(0xF0 | (cp >> 18));
    out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (cp & 0x3F));
    return 4;
}

// Message of a step failure, and where in the text it happened.
int Fail(_TBX_S_JSON_DOCUMENT_DATA* doc, const char* message, const char* at) {
    // Returns 0 so that a step can record its error and fail in a single statement.
    TBX_F_JSON_PARSER_SetErrorInfo(doc, message, at);
    return 0;
}

// Reads a number (the cursor is at "-" or a digit) into node's value.
bool ReadNumber(const char** pp, _TBX_S_JSON_NODE* node) {
    // After an optional minus only digits and dots are taken; an exponent or any other character
    // stops the scan, and the caller's next check meets that character.
    const char* start = *pp;
    const char* p = start;
    if (*p == '-') {
        ++p;
    }
    // A lone minus, or a minus before a non-digit, is no number.
    if (!IsDigit(*p)) {
        return false;
    }
    while (IsDigit(*p) || *p == '.') {
        ++p;
    }
    const int len = static_cast<int>(p - start);
    const int type = TBX_F_JSON_PARSER_GetNumberType(start, len);
    node->iType = type;
    if (type == TBX_D_JSON_TYPE_DOUBLE) {
        double d = 0;
        // Text such as "1.2.3" reads as its leading number, as the device firmware does.
        auto r = std::from_chars(start, p, d, std::chars_format::fixed);
        if (r.ec != std::errc()) {
            return false; // beyond the range of a double
        }
        node->uValue.dValue = d;
    } else {
        // At most 10 digits: the value fits 64 bits, and GetNumberType has checked its range.
        const bool negative = *start == '-';
        int64_t v = 0;
        for (const char* d = negative ? start + 1 : start; d < p; ++d) {
            v = v * 10 + (*d - '0');
        }
        // v is at most 4294967295 for UINT and at most 2147483648 for INT, so both casts keep the
        // value; for INT the negation of 2147483648 lands exactly on the 32-bit minimum.
        if (type == TBX_D_JSON_TYPE_INT) {
            node->uValue.iValue = static_cast<int32_t>(negative ? -v : v);
        } else {
            node->uValue.uiValue = static_cast<uint32_t>(v);
        }
    }
    *pp = p;
    return true;
}

} // namespace

// Blanks may precede the opening brace. A null text returns 1 and leaves the document as it was; a
// null document returns 0 without any error text.
int TBX_F_JSON_PARSER_ParserJsonDoc(_TBX_S_JSON_DOCUMENT_DATA* io_pDoc, const char* in_sText) {
    if (io_pDoc == nullptr) {
        return 0;
    }
    if (in_sText == nullptr) {
        return 1;
    }
    const char* p = in_sText;
    SkipBlanks(&p);
    if (*p != '{') {
        return Fail(io_pDoc, "TBX_F_JSON_PARSER_ParserJsonDoc find { fail.", p);
    }
    // The root is parsed at depth 1, so nested containers may reach depth
    // TBX_D_JSON_PARSER_MAX_DEPTH.
    return TBX_F_JSON_PARSER_ParserObject(io_pDoc, &io_pDoc->stRootNode, &p, 1);
}

int TBX_F_JSON_PARSER_ReleaseJsonDoc(_TBX_S_JSON_DOCUMENT_DATA* io_pDoc) {
    if (io_pDoc == nullptr) {
        return 0;
    }
    // The root node is embedded in the document rather than allocated, so only its descendants are
    // freed.
    FreeTree(&io_pDoc->stRootNode, false);
    // Resetting the root to an empty object makes the document ready for another parse.
    io_pDoc->stRootNode.iType = TBX_D_JSON_TYPE_OBJECT;
    io_pDoc->stRootNode.uValue.pFirstChild = nullptr;
    free(io_pDoc->sOutputDoc);
    io_pDoc->sOutputDoc = nullptr;
    io_pDoc->iOutputDocLen = 0;
    io_pDoc->iOutputDocCap = 0;
    // Clearing the error text lets SetErrorInfo record the first error of a later parse.
    free(io_pDoc->sErrorInfo);
    io_pDoc->sErrorInfo = nullptr;
    io_pDoc->iErrorInfoSize = 0;
    return 1;
}

const char* TBX_F_JSON_PARSER_OutputJsonDoc(_TBX_S_JSON_DOCUMENT_DATA* io_pDoc) {
    // Any failure of the writer, such as a node of unknown type or a non-finite double, makes the
    // result null.
    if (io_pDoc == nullptr || TBX_F_JSON_PR_OutputNodeToDoc(io_pDoc, &io_pDoc->stRootNode) != 1) {
        return nullptr;
    }
    return io_pDoc->sOutputDoc;
}

_TBX_S_JSON_NODE* TBX_F_JSON_PARSER_QueryChildNodeByName(const _TBX_S_JSON_NODE* in_pParent,
                                                         const char* in_sName) {
    // Only children with a name can match, so an array's unnamed elements are never returned; the
    // search is linear and the first of several equal names wins.
    if (in_pParent == nullptr || in_sName == nullptr || !IsContainer(in_pParent)) {
        return nullptr;
    }
    for (_TBX_S_JSON_NODE* c = in_pParent->uValue.pFirstChild; c != nullptr; c = c->pNext) {
        if (c->sName != nullptr && strcmp(c->sName, in_sName) == 0) {
            return c;
        }
    }
    return nullptr;
}

_TBX_S_JSON_NODE* TBX_F_JSON_PARSER_QueryClildNodeByIndex(const _TBX_S_JSON_NODE* in_pParent, int in_iIndex) {
    if (in_pParent == nullptr || in_iIndex < 0 || !IsContainer(in_pParent)) {
        return nullptr;
    }
    _TBX_S_JSON_NODE* c = in_pParent->uValue.pFirstChild;
    // An index past the last child runs off the list and returns null.
    for (int i = 0; c != nullptr && i < in_iIndex; ++i) {
        c = c->pNext;
    }
    return c;
}

int TBX_F_JSON_PARSER_QueryClildNodeNum(const _TBX_S_JSON_NODE* in_pParent) {
    // An empty container counts 0, unlike the -1 returned for a node that is no container.
    if (in_pParent == nullptr || !IsContainer(in_pParent)) {
        return -1;
    }
    int count = 0;
    for (const _TBX_S_JSON_NODE* c = in_pParent->uValue.pFirstChild; c != nullptr; c = c->pNext) {
        ++count;
    }
    return count;
}

_TBX_S_JSON_NODE* TBX_F_JSON_PARSER_NewNode(_TBX_S_JSON_NODE* io_pParent, const char* in_sName,
                                            int in_iType) {
    // Types outside the STRING to NULL range are refused.
    if (io_pParent == nullptr || !IsContainer(io_pParent) || in_iType < TBX_D_JSON_TYPE_STRING ||
        in_iType > TBX_D_JSON_TYPE_NULL) {
        return nullptr;
    }
    // An array's elements are unnamed and an object's members named, so the output stays JSON.
    const char* name = io_pParent->iType == TBX_D_JSON_TYPE_ARRAY ? nullptr : in_sName;
    // In an object a null name fails; in an array any given name is dropped.
    if (io_pParent->iType == TBX_D_JSON_TYPE_OBJECT && name == nullptr) {
        return nullptr;
    }
    _TBX_S_JSON_NODE* n = AllocNode(name, name != nullptr ? strlen(name) : 0, in_iType);
    if (n == nullptr) {
        return nullptr;
    }
    if (in_iType == TBX_D_JSON_TYPE_STRING) {
        // A string child starts with a one-byte empty text, so its sText is never null and FreeOne
        // has a block to free.
        n->uValue.sText = static_cast<char*>(calloc(1, 1));
        if (n->uValue.sText == nullptr) {
            // The node is not linked yet, so freeing its block alone leaves the tree unchanged.
            free(n);
            return nullptr;
        }
    }
    // Each append first scans to the tail, so adding n children one at a time costs on the order
    // of n squared steps.
    _TBX_S_JSON_NODE* last = LastChild(io_pParent);
    LinkAfter(io_pParent, &last, n);
    return n;
}

int TBX_F_JSON_PARSER_AddNode(_TBX_S_JSON_NODE* io_pParent, _TBX_S_JSON_NODE* in_pNode) {
    // A node that already has a parent is refused, as is linking a node under itself.
    if (io_pParent == nullptr || in_pNode == nullptr || in_pNode->pParent != nullptr ||
        in_pNode == io_pParent) {
        return TBX_D_JSON_RESULT_FAIL;
    }
    if (!IsContainer(io_pParent)) {
        return TBX_D_JSON_RESULT_TYPE;
    }
    _TBX_S_JSON_NODE* last = LastChild(io_pParent);
    LinkAfter(io_pParent, &last, in_pNode);
    return TBX_D_JSON_RESULT_OK;
}

int TBX_F_JSON_PARSER_DelNode(_TBX_S_JSON_NODE* in_pNode) {
    // A node without a parent, the document's root included, is refused.
    if (in_pNode == nullptr || in_pNode->pParent == nullptr) {
        return 0;
    }
    // A node with no previous sibling is its parent's first child, so the parent's list head moves
    // on to the next sibling.
    if (in_pNode->pPrev != nullptr) {
        in_pNode->pPrev->pNext = in_pNode->pNext;
    } else {
        in_pNode->pParent->uValue.pFirstChild = in_pNode->pNext;
    }
    if (in_pNode->pNext != nullptr) {
        in_pNode->pNext->pPrev = in_pNode->pPrev;
    }
    // Cleared links make the node a detached top, which FreeTree then frees together with its
    // descendants.
    in_pNode->pParent = nullptr;
    in_pNode->pPrev = nullptr;
    in_pNode->pNext = nullptr;
    FreeTree(in_pNode, true);
    return 1;
}

int TBX_F_JSON_PARSER_CopyNode(_TBX_S_JSON_NODE* out_pDest, const _TBX_S_JSON_NODE* in_pSrc) {
    (void)out_pDest;
    (void)in_pSrc;
    return 0;
}

// The node is freed without being unlinked, so it must not sit in a tree; DelNode is the call for
// a linked node.
void TBX_F_JSON_PARSER_ReleaseNode(_TBX_S_JSON_NODE* in_pNode) {
    if (in_pNode != nullptr) {
        FreeTree(in_pNode, true);
    }
}

int TBX_F_JSON_PARSER_ParserObject(_TBX_S_JSON_DOCUMENT_DATA* io_pDoc, _TBX_S_JSON_NODE* io_pNode,
                                   const char** io_ppText, int in_iDepth) {
    const char* p = *io_ppText;
    // The depth is checked before any character is read, so the error points at the opening brace
    // of the container that is too deep.
    if (in_iDepth > TBX_D_JSON_PARSER_MAX_DEPTH) {
        return Fail(io_pDoc, "TBX_F_JSON_PARSER_ParserObject depth fail.", p);
    }
    if (*p != '{') {
        return Fail(io_pDoc, "TBX_F_JSON_PARSER_ParserObject find { fail.", p);
    }
    ++p;
    SkipBlanks(&p);
    // An empty object adds no children and consumes its closing brace.
    if (*p == '}') {
        *io_ppText = p + 1;
        return 1;
    }
    // Starting from null, the first member overwrites pFirstChild, so io_pNode must have no
    // children yet.
    _TBX_S_JSON_NODE* last = nullptr;
    for (;;) {
        if (TBX_F_JSON_PARSER_ParserNameValue(io_pDoc, io_pNode, &last, &p, in_iDepth) != 1) {
            *io_ppText = p;
            return 0;
        }
        SkipBlanks(&p);
        // A comma demands another member: in {"a":1,} ParserNameValue meets the closing brace
        // where it needs a quote and fails.
        if (*p == ',') {
            ++p;
            continue;
        }
        if (*p == '}') {
            *io_ppText = p + 1;
            return 1;
        }
        *io_ppText = p;
        return Fail(io_pDoc, "TBX_F_JSON_PARSER_ParserObject end fail.", p);
    }
}

// Reads one "name" : value member and appends it under io_pParent.
int TBX_F_JSON_PARSER_ParserNameValue(_TBX_S_JSON_DOCUMENT_DATA* io_pDoc, _TBX_S_JSON_NODE* io_pParent,
                                      _TBX_S_JSON_NODE** io_ppLast, const char** io_ppText, int in_iDepth) {
    const char* p = *io_ppText;
    SkipBlanks(&p);
    if (*p != '"') {
        *io_ppText = p;
        return Fail(io_pDoc, "TBX_F_JSON_PARSER_ParserNameValue find name fail.", p);
    }
    const char* bodyEnd = nullptr;
    bool hasEscape = false;
    if (!ScanQuoted(p, &bodyEnd, &hasEscape)) {
        *io_ppText = p;
        return Fail(io_pDoc, "TBX_F_JSON_PARSER_ParserNameValue name end fail.", p);
    }
    // Plain names are used where they stand; only escaped ones need a decoded copy.
    const char* name = p + 1;
    int nameLen = static_cast<int>(bodyEnd - name);
    char* decoded = nullptr;
    if (hasEscape) {
        // SetString starts again at the opening quote, decodes the name and moves p past the
        // closing quote; nameLen becomes the decoded length.
        decoded = TBX_F_JSON_PARSER_SetString(io_pDoc, &p, &nameLen);
        if (decoded == nullptr) {
            *io_ppText = p;
            return 0;
        }
        name = decoded;
    } else {
        // The name stays a pointer into the input with no terminator of its own; nameLen bounds it
        // and AllocNode copies it.
        p = bodyEnd + 1;
    }
    SkipBlanks(&p);
    if (*p != ':') {
        free(decoded);
        *io_ppText = p;
        return Fail(io_pDoc, "TBX_F_JSON_PARSER_ParserNameValue find : fail.", p);
    }
    ++p;
    const int ok =
        TBX_F_JSON_PARSER_ParserValue(io_pDoc, io_pParent, io_ppLast, name, nameLen, &p, in_iDepth);
    // AllocNode has already copied the name into the node, so the decoded copy is freed whatever
    // the value's outcome.
    free(decoded);
    *io_ppText = p;
    return ok;
}

int TBX_F_JSON_PARSER_ParserArray(_TBX_S_JSON_DOCUMENT_DATA* io_pDoc, _TBX_S_JSON_NODE* io_pNode,
                                  const char** io_ppText, int in_iDepth) {
    const char* p = *io_ppText;
    // Same depth rule as in ParserObject: under the root object at depth 1, a member array is
    // parsed at depth 2.
    if (in_iDepth > TBX_D_JSON_PARSER_MAX_DEPTH) {
        return Fail(io_pDoc, "TBX_F_JSON_PARSER_ParserArray depth fail.", p);
    }
    if (*p != '[') {
        return Fail(io_pDoc, "TBX_F_JSON_PARSER_ParserArray find [ fail.", p);
    }
    ++p;
    SkipBlanks(&p);
    if (*p == ']') { // the empty array, as JSON allows
        *io_ppText = p + 1;
        return 1;
    }
    _TBX_S_JSON_NODE* last = nullptr;
    for (;;) {
        // Elements pass a null name, so array children carry none.
        if (TBX_F_JSON_PARSER_ParserValue(io_pDoc, io_pNode, &last, nullptr, 0, &p, in_iDepth) != 1) {
            *io_ppText = p;
            return 0;
        }
        SkipBlanks(&p);
        // As in objects, a trailing comma fails: ParserValue finds no value type at the closing
        // bracket.
        if (*p == ',') {
            ++p;
            continue;
        }
        if (*p == ']') {
            *io_ppText = p + 1;
            return 1;
        }
        *io_ppText = p;
        return Fail(io_pDoc, "TBX_F_JSON_PARSER_ParserArray TBX_D_JSON_PARSER_IS_BLANK 2 fail.", p);
    }
}

int TBX_F_JSON_PARSER_ParserValue(_TBX_S_JSON_DOCUMENT_DATA* io_pDoc, _TBX_S_JSON_NODE* io_pParent,
                                  _TBX_S_JSON_NODE** io_ppLast, const char* in_sName, int in_iNameLen,
                                  const char** io_ppText, int in_iDepth) {
    const char* p = *io_ppText;
    SkipBlanks(&p);
    *io_ppText = p;
    // A null name or a length of zero or less makes an unnamed node.
    const size_t nameLen = in_sName != nullptr && in_iNameLen > 0 ? static_cast<size_t>(in_iNameLen) : 0;
    const char c = *p;
    int type;
    // The first character picks the type; numbers start as DOUBLE and ReadNumber settles them as
    // INT, UINT or DOUBLE.
    if (c == '"') {
        type = TBX_D_JSON_TYPE_STRING;
    } else if (c == '{') {
        type = TBX_D_JSON_TYPE_OBJECT;
    } else if (c == '[') {
        type = TBX_D_JSON_TYPE_ARRAY;
    } else if (c == '-' || IsDigit(c)) {
        type = TBX_D_JSON_TYPE_DOUBLE; // settled by the number's text below
    } else if (strncmp(p, "true", 4) == 0 || strncmp(p, "false", 5) == 0) {
        type = TBX_D_JSON_TYPE_BOOL;
    } else if (strncmp(p, "null", 4) == 0) {
        type = TBX_D_JSON_TYPE_NULL;
    } else {
        // Nothing has been allocated yet, so failing here holds nothing to free.
        return Fail(io_pDoc, "TBX_F_JSON_PARSER_ParserValue type error.", p);
    }
    _TBX_S_JSON_NODE* node = AllocNode(in_sName, nameLen, type);
    if (node == nullptr) {
        return Fail(io_pDoc, "TBX_F_JSON_PARSER_ParserValue malloc fail.", p);
    }
    switch (type) {
    case TBX_D_JSON_TYPE_STRING: {
        int len = 0;
        node->uValue.sText = TBX_F_JSON_PARSER_SetString(io_pDoc, &p, &len);
        if (node->uValue.sText == nullptr) {
            // The node is not linked yet and its sText is null, so freeing its block alone is
            // enough.
            free(node);
            *io_ppText = p;
            return 0;
        }
        break;
    }
    case TBX_D_JSON_TYPE_DOUBLE:
        if (!ReadNumber(&p, node)) {
            free(node);
            return Fail(io_pDoc, "TBX_F_JSON_PARSER_ParserValue number fail.", p);
        }
        break;
    case TBX_D_JSON_TYPE_BOOL:
        // Example: "false" gives uiBool 0 and moves p on by 5 characters.
        node->uValue.uiBool = p[0] == 't' ? 1 : 0;
        p += p[0] == 't' ? 4 : 5;
        break;
    case TBX_D_JSON_TYPE_NULL:
        p += 4;
        break;
    default:
        break;
    }
    // Linked before its contents are read, so a failure deeper down still frees it with the
    // document.
    LinkAfter(io_pParent, io_ppLast, node);
    int ok = 1;
    // Containers are linked empty and filled by a nested call one level deeper, which keeps its
    // own last-child pointer.
    if (type == TBX_D_JSON_TYPE_OBJECT) {
        ok = TBX_F_JSON_PARSER_ParserObject(io_pDoc, node, &p, in_iDepth + 1);
    } else if (type == TBX_D_JSON_TYPE_ARRAY) {
        ok = TBX_F_JSON_PARSER_ParserArray(io_pDoc, node, &p, in_iDepth + 1);
    }
    *io_ppText = p;
    return ok;
}

char* TBX_F_JSON_PARSER_SetString(_TBX_S_JSON_DOCUMENT_DATA* io_pDoc, const char** io_ppText,
                                  int* out_piLen) {
    // Starting at the opening quote, copies the raw body and decodes escapes only when the scan
    // found some.
    const char* p = *io_ppText;
    const char* bodyEnd = nullptr;
    bool hasEscape = false;
    if (*p != '"' || !ScanQuoted(p, &bodyEnd, &hasEscape)) {
        Fail(io_pDoc, "TBX_F_JSON_PARSER_SetString end fail.", p);
        return nullptr;
    }
    const size_t rawLen = static_cast<size_t>(bodyEnd - (p + 1));
    // Bounding the body to INT32_MAX - 1 bytes keeps its length and the terminator's index within
    // an int.
    if (rawLen > static_cast<size_t>(INT32_MAX) - 1) {
        Fail(io_pDoc, "TBX_F_JSON_PARSER_SetString length fail.", p);
        return nullptr;
    }
    char* text = static_cast<char*>(malloc(rawLen + 1));
    if (text == nullptr) {
        Fail(io_pDoc, "TBX_F_JSON_PARSER_SetString malloc fail.", p);
        return nullptr;
    }
    // The raw body is copied first and decoded in place, which works because decoding never makes
    // the text longer.
    memcpy(text, p + 1, rawLen);
    text[rawLen] = '\0';
    int len = static_cast<int>(rawLen);
    if (hasEscape) {
        len = TBX_F_JSON_PARSER_DelZyh(text, len);
        if (len < 0) {
            free(text);
            Fail(io_pDoc, "TBX_F_JSON_PARSER_DelZyh escape fail.", p);
            return nullptr;
        }
    }
    *io_ppText = bodyEnd + 1;
    if (out_piLen != nullptr) {
        *out_piLen = len;
    }
    return text;
}

int TBX_F_JSON_PARSER_DelZyh(char* io_sText, int in_iLen) {
    if (io_sText == nullptr || in_iLen < 0) {
        return -1;
    }
    int r = 0;
    int w = 0;
    while (r < in_iLen) {
        const char c = io_sText[r];
        if (c != '\\') {
            io_sText[w++] = c;
            ++r;
            continue;
        }
        // A backslash as the last byte has no character to escape.
        if (r + 1 >= in_iLen) {
            return -1;
        }
        const char e = io_sText[r + 1];
        r += 2;
        switch (e) {
        case 'b':
            io_sText[w++] = '\b';
            break;
        case 'f':
            io_sText[w++] = '\f';
            break;
        case 'n':
            io_sText[w++] = '\n';
            break;
        case 'r':
            io_sText[w++] = '\r';
            break;
        case 't':
            io_sText[w++] = '\t';
            break;
        case 'u': {
            // All four hexadecimal digits must lie within the text.
            if (r + 4 > in_iLen) {
                return -1;
            }
            long cp = Hex4(io_sText + r);
            if (cp < 0) {
                return -1;
            }
            r += 4;
            if (cp >= 0xD800 && cp <= 0xDBFF && r + 6 <= in_iLen && io_sText[r] == '\\' &&
                io_sText[r + 1] == 'u') {
                const long low = Hex4(io_sText + r + 2);
                if (low >= 0xDC00 && low <= 0xDFFF) {
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                    r += 6;
                }
            }
            if (cp >= 0xD800 && cp <= 0xDFFF) {
                cp = 0xFFFD; // a lone surrogate has no UTF-8 form
            }
            if (cp == 0) {
                return -1; // texts are zero-terminated: an inner zero would cut them short
            }
            w += PutUtf8(io_sText + w, static_cast<uint32_t>(cp));
            break;
        }
        default:
            // \" \\ \/ and any other escaped character stand for the character itself.
            io_sText[w++] = e;
            break;
        }
    }
    // The terminator lands at w, within the original length.
    io_sText[w] = '\0';
    return w;
}

// Decided in order: any dot first, then a leading minus, then the unsigned range.
int TBX_F_JSON_PARSER_GetNumberType(const char* in_sNumber, int in_iLen) {
    if (in_sNumber == nullptr || in_iLen <= 0) {
        return TBX_D_JSON_TYPE_DOUBLE;
    }
    if (memchr(in_sNumber, '.', static_cast<size_t>(in_iLen)) != nullptr) {
        return TBX_D_JSON_TYPE_DOUBLE;
    }
    if (in_sNumber[0] == '-') {
        // Twelve or more characters mean at least 11 digits after the minus, and any such value
        // exceeds 2147483648.
        if (in_iLen >= 12) {
            return TBX_D_JSON_TYPE_DOUBLE;
        }
        // Below -2147483648 a 32-bit integer would wrap: keep the value as a double.
        int64_t v = 0;
        for (int i = 1; i < in_iLen; ++i) {
            v = v * 10 + (in_sNumber[i] - '0');
        }
        // Example: "-2147483648" gives v = 2147483648 and stays INT, while "-2147483649" becomes
        // DOUBLE.
        return v <= 2147483648LL ? TBX_D_JSON_TYPE_INT : TBX_D_JSON_TYPE_DOUBLE;
    }
    // With exactly 10 digits a byte-wise comparison orders them like numbers: "4294967296"
    // compares above "4294967295" and becomes DOUBLE, while "4294967295" stays UINT.
    if (in_iLen > 10 || (in_iLen == 10 && memcmp(in_sNumber, "4294967295", 10) > 0)) {
        return TBX_D_JSON_TYPE_DOUBLE;
    }
    return TBX_D_JSON_TYPE_UINT;
}

void TBX_F_JSON_PARSER_SetErrorInfo(_TBX_S_JSON_DOCUMENT_DATA* io_pDoc, const char* in_sMessage,
                                    const char* in_sAt) {
    if (io_pDoc == nullptr || io_pDoc->sErrorInfo != nullptr) {
        return; // the first error is the one worth keeping
    }
    const char* msg = in_sMessage != nullptr ? in_sMessage : "";
    const char* at = in_sAt != nullptr ? in_sAt : "";
    // At most 40 characters of the text are quoted, fewer when it ends sooner.
    const size_t atLen = strnlen(at, 40);
    const size_t msgLen = strlen(msg);
    // Example: a 44-character message with 40 quoted characters needs 44 + 9 + 40 + 2 = 95 bytes.
    const size_t size = msgLen + 9 + atLen + 2; // " ErrDoc: ", ".", zero
    char* text = static_cast<char*>(malloc(size));
    if (text == nullptr) {
        return;
    }
    memcpy(text, msg, msgLen);
    memcpy(text + msgLen, " ErrDoc: ", 9);
    memcpy(text + msgLen + 9, at, atLen);
    text[msgLen + 9 + atLen] = '.';
    text[msgLen + 9 + atLen + 1] = '\0';
    io_pDoc->sErrorInfo = text;
    io_pDoc->iErrorInfoSize = static_cast<int>(size);
}
