// The JSON document's data model and its private work functions: document set-up, path
// splitting and lookup, and the writer. Callers outside the JSON code use TBX_JSON_Reader.h.
#pragma once

#include <cstdint>

// Node types.
#define TBX_D_JSON_TYPE_STRING 1
#define TBX_D_JSON_TYPE_INT 2
#define TBX_D_JSON_TYPE_UINT 3
#define TBX_D_JSON_TYPE_DOUBLE 4
#define TBX_D_JSON_TYPE_OBJECT 5
#define TBX_D_JSON_TYPE_ARRAY 6
#define TBX_D_JSON_TYPE_BOOL 7
#define TBX_D_JSON_TYPE_NULL 8

// Result codes of the access functions.
#define TBX_D_JSON_RESULT_OK 0
#define TBX_D_JSON_RESULT_NO_DOC 1
#define TBX_D_JSON_RESULT_NOT_FOUND 2 // child count query only
#define TBX_D_JSON_RESULT_TYPE 3
#define TBX_D_JSON_RESULT_BUF_SMALL 4
#define TBX_D_JSON_RESULT_FAIL 6 // path not found, missing argument or allocation failure

struct _TBX_S_JSON_NODE {
    char* sName; // null for array elements and the root; stored in the node's own allocation
    int32_t iType;
    union {
        char* sText; // string: owned, zero-terminated
        int32_t iValue;
        uint32_t uiValue;
        double dValue;
        uint32_t uiBool;               // 0 or 1
        _TBX_S_JSON_NODE* pFirstChild; // object and array
    } uValue;
    _TBX_S_JSON_NODE* pParent;
    _TBX_S_JSON_NODE* pPrev;
    _TBX_S_JSON_NODE* pNext;
};

// The document is its own root: a document pointer is also a pointer to its root node.
struct _TBX_S_JSON_DOCUMENT_DATA {
    _TBX_S_JSON_NODE stRootNode;
    char* sOutputDoc; // last output text, owned
    int iOutputDocLen;
    int iOutputDocCap;
    char* sErrorInfo; // first parse error, owned
    int iErrorInfoSize;
};

// Zeroes the record and makes the root an empty object. 1/0.
int TBX_F_JSON_PR_InitJsonDocData(_TBX_S_JSON_DOCUMENT_DATA* io_pDoc);
// Nothing to undo: the nodes and texts are freed by TBX_F_JSON_PARSER_ReleaseJsonDoc. 1.
int TBX_F_JSON_PR_UninitJsonDocData(_TBX_S_JSON_DOCUMENT_DATA* io_pDoc);

// Takes the next slash-separated field of a path: *io_ppCursor points into the path (start
// it at the path with its one leading "/" dropped); the field is returned as a pointer and
// a length into the path, and the cursor moves past the field and its "/". Returns 1 when a
// field was taken, 0 at the end of the path.
int TBX_F_JSON_PR_GetNextPathFieldStr(const char** io_ppCursor, const char** out_ppField,
                                      int* out_piFieldLen);

// The node a path names ("/" is the root; "/a/b[2]", "a/\"x.y\"/c" and the like), or null
// when the path is malformed or a child is missing.
_TBX_S_JSON_NODE* TBX_F_JSON_PR_GetJsonValueObj(_TBX_S_JSON_DOCUMENT_DATA* in_pDoc, const char* in_sPath);

// Writes a node (for the root: the whole document) as text into the document's output buffer
// and zero-terminates it. 1/0.
int TBX_F_JSON_PR_OutputNodeToDoc(_TBX_S_JSON_DOCUMENT_DATA* io_pDoc, const _TBX_S_JSON_NODE* in_pNode);

// Writes the text as the body of a JSON string (without the enclosing quotes): the quote, the
// backslash and control characters are escaped as RFC 8259 requires. For texts that go into
// JSON templates built by hand. Returns the length written (the buffer is zero-terminated),
// or -1 when the buffer is too small or an argument is missing.
int TBX_F_JSON_PR_EscapeString(const char* in_sText, char* out_sBuf, int in_iBufSize);
