/*
 * Finds nodes by a slash-separated path, writes a node tree as JSON text into the document's
 * reusable output buffer, and sets up an empty document. GetJsonValueObj splits the path with
 * GetNextPathFieldStr, starting at the embedded root, and matches each field's name with FindChild
 * and then its "[n]" indexes with ApplyIndexes. OutputNodeToDoc walks the tree through its parent,
 * sibling and first-child links and feeds a Writer, whose buffer and capacity it takes from the
 * document and hands back. A failed write sets the Writer's ok flag to false, so later writes are
 * skipped and the call returns 0.
 */
#include "TBX_JSON_PrWork.h"

#include "TBX_JSON_Parser.h"

#include <charconv>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <system_error>

namespace {

bool IsContainer(const _TBX_S_JSON_NODE* n) {
    return n->iType == TBX_D_JSON_TYPE_OBJECT || n->iType == TBX_D_JSON_TYPE_ARRAY;
}

// The first child whose name is exactly the len bytes at name.
_TBX_S_JSON_NODE* FindChild(const _TBX_S_JSON_NODE* parent, const char* name, size_t len) {
    if (!IsContainer(parent)) {
        return nullptr;
    }
    for (_TBX_S_JSON_NODE* c = parent->uValue.pFirstChild; c != nullptr; c = c->pNext) {
        // strncmp alone would accept a longer name with the same start; the check of sName[len]
        // requires both names to end together, so looking for "ab" skips a child named "abc".
        if (c->sName != nullptr && strncmp(c->sName, name, len) == 0 && c->sName[len] == '\0') {
            return c;
        }
    }
    return nullptr;
}

bool IsPathBlank(char c) {
    return c == ' ' || c == '\t';
}

// Applies the "[n]" indexes of a path field (blanks allowed around them) to node.
_TBX_S_JSON_NODE* ApplyIndexes(_TBX_S_JSON_NODE* node, const char* p, const char* end) {
    // Example: the rest "[1] [0]" takes child 1, then child 0 of that child; blanks are allowed
    // between and around the brackets but not inside them.
    for (;;) {
        while (p < end && IsPathBlank(*p)) {
            ++p;
        }
        if (p == end) {
            return node;
        }
        // Any other character, such as a letter after a quoted name, fails the lookup.
        if (*p != '[') {
            return nullptr;
        }
        ++p;
        int index = 0;
        const char* digits = p;
        while (p < end && *p >= '0' && *p <= '9') {
            // Refuses an index whose next digit would push it past INT_MAX.
            if (index > (INT_MAX - (*p - '0')) / 10) {
                return nullptr;
            }
            index = index * 10 + (*p - '0');
            ++p;
        }
        // Empty brackets or a missing closing bracket fail.
        if (p == digits || p == end || *p != ']') {
            return nullptr;
        }
        ++p;
        node = TBX_F_JSON_PARSER_QueryClildNodeByIndex(node, index);
        if (node == nullptr) {
            return nullptr;
        }
    }
}

// Output buffer of the writer: the document's own, reused from one output to the next.
struct Writer {
    // p and cap come from the document; len counts the written bytes without the terminator.
    char* p;
    int len;
    int cap;
    // Once false it stays false, so every later Put does nothing and one check at the end covers
    // all writes.
    bool ok;

    bool Reserve(size_t extra) {
        // Example: with cap 0 and len 0, asking for 5 bytes needs 6, so the buffer grows to 256;
        // later growth doubles cap, or jumps straight to need when doubling falls short.
        const size_t need = static_cast<size_t>(len) + extra + 1; // room for the final zero
        if (need <= static_cast<size_t>(cap)) {
            return true;
        }
        // len and cap are ints, so a size beyond INT_MAX is refused.
        if (need > static_cast<size_t>(INT_MAX)) {
            ok = false;
            return false;
        }
        size_t grown = cap < 256 ? 256 : static_cast<size_t>(cap) * 2;
        if (grown < need) {
            grown = need;
        }
        if (grown > static_cast<size_t>(INT_MAX)) {
            grown = INT_MAX;
        }
        // realloc keeps the old block when it fails, and p still holds it, so the document keeps
        // owning it.
        char* fresh = static_cast<char*>(realloc(p, grown));
        if (fresh == nullptr) {
            ok = false;
            return false;
        }
        p = fresh;
        cap = static_cast<int>(grown);
        return true;
    }
    void Put(const char* s, size_t n) {
        if (ok && Reserve(n)) {
            memcpy(p + len, s, n);
            len += static_cast<int>(n);
        }
    }
    void Put(const char* s) { Put(s, strlen(s)); }
    void Put(char c) {
        if (ok && Reserve(1)) {
            p[len++] = c;
        }
    }
};

// The text as the body of a JSON string: quote, backslash and control characters escaped
// (RFC 8259, section 7); every other byte, UTF-8 included, is written as it is.
void PutEscaped(Writer& w, const char* s) {
    static const char kHex[] = "0123456789abcdef";
    // Plain bytes gather into a run that is written with one Put when an escaped character or the
    // terminator arrives.
    const unsigned char* run = reinterpret_cast<const unsigned char*>(s);
    const unsigned char* q = run;
    for (;; ++q) {
        const unsigned char c = *q;
        if (c >= 0x20 && c != '"' && c != '\\') {
            continue;
        }
        if (q > run) {
            w.Put(reinterpret_cast<const char*>(run), static_cast<size_t>(q - run));
        }
        // The terminator ends the text, after the last run has been written.
        if (c == 0) {
            return;
        }
        char esc[7] = {'\\', 0, 0, 0, 0, 0, 0};
        size_t n = 2;
        switch (c) {
        case '"':
            esc[1] = '"';
            break;
        case '\\':
            esc[1] = '\\';
            break;
        case '\b':
            esc[1] = 'b';
            break;
        case '\f':
            esc[1] = 'f';
            break;
        case '\n':
            esc[1] = 'n';
            break;
        case '\r':
            esc[1] = 'r';
            break;
        case '\t':
            esc[1] = 't';
            break;
        default:
            esc[1] = 'u';
            esc[2] = '0';
            esc[3] = '0';
            esc[4] = kHex[c >> 4];
            esc[5] = kHex[c & 0x0F];
            n = 6;
            break;
        }
        w.Put(esc, n);
        run = q + 1;
    }
}

// Doubles are written with six decimals as the devices expect; when six decimals would change
// the value, with as many as it takes to read back the same double (never with an exponent,
// which the parser does not read).
void PutDouble(Writer& w, double v) {
    if (!std::isfinite(v)) {
        w.ok = false; // JSON has no text for it; such values are refused on the way in
        return;
    }
    char buf[512];
    // Example: 0.5 gives "0.500000", which reads back as 0.5 and is written; 0.1234567 rounds to
    // "0.123457", which reads back differently, so the shortest fixed text that reads back
    // exactly, "0.1234567", is written instead. 512 bytes hold the fixed form of any finite
    // double.
    auto r = std::to_chars(buf, buf + sizeof(buf), v, std::chars_format::fixed, 6);
    if (r.ec == std::errc()) {
        double back = 0;
        auto b = std::from_chars(buf, r.ptr, back);
        if (b.ec == std::errc() && back == v) {
            w.Put(buf, static_cast<size_t>(r.ptr - buf));
            return;
        }
    }
    r = std::to_chars(buf, buf + sizeof(buf), v, std::chars_format::fixed);
    if (r.ec != std::errc()) {
        w.ok = false;
        return;
    }
    w.Put(buf, static_cast<size_t>(r.ptr - buf));
}

void PutScalar(Writer& w, const _TBX_S_JSON_NODE* n) {
    // 16 bytes hold any 32-bit value in decimal, sign included, which takes at most 11 characters.
    char buf[16];
    switch (n->iType) {
    case TBX_D_JSON_TYPE_STRING:
        w.Put('"');
        PutEscaped(w, n->uValue.sText != nullptr ? n->uValue.sText : "");
        w.Put('"');
        break;
    case TBX_D_JSON_TYPE_INT: {
        auto r = std::to_chars(buf, buf + sizeof(buf), n->uValue.iValue);
        w.Put(buf, static_cast<size_t>(r.ptr - buf));
        break;
    }
    case TBX_D_JSON_TYPE_UINT: {
        auto r = std::to_chars(buf, buf + sizeof(buf), n->uValue.uiValue);
        w.Put(buf, static_cast<size_t>(r.ptr - buf));
        break;
    }
    case TBX_D_JSON_TYPE_DOUBLE:
        PutDouble(w, n->uValue.dValue);
        break;
    case TBX_D_JSON_TYPE_BOOL:
        w.Put(n->uValue.uiBool != 0 ? "true" : "false");
        break;
    case TBX_D_JSON_TYPE_NULL:
        w.Put("null");
        break;
    default:
        w.ok = false; // no such type: refuse rather than write something unreadable
        break;
    }
}

} // namespace

int TBX_F_JSON_PR_InitJsonDocData(_TBX_S_JSON_DOCUMENT_DATA* io_pDoc) {
    if (io_pDoc == nullptr) {
        return 0;
    }
    // Zeroing empties the output and error fields, which ReleaseJsonDoc and SetErrorInfo read as
    // unset; the root becomes the empty object that ParserJsonDoc parses into.
    memset(io_pDoc, 0, sizeof(*io_pDoc));
    io_pDoc->stRootNode.iType = TBX_D_JSON_TYPE_OBJECT;
    io_pDoc->stRootNode.uValue.pFirstChild = nullptr;
    return 1;
}

int TBX_F_JSON_PR_UninitJsonDocData(_TBX_S_JSON_DOCUMENT_DATA* io_pDoc) {
    (void)io_pDoc;
    return 1;
}

int TBX_F_JSON_PR_GetNextPathFieldStr(const char** io_ppCursor, const char** out_ppField,
                                      int* out_piFieldLen) {
    if (io_ppCursor == nullptr || *io_ppCursor == nullptr || out_ppField == nullptr ||
        out_piFieldLen == nullptr) {
        return 0;
    }
    const char* start = *io_ppCursor;
    // Example: with the cursor at "a/b" the field is "a" with length 1 and the cursor moves to
    // "b"; the next call returns "b" and sets the cursor to null, so the call after that returns 0
    // and ends the caller's loop.
    const char* slash = strchr(start, '/');
    const size_t len = slash != nullptr ? static_cast<size_t>(slash - start) : strlen(start);
    if (len > static_cast<size_t>(INT_MAX)) {
        return 0;
    }
    *out_ppField = start;
    *out_piFieldLen = static_cast<int>(len);
    // After a "/" another field follows, even an empty one (as in "a/"); at the end there is none.
    *io_ppCursor = slash != nullptr ? slash + 1 : nullptr;
    return 1;
}

_TBX_S_JSON_NODE* TBX_F_JSON_PR_GetJsonValueObj(_TBX_S_JSON_DOCUMENT_DATA* in_pDoc, const char* in_sPath) {
    if (in_pDoc == nullptr || in_sPath == nullptr) {
        return nullptr;
    }
    _TBX_S_JSON_NODE* node = &in_pDoc->stRootNode;
    // "/" alone names the root; otherwise a leading slash is optional, so "a/b" and "/a/b" find
    // the same node.
    if (strcmp(in_sPath, "/") == 0) {
        return node;
    }
    const char* cursor = in_sPath[0] == '/' ? in_sPath + 1 : in_sPath;
    const char* field = nullptr;
    int fieldLen = 0;
    while (TBX_F_JSON_PR_GetNextPathFieldStr(&cursor, &field, &fieldLen) == 1) {
        // An empty field, as in "a//b" or "a/", finds nothing.
        if (fieldLen == 0) {
            return nullptr;
        }
        const char* end = field + fieldLen;
        const char* name = field;
        size_t nameLen = static_cast<size_t>(fieldLen);
        const char* rest = end;
        // A quoted field lets a name hold brackets, as in "x[1]"[0], where [0] is an index applied
        // after the child named x[1] is found; the name cannot hold a slash, because the path is
        // split at slashes before quotes are read.
        if (field[0] == '"') {
            const char* close =
                static_cast<const char*>(memchr(field + 1, '"', static_cast<size_t>(fieldLen - 1)));
            if (close == nullptr) {
                return nullptr;
            }
            name = field + 1;
            nameLen = static_cast<size_t>(close - name);
            rest = close + 1;
        } else if (end[-1] == ']') {
            const char* open = static_cast<const char*>(memchr(field, '[', static_cast<size_t>(fieldLen)));
            if (open != nullptr) {
                nameLen = static_cast<size_t>(open - field);
                rest = open;
            }
        }
        node = FindChild(node, name, nameLen);
        if (node == nullptr) {
            return nullptr;
        }
        node = ApplyIndexes(node, rest, end);
        if (node == nullptr) {
            return nullptr;
        }
    }
    return node;
}

int TBX_F_JSON_PR_OutputNodeToDoc(_TBX_S_JSON_DOCUMENT_DATA* io_pDoc, const _TBX_S_JSON_NODE* in_pNode) {
    if (io_pDoc == nullptr || in_pNode == nullptr) {
        return 0;
    }
    // Starting at length 0 overwrites any earlier output in the reused buffer.
    Writer w{io_pDoc->sOutputDoc, 0, io_pDoc->iOutputDocCap, true};
    // Walks the tree by its parent and sibling links, so any depth is written without
    // recursion.
    const _TBX_S_JSON_NODE* n = in_pNode;
    while (w.ok) {
        // The starting node's own name and separator are not written, so the text holds just its
        // value.
        if (n != in_pNode) {
            if (n->pPrev != nullptr) {
                w.Put(", ", 2);
            }
            if (n->sName != nullptr) {
                w.Put('"');
                PutEscaped(w, n->sName);
                w.Put("\" : ", 4);
            }
        }
        if (IsContainer(n)) {
            const bool object = n->iType == TBX_D_JSON_TYPE_OBJECT;
            w.Put(object ? "{ " : "[ ", 2);
            if (n->uValue.pFirstChild != nullptr) {
                n = n->uValue.pFirstChild;
                continue;
            }
            // An empty container prints as "{  }" or "[  ]".
            w.Put(object ? " }" : " ]", 2);
        } else {
            PutScalar(w, n);
        }
        // After the last child of each container, climbs to the parent and closes it, for as many
        // levels as end at this point. Example: a root holding a : 1 and b : [true] writes { "a" :
        // 1, "b" : [ true ] }.
        while (n != in_pNode && n->pNext == nullptr) {
            n = n->pParent;
            w.Put(n->iType == TBX_D_JSON_TYPE_OBJECT ? " }" : " ]", 2);
        }
        if (n == in_pNode) {
            break;
        }
        n = n->pNext;
    }
    // The buffer is handed back before the checks, so a block moved by realloc stays owned by the
    // document even when the call fails.
    io_pDoc->sOutputDoc = w.p;
    io_pDoc->iOutputDocCap = w.cap;
    // Reserve(0) makes room for the terminator even when nothing was written or no buffer exists
    // yet.
    if (!w.ok || !w.Reserve(0)) {
        io_pDoc->iOutputDocLen = 0;
        if (w.p != nullptr) {
            w.p[0] = '\0';
        }
        return 0;
    }
    w.p[w.len] = '\0';
    io_pDoc->iOutputDocLen = w.len;
    return 1;
}

int TBX_F_JSON_PR_EscapeString(const char* in_sText, char* out_sBuf, int in_iBufSize) {
    if (in_sText == nullptr || out_sBuf == nullptr || in_iBufSize <= 0) {
        return -1;
    }
    // A private writer that starts with no buffer; its block is freed before returning.
    Writer w{nullptr, 0, 0, true};
    PutEscaped(w, in_sText);
    int result = -1;
    // The escaped text and its terminator must both fit: a"b escapes to 4 characters and needs a
    // buffer of at least 5, otherwise the result is -1 and out_sBuf is left untouched.
    if (w.ok && w.len < in_iBufSize) {
        if (w.len > 0) {
            memcpy(out_sBuf, w.p, static_cast<size_t>(w.len));
        }
        out_sBuf[w.len] = '\0';
        result = w.len;
    }
    free(w.p);
    return result;
}
