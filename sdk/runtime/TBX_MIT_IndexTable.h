// Id table: maps 32-bit ids to pointers and hands out fresh ids. Byte 0 of an id is the
// level-3 index, byte 1 the level-2 index, byte 2 the level-1 index and byte 3 a check
// byte that changes each time a position is reused, so a stale id does not find the new
// entry. No id handed out is 0. Not locked: the owner serialises access.
// The table's private part (TBX_MIT_PrWork) lives in TBX_MIT_IndexTable.cpp as well.
#pragma once

#include <cstdint>

struct _TBX_S_MIT_INDEX_TABLE_DATA;

_TBX_S_MIT_INDEX_TABLE_DATA* TBX_F_MIT_CreateIndexTableModule();
int TBX_F_MIT_DestroyIndexTableModule(_TBX_S_MIT_INDEX_TABLE_DATA* in_pTable);
uint32_t TBX_F_MIT_AddDataItem(_TBX_S_MIT_INDEX_TABLE_DATA* in_pTable, void* in_pData);
int TBX_F_MIT_SetDataItem(_TBX_S_MIT_INDEX_TABLE_DATA* in_pTable, uint32_t in_dwId, void* in_pData);
int TBX_F_MIT_DeleteDataItem(_TBX_S_MIT_INDEX_TABLE_DATA* in_pTable, uint32_t in_dwId);
void* TBX_F_MIT_QueryDataItemByDataId(_TBX_S_MIT_INDEX_TABLE_DATA* in_pTable, uint32_t in_dwId);
void* TBX_F_MIT_QueryFirstData(_TBX_S_MIT_INDEX_TABLE_DATA* in_pTable, uint32_t* out_pdwId);
void* TBX_F_MIT_QueryNextData(_TBX_S_MIT_INDEX_TABLE_DATA* in_pTable, uint32_t* io_pdwId);
// Number of entries in use.
int TBX_F_MIT_QueryUsedNum(_TBX_S_MIT_INDEX_TABLE_DATA* in_pTable);
