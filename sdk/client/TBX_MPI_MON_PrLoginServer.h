// Re-login monitor of a client record: a thread that, every 500 ms, hands the network
// state to the bus, watches the platform connection, reconnects it when it drops and logs
// in again, refreshes the device list when asked, and saves the node cache after device
// state changes. It runs from the first online login until the record disconnects.
//
// States: 0 waiting (asks for a reconnect at most every 5 s once the bus is logged in and
// knows the authentication server; with the network reported down the entry server's name
// must resolve first, tried at most every 60 s), 1 reconnect asked (25 s for the
// connection to take the request), 2 waiting for the connection (25 s; then character set
// and login), 4 logged in (the connection checked every 3 s; network down for 2 s or more
// drops to 0 at once). A login answered from the caches starts it in state 2, a server
// login in state 4.
//
// The re-login uses the last login kept by the record: user id, client id and login
// parameters of the configuration block, the password from memory. A failure with a
// reason clears the saved user id and password verifier, writes the configuration and
// pushes a re-login notice with the mapped reason; without a saved user id the monitor
// asks for no reconnect.
#pragma once

#include "TBX_MPI_MON_FuncCode.h"
#include "TBX_MPI_MON_PrClient.h"

#include <cstdint>

#define TBX_D_MPI_MON_SLPS_STATE_WAIT 0
#define TBX_D_MPI_MON_SLPS_STATE_RECONNECT_ASKED 1
#define TBX_D_MPI_MON_SLPS_STATE_WAIT_CONNECT 2
#define TBX_D_MPI_MON_SLPS_STATE_LOGGED_IN 4

#define TBX_D_MPI_MON_SLPS_PASS_MS 500
#define TBX_D_MPI_MON_SLPS_DNS_PROBE_MS 60000
#define TBX_D_MPI_MON_SLPS_RECONNECT_MS 5000
#define TBX_D_MPI_MON_SLPS_STATE_LIMIT_MS 25000
#define TBX_D_MPI_MON_SLPS_CONN_CHECK_MS 3000
#define TBX_D_MPI_MON_SLPS_NET_DOWN_SEC 2
#define TBX_D_MPI_MON_SLPS_REFRESH_MS 5000
#define TBX_D_MPI_MON_SLPS_SAVE_DELAY_MS 2000

#define TBX_D_MPI_MON_FUNC_UDMK_SET_CHARSET MONA_UDMK_SET_CHARSET
#define TBX_D_MPI_MON_FUNC_ACTIVATE_USER_PUSH 0x3022Fu
#define TBX_D_MPI_MON_ACTIVATE_USER_PUSH_BODY_SIZE 144

// Starts the thread (1 also when it runs already); Stop clears its run flag, waits up to
// 1000 ms and resets the state to 0 and all its times.
int TBX_F_MPI_MON_CLT_PR_SLPS_StartLoginServer(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient);
void TBX_F_MPI_MON_CLT_PR_SLPS_StopLoginServer(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient);
void TBX_F_MPI_MON_CLT_PR_LoginServer_ThreadWork(void* in_pClient);
// Sets the state with the current time as its start (and, for state 4, as the last
// connection check).
void TBX_F_MPI_MON_CLT_PR_SLPS_SetState(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient, int32_t in_iState);
// One pass of the state machine, and the local timer (node cache saved 2 s after the first
// unsaved state change, online).
void TBX_F_MPI_MON_CLT_PR_SLPS_DoCheckSrvState(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient);
void TBX_F_MPI_MON_CLT_PR_SLPS_DoLocalSrvTimer(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient);
// The re-login; 1/0.
int TBX_F_MPI_MON_CLT_PR_SLPS_LoginServer(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient);
// 0x30151 {charset} and 0x3022F {login id, char[128] push token, 0, the two push settings},
// sent without waiting; 1 when sent.
int TBX_F_MPI_MON_PR_SetCharset(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient, int32_t in_iCharset);
int TBX_F_MPI_MON_PR_ActivateUserPush(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient);
