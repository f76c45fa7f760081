/*
 * Implements the public JSON document functions on top of the parser and the path work functions.
 * Each accessor resolves its path to a node with TBX_F_JSON_PR_GetJsonValueObj, checks the node,
 * then reads or rewrites the node's type and value union. Getters go through LookupValue and
 * GetWith, adders through AddChild and AddWith (TBX_F_JSON_PARSER_NewNode makes the child under
 * the parent), and setters through ModifiableLeaf and ResetLeaf. Checks run in a fixed order
 * (document, path, output argument, type), so the first one that fails decides the result code.
 */
#include "TBX_JSON_Reader.h"

#include "TBX_JSON_Parser.h"
#include "TBX_JSON_PrWork.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <system_error>

namespace {

bool IsContainer(const _TBX_S_JSON_NODE* n) {
    return n->iType == TBX_D_JSON_TYPE_OBJECT || n->iType == TBX_D_JSON_TYPE_ARRAY;
}

// Copies the text with its terminating zero (strlen + 1 bytes) into a new malloc'd block that the
// caller owns; null when malloc fails. The text must not be null.
char* CopyText(const char* s) {
    const size_t n = strlen(s) + 1;
    char* copy = static_cast<char*>(malloc(n));
    if (copy != nullptr) {
        memcpy(copy, s, n);
    }
    return copy;
}

// The node at the path, or null with the result code in *result.
_TBX_S_JSON_NODE* Lookup(_TBX_S_JSON_DOCUMENT_DATA* doc, const char* path, int* result) {
    // A null document is checked first, so it gives 1 even when the path is also missing.
    if (doc == nullptr) {
        *result = TBX_D_JSON_RESULT_NO_DOC;
        return nullptr;
    }
    // A null path and a path that names no node both end as 6 (FAIL).
    _TBX_S_JSON_NODE* node = path != nullptr ? TBX_F_JSON_PR_GetJsonValueObj(doc, path) : nullptr;
    *result = node != nullptr ? TBX_D_JSON_RESULT_OK : TBX_D_JSON_RESULT_FAIL;
    return node;
}

// A getter's node: the result code, with *out_ppNode set when it is OK, that is when the
// path names a node of in_iType (or in_iAlsoType) and there is somewhere to put its value.
int LookupValue(_TBX_S_JSON_DOCUMENT_DATA* in_pDoc, const char* in_sPath, const void* in_pOut, int in_iType,
                int in_iAlsoType, _TBX_S_JSON_NODE** out_ppNode) {
    // Order of checks: null document gives 1, missing path 6, missing destination 6, wrong type 3.
    // Passing the same type twice accepts just that one type.
    int result = 0;
    _TBX_S_JSON_NODE* n = Lookup(in_pDoc, in_sPath, &result);
    if (n == nullptr) {
        return result;
    }
    if (in_pOut == nullptr) {
        return TBX_D_JSON_RESULT_FAIL;
    }
    if (n->iType != in_iType && n->iType != in_iAlsoType) {
        return TBX_D_JSON_RESULT_TYPE;
    }
    *out_ppNode = n;
    return TBX_D_JSON_RESULT_OK;
}

// A getter: on OK, in_read copies the node's value out.
template <typename Read>
int GetWith(_TBX_S_JSON_DOCUMENT_DATA* in_pDoc, const char* in_sPath, const void* in_pOut, int in_iType,
            int in_iAlsoType, Read in_read) {
    _TBX_S_JSON_NODE* n = nullptr;
    const int result = LookupValue(in_pDoc, in_sPath, in_pOut, in_iType, in_iAlsoType, &n);
    if (result == TBX_D_JSON_RESULT_OK) {
        in_read(n);
    }
    return result;
}

// Gives a leaf node a new type: a string's text is freed first so that no stale pointer is
// ever read as another type's value.
void ResetLeaf(_TBX_S_JSON_NODE* n, int type) {
    if (n->iType == TBX_D_JSON_TYPE_STRING) {
        free(n->uValue.sText);
    }
    // Zeroing the whole union leaves a new string with a null text until the caller stores one,
    // and a new object or array with no first child, which makes it empty.
    memset(&n->uValue, 0, sizeof(n->uValue));
    n->iType = type;
}

// Appends a new child of the type at the parent path; *out is the node for the value.
int AddChild(_TBX_S_JSON_DOCUMENT_DATA* doc, const char* parentPath, const char* name, int type,
             _TBX_S_JSON_NODE** out) {
    int result = 0;
    _TBX_S_JSON_NODE* parent = Lookup(doc, parentPath, &result);
    if (parent == nullptr) {
        return result;
    }
    // Only objects and arrays take children; a leaf parent gives 3 before any node is made.
    if (!IsContainer(parent)) {
        return TBX_D_JSON_RESULT_TYPE;
    }
    // On failure nothing has been created and *out stays untouched, so AddWith writes no value.
    _TBX_S_JSON_NODE* n = TBX_F_JSON_PARSER_NewNode(parent, name, type);
    if (n == nullptr) {
        return TBX_D_JSON_RESULT_FAIL;
    }
    *out = n;
    return TBX_D_JSON_RESULT_OK;
}

// An adder of a scalar: on OK, in_write stores the value in the new node.
template <typename Write>
int AddWith(_TBX_S_JSON_DOCUMENT_DATA* doc, const char* parentPath, const char* name, int type,
            Write in_write) {
    _TBX_S_JSON_NODE* n = nullptr;
    const int result = AddChild(doc, parentPath, name, type, &n);
    if (result == TBX_D_JSON_RESULT_OK) {
        in_write(n);
    }
    return result;
}

// The leaf at the path, ready for a new value (3 for containers).
int ModifiableLeaf(_TBX_S_JSON_DOCUMENT_DATA* doc, const char* path, _TBX_S_JSON_NODE** out) {
    int result = 0;
    _TBX_S_JSON_NODE* n = Lookup(doc, path, &result);
    if (n == nullptr) {
        return result;
    }
    // Containers are refused so that ResetLeaf can never drop a child list.
    if (IsContainer(n)) {
        return TBX_D_JSON_RESULT_TYPE;
    }
    *out = n;
    return TBX_D_JSON_RESULT_OK;
}

// A setter of a scalar: on OK the leaf takes the type and in_write stores the value.
template <typename Write>
int ModifyWith(_TBX_S_JSON_DOCUMENT_DATA* doc, const char* path, int type, Write in_write) {
    _TBX_S_JSON_NODE* n = nullptr;
    const int result = ModifiableLeaf(doc, path, &n);
    if (result == TBX_D_JSON_RESULT_OK) {
        ResetLeaf(n, type);
        in_write(n);
    }
    return result;
}

// A number's text past leading blanks and a "+".
const char* SkipBlanksAndPlus(const char* s) {
    // std::from_chars accepts neither leading blanks nor a "+", so both are stripped here. A "-"
    // is left for from_chars to read.
    while (*s == ' ' || *s == '\t') {
        ++s;
    }
    if (*s == '+') {
        ++s;
    }
    return s;
}

// Decimal value of a text (leading blanks and a "+" or "-" allowed, the rest after the
// digits ignored). False when there are no digits or the value is beyond 64 bits.
bool ParseDecimal(const char* s, int64_t* v) {
    // Example: " +42x" becomes "42x", from_chars reads 42 and stops at "x", which is not an error.
    // "abc" gives invalid_argument, and twenty nines give result_out_of_range; both return false.
    s = SkipBlanksAndPlus(s);
    const char* end = s + strlen(s);
    auto r = std::from_chars(s, end, *v);
    return r.ec == std::errc();
}

// Same input rules as ParseDecimal for a double. Texts such as "inf" or "nan" parse but are
// rejected by isfinite, and an overflowing exponent such as "1e999" fails in from_chars.
bool ParseFloating(const char* s, double* v) {
    s = SkipBlanksAndPlus(s);
    const char* end = s + strlen(s);
    auto r = std::from_chars(s, end, *v);
    return r.ec == std::errc() && std::isfinite(*v);
}

} // namespace

_TBX_S_JSON_DOCUMENT_DATA* TBX_F_JSON_READER_CreateJsonReader(const char* in_sJsonText) {
    _TBX_S_JSON_DOCUMENT_DATA* doc =
        static_cast<_TBX_S_JSON_DOCUMENT_DATA*>(malloc(sizeof(_TBX_S_JSON_DOCUMENT_DATA)));
    if (doc == nullptr) {
        return nullptr;
    }
    // The record must be initialised before parsing, because the parser fills the root node and
    // the error fields it sets up.
    TBX_F_JSON_PR_InitJsonDocData(doc);
    if (TBX_F_JSON_PARSER_ParserJsonDoc(doc, in_sJsonText) != 1) {
        // Cleanup runs in the same order as DestroyJsonReader: nodes and texts first, then the
        // record's own state, then the block itself.
        TBX_F_JSON_PARSER_ReleaseJsonDoc(doc);
        TBX_F_JSON_PR_UninitJsonDocData(doc);
        free(doc);
        return nullptr;
    }
    return doc;
}

int TBX_F_JSON_READER_DestroyJsonReader(_TBX_S_JSON_DOCUMENT_DATA* in_pDoc) {
    if (in_pDoc == nullptr) {
        return 0;
    }
    TBX_F_JSON_PARSER_ReleaseJsonDoc(in_pDoc);
    TBX_F_JSON_PR_UninitJsonDocData(in_pDoc);
    free(in_pDoc);
    return 1;
}

const char* TBX_F_JSON_READER_OutputJsonDoc(_TBX_S_JSON_DOCUMENT_DATA* in_pDoc) {
    return TBX_F_JSON_PARSER_OutputJsonDoc(in_pDoc);
}

_TBX_S_JSON_NODE* TBX_F_JSON_READER_GetRootNode(_TBX_S_JSON_DOCUMENT_DATA* in_pDoc) {
    // The root is embedded in the document record, so its address stays valid until the document
    // is destroyed.
    return in_pDoc != nullptr ? &in_pDoc->stRootNode : nullptr;
}

int TBX_F_JSON_READER_GetValueDataTypeByPath(_TBX_S_JSON_DOCUMENT_DATA* in_pDoc, const char* in_sPath,
                                             int* out_piType) {
    int result = 0;
    _TBX_S_JSON_NODE* n = Lookup(in_pDoc, in_sPath, &result);
    if (n == nullptr) {
        return result;
    }
    if (out_piType == nullptr) {
        return TBX_D_JSON_RESULT_FAIL;
    }
    *out_piType = n->iType;
    return TBX_D_JSON_RESULT_OK;
}

int TBX_F_JSON_READER_QueryClildNodeNum(_TBX_S_JSON_DOCUMENT_DATA* in_pDoc, const char* in_sPath,
                                        int* out_piNum) {
    // Unlike Lookup, a path that names no node gives 2 (NOT_FOUND) here rather than 6, while a
    // null path or a null destination still gives 6.
    if (in_pDoc == nullptr) {
        return TBX_D_JSON_RESULT_NO_DOC;
    }
    if (in_sPath == nullptr || out_piNum == nullptr) {
        return TBX_D_JSON_RESULT_FAIL;
    }
    _TBX_S_JSON_NODE* n = TBX_F_JSON_PR_GetJsonValueObj(in_pDoc, in_sPath);
    if (n == nullptr) {
        return TBX_D_JSON_RESULT_NOT_FOUND;
    }
    const int count = TBX_F_JSON_PARSER_QueryClildNodeNum(n);
    // A negative count is reported as 3 (wrong type).
    if (count < 0) {
        return TBX_D_JSON_RESULT_TYPE;
    }
    *out_piNum = count;
    return TBX_D_JSON_RESULT_OK;
}

int TBX_F_JSON_READER_GetValueString(_TBX_S_JSON_DOCUMENT_DATA* in_pDoc, const char* in_sPath,
                                     int in_iBufSize, char* out_sBuf) {
    _TBX_S_JSON_NODE* n = nullptr;
    const int result =
        LookupValue(in_pDoc, in_sPath, out_sBuf, TBX_D_JSON_TYPE_STRING, TBX_D_JSON_TYPE_STRING, &n);
    if (result == TBX_D_JSON_RESULT_OK) {
        const size_t len = strlen(n->uValue.sText);
        // The length must be below the size to leave room for the zero. Example: "abc" (length 3)
        // with a size of 3 gives 4, and with a size of 4 all 4 bytes are copied. On 4 nothing is
        // written.
        if (in_iBufSize <= 0 || len >= static_cast<size_t>(in_iBufSize)) {
            return TBX_D_JSON_RESULT_BUF_SMALL;
        }
        memcpy(out_sBuf, n->uValue.sText, len + 1);
    }
    return result;
}

int TBX_F_JSON_READER_GetValueInt(_TBX_S_JSON_DOCUMENT_DATA* in_pDoc, const char* in_sPath,
                                  int* out_piValue) {
    // A type 3 node is read through the signed member, so a stored 4294967295 comes out as -1.
    return GetWith(in_pDoc, in_sPath, out_piValue, TBX_D_JSON_TYPE_INT, TBX_D_JSON_TYPE_UINT,
                   [&](const _TBX_S_JSON_NODE* n) { *out_piValue = n->uValue.iValue; });
}

int TBX_F_JSON_READER_GetValueUint(_TBX_S_JSON_DOCUMENT_DATA* in_pDoc, const char* in_sPath,
                                   unsigned int* out_puiValue) {
    return GetWith(in_pDoc, in_sPath, out_puiValue, TBX_D_JSON_TYPE_INT, TBX_D_JSON_TYPE_UINT,
                   [&](const _TBX_S_JSON_NODE* n) { *out_puiValue = n->uValue.uiValue; });
}

int TBX_F_JSON_READER_GetValueDouble(_TBX_S_JSON_DOCUMENT_DATA* in_pDoc, const char* in_sPath,
                                     double* out_pdValue) {
    return GetWith(in_pDoc, in_sPath, out_pdValue, TBX_D_JSON_TYPE_DOUBLE, TBX_D_JSON_TYPE_DOUBLE,
                   [&](const _TBX_S_JSON_NODE* n) { *out_pdValue = n->uValue.dValue; });
}

int TBX_F_JSON_READER_GetValueBool(_TBX_S_JSON_DOCUMENT_DATA* in_pDoc, const char* in_sPath,
                                   unsigned int* out_puiValue) {
    return GetWith(in_pDoc, in_sPath, out_puiValue, TBX_D_JSON_TYPE_BOOL, TBX_D_JSON_TYPE_BOOL,
                   [&](const _TBX_S_JSON_NODE* n) { *out_puiValue = n->uValue.uiBool; });
}

int TBX_F_JSON_READER_AddNodeObject(_TBX_S_JSON_DOCUMENT_DATA* in_pDoc, const char* in_sParentPath,
                                    const char* in_sName) {
    _TBX_S_JSON_NODE* n = nullptr;
    return AddChild(in_pDoc, in_sParentPath, in_sName, TBX_D_JSON_TYPE_OBJECT, &n);
}

int TBX_F_JSON_READER_AddNodeArray(_TBX_S_JSON_DOCUMENT_DATA* in_pDoc, const char* in_sParentPath,
                                   const char* in_sName) {
    _TBX_S_JSON_NODE* n = nullptr;
    return AddChild(in_pDoc, in_sParentPath, in_sName, TBX_D_JSON_TYPE_ARRAY, &n);
}

int TBX_F_JSON_READER_AddNodeString(_TBX_S_JSON_DOCUMENT_DATA* in_pDoc, const char* in_sParentPath,
                                    const char* in_sName, const char* in_sValue) {
    // A missing value gives 6 only when there is a document; with a null document the call goes on
    // so that AddChild reports 1.
    if (in_pDoc != nullptr && in_sValue == nullptr) {
        return TBX_D_JSON_RESULT_FAIL;
    }
    // The text is copied before the node is made, so an allocation failure adds nothing to the
    // tree.
    char* text = in_sValue != nullptr ? CopyText(in_sValue) : nullptr;
    if (in_pDoc != nullptr && text == nullptr) {
        return TBX_D_JSON_RESULT_FAIL;
    }
    _TBX_S_JSON_NODE* n = nullptr;
    const int result = AddChild(in_pDoc, in_sParentPath, in_sName, TBX_D_JSON_TYPE_STRING, &n);
    if (result != TBX_D_JSON_RESULT_OK) {
        // If the node could not be added the copy is freed here, so it is never leaked.
        free(text);
        return result;
    }
    free(n->uValue.sText);
    n->uValue.sText = text;
    return TBX_D_JSON_RESULT_OK;
}

int TBX_F_JSON_READER_AddNodeInt(_TBX_S_JSON_DOCUMENT_DATA* in_pDoc, const char* in_sParentPath,
                                 const char* in_sName, int in_iValue) {
    return AddWith(in_pDoc, in_sParentPath, in_sName, TBX_D_JSON_TYPE_INT,
                   [&](_TBX_S_JSON_NODE* n) { n->uValue.iValue = in_iValue; });
}

int TBX_F_JSON_READER_AddNodeUint(_TBX_S_JSON_DOCUMENT_DATA* in_pDoc, const char* in_sParentPath,
                                  const char* in_sName, unsigned int in_uiValue) {
    return AddWith(in_pDoc, in_sParentPath, in_sName, TBX_D_JSON_TYPE_UINT,
                   [&](_TBX_S_JSON_NODE* n) { n->uValue.uiValue = in_uiValue; });
}

int TBX_F_JSON_READER_AddNodeDouble(_TBX_S_JSON_DOCUMENT_DATA* in_pDoc, const char* in_sParentPath,
                                    const char* in_sName, double in_dValue) {
    // The finiteness check is skipped for a null document, so that a null document still gives 1
    // from AddChild rather than 3.
    if (in_pDoc != nullptr && !std::isfinite(in_dValue)) {
        return TBX_D_JSON_RESULT_TYPE;
    }
    return AddWith(in_pDoc, in_sParentPath, in_sName, TBX_D_JSON_TYPE_DOUBLE,
                   [&](_TBX_S_JSON_NODE* n) { n->uValue.dValue = in_dValue; });
}

int TBX_F_JSON_READER_AddNodeBoolean(_TBX_S_JSON_DOCUMENT_DATA* in_pDoc, const char* in_sParentPath,
                                     const char* in_sName, unsigned int in_uiValue) {
    return AddWith(in_pDoc, in_sParentPath, in_sName, TBX_D_JSON_TYPE_BOOL,
                   [&](_TBX_S_JSON_NODE* n) { n->uValue.uiBool = in_uiValue != 0 ? 1 : 0; });
}

int TBX_F_JSON_READER_ModifyNode(_TBX_S_JSON_DOCUMENT_DATA* in_pDoc, const char* in_sPath, int in_iType,
                                 const char* in_sValue) {
    _TBX_S_JSON_NODE* n = nullptr;
    // The node is looked up and checked for being a leaf before the value is parsed. A failure to
    // parse then returns before ResetLeaf, which leaves the old value, and an old string's text,
    // in place.
    const int result = ModifiableLeaf(in_pDoc, in_sPath, &n);
    if (result != TBX_D_JSON_RESULT_OK) {
        return result;
    }
    switch (in_iType) {
    case TBX_D_JSON_TYPE_STRING:
        // The lookup runs a second time inside ModifyNodeString, and that call decides the result.
        return TBX_F_JSON_READER_ModifyNodeString(in_pDoc, in_sPath, in_sValue);
    case TBX_D_JSON_TYPE_INT:
    case TBX_D_JSON_TYPE_UINT: {
        if (in_sValue == nullptr) {
            return TBX_D_JSON_RESULT_FAIL;
        }
        int64_t v = 0;
        if (!ParseDecimal(in_sValue, &v)) {
            return TBX_D_JSON_RESULT_TYPE;
        }
        // Example: "4294967296" fits 64 bits but is above UINT32_MAX, so for type 3 it gives 3.
        // "-1" is below 0 for type 3 but is within range for type 2.
        if (in_iType == TBX_D_JSON_TYPE_INT ? (v < INT32_MIN || v > INT32_MAX) : (v < 0 || v > UINT32_MAX)) {
            return TBX_D_JSON_RESULT_TYPE;
        }
        ResetLeaf(n, in_iType);
        if (in_iType == TBX_D_JSON_TYPE_INT) {
            n->uValue.iValue = static_cast<int32_t>(v);
        } else {
            n->uValue.uiValue = static_cast<uint32_t>(v);
        }
        return TBX_D_JSON_RESULT_OK;
    }
    case TBX_D_JSON_TYPE_DOUBLE: {
        if (in_sValue == nullptr) {
            return TBX_D_JSON_RESULT_FAIL;
        }
        double d = 0;
        if (!ParseFloating(in_sValue, &d)) {
            return TBX_D_JSON_RESULT_TYPE;
        }
        ResetLeaf(n, in_iType);
        n->uValue.dValue = d;
        return TBX_D_JSON_RESULT_OK;
    }
    case TBX_D_JSON_TYPE_BOOL: {
        if (in_sValue == nullptr) {
            return TBX_D_JSON_RESULT_FAIL;
        }
        // Only the exact lowercase words are accepted; " true", "True" or "1" give 3.
        const bool t = strcmp(in_sValue, "true") == 0;
        if (!t && strcmp(in_sValue, "false") != 0) {
            return TBX_D_JSON_RESULT_TYPE;
        }
        ResetLeaf(n, in_iType);
        n->uValue.uiBool = t ? 1 : 0;
        return TBX_D_JSON_RESULT_OK;
    }
    case TBX_D_JSON_TYPE_OBJECT:
    case TBX_D_JSON_TYPE_ARRAY:
    case TBX_D_JSON_TYPE_NULL:
        // Zeroing the union leaves a new object or array with no children, and for null the value
        // is never read.
        ResetLeaf(n, in_iType); // an empty object or array, or null
        return TBX_D_JSON_RESULT_OK;
    default:
        return TBX_D_JSON_RESULT_TYPE;
    }
}

int TBX_F_JSON_READER_ModifyNodeString(_TBX_S_JSON_DOCUMENT_DATA* in_pDoc, const char* in_sPath,
                                       const char* in_sValue) {
    _TBX_S_JSON_NODE* n = nullptr;
    const int result = ModifiableLeaf(in_pDoc, in_sPath, &n);
    if (result != TBX_D_JSON_RESULT_OK) {
        return result;
    }
    if (in_sValue == nullptr) {
        return TBX_D_JSON_RESULT_FAIL;
    }
    // The copy is made before ResetLeaf frees the old text, so an allocation failure leaves the
    // node as it was.
    char* text = CopyText(in_sValue);
    if (text == nullptr) {
        return TBX_D_JSON_RESULT_FAIL;
    }
    ResetLeaf(n, TBX_D_JSON_TYPE_STRING);
    n->uValue.sText = text;
    return TBX_D_JSON_RESULT_OK;
}

int TBX_F_JSON_READER_ModifyNodeInt(_TBX_S_JSON_DOCUMENT_DATA* in_pDoc, const char* in_sPath, int in_iValue) {
    return ModifyWith(in_pDoc, in_sPath, TBX_D_JSON_TYPE_INT,
                      [&](_TBX_S_JSON_NODE* n) { n->uValue.iValue = in_iValue; });
}

int TBX_F_JSON_READER_ModifyNodeUint(_TBX_S_JSON_DOCUMENT_DATA* in_pDoc, const char* in_sPath,
                                     unsigned int in_uiValue) {
    return ModifyWith(in_pDoc, in_sPath, TBX_D_JSON_TYPE_UINT,
                      [&](_TBX_S_JSON_NODE* n) { n->uValue.uiValue = in_uiValue; });
}

int TBX_F_JSON_READER_ModifyNodeDouble(_TBX_S_JSON_DOCUMENT_DATA* in_pDoc, const char* in_sPath,
                                       double in_dValue) {
    _TBX_S_JSON_NODE* n = nullptr;
    // The lookup comes before the finiteness check, so a bad document or path is reported ahead of
    // a value that is not finite.
    const int result = ModifiableLeaf(in_pDoc, in_sPath, &n);
    if (result != TBX_D_JSON_RESULT_OK) {
        return result;
    }
    if (!std::isfinite(in_dValue)) {
        return TBX_D_JSON_RESULT_TYPE;
    }
    ResetLeaf(n, TBX_D_JSON_TYPE_DOUBLE);
    n->uValue.dValue = in_dValue;
    return TBX_D_JSON_RESULT_OK;
}

int TBX_F_JSON_READER_ModifyNodeBoolean(_TBX_S_JSON_DOCUMENT_DATA* in_pDoc, const char* in_sPath,
                                        unsigned int in_uiValue) {
    return ModifyWith(in_pDoc, in_sPath, TBX_D_JSON_TYPE_BOOL,
                      [&](_TBX_S_JSON_NODE* n) { n->uValue.uiBool = in_uiValue != 0 ? 1 : 0; });
}

int TBX_F_JSON_READER_DeleteNode(_TBX_S_JSON_DOCUMENT_DATA* in_pDoc, const char* in_sPath) {
    int result = 0;
    _TBX_S_JSON_NODE* n = Lookup(in_pDoc, in_sPath, &result);
    if (n == nullptr) {
        return result;
    }
    // The root lives inside the document's own allocation and cannot be unlinked or freed apart
    // from it, so deleting it gives 3.
    if (n == &in_pDoc->stRootNode) {
        return TBX_D_JSON_RESULT_TYPE;
    }
    // Any result other than 1 from the parser is reported as 6.
    return TBX_F_JSON_PARSER_DelNode(n) == 1 ? TBX_D_JSON_RESULT_OK : TBX_D_JSON_RESULT_FAIL;
}
