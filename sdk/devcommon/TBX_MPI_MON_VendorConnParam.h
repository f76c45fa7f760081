// Builders and readers of connection-parameter strings, one pair per device vendor
// variant. Every setter writes the finished string into out_sParamStr, which must hold
// 1024 bytes, and returns 1; it returns 0 and leaves the buffer unchanged when a text is
// missing, holds ",", is longer than 511 characters, or the string would exceed 1023
// characters. A built string always parses back to the values given. Numbers are written
// in decimal. Pairs are written in the order each declaration's comment lists them.
//
// Every getter parses the string and returns 1 only when every value it requires is
// present; it may have filled some outputs before it fails. Texts are copied with the size
// given (at most size - 1 characters and a terminating zero); where a getter takes no
// size, its comment names the size of the buffer it fills. Numbers are read in decimal;
// ports keep the low 16 bits.
//
// Each variant writes the vendor id of its name (TBX_MON_Vendor.h; the HMCP variant writes
// the FCAM id, 1006); General and P2PGeneral take the vendor id from the caller.
#pragma once

// Buffer size every setter writes into.
#define TBX_D_MPI_MON_VCP_PARAM_STR_SIZE 1024

// VendorId, DevIp, DevPort, DevUserName, DevUserPwd, DevChNo.
int TBX_F_MPI_MON_VCP_General_SetConnParam(char* out_sParamStr, int in_iVendorId, const char* in_sDevIp,
                                           unsigned short in_wDevPort, const char* in_sUserName,
                                           const char* in_sUserPwd, int in_iChNo);
int TBX_F_MPI_MON_VCP_General_GetConnParam(const char* in_sParamStr, int* out_piVendorId, char* out_sDevIp,
                                           int in_iDevIpSize, unsigned short* out_pwDevPort,
                                           char* out_sUserName, int in_iUserNameSize, char* out_sUserPwd,
                                           int in_iUserPwdSize, int* out_piChNo);
// As General, plus DevStreamNo. The getter's out_piStreamNo may be null; DevStreamNo is
// optional (0 when absent).
int TBX_F_MPI_MON_VCP_General_SetConnParamEx(char* out_sParamStr, int in_iVendorId, const char* in_sDevIp,
                                             unsigned short in_wDevPort, const char* in_sUserName,
                                             const char* in_sUserPwd, int in_iChNo, int in_iStreamNo);
int TBX_F_MPI_MON_VCP_General_GetConnParamEx(const char* in_sParamStr, int* out_piVendorId, char* out_sDevIp,
                                             int in_iDevIpSize, unsigned short* out_pwDevPort,
                                             char* out_sUserName, int in_iUserNameSize, char* out_sUserPwd,
                                             int in_iUserPwdSize, int* out_piChNo, int* out_piStreamNo);

// VendorId, DevId, DevIp, DevPort, DevUserName, DevUserPwd, DevChNo, DevStreamNo: the
// string of every device in the client core and the device protocol modules. The getter
// requires all but DevId (empty when absent) and DevStreamNo (0 when absent).
int TBX_F_MPI_MON_VCP_P2PGeneral_SetConnParam(char* out_sParamStr, int in_iVendorId, const char* in_sDevId,
                                              const char* in_sDevIp, unsigned short in_wDevPort,
                                              const char* in_sUserName, const char* in_sUserPwd, int in_iChNo,
                                              int in_iStreamNo);
int TBX_F_MPI_MON_VCP_P2PGeneral_GetConnParam(const char* in_sParamStr, int* out_piVendorId, char* out_sDevId,
                                              int in_iDevIdSize, char* out_sDevIp, int in_iDevIpSize,
                                              unsigned short* out_pwDevPort, char* out_sUserName,
                                              int in_iUserNameSize, char* out_sUserPwd, int in_iUserPwdSize,
                                              int* out_piChNo, int* out_piStreamNo);

// VendorId 1005, DevIp, DevPort, DevUserName, DevUserPwd, DevChNo.
int TBX_F_MPI_MON_VCP_KXSP_SetConnParam(char* out_sParamStr, const char* in_sDevIp,
                                        unsigned short in_wDevPort, const char* in_sUserName,
                                        const char* in_sUserPwd, int in_iChNo);
int TBX_F_MPI_MON_VCP_KXSP_GetConnParam(const char* in_sParamStr, char* out_sDevIp, int in_iDevIpSize,
                                        unsigned short* out_pwDevPort, char* out_sUserName,
                                        int in_iUserNameSize, char* out_sUserPwd, int in_iUserPwdSize,
                                        int* out_piChNo);

// VendorId 2080, DevIp, DevPort, DevUserName, DevUserPwd, DevChNo. Getter buffers: DevIp
// 40, user name 64, password 64 bytes.
int TBX_F_MPI_MON_VCP_CDSB_SetConnParam(char* out_sParamStr, const char* in_sDevIp,
                                        unsigned short in_wDevPort, const char* in_sUserName,
                                        const char* in_sUserPwd, int in_iChNo);
int TBX_F_MPI_MON_VCP_CDSB_GetConnParam(const char* in_sParamStr, char* out_sDevIp,
                                        unsigned short* out_pwDevPort, char* out_sUserName,
                                        char* out_sUserPwd, int* out_piChNo);

// VendorId 1006, DevIp, DevChNo. Getter buffer: DevIp 40 bytes.
int TBX_F_MPI_MON_VCP_FCAM_SetConnParam(char* out_sParamStr, const char* in_sDevIp, int in_iChNo);
int TBX_F_MPI_MON_VCP_FCAM_GetConnParam(const char* in_sParamStr, char* out_sDevIp, int* out_piChNo);

// VendorId 1006, DevIp, DevPort, DevUserName, DevUserPwd, DevChNo. Getter buffers: DevIp
// 40, user name 64, password 64 bytes.
int TBX_F_MPI_MON_VCP_HMCP_SetConnParam(char* out_sParamStr, const char* in_sDevIp,
                                        unsigned short in_wDevPort, const char* in_sUserName,
                                        const char* in_sUserPwd, int in_iChNo);
int TBX_F_MPI_MON_VCP_HMCP_GetConnParam(const char* in_sParamStr, char* out_sDevIp,
                                        unsigned short* out_pwDevPort, char* out_sUserName,
                                        char* out_sUserPwd, int* out_piChNo);

// VendorId 1004, DevId (the device number, decimal), DevChNo.
int TBX_F_MPI_MON_VCP_OWSP_SetConnParam(char* out_sParamStr, int in_iDevNo, int in_iChNo);
int TBX_F_MPI_MON_VCP_OWSP_GetConnParam(const char* in_sParamStr, int* out_piDevNo, int* out_piChNo);

// VendorId 1008, DevId, DevUserPwd, DevChNo. Getter buffers: DevId 32, password 32 bytes.
int TBX_F_MPI_MON_VCP_HDTP_SetConnParam(char* out_sParamStr, const char* in_sDevId, const char* in_sUserPwd,
                                        int in_iChNo);
int TBX_F_MPI_MON_VCP_HDTP_GetConnParam(const char* in_sParamStr, char* out_sDevId, char* out_sUserPwd,
                                        int* out_piChNo);
// VendorId 1008, DevId, DevUserName, DevUserPwd, DevChNo, DevStreamNo. Getter buffers:
// 32 bytes each; DevUserName is optional ("admin" when absent), DevStreamNo too (0).
int TBX_F_MPI_MON_VCP_HDTP_SetConnParamEx(char* out_sParamStr, const char* in_sDevId,
                                          const char* in_sUserName, const char* in_sUserPwd, int in_iChNo,
                                          int in_iStreamNo);
int TBX_F_MPI_MON_VCP_HDTP_GetConnParamEx(const char* in_sParamStr, char* out_sDevId, char* out_sUserName,
                                          char* out_sUserPwd, int* out_piChNo, int* out_piStreamNo);

// VendorId 2110, DevIp, DevPort, DevUserName, DevUserPwd, DevChNo, DevId. Getter buffers:
// DevIp 40, user name 64, password 64, DevId 32 bytes.
int TBX_F_MPI_MON_VCP_SHTL_SetConnParam(char* out_sParamStr, const char* in_sDevIp,
                                        unsigned short in_wDevPort, const char* in_sUserName,
                                        const char* in_sUserPwd, int in_iChNo, const char* in_sDevId);
int TBX_F_MPI_MON_VCP_SHTL_GetConnParam(const char* in_sParamStr, char* out_sDevIp,
                                        unsigned short* out_pwDevPort, char* out_sUserName,
                                        char* out_sUserPwd, int* out_piChNo, char* out_sDevId);

// VendorId 2011, DevId, DevChNo. Getter buffer: DevId 32 bytes.
int TBX_F_MPI_MON_VCP_KXPU_SetConnParam(char* out_sParamStr, const char* in_sDevId, int in_iChNo);
int TBX_F_MPI_MON_VCP_KXPU_GetConnParam(const char* in_sParamStr, char* out_sDevId, int* out_piChNo);

// VendorId 1010, DevId, DevIp, DevPort, ExtParam1 (mapping mode: 0 the device itself, 1
// the given address and port), ExtParam2 (channel), ExtParam3 (local listen port; 0 for
// none). A null in_sDevIp writes an empty DevIp. Getter buffers: DevId 32, DevIp 16 bytes.
int TBX_F_MPI_MON_VCP_EPMY_SetConnParam(char* out_sParamStr, const char* in_sDevId, int in_iExtParam1,
                                        const char* in_sDevIp, unsigned short in_wDevPort, int in_iExtParam2,
                                        unsigned short in_wExtParam3);
int TBX_F_MPI_MON_VCP_EPMY_GetConnParam(const char* in_sParamStr, char* out_sDevId, int* out_piExtParam1,
                                        char* out_sDevIp, unsigned short* out_pwDevPort, int* out_piExtParam2,
                                        unsigned short* out_pwExtParam3);

// VendorId 2120, DevId, DevChNo. Getter buffer: DevId 32 bytes.
int TBX_F_MPI_MON_VCP_SZLC_SetConnParam(char* out_sParamStr, const char* in_sDevId, int in_iChNo);
int TBX_F_MPI_MON_VCP_SZLC_GetConnParam(const char* in_sParamStr, char* out_sDevId, int* out_piChNo);
