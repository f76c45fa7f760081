// Singly linked list of copied blocks. A safe list locks add and take-head; iteration,
// DelData and QueryNodeNum are serialised by the caller.
#pragma once

// Largest block one node can hold.
#define TBX_D_TOOLS_LIST_MAX_BLOCK 0x63FFFFF

void* TBX_F_TOOLS_LIST_CreateList();
void* TBX_F_TOOLS_LIST_CreateSafeList();
int TBX_F_TOOLS_LIST_ReleaseList(void* in_hList);
// Appends a node with a zeroed block of in_iSize bytes (1 .. 0x63FFFFF); the block or null.
void* TBX_F_TOOLS_LIST_AddNode(void* in_hList, int in_iSize);
int TBX_F_TOOLS_LIST_AddData(void* in_hList, const void* in_pData, int in_iLen);
int TBX_F_TOOLS_LIST_DelData(void* in_hList, void* in_pBlock);
int TBX_F_TOOLS_LIST_GetListHeadData(void* in_hList, unsigned char** io_ppBuf, int* io_piCap, int* out_piLen);
int TBX_F_TOOLS_LIST_MoveFirst(void* in_hList);
void* TBX_F_TOOLS_LIST_QueryNextNode(void* in_hList);
void* TBX_F_TOOLS_LIST_GetFirsNodetPos(void* in_hList);
void* TBX_F_TOOLS_LIST_GetNextNodeData(void* in_hList, void** io_ppPos);
int TBX_F_TOOLS_LIST_QueryNodeNum(void* in_hList);
int TBX_F_TOOLS_LIST_ReleaseDataBuf(void* in_pBlock);
