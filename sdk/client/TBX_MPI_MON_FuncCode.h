// Function codes of the platform server's protocol under the protocol's own names: the
// requests the client sends (MONA_), the pushes the server sends (MONA_PUSH_), the client's
// local order that starts its authentication-server flow, and the statistics report. The
// request modules also know most of them as TBX_D_MPI_MON_FUNC_ followed by the name after
// MONA_ (defined from these).
#pragma once

// Login and user lookup.
#define MONA_GET_LOGIN_TOKEN 0x3010Cu
#define MONA_LOGIN_EX 0x3010Du
#define MONA_QUERY_USER_AT_AUTHSRV 0x3011Du
#define MONA_UDMK_SET_CHARSET 0x30151u
#define MONA_UDMK_GET_DEV_LIST_V1 0x30154u
#define MONA_UDMK_USER_LOGIN 0x30160u

// The device tree.
#define MONA_ADD_NODE 0x30201u
#define MONA_DEL_NODE 0x30202u
#define MONA_QUERY_NODE_INFO 0x30203u
#define MONA_ADD_DEV 0x30204u
#define MONA_DEL_DEV 0x30205u
#define MONA_MODIFY_CONN_PARAM 0x30206u
#define MONA_MODIFY_NODE_NAME 0x30207u
#define MONA_QUERY_DEV_INFO 0x30208u
#define MONA_QUERY_DEV_STATE 0x30209u
#define MONA_QUERY_DEV_LIST 0x3020Au
#define MONA_SET_PTZ_NAME 0x3020Bu
#define MONA_QUERY_PTZ_NAME_LIST 0x3020Cu
#define MONA_QUERY_DEVID_BY_CONNPARAM 0x3020Du
#define MONA_QUERY_DEVLIST 0x3020Eu
#define MONA_QUERY_DEV_LIST_V2 0x3020Fu
#define MONA_GET_DEV_PROMPT_LIST 0x30211u
#define MONA_MPR_ADD_DIR_NODE 0x30230u
#define MONA_MPR_ADD_DEV_NODE 0x30231u
#define MONA_MPR_DEL_DEV_NODE 0x30232u
#define MONA_MPR_MODIFY_P2P_DEV_PARAM 0x30233u
#define MONA_MPR_ADD_CAMERA_NODE 0x30234u
#define MONA_MPR_MODIFY_DEV_CONN_PARAM 0x30235u
#define MONA_MPR_MODIFY_NODE_NAME 0x30236u
#define MONA_GET_DEV_CONNECT_INFO 0x30301u
#define MONA_CFG_GET_VENDOR_LIST 0x30401u
#define MONA_QUERY_DEV_LIST_V3 0x3820Fu
#define MONA_QUERY_DEV_LIST_V4 0x38210u
#define MONA_QUERY_USER_NODE_LIST 0x38301u
#define MONA_QUERY_USER_DEV_PARAM_LIST 0x38302u

// Pushes of the authentication server (and of the alarm server: device, village, camera
// alarms and announcements).
#define MONA_PUSH_ORDER 0x30402u
#define MONA_PUSH_PROMPT 0x30403u
#define MONA_PUSH_DEVN_UPDATE_NODE 0x30404u
#define MONA_PUSH_DEVN_DEL_NODE 0x30405u
#define MONA_PUSH_UPDATE_GPOP 0x30406u
#define MONA_PUSH_DEV_ALARM 0x30407u
#define MONA_PUSH_DEV_ALARM_VILLAGE 0x30408u
#define MONA_PUSH_ANNO_MSG 0x30409u
#define MONA_PUSH_CAMERA_ALARM_MSG 0x3040Au
#define MONA_PUSH_CAMERA_ALARM_MSG_V2 0x3040Bu
#define MONA_PUSH_NKM_UPDATE_NODE 0x3040Cu

// The client's own order to its engine: connect to the authentication server.
#define MONA_LSP_CONNECT_SERVER 0x39001u

// The client-state report to the statistics server.
#define SCTR_UPDATE_CLIENT_STATE_V2 0x50202u
