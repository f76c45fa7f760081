// Node-level functions of the JSON document: the parser, the node tree operations and the
// writer entry. Callers outside the JSON code use TBX_JSON_Reader.h.
//
// Accepted text: a top-level object (text after its closing brace is ignored); strings with
// the standard escapes (\" \\ \/ \b \f \n \r \t \uXXXX, surrogate pairs joined; another
// escaped character stands for itself; \u0000 is refused because texts are zero-terminated);
// numbers "-"? digit (digit | ".")* without exponent; true, false, null; objects and arrays,
// empty ones included, nested at most TBX_D_JSON_PARSER_MAX_DEPTH deep.
#pragma once

#include "TBX_JSON_PrWork.h"

// Blanks between tokens: tab, line feed, carriage return and space.
#define TBX_D_JSON_PARSER_IS_BLANK(c) ((c) == ' ' || (c) == '\t' || (c) == '\n' || (c) == '\r')

// Deeper nesting is refused, so hostile input cannot exhaust the stack.
#define TBX_D_JSON_PARSER_MAX_DEPTH 256

// Parses the text into the (initialised, empty) document. 1 on success; 0 on the first error,
// after which the document keeps the text "<step message> ErrDoc: <next 40 characters>." in
// sErrorInfo and still owns whatever was built (release it with ReleaseJsonDoc).
int TBX_F_JSON_PARSER_ParserJsonDoc(_TBX_S_JSON_DOCUMENT_DATA* io_pDoc, const char* in_sText);
// Frees every node below the root, the output text and the error text; the root stays an
// empty object. 1/0.
int TBX_F_JSON_PARSER_ReleaseJsonDoc(_TBX_S_JSON_DOCUMENT_DATA* io_pDoc);
// Writes the whole document into its output buffer and returns the text (owned by the
// document, valid until the next output or the release), or null.
const char* TBX_F_JSON_PARSER_OutputJsonDoc(_TBX_S_JSON_DOCUMENT_DATA* io_pDoc);

// The first child named exactly in_sName (unnamed children are skipped), or null.
_TBX_S_JSON_NODE* TBX_F_JSON_PARSER_QueryChildNodeByName(const _TBX_S_JSON_NODE* in_pParent,
                                                         const char* in_sName);
// The child at position in_iIndex (0 first) of an object or array, or null.
_TBX_S_JSON_NODE* TBX_F_JSON_PARSER_QueryClildNodeByIndex(const _TBX_S_JSON_NODE* in_pParent, int in_iIndex);
// The number of children of an object or array; -1 for other nodes or a null node.
int TBX_F_JSON_PARSER_QueryClildNodeNum(const _TBX_S_JSON_NODE* in_pParent);
// Appends a new empty child of the given type (a string child holds the empty text) as the
// last child of an object or array. Children of an array carry no name; children of an
// object need one. The new node, or null.
_TBX_S_JSON_NODE* TBX_F_JSON_PARSER_NewNode(_TBX_S_JSON_NODE* io_pParent, const char* in_sName, int in_iType);
// Appends an unlinked node as the last child. 0 done; 3 the parent is not an object or
// array; 6 a missing argument or a linked node.
int TBX_F_JSON_PARSER_AddNode(_TBX_S_JSON_NODE* io_pParent, _TBX_S_JSON_NODE* in_pNode);
// Unlinks the node from its parent and frees it with all its descendants. 1/0 (the root
// cannot be deleted).
int TBX_F_JSON_PARSER_DelNode(_TBX_S_JSON_NODE* in_pNode);
// Does nothing; returns 0.
int TBX_F_JSON_PARSER_CopyNode(_TBX_S_JSON_NODE* out_pDest, const _TBX_S_JSON_NODE* in_pSrc);
// Frees an unlinked node with all its descendants.
void TBX_F_JSON_PARSER_ReleaseNode(_TBX_S_JSON_NODE* in_pNode);

// Parser steps. Each takes the text cursor (moved past what it consumed) and the nesting
// depth, returns 1 or 0 and records the first error in the document.
int TBX_F_JSON_PARSER_ParserObject(_TBX_S_JSON_DOCUMENT_DATA* io_pDoc, _TBX_S_JSON_NODE* io_pNode,
                                   const char** io_ppText, int in_iDepth);
int TBX_F_JSON_PARSER_ParserNameValue(_TBX_S_JSON_DOCUMENT_DATA* io_pDoc, _TBX_S_JSON_NODE* io_pParent,
                                      _TBX_S_JSON_NODE** io_ppLast, const char** io_ppText, int in_iDepth);
int TBX_F_JSON_PARSER_ParserArray(_TBX_S_JSON_DOCUMENT_DATA* io_pDoc, _TBX_S_JSON_NODE* io_pNode,
                                  const char** io_ppText, int in_iDepth);
// Parses the value at the cursor into a fresh node appended behind *io_ppLast under the
// parent (named in_sName, which may be null; the node takes over the name's text).
int TBX_F_JSON_PARSER_ParserValue(_TBX_S_JSON_DOCUMENT_DATA* io_pDoc, _TBX_S_JSON_NODE* io_pParent,
                                  _TBX_S_JSON_NODE** io_ppLast, const char* in_sName, int in_iNameLen,
                                  const char** io_ppText, int in_iDepth);
// Reads the quoted text at the cursor (which points at the opening quote) and returns a new
// zero-terminated copy with its escapes decoded (free with free()), its length in
// *out_piLen; null on a malformed text.
char* TBX_F_JSON_PARSER_SetString(_TBX_S_JSON_DOCUMENT_DATA* io_pDoc, const char** io_ppText, int* out_piLen);
// Decodes the escapes of a text in place (the result is never longer). Returns the new
// length, or -1 for a malformed \u escape or an escaped zero character.
int TBX_F_JSON_PARSER_DelZyh(char* io_sText, int in_iLen);
// The type of a number text (already checked to be "-"? digit (digit | ".")*): 4 with a
// "." anywhere; 2 for a negative integer that fits in 32 bits with fewer than 12
// characters; 3 for an unsigned integer of at most 10 digits not above 4294967295; else 4.
int TBX_F_JSON_PARSER_GetNumberType(const char* in_sNumber, int in_iLen);
// Keeps the first error: "<message> ErrDoc: <next 40 characters at in_sAt>.".
void TBX_F_JSON_PARSER_SetErrorInfo(_TBX_S_JSON_DOCUMENT_DATA* io_pDoc, const char* in_sMessage,
                                    const char* in_sAt);
