// The SDK's JSON document: parses a text whose top level is an object into a tree, gives
// access to values by slash-separated paths, adds, changes and deletes values, and writes the
// tree back as text.
//
// Paths: "/" is the root. Otherwise one leading "/" is dropped and the rest is split at "/";
// each field names a child: the first child whose name equals the field exactly. A field may
// be enclosed in double quotes (so that dots or brackets in it stay part of the name, as in
// "/\"Detect.MotionDetect.[0]\"/Enable"), and may be followed by indexes that select children
// by position, objects and arrays alike: Channel[2], Items[1][0], "A.B"[3]; blanks may stand
// between "]" and the next "[". An empty field or a missing child makes the path fail.
//
// Node types: 1 string, 2 signed integer (32-bit), 3 unsigned integer (32-bit), 4 double,
// 5 object, 6 array, 7 boolean, 8 null. A number without "." is unsigned when it has no sign
// and fits 32 bits, signed when negative and it fits 32 bits, otherwise a double.
//
// Results of the access functions: 0 success; 1 null document; 2 path not found (child count
// query only); 3 wrong type (or not an object or array where one is needed, or a value that
// the type cannot hold); 4 destination buffer too small; 6 path not found, missing argument
// or allocation failure. Nothing is logged. A document is used by one thread at a time.
//
// Output style: { "a" : 1, "b" : "x", "c" : [ 1, 2 ], "d" : {  } } - strings are escaped as
// RFC 8259 requires, integers are written in decimal, doubles with 6 decimals (more when six
// would change the value).
#pragma once

struct _TBX_S_JSON_DOCUMENT_DATA;
struct _TBX_S_JSON_NODE;

// A new document parsed from the text; null when the text is not a valid document. A null
// text gives an empty document.
_TBX_S_JSON_DOCUMENT_DATA* TBX_F_JSON_READER_CreateJsonReader(const char* in_sJsonText);
// Frees every node and text and the document. 1/0.
int TBX_F_JSON_READER_DestroyJsonReader(_TBX_S_JSON_DOCUMENT_DATA* in_pDoc);
// Writes the tree as text, keeps it in the document (replacing the previous output) and
// returns it; valid until the next output or the destruction. Null on failure.
const char* TBX_F_JSON_READER_OutputJsonDoc(_TBX_S_JSON_DOCUMENT_DATA* in_pDoc);
// The root node (the document itself), or null.
_TBX_S_JSON_NODE* TBX_F_JSON_READER_GetRootNode(_TBX_S_JSON_DOCUMENT_DATA* in_pDoc);

int TBX_F_JSON_READER_GetValueDataTypeByPath(_TBX_S_JSON_DOCUMENT_DATA* in_pDoc, const char* in_sPath,
                                             int* out_piType);
// Children of an object or array; 2 when the path is not found, 3 for other types.
int TBX_F_JSON_READER_QueryClildNodeNum(_TBX_S_JSON_DOCUMENT_DATA* in_pDoc, const char* in_sPath,
                                        int* out_piNum);
// Copies a string value with its terminating zero; 4 when its length is not below the size.
int TBX_F_JSON_READER_GetValueString(_TBX_S_JSON_DOCUMENT_DATA* in_pDoc, const char* in_sPath,
                                     int in_iBufSize, char* out_sBuf);
// Either integer type; the 32 bits are taken as they are stored.
int TBX_F_JSON_READER_GetValueInt(_TBX_S_JSON_DOCUMENT_DATA* in_pDoc, const char* in_sPath, int* out_piValue);
int TBX_F_JSON_READER_GetValueUint(_TBX_S_JSON_DOCUMENT_DATA* in_pDoc, const char* in_sPath,
                                   unsigned int* out_puiValue);
// Type 4 only.
int TBX_F_JSON_READER_GetValueDouble(_TBX_S_JSON_DOCUMENT_DATA* in_pDoc, const char* in_sPath,
                                     double* out_pdValue);
// Type 7 only; 0 or 1.
int TBX_F_JSON_READER_GetValueBool(_TBX_S_JSON_DOCUMENT_DATA* in_pDoc, const char* in_sPath,
                                   unsigned int* out_puiValue);

// Each appends a new child as the last child of the object or array at the parent path
// (3 when it is neither). In an object the name is required; in an array it is ignored.
int TBX_F_JSON_READER_AddNodeObject(_TBX_S_JSON_DOCUMENT_DATA* in_pDoc, const char* in_sParentPath,
                                    const char* in_sName);
int TBX_F_JSON_READER_AddNodeArray(_TBX_S_JSON_DOCUMENT_DATA* in_pDoc, const char* in_sParentPath,
                                   const char* in_sName);
int TBX_F_JSON_READER_AddNodeString(_TBX_S_JSON_DOCUMENT_DATA* in_pDoc, const char* in_sParentPath,
                                    const char* in_sName, const char* in_sValue);
int TBX_F_JSON_READER_AddNodeInt(_TBX_S_JSON_DOCUMENT_DATA* in_pDoc, const char* in_sParentPath,
                                 const char* in_sName, int in_iValue);
int TBX_F_JSON_READER_AddNodeUint(_TBX_S_JSON_DOCUMENT_DATA* in_pDoc, const char* in_sParentPath,
                                  const char* in_sName, unsigned int in_uiValue);
// 3 for a value that is not finite (JSON cannot hold it).
int TBX_F_JSON_READER_AddNodeDouble(_TBX_S_JSON_DOCUMENT_DATA* in_pDoc, const char* in_sParentPath,
                                    const char* in_sName, double in_dValue);
// Any non-zero value is true.
int TBX_F_JSON_READER_AddNodeBoolean(_TBX_S_JSON_DOCUMENT_DATA* in_pDoc, const char* in_sParentPath,
                                     const char* in_sName, unsigned int in_uiValue);

// Replaces the value of a non-container node (containers give 3) and gives it the type:
// 1 copies the text; 2 and 3 take its decimal value (3 when it does not fit the type);
// 4 its floating value; 7 accepts "true" or "false" (else 3); 8 makes the node null;
// 5 and 6 make it an empty object or array. Other types give 3.
int TBX_F_JSON_READER_ModifyNode(_TBX_S_JSON_DOCUMENT_DATA* in_pDoc, const char* in_sPath, int in_iType,
                                 const char* in_sValue);
// The same with a typed value; the node takes that type.
int TBX_F_JSON_READER_ModifyNodeString(_TBX_S_JSON_DOCUMENT_DATA* in_pDoc, const char* in_sPath,
                                       const char* in_sValue);
int TBX_F_JSON_READER_ModifyNodeInt(_TBX_S_JSON_DOCUMENT_DATA* in_pDoc, const char* in_sPath, int in_iValue);
int TBX_F_JSON_READER_ModifyNodeUint(_TBX_S_JSON_DOCUMENT_DATA* in_pDoc, const char* in_sPath,
                                     unsigned int in_uiValue);
int TBX_F_JSON_READER_ModifyNodeDouble(_TBX_S_JSON_DOCUMENT_DATA* in_pDoc, const char* in_sPath,
                                       double in_dValue);
int TBX_F_JSON_READER_ModifyNodeBoolean(_TBX_S_JSON_DOCUMENT_DATA* in_pDoc, const char* in_sPath,
                                        unsigned int in_uiValue);

// Unlinks the node and frees it with all its descendants (3 for the root).
int TBX_F_JSON_READER_DeleteNode(_TBX_S_JSON_DOCUMENT_DATA* in_pDoc, const char* in_sPath);
