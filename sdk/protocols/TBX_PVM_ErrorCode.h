// Order results (word 16 of an order response) and the table that turns a device's result
// byte into a result and a text.
#pragma once

typedef enum TBX_D_PVM_ERRORCODE {
    TBX_D_PVM_ERRORCODE_SUCCESS = 0,
    // Results a module sets by itself.
    TBX_D_PVM_ERRORCODE_SYSTEM_ERROR = 1001,    // no record, allocation, send or state failure
    TBX_D_PVM_ERRORCODE_DEV_OFFLINE = 1002,     // set by the bus for a device it cannot reach
    TBX_D_PVM_ERRORCODE_OPEN_CONN_FAIL = 1003,  // media, talk or file connection not opened
    TBX_D_PVM_ERRORCODE_CONNECT_TIMEOUT = 1004, // command connection or camera connect > 120 s
    TBX_D_PVM_ERRORCODE_NO_CONNECTION = 1005,   // the camera or its command connection is gone
    TBX_D_PVM_ERRORCODE_LOGIN_TIMEOUT = 1006,
    TBX_D_PVM_ERRORCODE_REQUEST_TIMEOUT = 1007, // the device did not answer in time
    TBX_D_PVM_ERRORCODE_OTHER_REASON = 1009,
    // Results reported by a device.
    TBX_D_PVM_ERRORCODE_PROTOCOL_PARAM_ERROR = 2002,
    TBX_D_PVM_ERRORCODE_USER_NAME_ERROR = 2003,
    TBX_D_PVM_ERRORCODE_PASSWORD_ERROR = 2004,
    TBX_D_PVM_ERRORCODE_NO_PERMISSION = 2005,
    TBX_D_PVM_ERRORCODE_NOT_LOGGED_IN = 2006,
    TBX_D_PVM_ERRORCODE_TALKING = 2007,
    TBX_D_PVM_ERRORCODE_QUERY_FILE_FAIL = 2008,
    TBX_D_PVM_ERRORCODE_NOT_SUBSCRIBED = 2009,
    TBX_D_PVM_ERRORCODE_RESOURCE_OCCUPIED = 2010,
    TBX_D_PVM_ERRORCODE_RESOURCE_NOT_OPENED = 2011,
    TBX_D_PVM_ERRORCODE_DONE_AFTER_REBOOT = 2012, // done; takes effect after a reboot
    TBX_D_PVM_ERRORCODE_NO_IDLE_RESOURCE = 2013,
    TBX_D_PVM_ERRORCODE_RESOURCE_NOT_EXIST = 2014,
    TBX_D_PVM_ERRORCODE_OPEN_RESOURCE_FAIL = 2015,
    TBX_D_PVM_ERRORCODE_NOT_SUPPORTED = 2016,
    TBX_D_PVM_ERRORCODE_MODIFY_FORBIDDEN = 2017,
    TBX_D_PVM_ERRORCODE_OPEN_REALPLAY_FAIL = 2018,
    TBX_D_PVM_ERRORCODE_SUB_STREAM_NOT_SUPPORTED = 2019,
    TBX_D_PVM_ERRORCODE_PTZ_NOT_SUPPORTED = 2020,
    TBX_D_PVM_ERRORCODE_FORCE_I_FRAME_NOT_SUPPORTED = 2021,
    TBX_D_PVM_ERRORCODE_TALK_NOT_SUPPORTED = 2022,
    TBX_D_PVM_ERRORCODE_FILE_OPERATION_FAIL = 2023,
    TBX_D_PVM_ERRORCODE_MSG_FUNC_ERROR = 2024,
    TBX_D_PVM_ERRORCODE_ID_ERROR = 2025,
    TBX_D_PVM_ERRORCODE_CHANNEL_NO_ERROR = 2026,
    TBX_D_PVM_ERRORCODE_SUB_STREAM_NO_ERROR = 2027,
    TBX_D_PVM_ERRORCODE_START_TALK_FAIL = 2028,
    // A device's own codes 150-179 travel up as 6000 + the code.
    TBX_D_PVM_ERRORCODE_CUSTOM_BASE = 6000,
} TBX_D_PVM_ERRORCODE;

// Size of the text buffer the modules use for a translated device result.
#define TBX_D_PVM_DEV_RESULT_TEXT_SIZE 128

// Turns a device result byte into an order result and writes its text, in the GBK code
// page, into out_sText: at most in_iTextSize - 1 bytes and a terminating zero, cut before a
// character that does not fit whole. With no buffer or a size below 1 only the result is
// returned. Values outside the table (any other byte) give 1009 with the value in the text.
int TBX_F_PVM_GetDevResultInfo(int in_iDevResult, char* out_sText, int in_iTextSize);
